// Small COM objects that tests hand to the code under test: an object that
// answers IUnknown only and belongs to the test, a class object that makes
// objects of a test's own class, and the reading of a reference count.
#pragma once

#include <windows.h>

#include <atomic>

namespace test_com {

// The reference count, read by taking and giving back one reference.
inline ULONG RefCount(IUnknown* pUnk) {
    pUnk->AddRef();
    return pUnk->Release();
}

// Answers IUnknown only. The test owns it (on the stack or as a member) and
// reads m_nRefs: its last Release does not free it.
class cPlainObject : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRefs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_nRefs; }

    ULONG m_nRefs = 1;  // the test's own
};

// A class object that makes T with new T; a new T holds one reference, which
// CreateInstance gives back after its QueryInterface. The test owns the class
// object and reads m_cRef: its last Release does not free it.
template <class T>
class cTestFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_cRef; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (pOuter != nullptr)
            return CLASS_E_NOAGGREGATION;
        T* pObject = new T;
        const HRESULT hr = pObject->QueryInterface(riid, ppv);
        pObject->Release();
        ++m_cCreated;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    std::atomic<ULONG> m_cRef{1};  // the test's own
    std::atomic<int> m_cCreated{0};
};

}  // namespace test_com
