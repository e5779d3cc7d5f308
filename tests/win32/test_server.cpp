// A small in-process server: one class whose objects answer ITestValue with 42.
// DllCanUnloadNow answers S_OK when no object is alive and no lock is held.
// SetCreateHook installs a function that CreateInstance calls before it makes
// the object.
#include <atomic>

#include "test_server.h"

#define TEST_SERVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<LONG> g_cObjects{0};
std::atomic<LONG> g_cLocks{0};
std::atomic<void (*)()> g_pfnCreateHook{nullptr};

class TestObject final : public ITestValue {
public:
    TestObject() { ++g_cObjects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITestValue)) {
            *ppv = static_cast<ITestValue*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG cRef = --m_cRef;
        if (cRef == 0)
            delete this;
        return cRef;
    }
    HRESULT STDMETHODCALLTYPE GetValue(LONG* plValue) override {
        if (!plValue)
            return E_POINTER;
        *plValue = 42;
        return S_OK;
    }

private:
    ~TestObject() { --g_cObjects; }
    std::atomic<ULONG> m_cRef{1};
};

// A static class object: its references do not keep the library loaded.
class TestFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter)
            return CLASS_E_NOAGGREGATION;
        if (void (*pfnHook)() = g_pfnCreateHook)
            pfnHook();
        TestObject* pObject = new TestObject;
        const HRESULT hr = pObject->QueryInterface(riid, ppv);
        pObject->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
        fLock ? ++g_cLocks : --g_cLocks;
        return S_OK;
    }
};

TestFactory g_factory;

}  // namespace

TEST_SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_TestServerObject))
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

TEST_SERVER_EXPORT HRESULT DllCanUnloadNow() {
    return g_cObjects == 0 && g_cLocks == 0 ? S_OK : S_FALSE;
}

TEST_SERVER_EXPORT void SetCreateHook(void (*pfnHook)()) { g_pfnCreateHook = pfnHook; }
