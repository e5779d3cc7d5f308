// An object's class, clipboard format, user type and convert bit in its
// storage, and the extended create and open of storages.
//
// "\1CompObj" (all little-endian):
//   header      0xFFFE0001, 0x00000A03, 0xFFFFFFFF, the class (16 bytes)
//   ANSI        user type, clipboard format, ProgID
//   0x71B239F4  then the UTF-16 user type, clipboard format and ProgID
// A string is its length in characters with the terminator (0 for an empty
// one) and the characters; a format is 0 (none), 0xFFFFFFFF and a standard
// format's number, or a registered format's name as a string.
//
// "\1Ole": 0x02000001, flags (the convert bit is 0x4), then three zero
// fields of 4 bytes: link update option, reserved, moniker size.
#include <algorithm>
#include <cstring>
#include <string>

#include "byte_record.h"
#include "com_ptr.h"
#include "compound_file.h"
#include "file_storage.h"
#include "frames.h"
#include "memory_stream.h"

namespace win32 {

namespace {

constexpr const OLECHAR* kCompObjName = u"\1CompObj";
constexpr const OLECHAR* kOleName = u"\1Ole";
constexpr DWORD kUnicodeMarker = 0x71B239F4;
constexpr DWORD kStandardFormat = 0xFFFFFFFF;
constexpr DWORD kStandardFormatToo = 0xFFFFFFFE;
constexpr DWORD kOleVersion = 0x02000001;
constexpr DWORD kConvertFlag = 0x00000004;
constexpr ULONG kMaxCompObj = 64 * 1024;  // far beyond any real one
constexpr DWORD kOpenRead = STGM_READ | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kOpenWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

std::string Ansi(const std::u16string& text) {
    const int cb = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string ansi((size_t)std::max(cb, 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &ansi[0], cb, nullptr, nullptr);
    ansi.resize(ansi.size() - 1);
    return ansi;
}

std::u16string Wide(const std::string& ansi) {
    const int cch = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
    std::u16string text((size_t)std::max(cch, 1), u'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, &text[0], cch);
    text.resize(text.size() - 1);
    return text;
}

void PutAnsi(RecordWriter& w, const std::string& text) {
    w.U32(text.empty() ? 0 : (DWORD)text.size() + 1);
    if (!text.empty())
        w.Bytes(text.c_str(), text.size() + 1);
}

void PutWide(RecordWriter& w, const std::u16string& text) {
    w.U32(text.empty() ? 0 : (DWORD)text.size() + 1);
    for (size_t i = 0; !text.empty() && i <= text.size(); ++i)
        w.U16(text.c_str()[i]);
}

// A string up to its first terminator; false when it runs past the end.
bool GetAnsi(RecordReader& r, std::string* pText) {
    DWORD cch = 0;
    const BYTE* p = nullptr;
    if (!r.U32(&cch) || !r.Bytes(cch, &p))
        return false;
    pText->assign(reinterpret_cast<const char*>(p), std::find(p, p + cch, 0) - p);
    return true;
}

bool GetWide(RecordReader& r, std::u16string* pText) {
    DWORD cch = 0;
    const BYTE* p = nullptr;
    if (!r.U32(&cch) || cch > r.Left() / 2 || !r.Bytes((size_t)cch * 2, &p))
        return false;
    pText->clear();
    for (DWORD i = 0; i < cch && cfb::Get16(p + 2 * i) != 0; ++i)
        pText->push_back(cfb::Get16(p + 2 * i));
    return true;
}

// A format: 0, a standard one, or a name (bWide: in UTF-16) registered here.
bool GetFormat(RecordReader& r, bool bWide, CLIPFORMAT* pcf) {
    DWORD marker = 0;
    if (!r.U32(&marker))
        return false;
    if (marker == 0) {
        *pcf = 0;
        return true;
    }
    if (marker == kStandardFormat || marker == kStandardFormatToo) {
        DWORD cf = 0;
        if (!r.U32(&cf))
            return false;
        *pcf = (CLIPFORMAT)cf;
        return true;
    }
    std::u16string name;
    const BYTE* p = nullptr;
    if (bWide) {
        if (marker > r.Left() / 2 || !r.Bytes((size_t)marker * 2, &p))
            return false;
        for (DWORD i = 0; i < marker && cfb::Get16(p + 2 * i) != 0; ++i)
            name.push_back(cfb::Get16(p + 2 * i));
    } else {
        if (!r.Bytes(marker, &p))
            return false;
        name = Wide(std::string(reinterpret_cast<const char*>(p), std::find(p, p + marker, 0) - p));
    }
    *pcf = (CLIPFORMAT)RegisterClipboardFormatW(name.c_str());
    return true;
}

// The ProgID that the registry gives clsid, or an empty one.
std::u16string ProgIdOf(REFCLSID clsid) {
    OLECHAR text[40];
    if (StringFromGUID2(clsid, text, 40) == 0)
        return std::u16string();
    const std::string key = "CLSID\\" + Ansi(text) + "\\ProgID";
    char value[256];
    LONG cb = sizeof value;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), value, &cb) != ERROR_SUCCESS || cb <= 0)
        return std::u16string();
    return Wide(std::string(value, strnlen(value, (size_t)cb)));
}

HRESULT ReadWhole(IStream* pStream, ULONG cbMax, std::vector<BYTE>* pBytes) {
    pBytes->resize(cbMax);
    ULONG cb = 0;
    const HRESULT hr = pStream->Read(pBytes->data(), cbMax, &cb);
    pBytes->resize(cb);
    return hr;
}

HRESULT WriteWhole(IStream* pStream, const std::vector<BYTE>& bytes) {
    ULARGE_INTEGER size;
    size.QuadPart = bytes.size();
    HRESULT hr = pStream->SetSize(size);
    ULONG cb = 0;
    if (SUCCEEDED(hr))
        hr = pStream->Write(bytes.data(), (ULONG)bytes.size(), &cb);
    return SUCCEEDED(hr) && cb != bytes.size() ? STG_E_MEDIUMFULL : hr;
}

}  // namespace

}  // namespace win32

using win32::ComPtr;

STDAPI WriteClassStg(LPSTORAGE pStg, REFCLSID rclsid) {
    if (!pStg)
        return E_INVALIDARG;
    return pStg->SetClass(rclsid);
}

STDAPI ReadClassStg(LPSTORAGE pStg, CLSID* pclsid) {
    if (!pStg || !pclsid)
        return E_INVALIDARG;
    *pclsid = CLSID_NULL;
    STATSTG stat;
    const HRESULT hr = pStg->Stat(&stat, STATFLAG_NONAME);
    if (SUCCEEDED(hr))
        *pclsid = stat.clsid;
    return hr;
}

STDAPI WriteFmtUserTypeStg(LPSTORAGE pstg, CLIPFORMAT cf, LPOLESTR lpszUserType) {
    if (!pstg || !lpszUserType)
        return E_INVALIDARG;
    return win32::ComFrame([&] {
        std::u16string formatName;
        if (cf >= 0xC000) {
            OLECHAR name[256];
            const int cch = GetClipboardFormatNameW(cf, name, 256);
            if (cch <= 0)
                return DV_E_CLIPFORMAT;
            formatName.assign(name, (size_t)cch);
        }
        CLSID clsid;
        HRESULT hr = ReadClassStg(pstg, &clsid);
        if (FAILED(hr))
            return hr;
        const std::u16string userType(lpszUserType), progId = win32::ProgIdOf(clsid);

        win32::RecordWriter w;
        w.U32(0xFFFE0001);
        w.U32(0x00000A03);
        w.U32(0xFFFFFFFF);
        w.Guid(clsid);
        auto putFormat = [&](bool bWide) {
            if (cf == 0) {
                w.U32(0);
            } else if (formatName.empty()) {
                w.U32(win32::kStandardFormat);
                w.U32(cf);
            } else if (bWide) {
                win32::PutWide(w, formatName);
            } else {
                win32::PutAnsi(w, win32::Ansi(formatName));
            }
        };
        win32::PutAnsi(w, win32::Ansi(userType));
        putFormat(false);
        win32::PutAnsi(w, win32::Ansi(progId));
        w.U32(win32::kUnicodeMarker);
        win32::PutWide(w, userType);
        putFormat(true);
        win32::PutWide(w, progId);

        ComPtr<IStream> stream;
        hr = pstg->CreateStream(win32::kCompObjName, STGM_CREATE | win32::kOpenWrite, 0, 0, stream.Put());
        return FAILED(hr) ? hr : win32::WriteWhole(stream.Get(), w.Bytes());
    });
}

STDAPI ReadFmtUserTypeStg(LPSTORAGE pstg, CLIPFORMAT* pcf, LPOLESTR* lplpszUserType) {
    if (pcf)
        *pcf = 0;
    if (lplpszUserType)
        *lplpszUserType = nullptr;
    if (!pstg)
        return E_INVALIDARG;
    return win32::ComFrame([&] {
        ComPtr<IStream> stream;
        HRESULT hr = pstg->OpenStream(win32::kCompObjName, nullptr, win32::kOpenRead, 0, stream.Put());
        std::vector<BYTE> bytes;
        if (SUCCEEDED(hr))
            hr = win32::ReadWhole(stream.Get(), win32::kMaxCompObj, &bytes);
        if (FAILED(hr))
            return hr;
        win32::RecordReader r(bytes.data(), bytes.size());
        std::string ansiType, ansiProgId;
        std::u16string userType;
        CLIPFORMAT cf = 0;
        if (!r.Skip(28) || !win32::GetAnsi(r, &ansiType) || !win32::GetFormat(r, false, &cf))
            return STG_E_READFAULT;
        userType = win32::Wide(ansiType);
        DWORD marker = 0;
        if (win32::GetAnsi(r, &ansiProgId) && r.U32(&marker) && marker == win32::kUnicodeMarker) {
            std::u16string wideType;
            CLIPFORMAT wideCf = 0;
            if (win32::GetWide(r, &wideType) && !wideType.empty())
                userType = wideType;
            if (r.Ok() && win32::GetFormat(r, true, &wideCf) && wideCf != 0)
                cf = wideCf;
        }
        if (lplpszUserType && !userType.empty()) {
            *lplpszUserType = win32::DuplicateTaskString(userType);
            if (!*lplpszUserType)
                return E_OUTOFMEMORY;
        }
        if (pcf)
            *pcf = cf;
        return S_OK;
    });
}

// Only the flags change in a stream that is there.
STDAPI SetConvertStg(LPSTORAGE pStg, BOOL fConvert) {
    if (!pStg)
        return E_INVALIDARG;
    return win32::ComFrame([&] {
        ComPtr<IStream> stream;
        HRESULT hr = pStg->OpenStream(win32::kOleName, nullptr, win32::kOpenWrite, 0, stream.Put());
        if (hr == STG_E_FILENOTFOUND) {
            if (!fConvert)
                return S_OK;  // no stream, no bit
            hr = pStg->CreateStream(win32::kOleName, win32::kOpenWrite, 0, 0, stream.Put());
            if (FAILED(hr))
                return hr;
            win32::RecordWriter w;
            w.U32(win32::kOleVersion);
            w.U32(win32::kConvertFlag);
            w.Bytes("\0\0\0\0\0\0\0\0\0\0\0\0", 12);
            return win32::WriteWhole(stream.Get(), w.Bytes());
        }
        BYTE head[8];
        ULONG cb = 0;
        if (SUCCEEDED(hr))
            hr = stream->Read(head, sizeof head, &cb);
        if (FAILED(hr))
            return hr;
        if (cb < sizeof head)
            return STG_E_READFAULT;
        const DWORD flags = win32::cfb::Get32(head + 4);
        const DWORD wanted = fConvert ? flags | win32::kConvertFlag : flags & ~win32::kConvertFlag;
        if (wanted == flags)
            return S_OK;
        win32::cfb::Put32(head + 4, wanted);
        LARGE_INTEGER at;
        at.QuadPart = 4;
        hr = stream->Seek(at, STREAM_SEEK_SET, nullptr);
        if (SUCCEEDED(hr))
            hr = stream->Write(head + 4, 4, &cb);
        return SUCCEEDED(hr) && cb != 4 ? STG_E_MEDIUMFULL : hr;
    });
}

STDAPI GetConvertStg(LPSTORAGE pStg) {
    if (!pStg)
        return E_INVALIDARG;
    return win32::ComFrame([&] {
        ComPtr<IStream> stream;
        HRESULT hr = pStg->OpenStream(win32::kOleName, nullptr, win32::kOpenRead, 0, stream.Put());
        BYTE head[8];
        ULONG cb = 0;
        if (SUCCEEDED(hr))
            hr = stream->Read(head, sizeof head, &cb);
        if (FAILED(hr))
            return hr;
        if (cb < sizeof head)
            return STG_E_READFAULT;
        return (win32::cfb::Get32(head + 4) & win32::kConvertFlag) != 0 ? S_OK : S_FALSE;
    });
}

namespace win32 {

namespace {

// The checks the extended entry points share, for a compound file:
// STG_E_INVALIDPARAMETER for what cannot be had here.
HRESULT CheckExtended(DWORD stgfmt, bool bCreate, DWORD grfAttrs, const STGOPTIONS* pStgOptions,
                      PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    const bool bDocfile = stgfmt == STGFMT_DOCFILE;
    if (stgfmt != STGFMT_STORAGE && !bDocfile && (bCreate || stgfmt != STGFMT_ANY))
        return STG_E_INVALIDPARAMETER;
    if (grfAttrs != 0 && !(bDocfile && grfAttrs == FILE_FLAG_NO_BUFFERING))
        return STG_E_INVALIDPARAMETER;
    if (pSecurityDescriptor)
        return STG_E_INVALIDPARAMETER;
    if (pStgOptions) {
        if (!bDocfile || pStgOptions->usVersion < 1 || pStgOptions->usVersion > STGOPTIONS_VERSION ||
            pStgOptions->reserved != 0 || pStgOptions->pwcsTemplateFile)
            return STG_E_INVALIDPARAMETER;
        if (bCreate && pStgOptions->ulSectorSize != kVersion3Sector && pStgOptions->ulSectorSize != kVersion4Sector)
            return STG_E_INVALIDPARAMETER;
    }
    return S_OK;
}

// Hands out riid of the root that open made; any interface but the two
// fails before anything is opened.
template <class Open>
HRESULT OpenExtended(REFIID riid, void** ppObjectOpen, Open&& open) {
    if (!IsEqualIID(riid, IID_IStorage) && !IsEqualIID(riid, IID_IPropertySetStorage))
        return E_NOINTERFACE;
    ComPtr<IStorage> root;
    const HRESULT hr = open(root.Put());
    if (FAILED(hr))
        return hr;
    const HRESULT hrQuery = root->QueryInterface(riid, ppObjectOpen);
    return FAILED(hrQuery) ? hrQuery : hr;
}

}  // namespace

}  // namespace win32

STDAPI StgCreateStorageEx(const WCHAR* pwcsName, DWORD grfMode, DWORD stgfmt, DWORD grfAttrs,
                          STGOPTIONS* pStgOptions, PSECURITY_DESCRIPTOR pSecurityDescriptor, REFIID riid,
                          void** ppObjectOpen) {
    if (!ppObjectOpen)
        return STG_E_INVALIDPOINTER;
    *ppObjectOpen = nullptr;
    const HRESULT hr = win32::CheckExtended(stgfmt, true, grfAttrs, pStgOptions, pSecurityDescriptor);
    if (FAILED(hr))
        return hr;
    const size_t cbSector = pStgOptions ? pStgOptions->ulSectorSize : win32::kVersion3Sector;
    return win32::OpenExtended(riid, ppObjectOpen, [&](IStorage** ppRoot) {
        return win32::CreateDocfile(pwcsName, grfMode, cbSector, ppRoot);
    });
}

STDAPI StgOpenStorageEx(const WCHAR* pwcsName, DWORD grfMode, DWORD stgfmt, DWORD grfAttrs,
                        STGOPTIONS* pStgOptions, PSECURITY_DESCRIPTOR pSecurityDescriptor, REFIID riid,
                        void** ppObjectOpen) {
    if (!ppObjectOpen)
        return STG_E_INVALIDPOINTER;
    *ppObjectOpen = nullptr;
    const HRESULT hr = win32::CheckExtended(stgfmt, false, grfAttrs, pStgOptions, pSecurityDescriptor);
    if (FAILED(hr))
        return hr;
    return win32::OpenExtended(riid, ppObjectOpen, [&](IStorage** ppRoot) {
        return StgOpenStorage(pwcsName, nullptr, grfMode, nullptr, 0, ppRoot);
    });
}
