// CCmdTarget: the shared reference count, the interface table walk and the
// IDispatch part that serves a dispatch map.
#include "framework/cmdtarget.h"

#include <cstddef>

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

HRESULT AfxResultFromException(const CException* pException) {
    if (pException->IsKindOf(RUNTIME_CLASS(CMemoryException)))
        return E_OUTOFMEMORY;
    if (pException->IsKindOf(RUNTIME_CLASS(COleException))) {
        SCODE sc = static_cast<const COleException*>(pException)->m_sc;
        return FAILED(sc) ? sc : E_FAIL;
    }
    if (pException->IsKindOf(RUNTIME_CLASS(COleDispatchException))) {
        SCODE sc = static_cast<const COleDispatchException*>(pException)->m_scError;
        return FAILED(sc) ? sc : E_FAIL;
    }
    return E_FAIL;
}

namespace {

IUnknown* GetDispatchPart(CCmdTarget* pTarget) { return pTarget->GetIDispatch(); }

const INTERFACE_ENTRY s_defaultInterfaceMap[] = {
    {&IID_IDispatch, &GetDispatchPart},
    {nullptr, nullptr},
};

const DISPATCH_ENTRY s_emptyDispatchMap[] = {
    {nullptr, 0, nullptr},
};

// ASCII letters fold to lower case; every other character stands for itself.
OLECHAR FoldCase(OLECHAR c) { return (c >= 'A' && c <= 'Z') ? (OLECHAR)(c + 32) : c; }

// True when the OLE name equals the map's ASCII name without regard to case.
bool NameMatches(LPCOLESTR pszName, const char* lpszMapName) {
    for (;; ++pszName, ++lpszMapName) {
        OLECHAR a = FoldCase(*pszName);
        OLECHAR b = FoldCase((OLECHAR)(unsigned char)*lpszMapName);
        if (a != b)
            return false;
        if (a == 0)
            return true;
    }
}

const DISPATCH_ENTRY* FindByName(const DISPATCH_ENTRY* pMap, LPCOLESTR pszName) {
    if (pMap == nullptr || pszName == nullptr)
        return nullptr;
    for (; pMap->lpszName != nullptr; ++pMap)
        if (NameMatches(pszName, pMap->lpszName))
            return pMap;
    return nullptr;
}

const DISPATCH_ENTRY* FindByID(const DISPATCH_ENTRY* pMap, DISPID dispid) {
    if (pMap == nullptr)
        return nullptr;
    for (; pMap->lpszName != nullptr; ++pMap)
        if (pMap->dispid == dispid)
            return pMap;
    return nullptr;
}

}  // namespace

CCmdTarget::CCmdTarget() = default;
CCmdTarget::~CCmdTarget() = default;

HRESULT CCmdTarget::ExternalQueryInterface(const IID* piid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (piid == nullptr)
        return E_INVALIDARG;
    return AfxComFrame([&]() -> HRESULT {
        const INTERFACE_ENTRY* pEntry = GetInterfaceMap();
        bool bAnyEntry = IsEqualIID(*piid, IID_IUnknown);
        for (; pEntry != nullptr && pEntry->piid != nullptr; ++pEntry) {
            if (!bAnyEntry && !IsEqualIID(*piid, *pEntry->piid))
                continue;
            // An entry whose part is not available answers nothing; the walk goes on.
            IUnknown* pUnk = pEntry->pfnGet != nullptr ? pEntry->pfnGet(this) : nullptr;
            if (pUnk == nullptr)
                continue;
            pUnk->AddRef();
            *ppv = pUnk;
            return S_OK;
        }
        return E_NOINTERFACE;
    });
}

ULONG CCmdTarget::ExternalAddRef() { return (ULONG)(m_dwRef.fetch_add(1) + 1); }

ULONG CCmdTarget::ExternalRelease() {
    // A count already at zero stays there: a surplus Release on an object that
    // does not free itself (a static class object) must not call OnFinalRelease again.
    LONG lOld = m_dwRef.load();
    do {
        if (lOld <= 0)
            return 0;
    } while (!m_dwRef.compare_exchange_weak(lOld, lOld - 1));
    if (lOld == 1) {
        OnFinalRelease();  // may delete this: touch no member afterwards
        return 0;
    }
    return (ULONG)(lOld - 1);
}

void CCmdTarget::OnFinalRelease() { delete this; }

const INTERFACE_ENTRY* CCmdTarget::GetInterfaceMap() const { return s_defaultInterfaceMap; }

const DISPATCH_ENTRY* CCmdTarget::GetDispatchMap() const { return s_emptyDispatchMap; }

void CCmdTarget::EnableAutomation() { m_bAutomation = true; }

IDispatch* CCmdTarget::GetIDispatch() {
    return m_bAutomation ? static_cast<XDispatch*>(this) : nullptr;
}

HRESULT CCmdTarget::XDispatch::GetTypeInfoCount(UINT* pctinfo) {
    if (pctinfo == nullptr)
        return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT CCmdTarget::XDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo != nullptr)
        *ppTInfo = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT CCmdTarget::XDispatch::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                             LCID, DISPID* rgDispId) {
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (cNames == 0)
        return E_INVALIDARG;
    if (rgszNames == nullptr || rgDispId == nullptr)
        return E_POINTER;
    return AfxComFrame([&]() -> HRESULT {
        HRESULT hr = S_OK;
        const DISPATCH_ENTRY* pEntry = FindByName(GetOwner()->GetDispatchMap(), rgszNames[0]);
        rgDispId[0] = pEntry != nullptr ? pEntry->dispid : DISPID_UNKNOWN;
        if (pEntry == nullptr)
            hr = DISP_E_UNKNOWNNAME;
        // The map's methods take no parameters, so no parameter name is known.
        for (UINT i = 1; i < cNames; ++i) {
            rgDispId[i] = DISPID_UNKNOWN;
            hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    });
}

HRESULT CCmdTarget::XDispatch::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                                      DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO*,
                                      UINT*) {
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    return AfxComFrame([&]() -> HRESULT {
        const DISPATCH_ENTRY* pEntry = FindByID(GetOwner()->GetDispatchMap(), dispIdMember);
        if (pEntry == nullptr || pEntry->pfn == nullptr)
            return DISP_E_MEMBERNOTFOUND;
        if ((wFlags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0)
            return DISP_E_MEMBERNOTFOUND;
        if (pDispParams == nullptr)
            return E_INVALIDARG;
        if (pDispParams->cArgs != 0)
            return DISP_E_BADPARAMCOUNT;
        if (pDispParams->cNamedArgs != 0)
            return DISP_E_NONAMEDARGS;

        VARIANT result;
        VariantInit(&result);
        HRESULT hr = AfxComFrame([&] { return pEntry->pfn(GetOwner(), &result); });
        if (FAILED(hr) || pVarResult == nullptr)
            VariantClear(&result);
        else
            *pVarResult = result;  // ownership of the value moves to the caller
        return hr;
    });
}
