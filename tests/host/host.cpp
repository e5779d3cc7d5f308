// A host program for the tests of the module in a real COM runtime: it creates
// cuemarks with CoCreateInstance, by class identifier and by ProgID, and keeps
// a tree in a compound file made by the system's structured storage.
//
//   cuemark-host save FILE       builds a tree, saves it into a new FILE
//   cuemark-host load FILE       loads the tree of FILE
//   cuemark-host resave IN OUT   loads the tree of IN and saves it into a new OUT
//   cuemark-host registry        prints the module's registry entries
//
// Each prints the tree it holds, one cuemark a line (depth first: its
// identity, data, timing, flags, parent, links and children), then the size
// of the "Cuemark Data" stream it wrote, and ends with "cuemark-host: ok"; a
// run without that closing line failed. On Windows the module must be
// registered (regsvr32); elsewhere the host registers it in its own process.
#include <cstdio>
#include <string>
#include <vector>

#include <cuemark/cuemark.h>

#ifndef _WIN32
#include "support/library.h"
#endif

namespace {

const OLECHAR kStreamName[] = OLESTR("Cuemark Data");
const GUID kTypeScene = {0x5CE7E000, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

int Fail(const char* pszWhat, HRESULT hr) {
    std::fprintf(stderr, "cuemark-host: %s failed: 0x%08lX\n", pszWhat, (unsigned long)(DWORD)hr);
    return 1;
}

std::basic_string<OLECHAR> ToOle(const char* psz) {
    int cch = MultiByteToWideChar(CP_ACP, 0, psz, -1, nullptr, 0);
    std::basic_string<OLECHAR> text(cch > 0 ? (size_t)cch : 1, 0);
    MultiByteToWideChar(CP_ACP, 0, psz, -1, &text[0], cch);
    return text;
}

std::string ToAnsi(BSTR bstr) {
    int cb = WideCharToMultiByte(CP_ACP, 0, bstr, (int)SysStringLen(bstr), nullptr, 0, nullptr,
                                 nullptr);
    std::string text(cb > 0 ? (size_t)cb : 0, '\0');
    if (cb > 0)
        WideCharToMultiByte(CP_ACP, 0, bstr, (int)SysStringLen(bstr), &text[0], cb, nullptr,
                            nullptr);
    return text;
}

VARIANT Seconds(double d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}

template <class T>
T* Query(IUnknown* pUnk, REFIID riid) {
    T* p = nullptr;
    if (pUnk == nullptr || FAILED(pUnk->QueryInterface(riid, (void**)&p)))
        return nullptr;
    return p;
}

LONG IdOf(IUnknown* pUnk) {
    LONG lID = 0;
    if (ICuemark* pCue = Query<ICuemark>(pUnk, IID_ICuemark)) {
        pCue->GetID(&lID);
        pCue->Release();
    }
    return lID;
}

std::string Text(ICuemark* pCue, HRESULT (STDMETHODCALLTYPE ICuemark::*get)(BSTR*)) {
    BSTR bstr = nullptr;
    (pCue->*get)(&bstr);
    std::string text = ToAnsi(bstr);
    SysFreeString(bstr);
    return text;
}

// One line for the cuemark, then its children, each under its index.
void Print(ICuemark* pCue, const std::string& strIndent) {
    GUID type = {};
    pCue->GetTypeID(&type);
    VARIANT start, duration;
    VariantInit(&start);
    VariantInit(&duration);
    pCue->GetStart(&start);
    pCue->GetDuration(&duration);
    ULONG cbData = 0;
    pCue->GetDataSize(&cbData);
    std::vector<BYTE> data(cbData);
    if (cbData > 0)
        pCue->GetData(data.data(), cbData);
    LONG bOverlap = 0, bBound = 0, bOrdered = 0, bInherit = 0;
    pCue->GetSubEventsOverlap(&bOverlap);
    pCue->GetBoundToParent(&bBound);
    pCue->GetSubEventsOrdered(&bOrdered);
    pCue->GetInheritTiming(&bInherit);
    IUnknown* pParent = nullptr;
    pCue->GetParent(IID_IUnknown, (void**)&pParent);

    std::printf("%sid %ld type %08lX name \"%s\" description \"%s\" start %.3f duration %.3f",
                strIndent.c_str(), (long)IdOf(pCue), (unsigned long)type.Data1,
                Text(pCue, &ICuemark::GetName).c_str(),
                Text(pCue, &ICuemark::GetDescription).c_str(), start.dblVal, duration.dblVal);
    std::printf(" data");
    for (BYTE b : data)
        std::printf(" %02X", b);
    std::printf(" flags %ld%ld%ld%ld parent %ld links", (long)bOverlap, (long)bBound,
                (long)bOrdered, (long)bInherit, (long)(pParent ? IdOf(pParent) : 0));
    if (pParent != nullptr)
        pParent->Release();
    if (ICuemarkLinks* pLinks = Query<ICuemarkLinks>(pCue, IID_ICuemarkLinks)) {
        LONG nLinks = 0;
        pLinks->GetLinkCount(&nLinks);
        for (LONG i = 0; i < nLinks; ++i) {
            IUnknown* pOther = nullptr;
            if (pLinks->GetLink(i, (void**)&pOther) == CM_S_OK && pOther != nullptr) {
                std::printf(" %ld", (long)IdOf(pOther));
                pOther->Release();
            } else {
                std::printf(" -");
            }
        }
        pLinks->Release();
    }
    std::printf("\n");

    if (ICuemarkChildren* pChildren = Query<ICuemarkChildren>(pCue, IID_ICuemarkChildren)) {
        LONG nChildren = 0;
        pChildren->GetChildCount(&nChildren);
        for (LONG i = 0; i < nChildren; ++i) {
            ICuemark* pChild = nullptr;
            if (pChildren->GetChild(i, (void**)&pChild) == CM_S_OK && pChild != nullptr) {
                std::printf("%s  child %ld: ", strIndent.c_str(), (long)i);
                Print(pChild, strIndent + "    ");
                pChild->Release();
            }
        }
        pChildren->Release();
    }
}

// The root, then every sub-event depth first.
void PrintTree(ICuemark* pRoot) {
    Print(pRoot, "");
    IEnumCuemark* pEnum = nullptr;
    if (FAILED(pRoot->EnumSubEvents(&pEnum)) || pEnum == nullptr)
        return;
    ICuemark* pCue = nullptr;
    while (pEnum->Next(1, &pCue, nullptr) == S_OK && pCue != nullptr) {
        Print(pCue, "  ");
        pCue->Release();
        pCue = nullptr;
    }
    pEnum->Release();
}

HRESULT CreateByClsid(ICuemark** ppCue) {
    return CoCreateInstance(CLSID_Cuemark, nullptr, CLSCTX_INPROC_SERVER, IID_ICuemark,
                            (void**)ppCue);
}

HRESULT CreateByProgID(ICuemark** ppCue) {
    CLSID clsid = {};
    HRESULT hr = CLSIDFromProgID(ToOle(CUEMARK_PROGID).c_str(), &clsid);
    if (FAILED(hr))
        return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ICuemark, (void**)ppCue);
}

ICuemark* AddScene(ICuemark* pParent, const char* pszName, double dStart, double dDuration) {
    BSTR bstr = SysAllocString(ToOle(pszName).c_str());
    VARIANT start = Seconds(dStart);
    VARIANT duration = Seconds(dDuration);
    IUnknown* pUnk = nullptr;
    HRESULT hr = pParent->CreateSubEvent(kTypeScene, bstr, &start, &duration, &pUnk);
    SysFreeString(bstr);
    ICuemark* pCue = SUCCEEDED(hr) ? Query<ICuemark>(pUnk, IID_ICuemark) : nullptr;
    if (pUnk != nullptr)
        pUnk->Release();
    if (pCue == nullptr)
        Fail("CreateSubEvent", hr);
    return pCue;
}

bool Link(ICuemark* pFrom, ICuemark* pTo) {
    ICuemarkLinks* pLinks = Query<ICuemarkLinks>(pFrom, IID_ICuemarkLinks);
    HRESULT hr = pLinks != nullptr ? pLinks->AddLink(pTo) : E_NOINTERFACE;
    if (pLinks != nullptr)
        pLinks->Release();
    return SUCCEEDED(hr);
}

void SetName(ICuemark* pCue, const char* pszName) {
    BSTR bstr = SysAllocString(ToOle(pszName).c_str());
    pCue->SetName(bstr);
    SysFreeString(bstr);
}

// A root with client data, two scenes (the first with a shot of its own) linked
// to each other, and a child made by ProgID that has a sub-event of its own.
int BuildTree(ICuemark** ppRoot) {
    ICuemark* pRoot = nullptr;
    HRESULT hr = CreateByClsid(&pRoot);
    if (FAILED(hr))
        return Fail("CoCreateInstance by CLSID", hr);
    *ppRoot = pRoot;
    SetName(pRoot, "Timeline");
    BSTR bstr = SysAllocString(ToOle("Made by the host test").c_str());
    pRoot->SetDescription(bstr);
    SysFreeString(bstr);
    const BYTE data[] = {0xC0, 0xFF, 0xEE, 0x00, 0x01};
    pRoot->SetData(data, sizeof data);

    ICuemark* pA = AddScene(pRoot, "Scene A", 2.0, 3.0);
    ICuemark* pB = AddScene(pRoot, "Scene B", 6.0, 3.5);
    ICuemark* pA1 = pA != nullptr ? AddScene(pA, "Shot A1", 2.5, 1.25) : nullptr;
    bool bBuilt = pA && pB && pA1 && Link(pA, pB) && Link(pA1, pB);

    ICuemark* pChild = nullptr;
    hr = CreateByProgID(&pChild);
    if (FAILED(hr)) {
        Fail("CoCreateInstance by ProgID", hr);
        bBuilt = false;
    }
    if (pChild != nullptr) {
        SetName(pChild, "Child by ProgID");
        ICuemark* pC1 = AddScene(pChild, "Child scene", 1.0, 0.5);
        ICuemarkChildren* pChildren = Query<ICuemarkChildren>(pRoot, IID_ICuemarkChildren);
        bBuilt = bBuilt && pC1 && pChildren && SUCCEEDED(pChildren->InsertChild(0, pChild));
        if (pChildren != nullptr)
            pChildren->Release();
        if (pC1 != nullptr)
            pC1->Release();
        pChild->Release();
    }
    for (ICuemark* p : {pA, pB, pA1})
        if (p != nullptr)
            p->Release();
    return bBuilt ? 0 : Fail("building the tree", E_FAIL);
}

// The size of FILE's "Cuemark Data" stream, opened anew; -1 when it cannot be.
long long StreamSize(const OLECHAR* pszFile) {
    IStorage* pStorage = nullptr;
    if (FAILED(StgOpenStorage(pszFile, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                              &pStorage)))
        return -1;
    IStream* pStream = nullptr;
    long long nSize = -1;
    if (SUCCEEDED(pStorage->OpenStream(kStreamName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                       &pStream))) {
        STATSTG stat = {};
        if (SUCCEEDED(pStream->Stat(&stat, STATFLAG_NONAME)))
            nSize = (long long)stat.cbSize.QuadPart;
        pStream->Release();
    }
    pStorage->Release();
    return nSize;
}

// Saves pRoot into a new compound file: a new cuemark with InitNew and Save
// into the same storage, a loaded one with Save into another; then
// SaveCompleted, HandsOffStorage (the cuemark lets go of the file) and the
// storage's Commit.
int Save(ICuemark* pRoot, const char* pszFile, bool bNew) {
    const std::basic_string<OLECHAR> strFile = ToOle(pszFile);
    IStorage* pStorage = nullptr;
    HRESULT hr = StgCreateDocfile(strFile.c_str(),
                                  STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                  &pStorage);
    if (FAILED(hr))
        return Fail("StgCreateDocfile", hr);
    IPersistStorage* pPersist = Query<IPersistStorage>(pRoot, IID_IPersistStorage);
    if (pPersist == nullptr) {
        pStorage->Release();
        return Fail("QueryInterface(IPersistStorage)", E_NOINTERFACE);
    }
    int rc = 0;
    if (bNew && FAILED(hr = pPersist->InitNew(pStorage)))
        rc = Fail("IPersistStorage::InitNew", hr);
    else if (FAILED(hr = pPersist->Save(pStorage, bNew ? TRUE : FALSE)))
        rc = Fail("IPersistStorage::Save", hr);
    else if (FAILED(hr = pPersist->SaveCompleted(nullptr)))
        rc = Fail("IPersistStorage::SaveCompleted", hr);
    else if (FAILED(hr = pPersist->HandsOffStorage()))
        rc = Fail("IPersistStorage::HandsOffStorage", hr);
    else if (FAILED(hr = pStorage->Commit(STGC_DEFAULT)))
        rc = Fail("IStorage::Commit", hr);
    pPersist->Release();
    pStorage->Release();
    if (rc == 0)
        std::printf("stream bytes %lld\n", StreamSize(strFile.c_str()));
    return rc;
}

// A new cuemark made by ProgID, loaded from the compound file; it holds the
// file open until it is released.
int Load(const char* pszFile, ICuemark** ppRoot) {
    IStorage* pStorage = nullptr;
    HRESULT hr = StgOpenStorage(ToOle(pszFile).c_str(), nullptr,
                                STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &pStorage);
    if (FAILED(hr))
        return Fail("StgOpenStorage", hr);
    hr = CreateByProgID(ppRoot);
    if (FAILED(hr)) {
        pStorage->Release();
        return Fail("CoCreateInstance by ProgID", hr);
    }
    IPersistStorage* pPersist = Query<IPersistStorage>(*ppRoot, IID_IPersistStorage);
    hr = pPersist != nullptr ? pPersist->Load(pStorage) : E_NOINTERFACE;
    int rc = FAILED(hr) ? Fail("IPersistStorage::Load", hr) : 0;
    if (pPersist != nullptr)
        pPersist->Release();
    pStorage->Release();
    return rc;
}

// The text of a registry value below HKEY_CLASSES_ROOT; "-" when absent.
std::string RegistryText(const std::string& strKey, const char* pszValue) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, strKey.c_str(), 0, KEY_QUERY_VALUE, &hKey) !=
        ERROR_SUCCESS)
        return "-";
    char szText[1024] = "";
    DWORD cb = sizeof szText - 1, dwType = 0;
    LSTATUS status = RegQueryValueExA(hKey, pszValue, nullptr, &dwType, (BYTE*)szText, &cb);
    RegCloseKey(hKey);
    return status == ERROR_SUCCESS && dwType == REG_SZ ? "\"" + std::string(szText) + "\""
                                                       : "-";
}

// Each of the four key trees of the module, present or absent, and what the
// server keys hold.
void PrintRegistry() {
    const std::string strCuemark = "CLSID\\{C3E1A7D2-5B40-4E8A-9F16-2D7B04C9E5A1}";
    const std::string strEnum = "CLSID\\{C3E1A7D3-5B40-4E8A-9F16-2D7B04C9E5A1}";
    for (const std::string& strKey :
         {std::string(CUEMARK_PROGID), std::string(CUEMARK_ENUM_PROGID), strCuemark, strEnum}) {
        HKEY hKey = nullptr;
        bool bPresent = RegOpenKeyExA(HKEY_CLASSES_ROOT, strKey.c_str(), 0, KEY_READ, &hKey) ==
                        ERROR_SUCCESS;
        if (bPresent)
            RegCloseKey(hKey);
        std::printf("key %s: %s\n", strKey.c_str(), bPresent ? "present" : "absent");
    }
    for (const std::string& strKey : {strCuemark, strEnum}) {
        const std::string strServer = strKey + "\\InprocServer32";
        std::printf("%s: %s ThreadingModel %s\n", strServer.c_str(),
                    RegistryText(strServer, nullptr).c_str(),
                    RegistryText(strServer, "ThreadingModel").c_str());
    }
    std::printf("%s\\CLSID: %s\n", CUEMARK_PROGID,
                RegistryText(std::string(CUEMARK_PROGID) + "\\CLSID", nullptr).c_str());
}

int Run(int argc, char** argv) {
    const std::string strCommand = argc > 1 ? argv[1] : "";
    ICuemark* pRoot = nullptr;
    int rc = 0;
    if (strCommand == "save" && argc == 3) {
        rc = BuildTree(&pRoot);
        if (rc == 0) {
            PrintTree(pRoot);
            rc = Save(pRoot, argv[2], true);
        }
    } else if (strCommand == "load" && argc == 3) {
        rc = Load(argv[2], &pRoot);
        if (rc == 0)
            PrintTree(pRoot);
    } else if (strCommand == "resave" && argc == 4) {
        rc = Load(argv[2], &pRoot);
        if (rc == 0) {
            PrintTree(pRoot);
            rc = Save(pRoot, argv[3], false);
        }
    } else if (strCommand == "registry" && argc == 2) {
        PrintRegistry();
    } else {
        std::fprintf(stderr,
                     "usage: cuemark-host save FILE | load FILE | resave IN OUT | registry\n");
        return 2;
    }
    if (pRoot != nullptr)
        pRoot->Release();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr))
        return Fail("CoInitializeEx", hr);
#ifndef _WIN32
    // The registry is the process's own here: the module enters itself.
    test_library::cLibrary module(CUEMARK_MODULE_PATH);
    auto registerServer = module.Function<HRESULT(STDAPICALLTYPE*)()>("DllRegisterServer");
    auto unregisterServer = module.Function<HRESULT(STDAPICALLTYPE*)()>("DllUnregisterServer");
    if (registerServer == nullptr || unregisterServer == nullptr ||
        FAILED(hr = registerServer()))
        return Fail("registering the module", hr);
#endif
    int rc = Run(argc, argv);
#ifndef _WIN32
    unregisterServer();
#endif
    CoFreeUnusedLibraries();
    CoUninitialize();
    if (rc == 0)
        std::printf("cuemark-host: ok\n");
    return rc;
}
