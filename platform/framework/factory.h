// COleObjectFactory: a class object (IClassFactory) for one run-time class,
// the module's list of class objects, and their registry entries.
#pragma once

#include "framework/cmdtarget.h"
#include "framework/string.h"

class COleObjectFactory : public CCmdTarget {
    DECLARE_DYNAMIC(COleObjectFactory)

    // Joins the module's list of class objects. A static object: its reference
    // count never frees it. bMultiInstance has no effect: an in-process server
    // serves every request from one class object.
    COleObjectFactory(REFCLSID clsid, const CRuntimeClass* pRuntimeClass, BOOL bMultiInstance,
                      LPCSTR lpszProgID);
    ~COleObjectFactory() override;

    REFCLSID GetClassID() const { return m_clsid; }
    LPCSTR GetProgID() const { return m_lpszProgID; }
    bool IsRegistered() const { return m_bRegistered.load(); }

    // Marks every class object of the module registered (visible to
    // FindRegistered); in an in-process server the COM runtime is not called.
    static BOOL RegisterAll();
    // Clears every mark that RegisterAll set.
    static void RevokeAll();
    // The registered class object for clsid, or NULL; adds no reference.
    static COleObjectFactory* FindRegistered(REFCLSID clsid);

    // bRegister TRUE writes, for every class object, under HKEY_CLASSES_ROOT:
    // ProgID and CLSID\{clsid} with the ProgID as default value (a non-empty
    // default value already there is kept), then, only when both were handled
    // without a registry error, ProgID\CLSID = {clsid}, CLSID\{clsid}\ProgID =
    // ProgID and CLSID\{clsid}\InprocServer32 = the module's file path. A class
    // object without a ProgID has no entries. TRUE when every write succeeded.
    // FALSE removes nothing and returns TRUE.
    static BOOL UpdateRegistryAll(BOOL bRegister);

    // Creates the object through its run-time class (reference count 1, owned by
    // the caller); NULL when the class is not creatable or not a CCmdTarget.
    // Allocation failure raises CMemoryException.
    virtual CCmdTarget* OnCreateObject();

    void OnFinalRelease() override;  // class objects are static: nothing to free
    const INTERFACE_ENTRY* GetInterfaceMap() const override;

    // CreateInstance refuses aggregation; it creates the object, queries it for
    // riid and drops the creation reference, so that on success the caller holds
    // the only reference and on failure the object is gone. LockServer counts
    // server locks (AfxOleLockApp/AfxOleUnlockApp).
    struct XClassFactory : CInterfacePart<IClassFactory, COleObjectFactory> {
        using CInterfacePart::CInterfacePart;
        HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                 void** ppvObject) override;
        HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;
    } m_xClassFactory{this};

private:
    CLSID m_clsid;
    const CRuntimeClass* m_pRuntimeClass;
    LPCSTR m_lpszProgID;
    std::atomic<bool> m_bRegistered{false};
    COleObjectFactory* m_pNextFactory = nullptr;
    static COleObjectFactory* s_pFirstFactory;
};

// Server locks taken through IClassFactory::LockServer. The count is atomic and
// an unlock without a lock leaves it at 0.
void AfxOleLockApp();
void AfxOleUnlockApp();
LONG AfxOleGetLockCount();

// The absolute path, links resolved, of the file the framework code was loaded
// from: the module's shared object, or the executable it is linked into. Empty
// when it cannot be found.
CString AfxGetModuleFileName();
