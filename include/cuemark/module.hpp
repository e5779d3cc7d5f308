// The C++ face's module: loading it by path, registering its classes and
// making cuemarks from its class object. Part of cuemark.hpp.
#pragma once

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "cuemark/error.hpp"
#include "cuemark/event.hpp"

namespace cuemark {

// The module, loaded by path. It stays loaded for the life of the process, so
// that no cuemark outlives its code.
class Module {
public:
#if defined(_WIN32)
    static constexpr const char* kDefaultPath = "CUEMARK.dll";
#else
    static constexpr const char* kDefaultPath = "libcuemark.so";
#endif

    static Module Load(const std::string& path = kDefaultPath) {
#if defined(_WIN32)
        HMODULE hModule = LoadLibraryA(path.c_str());
        if (!hModule)
            throw Error(CO_E_DLLNOTFOUND, "cannot load " + path);
        auto find = [&](const char* pszName) {
            return reinterpret_cast<void (*)()>(GetProcAddress(hModule, pszName));
        };
#else
        void* hModule = dlopen(path.c_str(), RTLD_NOW);
        if (!hModule) {
            const char* pError = dlerror();
            throw Error(CO_E_DLLNOTFOUND,
                        "cannot load " + path + (pError ? std::string(" (") + pError + ")" : ""));
        }
        auto find = [&](const char* pszName) {
            return reinterpret_cast<void (*)()>(dlsym(hModule, pszName));
        };
#endif
        Module module;
        module.m_pfnGetClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(find("DllGetClassObject"));
        module.m_pfnRegister = reinterpret_cast<RegisterFunction>(find("DllRegisterServer"));
        module.m_pfnCanUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(find("DllCanUnloadNow"));
        if (!module.m_pfnGetClassObject || !module.m_pfnRegister || !module.m_pfnCanUnloadNow)
            throw Error(CO_E_ERRORINDLL, path + " is not a COM server");
        return module;
    }

    // Writes the module's classes into the registry (on Linux the one the platform
    // library keeps in the process), so that CoCreateInstance and Event::New find it.
    void Register() const { Check(m_pfnRegister(), "DllRegisterServer"); }
    Ref<IClassFactory> Factory(const CLSID& clsid = CLSID_Cuemark) const {
        Ref<IClassFactory> p;
        Check(m_pfnGetClassObject(clsid, IID_IClassFactory, p.PutVoid()), "DllGetClassObject");
        return p;
    }
    // A new cuemark from the module's class object, without registration.
    Event New() const {
        Ref<ICuemark> p;
        Check(Factory()->CreateInstance(nullptr, IID_ICuemark, p.PutVoid()), "CreateInstance");
        return Event(std::move(p));
    }
    // True while no cuemark or enumerator of the module is alive.
    bool CanUnloadNow() const { return m_pfnCanUnloadNow() == S_OK; }
    LPFNGETCLASSOBJECT GetClassObject() const noexcept { return m_pfnGetClassObject; }

private:
    using RegisterFunction = HRESULT(STDAPICALLTYPE*)();
    Module() = default;
    LPFNGETCLASSOBJECT m_pfnGetClassObject = nullptr;
    RegisterFunction m_pfnRegister = nullptr;
    LPFNCANUNLOADNOW m_pfnCanUnloadNow = nullptr;
};

}  // namespace cuemark
