// ServerLibraries: the in-process server libraries the COM runtime has loaded,
// cached by the path they were loaded from.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <windows.h>

namespace win32 {

// A library stays loaded once loaded, until FreeUnused finds that its
// DllCanUnloadNow answers S_OK. Safe to use from several threads; a library's
// own entry points may call back into the runtime.
class ServerLibraries {
public:
    static ServerLibraries& Instance();

    // Loads path if it is not loaded yet and asks its DllGetClassObject.
    // CO_E_DLLNOTFOUND when the file will not load, CO_E_ERRORINDLL when it
    // has no DllGetClassObject; otherwise the library's answer.
    HRESULT GetClassObject(const std::string& path, REFCLSID rclsid, REFIID riid, void** ppv);

    // Unloads every library whose DllCanUnloadNow answers S_OK; a library
    // without DllCanUnloadNow stays.
    void FreeUnused();

private:
    struct Library {
        void* hModule;
        LPFNGETCLASSOBJECT pfnGetClassObject;
        LPFNCANUNLOADNOW pfnCanUnloadNow;  // may be null
    };

    ServerLibraries() = default;
    HRESULT Load(const std::string& path, Library* pLibrary);

    // Recursive: a library's constructors, DllGetClassObject, DllCanUnloadNow
    // and destructors run under it and may come back in on the same thread.
    std::recursive_mutex m_mutex;
    std::map<std::string, Library> m_libraries;
};

}  // namespace win32
