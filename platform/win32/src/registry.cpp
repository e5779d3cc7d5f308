// The registry held in the process: three trees (HKEY_CLASSES_ROOT,
// HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE) of keys with named values, the
// default value being the one whose name is empty. Key and value names keep
// the case they were created with and compare without regard to it. One mutex
// guards every tree and the handle table.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "codepage.h"
#include "frames.h"

namespace {

struct RegistryValue {
    std::string name;
    DWORD dwType;
    std::vector<BYTE> data;
};

struct RegistryKey {
    std::string name;
    RegistryKey* pParent = nullptr;  // null for a root and for a deleted key
    bool bDeleted = false;
    FILETIME ftLastWrite{};
    std::vector<std::shared_ptr<RegistryKey>> subkeys;  // in the order of CompareNames
    std::vector<RegistryValue> values;
};

// An open handle: a heap object that keeps its key alive, even after the key
// is deleted (operations then answer ERROR_KEY_DELETED).
struct KeyHandle {
    std::shared_ptr<RegistryKey> pKey;
};

// Orders names by their upper-case Windows-1252 reading.
int CompareNames(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const OLECHAR ca = win32::ToUpperCase(win32::DecodeAnsi((BYTE)a[i]));
        const OLECHAR cb = win32::ToUpperCase(win32::DecodeAnsi((BYTE)b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

FILETIME Now() {
    // 100-nanosecond ticks since 1601-01-01, the epoch of FILETIME.
    constexpr uint64_t kTicksFrom1601To1970 = 116444736000000000ull;
    const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    const uint64_t ticks =
        kTicksFrom1601To1970 +
        (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(since1970).count() * 10;
    return FILETIME{(DWORD)ticks, (DWORD)(ticks >> 32)};
}

constexpr size_t kMaxKeyNameLength = 255;

// Splits a backslash path into key names. A trailing backslash is allowed; a
// leading one or an empty name inside gives ERROR_BAD_PATHNAME.
LSTATUS SplitPath(LPCSTR lpSubKey, std::vector<std::string>* pNames) {
    pNames->clear();
    if (!lpSubKey || !*lpSubKey)
        return ERROR_SUCCESS;
    std::string path(lpSubKey);
    if (path.back() == '\\')
        path.pop_back();
    size_t start = 0;
    while (true) {
        const size_t end = path.find('\\', start);
        std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (name.empty())
            return ERROR_BAD_PATHNAME;
        if (name.size() > kMaxKeyNameLength)
            return ERROR_INVALID_PARAMETER;
        pNames->push_back(std::move(name));
        if (end == std::string::npos)
            return ERROR_SUCCESS;
        start = end + 1;
    }
}

class Registry {
public:
    static Registry& Instance() {
        // Never destroyed, so that handles and calls made during process exit
        // still find it.
        static Registry* s_pRegistry = new Registry;
        return *s_pRegistry;
    }

    std::mutex m_mutex;

    // The key a handle stands for; ERROR_INVALID_HANDLE for an unknown handle,
    // ERROR_KEY_DELETED for a key that was deleted while the handle was open.
    LSTATUS Resolve(HKEY hKey, std::shared_ptr<RegistryKey>* ppKey) {
        if (hKey == HKEY_CLASSES_ROOT) {
            *ppKey = m_pClassesRoot;
        } else if (hKey == HKEY_CURRENT_USER) {
            *ppKey = m_pCurrentUser;
        } else if (hKey == HKEY_LOCAL_MACHINE) {
            *ppKey = m_pLocalMachine;
        } else {
            auto* pHandle = reinterpret_cast<KeyHandle*>(hKey);
            if (m_handles.count(pHandle) == 0)
                return ERROR_INVALID_HANDLE;
            *ppKey = pHandle->pKey;
        }
        return (*ppKey)->bDeleted ? ERROR_KEY_DELETED : ERROR_SUCCESS;
    }

    static bool IsPredefined(HKEY hKey) {
        return hKey == HKEY_CLASSES_ROOT || hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE;
    }

    HKEY NewHandle(std::shared_ptr<RegistryKey> pKey) {
        auto pHandle = std::make_unique<KeyHandle>(KeyHandle{std::move(pKey)});
        m_handles.insert(pHandle.get());
        return reinterpret_cast<HKEY>(pHandle.release());
    }

    LSTATUS CloseHandle(HKEY hKey) {
        auto* pHandle = reinterpret_cast<KeyHandle*>(hKey);
        if (m_handles.erase(pHandle) == 0)
            return ERROR_INVALID_HANDLE;
        delete pHandle;
        return ERROR_SUCCESS;
    }

    static std::vector<std::shared_ptr<RegistryKey>>::iterator FindSlot(RegistryKey& key,
                                                                        const std::string& name) {
        return std::lower_bound(key.subkeys.begin(), key.subkeys.end(), name,
                                [](const std::shared_ptr<RegistryKey>& p, const std::string& n) {
                                    return CompareNames(p->name, n) < 0;
                                });
    }

    static std::shared_ptr<RegistryKey> FindSubkey(RegistryKey& key, const std::string& name) {
        auto it = FindSlot(key, name);
        return (it != key.subkeys.end() && CompareNames((*it)->name, name) == 0) ? *it : nullptr;
    }

    // Walks names from pKey; ERROR_FILE_NOT_FOUND when one is absent.
    static LSTATUS Walk(std::shared_ptr<RegistryKey> pKey, const std::vector<std::string>& names,
                        std::shared_ptr<RegistryKey>* ppFound) {
        for (const std::string& name : names) {
            pKey = FindSubkey(*pKey, name);
            if (!pKey)
                return ERROR_FILE_NOT_FOUND;
        }
        *ppFound = std::move(pKey);
        return ERROR_SUCCESS;
    }

    // Walks names from pKey, creating what is absent; *pbCreated tells whether
    // the last key was made.
    static void WalkCreating(std::shared_ptr<RegistryKey> pKey, const std::vector<std::string>& names,
                             std::shared_ptr<RegistryKey>* ppFound, bool* pbCreated) {
        *pbCreated = false;
        for (const std::string& name : names) {
            auto it = FindSlot(*pKey, name);
            if (it != pKey->subkeys.end() && CompareNames((*it)->name, name) == 0) {
                pKey = *it;
                *pbCreated = false;
                continue;
            }
            auto pNew = std::make_shared<RegistryKey>();
            pNew->name = name;
            pNew->pParent = pKey.get();
            pNew->ftLastWrite = Now();
            pKey->subkeys.insert(it, pNew);
            pKey = std::move(pNew);
            *pbCreated = true;
        }
        *ppFound = std::move(pKey);
    }

    static RegistryValue* FindValue(RegistryKey& key, LPCSTR lpValueName) {
        const std::string name = lpValueName ? lpValueName : "";
        for (RegistryValue& v : key.values) {
            if (CompareNames(v.name, name) == 0)
                return &v;
        }
        return nullptr;
    }

    static void SetValue(RegistryKey& key, LPCSTR lpValueName, DWORD dwType, const BYTE* pData,
                         DWORD cbData) {
        std::vector<BYTE> data(pData, pData + cbData);
        if (RegistryValue* pValue = FindValue(key, lpValueName)) {
            pValue->dwType = dwType;
            pValue->data = std::move(data);
        } else {
            key.values.push_back(RegistryValue{lpValueName ? lpValueName : "", dwType, std::move(data)});
        }
        key.ftLastWrite = Now();
    }

    // Deletes a key without subkeys; a root cannot be deleted.
    static LSTATUS Delete(const std::shared_ptr<RegistryKey>& pKey) {
        if (!pKey->pParent || !pKey->subkeys.empty())
            return ERROR_ACCESS_DENIED;
        RegistryKey& parent = *pKey->pParent;
        parent.subkeys.erase(FindSlot(parent, pKey->name));
        parent.ftLastWrite = Now();
        pKey->bDeleted = true;
        pKey->pParent = nullptr;
        return ERROR_SUCCESS;
    }

private:
    Registry()
        : m_pClassesRoot(MakeRoot("HKEY_CLASSES_ROOT")),
          m_pCurrentUser(MakeRoot("HKEY_CURRENT_USER")),
          m_pLocalMachine(MakeRoot("HKEY_LOCAL_MACHINE")) {}

    static std::shared_ptr<RegistryKey> MakeRoot(const char* pszName) {
        auto pRoot = std::make_shared<RegistryKey>();
        pRoot->name = pszName;
        pRoot->ftLastWrite = Now();
        return pRoot;
    }

    const std::shared_ptr<RegistryKey> m_pClassesRoot;
    const std::shared_ptr<RegistryKey> m_pCurrentUser;
    const std::shared_ptr<RegistryKey> m_pLocalMachine;
    std::unordered_set<KeyHandle*> m_handles;
};

// Runs work under the registry's lock; memory exhaustion gives ERROR_OUTOFMEMORY.
template <class Work>
LSTATUS Locked(Work&& work) noexcept {
    return win32::Guarded<LSTATUS>(ERROR_OUTOFMEMORY, ERROR_INVALID_FUNCTION, [&] {
        Registry& registry = Registry::Instance();
        std::lock_guard<std::mutex> lock(registry.m_mutex);
        return work(registry);
    });
}

// Finds the key lpSubKey names below hKey, or with bCreate makes what is absent
// (*pbCreated, when given, tells whether the last key was made). A bad path
// is reported before a bad handle, a missing key (ERROR_FILE_NOT_FOUND) last.
LSTATUS ReachKey(Registry& registry, HKEY hKey, LPCSTR lpSubKey, bool bCreate,
                 std::shared_ptr<RegistryKey>* ppKey, bool* pbCreated = nullptr) {
    std::vector<std::string> names;
    LSTATUS status = SplitPath(lpSubKey, &names);
    if (status != ERROR_SUCCESS)
        return status;
    std::shared_ptr<RegistryKey> pBase;
    status = registry.Resolve(hKey, &pBase);
    if (status != ERROR_SUCCESS)
        return status;
    if (!bCreate)
        return Registry::Walk(pBase, names, ppKey);
    bool bCreated;
    Registry::WalkCreating(pBase, names, ppKey, &bCreated);
    if (pbCreated)
        *pbCreated = bCreated;
    return ERROR_SUCCESS;
}

// Opens (or, with bCreate, creates) lpSubKey below hKey into a new handle.
LSTATUS OpenOrCreate(HKEY hKey, LPCSTR lpSubKey, bool bCreate, PHKEY phkResult,
                     LPDWORD lpdwDisposition) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    return Locked([&](Registry& registry) {
        std::shared_ptr<RegistryKey> pKey;
        bool bCreated = false;
        const LSTATUS status = ReachKey(registry, hKey, lpSubKey, bCreate, &pKey, &bCreated);
        if (status != ERROR_SUCCESS)
            return status;
        *phkResult = registry.NewHandle(std::move(pKey));
        if (lpdwDisposition)
            *lpdwDisposition = bCreated ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return (LSTATUS)ERROR_SUCCESS;
    });
}

// Copies a value's bytes for the query functions: a size query without a
// buffer, ERROR_MORE_DATA (and the size needed) when the buffer is too small.
LSTATUS CopyValue(const std::vector<BYTE>& data, BYTE* pBuffer, DWORD* pcbBuffer) {
    const DWORD cbData = (DWORD)data.size();
    if (!pBuffer) {
        if (pcbBuffer)
            *pcbBuffer = cbData;
        return ERROR_SUCCESS;
    }
    const bool bFits = *pcbBuffer >= cbData;
    *pcbBuffer = cbData;
    if (!bFits)
        return ERROR_MORE_DATA;
    if (cbData > 0)
        std::memcpy(pBuffer, data.data(), cbData);
    return ERROR_SUCCESS;
}

}  // namespace

WINAPI_(LSTATUS) RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return OpenOrCreate(hKey, lpSubKey, false, phkResult, nullptr);
}

WINAPI_(LSTATUS) RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                               PHKEY phkResult) {
    (void)ulOptions;
    (void)samDesired;
    return OpenOrCreate(hKey, lpSubKey, false, phkResult, nullptr);
}

WINAPI_(LSTATUS) RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return OpenOrCreate(hKey, lpSubKey, true, phkResult, nullptr);
}

// Class, options, access and security are accepted and not kept.
WINAPI_(LSTATUS) RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                                 DWORD dwOptions, REGSAM samDesired,
                                 LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                                 LPDWORD lpdwDisposition) {
    (void)Reserved;
    (void)lpClass;
    (void)dwOptions;
    (void)samDesired;
    (void)lpSecurityAttributes;
    return OpenOrCreate(hKey, lpSubKey, true, phkResult, lpdwDisposition);
}

// The data is stored up to and including its terminator; cbData is not used.
WINAPI_(LSTATUS) RegSetValueA(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData,
                              DWORD cbData) {
    (void)cbData;
    if (dwType != REG_SZ || !lpData)
        return ERROR_INVALID_PARAMETER;
    return Locked([&](Registry& registry) {
        std::shared_ptr<RegistryKey> pKey;
        const LSTATUS status = ReachKey(registry, hKey, lpSubKey, true, &pKey);
        if (status != ERROR_SUCCESS)
            return status;
        Registry::SetValue(*pKey, nullptr, REG_SZ, reinterpret_cast<const BYTE*>(lpData),
                           (DWORD)std::strlen(lpData) + 1);
        return (LSTATUS)ERROR_SUCCESS;
    });
}

WINAPI_(LSTATUS) RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                                const BYTE* lpData, DWORD cbData) {
    (void)Reserved;
    if (!lpData && cbData > 0)
        return ERROR_INVALID_PARAMETER;
    return Locked([&](Registry& registry) {
        std::shared_ptr<RegistryKey> pKey;
        const LSTATUS status = registry.Resolve(hKey, &pKey);
        if (status != ERROR_SUCCESS)
            return status;
        Registry::SetValue(*pKey, lpValueName, dwType, lpData, cbData);
        return (LSTATUS)ERROR_SUCCESS;
    });
}

// A key whose default value was never set reads as the empty string. A default
// value that is not text gives ERROR_INVALID_DATA.
WINAPI_(LSTATUS) RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, LONG* lpcbData) {
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    return Locked([&](Registry& registry) {
        std::shared_ptr<RegistryKey> pKey;
        LSTATUS status = ReachKey(registry, hKey, lpSubKey, false, &pKey);
        if (status != ERROR_SUCCESS)
            return status;
        static const std::vector<BYTE> kEmptyText(1, 0);
        const RegistryValue* pValue = Registry::FindValue(*pKey, nullptr);
        if (pValue && pValue->dwType != REG_SZ && pValue->dwType != REG_EXPAND_SZ)
            return (LSTATUS)ERROR_INVALID_DATA;
        DWORD cb = lpcbData ? (DWORD)std::max<LONG>(*lpcbData, 0) : 0;
        status = CopyValue(pValue ? pValue->data : kEmptyText, reinterpret_cast<BYTE*>(lpData),
                           lpcbData ? &cb : nullptr);
        if (lpcbData)
            *lpcbData = (LONG)cb;
        return status;
    });
}

WINAPI_(LSTATUS) RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved,
                                  LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    return Locked([&](Registry& registry) {
        std::shared_ptr<RegistryKey> pKey;
        const LSTATUS status = registry.Resolve(hKey, &pKey);
        if (status != ERROR_SUCCESS)
            return status;
        const RegistryValue* pValue = Registry::FindValue(*pKey, lpValueName);
        if (!pValue)
            return (LSTATUS)ERROR_FILE_NOT_FOUND;
        if (lpType)
            *lpType = pValue->dwType;
        return CopyValue(pValue->data, lpData, lpcbData);
    });
}

// *lpcchName holds the buffer's size in characters, terminator included, and
// receives the name's length without it. Keys come in the order of their
// upper-case names.
WINAPI_(LSTATUS) RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                               LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                               FILETIME* lpftLastWriteTime) {
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass))
        return ERROR_INVALID_PARAMETER;
    return Locked([&](Registry& registry) {
        std::shared_ptr<RegistryKey> pKey;
        const LSTATUS status = registry.Resolve(hKey, &pKey);
        if (status != ERROR_SUCCESS)
            return status;
        if (dwIndex >= pKey->subkeys.size())
            return (LSTATUS)ERROR_NO_MORE_ITEMS;
        const RegistryKey& subkey = *pKey->subkeys[dwIndex];
        if (subkey.name.size() + 1 > *lpcchName)
            return (LSTATUS)ERROR_MORE_DATA;
        std::memcpy(lpName, subkey.name.c_str(), subkey.name.size() + 1);
        *lpcchName = (DWORD)subkey.name.size();
        if (lpClass) {
            if (*lpcchClass > 0)
                lpClass[0] = '\0';
            *lpcchClass = 0;
        }
        if (lpftLastWriteTime)
            *lpftLastWriteTime = subkey.ftLastWrite;
        return (LSTATUS)ERROR_SUCCESS;
    });
}

// An empty lpSubKey deletes the key hKey stands for.
WINAPI_(LSTATUS) RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    return Locked([&](Registry& registry) {
        std::shared_ptr<RegistryKey> pKey;
        const LSTATUS status = ReachKey(registry, hKey, lpSubKey, false, &pKey);
        if (status != ERROR_SUCCESS)
            return status;
        return Registry::Delete(pKey);
    });
}

// Closing a predefined key does nothing and succeeds.
WINAPI_(LSTATUS) RegCloseKey(HKEY hKey) {
    if (Registry::IsPredefined(hKey))
        return ERROR_SUCCESS;
    return Locked([&](Registry& registry) { return registry.CloseHandle(hKey); });
}
