// PROPVARIANT: clearing and copying, and the typed values of property sets.
//
// A typed value is its type (2 bytes), 2 padding bytes and the value, padded
// to 4 bytes: numbers little-endian at their width; a code-page string as
// its size in bytes with the terminator and the bytes; a Unicode string as
// its length in characters with the terminator and the UTF-16 units; a blob
// as its size and bytes; clipboard data as its size (with the format), the
// format and the bytes; a class as its 16 bytes; a vector as its count and
// the elements, strings each padded to 4 bytes and vector elements typed
// values of their own.
#include "property_value.h"

#include <algorithm>
#include <cstring>

#include "codepage.h"
#include "frames.h"

namespace win32 {

namespace {

// What a base type is, as a PROPVARIANT holds it and a set writes it.
enum class Kind { kNone, kFixed, kLpstr, kBstr, kLpwstr, kBlob, kBstrBlob, kCf, kClsid, kVariant,
                  kDecimal, kInterface };

struct TypeInfo {
    Kind kind = Kind::kNone;
    size_t cb = 0;        // a fixed element's width
    bool bVector = false;  // may stand in a vector
    bool bSimple = true;   // a simple property set may hold it
};

TypeInfo InfoOf(VARTYPE base) {
    switch (base) {
    case VT_EMPTY:
    case VT_NULL: return {Kind::kFixed, 0, false, true};
    case VT_I1:
    case VT_UI1: return {Kind::kFixed, 1, true, true};
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return {Kind::kFixed, 2, true, true};
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_ERROR: return {Kind::kFixed, 4, true, true};
    case VT_INT:
    case VT_UINT: return {Kind::kFixed, 4, false, true};
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_FILETIME: return {Kind::kFixed, 8, true, true};
    case VT_DECIMAL: return {Kind::kDecimal, 16, false, true};
    case VT_CLSID: return {Kind::kClsid, 16, true, true};
    case VT_LPSTR: return {Kind::kLpstr, sizeof(LPSTR), true, true};
    case VT_BSTR: return {Kind::kBstr, sizeof(BSTR), true, true};
    case VT_LPWSTR: return {Kind::kLpwstr, sizeof(LPWSTR), true, true};
    case VT_BLOB:
    case VT_BLOB_OBJECT: return {Kind::kBlob, sizeof(BLOB), false, true};
    case VT_BSTR_BLOB: return {Kind::kBstrBlob, sizeof(BSTRBLOB), false, false};
    case VT_CF: return {Kind::kCf, sizeof(CLIPDATA), true, true};
    case VT_VARIANT: return {Kind::kVariant, sizeof(PROPVARIANT), true, true};
    case VT_UNKNOWN:
    case VT_DISPATCH: return {Kind::kInterface, sizeof(void*), false, false};
    case VT_STREAM:
    case VT_STORAGE:
    case VT_STREAMED_OBJECT:
    case VT_STORED_OBJECT: return {Kind::kInterface, sizeof(void*), false, false};
    default: return {};
    }
}

// The counted array of a vector: every CA* member lays it out as caub does.
ULONG CountOf(const PROPVARIANT& v) { return v.caub.cElems; }
void* ElemsOf(const PROPVARIANT& v) { return v.caub.pElems; }
void SetElems(PROPVARIANT& v, ULONG n, void* p) {
    v.caub.cElems = n;
    v.caub.pElems = static_cast<UCHAR*>(p);
}

void* TaskCopy(const void* p, size_t cb) {
    if (!p || cb == 0)
        return nullptr;
    void* pCopy = CoTaskMemAlloc(cb);
    if (pCopy)
        std::memcpy(pCopy, p, cb);
    return pCopy;
}

// Frees one element (or the value) of a base kind held at p.
void FreeElement(Kind kind, VARTYPE base, void* p);

// Frees what v holds; false for a type it cannot hold.
bool FreeValue(PROPVARIANT& v) {
    const VARTYPE vt = v.vt;
    if (vt & VT_BYREF)
        return InfoOf(vt & ~VT_BYREF).kind != Kind::kNone && (vt & (VT_VECTOR | VT_ARRAY)) == 0;
    if (vt & VT_VECTOR) {
        const VARTYPE base = vt & ~VT_VECTOR;
        const TypeInfo info = InfoOf(base);
        if (!info.bVector)
            return false;
        BYTE* pElems = static_cast<BYTE*>(ElemsOf(v));
        if (info.kind != Kind::kFixed && info.kind != Kind::kClsid && pElems) {
            for (ULONG i = 0; i < CountOf(v); ++i)
                FreeElement(info.kind, base, pElems + i * info.cb);
        }
        CoTaskMemFree(pElems);
        return true;
    }
    const TypeInfo info = InfoOf(vt);
    if (info.kind == Kind::kNone)
        return false;
    switch (info.kind) {
    case Kind::kClsid: CoTaskMemFree(v.puuid); break;
    case Kind::kCf:
        if (v.pclipdata) {
            CoTaskMemFree(v.pclipdata->pClipData);
            CoTaskMemFree(v.pclipdata);
        }
        break;
    case Kind::kDecimal:
    case Kind::kFixed: break;
    default: FreeElement(info.kind, vt, &v.pszVal); break;
    }
    return true;
}

void FreeElement(Kind kind, VARTYPE, void* p) {
    switch (kind) {
    case Kind::kLpstr:
    case Kind::kLpwstr: CoTaskMemFree(*static_cast<void**>(p)); break;
    case Kind::kBstr: SysFreeString(*static_cast<BSTR*>(p)); break;
    case Kind::kBlob: CoTaskMemFree(static_cast<BLOB*>(p)->pBlobData); break;
    case Kind::kBstrBlob: CoTaskMemFree(static_cast<BSTRBLOB*>(p)->pData); break;
    case Kind::kInterface:
        if (IUnknown* pUnk = *static_cast<IUnknown**>(p))
            pUnk->Release();
        break;
    case Kind::kCf: {
        // A vector holds CLIPDATA itself; a value points to one.
        CLIPDATA* pClip = static_cast<CLIPDATA*>(p);
        CoTaskMemFree(pClip->pClipData);
        break;
    }
    case Kind::kVariant:
        if (FreeValue(*static_cast<PROPVARIANT*>(p)))
            std::memset(p, 0, sizeof(PROPVARIANT));
        break;
    default: break;
    }
}

// Copies one element of a base kind from pFrom to pTo (already holding a
// bitwise copy); false when memory ran out, with pTo holding nothing to free.
bool CopyElement(Kind kind, const void* pFrom, void* pTo);

bool CopyValue(const PROPVARIANT& from, PROPVARIANT& to) {
    std::memcpy(&to, &from, sizeof to);
    const VARTYPE vt = from.vt;
    if (vt & VT_BYREF)
        return true;
    if (vt & VT_VECTOR) {
        const TypeInfo info = InfoOf(vt & ~VT_VECTOR);
        const ULONG n = CountOf(from);
        const BYTE* pFrom = static_cast<const BYTE*>(ElemsOf(from));
        SetElems(to, n, nullptr);
        if (n == 0 || !pFrom)
            return true;
        BYTE* pTo = static_cast<BYTE*>(TaskCopy(pFrom, (size_t)n * info.cb));
        if (!pTo)
            return false;
        SetElems(to, n, pTo);
        if (info.kind == Kind::kFixed || info.kind == Kind::kClsid)
            return true;
        for (ULONG i = 0; i < n; ++i) {
            const size_t at = i * info.cb;
            if (!CopyElement(info.kind, pFrom + at, pTo + at)) {
                for (ULONG j = 0; j < i; ++j)
                    FreeElement(info.kind, 0, pTo + j * info.cb);
                CoTaskMemFree(pTo);
                SetElems(to, 0, nullptr);
                return false;
            }
        }
        return true;
    }
    const TypeInfo info = InfoOf(vt);
    switch (info.kind) {
    case Kind::kFixed:
    case Kind::kDecimal: return true;
    case Kind::kClsid:
        to.puuid = static_cast<CLSID*>(TaskCopy(from.puuid, sizeof(CLSID)));
        return to.puuid || !from.puuid;
    case Kind::kCf: {
        to.pclipdata = nullptr;
        if (!from.pclipdata)
            return true;
        to.pclipdata = static_cast<CLIPDATA*>(TaskCopy(from.pclipdata, sizeof(CLIPDATA)));
        if (!to.pclipdata || !CopyElement(Kind::kCf, from.pclipdata, to.pclipdata)) {
            CoTaskMemFree(to.pclipdata);
            to.pclipdata = nullptr;
            return false;
        }
        return true;
    }
    default: return CopyElement(info.kind, &from.pszVal, &to.pszVal);
    }
}

bool CopyElement(Kind kind, const void* pFrom, void* pTo) {
    switch (kind) {
    case Kind::kLpstr: {
        const char* psz = *static_cast<char* const*>(pFrom);
        char*& pszTo = *static_cast<char**>(pTo);
        pszTo = psz ? static_cast<char*>(TaskCopy(psz, std::strlen(psz) + 1)) : nullptr;
        return pszTo || !psz;
    }
    case Kind::kLpwstr: {
        const OLECHAR* psz = *static_cast<OLECHAR* const*>(pFrom);
        OLECHAR*& pszTo = *static_cast<OLECHAR**>(pTo);
        pszTo = psz ? static_cast<OLECHAR*>(TaskCopy(psz, (std::char_traits<OLECHAR>::length(psz) + 1) * 2))
                    : nullptr;
        return pszTo || !psz;
    }
    case Kind::kBstr: {
        const BSTR b = *static_cast<const BSTR*>(pFrom);
        BSTR& bTo = *static_cast<BSTR*>(pTo);
        bTo = b ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(b), SysStringByteLen(b)) : nullptr;
        return bTo || !b;
    }
    case Kind::kBlob: {
        const BLOB& blob = *static_cast<const BLOB*>(pFrom);
        BLOB& blobTo = *static_cast<BLOB*>(pTo);
        blobTo.pBlobData = static_cast<BYTE*>(TaskCopy(blob.pBlobData, blob.cbSize));
        return blobTo.pBlobData || !blob.pBlobData || blob.cbSize == 0;
    }
    case Kind::kBstrBlob: {
        const BSTRBLOB& blob = *static_cast<const BSTRBLOB*>(pFrom);
        BSTRBLOB& blobTo = *static_cast<BSTRBLOB*>(pTo);
        blobTo.pData = static_cast<BYTE*>(TaskCopy(blob.pData, blob.cbSize));
        return blobTo.pData || !blob.pData || blob.cbSize == 0;
    }
    case Kind::kCf: {
        const CLIPDATA& clip = *static_cast<const CLIPDATA*>(pFrom);
        CLIPDATA& clipTo = *static_cast<CLIPDATA*>(pTo);
        const size_t cb = clip.cbSize >= 4 ? clip.cbSize - 4 : 0;
        clipTo.pClipData = static_cast<BYTE*>(TaskCopy(clip.pClipData, cb));
        return clipTo.pClipData || !clip.pClipData || cb == 0;
    }
    case Kind::kInterface:
        if (IUnknown* pUnk = *static_cast<IUnknown* const*>(pFrom))
            pUnk->AddRef();
        return true;
    case Kind::kVariant: return CopyValue(*static_cast<const PROPVARIANT*>(pFrom), *static_cast<PROPVARIANT*>(pTo)) ||
                                (std::memset(pTo, 0, sizeof(PROPVARIANT)), false);
    default: return true;
    }
}

// Whether v's type can be copied and cleared.
bool Holdable(VARTYPE vt) {
    if (vt & VT_BYREF)
        return InfoOf(vt & ~VT_BYREF).kind != Kind::kNone && (vt & (VT_VECTOR | VT_ARRAY)) == 0;
    if (vt & VT_VECTOR)
        return InfoOf(vt & ~VT_VECTOR).bVector;
    return InfoOf(vt).kind != Kind::kNone;
}

// Whether every nested value of v can be copied: a vector of variants holds
// holdable values only.
bool HoldableDeep(const PROPVARIANT& v, int depth = 0) {
    if (!Holdable(v.vt) || depth > 8)
        return false;
    if (v.vt == (VT_VECTOR | VT_VARIANT) && v.capropvar.pElems) {
        for (ULONG i = 0; i < v.capropvar.cElems; ++i) {
            if (!HoldableDeep(v.capropvar.pElems[i], depth + 1))
                return false;
        }
    }
    return true;
}

}  // namespace

std::u16string DecodeText(const BYTE* p, size_t cb, UINT codePage) {
    std::u16string text;
    if (codePage == CP_WINUNICODE) {
        text.reserve(cb / 2);
        for (size_t i = 0; i + 1 < cb; i += 2)
            text.push_back(cfb::Get16(p + i));
        return text;
    }
    if (codePage == CP_UTF8 && cb > 0 && cb < (size_t)INT32_MAX) {
        const int cch = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<LPCSTR>(p), (int)cb, nullptr, 0);
        text.resize((size_t)std::max(cch, 0));
        if (cch > 0)
            MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<LPCSTR>(p), (int)cb, &text[0], cch);
        return text;
    }
    text.reserve(cb);
    for (size_t i = 0; i < cb; ++i)
        text.push_back(DecodeAnsi(p[i]));
    return text;
}

std::string EncodeText(const std::u16string& text, UINT codePage) {
    std::string bytes;
    if (codePage == CP_WINUNICODE) {
        bytes.reserve(text.size() * 2);
        for (OLECHAR c : text) {
            bytes.push_back((char)(c & 0xFF));
            bytes.push_back((char)(c >> 8));
        }
        return bytes;
    }
    if (codePage == CP_UTF8 && !text.empty() && text.size() < (size_t)INT32_MAX / 4) {
        const int cb = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
        bytes.resize((size_t)std::max(cb, 0));
        if (cb > 0)
            WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &bytes[0], cb, nullptr, nullptr);
        return bytes;
    }
    bytes.reserve(text.size());
    for (OLECHAR c : text) {
        BYTE b = '?';
        EncodeAnsi(c, &b);
        bytes.push_back((char)b);
    }
    return bytes;
}

bool NeedsVersion1(VARTYPE vt) {
    const VARTYPE base = vt & VT_TYPEMASK;
    return (vt & VT_ARRAY) != 0 || base == VT_I1 || base == VT_INT || base == VT_UINT || base == VT_DECIMAL ||
           base == VT_VERSIONED_STREAM;
}

namespace {

constexpr int kMaxDepth = 1;  // a vector of variants holds no vector of variants

// A code-page string: in a Unicode set the ANSI text as UTF-16; otherwise the
// bytes as they are.
void PutCodePageString(RecordWriter& w, const char* psz, WORD codePage) {
    const std::string bytes =
        codePage == CP_WINUNICODE
            ? EncodeText(DecodeText(reinterpret_cast<const BYTE*>(psz), std::strlen(psz), CP_ACP), CP_WINUNICODE)
            : std::string(psz);
    const size_t cbTerminator = codePage == CP_WINUNICODE ? 2 : 1;
    w.U32((DWORD)(bytes.size() + cbTerminator));
    w.Bytes(bytes.data(), bytes.size());
    w.Bytes("\0\0", cbTerminator);
    w.Pad4();
}

void PutBstr(RecordWriter& w, BSTR b, WORD codePage) {
    const std::string bytes = EncodeText(std::u16string(b, SysStringLen(b)), codePage);
    const size_t cbTerminator = codePage == CP_WINUNICODE ? 2 : 1;
    w.U32((DWORD)(bytes.size() + cbTerminator));
    w.Bytes(bytes.data(), bytes.size());
    w.Bytes("\0\0", cbTerminator);
    w.Pad4();
}

void PutUnicodeString(RecordWriter& w, const OLECHAR* psz) {
    const size_t cch = std::char_traits<OLECHAR>::length(psz);
    w.U32((DWORD)cch + 1);
    for (size_t i = 0; i <= cch; ++i)
        w.U16(psz[i]);
    w.Pad4();
}

// One element as a vector holds it (a value's member stands the same way,
// but for classes and clipboard data, which a value holds by pointer).
HRESULT PutElement(RecordWriter& w, const TypeInfo& info, const void* p, WORD codePage) {
    const BYTE* pb = static_cast<const BYTE*>(p);
    switch (info.kind) {
    case Kind::kFixed:
        switch (info.cb) {
        case 1: w.Bytes(pb, 1); break;
        case 2: w.U16(cfb::Get16(pb)); break;
        case 4: w.U32(cfb::Get32(pb)); break;
        case 8: w.U64(cfb::Get64(pb)); break;
        default: break;
        }
        return S_OK;
    case Kind::kDecimal: w.Bytes(pb + 2, 14); return S_OK;  // after the 2 bytes vt stands in
    case Kind::kClsid: w.Bytes(pb, 16); return S_OK;
    case Kind::kLpstr: {
        const char* psz = *reinterpret_cast<const char* const*>(pb);
        if (!psz)
            return STG_E_INVALIDPARAMETER;
        PutCodePageString(w, psz, codePage);
        return S_OK;
    }
    case Kind::kBstr: {
        const BSTR b = *reinterpret_cast<const BSTR*>(pb);
        if (!b) {  // a NULL BSTR is the empty string
            w.U32(0);
            return S_OK;
        }
        PutBstr(w, b, codePage);
        return S_OK;
    }
    case Kind::kLpwstr: {
        const OLECHAR* psz = *reinterpret_cast<const OLECHAR* const*>(pb);
        if (!psz)
            return STG_E_INVALIDPARAMETER;
        PutUnicodeString(w, psz);
        return S_OK;
    }
    case Kind::kBlob: {
        const BLOB& blob = *reinterpret_cast<const BLOB*>(pb);
        if (!blob.pBlobData && blob.cbSize > 0)
            return STG_E_INVALIDPARAMETER;
        w.U32(blob.cbSize);
        w.Bytes(blob.pBlobData, blob.cbSize);
        w.Pad4();
        return S_OK;
    }
    case Kind::kCf: {
        const CLIPDATA& clip = *reinterpret_cast<const CLIPDATA*>(pb);
        if (clip.cbSize < 4 || (!clip.pClipData && clip.cbSize > 4))
            return STG_E_INVALIDPARAMETER;
        w.U32(clip.cbSize);
        w.U32((DWORD)clip.ulClipFmt);
        w.Bytes(clip.pClipData, clip.cbSize - 4);
        w.Pad4();
        return S_OK;
    }
    default: return STG_E_INVALIDPARAMETER;
    }
}

HRESULT PutTyped(RecordWriter& w, const PROPVARIANT& v, WORD codePage, int depth) {
    const VARTYPE vt = v.vt;
    if ((vt & (VT_BYREF | VT_ARRAY)) != 0)
        return STG_E_INVALIDPARAMETER;
    const bool bVector = (vt & VT_VECTOR) != 0;
    const VARTYPE base = vt & ~VT_VECTOR;
    const TypeInfo info = InfoOf(base);
    if (info.kind == Kind::kNone || (bVector && !info.bVector) || (!bVector && base == VT_VARIANT) ||
        (bVector && base == VT_VARIANT && depth >= kMaxDepth))
        return STG_E_INVALIDPARAMETER;
    if (!info.bSimple)
        return base == VT_STREAM || base == VT_STORAGE || base == VT_STREAMED_OBJECT || base == VT_STORED_OBJECT
                   ? STG_E_PROPSETMISMATCHED
                   : STG_E_INVALIDPARAMETER;
    w.U16(vt);
    w.U16(0);
    if (!bVector) {
        const void* p = &v.cVal;
        if (info.kind == Kind::kClsid || info.kind == Kind::kCf) {
            p = info.kind == Kind::kClsid ? static_cast<const void*>(v.puuid) : v.pclipdata;
            if (!p)
                return STG_E_INVALIDPARAMETER;
        } else if (info.kind == Kind::kDecimal) {
            p = &v;
        }
        const HRESULT hr = info.cb == 0 ? S_OK : PutElement(w, info, p, codePage);
        w.Pad4();
        return hr;
    }
    const ULONG n = CountOf(v);
    const BYTE* pElems = static_cast<const BYTE*>(ElemsOf(v));
    if (n > 0 && !pElems)
        return STG_E_INVALIDPARAMETER;
    w.U32(n);
    for (ULONG i = 0; i < n; ++i) {
        const void* pElem = pElems + (size_t)i * info.cb;
        const HRESULT hr = info.kind == Kind::kVariant
                               ? PutTyped(w, *static_cast<const PROPVARIANT*>(pElem), codePage, depth + 1)
                               : PutElement(w, info, pElem, codePage);
        if (FAILED(hr))
            return hr;
    }
    w.Pad4();
    return S_OK;
}

// Reads a string of cbUnit-byte units whose count (with the terminator) comes
// first, as its units without the terminator.
bool GetCounted(RecordReader& r, size_t cbUnit, const BYTE** pp, size_t* pcb) {
    DWORD n = 0;
    if (!r.U32(&n) || n > r.Left() / cbUnit)
        return false;
    const size_t cb = (size_t)n * cbUnit;
    if (!r.Bytes(cb, pp))
        return false;
    *pcb = cb;
    r.SkipPadding();
    return true;
}

size_t Terminated(const BYTE* p, size_t cb, size_t cbUnit) {
    for (size_t i = 0; i + cbUnit <= cb; i += cbUnit) {
        if (p[i] == 0 && (cbUnit == 1 || p[i + 1] == 0))
            return i;
    }
    return cb - cb % cbUnit;
}

void* TaskAlloc(size_t cb) {
    void* p = CoTaskMemAlloc(std::max<size_t>(cb, 1));
    if (!p)
        throw std::bad_alloc();
    return p;
}

// Reads one element into p (as a vector holds it); throws std::bad_alloc.
HRESULT GetElement(RecordReader& r, const TypeInfo& info, WORD codePage, void* p) {
    BYTE* pb = static_cast<BYTE*>(p);
    const BYTE* pData = nullptr;
    size_t cb = 0;
    switch (info.kind) {
    case Kind::kFixed:
        if (!r.Bytes(info.cb, &pData))
            return STG_E_INVALIDHEADER;
        std::memcpy(pb, pData, info.cb);  // the host's order is little-endian too
        return S_OK;
    case Kind::kDecimal:
        if (!r.Bytes(14, &pData))
            return STG_E_INVALIDHEADER;
        std::memcpy(pb + 2, pData, 14);
        return S_OK;
    case Kind::kClsid:
        return r.Guid(reinterpret_cast<CLSID*>(pb)) ? S_OK : STG_E_INVALIDHEADER;
    case Kind::kLpstr: {
        const size_t cbUnit = codePage == CP_WINUNICODE ? 2 : 1;
        if (!GetCounted(r, 1, &pData, &cb))
            return STG_E_INVALIDHEADER;
        std::string text = codePage == CP_WINUNICODE
                               ? EncodeText(DecodeText(pData, Terminated(pData, cb, cbUnit), CP_WINUNICODE), CP_ACP)
                               : std::string(reinterpret_cast<const char*>(pData), Terminated(pData, cb, 1));
        char* psz = static_cast<char*>(TaskAlloc(text.size() + 1));
        std::memcpy(psz, text.c_str(), text.size() + 1);
        *reinterpret_cast<char**>(pb) = psz;
        return S_OK;
    }
    case Kind::kBstr: {
        const size_t cbUnit = codePage == CP_WINUNICODE ? 2 : 1;
        if (!GetCounted(r, 1, &pData, &cb))
            return STG_E_INVALIDHEADER;
        const size_t cbText = cb >= cbUnit ? cb - cb % cbUnit - cbUnit : 0;  // all but the terminator
        const std::u16string text = DecodeText(pData, cbText, codePage);
        BSTR b = SysAllocStringLen(text.data(), (UINT)text.size());
        if (!b)
            throw std::bad_alloc();
        *reinterpret_cast<BSTR*>(pb) = b;
        return S_OK;
    }
    case Kind::kLpwstr: {
        if (!GetCounted(r, 2, &pData, &cb))
            return STG_E_INVALIDHEADER;
        const std::u16string text = DecodeText(pData, Terminated(pData, cb, 2), CP_WINUNICODE);
        OLECHAR* psz = static_cast<OLECHAR*>(TaskAlloc((text.size() + 1) * 2));
        std::memcpy(psz, text.c_str(), (text.size() + 1) * 2);
        *reinterpret_cast<OLECHAR**>(pb) = psz;
        return S_OK;
    }
    case Kind::kBlob: {
        if (!GetCounted(r, 1, &pData, &cb))
            return STG_E_INVALIDHEADER;
        BLOB& blob = *reinterpret_cast<BLOB*>(pb);
        blob.pBlobData = cb ? static_cast<BYTE*>(TaskAlloc(cb)) : nullptr;
        if (cb)
            std::memcpy(blob.pBlobData, pData, cb);
        blob.cbSize = (ULONG)cb;
        return S_OK;
    }
    case Kind::kCf: {
        DWORD cbSize = 0, format = 0;
        if (!r.U32(&cbSize) || cbSize < 4 || !r.U32(&format) || !r.Bytes(cbSize - 4, &pData))
            return STG_E_INVALIDHEADER;
        r.SkipPadding();
        CLIPDATA& clip = *reinterpret_cast<CLIPDATA*>(pb);
        clip.pClipData = cbSize > 4 ? static_cast<BYTE*>(TaskAlloc(cbSize - 4)) : nullptr;
        if (cbSize > 4)
            std::memcpy(clip.pClipData, pData, cbSize - 4);
        clip.cbSize = cbSize;
        clip.ulClipFmt = (LONG)format;
        return S_OK;
    }
    default: return DISP_E_BADVARTYPE;
    }
}

HRESULT GetTyped(RecordReader& r, WORD codePage, int depth, PROPVARIANT* pv) {
    WORD vt = 0, padding = 0;
    if (!r.U16(&vt) || !r.U16(&padding))
        return STG_E_INVALIDHEADER;
    const bool bVector = (vt & VT_VECTOR) != 0;
    const VARTYPE base = vt & ~VT_VECTOR;
    const TypeInfo info = InfoOf(base);
    if ((vt & (VT_BYREF | VT_ARRAY)) != 0 || info.kind == Kind::kNone || !info.bSimple ||
        (bVector && !info.bVector) || (!bVector && base == VT_VARIANT) ||
        (bVector && base == VT_VARIANT && depth >= kMaxDepth))
        return DISP_E_BADVARTYPE;
    HRESULT hr = S_OK;
    if (!bVector) {
        pv->vt = vt;
        if (info.kind == Kind::kClsid) {
            pv->puuid = static_cast<CLSID*>(TaskAlloc(sizeof(CLSID)));
            hr = GetElement(r, info, codePage, pv->puuid);
        } else if (info.kind == Kind::kCf) {
            pv->pclipdata = static_cast<CLIPDATA*>(TaskAlloc(sizeof(CLIPDATA)));
            std::memset(pv->pclipdata, 0, sizeof(CLIPDATA));
            hr = GetElement(r, info, codePage, pv->pclipdata);
        } else if (info.kind == Kind::kDecimal) {
            hr = GetElement(r, info, codePage, pv);
        } else if (info.cb > 0) {
            hr = GetElement(r, info, codePage, &pv->cVal);
        }
    } else {
        DWORD n = 0;
        const size_t cbMin = info.kind == Kind::kFixed ? info.cb : 4;
        if (!r.U32(&n) || (cbMin > 0 && n > r.Left() / cbMin))
            return STG_E_INVALIDHEADER;
        pv->vt = vt;
        BYTE* pElems = n ? static_cast<BYTE*>(TaskAlloc((size_t)n * info.cb)) : nullptr;
        if (n)
            std::memset(pElems, 0, (size_t)n * info.cb);
        SetElems(*pv, n, pElems);  // zeroed elements free as nothing
        for (ULONG i = 0; i < n && SUCCEEDED(hr); ++i) {
            void* pElem = pElems + (size_t)i * info.cb;
            hr = info.kind == Kind::kVariant
                     ? GetTyped(r, codePage, depth + 1, static_cast<PROPVARIANT*>(pElem))
                     : GetElement(r, info, codePage, pElem);
        }
    }
    if (SUCCEEDED(hr))
        r.SkipPadding();
    return hr;
}

}  // namespace

HRESULT EncodeValue(const PROPVARIANT& v, WORD codePage, RecordWriter& w) {
    return ComFrame([&] { return PutTyped(w, v, codePage, 0); });
}

HRESULT DecodeValue(RecordReader& r, WORD codePage, PROPVARIANT* pv) {
    PropVariantInit(pv);
    const HRESULT hr = ComFrame([&] { return GetTyped(r, codePage, 0, pv); });
    if (FAILED(hr))
        PropVariantClear(pv);
    return hr;
}

}  // namespace win32

STDAPI PropVariantClear(PROPVARIANT* pvar) {
    if (!pvar)
        return S_OK;
    if (!win32::HoldableDeep(*pvar))
        return STG_E_INVALIDPARAMETER;
    win32::FreeValue(*pvar);
    std::memset(pvar, 0, sizeof *pvar);
    return S_OK;
}

STDAPI PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc) {
    if (!pvarDest || !pvarSrc)
        return E_INVALIDARG;
    if (!win32::HoldableDeep(*pvarSrc)) {
        PropVariantInit(pvarDest);
        return STG_E_INVALIDPARAMETER;
    }
    if (!win32::CopyValue(*pvarSrc, *pvarDest)) {
        PropVariantInit(pvarDest);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDAPI FreePropVariantArray(ULONG cVariants, PROPVARIANT* rgvars) {
    if (!rgvars)
        return S_OK;
    HRESULT hr = S_OK;
    for (ULONG i = 0; i < cVariants; ++i) {
        if (FAILED(PropVariantClear(&rgvars[i])))
            hr = STG_E_INVALIDPARAMETER;
    }
    return hr;
}
