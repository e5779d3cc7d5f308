// CountedObject: the IUnknown that the stand-in's own heap objects share.
#pragma once

#include <atomic>

#include <windows.h>

namespace win32 {

// Serves IUnknown for Derived, a heap object made with one reference (through
// new) that implements Interface. QueryInterface answers IID_IUnknown and each
// of piids with Interface and a reference added, anything else E_NOINTERFACE
// with *ppvObject cleared; a null ppvObject gives E_POINTER. The last Release
// deletes the object, so Derived makes CountedObject a friend when its
// destructor is private. Every method may be called from any thread.
template <class Derived, class Interface, const IID*... piids>
class CountedObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (!ppvObject)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || (IsEqualIID(riid, *piids) || ...)) {
            *ppvObject = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG cRef = --m_cRef;
        if (cRef == 0)
            delete static_cast<Derived*>(this);
        return cRef;
    }

protected:
    CountedObject() = default;
    ~CountedObject() = default;

private:
    std::atomic<ULONG> m_cRef{1};
};

}  // namespace win32
