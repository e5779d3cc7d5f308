// VARIANT initialisation, clearing and copying. A VARIANT owns its BSTR and
// holds one reference on its interface; by-reference values own nothing.
#include <windows.h>

namespace {

bool IsScalarType(VARTYPE vt) {
    switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8:
    case VT_CY: case VT_DATE: case VT_ERROR: case VT_BOOL: case VT_DECIMAL:
    case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

bool IsOwningType(VARTYPE vt) { return vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH; }

// The types this stand-in handles: the scalars, BSTR, the two interface types,
// and a reference to any of those or to a VARIANT. Arrays are not supported.
bool IsSupportedType(VARTYPE vt) {
    if (vt & VT_BYREF) {
        const VARTYPE base = vt & ~VT_BYREF;
        return base != VT_EMPTY && base != VT_NULL &&
               (IsScalarType(base) || IsOwningType(base) || base == VT_VARIANT);
    }
    return IsScalarType(vt) || IsOwningType(vt);
}

IUnknown* InterfaceOf(const VARIANT& v) {
    return v.vt == VT_DISPATCH ? static_cast<IUnknown*>(v.pdispVal) : v.punkVal;
}

}  // namespace

STDAPI_(void) VariantInit(VARIANTARG* pvarg) {
    if (!pvarg)
        return;
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

// An unsupported type gives DISP_E_BADVARTYPE and leaves the VARIANT as it was.
STDAPI VariantClear(VARIANTARG* pvarg) {
    if (!pvarg)
        return E_INVALIDARG;
    if (!IsSupportedType(pvarg->vt))
        return DISP_E_BADVARTYPE;
    if (pvarg->vt == VT_BSTR) {
        SysFreeString(pvarg->bstrVal);
    } else if (pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) {
        if (IUnknown* p = InterfaceOf(*pvarg))
            p->Release();
    }
    pvarg->vt = VT_EMPTY;
    pvarg->llVal = 0;
    return S_OK;
}

// Checks the source first, so a source of an unsupported type leaves the
// destination untouched. The destination is cleared before it is written; when
// the copy of a BSTR cannot be allocated it is left VT_EMPTY.
STDAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    if (!IsSupportedType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    if (pvargDest == pvargSrc)
        return S_OK;
    const VARIANT source = *pvargSrc;
    const HRESULT hrClear = VariantClear(pvargDest);
    if (FAILED(hrClear))
        return hrClear;
    if (source.vt == VT_BSTR && source.bstrVal) {
        BSTR copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source.bstrVal),
                                          SysStringByteLen(source.bstrVal));
        if (!copy)
            return E_OUTOFMEMORY;
        *pvargDest = source;
        pvargDest->bstrVal = copy;
        return S_OK;
    }
    *pvargDest = source;
    if (source.vt == VT_UNKNOWN || source.vt == VT_DISPATCH) {
        if (IUnknown* p = InterfaceOf(source))
            p->AddRef();
    }
    return S_OK;
}
