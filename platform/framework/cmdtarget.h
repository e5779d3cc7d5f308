// CCmdTarget: one reference count for all of an object's interfaces, an
// interface table answered in its given order, and a dispatch map served
// through IDispatch.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>

#include "framework/exceptions.h"
#include "framework/object.h"

class CCmdTarget;

// The result that a COM method reports for a framework exception: the memory
// exception gives E_OUTOFMEMORY, an OLE exception its failure code, a dispatch
// exception its error code, any other E_FAIL.
HRESULT AfxResultFromException(const CException* pException);

// Runs fn, which returns an HRESULT, so that no exception leaves a COM method.
// A framework exception is turned into its result and deleted, std::bad_alloc
// gives E_OUTOFMEMORY and anything else E_UNEXPECTED.
template <class Fn>
HRESULT AfxComFrame(Fn&& fn) noexcept {
    try {
        return fn();
    } catch (CException* pException) {
        HRESULT hr = AfxResultFromException(pException);
        pException->Delete();
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// One row of an interface table. pfnGet gives the interface part of the object,
// or NULL while that interface is not available (answered E_NOINTERFACE).
struct INTERFACE_ENTRY {
    const IID* piid;  // NULL ends the table
    IUnknown* (*pfnGet)(CCmdTarget* pTarget);
};

// One automation method without parameters. pfn stores its result in *pResult
// (already VariantInit'ed) and returns S_OK or a failure result.
struct DISPATCH_ENTRY {
    const char* lpszName;  // NULL ends the map
    DISPID dispid;
    HRESULT (*pfn)(CCmdTarget* pTarget, VARIANT* pResult);
};

// The base of an interface part: an interface implementation that lives inside
// its owner and forwards the IUnknown methods to the owner's common count.
template <class Interface, class Owner>
struct CInterfacePart : Interface {
    explicit CInterfacePart(Owner* pOwner) : m_pOwner(pOwner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return m_pOwner->ExternalQueryInterface(&riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_pOwner->ExternalAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_pOwner->ExternalRelease(); }

    Owner* m_pOwner;
};

// An interface part that its owner derives from, so that the part finds its
// owner by converting itself to the class derived from it and costs the owner
// its table pointer alone. Part is the derived part, a base class of Owner.
template <class Interface, class Owner, class Part>
struct CEmbeddedPart : Interface {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return GetOwner()->ExternalQueryInterface(&riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return GetOwner()->ExternalAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return GetOwner()->ExternalRelease(); }

    Owner* GetOwner() const {
        static_assert(std::is_base_of_v<Part, Owner>, "the owner derives from its part");
        return static_cast<Owner*>(const_cast<Part*>(static_cast<const Part*>(this)));
    }
};

// Serves IDispatch from the owner's dispatch map; there is no type information
// (GetTypeInfo gives DISP_E_BADINDEX). GetIDsOfNames matches the member name
// without regard to case; parameter names are never known (DISP_E_UNKNOWNNAME,
// DISPID_UNKNOWN written for each name not found). Invoke checks, in this
// order: riid IID_NULL (DISP_E_UNKNOWNINTERFACE), a member with that dispid and
// a method or property-get call (DISP_E_MEMBERNOTFOUND), pDispParams present
// (E_INVALIDARG), no arguments (DISP_E_BADPARAMCOUNT), no named arguments
// (DISP_E_NONAMEDARGS). The method's result moves into pVarResult, or is
// cleared when pVarResult is NULL; a failing method leaves pVarResult untouched.
struct CCmdTargetDispatch : CEmbeddedPart<IDispatch, CCmdTarget, CCmdTargetDispatch> {
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                            LCID lcid, DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                     EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
};

class CCmdTarget : public CObject, public CCmdTargetDispatch {
    DECLARE_DYNAMIC(CCmdTarget)
    // The IDispatch part, by the name its methods are defined with.
    using XDispatch = CCmdTargetDispatch;

    CCmdTarget();  // reference count 1
    ~CCmdTarget() override;

    // Look riid up in GetInterfaceMap() in table order. IID_IUnknown is answered
    // with the first available entry. S_OK with a reference added, E_NOINTERFACE
    // (and *ppv NULL) otherwise; E_POINTER when ppv is NULL.
    HRESULT ExternalQueryInterface(const IID* piid, void** ppv);
    ULONG ExternalAddRef();
    // At zero calls OnFinalRelease.
    ULONG ExternalRelease();
    ULONG GetRefCount() const { return (ULONG)m_dwRef.load(); }

    virtual void OnFinalRelease();  // deletes the object
    virtual const INTERFACE_ENTRY* GetInterfaceMap() const;
    virtual const DISPATCH_ENTRY* GetDispatchMap() const;

    // Makes the IDispatch part answerable; objects with a dispatch map call it.
    void EnableAutomation();
    // The IDispatch part that serves GetDispatchMap(); NULL until EnableAutomation.
    IDispatch* GetIDispatch();

protected:
    std::atomic<LONG> m_dwRef{1};
    bool m_bAutomation = false;
};
