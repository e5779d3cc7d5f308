// The server entry points: class objects, the unload rule, and self-registration.
#include <cstring>

#include <cuemark/cuemark.h>
#include <cuemark/export.h>

#include "framework/factory.h"
#include "module/app.h"

namespace {

// Deletes hKey\lpszName with everything below it: S_OK, also when the key is
// absent; E_FAIL for an empty name. Each subkey is tried once: one that is
// still there afterwards (it resisted deletion) is stepped over, so the walk
// ends and its later siblings are still deleted. A key left with subkeys
// cannot be deleted itself and stays.
HRESULT DeleteKeyTree(HKEY hKey, const char* lpszName) {
    if (lpszName == nullptr || *lpszName == '\0')
        return E_FAIL;
    HKEY hSub = nullptr;
    if (RegOpenKeyExA(hKey, lpszName, 0, MAXIMUM_ALLOWED, &hSub) != ERROR_SUCCESS)
        return S_OK;
    char szTried[256] = "";  // key names are at most 255 characters
    DWORD dwIndex = 0;
    for (;;) {
        char szChild[256];
        DWORD cch = sizeof szChild;
        if (RegEnumKeyExA(hSub, dwIndex, szChild, &cch, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        // Deleting a subkey moves its next sibling to its index; finding the
        // same name there again means that it resisted.
        if (std::strcmp(szChild, szTried) == 0) {
            ++dwIndex;
            szTried[0] = '\0';
            continue;
        }
        DeleteKeyTree(hSub, szChild);
        std::memcpy(szTried, szChild, cch + 1);
    }
    RegCloseKey(hSub);
    RegDeleteKeyA(hKey, lpszName);
    return S_OK;
}

}  // namespace

extern "C" CUEMARK_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid,
                                                                  void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    COleObjectFactory* pFactory = COleObjectFactory::FindRegistered(rclsid);
    if (pFactory == nullptr)
        return CLASS_E_CLASSNOTAVAILABLE;
    return pFactory->ExternalQueryInterface(&riid, ppv);
}

// Live cuemarks and enumerators keep the module loaded, and so do server locks
// taken through IClassFactory::LockServer.
extern "C" CUEMARK_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    cCuemarkApp& app = GetCuemarkApp();
    if (app.m_nCuemarkObjects.load() != 0 || app.m_nEnumObjects.load() != 0 ||
        AfxOleGetLockCount() != 0)
        return S_FALSE;
    return S_OK;
}

// Registry errors are returned as HRESULTs (HRESULT_FROM_WIN32), so that every
// caller testing the sign sees them as failures.
extern "C" CUEMARK_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
    COleObjectFactory::UpdateRegistryAll(TRUE);
    HKEY hKey = nullptr;
    LSTATUS err = RegOpenKeyA(HKEY_CLASSES_ROOT,
                              "CLSID\\{C3E1A7D2-5B40-4E8A-9F16-2D7B04C9E5A1}\\InprocServer32",
                              &hKey);
    if (err != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32((uint32_t)err);
    static const char szBoth[] = "Both";
    err = RegSetValueExA(hKey, "ThreadingModel", 0, REG_SZ, (const BYTE*)szBoth, sizeof szBoth);
    RegCloseKey(hKey);
    return HRESULT_FROM_WIN32((uint32_t)err);
}

extern "C" CUEMARK_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
    COleObjectFactory::UpdateRegistryAll(FALSE);
    static const char* const names[] = {
        CUEMARK_PROGID,
        CUEMARK_ENUM_PROGID,
        "CLSID\\{C3E1A7D2-5B40-4E8A-9F16-2D7B04C9E5A1}",
        "CLSID\\{C3E1A7D3-5B40-4E8A-9F16-2D7B04C9E5A1}",
    };
    HRESULT hrResult = S_OK;
    for (const char* name : names) {
        HRESULT hr = DeleteKeyTree(HKEY_CLASSES_ROOT, name);
        if (FAILED(hr))
            hrResult = hr;
    }
    return hrResult;
}
