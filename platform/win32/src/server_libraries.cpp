// Loading, pinning and unloading in-process server libraries.
#include "server_libraries.h"

#include <dlfcn.h>

#include <vector>

#include "frames.h"

namespace win32 {

void LibraryPin::Reset() {
    if (m_pLibraries)
        m_pLibraries->Unpin(m_path);
    m_pLibraries = nullptr;
}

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
    *pLibrary = Library{hModule, pfnGet, pfnCanUnload, 0};
    return S_OK;
}

void ServerLibraries::Unpin(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_libraries.find(path);
    if (it != m_libraries.end() && it->second.cPins > 0)
        --it->second.cPins;
}

HRESULT ServerLibraries::GetClassObject(const std::string& path, REFCLSID rclsid, REFIID riid,
                                        void** ppv, LibraryPin* pPin) {
    LibraryPin pin;
    LPFNGETCLASSOBJECT pfnGetClassObject;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto it = m_libraries.find(path);
        if (it == m_libraries.end()) {
            Library library;
            const HRESULT hr = Load(path, &library);
            if (FAILED(hr))
                return hr;
            // The library's constructors may have loaded it through us already.
            const HRESULT hrInsert = Guarded<HRESULT>(E_OUTOFMEMORY, E_UNEXPECTED, [&] {
                auto inserted = m_libraries.emplace(path, library);
                if (!inserted.second)
                    dlclose(library.hModule);
                it = inserted.first;
                return S_OK;
            });
            if (FAILED(hrInsert)) {
                dlclose(library.hModule);
                return hrInsert;
            }
        }
        pin.m_path = path;  // may throw before the pin is counted
        ++it->second.cPins;
        pin.m_pLibraries = this;
        pfnGetClassObject = it->second.pfnGetClassObject;
    }
    const HRESULT hr = pfnGetClassObject(rclsid, riid, ppv);
    if (pPin && SUCCEEDED(hr)) {
        pPin->Reset();
        pPin->m_path.swap(pin.m_path);
        pPin->m_pLibraries = pin.m_pLibraries;
        pin.m_pLibraries = nullptr;
    }
    return hr;
}

void ServerLibraries::FreeUnused() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<std::string> paths;
    for (const auto& entry : m_libraries)
        paths.push_back(entry.first);
    for (const std::string& path : paths) {
        // Looked up afresh: a library called below may have changed the cache.
        auto it = m_libraries.find(path);
        if (it == m_libraries.end() || it->second.cPins > 0 || !it->second.pfnCanUnloadNow ||
            it->second.pfnCanUnloadNow() != S_OK)
            continue;
        void* hModule = it->second.hModule;
        m_libraries.erase(it);
        dlclose(hModule);
    }
}

}  // namespace win32
