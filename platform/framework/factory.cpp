// COleObjectFactory: the module's list of class objects, IClassFactory, the
// server lock count, the registry entries and the module's file path.
#include "framework/factory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#if defined(_WIN32)
#include "framework/app.h"
#elif defined(__unix__)
#include <dlfcn.h>
#include <link.h>
#else
#error "AfxGetModuleFileName has no way to find the module's file on this platform"
#endif

IMPLEMENT_DYNAMIC(COleObjectFactory, CCmdTarget)

// Constant-initialised, so class objects constructed during static
// initialisation find the list ready whatever the order of translation units.
COleObjectFactory* COleObjectFactory::s_pFirstFactory = nullptr;

namespace {

std::mutex s_factoryListLock;  // guards the list links and the registered marks
std::atomic<LONG> s_lLockCount{0};

IUnknown* GetClassFactoryPart(CCmdTarget* pTarget) {
    return &static_cast<COleObjectFactory*>(pTarget)->m_xClassFactory;
}

const INTERFACE_ENTRY s_factoryInterfaceMap[] = {
    {&IID_IClassFactory, &GetClassFactoryPart},
    {nullptr, nullptr},
};

// The braced text of a GUID in the ANSI code page: "{C3E1A7D2-5B40-...}".
std::string GuidToAnsi(REFGUID guid) {
    OLECHAR szWide[40] = {};
    char szAnsi[40] = {};
    if (StringFromGUID2(guid, szWide, 40) == 0 ||
        WideCharToMultiByte(CP_ACP, 0, szWide, -1, szAnsi, (int)sizeof szAnsi, nullptr,
                            nullptr) == 0)
        return std::string();
    return szAnsi;
}

LSTATUS SetDefaultValue(const std::string& strKey, LPCSTR lpszValue) {
    return RegSetValueA(HKEY_CLASSES_ROOT, strKey.c_str(), REG_SZ, lpszValue,
                        (DWORD)std::strlen(lpszValue));
}

// Sets the default value of strKey unless the key already has a non-empty one.
LSTATUS SetDefaultValueIfAbsent(const std::string& strKey, LPCSTR lpszValue) {
    HKEY hKey = nullptr;
    LSTATUS status = RegOpenKeyA(HKEY_CLASSES_ROOT, strKey.c_str(), &hKey);
    if (status == ERROR_SUCCESS) {
        DWORD dwType = REG_NONE;
        DWORD cbData = 0;
        LSTATUS query = RegQueryValueExA(hKey, nullptr, nullptr, &dwType, nullptr, &cbData);
        RegCloseKey(hKey);
        // A string's size counts its terminator: an empty one is at most 1 byte.
        if ((query == ERROR_SUCCESS || query == ERROR_MORE_DATA) && cbData > 1)
            return ERROR_SUCCESS;
    } else if (status != ERROR_FILE_NOT_FOUND) {
        return status;
    }
    return SetDefaultValue(strKey, lpszValue);
}

// Writes the entries of one class object; true when every write succeeded.
bool RegisterFactory(const COleObjectFactory& factory) {
    LPCSTR lpszProgID = factory.GetProgID();
    if (lpszProgID == nullptr || *lpszProgID == '\0')
        return true;
    std::string strClsid = GuidToAnsi(factory.GetClassID());
    if (strClsid.empty())
        return false;
    std::string strProgID = lpszProgID;
    std::string strClsidKey = "CLSID\\" + strClsid;

    if (SetDefaultValueIfAbsent(strProgID, lpszProgID) != ERROR_SUCCESS)
        return false;
    if (SetDefaultValueIfAbsent(strClsidKey, lpszProgID) != ERROR_SUCCESS)
        return false;

    bool bOk = SetDefaultValue(strProgID + "\\CLSID", strClsid.c_str()) == ERROR_SUCCESS;
    bOk = SetDefaultValue(strClsidKey + "\\ProgID", lpszProgID) == ERROR_SUCCESS && bOk;
    CString strPath = AfxGetModuleFileName();
    bOk = !strPath.IsEmpty() &&
          SetDefaultValue(strClsidKey + "\\InprocServer32", strPath) == ERROR_SUCCESS && bOk;
    return bOk;
}

}  // namespace

COleObjectFactory::COleObjectFactory(REFCLSID clsid, const CRuntimeClass* pRuntimeClass,
                                     BOOL, LPCSTR lpszProgID)
    : m_clsid(clsid), m_pRuntimeClass(pRuntimeClass), m_lpszProgID(lpszProgID) {
    // Appended, so that the list keeps the order of construction.
    std::lock_guard<std::mutex> guard(s_factoryListLock);
    COleObjectFactory** ppLink = &s_pFirstFactory;
    while (*ppLink != nullptr)
        ppLink = &(*ppLink)->m_pNextFactory;
    *ppLink = this;
}

COleObjectFactory::~COleObjectFactory() {
    std::lock_guard<std::mutex> guard(s_factoryListLock);
    for (COleObjectFactory** ppLink = &s_pFirstFactory; *ppLink != nullptr;
         ppLink = &(*ppLink)->m_pNextFactory)
        if (*ppLink == this) {
            *ppLink = m_pNextFactory;
            break;
        }
}

BOOL COleObjectFactory::RegisterAll() {
    std::lock_guard<std::mutex> guard(s_factoryListLock);
    for (COleObjectFactory* p = s_pFirstFactory; p != nullptr; p = p->m_pNextFactory)
        p->m_bRegistered = true;
    return TRUE;
}

void COleObjectFactory::RevokeAll() {
    std::lock_guard<std::mutex> guard(s_factoryListLock);
    for (COleObjectFactory* p = s_pFirstFactory; p != nullptr; p = p->m_pNextFactory)
        p->m_bRegistered = false;
}

COleObjectFactory* COleObjectFactory::FindRegistered(REFCLSID clsid) {
    std::lock_guard<std::mutex> guard(s_factoryListLock);
    for (COleObjectFactory* p = s_pFirstFactory; p != nullptr; p = p->m_pNextFactory)
        if (p->m_bRegistered && IsEqualCLSID(p->m_clsid, clsid))
            return p;
    return nullptr;
}

BOOL COleObjectFactory::UpdateRegistryAll(BOOL bRegister) {
    if (!bRegister)
        return TRUE;
    HRESULT hr = AfxComFrame([]() -> HRESULT {
        std::lock_guard<std::mutex> guard(s_factoryListLock);
        bool bOk = true;
        for (COleObjectFactory* p = s_pFirstFactory; p != nullptr; p = p->m_pNextFactory)
            bOk = RegisterFactory(*p) && bOk;
        return bOk ? S_OK : E_FAIL;
    });
    return SUCCEEDED(hr) ? TRUE : FALSE;
}

CCmdTarget* COleObjectFactory::OnCreateObject() {
    if (m_pRuntimeClass == nullptr || !m_pRuntimeClass->IsDerivedFrom(RUNTIME_CLASS(CCmdTarget)))
        return nullptr;
    CObject* pObject = m_pRuntimeClass->CreateObject();
    CCmdTarget* pTarget = dynamic_cast<CCmdTarget*>(pObject);
    if (pTarget == nullptr)
        delete pObject;  // a record that claims a base it does not have
    return pTarget;
}

void COleObjectFactory::OnFinalRelease() {}

const INTERFACE_ENTRY* COleObjectFactory::GetInterfaceMap() const { return s_factoryInterfaceMap; }

HRESULT COleObjectFactory::XClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                         void** ppvObject) {
    if (ppvObject == nullptr)
        return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter != nullptr)
        return CLASS_E_NOAGGREGATION;
    return AfxComFrame([&]() -> HRESULT {
        CCmdTarget* pTarget = m_pOwner->OnCreateObject();
        if (pTarget == nullptr)
            return E_OUTOFMEMORY;
        HRESULT hr = pTarget->ExternalQueryInterface(&riid, ppvObject);
        pTarget->ExternalRelease();  // the caller's reference, if any, is now the only one
        return hr;
    });
}

HRESULT COleObjectFactory::XClassFactory::LockServer(BOOL fLock) {
    if (fLock)
        AfxOleLockApp();
    else
        AfxOleUnlockApp();
    return S_OK;
}

void AfxOleLockApp() { s_lLockCount.fetch_add(1); }

void AfxOleUnlockApp() {
    LONG lOld = s_lLockCount.load();
    while (lOld > 0 && !s_lLockCount.compare_exchange_weak(lOld, lOld - 1)) {
    }
}

LONG AfxOleGetLockCount() { return s_lLockCount.load(); }

#if defined(_WIN32)
CString AfxGetModuleFileName() {
    HINSTANCE hModule = AfxGetInstanceHandle();
    if (hModule == nullptr)
        return CString();
    char szPath[MAX_PATH];
    DWORD cch = GetModuleFileNameA(hModule, szPath, MAX_PATH);
    // A full buffer means the path was cut short.
    if (cch == 0 || cch >= MAX_PATH)
        return CString();
    return CString(szPath, (int)cch);
}
#else
namespace {

// The file mapped at address p, from the process's mapping table (absolute
// paths, whatever the working directory); empty when p is not in a file.
std::string MappedFileOf(const void* p) {
    std::ifstream maps("/proc/self/maps");
    std::string strLine;
    uintptr_t address = reinterpret_cast<uintptr_t>(p);
    while (std::getline(maps, strLine)) {
        unsigned long long start = 0, end = 0;
        int nPathAt = 0;
        if (std::sscanf(strLine.c_str(), "%llx-%llx %*s %*s %*s %*s %n", &start, &end, &nPathAt) <
                2 ||
            address < start || address >= end || nPathAt == 0)
            continue;
        std::string strPath = strLine.substr((size_t)nPathAt);
        return strPath.empty() || strPath[0] != '/' ? std::string() : strPath;
    }
    return std::string();
}

}  // namespace

CString AfxGetModuleFileName() {
    // The object that holds this very function is the one the framework was
    // linked into. The main program's entry has an empty name (the loader
    // reports only argv[0] for it), so its file is found through /proc; a
    // library loaded by a relative name is looked up in the mapping table, since
    // the working directory may have changed since.
    void* pSelf = reinterpret_cast<void*>(&AfxGetModuleFileName);
    Dl_info info{};
    struct link_map* pMap = nullptr;
    if (dladdr1(pSelf, &info, reinterpret_cast<void**>(&pMap), RTLD_DL_LINKMAP) == 0)
        return CString();
    std::string strFile;
    if (pMap == nullptr || pMap->l_name == nullptr || pMap->l_name[0] == '\0')
        strFile = "/proc/self/exe";
    else if (pMap->l_name[0] == '/')
        strFile = pMap->l_name;
    else
        strFile = MappedFileOf(pSelf);
    if (strFile.empty())
        return CString();
    std::unique_ptr<char, decltype(&std::free)> pResolved(realpath(strFile.c_str(), nullptr),
                                                          &std::free);
    if (pResolved == nullptr)
        return CString();
    return CString(pResolved.get());
}
#endif
