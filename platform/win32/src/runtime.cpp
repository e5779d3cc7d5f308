// The COM runtime: per-thread initialisation counts, the process's table of
// registered class objects, and creation through that table or through the
// registry's InprocServer32 entries.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "com_ptr.h"
#include "frames.h"
#include "server_libraries.h"

namespace {

using win32::ComFrame;
using win32::ComPtr;

thread_local ULONG t_cInitialized = 0;

struct ClassRegistration {
    DWORD dwCookie;
    CLSID clsid;
    IUnknown* pUnk;  // one reference, released on revocation
    DWORD dwContext;
};

class ClassTable {
public:
    static ClassTable& Instance() {
        // Never destroyed, so that revocations during process exit find it.
        static ClassTable* s_pTable = new ClassTable;
        return *s_pTable;
    }

    // Takes its own reference on pUnk.
    DWORD Add(REFCLSID rclsid, IUnknown* pUnk, DWORD dwContext) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_registrations.reserve(m_registrations.size() + 1);
        if (++m_dwLastCookie == 0)
            ++m_dwLastCookie;
        pUnk->AddRef();
        m_registrations.push_back(ClassRegistration{m_dwLastCookie, rclsid, pUnk, dwContext});
        return m_dwLastCookie;
    }

    // Gives back the registration's reference; null for an unknown cookie.
    IUnknown* Remove(DWORD dwCookie) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_registrations.begin(), m_registrations.end(),
                               [&](const ClassRegistration& r) { return r.dwCookie == dwCookie; });
        if (it == m_registrations.end())
            return nullptr;
        IUnknown* pUnk = it->pUnk;
        m_registrations.erase(it);
        return pUnk;
    }

    // The first class object registered for rclsid in a context the request
    // includes, with a reference for the caller.
    ComPtr<IUnknown> Find(REFCLSID rclsid, DWORD dwContext) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ComPtr<IUnknown> pFound;
        for (const ClassRegistration& r : m_registrations) {
            if (IsEqualCLSID(r.clsid, rclsid) && (r.dwContext & dwContext) != 0) {
                pFound.Retain(r.pUnk);
                break;
            }
        }
        return pFound;
    }

private:
    ClassTable() = default;

    std::mutex m_mutex;
    std::vector<ClassRegistration> m_registrations;
    DWORD m_dwLastCookie = 0;
};

constexpr DWORD kKnownContexts =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD kKnownRegistrationFlags =
    REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE | REGCLS_SUSPENDED | REGCLS_SURROGATE;

// The path in HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32; false when the
// key or its default text is absent or empty.
bool FindInprocServer(REFCLSID rclsid, std::string* pPath) {
    OLECHAR wide[39];
    StringFromGUID2(rclsid, wide, 39);
    std::string key = "CLSID\\";
    key.append(wide, wide + 38);
    key += "\\InprocServer32";
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return false;
    DWORD dwType = 0, cb = 0;
    LSTATUS status = RegQueryValueExA(hKey, nullptr, nullptr, &dwType, nullptr, &cb);
    std::string path(cb, '\0');
    if (status == ERROR_SUCCESS && cb > 0)
        status = RegQueryValueExA(hKey, nullptr, nullptr, &dwType, reinterpret_cast<BYTE*>(&path[0]), &cb);
    RegCloseKey(hKey);
    if (status != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ))
        return false;
    path.resize(std::min<size_t>(cb, path.size()));
    path.resize(std::min(path.size(), path.find('\0')));
    *pPath = std::move(path);
    return !pPath->empty();
}

// The class table first; then, for requests that include CLSCTX_INPROC_SERVER,
// the library named by the registry, kept loaded through pPin when given.
// REGDB_E_CLASSNOTREG when neither has the class.
HRESULT GetClassObject(REFCLSID rclsid, DWORD dwClsContext, REFIID riid, void** ppv,
                       win32::LibraryPin* pPin) {
    if (ComPtr<IUnknown> pRegistered = ClassTable::Instance().Find(rclsid, dwClsContext))
        return pRegistered->QueryInterface(riid, ppv);
    std::string path;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER) || !FindInprocServer(rclsid, &path))
        return REGDB_E_CLASSNOTREG;
    const HRESULT hr = win32::ServerLibraries::Instance().GetClassObject(path, rclsid, riid, ppv, pPin);
    if (FAILED(hr))
        *ppv = nullptr;
    return hr;
}

}  // namespace

STDAPI CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

// S_OK the first time on a thread, S_FALSE after; every call wants its
// CoUninitialize. COM works on threads that never call it.
STDAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    (void)dwCoInit;
    if (pvReserved)
        return E_INVALIDARG;
    return t_cInitialized++ == 0 ? S_OK : S_FALSE;
}

STDAPI_(void) CoUninitialize() {
    if (t_cInitialized > 0)
        --t_cInitialized;
}

// A registration for a local server with REGCLS_MULTIPLEUSE serves in-process
// requests too.
STDAPI CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                             LPDWORD lpdwRegister) {
    if (!lpdwRegister)
        return E_INVALIDARG;
    *lpdwRegister = 0;
    if (!pUnk || (dwClsContext & kKnownContexts) == 0 || (flags & ~kKnownRegistrationFlags) != 0)
        return E_INVALIDARG;
    if ((dwClsContext & CLSCTX_LOCAL_SERVER) && (flags & REGCLS_MULTIPLEUSE))
        dwClsContext |= CLSCTX_INPROC_SERVER;
    return ComFrame([&] {
        *lpdwRegister = ClassTable::Instance().Add(rclsid, pUnk, dwClsContext & kKnownContexts);
        return S_OK;
    });
}

STDAPI CoRevokeClassObject(DWORD dwRegister) {
    IUnknown* pUnk = ClassTable::Instance().Remove(dwRegister);
    if (!pUnk)
        return CO_E_OBJNOTREG;
    pUnk->Release();
    return S_OK;
}


STDAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                        LPVOID* ppv) {
    (void)pvReserved;
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    return ComFrame([&] { return GetClassObject(rclsid, dwClsContext, riid, ppv, nullptr); });
}

// The server library stays pinned until its class object has made the object,
// so that CoFreeUnusedLibraries on another thread cannot unload it meanwhile.
STDAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                        LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    return ComFrame([&] {
        win32::LibraryPin pin;
        ComPtr<IClassFactory> pFactory;
        HRESULT hr = GetClassObject(rclsid, dwClsContext, IID_IClassFactory, pFactory.PutVoid(), &pin);
        if (FAILED(hr))
            return hr;
        hr = pFactory->CreateInstance(pUnkOuter, riid, ppv);
        if (FAILED(hr))
            *ppv = nullptr;
        return hr;
    });
}

STDAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (lpszProgID == nullptr || lpclsid == nullptr)
        return E_INVALIDARG;
    return win32::ComFrame([&]() -> HRESULT {
        int cb = WideCharToMultiByte(CP_ACP, 0, lpszProgID, -1, nullptr, 0, nullptr, nullptr);
        if (cb <= 1)
            return CO_E_CLASSSTRING;
        std::string key((size_t)cb - 1, '\0');
        WideCharToMultiByte(CP_ACP, 0, lpszProgID, -1, &key[0], cb, nullptr, nullptr);
        key += "\\CLSID";
        char text[64] = "";
        LONG cbText = sizeof text;
        if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), text, &cbText) != ERROR_SUCCESS)
            return CO_E_CLASSSTRING;
        OLECHAR wide[64];
        if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 64) <= 0)
            return CO_E_CLASSSTRING;
        return CLSIDFromString(wide, lpclsid);
    });
}

STDAPI_(void) CoFreeUnusedLibraries() {
    win32::Guarded<int>(0, 0, [] {
        win32::ServerLibraries::Instance().FreeUnused();
        return 0;
    });
}
