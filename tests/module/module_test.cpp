// The module as a host sees it: the module loaded by its path (or by the COM
// runtime from its registry entries), its class objects, the unload rule,
// self-registration and creation from several threads.
#ifndef _WIN32
#include <dlfcn.h>
#include <strings.h>
#endif

#include <cstdlib>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <cuemark/cuemark.h>

#include "support/library.h"

#ifndef _WIN32
// Registry calls of the module resolve to these (the test exports its symbols),
// so that a test can make one chosen key refuse to open or to be deleted.
// Everything else is passed on to the platform's functions. A Windows DLL
// calls the system's registry directly, so these tests are Linux-only.
namespace {

std::string g_strRefusedOpen;   // RegOpenKeyA refuses this path; empty: none
std::string g_strResistingKey;  // RegDeleteKeyA refuses this key name; empty: none
int g_nDeletionsRefused = 0;
// A walk that keeps retrying the resisting key is let through after this many
// refusals, so that it shows as a count instead of a hang.
constexpr int kMaxRefusals = 100;

bool SameName(const char* a, const std::string& b) {
    return a != nullptr && !b.empty() && strcasecmp(a, b.c_str()) == 0;
}

// The platform's own definition, found after this executable's; NULL if none.
template <class Fn>
Fn NextDefinition(const char* pszName) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, pszName));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) LSTATUS RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey,
                                                                      PHKEY phkResult) {
    if (hKey == HKEY_CLASSES_ROOT && SameName(lpSubKey, g_strRefusedOpen)) {
        if (phkResult != nullptr)
            *phkResult = nullptr;
        return ERROR_ACCESS_DENIED;
    }
    static const auto pfnNext = NextDefinition<LSTATUS (*)(HKEY, LPCSTR, PHKEY)>("RegOpenKeyA");
    return pfnNext != nullptr ? pfnNext(hKey, lpSubKey, phkResult) : ERROR_INVALID_FUNCTION;
}

extern "C" __attribute__((visibility("default"))) LSTATUS RegDeleteKeyA(HKEY hKey,
                                                                        LPCSTR lpSubKey) {
    if (SameName(lpSubKey, g_strResistingKey) && g_nDeletionsRefused < kMaxRefusals) {
        ++g_nDeletionsRefused;
        return ERROR_ACCESS_DENIED;
    }
    static const auto pfnNext = NextDefinition<LSTATUS (*)(HKEY, LPCSTR)>("RegDeleteKeyA");
    return pfnNext != nullptr ? pfnNext(hKey, lpSubKey) : ERROR_INVALID_FUNCTION;
}
#endif

namespace {

const char kCuemarkClassKey[] = "CLSID\\{C3E1A7D2-5B40-4E8A-9F16-2D7B04C9E5A1}";
const char kEnumClassKey[] = "CLSID\\{C3E1A7D3-5B40-4E8A-9F16-2D7B04C9E5A1}";
const char kCuemarkServerKey[] = "CLSID\\{C3E1A7D2-5B40-4E8A-9F16-2D7B04C9E5A1}\\InprocServer32";
// {0B5E2F61-...}: a class this module does not serve.
const CLSID kForeignClass = {
    0x0B5E2F61, 0x7C3A, 0x4D19, {0xA2, 0x44, 0x6E, 0x01, 0x93, 0xB7, 0x5C, 0x28}};
const char kForeignClassKey[] = "CLSID\\{0B5E2F61-7C3A-4D19-A244-6E0193B75C28}";

// A pointer value that no call may leave in an out-parameter it resets.
void* const kUntouched = reinterpret_cast<void*>(0x1);

struct ClassCase {
    const char* pszName;
    const CLSID* pClsid;
    const IID* pIid;  // the object's own interface
};
const ClassCase kClasses[] = {
    {"cuemark", &CLSID_Cuemark, &IID_ICuemark},
    {"enumerator", &CLSID_EnumCuemark, &IID_IEnumCuemark},
};

// The module loaded by its build path, with its four entry points.
class LoadedModule {
public:
    typedef HRESULT(STDAPICALLTYPE* ServerFn)();

    LoadedModule()
        : m_library(CUEMARK_MODULE_PATH),
          GetClassObject(m_library.Function<LPFNGETCLASSOBJECT>("DllGetClassObject")),
          CanUnloadNow(m_library.Function<LPFNCANUNLOADNOW>("DllCanUnloadNow")),
          RegisterServer(m_library.Function<ServerFn>("DllRegisterServer")),
          UnregisterServer(m_library.Function<ServerFn>("DllUnregisterServer")) {}

    bool IsComplete() const {
        return GetClassObject && CanUnloadNow && RegisterServer && UnregisterServer;
    }
    const std::string& Error() const { return m_library.Error(); }

private:
    test_library::cLibrary m_library;

public:
    const LPFNGETCLASSOBJECT GetClassObject;
    const LPFNCANUNLOADNOW CanUnloadNow;
    const ServerFn RegisterServer;
    const ServerFn UnregisterServer;
};

class Module : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_module.IsComplete()) << m_module.Error(); }
    // No test leaves a cuemark, an enumerator or a server lock behind.
    void TearDown() override {
        if (m_module.IsComplete()) {
            EXPECT_EQ(m_module.CanUnloadNow(), S_OK);
        }
    }

    IClassFactory* GetFactory(REFCLSID clsid) {
        IClassFactory* pFactory = nullptr;
        EXPECT_EQ(m_module.GetClassObject(clsid, IID_IClassFactory, (void**)&pFactory), S_OK);
        return pFactory;
    }

    // A new object of the class, held by the caller alone.
    IUnknown* Create(REFCLSID clsid, REFIID riid) {
        IClassFactory* pFactory = GetFactory(clsid);
        if (pFactory == nullptr)
            return nullptr;
        IUnknown* pObject = nullptr;
        EXPECT_EQ(pFactory->CreateInstance(nullptr, riid, (void**)&pObject), S_OK);
        pFactory->Release();
        return pObject;
    }

    LoadedModule m_module;
};

// The registry entries are the process's own: every test starts and ends with
// none of the module's keys, and no registry call refused.
class Registration : public Module {
protected:
    void SetUp() override {
        Module::SetUp();
        ASSERT_EQ(m_module.UnregisterServer(), S_OK);
    }
    void TearDown() override {
#ifndef _WIN32
        g_strRefusedOpen.clear();
        g_strResistingKey.clear();
#endif
        if (m_module.IsComplete()) {
            EXPECT_EQ(m_module.UnregisterServer(), S_OK);
        }
        DeleteForeignClass();
        CoFreeUnusedLibraries();
        Module::TearDown();
    }

    static void AddKey(const std::string& strPath) {
        ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, strPath.c_str(), REG_SZ, "", 0), ERROR_SUCCESS);
    }
    static void DeleteForeignClass() {
        RegDeleteKeyA(HKEY_CLASSES_ROOT,
                      (std::string(kForeignClassKey) + "\\InprocServer32").c_str());
        RegDeleteKeyA(HKEY_CLASSES_ROOT, kForeignClassKey);
    }
};

bool KeyExists(const std::string& strPath) {
    HKEY hKey = nullptr;
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, strPath.c_str(), &hKey) != ERROR_SUCCESS)
        return false;
    RegCloseKey(hKey);
    return true;
}

// The key's default value; "<absent>" when the key is not there.
std::string DefaultValue(const std::string& strPath) {
    char szValue[4096] = {};
    LONG cb = sizeof szValue;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, strPath.c_str(), szValue, &cb) != ERROR_SUCCESS)
        return "<absent>";
    return szValue;
}

// The module's file as loaded, links resolved.
std::string ModuleRealPath() {
#ifdef _WIN32
    char szPath[MAX_PATH];
    HMODULE hModule = GetModuleHandleA(CUEMARK_MODULE_PATH);
    DWORD cch = hModule != nullptr ? GetModuleFileNameA(hModule, szPath, MAX_PATH) : 0;
    return cch > 0 && cch < MAX_PATH ? std::string(szPath, cch) : std::string();
#else
    char* pszResolved = realpath(CUEMARK_MODULE_PATH, nullptr);
    std::string strPath = pszResolved != nullptr ? pszResolved : "";
    std::free(pszResolved);
    return strPath;
#endif
}

// The ID that "GenerateNewID" draws for the object, reached by name through
// IDispatch; 0 when any step fails.
LONG GenerateNewID(IUnknown* pObject) {
    IDispatch* pDispatch = nullptr;
    if (pObject->QueryInterface(IID_IDispatch, (void**)&pDispatch) != S_OK)
        return 0;
    OLECHAR szName[] = OLESTR("GenerateNewID");
    LPOLESTR names[] = {szName};
    DISPID dispid = DISPID_UNKNOWN;
    DISPPARAMS noArgs = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    LONG lID = 0;
    if (pDispatch->GetIDsOfNames(IID_NULL, names, 1, GetUserDefaultLCID(), &dispid) == S_OK &&
        pDispatch->Invoke(dispid, IID_NULL, GetUserDefaultLCID(), DISPATCH_METHOD, &noArgs, &result,
                          nullptr, nullptr) == S_OK &&
        result.vt == VT_I4)
        lID = result.lVal;
    VariantClear(&result);
    pDispatch->Release();
    return lID;
}

TEST_F(Module, ClassObjectsAnswerIClassFactoryAndIUnknown) {
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.pszName);
        IClassFactory* pFactory = nullptr;
        IUnknown* pUnknown = nullptr;
        ASSERT_EQ(m_module.GetClassObject(*c.pClsid, IID_IClassFactory, (void**)&pFactory), S_OK);
        ASSERT_EQ(m_module.GetClassObject(*c.pClsid, IID_IUnknown, (void**)&pUnknown), S_OK);
        ASSERT_NE(pFactory, nullptr);
        ASSERT_NE(pUnknown, nullptr);
        IUnknown* pFactoryUnknown = nullptr;
        EXPECT_EQ(pFactory->QueryInterface(IID_IUnknown, (void**)&pFactoryUnknown), S_OK);
        EXPECT_EQ(pFactoryUnknown, pUnknown);
        pFactoryUnknown->Release();
        pUnknown->Release();
        pFactory->Release();
    }
    IUnknown* pCuemarkClass = nullptr;
    IUnknown* pEnumClass = nullptr;
    ASSERT_EQ(m_module.GetClassObject(CLSID_Cuemark, IID_IUnknown, (void**)&pCuemarkClass), S_OK);
    ASSERT_EQ(m_module.GetClassObject(CLSID_EnumCuemark, IID_IUnknown, (void**)&pEnumClass), S_OK);
    EXPECT_NE(pCuemarkClass, pEnumClass);
    pCuemarkClass->Release();
    pEnumClass->Release();
}

TEST_F(Module, ClassObjectRefusesTheObjectsInterfaces) {
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.pszName);
        void* pv = kUntouched;
        EXPECT_EQ(m_module.GetClassObject(*c.pClsid, *c.pIid, &pv), E_NOINTERFACE);
        EXPECT_EQ(pv, nullptr);
    }
}

TEST_F(Module, UnknownClassIsNotAvailableAndOutPointerIsNull) {
    // An interface identifier of the library is no class identifier either.
    for (const CLSID* pClsid : {&kForeignClass, &IID_ICuemark, &GUID_NULL}) {
        void* pv = kUntouched;
        EXPECT_EQ(m_module.GetClassObject(*pClsid, IID_IClassFactory, &pv),
                  CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(pv, nullptr);
    }
}

TEST_F(Module, GetClassObjectRefusesNullOutPointer) {
    EXPECT_EQ(m_module.GetClassObject(CLSID_Cuemark, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(m_module.GetClassObject(kForeignClass, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(Module, CreateInstanceRefusesAggregationForBothClasses) {
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.pszName);
        IClassFactory* pFactory = GetFactory(*c.pClsid);
        ASSERT_NE(pFactory, nullptr);
        // Any live IUnknown serves as the would-be outer object.
        for (const IID* pIid : {&IID_IUnknown, c.pIid}) {
            void* pv = kUntouched;
            EXPECT_EQ(pFactory->CreateInstance(pFactory, *pIid, &pv), CLASS_E_NOAGGREGATION);
            EXPECT_EQ(pv, nullptr);
        }
        EXPECT_EQ(m_module.CanUnloadNow(), S_OK);
        pFactory->Release();
    }
}

TEST_F(Module, CreateInstanceRefusesNullOutPointer) {
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.pszName);
        IClassFactory* pFactory = GetFactory(*c.pClsid);
        ASSERT_NE(pFactory, nullptr);
        EXPECT_EQ(pFactory->CreateInstance(nullptr, *c.pIid, nullptr), E_POINTER);
        EXPECT_EQ(m_module.CanUnloadNow(), S_OK);
        pFactory->Release();
    }
}

TEST_F(Module, CreatedObjectIsHeldByTheCallerAlone) {
    struct Case {
        const char* pszName;
        const CLSID* pClsid;
        const IID* pIid;
    };
    for (const Case& c : {Case{"cuemark as ICuemark", &CLSID_Cuemark, &IID_ICuemark},
                          Case{"cuemark as IUnknown", &CLSID_Cuemark, &IID_IUnknown},
                          Case{"cuemark as IDispatch", &CLSID_Cuemark, &IID_IDispatch},
                          Case{"enumerator as IEnumCuemark", &CLSID_EnumCuemark, &IID_IEnumCuemark},
                          Case{"enumerator as IUnknown", &CLSID_EnumCuemark, &IID_IUnknown}}) {
        SCOPED_TRACE(c.pszName);
        IUnknown* pObject = Create(*c.pClsid, *c.pIid);
        ASSERT_NE(pObject, nullptr);
        EXPECT_EQ(pObject->Release(), 0u);
        EXPECT_EQ(m_module.CanUnloadNow(), S_OK);
    }
    CoUninitialize();
}

TEST_F(Module, CreateInstanceForAnUnansweredInterfaceLeavesNothingAlive) {
    // A cuemark does not answer IPersist; an enumerator does not answer ICuemark.
    for (const ClassCase& c : {ClassCase{"cuemark", &CLSID_Cuemark, &IID_IPersist},
                               ClassCase{"enumerator", &CLSID_EnumCuemark, &IID_ICuemark}}) {
        SCOPED_TRACE(c.pszName);
        IClassFactory* pFactory = GetFactory(*c.pClsid);
        ASSERT_NE(pFactory, nullptr);
        void* pv = kUntouched;
        EXPECT_EQ(pFactory->CreateInstance(nullptr, *c.pIid, &pv), E_NOINTERFACE);
        EXPECT_EQ(pv, nullptr);
        EXPECT_EQ(m_module.CanUnloadNow(), S_OK);
        pFactory->Release();
    }
}

TEST_F(Module, CanUnloadWithNothingAlive) { EXPECT_EQ(m_module.CanUnloadNow(), S_OK); }

TEST_F(Module, LiveCuemarkOrEnumeratorKeepsTheModuleLoaded) {
    IUnknown* pCuemark = Create(CLSID_Cuemark, IID_ICuemark);
    IUnknown* pEnum = Create(CLSID_EnumCuemark, IID_IEnumCuemark);
    ASSERT_NE(pCuemark, nullptr);
    ASSERT_NE(pEnum, nullptr);
    EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE);
    pCuemark->Release();
    EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE) << "the enumerator is still alive";
    IUnknown* pSecond = Create(CLSID_Cuemark, IID_IUnknown);
    pEnum->Release();
    EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE) << "a cuemark is still alive";
    pSecond->Release();
    EXPECT_EQ(m_module.CanUnloadNow(), S_OK);
}

TEST_F(Module, ServerLockKeepsTheModuleLoadedUntilUnlocked) {
    IClassFactory* pCuemarkClass = GetFactory(CLSID_Cuemark);
    IClassFactory* pEnumClass = GetFactory(CLSID_EnumCuemark);
    ASSERT_NE(pCuemarkClass, nullptr);
    ASSERT_NE(pEnumClass, nullptr);

    EXPECT_EQ(pCuemarkClass->LockServer(TRUE), S_OK);
    EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE);
    // Locks are counted for the module, whichever class object took them.
    EXPECT_EQ(pEnumClass->LockServer(TRUE), S_OK);
    EXPECT_EQ(pCuemarkClass->LockServer(FALSE), S_OK);
    EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE) << "one lock is still held";
    EXPECT_EQ(pCuemarkClass->LockServer(FALSE), S_OK);
    EXPECT_EQ(m_module.CanUnloadNow(), S_OK);

    // An unlock without a lock does not bank a credit against the next lock.
    EXPECT_EQ(pEnumClass->LockServer(FALSE), S_OK);
    EXPECT_EQ(pEnumClass->LockServer(TRUE), S_OK);
    EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(pEnumClass->LockServer(FALSE), S_OK);

    pEnumClass->Release();
    pCuemarkClass->Release();
}

TEST_F(Module, CuemarksMadeOnSeveralThreadsGetDistinctIdsAndAllGo) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    constexpr int kHeldAtOnce = 4;
    std::promise<void> start;
    std::shared_future<void> go = start.get_future().share();
    std::vector<std::vector<LONG>> ids(kThreads);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            go.wait();
            IClassFactory* pFactory = nullptr;
            if (m_module.GetClassObject(CLSID_Cuemark, IID_IClassFactory, (void**)&pFactory) !=
                S_OK) {
                ++failures[t];
                return;
            }
            for (int r = 0; r < kRounds; ++r) {
                ICuemark* held[kHeldAtOnce] = {};
                for (ICuemark*& pCuemark : held) {
                    if (pFactory->CreateInstance(nullptr, IID_ICuemark, (void**)&pCuemark) !=
                        S_OK) {
                        ++failures[t];
                        continue;
                    }
                    LONG lID = 0;
                    if (pCuemark->GetID(&lID) == S_OK)
                        ids[t].push_back(lID);
                    else
                        ++failures[t];
                    // Drawn while the other threads draw theirs too.
                    ids[t].push_back(GenerateNewID(pCuemark));
                }
                for (ICuemark* pCuemark : held)
                    if (pCuemark != nullptr)
                        pCuemark->Release();
            }
            pFactory->Release();
        });
    start.set_value();
    for (std::thread& thread : threads)
        thread.join();

    std::set<LONG> distinct;
    size_t nIDs = 0;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        nIDs += ids[t].size();
        distinct.insert(ids[t].begin(), ids[t].end());
    }
    EXPECT_EQ(nIDs, (size_t)kThreads * kRounds * kHeldAtOnce * 2);
    EXPECT_EQ(distinct.size(), nIDs);
    EXPECT_EQ(distinct.count(0), 0u);
    EXPECT_EQ(m_module.CanUnloadNow(), S_OK);
}

TEST_F(Registration, RegisterWritesTheKeysOfBothClasses) {
    const std::string strModule = ModuleRealPath();
    ASSERT_FALSE(strModule.empty());
    ASSERT_EQ(m_module.RegisterServer(), S_OK);
    struct Case {
        const char* pszProgID;
        const char* pszClassKey;
        const char* pszClsid;
    };
    for (const Case& c :
         {Case{"Velk Cuemark Engine", kCuemarkClassKey, "{C3E1A7D2-5B40-4E8A-9F16-2D7B04C9E5A1}"},
          Case{"Velk Timeline Engine Enumerator", kEnumClassKey,
               "{C3E1A7D3-5B40-4E8A-9F16-2D7B04C9E5A1}"}}) {
        SCOPED_TRACE(c.pszProgID);
        const std::string strClassKey = c.pszClassKey;
        EXPECT_EQ(DefaultValue(c.pszProgID), c.pszProgID);
        EXPECT_EQ(DefaultValue(std::string(c.pszProgID) + "\\CLSID"), c.pszClsid);
        EXPECT_EQ(DefaultValue(strClassKey), c.pszProgID);
        EXPECT_EQ(DefaultValue(strClassKey + "\\ProgID"), c.pszProgID);
        EXPECT_EQ(DefaultValue(strClassKey + "\\InprocServer32"), strModule);
    }
}

TEST_F(Registration, OnlyTheCuemarkClassDeclaresThreadingModelBoth) {
    ASSERT_EQ(m_module.RegisterServer(), S_OK);
    HKEY hKey = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, kCuemarkServerKey, &hKey), ERROR_SUCCESS);
    DWORD dwType = REG_NONE;
    BYTE data[16] = {};
    DWORD cbData = sizeof data;
    EXPECT_EQ(RegQueryValueExA(hKey, "ThreadingModel", nullptr, &dwType, data, &cbData),
              ERROR_SUCCESS);
    RegCloseKey(hKey);
    EXPECT_EQ(dwType, (DWORD)REG_SZ);
    ASSERT_EQ(cbData, 5u);
    EXPECT_EQ(std::memcmp(data, "Both", 5), 0);

    ASSERT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT,
                          (std::string(kEnumClassKey) + "\\InprocServer32").c_str(), &hKey),
              ERROR_SUCCESS);
    cbData = sizeof data;
    EXPECT_EQ(RegQueryValueExA(hKey, "ThreadingModel", nullptr, &dwType, data, &cbData),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(hKey);
}

TEST_F(Registration, RegisterKeepsDefaultValuesAlreadyThere) {
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, CUEMARK_PROGID, REG_SZ, "Host's own title", 0),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, kCuemarkClassKey, REG_SZ, "Host's own class", 0),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, (std::string(kCuemarkClassKey) + "\\ProgID").c_str(),
                           REG_SZ, "stale", 0),
              ERROR_SUCCESS);
    ASSERT_EQ(m_module.RegisterServer(), S_OK);
    EXPECT_EQ(DefaultValue(CUEMARK_PROGID), "Host's own title");
    EXPECT_EQ(DefaultValue(kCuemarkClassKey), "Host's own class");
    EXPECT_EQ(DefaultValue(std::string(kCuemarkClassKey) + "\\ProgID"), CUEMARK_PROGID);
    EXPECT_EQ(DefaultValue(std::string(CUEMARK_PROGID) + "\\CLSID"),
              "{C3E1A7D2-5B40-4E8A-9F16-2D7B04C9E5A1}");
    EXPECT_EQ(DefaultValue(kCuemarkServerKey), ModuleRealPath());
}

TEST_F(Registration, CoCreateInstanceLoadsTheRegisteredModule) {
    // The system's runtime serves initialised threads only, and creates an
    // object without a threading model (the enumerator's) in a single-threaded
    // apartment: a host's own, so that the caller gets the object itself.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    void* pv = kUntouched;
    EXPECT_EQ(CoCreateInstance(CLSID_Cuemark, nullptr, CLSCTX_INPROC_SERVER, IID_ICuemark, &pv),
              REGDB_E_CLASSNOTREG);
    ASSERT_EQ(m_module.RegisterServer(), S_OK);
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.pszName);
        IUnknown* pObject = nullptr;
        ASSERT_EQ(
            CoCreateInstance(*c.pClsid, nullptr, CLSCTX_INPROC_SERVER, *c.pIid, (void**)&pObject),
            S_OK);
        ASSERT_NE(pObject, nullptr);
        // The runtime loaded the very module this test holds: it counts the object.
        EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE);
        EXPECT_EQ(pObject->Release(), 0u);
        EXPECT_EQ(m_module.CanUnloadNow(), S_OK);
    }
}

TEST_F(Registration, UnregisterTwiceRemovesAllFourTrees) {
    ASSERT_EQ(m_module.RegisterServer(), S_OK);
    // Keys below the module's own are part of its trees; another class is not.
    AddKey(std::string(kCuemarkServerKey) + "\\Host\\Nested");
    AddKey(std::string(kForeignClassKey) + "\\InprocServer32");
    EXPECT_EQ(m_module.UnregisterServer(), S_OK);
    EXPECT_EQ(m_module.UnregisterServer(), S_OK);
    for (const char* pszKey :
         {CUEMARK_PROGID, CUEMARK_ENUM_PROGID, kCuemarkClassKey, kEnumClassKey}) {
        SCOPED_TRACE(pszKey);
        EXPECT_FALSE(KeyExists(pszKey));
    }
    EXPECT_TRUE(KeyExists(std::string(kForeignClassKey) + "\\InprocServer32"));
}

#ifndef _WIN32
TEST_F(Registration, UnopenableServerKeyFailsRegistration) {
    struct Case {
        const char* pszRefused;  // the key RegOpenKeyA refuses
        HRESULT hrExpected;
        bool bServerKeyWritten;
    };
    // Refusing the class key stops the writes of that class object, so its
    // InprocServer32 key is never made and opening it finds nothing.
    for (const Case& c :
         {Case{kCuemarkServerKey, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), true},
          Case{kCuemarkClassKey, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), false}}) {
        SCOPED_TRACE(c.pszRefused);
        ASSERT_EQ(m_module.UnregisterServer(), S_OK);
        g_strRefusedOpen = c.pszRefused;
        const HRESULT hr = m_module.RegisterServer();
        g_strRefusedOpen.clear();
        EXPECT_TRUE(FAILED(hr));
        EXPECT_EQ(hr, c.hrExpected);

        HKEY hKey = nullptr;
        ASSERT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, kCuemarkServerKey, &hKey) == ERROR_SUCCESS,
                  c.bServerKeyWritten);
        if (hKey != nullptr) {
            DWORD cbData = 0;
            EXPECT_EQ(RegQueryValueExA(hKey, "ThreadingModel", nullptr, nullptr, nullptr, &cbData),
                      ERROR_FILE_NOT_FOUND);
            RegCloseKey(hKey);
        }
        EXPECT_EQ(DefaultValue(std::string(kEnumClassKey) + "\\InprocServer32"), ModuleRealPath())
            << "the other class object registers all the same";
    }
}

TEST_F(Registration, UnregisterStepsOverAKeyThatResistsDeletion) {
    ASSERT_EQ(m_module.RegisterServer(), S_OK);
    // InprocServer32 comes before ProgID below the class key, so the resisting
    // key is met before a sibling that can still go.
    AddKey(std::string(kCuemarkServerKey) + "\\Pinned");
    g_strResistingKey = "Pinned";
    g_nDeletionsRefused = 0;

    EXPECT_EQ(m_module.UnregisterServer(), S_OK);
    EXPECT_EQ(g_nDeletionsRefused, 1) << "the resisting key was retried";
    EXPECT_TRUE(KeyExists(std::string(kCuemarkServerKey) + "\\Pinned"));
    EXPECT_FALSE(KeyExists(std::string(kCuemarkClassKey) + "\\ProgID"));
    for (const char* pszKey : {CUEMARK_PROGID, CUEMARK_ENUM_PROGID, kEnumClassKey}) {
        SCOPED_TRACE(pszKey);
        EXPECT_FALSE(KeyExists(pszKey));
    }

    g_strResistingKey.clear();
    EXPECT_EQ(m_module.UnregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(kCuemarkClassKey));
}
#endif

}  // namespace
