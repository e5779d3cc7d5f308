// COleObjectFactory: a class object (IClassFactory) for one run-time class,
// the module's list of class objects, and their registry entries.
#pragma once

#include "framework/cmdtarget.h"
#include "framework/string.h"

class COleObjectFactory : public CCmdTarget {
public:
    static const CRuntimeClass classCOleObjectFactory;
    const CRuntimeClass* GetRuntimeClass() const override;

    // Joins the module's list of class objects. A static object: its reference
    // count never frees it.
    COleObjectFactory(REFCLSID clsid, const CRuntimeClass* pRuntimeClass, BOOL bMultiInstance,
                      LPCSTR lpszProgID);
    ~COleObjectFactory() override;

    REFCLSID GetClassID() const { return m_clsid; }
    LPCSTR GetProgID() const { return m_lpszProgID; }
    bool IsRegistered() const { return m_bRegistered; }

    // Marks every class object of the module registered (visible to
    // FindRegistered); in an in-process server the COM runtime is not called.
    static BOOL RegisterAll();
    static void RevokeAll();
    // The registered class object for clsid, or NULL; adds no reference.
    static COleObjectFactory* FindRegistered(REFCLSID clsid);

    // bRegister TRUE writes, for every class object, under HKEY_CLASSES_ROOT:
    // ProgID and CLSID\{clsid} with the ProgID as default value (kept if
    // present), ProgID\CLSID = {clsid}, CLSID\{clsid}\ProgID = ProgID and
    // CLSID\{clsid}\InProcServer32 = the module's file path. FALSE removes nothing.
    static BOOL UpdateRegistryAll(BOOL bRegister);

    // Creates the object through its run-time class; NULL when it cannot.
    virtual CCmdTarget* OnCreateObject();

    void OnFinalRelease() override;  // class objects are static: nothing to free
    const INTERFACE_ENTRY* GetInterfaceMap() const override;

    struct XClassFactory : CInterfacePart<IClassFactory, COleObjectFactory> {
        using CInterfacePart::CInterfacePart;
        HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                 void** ppvObject) override;
        HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;
    } m_xClassFactory{this};

private:
    CLSID m_clsid;
    const CRuntimeClass* m_pRuntimeClass;
    BOOL m_bMultiInstance;
    LPCSTR m_lpszProgID;
    bool m_bRegistered = false;
    COleObjectFactory* m_pNextFactory = nullptr;
    static COleObjectFactory* s_pFirstFactory;
};

// Server locks taken through IClassFactory::LockServer; they keep the module loaded.
void AfxOleLockApp();
void AfxOleUnlockApp();
LONG AfxOleGetLockCount();

// The absolute path of the file the framework (and so the module) was loaded from.
CString AfxGetModuleFileName();
