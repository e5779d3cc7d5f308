// ServerLibraries: the in-process server libraries the COM runtime has loaded,
// cached by the path they were loaded from.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <windows.h>

namespace win32 {

class ServerLibraries;

// Keeps one loaded library from being unloaded for as long as it is held, so
// that a class object just obtained can still be used.
class LibraryPin {
public:
    LibraryPin() = default;
    LibraryPin(const LibraryPin&) = delete;
    LibraryPin& operator=(const LibraryPin&) = delete;
    ~LibraryPin() { Reset(); }
    void Reset();

private:
    friend class ServerLibraries;
    ServerLibraries* m_pLibraries = nullptr;
    std::string m_path;
};

// A library stays loaded once loaded, until FreeUnused finds it unpinned and
// its DllCanUnloadNow answering S_OK. Safe to use from several threads; a
// library's own entry points may call back into the runtime.
class ServerLibraries {
public:
    static ServerLibraries& Instance();

    // Loads path if it is not loaded yet and asks its DllGetClassObject, with
    // the library pinned during the call and, when pPin is given, after it.
    // CO_E_DLLNOTFOUND when the file will not load, CO_E_ERRORINDLL when it
    // has no DllGetClassObject; otherwise the library's answer.
    HRESULT GetClassObject(const std::string& path, REFCLSID rclsid, REFIID riid, void** ppv,
                           LibraryPin* pPin);

    // Unloads every unpinned library whose DllCanUnloadNow answers S_OK; a
    // library without DllCanUnloadNow stays.
    void FreeUnused();

private:
    friend class LibraryPin;

    struct Library {
        void* hModule;
        LPFNGETCLASSOBJECT pfnGetClassObject;
        LPFNCANUNLOADNOW pfnCanUnloadNow;  // may be null
        ULONG cPins;
    };

    ServerLibraries() = default;
    HRESULT Load(const std::string& path, Library* pLibrary);
    void Unpin(const std::string& path);

    // Recursive: a library's constructors, DllCanUnloadNow and destructors run
    // under it and may come back in on the same thread.
    std::recursive_mutex m_mutex;
    std::map<std::string, Library> m_libraries;
};

}  // namespace win32
