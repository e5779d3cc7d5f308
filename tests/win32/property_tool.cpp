// property_tool: the platform's property sets driven from the command line,
// for the test that holds them against another reader of the format.
//
//   property_tool write FILE [--ansi]   makes FILE with the summary, document
//                                       summary and user-defined sets the
//                                       test expects
//   property_tool dump FILE             prints the three sets of FILE as JSON
//
// dump gives, per set that opens, its code page and per property
// [PROPID, name or null, type, value]: numbers and booleans as they are,
// times as their 64-bit count, strings in UTF-8 (an LPSTR as the hex of its
// bytes), blobs and clipboard data as hex, vectors as lists of [type, value].
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

namespace {

constexpr DWORD kCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kSetCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kSetRead = STGM_SHARE_EXCLUSIVE | STGM_READ;

int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "property_tool: %s: 0x%08X\n", what, (unsigned)hr);
    return 1;
}

std::u16string Utf16(const char* text) {
    std::u16string out(std::char_traits<char>::length(text) + 1, u'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, &out[0], (int)out.size());
    out.resize(n > 0 ? (size_t)n - 1 : 0);
    return out;
}

std::string Utf8(const OLECHAR* text, size_t cch) {
    if (cch == 0)
        return std::string();
    std::string out(4 * cch, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, (int)cch, &out[0], (int)out.size(), nullptr, nullptr);
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}

std::string Quoted(const std::string& utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

std::string Hex(const BYTE* p, size_t cb) {
    std::string out = "\"";
    for (size_t i = 0; i < cb; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", p[i]);
        out += digits;
    }
    return out + "\"";
}

std::string Json(const PROPVARIANT& v);

template <class T, class Each>
std::string List(VARTYPE vt, ULONG n, const T* p, Each&& each) {
    std::string out = "[";
    for (ULONG i = 0; i < n; ++i) {
        if (i)
            out += ", ";
        out += "[" + std::to_string(vt) + ", " + each(p[i]) + "]";
    }
    return out + "]";
}

std::string Json(const PROPVARIANT& v) {
    auto lpstr = [](const char* psz) { return Hex(reinterpret_cast<const BYTE*>(psz), psz ? std::strlen(psz) : 0); };
    auto lpwstr = [](const OLECHAR* psz) { return Quoted(Utf8(psz, std::char_traits<OLECHAR>::length(psz))); };
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: return "null";
    case VT_I1: return std::to_string((int)v.cVal);
    case VT_UI1: return std::to_string((unsigned)v.bVal);
    case VT_I2: return std::to_string(v.iVal);
    case VT_UI2: return std::to_string(v.uiVal);
    case VT_I4:
    case VT_INT: return std::to_string(v.lVal);
    case VT_UI4:
    case VT_UINT: return std::to_string(v.ulVal);
    case VT_ERROR: return std::to_string((unsigned)v.scode);
    case VT_I8: return std::to_string(v.hVal.QuadPart);
    case VT_UI8: return std::to_string(v.uhVal.QuadPart);
    case VT_R4: return std::to_string(v.fltVal);
    case VT_R8:
    case VT_DATE: return std::to_string(v.dblVal);
    case VT_CY: return std::to_string(v.cyVal.int64);
    case VT_BOOL: return v.boolVal ? "true" : "false";
    case VT_FILETIME:
        return std::to_string((ULONGLONG)v.filetime.dwHighDateTime << 32 | v.filetime.dwLowDateTime);
    case VT_LPSTR: return lpstr(v.pszVal);
    case VT_LPWSTR: return lpwstr(v.pwszVal);
    case VT_BSTR: return Quoted(Utf8(v.bstrVal, SysStringLen(v.bstrVal)));
    case VT_BLOB: return Hex(v.blob.pBlobData, v.blob.cbSize);
    case VT_CF: return Hex(v.pclipdata->pClipData, v.pclipdata->cbSize - 4);
    case VT_CLSID: {
        OLECHAR text[40];
        StringFromGUID2(*v.puuid, text, 40);
        return lpwstr(text);
    }
    case VT_VECTOR | VT_LPSTR: return List(VT_LPSTR, v.calpstr.cElems, v.calpstr.pElems, lpstr);
    case VT_VECTOR | VT_LPWSTR: return List(VT_LPWSTR, v.calpwstr.cElems, v.calpwstr.pElems, lpwstr);
    case VT_VECTOR | VT_I4:
        return List(VT_I4, v.cal.cElems, v.cal.pElems, [](LONG n) { return std::to_string(n); });
    case VT_VECTOR | VT_VARIANT: {
        std::string out = "[";
        for (ULONG i = 0; i < v.capropvar.cElems; ++i)
            out += (i ? ", [" : "[") + std::to_string(v.capropvar.pElems[i].vt) + ", " + Json(v.capropvar.pElems[i]) + "]";
        return out + "]";
    }
    default: return "\"unshown\"";
    }
}

// Prints the set of fmtid in pSets as a JSON member; false when it does not
// open (it is left out).
bool DumpSet(IPropertySetStorage* pSets, REFFMTID fmtid, const char* label, bool bFirst) {
    IPropertyStorage* pSet = nullptr;
    const HRESULT hr = pSets->Open(fmtid, kSetRead, &pSet);
    if (FAILED(hr)) {
        std::fprintf(stderr, "property_tool: %s does not open: 0x%08X\n", label, (unsigned)hr);
        return false;
    }
    PROPSPEC propSpec;
    propSpec.ulKind = PRSPEC_PROPID;
    propSpec.propid = PID_CODEPAGE;
    PROPVARIANT codePage;
    pSet->ReadMultiple(1, &propSpec, &codePage);
    std::printf("%s\"%s\": {\"codepage\": %d, \"properties\": [", bFirst ? "" : ", ", label, codePage.iVal);
    IEnumSTATPROPSTG* pEnum = nullptr;
    STATPROPSTG stat;
    bool bFirstProperty = true;
    if (SUCCEEDED(pSet->Enum(&pEnum))) {
        while (pEnum->Next(1, &stat, nullptr) == S_OK) {
            propSpec.propid = stat.propid;
            PROPVARIANT v;
            pSet->ReadMultiple(1, &propSpec, &v);
            const std::string name =
                stat.lpwstrName ? Quoted(Utf8(stat.lpwstrName, std::char_traits<OLECHAR>::length(stat.lpwstrName)))
                                : "null";
            std::printf("%s[%u, %s, %u, %s]", bFirstProperty ? "" : ", ", (unsigned)stat.propid, name.c_str(),
                        (unsigned)stat.vt, Json(v).c_str());
            bFirstProperty = false;
            PropVariantClear(&v);
            CoTaskMemFree(stat.lpwstrName);
        }
        pEnum->Release();
    }
    std::printf("]}");
    pSet->Release();
    return true;
}

int Dump(const char* path) {
    const std::u16string name = Utf16(path);
    IStorage* pRoot = nullptr;
    HRESULT hr = StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &pRoot);
    if (FAILED(hr))
        return Fail("StgOpenStorage", hr);
    IPropertySetStorage* pSets = nullptr;
    hr = pRoot->QueryInterface(IID_IPropertySetStorage, reinterpret_cast<void**>(&pSets));
    if (FAILED(hr))
        return Fail("QueryInterface", hr);
    std::printf("{");
    bool bFirst = !DumpSet(pSets, FMTID_SummaryInformation, "summary", true);
    bFirst = !DumpSet(pSets, FMTID_DocSummaryInformation, "document", bFirst) && bFirst;
    DumpSet(pSets, FMTID_UserDefinedProperties, "user", bFirst);
    std::printf("}\n");
    pSets->Release();
    pRoot->Release();
    return 0;
}

PROPVARIANT Text(VARTYPE vt, const char* utf8) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = vt;
    const std::u16string text = Utf16(utf8);
    if (vt == VT_LPWSTR) {
        v.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * 2));
        std::copy(text.c_str(), text.c_str() + text.size() + 1, v.pwszVal);
    } else {
        const int cb = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
        v.pszVal = static_cast<LPSTR>(CoTaskMemAlloc((size_t)cb));
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, v.pszVal, cb, nullptr, nullptr);
    }
    return v;
}

PROPVARIANT Number(VARTYPE vt, LONGLONG n) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = vt;
    if (vt == VT_FILETIME) {
        v.filetime.dwLowDateTime = (DWORD)n;
        v.filetime.dwHighDateTime = (DWORD)((ULONGLONG)n >> 32);
    } else if (vt == VT_BOOL) {
        v.boolVal = n ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (vt == VT_I2) {
        v.iVal = (SHORT)n;
    } else {
        v.lVal = (LONG)n;
    }
    return v;
}

HRESULT WriteSet(IPropertySetStorage* pSets, REFFMTID fmtid, DWORD grfFlags, std::vector<PROPSPEC> specs,
                 std::vector<PROPVARIANT> values) {
    IPropertyStorage* pSet = nullptr;
    HRESULT hr = pSets->Create(fmtid, nullptr, grfFlags, kSetCreate, &pSet);
    if (SUCCEEDED(hr))
        hr = pSet->WriteMultiple((ULONG)specs.size(), specs.data(), values.data(), PID_FIRST_USABLE);
    if (SUCCEEDED(hr))
        hr = pSet->Commit(STGC_DEFAULT);
    if (pSet)
        pSet->Release();
    FreePropVariantArray((ULONG)values.size(), values.data());
    return hr;
}

PROPSPEC Id(PROPID id) {
    PROPSPEC propSpec;
    propSpec.ulKind = PRSPEC_PROPID;
    propSpec.propid = id;
    return propSpec;
}

PROPSPEC Named(const char16_t* name) {
    PROPSPEC propSpec;
    propSpec.ulKind = PRSPEC_LPWSTR;
    propSpec.lpwstr = const_cast<LPOLESTR>(name);
    return propSpec;
}

// The values the test expects (text within Windows-1252, so that an ANSI
// set holds it too): 2019-04-01 12:00:00 UTC is 132,002,352,000,000,000.
int Write(const char* path, bool bAnsi) {
    const DWORD grfFlags = bAnsi ? PROPSETFLAG_ANSI : PROPSETFLAG_DEFAULT;
    const std::u16string name = Utf16(path);
    IStorage* pRoot = nullptr;
    HRESULT hr = StgCreateDocfile(name.c_str(), kCreate, 0, &pRoot);
    if (FAILED(hr))
        return Fail("StgCreateDocfile", hr);
    IPropertySetStorage* pSets = nullptr;
    hr = pRoot->QueryInterface(IID_IPropertySetStorage, reinterpret_cast<void**>(&pSets));
    if (FAILED(hr))
        return Fail("QueryInterface", hr);
    const LONGLONG created = 132002352000000000ll;
    hr = WriteSet(pSets, FMTID_SummaryInformation, grfFlags,
                  {Id(PIDSI_TITLE), Id(PIDSI_SUBJECT), Id(PIDSI_AUTHOR), Id(PIDSI_KEYWORDS), Id(PIDSI_COMMENTS),
                   Id(PIDSI_TEMPLATE), Id(PIDSI_LASTAUTHOR), Id(PIDSI_REVNUMBER), Id(PIDSI_APPNAME),
                   Id(PIDSI_EDITTIME), Id(PIDSI_CREATE_DTM), Id(PIDSI_LASTSAVE_DTM), Id(PIDSI_PAGECOUNT),
                   Id(PIDSI_WORDCOUNT), Id(PIDSI_CHARCOUNT), Id(PIDSI_DOC_SECURITY)},
                  {Text(VT_LPSTR, "Cue sheet \xc3\xa9t\xc3\xa9"), Text(VT_LPSTR, "Timeline"),
                   Text(VT_LPSTR, "Ren\xc3\xa9\x65 Fa\xc3\xa7on"), Text(VT_LPSTR, "cues; marks"),
                   Text(VT_LPSTR, "Two lines:\r\nthe second"), Text(VT_LPSTR, "Normal"),
                   Text(VT_LPSTR, "Editor"), Text(VT_LPSTR, "7"), Text(VT_LPSTR, "cuemark property_tool"),
                   Number(VT_FILETIME, 36000000000ll), Number(VT_FILETIME, created),
                   Number(VT_FILETIME, created + 864000000000ll), Number(VT_I4, 3), Number(VT_I4, 1234),
                   Number(VT_I4, 5678), Number(VT_I4, 0)});
    // The headings and the titles of the parts, as word processors keep them.
    PROPVARIANT headings;
    PropVariantInit(&headings);
    headings.vt = VT_VECTOR | VT_VARIANT;
    headings.capropvar.cElems = 2;
    headings.capropvar.pElems = static_cast<PROPVARIANT*>(CoTaskMemAlloc(2 * sizeof(PROPVARIANT)));
    headings.capropvar.pElems[0] = Text(VT_LPSTR, "Title");
    headings.capropvar.pElems[1] = Number(VT_I4, 1);
    PROPVARIANT parts;
    PropVariantInit(&parts);
    parts.vt = VT_VECTOR | VT_LPSTR;
    parts.calpstr.cElems = 1;
    parts.calpstr.pElems = static_cast<LPSTR*>(CoTaskMemAlloc(sizeof(LPSTR)));
    parts.calpstr.pElems[0] = Text(VT_LPSTR, "Cue sheet").pszVal;
    if (SUCCEEDED(hr))
        hr = WriteSet(pSets, FMTID_DocSummaryInformation, grfFlags,
                      {Id(PIDDSI_CATEGORY), Id(PIDDSI_MANAGER), Id(PIDDSI_COMPANY), Id(PIDDSI_LINKSDIRTY),
                       Id(PIDDSI_LINECOUNT), Id(PIDDSI_HEADINGPAIR), Id(PIDDSI_DOCPARTS)},
                      {Text(VT_LPSTR, "Show"), Text(VT_LPSTR, "Ma\xc3\xaetre"), Text(VT_LPSTR, "Cuemark Works"),
                       Number(VT_BOOL, 0), Number(VT_I4, 42), headings, parts});
    else
        PropVariantClear(&headings), PropVariantClear(&parts);
    if (SUCCEEDED(hr))
        hr = WriteSet(pSets, FMTID_UserDefinedProperties, grfFlags, {Named(u"Reel"), Named(u"Approved")},
                      {Text(VT_LPSTR, "R2"), Number(VT_BOOL, 1)});
    pSets->Release();
    if (FAILED(hr))
        return Fail("writing the sets", hr);
    hr = pRoot->Commit(STGC_DEFAULT);
    pRoot->Release();
    return FAILED(hr) ? Fail("Commit", hr) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "dump")
        return Dump(argv[2]);
    if (argc >= 3 && std::string(argv[1]) == "write")
        return Write(argv[2], argc >= 4 && std::string(argv[3]) == "--ansi");
    std::fprintf(stderr, "usage: property_tool write FILE [--ansi] | dump FILE\n");
    return 2;
}
