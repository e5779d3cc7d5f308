// Reading and writing the serialized property set.
#include "property_set.h"

#include <algorithm>
#include <set>

#include "codepage.h"
#include "frames.h"

namespace win32 {

namespace {

constexpr WORD kByteOrder = 0xFFFE;
constexpr size_t kHeaderSize = 28;
constexpr size_t kSectionEntrySize = 20;
constexpr size_t kMaxVersion0Name = 255;

bool SameName(const std::u16string& a, const std::u16string& b, bool bCaseSensitive) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && (bCaseSensitive || ToUpperCase(a[i]) != ToUpperCase(b[i])))
            return false;
    }
    return true;
}

HRESULT ReadDictionary(RecordReader& r, WORD codePage, PropertySection* pSection) {
    DWORD n = 0;
    if (!r.U32(&n) || n > r.Left() / 8)
        return STG_E_INVALIDHEADER;
    const size_t cbUnit = codePage == CP_WINUNICODE ? 2 : 1;
    for (DWORD i = 0; i < n; ++i) {
        DWORD id = 0, cch = 0;
        const BYTE* p = nullptr;
        if (!r.U32(&id) || !r.U32(&cch) || cch > r.Left() / cbUnit || !r.Bytes((size_t)cch * cbUnit, &p))
            return STG_E_INVALIDHEADER;
        size_t cb = (size_t)cch * cbUnit;
        while (cb >= cbUnit && p[cb - 1] == 0 && p[cb - cbUnit] == 0)
            cb -= cbUnit;  // the terminator, and any that follow it
        pSection->names.emplace_back(id, DecodeText(p, cb, codePage));
        if (cbUnit == 2)
            r.SkipPadding();
    }
    return S_OK;
}

HRESULT ReadSection(const BYTE* pData, size_t cb, size_t at, PropertySection* pSection) {
    RecordReader head(pData + at, cb - at);
    DWORD cbSection = 0, n = 0;
    if (!head.U32(&cbSection) || !head.U32(&n) || cbSection < 8 || cbSection > cb - at ||
        n > (cbSection - 8) / 8)
        return STG_E_INVALIDHEADER;
    std::vector<std::pair<DWORD, DWORD>> entries;  // offset, PROPID
    entries.reserve(n);
    std::set<DWORD> ids;
    for (DWORD i = 0; i < n; ++i) {
        DWORD id = 0, offset = 0;
        if (!head.U32(&id) || !head.U32(&offset) || offset < 8 + 8 * (size_t)n || offset >= cbSection ||
            !ids.insert(id).second)
            return STG_E_INVALIDHEADER;
        entries.emplace_back(offset, id);
    }
    std::sort(entries.begin(), entries.end());
    const BYTE* pSectionData = pData + at;
    // The code page first: every string and name depends on it.
    pSection->codePage = 1252;
    for (const auto& entry : entries) {
        if (entry.second != PID_CODEPAGE)
            continue;
        RecordReader r(pSectionData + entry.first, cbSection - entry.first);
        WORD vt = 0, padding = 0, codePage = 0;
        if (!r.U16(&vt) || vt != VT_I2 || !r.U16(&padding) || !r.U16(&codePage))
            return STG_E_INVALIDHEADER;
        pSection->codePage = codePage;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const DWORD offset = entries[i].first, id = entries[i].second;
        const DWORD end = i + 1 < entries.size() ? entries[i + 1].first : cbSection;
        RecordReader r(pSectionData + offset, end - offset);
        if (id == PID_DICTIONARY) {
            const HRESULT hr = ReadDictionary(r, pSection->codePage, pSection);
            if (FAILED(hr))
                return hr;
            continue;
        }
        if (id == PID_CODEPAGE)
            continue;
        // A value this platform reads must read whole; any other is kept as it is.
        PROPVARIANT v;
        const HRESULT hr = DecodeValue(r, pSection->codePage, &v);
        PropVariantClear(&v);
        if (FAILED(hr) && hr != DISP_E_BADVARTYPE)
            return hr;
        const size_t cbValue = SUCCEEDED(hr) ? r.Offset() : end - offset;
        StoredProperty property{id, std::vector<BYTE>(pSectionData + offset, pSectionData + offset + cbValue)};
        property.bytes.resize((property.bytes.size() + 3) & ~(size_t)3, 0);
        pSection->properties.push_back(std::move(property));
    }
    return S_OK;
}

void WriteSection(const PropertySection& section, RecordWriter& w, bool* pbVersion1) {
    const size_t start = w.Size();
    const bool bDictionary = !section.names.empty();
    const size_t n = 1 + (bDictionary ? 1 : 0) + section.properties.size();
    w.U32(0);  // the size, once known
    w.U32((DWORD)n);
    const size_t table = w.Size();
    for (size_t i = 0; i < n; ++i) {
        w.U32(0);
        w.U32(0);
    }
    size_t slot = 0;
    auto enter = [&](PROPID id) {
        w.Put32At(table + 8 * slot, id);
        w.Put32At(table + 8 * slot + 4, (DWORD)(w.Size() - start));
        ++slot;
    };
    enter(PID_CODEPAGE);
    w.U16(VT_I2);
    w.U16(0);
    w.U16(section.codePage);
    w.U16(0);
    if (bDictionary) {
        enter(PID_DICTIONARY);
        w.U32((DWORD)section.names.size());
        for (const auto& name : section.names) {
            const std::string bytes = EncodeText(name.second, section.codePage);
            const size_t cbTerminator = section.codePage == CP_WINUNICODE ? 2 : 1;
            w.U32(name.first);
            w.U32((DWORD)((bytes.size() + cbTerminator) / cbTerminator));
            w.Bytes(bytes.data(), bytes.size());
            w.Bytes("\0\0", cbTerminator);
            if (section.codePage == CP_WINUNICODE)
                w.Pad4();
            *pbVersion1 = *pbVersion1 || name.second.size() > kMaxVersion0Name;
        }
        w.Pad4();
    }
    for (const StoredProperty& property : section.properties) {
        enter(property.id);
        w.Bytes(property.bytes.data(), property.bytes.size());
        *pbVersion1 = *pbVersion1 || NeedsVersion1(property.Type()) || property.id == PID_BEHAVIOR;
    }
    w.Put32At(start, (DWORD)(w.Size() - start));
}

}  // namespace

StoredProperty* PropertySection::Find(PROPID id) {
    auto it = std::find_if(properties.begin(), properties.end(), [&](const StoredProperty& p) { return p.id == id; });
    return it == properties.end() ? nullptr : &*it;
}

const StoredProperty* PropertySection::Find(PROPID id) const {
    return const_cast<PropertySection*>(this)->Find(id);
}

bool PropertySection::CaseSensitive() const {
    const StoredProperty* pBehavior = Find(PID_BEHAVIOR);
    return pBehavior && pBehavior->Type() == VT_UI4 && pBehavior->bytes.size() >= 8 &&
           (cfb::Get32(pBehavior->bytes.data() + 4) & PROPSET_BEHAVIOR_CASE_SENSITIVE) != 0;
}

PROPID PropertySection::IdOfName(const std::u16string& name) const {
    const bool bCaseSensitive = CaseSensitive();
    for (const auto& entry : names) {
        if (SameName(entry.second, name, bCaseSensitive))
            return entry.first;
    }
    return PID_ILLEGAL;
}

const std::u16string* PropertySection::NameOf(PROPID id) const {
    for (const auto& entry : names) {
        if (entry.first == id)
            return &entry.second;
    }
    return nullptr;
}

PropertySection* PropertySetData::Find(REFFMTID fmtid) {
    for (PropertySection& section : sections) {
        if (IsEqualGUID(section.fmtid, fmtid))
            return &section;
    }
    return nullptr;
}

HRESULT ReadPropertySet(const BYTE* pData, size_t cb, PropertySetData* pSet) {
    return ComFrame([&] {
        RecordReader r(pData, cb);
        WORD byteOrder = 0, version = 0;
        DWORD n = 0;
        PropertySetData set;
        if (!r.U16(&byteOrder) || byteOrder != kByteOrder || !r.U16(&version) || version > 1 ||
            !r.U32(&set.osVersion) || !r.Guid(&set.clsid) || !r.U32(&n) || n == 0 ||
            n > r.Left() / kSectionEntrySize)
            return STG_E_INVALIDHEADER;
        set.version = version;
        for (DWORD i = 0; i < n; ++i) {
            PropertySection section;
            DWORD offset = 0;
            if (!r.Guid(&section.fmtid) || !r.U32(&offset) || offset < kHeaderSize + kSectionEntrySize * n ||
                offset >= cb)
                return STG_E_INVALIDHEADER;
            const HRESULT hr = ReadSection(pData, cb, offset, &section);
            if (FAILED(hr))
                return hr;
            set.sections.push_back(std::move(section));
        }
        *pSet = std::move(set);
        return S_OK;
    });
}

HRESULT WritePropertySet(const PropertySetData& set, std::vector<BYTE>* pBytes) {
    return ComFrame([&] {
        RecordWriter w;
        w.U16(kByteOrder);
        w.U16(0);  // the version, once known
        w.U32(set.osVersion);
        w.Guid(set.clsid);
        w.U32((DWORD)set.sections.size());
        const size_t table = w.Size();
        for (const PropertySection& section : set.sections) {
            w.Guid(section.fmtid);
            w.U32(0);
        }
        bool bVersion1 = set.version >= 1;
        for (size_t i = 0; i < set.sections.size(); ++i) {
            w.Put32At(table + kSectionEntrySize * i + 16, (DWORD)w.Size());
            WriteSection(set.sections[i], w, &bVersion1);
        }
        cfb::Put16(&w.Bytes()[2], bVersion1 ? 1 : 0);
        pBytes->swap(w.Bytes());
        return S_OK;
    });
}

}  // namespace win32
