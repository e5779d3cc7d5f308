// The COM runtime: initialisation, the class table, creation through the
// registry's InprocServer32 entries, unloading, and task memory.
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/com_objects.h"
#include "win32/test_server.h"

namespace {

// {7A2B9C4F-...}: a class no one serves.
const CLSID kUnknownClass = {0x7A2B9C4F, 0x1D3E, 0x4F50, {0x8A, 0x61, 0x0B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};
// Registered by the fixture with a path that leads to no file, to make loading fail.
const CLSID kMissingFileClass = {0x7A2B9C4E, 0x1D3E, 0x4F50, {0x8A, 0x61, 0x0B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};
// Registered by the fixture with a library that can be loaded but lacks the entry point the
// runtime needs.
const CLSID kNoEntryClass = {0x7A2B9C4D, 0x1D3E, 0x4F50, {0x8A, 0x61, 0x0B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};

// Builds a key such as "CLSID\\{7A2B9C4F-1D3E-4F50-8A61-0B2C3D4E5F60}". The braced text has 38
// characters and StringFromGUID2 adds a terminator, hence the buffer of 39. Narrowing each
// character is enough because the text is plain ASCII.
std::string ClassKey(REFCLSID clsid) {
    OLECHAR wide[39];
    StringFromGUID2(clsid, wide, 39);
    return "CLSID\\" + std::string(wide, wide + 38);
}

// Puts the path in the default value of InprocServer32, where the runtime looks it up.
// RegSetValueA creates the class key on the way.
void RegisterServer(REFCLSID clsid, const char* pszPath) {
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, (ClassKey(clsid) + "\\InprocServer32").c_str(), REG_SZ,
                           pszPath, 0), ERROR_SUCCESS);
}

// The inner key goes first because a key with subkeys cannot be deleted. The results are ignored.
void UnregisterServer(REFCLSID clsid) {
    RegDeleteKeyA(HKEY_CLASSES_ROOT, (ClassKey(clsid) + "\\InprocServer32").c_str());
    RegDeleteKeyA(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str());
}

// RTLD_NOLOAD yields a handle only if the library is already in the process. That handle counts as
// a reference, so it is given back at once; otherwise the check itself would keep the library
// loaded.
bool IsLoaded(const char* pszPath) {
    void* h = dlopen(pszPath, RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

// Asks the object for its number and leaves the caller's reference on pUnk alone. If the interface
// is missing, the answer is 0, which matches neither 7 nor 42.
LONG ValueOf(IUnknown* pUnk) {
    ITestValue* pValue = nullptr;
    EXPECT_EQ(pUnk->QueryInterface(IID_ITestValue, reinterpret_cast<void**>(&pValue)), S_OK);
    LONG lValue = 0;
    if (pValue) {
        EXPECT_EQ(pValue->GetValue(&lValue), S_OK);
        pValue->Release();
    }
    return lValue;
}

// A class object of the test process itself. Its objects answer 7, so they
// are told apart from the loaded server's (42).
class LocalObject final : public test_com::cCountedObject<ITestValue> {
public:
    HRESULT STDMETHODCALLTYPE GetValue(LONG* plValue) override {
        *plValue = 7;
        return S_OK;
    }

private:
    bool Answers(REFIID riid) const override { return IsEqualIID(riid, IID_ITestValue); }
};

using LocalFactory = test_com::cTestFactory<LocalObject>;

// Registers one working server and two broken ones for every test, and checks afterwards that the
// test's own factory has got all its references back.
class Runtime : public testing::Test {
protected:
    void SetUp() override {
        RegisterServer(CLSID_TestServerObject, TEST_SERVER_PATH);
        RegisterServer(kMissingFileClass, "/nonexistent/libnothing.so");
        RegisterServer(kNoEntryClass, NO_ENTRY_LIBRARY_PATH);
    }
    void TearDown() override {
        for (const CLSID* pClsid : {&CLSID_TestServerObject, &kMissingFileClass, &kNoEntryClass})
            UnregisterServer(*pClsid);
        // Once a test has released its objects, this lets the server go, so that the next test
        // does not begin with the library already loaded.
        CoFreeUnusedLibraries();
        EXPECT_EQ(m_factory.m_cRef, 1u);
    }

    // It is a plain member, so its count rests at 1 while no one else holds it. A registration
    // that was not revoked would show up as a higher count in TearDown.
    LocalFactory m_factory;
};

}  // namespace

TEST(CLSIDFromProgID, ReadsTheClassThatTheProgIDNames) {
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Test.ProgID\\CLSID", REG_SZ,
                           "{7a2b9c4f-1d3e-4f50-8a61-0b2c3d4e5f60}", 0),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Test.Garbled\\CLSID", REG_SZ, "not a class", 0),
              ERROR_SUCCESS);
    CLSID clsid = {};
    // Neither the case of the ProgID nor that of the hexadecimal digits in the stored text
    // matters.
    EXPECT_EQ(CLSIDFromProgID(OLESTR("test.progid"), &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, kUnknownClass));
    // An absent key, a text that is not a class identifier and an empty ProgID all give the same
    // error; only null pointers are told apart.
    for (const OLECHAR* pszProgID : {OLESTR("Test.Absent"), OLESTR("Test.Garbled"), OLESTR("")}) {
        EXPECT_EQ(CLSIDFromProgID(pszProgID, &clsid), CO_E_CLASSSTRING);
    }
    EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromProgID(OLESTR("Test.ProgID"), nullptr), E_INVALIDARG);
    // Subkeys are listed before their parents, since a parent can be deleted only when it has no
    // subkeys left.
    for (const char* pszKey : {"Test.ProgID\\CLSID", "Test.ProgID", "Test.Garbled\\CLSID",
                               "Test.Garbled"})
        RegDeleteKeyA(HKEY_CLASSES_ROOT, pszKey);
}

TEST(CoInitialize, AnswersOkFirstThenFalseOnEachThread) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // CoInitialize asks for the apartment-threaded model, yet a further call with the
    // multithreaded one is expected to count as a repeated initialisation here, not as a conflict.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    HRESULT hrOther = E_FAIL;
    std::thread other([&] {
        hrOther = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CoUninitialize();
    });
    // hrOther is written by the other thread, so it may be read only after the join. S_OK there
    // shows that the count is kept for each thread.
    other.join();
    EXPECT_EQ(hrOther, S_OK);
    // Two calls balance the two successful initialisations, S_FALSE included. The S_OK that
    // follows proves the count went back to zero.
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
    CoUninitialize();  // one too many is harmless
    // Only its address is used: the first parameter is reserved and must be null.
    int reserved;
    EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
}

TEST_F(Runtime, CreateInstanceLoadsTheRegisteredServerLibrary) {
    // Each of these contexts contains the in-process server bit, which is what lets the registry
    // entry serve the request. The value 42 identifies the loaded server.
    for (DWORD dwContext : {(DWORD)CLSCTX_INPROC_SERVER, (DWORD)CLSCTX_ALL, (DWORD)CLSCTX_SERVER}) {
        SCOPED_TRACE(dwContext);
        IUnknown* pUnk = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, dwContext, IID_IUnknown,
                                   reinterpret_cast<void**>(&pUnk)), S_OK);
        EXPECT_EQ(ValueOf(pUnk), 42);
        EXPECT_TRUE(IsLoaded(TEST_SERVER_PATH));
        pUnk->Release();
    }
}

// Does in two steps what CoCreateInstance does in one: fetch the class object, then let it create.
// Both pointers are references of the test and are released separately.
TEST_F(Runtime, GetClassObjectAnswersTheServersClassFactory) {
    IClassFactory* pFactory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_TestServerObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&pFactory)), S_OK);
    ITestValue* pValue = nullptr;
    ASSERT_EQ(pFactory->CreateInstance(nullptr, IID_ITestValue, reinterpret_cast<void**>(&pValue)), S_OK);
    LONG lValue = 0;
    EXPECT_EQ(pValue->GetValue(&lValue), S_OK);
    EXPECT_EQ(lValue, 42);
    pValue->Release();
    pFactory->Release();
}

TEST_F(Runtime, FreeUnusedLibrariesUnloadsOnlyServersThatAgree) {
    IUnknown* pUnk = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&pUnk)), S_OK);
    // An object is still alive, so the server does not agree to be unloaded, and the object must
    // still answer after the call.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(TEST_SERVER_PATH));
    EXPECT_EQ(ValueOf(pUnk), 42);
    pUnk->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(TEST_SERVER_PATH));
    // A server that was unloaded is loaded again from its registry entry on the next request.
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&pUnk)), S_OK);
    EXPECT_EQ(ValueOf(pUnk), 42);
    pUnk->Release();
}

// Covers a call to CoFreeUnusedLibraries made from within a creation. The runtime has to hold the
// library itself during that time, because the server counts no living object yet; otherwise the
// code would vanish while it is running.
TEST_F(Runtime, LibraryStaysLoadedWhileItsClassObjectCreates) {
    IUnknown* pUnk = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&pUnk)), S_OK);
    // The first object is needed only to bring the library in, so that the lookup with RTLD_NOLOAD
    // below finds it.
    pUnk->Release();
    void* hServer = dlopen(TEST_SERVER_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(hServer, nullptr);
    auto pfnSetHook = reinterpret_cast<void (*)(void (*)())>(dlsym(hServer, "SetCreateHook"));
    ASSERT_NE(pfnSetHook, nullptr);
    // No object is alive when the hook runs, so the server would agree to go.
    pfnSetHook([] { CoFreeUnusedLibraries(); });
    // The test's own reference has to go before the creation, or it would keep the library loaded
    // and hide a missing hold in the runtime.
    dlclose(hServer);
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&pUnk)), S_OK);
    EXPECT_TRUE(IsLoaded(TEST_SERVER_PATH));
    EXPECT_EQ(ValueOf(pUnk), 42);
    pUnk->Release();
    hServer = dlopen(TEST_SERVER_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(hServer, nullptr);
    // The hook is removed before the library is released for good, and the last check shows that
    // the hold during creation was temporary.
    reinterpret_cast<void (*)(void (*)())>(dlsym(hServer, "SetCreateHook"))(nullptr);
    dlclose(hServer);
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(TEST_SERVER_PATH));
}

TEST_F(Runtime, ClassFoundNowhereIsNotRegistered) {
    // A non-null start value makes it visible that a failing call sets the result to null.
    void* pv = this;
    EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_ALL, IID_IUnknown, &pv), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(pv, nullptr);
    pv = this;
    EXPECT_EQ(CoGetClassObject(kUnknownClass, CLSCTX_ALL, nullptr, IID_IClassFactory, &pv), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(pv, nullptr);
    // The registry serves in-process requests only.
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &pv),
              REGDB_E_CLASSNOTREG);
    HKEY hKey = nullptr;  // a server key without a path
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, (ClassKey(kUnknownClass) + "\\InprocServer32").c_str(), &hKey),
              ERROR_SUCCESS);
    RegCloseKey(hKey);
    // The key exists but has no default value, so the class counts as not registered; there is no
    // path that could fail to load.
    EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_ALL, IID_IUnknown, &pv), REGDB_E_CLASSNOTREG);
    // TearDown removes only the classes that SetUp registered, so this one is cleaned up here.
    UnregisterServer(kUnknownClass);
}

TEST_F(Runtime, UnloadableOrEntrylessLibrariesAreReportedAsSuch) {
    void* pv = this;
    EXPECT_EQ(CoCreateInstance(kMissingFileClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &pv),
              CO_E_DLLNOTFOUND);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(CoCreateInstance(kNoEntryClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &pv),
              CO_E_ERRORINDLL);
    // The library was opened to look for the entry point and must be dropped again on failure,
    // without waiting for CoFreeUnusedLibraries.
    EXPECT_FALSE(IsLoaded(NO_ENTRY_LIBRARY_PATH));
}

TEST_F(Runtime, CreateInstanceFailuresComeFromTheClassObjectWithNullResult) {
    void* pv = this;
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, IID_IStream, &pv),
              E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    // Stands in only as a non-null outer object, which the server's factory refuses because it
    // does not support aggregation.
    LocalObject outer;
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerObject, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &pv),
              CLASS_E_NOAGGREGATION);
    // A null result pointer gives E_POINTER here but E_INVALIDARG from CoGetClassObject below.
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
              E_POINTER);
    EXPECT_EQ(CoGetClassObject(CLSID_TestServerObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, nullptr),
              E_INVALIDARG);
}

TEST_F(Runtime, RegisteredClassObjectComesBeforeTheRegistry) {
    DWORD dwCookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestServerObject, &m_factory, CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &dwCookie), S_OK);
    EXPECT_NE(dwCookie, 0u);
    // The class table holds one reference of its own. Creating and releasing an object leaves the
    // count at 2, and revoking brings it back to 1.
    EXPECT_EQ(m_factory.m_cRef, 2u);
    IUnknown* pUnk = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&pUnk)), S_OK);
    EXPECT_EQ(ValueOf(pUnk), 7);
    pUnk->Release();
    EXPECT_EQ(m_factory.m_cRef, 2u);
    ASSERT_EQ(CoRevokeClassObject(dwCookie), S_OK);
    EXPECT_EQ(m_factory.m_cRef, 1u);
    EXPECT_EQ(CoRevokeClassObject(dwCookie), CO_E_OBJNOTREG);
    // With the registration gone, the same request falls through to the registry and reaches the
    // loaded server, so the answer changes from 7 to 42.
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&pUnk)), S_OK);
    EXPECT_EQ(ValueOf(pUnk), 42);
    pUnk->Release();
}

// A request succeeds if it shares a context bit with the registration, so CLSCTX_ALL finds an
// in-process one. In addition, a local server registered with REGCLS_MULTIPLEUSE serves in-process
// requests. The class has no registry entry, so nothing else can answer when the table does not.
TEST_F(Runtime, RegistrationServesRequestsWhoseContextIncludesIt) {
    struct Case { DWORD dwRegistered; DWORD dwFlags; DWORD dwRequested; HRESULT hr; };
    for (const Case& c : {Case{CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_INPROC_SERVER, S_OK},
                          Case{CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, CLSCTX_ALL, S_OK},
                          Case{CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_INPROC, S_OK},
                          Case{CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
                          Case{CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_INPROC_SERVER, S_OK},
                          Case{CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, CLSCTX_INPROC_HANDLER, REGDB_E_CLASSNOTREG}}) {
        SCOPED_TRACE(testing::Message() << c.dwRegistered << " " << c.dwFlags << " " << c.dwRequested);
        DWORD dwCookie = 0;
        ASSERT_EQ(CoRegisterClassObject(kUnknownClass, &m_factory, c.dwRegistered, c.dwFlags, &dwCookie), S_OK);
        IUnknown* pUnk = nullptr;
        EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, c.dwRequested, IID_IUnknown,
                                   reinterpret_cast<void**>(&pUnk)), c.hr);
        if (pUnk) {
            EXPECT_EQ(ValueOf(pUnk), 7);
            pUnk->Release();
        }
        // Each case must remove its registration, or the next one could be served by it.
        EXPECT_EQ(CoRevokeClassObject(dwCookie), S_OK);
    }
}

TEST_F(Runtime, RegisterRefusesBadArguments) {
    // Starts at a value other than 0 to show that a refused registration clears the cookie.
    DWORD dwCookie = 99;
    EXPECT_EQ(CoRegisterClassObject(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &dwCookie),
              E_INVALIDARG);
    EXPECT_EQ(dwCookie, 0u);
    EXPECT_EQ(CoRegisterClassObject(kUnknownClass, &m_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(CoRegisterClassObject(kUnknownClass, &m_factory, 0, REGCLS_MULTIPLEUSE, &dwCookie), E_INVALIDARG);
    EXPECT_EQ(CoRegisterClassObject(kUnknownClass, &m_factory, CLSCTX_INPROC_SERVER, 0x100, &dwCookie),
              E_INVALIDARG);
    // None of the refused calls may have kept a reference to the factory.
    EXPECT_EQ(m_factory.m_cRef, 1u);
    // 0 never names a registration, which lets callers use it for "none".
    EXPECT_EQ(CoRevokeClassObject(0), CO_E_OBJNOTREG);
}

TEST(TaskMemory, AllocatesReallocatesAndFrees) {
    auto* p = static_cast<char*>(CoTaskMemAlloc(4));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abc", 4);
    // Growing may move the block, so the old pointer is replaced. The 4 bytes written before,
    // terminator included, must survive.
    p = static_cast<char*>(CoTaskMemRealloc(p, 64));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abc");
    // Reallocating to 0 frees the block and answers null, so p must not be freed again afterwards.
    EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr);
    // An allocation of 0 bytes still gives a distinct pointer that has to be freed.
    void* pEmpty = CoTaskMemAlloc(0);
    EXPECT_NE(pEmpty, nullptr);
    CoTaskMemFree(pEmpty);
    CoTaskMemFree(nullptr);
    // Without an old block, reallocation acts as a plain allocation.
    void* pFresh = CoTaskMemRealloc(nullptr, 8);
    EXPECT_NE(pFresh, nullptr);
    CoTaskMemFree(pFresh);
}
