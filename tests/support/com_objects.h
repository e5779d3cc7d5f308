// Small COM objects that tests hand to the code under test: a counted object
// that answers IUnknown and the interfaces a test adds, a class object that
// makes objects of a test's own class, and the reading of a reference count.
#pragma once

#include <windows.h>

#include <atomic>
#include <utility>

namespace test_com {

// The reference count, read by taking and giving back one reference.
inline ULONG RefCount(IUnknown* pUnk) {
    pUnk->AddRef();
    return pUnk->Release();
}

// The counted objects alive now.
inline std::atomic<int> g_nLiveObjects{0};
inline int LiveObjects() { return g_nLiveObjects.load(); }

// A test's COM object implementing I (IUnknown or an interface derived from
// it): it answers IUnknown and what Answers adds, counts its references in
// m_nRefs and its live instances in LiveObjects, both safe to change from
// several threads at once. It starts with one
// reference. One on the stack (or a member) belongs to the test, which keeps
// that reference: Release never frees it. One made with New belongs to its
// references: the last Release frees it as the type New made.
template <class I = IUnknown>
class cCountedObject : public I {
public:
    using Interface = I;

    cCountedObject() { ++g_nLiveObjects; }
    virtual ~cCountedObject() { --g_nLiveObjects; }
    cCountedObject(const cCountedObject&) = delete;
    cCountedObject& operator=(const cCountedObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (!IsEqualIID(riid, IID_IUnknown) && !Answers(riid)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<I*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRefs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --m_nRefs;
        if (n == 0 && m_pFree != nullptr)
            m_pFree(this);
        return n;
    }

    std::atomic<ULONG> m_nRefs{1};

protected:
    // The interfaces answered besides IUnknown.
    virtual bool Answers(REFIID) const { return false; }

private:
    template <class T, class... Args>
    friend T* New(Args&&... args);
    // Set by New. Freeing through it, not with `delete this`, also keeps the
    // compiler from guessing, where a test calls Release through an interface
    // of some other object, that the object is one of these and warning of a
    // free on that path.
    void (*m_pFree)(cCountedObject*) = nullptr;
};

// A new T made from args, holding one reference (the caller's); its last
// Release frees it.
template <class T, class... Args>
T* New(Args&&... args) {
    T* p = new T(std::forward<Args>(args)...);
    p->m_pFree = [](cCountedObject<typename T::Interface>* pObject) {
        delete static_cast<T*>(pObject);
    };
    return p;
}

// Answers IUnknown only.
using cPlainObject = cCountedObject<IUnknown>;

// A class object that makes T with New<T>, which CreateInstance gives back
// after its QueryInterface. The test owns the class object and reads m_cRef:
// its last Release does not free it.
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
        T* pObject = New<T>();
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
