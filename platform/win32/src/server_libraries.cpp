// Loading and unloading in-process server libraries.
#include "server_libraries.h"

#include <dlfcn.h>

#include <vector>

namespace win32 {

ServerLibraries& ServerLibraries::Instance() {
    // Never destroyed: libraries stay loaded through process exit.
    static ServerLibraries* s_pLibraries = new ServerLibraries;
    return *s_pLibraries;
}

HRESULT ServerLibraries::Load(const std::string& path, Library* pLibrary) {
    void* hModule = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!hModule)
        return CO_E_DLLNOTFOUND;
    auto pfnGet = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(hModule, "DllGetClassObject"));
    if (!pfnGet) {
        dlclose(hModule);
        return CO_E_ERRORINDLL;
    }
    auto pfnCanUnload = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(hModule, "DllCanUnloadNow"));
    *pLibrary = Library{hModule, pfnGet, pfnCanUnload};
    return S_OK;
}

HRESULT ServerLibraries::GetClassObject(const std::string& path, REFCLSID rclsid, REFIID riid,
                                        void** ppv) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_libraries.find(path);
    if (it == m_libraries.end()) {
        Library library;
        const HRESULT hr = Load(path, &library);
        if (FAILED(hr))
            return hr;
        // The library's constructors may have loaded it through us already.
        auto inserted = m_libraries.emplace(path, library);
        if (!inserted.second)
            dlclose(library.hModule);
        it = inserted.first;
    }
    return it->second.pfnGetClassObject(rclsid, riid, ppv);
}

void ServerLibraries::FreeUnused() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<std::string> paths;
    for (const auto& entry : m_libraries)
        paths.push_back(entry.first);
    for (const std::string& path : paths) {
        // Looked up afresh: a library called below may have changed the cache.
        auto it = m_libraries.find(path);
        if (it == m_libraries.end() || !it->second.pfnCanUnloadNow ||
            it->second.pfnCanUnloadNow() != S_OK)
            continue;
        void* hModule = it->second.hModule;
        m_libraries.erase(it);
        dlclose(hModule);
    }
}

}  // namespace win32
