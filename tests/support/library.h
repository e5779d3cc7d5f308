// A shared library that a test loads by its path, as a host does: dlopen on
// Linux, LoadLibrary on Windows. The library is unloaded with the object.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>

namespace test_library {

class cLibrary {
public:
    explicit cLibrary(const char* pszPath) {
#ifdef _WIN32
        m_hModule = LoadLibraryA(pszPath);
        if (m_hModule == nullptr)
            m_strError = std::string(pszPath) + ": error " + std::to_string(GetLastError());
#else
        m_hModule = dlopen(pszPath, RTLD_NOW | RTLD_LOCAL);
        if (m_hModule == nullptr)
            m_strError = dlerror();
#endif
    }
    ~cLibrary() {
        if (m_hModule == nullptr)
            return;
#ifdef _WIN32
        FreeLibrary(m_hModule);
#else
        dlclose(m_hModule);
#endif
    }
    cLibrary(const cLibrary&) = delete;
    cLibrary& operator=(const cLibrary&) = delete;

    bool IsLoaded() const { return m_hModule != nullptr; }
    // Why the load failed; empty when it did not.
    const std::string& Error() const { return m_strError; }

    // The exported function of that name, NULL when there is none.
    template <class Fn>
    Fn Function(const char* pszName) const {
        if (m_hModule == nullptr)
            return nullptr;
#ifdef _WIN32
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m_hModule, pszName)));
#else
        return reinterpret_cast<Fn>(dlsym(m_hModule, pszName));
#endif
    }

    // Leaves the library loaded for the rest of the process.
    void Keep() { m_hModule = nullptr; }

private:
#ifdef _WIN32
    HMODULE m_hModule;
#else
    void* m_hModule;
#endif
    std::string m_strError;
};

}  // namespace test_library
