// IPropertyStorage over a property set stream, IPropertySetStorage over a
// storage, their enumerators, and the functions that make them and name
// their streams.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "com_ptr.h"
#include "counted_object.h"
#include "frames.h"
#include "memory_stream.h"
#include "property_set.h"
#include "property_storage.h"

#define WIN32_OLE_GUID(name, l) \
    extern "C" WIN32API const IID name = {(l), 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}
WIN32_OLE_GUID(IID_IPropertyStorage, 0x00000138);
WIN32_OLE_GUID(IID_IEnumSTATPROPSTG, 0x00000139);
WIN32_OLE_GUID(IID_IPropertySetStorage, 0x0000013A);
WIN32_OLE_GUID(IID_IEnumSTATPROPSETSTG, 0x0000013B);
#undef WIN32_OLE_GUID
extern "C" WIN32API const FMTID FMTID_SummaryInformation = {
    0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}};
extern "C" WIN32API const FMTID FMTID_DocSummaryInformation = {
    0xD5CDD502, 0x2E9C, 0x101B, {0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE}};
extern "C" WIN32API const FMTID FMTID_UserDefinedProperties = {
    0xD5CDD505, 0x2E9C, 0x101B, {0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE}};

namespace win32 {

namespace {

constexpr ULONG kMaxPropertySet = 256u * 1024 * 1024;  // read no more of a stream than this
constexpr OLECHAR kSummaryName[] = u"\005SummaryInformation";
constexpr OLECHAR kDocSummaryName[] = u"\005DocumentSummaryInformation";
constexpr char kNameMap[] = "abcdefghijklmnopqrstuvwxyz012345";
constexpr size_t kNameChars = 26;

bool IsUserDefined(REFFMTID fmtid) { return IsEqualGUID(fmtid, FMTID_UserDefinedProperties); }

// The stream name of fmtid: the three well-known ones by name, any other as
// 26 characters of 5 bits each, low bits first.
std::u16string StreamNameOf(REFFMTID fmtid) {
    if (IsEqualGUID(fmtid, FMTID_SummaryInformation))
        return kSummaryName;
    if (IsEqualGUID(fmtid, FMTID_DocSummaryInformation) || IsUserDefined(fmtid))
        return kDocSummaryName;
    RecordWriter w;
    w.Guid(fmtid);
    const std::vector<BYTE>& bytes = w.Bytes();
    std::u16string name(1, u'\005');
    for (size_t i = 0; i < kNameChars; ++i) {
        unsigned bits = 0;
        for (size_t b = 0; b < 5; ++b) {
            const size_t bit = i * 5 + b;
            if (bit < 128 && (bytes[bit / 8] >> (bit % 8) & 1))
                bits |= 1u << b;
        }
        name.push_back((OLECHAR)kNameMap[bits]);
    }
    return name;
}

bool FmtIdOfName(const std::u16string& name, FMTID* pfmtid) {
    if (name == kSummaryName) {
        *pfmtid = FMTID_SummaryInformation;
        return true;
    }
    if (name == kDocSummaryName) {
        *pfmtid = FMTID_DocSummaryInformation;
        return true;
    }
    if (name.size() != kNameChars + 1 || name[0] != u'\005')
        return false;
    BYTE bytes[17] = {};
    for (size_t i = 0; i < kNameChars; ++i) {
        OLECHAR c = name[i + 1];
        if (c >= u'A' && c <= u'Z')
            c = (OLECHAR)(c - u'A' + u'a');
        const char* pAt = c < 0x80 ? std::strchr(kNameMap, (char)c) : nullptr;
        if (!pAt || c == 0)
            return false;
        const unsigned bits = (unsigned)(pAt - kNameMap);
        for (size_t b = 0; b < 5; ++b) {
            const size_t bit = i * 5 + b;
            if (bits >> b & 1)
                bytes[bit / 8] |= (BYTE)(1u << (bit % 8));
        }
    }
    RecordReader r(bytes, 16);
    return r.Guid(pfmtid);
}

bool Reads(DWORD grfMode) { return (grfMode & 3) != STGM_WRITE; }
bool Writes(DWORD grfMode) { return (grfMode & 3) == STGM_WRITE || (grfMode & 3) == STGM_READWRITE; }

HRESULT ReadStream(IStream* pStream, std::vector<BYTE>* pBytes) {
    LARGE_INTEGER start;
    start.QuadPart = 0;
    HRESULT hr = pStream->Seek(start, STREAM_SEEK_SET, nullptr);
    pBytes->clear();
    BYTE chunk[64 * 1024];
    while (SUCCEEDED(hr) && pBytes->size() < kMaxPropertySet) {
        ULONG cb = 0;
        hr = pStream->Read(chunk, sizeof chunk, &cb);
        if (FAILED(hr) || cb == 0)
            break;
        pBytes->insert(pBytes->end(), chunk, chunk + cb);
    }
    return hr;
}

HRESULT WriteStream(IStream* pStream, const std::vector<BYTE>& bytes) {
    LARGE_INTEGER start;
    start.QuadPart = 0;
    ULARGE_INTEGER size;
    size.QuadPart = bytes.size();
    HRESULT hr = pStream->Seek(start, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr))
        hr = pStream->SetSize(size);
    ULONG cb = 0;
    if (SUCCEEDED(hr))
        hr = pStream->Write(bytes.data(), (ULONG)bytes.size(), &cb);
    return SUCCEEDED(hr) && cb != bytes.size() ? STG_E_MEDIUMFULL : hr;
}

// A new empty section: the code page (Unicode, or the ANSI code page with
// PROPSETFLAG_ANSI), the user's locale, and the behavior when names are
// case-sensitive.
PropertySection NewSection(REFFMTID fmtid, DWORD grfFlags) {
    PropertySection section;
    section.fmtid = fmtid;
    section.codePage = (grfFlags & PROPSETFLAG_ANSI) ? 1252 : CP_WINUNICODE;
    auto add = [&](PROPID id, DWORD value) {
        RecordWriter w;
        w.U16(VT_UI4);
        w.U16(0);
        w.U32(value);
        section.properties.push_back(StoredProperty{id, std::move(w.Bytes())});
    };
    add(PID_LOCALE, GetUserDefaultLCID());
    if (grfFlags & PROPSETFLAG_CASE_SENSITIVE)
        add(PID_BEHAVIOR, PROPSET_BEHAVIOR_CASE_SENSITIVE);
    return section;
}

// A snapshot enumerator of Stat entries; Fill copies one entry into the
// caller's structure (false when memory ran out) and Free undoes it.
template <class IEnum, class Stat, class Entry, const IID* piid, class Ops>
class SnapshotEnumerator final
    : public CountedObject<SnapshotEnumerator<IEnum, Stat, Entry, piid, Ops>, IEnum, piid> {
public:
    static HRESULT Create(std::shared_ptr<const std::vector<Entry>> pEntries, size_t at, IEnum** ppenum) {
        *ppenum = nullptr;
        return ComFrame([&] {
            *ppenum = new SnapshotEnumerator(std::move(pEntries), at);
            return S_OK;
        });
    }

    // S_FALSE when fewer than celt were left, the rest of rgelt zeroed.
    HRESULT STDMETHODCALLTYPE Next(ULONG celt, Stat* rgelt, ULONG* pceltFetched) override {
        if (pceltFetched)
            *pceltFetched = 0;
        if (!rgelt && celt > 0)
            return STG_E_INVALIDPOINTER;
        if (celt > 1 && !pceltFetched)
            return STG_E_INVALIDPARAMETER;
        std::lock_guard<std::mutex> lock(m_mutex);
        ULONG n = 0;
        for (; n < celt && m_at + n < m_pEntries->size(); ++n) {
            if (!Ops::Fill((*m_pEntries)[m_at + n], &rgelt[n])) {
                for (ULONG i = 0; i < n; ++i)
                    Ops::Free(&rgelt[i]);
                return E_OUTOFMEMORY;
            }
        }
        for (ULONG i = n; i < celt; ++i)
            std::memset(&rgelt[i], 0, sizeof(Stat));
        m_at += n;
        if (pceltFetched)
            *pceltFetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t nLeft = m_pEntries->size() - m_at;
        m_at += std::min<size_t>(celt, nLeft);
        return celt <= nLeft ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_at = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnum** ppenum) override {
        if (!ppenum)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        return Create(m_pEntries, m_at, ppenum);
    }

private:
    SnapshotEnumerator(std::shared_ptr<const std::vector<Entry>> pEntries, size_t at)
        : m_pEntries(std::move(pEntries)), m_at(at) {}
    ~SnapshotEnumerator() = default;
    friend CountedObject<SnapshotEnumerator, IEnum, piid>;

    const std::shared_ptr<const std::vector<Entry>> m_pEntries;
    std::mutex m_mutex;
    size_t m_at;  // guarded by m_mutex
};

struct PropertyEntry {
    std::u16string name;
    bool bNamed;
    PROPID propid;
    VARTYPE vt;
};

struct PropertyEntryOps {
    static bool Fill(const PropertyEntry& entry, STATPROPSTG* pStat) {
        pStat->lpwstrName = nullptr;
        if (entry.bNamed) {
            pStat->lpwstrName = Guarded<LPOLESTR>(nullptr, nullptr, [&] { return DuplicateTaskString(entry.name); });
            if (!pStat->lpwstrName)
                return false;
        }
        pStat->propid = entry.propid;
        pStat->vt = entry.vt;
        return true;
    }
    static void Free(STATPROPSTG* pStat) {
        CoTaskMemFree(pStat->lpwstrName);
        pStat->lpwstrName = nullptr;
    }
};

struct SetEntryOps {
    static bool Fill(const STATPROPSETSTG& entry, STATPROPSETSTG* pStat) {
        *pStat = entry;
        return true;
    }
    static void Free(STATPROPSETSTG*) {}
};

using PropertyEnumerator =
    SnapshotEnumerator<IEnumSTATPROPSTG, STATPROPSTG, PropertyEntry, &IID_IEnumSTATPROPSTG, PropertyEntryOps>;
using SetEnumerator = SnapshotEnumerator<IEnumSTATPROPSETSTG, STATPROPSETSTG, STATPROPSETSTG,
                                         &IID_IEnumSTATPROPSETSTG, SetEntryOps>;

STATPROPSETSTG StatOf(const PropertySetData& set, const PropertySection& section) {
    STATPROPSETSTG stat;
    std::memset(&stat, 0, sizeof stat);
    stat.fmtid = section.fmtid;
    stat.clsid = set.clsid;
    stat.grfFlags = (section.codePage != CP_WINUNICODE ? PROPSETFLAG_ANSI : 0) |
                    (section.CaseSensitive() ? PROPSETFLAG_CASE_SENSITIVE : 0);
    stat.dwOSVersion = set.osVersion;
    return stat;
}

// One section of a property set stream, held in memory: changes reach the
// stream on Commit and with the last Release (at once with
// PROPSETFLAG_UNBUFFERED). Every method may be called from any thread.
class PropertyStorage final : public CountedObject<PropertyStorage, IPropertyStorage, &IID_IPropertyStorage> {
public:
    static HRESULT Create(ComPtr<IStream> pStream, PropertySetData set, REFFMTID fmtid, DWORD grfMode,
                          bool bUnbuffered, bool bDirty, IPropertyStorage** ppprstg) {
        *ppprstg = nullptr;
        return ComFrame([&] {
            auto* p = new PropertyStorage(std::move(pStream), std::move(set), fmtid, grfMode, bUnbuffered);
            HRESULT hr = S_OK;
            if (bDirty) {
                std::lock_guard<std::mutex> lock(p->m_mutex);
                p->m_bDirty = true;
                hr = p->Changed();
            }
            if (FAILED(hr)) {
                p->m_bDirty = false;  // nothing more to write
                p->Release();
                return hr;
            }
            *ppprstg = p;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[], PROPVARIANT rgpropvar[]) override {
        if (cpspec > 0 && (!rgpspec || !rgpropvar))
            return STG_E_INVALIDPOINTER;
        for (ULONG i = 0; i < cpspec; ++i)
            PropVariantInit(&rgpropvar[i]);
        if (!Reads(m_grfMode))
            return STG_E_ACCESSDENIED;
        return ComFrame([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            PropertySection& section = Section();
            bool bFound = false;
            for (ULONG i = 0; i < cpspec; ++i) {
                PROPID id = PID_ILLEGAL;
                HRESULT hr = IdOf(section, rgpspec[i], &id);
                if (SUCCEEDED(hr))
                    hr = ReadOne(section, id, &rgpropvar[i], &bFound);
                if (FAILED(hr)) {
                    FreePropVariantArray(i, rgpropvar);
                    return hr;
                }
            }
            return bFound ? S_OK : S_FALSE;
        });
    }

    HRESULT STDMETHODCALLTYPE WriteMultiple(ULONG cpspec, const PROPSPEC rgpspec[], const PROPVARIANT rgpropvar[],
                                            PROPID propidNameFirst) override {
        if (cpspec > 0 && (!rgpspec || !rgpropvar))
            return STG_E_INVALIDPOINTER;
        if (!Writes(m_grfMode))
            return STG_E_ACCESSDENIED;
        return ComFrame([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            PropertySection section = Section();  // changed whole or not at all
            PROPID nextName = propidNameFirst;
            for (ULONG i = 0; i < cpspec; ++i) {
                PROPID id = PID_ILLEGAL;
                HRESULT hr = IdOf(section, rgpspec[i], &id);
                if (SUCCEEDED(hr) && id == PID_ILLEGAL)
                    hr = NewName(section, rgpspec[i].lpwstr, &nextName, &id);
                if (SUCCEEDED(hr))
                    hr = WriteOne(section, id, rgpropvar[i]);
                if (FAILED(hr))
                    return hr;
            }
            Section() = std::move(section);
            m_bDirty = true;
            return Changed();
        });
    }

    HRESULT STDMETHODCALLTYPE DeleteMultiple(ULONG cpspec, const PROPSPEC rgpspec[]) override {
        if (cpspec > 0 && !rgpspec)
            return STG_E_INVALIDPOINTER;
        if (!Writes(m_grfMode))
            return STG_E_ACCESSDENIED;
        return ComFrame([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            PropertySection& section = Section();
            std::vector<PROPID> ids;
            for (ULONG i = 0; i < cpspec; ++i) {
                PROPID id = PID_ILLEGAL;
                const HRESULT hr = IdOf(section, rgpspec[i], &id);
                if (FAILED(hr))
                    return hr;
                if (id == PID_DICTIONARY || id == PID_CODEPAGE)
                    return STG_E_INVALIDPARAMETER;
                ids.push_back(id);
            }
            auto& properties = section.properties;
            properties.erase(std::remove_if(properties.begin(), properties.end(),
                                            [&](const StoredProperty& p) {
                                                return std::find(ids.begin(), ids.end(), p.id) != ids.end();
                                            }),
                             properties.end());
            m_bDirty = true;
            return Changed();
        });
    }

    HRESULT STDMETHODCALLTYPE ReadPropertyNames(ULONG cpropid, const PROPID rgpropid[],
                                                LPOLESTR rglpwstrName[]) override {
        if (cpropid > 0 && (!rgpropid || !rglpwstrName))
            return STG_E_INVALIDPOINTER;
        for (ULONG i = 0; i < cpropid; ++i)
            rglpwstrName[i] = nullptr;
        if (!Reads(m_grfMode))
            return STG_E_ACCESSDENIED;
        return ComFrame([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            const PropertySection& section = Section();
            bool bFound = false;
            for (ULONG i = 0; i < cpropid; ++i) {
                const std::u16string* pName = section.NameOf(rgpropid[i]);
                if (!pName)
                    continue;
                rglpwstrName[i] = DuplicateTaskString(*pName);
                if (!rglpwstrName[i]) {
                    for (ULONG j = 0; j < i; ++j) {
                        CoTaskMemFree(rglpwstrName[j]);
                        rglpwstrName[j] = nullptr;
                    }
                    return E_OUTOFMEMORY;
                }
                bFound = true;
            }
            return bFound ? S_OK : S_FALSE;
        });
    }

    // A name stands for one PROPID: giving it to another fails
    // (STG_E_INVALIDPARAMETER), as do the PROPIDs that take no name.
    HRESULT STDMETHODCALLTYPE WritePropertyNames(ULONG cpropid, const PROPID rgpropid[],
                                                 const LPOLESTR rglpwstrName[]) override {
        if (cpropid > 0 && (!rgpropid || !rglpwstrName))
            return STG_E_INVALIDPOINTER;
        if (!Writes(m_grfMode))
            return STG_E_ACCESSDENIED;
        return ComFrame([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            PropertySection section = Section();
            for (ULONG i = 0; i < cpropid; ++i) {
                const PROPID id = rgpropid[i];
                if (!rglpwstrName[i] || !rglpwstrName[i][0] || !Nameable(id))
                    return STG_E_INVALIDPARAMETER;
                const std::u16string name(rglpwstrName[i]);
                const PROPID holder = section.IdOfName(name);
                if (holder != PID_ILLEGAL && holder != id)
                    return STG_E_INVALIDPARAMETER;
                SetName(section, id, name);
            }
            Section() = std::move(section);
            m_bDirty = true;
            return Changed();
        });
    }

    HRESULT STDMETHODCALLTYPE DeletePropertyNames(ULONG cpropid, const PROPID rgpropid[]) override {
        if (cpropid > 0 && !rgpropid)
            return STG_E_INVALIDPOINTER;
        if (!Writes(m_grfMode))
            return STG_E_ACCESSDENIED;
        return ComFrame([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto& names = Section().names;
            names.erase(std::remove_if(names.begin(), names.end(),
                                       [&](const std::pair<PROPID, std::u16string>& entry) {
                                           return std::find(rgpropid, rgpropid + cpropid, entry.first) !=
                                                  rgpropid + cpropid;
                                       }),
                        names.end());
            m_bDirty = true;
            return Changed();
        });
    }

    HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
        return ComFrame([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return Flush();
        });
    }

    // A simple set in direct mode: nothing to go back to.
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }

    HRESULT STDMETHODCALLTYPE Enum(IEnumSTATPROPSTG** ppenum) override {
        if (!ppenum)
            return STG_E_INVALIDPOINTER;
        *ppenum = nullptr;
        if (!Reads(m_grfMode))
            return STG_E_ACCESSDENIED;
        return ComFrame([&] {
            auto pEntries = std::make_shared<std::vector<PropertyEntry>>();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const PropertySection& section = Section();
                for (const StoredProperty& property : section.properties) {
                    const std::u16string* pName = section.NameOf(property.id);
                    pEntries->push_back(PropertyEntry{pName ? *pName : std::u16string(), pName != nullptr,
                                                      property.id, property.Type()});
                }
            }
            return PropertyEnumerator::Create(std::move(pEntries), 0, ppenum);
        });
    }

    // The times of a simple set are its stream's, which a compound file
    // does not keep: accepted, without effect.
    HRESULT STDMETHODCALLTYPE SetTimes(const FILETIME*, const FILETIME*, const FILETIME*) override {
        return Writes(m_grfMode) ? S_OK : STG_E_ACCESSDENIED;
    }

    HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) override {
        if (!Writes(m_grfMode))
            return STG_E_ACCESSDENIED;
        return ComFrame([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_set.clsid = clsid;
            m_bDirty = true;
            return Changed();
        });
    }

    HRESULT STDMETHODCALLTYPE Stat(STATPROPSETSTG* pstatpsstg) override {
        if (!pstatpsstg)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        *pstatpsstg = StatOf(m_set, Section());
        return S_OK;
    }

private:
    PropertyStorage(ComPtr<IStream> pStream, PropertySetData set, REFFMTID fmtid, DWORD grfMode, bool bUnbuffered)
        : m_pStream(std::move(pStream)), m_set(std::move(set)), m_fmtid(fmtid), m_grfMode(grfMode),
          m_bUnbuffered(bUnbuffered) {}
    ~PropertyStorage() {
        std::lock_guard<std::mutex> lock(m_mutex);
        (void)Flush();
    }
    friend CountedObject;

    PropertySection& Section() { return *m_set.Find(m_fmtid); }

    // Writes the set when it changed; under m_mutex.
    HRESULT Flush() {
        if (!m_bDirty || !Writes(m_grfMode))
            return S_OK;
        std::vector<BYTE> bytes;
        HRESULT hr = WritePropertySet(m_set, &bytes);
        if (SUCCEEDED(hr))
            hr = WriteStream(m_pStream.Get(), bytes);
        if (SUCCEEDED(hr))
            m_bDirty = false;
        return hr;
    }

    HRESULT Changed() { return m_bUnbuffered ? Flush() : S_OK; }

    // The PROPID a PROPSPEC names: PID_ILLEGAL for a name the set does not have.
    static HRESULT IdOf(const PropertySection& section, const PROPSPEC& propSpec, PROPID* pid) {
        if (propSpec.ulKind == PRSPEC_PROPID) {
            *pid = propSpec.propid;
            return S_OK;
        }
        if (propSpec.ulKind != PRSPEC_LPWSTR || !propSpec.lpwstr || !propSpec.lpwstr[0])
            return STG_E_INVALIDPARAMETER;
        *pid = section.IdOfName(propSpec.lpwstr);
        return S_OK;
    }

    static bool Nameable(PROPID id) { return id >= PID_FIRST_USABLE && id < PID_MIN_READONLY; }

    static void SetName(PropertySection& section, PROPID id, const std::u16string& name) {
        for (auto& entry : section.names) {
            if (entry.first == id) {
                entry.second = name;
                return;
            }
        }
        section.names.emplace_back(id, name);
    }

    // Gives name the first PROPID from *pNext on that holds neither a value
    // nor a name.
    static HRESULT NewName(PropertySection& section, const OLECHAR* name, PROPID* pNext, PROPID* pid) {
        while (Nameable(*pNext) && (section.Find(*pNext) || section.NameOf(*pNext)))
            ++*pNext;
        if (!Nameable(*pNext))
            return STG_E_INVALIDPARAMETER;
        *pid = (*pNext)++;
        SetName(section, *pid, name);
        return S_OK;
    }

    static HRESULT ReadOne(const PropertySection& section, PROPID id, PROPVARIANT* pv, bool* pbFound) {
        if (id == PID_ILLEGAL || id == PID_DICTIONARY)
            return S_OK;
        if (id == PID_CODEPAGE) {
            pv->vt = VT_I2;
            pv->iVal = (SHORT)section.codePage;
            *pbFound = true;
            return S_OK;
        }
        const StoredProperty* pProperty = section.Find(id);
        if (!pProperty)
            return S_OK;
        *pbFound = true;
        RecordReader r(pProperty->bytes.data(), pProperty->bytes.size());
        const HRESULT hr = DecodeValue(r, section.codePage, pv);
        return hr == DISP_E_BADVARTYPE ? S_OK : hr;  // a type this platform cannot read comes back VT_EMPTY
    }

    static HRESULT WriteOne(PropertySection& section, PROPID id, const PROPVARIANT& v) {
        // The dictionary, the behavior and the rest of the reserved range are
        // the set's own.
        if (id == PID_DICTIONARY || (id >= PID_MIN_READONLY && id != PID_LOCALE))
            return STG_E_INVALIDPARAMETER;
        if (id == PID_CODEPAGE) {
            const bool bEmpty = section.names.empty() &&
                                std::all_of(section.properties.begin(), section.properties.end(),
                                            [](const StoredProperty& p) { return p.id >= PID_MIN_READONLY; });
            if (v.vt != VT_I2 || !bEmpty || v.iVal == 0)
                return STG_E_INVALIDPARAMETER;
            section.codePage = (WORD)v.iVal;
            return S_OK;
        }
        if (id == PID_LOCALE && v.vt != VT_UI4)
            return STG_E_INVALIDPARAMETER;
        RecordWriter w;
        const HRESULT hr = EncodeValue(v, section.codePage, w);
        if (FAILED(hr))
            return hr;
        if (StoredProperty* pProperty = section.Find(id))
            pProperty->bytes = std::move(w.Bytes());
        else
            section.properties.push_back(StoredProperty{id, std::move(w.Bytes())});
        return S_OK;
    }

    std::mutex m_mutex;
    const ComPtr<IStream> m_pStream;
    PropertySetData m_set;  // guarded by m_mutex, as is m_bDirty
    const FMTID m_fmtid;
    const DWORD m_grfMode;
    const bool m_bUnbuffered;
    bool m_bDirty = false;
};

// What a storage's property sets are, whether the storage hands this out
// itself (through QueryInterface, sharing its identity) or
// StgCreatePropSetStg does.
class PropertySetStorage final : public IPropertySetStorage {
public:
    // pIdentity: the storage whose identity this shares, or null.
    PropertySetStorage(IStorage* pStorage, IUnknown* pIdentity) : m_pIdentity(pIdentity) {
        m_pStorage.Retain(pStorage);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        if (IsEqualIID(riid, IID_IPropertySetStorage) || (!m_pIdentity && IsEqualIID(riid, IID_IUnknown))) {
            *ppvObject = static_cast<IPropertySetStorage*>(this);
            AddRef();
            return S_OK;
        }
        return m_pIdentity ? m_pIdentity->QueryInterface(riid, ppvObject) : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG cRef = --m_cRef;
        if (cRef == 0)
            delete this;
        return cRef;
    }

    HRESULT STDMETHODCALLTYPE Create(REFFMTID rfmtid, const CLSID* pclsid, DWORD grfFlags, DWORD grfMode,
                                     IPropertyStorage** ppprstg) override {
        if (!ppprstg)
            return STG_E_INVALIDPOINTER;
        *ppprstg = nullptr;
        HRESULT hr = CheckFlags(grfFlags, grfMode, true);
        if (FAILED(hr))
            return hr;
        return ComFrame([&] {
            const std::u16string name = StreamNameOf(rfmtid);
            const bool bReplace = (grfMode & STGM_CREATE) != 0;
            ComPtr<IStream> stream;
            PropertySetData set;
            if (IsEqualGUID(rfmtid, FMTID_DocSummaryInformation) || IsUserDefined(rfmtid)) {
                // Two sections in one stream: the other one stays.
                HRESULT hrOpen = m_pStorage->OpenStream(name.c_str(), nullptr, kStreamWrite, 0, stream.Put());
                if (SUCCEEDED(hrOpen)) {
                    std::vector<BYTE> bytes;
                    hrOpen = ReadStream(stream.Get(), &bytes);
                    if (SUCCEEDED(hrOpen) && FAILED(ReadPropertySet(bytes.data(), bytes.size(), &set)))
                        set = PropertySetData();  // nothing to keep
                    if (FAILED(hrOpen))
                        return hrOpen;
                    if (set.Find(rfmtid) && !bReplace)
                        return STG_E_FILEALREADYEXISTS;
                } else if (hrOpen != STG_E_FILENOTFOUND) {
                    return hrOpen;
                }
            }
            if (!stream) {
                hr = m_pStorage->CreateStream(name.c_str(), kStreamWrite | (grfMode & STGM_CREATE), 0, 0,
                                              stream.Put());
                if (FAILED(hr))
                    return hr;
            }
            PlaceSection(&set, rfmtid, grfFlags);
            if (pclsid)
                set.clsid = *pclsid;
            return PropertyStorage::Create(std::move(stream), std::move(set), rfmtid, grfMode, false, true,
                                           ppprstg);
        });
    }

    HRESULT STDMETHODCALLTYPE Open(REFFMTID rfmtid, DWORD grfMode, IPropertyStorage** ppprstg) override {
        if (!ppprstg)
            return STG_E_INVALIDPOINTER;
        *ppprstg = nullptr;
        const HRESULT hr = CheckFlags(0, grfMode, false);
        if (FAILED(hr))
            return hr;
        return ComFrame([&] {
            ComPtr<IStream> stream;
            PropertySetData set;
            const HRESULT hrOpen = OpenSet(rfmtid, StreamMode(grfMode), &stream, &set);
            if (FAILED(hrOpen))
                return hrOpen;
            return PropertyStorage::Create(std::move(stream), std::move(set), rfmtid, grfMode, false, false,
                                           ppprstg);
        });
    }

    // Deleting the document summary information deletes its stream, and so
    // the user-defined properties in it; deleting those leaves the first
    // section.
    HRESULT STDMETHODCALLTYPE Delete(REFFMTID rfmtid) override {
        return ComFrame([&] {
            if (!IsUserDefined(rfmtid))
                return m_pStorage->DestroyElement(StreamNameOf(rfmtid).c_str());
            ComPtr<IStream> stream;
            PropertySetData set;
            HRESULT hr = OpenSet(rfmtid, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &stream, &set);
            if (FAILED(hr))
                return hr;
            auto& sections = set.sections;
            sections.erase(std::remove_if(sections.begin(), sections.end(),
                                          [](const PropertySection& s) { return IsUserDefined(s.fmtid); }),
                           sections.end());
            std::vector<BYTE> bytes;
            hr = WritePropertySet(set, &bytes);
            return FAILED(hr) ? hr : WriteStream(stream.Get(), bytes);
        });
    }

    // The streams whose names name a set and that hold one, as they are now;
    // the user-defined properties are not listed apart from their stream.
    HRESULT STDMETHODCALLTYPE Enum(IEnumSTATPROPSETSTG** ppenum) override {
        if (!ppenum)
            return STG_E_INVALIDPOINTER;
        *ppenum = nullptr;
        return ComFrame([&] {
            ComPtr<IEnumSTATSTG> elements;
            HRESULT hr = m_pStorage->EnumElements(0, nullptr, 0, elements.Put());
            if (FAILED(hr))
                return hr;
            auto pEntries = std::make_shared<std::vector<STATPROPSETSTG>>();
            STATSTG element;
            while (elements->Next(1, &element, nullptr) == S_OK) {
                const std::u16string name = element.pwcsName ? element.pwcsName : u"";
                CoTaskMemFree(element.pwcsName);
                FMTID fmtid;
                if (element.type != STGTY_STREAM || !FmtIdOfName(name, &fmtid))
                    continue;
                ComPtr<IStream> stream;
                PropertySetData set;
                if (SUCCEEDED(OpenSet(fmtid, STGM_READ | STGM_SHARE_EXCLUSIVE, &stream, &set))) {
                    pEntries->push_back(StatOf(set, *set.Find(fmtid)));
                } else {
                    STATPROPSETSTG stat;  // open elsewhere, or damaged: its name is what there is
                    std::memset(&stat, 0, sizeof stat);
                    stat.fmtid = fmtid;
                    pEntries->push_back(stat);
                }
            }
            return SetEnumerator::Create(std::move(pEntries), 0, ppenum);
        });
    }

private:
    ~PropertySetStorage() = default;

    static DWORD StreamMode(DWORD grfMode) { return (grfMode & 3) | STGM_SHARE_EXCLUSIVE; }
    // A created set is read as well as written: the other section of its
    // stream stays.
    static constexpr DWORD kStreamWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

    // Simple sets only, opened exclusively in direct mode.
    static HRESULT CheckFlags(DWORD grfFlags, DWORD grfMode, bool bCreate) {
        const DWORD allowedFlags = PROPSETFLAG_ANSI | PROPSETFLAG_CASE_SENSITIVE | PROPSETFLAG_UNBUFFERED;
        const DWORD allowedModes = 3 | 0x70 | (bCreate ? (DWORD)STGM_CREATE : 0);
        if ((grfFlags & ~allowedFlags) != 0 || (grfMode & ~allowedModes) != 0 || (grfMode & 3) == 3 ||
            (grfMode & 0x70) != STGM_SHARE_EXCLUSIVE)
            return STG_E_INVALIDFLAG;
        return bCreate && !Writes(grfMode) ? STG_E_INVALIDFLAG : S_OK;
    }

    static void PlaceSection(PropertySetData* pSet, REFFMTID fmtid, DWORD grfFlags) {
        auto& sections = pSet->sections;
        const bool bDocSummary = IsEqualGUID(fmtid, FMTID_DocSummaryInformation);
        if (IsUserDefined(fmtid) && !pSet->Find(FMTID_DocSummaryInformation))
            sections.insert(sections.begin(), NewSection(FMTID_DocSummaryInformation, grfFlags));
        if (PropertySection* pSection = pSet->Find(fmtid))
            *pSection = NewSection(fmtid, grfFlags);
        else if (bDocSummary)
            sections.insert(sections.begin(), NewSection(fmtid, grfFlags));
        else
            sections.push_back(NewSection(fmtid, grfFlags));
    }

    // Opens and reads the stream of fmtid, which must hold its section.
    HRESULT OpenSet(REFFMTID fmtid, DWORD streamMode, ComPtr<IStream>* pStream, PropertySetData* pSet) {
        HRESULT hr = m_pStorage->OpenStream(StreamNameOf(fmtid).c_str(), nullptr, streamMode, 0, pStream->Put());
        std::vector<BYTE> bytes;
        if (SUCCEEDED(hr))
            hr = ReadStream(pStream->Get(), &bytes);
        if (SUCCEEDED(hr))
            hr = ReadPropertySet(bytes.data(), bytes.size(), pSet);
        if (SUCCEEDED(hr) && !pSet->Find(fmtid))
            hr = IsUserDefined(fmtid) ? STG_E_FILENOTFOUND : STG_E_INVALIDHEADER;
        return hr;
    }

    ComPtr<IStorage> m_pStorage;
    IUnknown* const m_pIdentity;  // holds no reference of its own: m_pStorage holds it
    std::atomic<ULONG> m_cRef{1};
};

// The stream a property storage function is given, with the access it has.
HRESULT StreamOf(IUnknown* pUnk, DWORD grfFlags, ComPtr<IStream>* pStream, DWORD* pgrfMode) {
    if (!pUnk)
        return STG_E_INVALIDPOINTER;
    if ((grfFlags & PROPSETFLAG_NONSIMPLE) != 0 ||
        (grfFlags & ~(DWORD)(PROPSETFLAG_ANSI | PROPSETFLAG_UNBUFFERED | PROPSETFLAG_CASE_SENSITIVE)) != 0)
        return STG_E_INVALIDFLAG;
    HRESULT hr = pUnk->QueryInterface(IID_IStream, reinterpret_cast<void**>(pStream->Put()));
    if (FAILED(hr))
        return STG_E_INVALIDPARAMETER;
    STATSTG stat;
    hr = (*pStream)->Stat(&stat, STATFLAG_NONAME);
    *pgrfMode = SUCCEEDED(hr) ? stat.grfMode & 3 : STGM_READWRITE;  // a stream that does not say may do both
    return S_OK;
}

}  // namespace

HRESULT NewPropertySetStorage(IStorage* pStorage, IUnknown* pIdentity, void** ppv) {
    *ppv = nullptr;
    return ComFrame([&] {
        *ppv = static_cast<IPropertySetStorage*>(new PropertySetStorage(pStorage, pIdentity));
        return S_OK;
    });
}

}  // namespace win32

using win32::ComPtr;

STDAPI StgCreatePropSetStg(IStorage* pStorage, DWORD dwReserved, IPropertySetStorage** ppPropSetStg) {
    if (!ppPropSetStg)
        return STG_E_INVALIDPOINTER;
    *ppPropSetStg = nullptr;
    if (!pStorage)
        return STG_E_INVALIDPOINTER;
    if (dwReserved)
        return STG_E_INVALIDPARAMETER;
    return win32::NewPropertySetStorage(pStorage, nullptr, reinterpret_cast<void**>(ppPropSetStg));
}

STDAPI StgCreatePropStg(IUnknown* pUnk, REFFMTID fmtid, const CLSID* pclsid, DWORD grfFlags, DWORD dwReserved,
                        IPropertyStorage** ppPropStg) {
    if (!ppPropStg)
        return STG_E_INVALIDPOINTER;
    *ppPropStg = nullptr;
    if (dwReserved)
        return STG_E_INVALIDPARAMETER;
    return win32::ComFrame([&] {
        ComPtr<IStream> stream;
        DWORD grfMode = 0;
        const HRESULT hr = win32::StreamOf(pUnk, grfFlags, &stream, &grfMode);
        if (FAILED(hr))
            return hr;
        win32::PropertySetData set;
        set.sections.push_back(win32::NewSection(fmtid, grfFlags));
        if (win32::IsUserDefined(fmtid))
            set.sections.insert(set.sections.begin(), win32::NewSection(FMTID_DocSummaryInformation, grfFlags));
        if (pclsid)
            set.clsid = *pclsid;
        if (!win32::Writes(grfMode))
            return STG_E_ACCESSDENIED;
        return win32::PropertyStorage::Create(std::move(stream), std::move(set), fmtid, grfMode,
                                              (grfFlags & PROPSETFLAG_UNBUFFERED) != 0, true, ppPropStg);
    });
}

STDAPI StgOpenPropStg(IUnknown* pUnk, REFFMTID fmtid, DWORD grfFlags, DWORD dwReserved,
                      IPropertyStorage** ppPropStg) {
    if (!ppPropStg)
        return STG_E_INVALIDPOINTER;
    *ppPropStg = nullptr;
    if (dwReserved)
        return STG_E_INVALIDPARAMETER;
    return win32::ComFrame([&] {
        ComPtr<IStream> stream;
        DWORD grfMode = 0;
        HRESULT hr = win32::StreamOf(pUnk, grfFlags, &stream, &grfMode);
        std::vector<BYTE> bytes;
        win32::PropertySetData set;
        if (SUCCEEDED(hr))
            hr = win32::ReadStream(stream.Get(), &bytes);
        if (SUCCEEDED(hr))
            hr = win32::ReadPropertySet(bytes.data(), bytes.size(), &set);
        if (SUCCEEDED(hr) && !set.Find(fmtid))
            hr = STG_E_FILENOTFOUND;
        if (FAILED(hr))
            return hr;
        return win32::PropertyStorage::Create(std::move(stream), std::move(set), fmtid, grfMode,
                                              (grfFlags & PROPSETFLAG_UNBUFFERED) != 0, false, ppPropStg);
    });
}

STDAPI FmtIdToPropStgName(const FMTID* pfmtid, LPOLESTR oszName) {
    if (!pfmtid || !oszName)
        return E_INVALIDARG;
    return win32::ComFrame([&] {
        const std::u16string name = win32::StreamNameOf(*pfmtid);
        name.copy(oszName, name.size());
        oszName[name.size()] = 0;
        return S_OK;
    });
}

STDAPI PropStgNameToFmtId(const LPOLESTR oszName, FMTID* pfmtid) {
    if (!oszName || !pfmtid)
        return E_INVALIDARG;
    return win32::ComFrame([&] {
        size_t cch = 0;
        while (cch <= CCH_MAX_PROPSTG_NAME && oszName[cch] != 0)
            ++cch;
        return win32::FmtIdOfName(std::u16string(oszName, cch), pfmtid) ? S_OK : STG_E_INVALIDNAME;
    });
}
