// What hosts include: the interfaces of cuemarks and their enumerator, in COM
// slot order, with their identifiers and the library's result-code values.
#pragma once

#include <windows.h>

#include "cuemark/guids.h"
#include "cuemark/results.h"

struct IEnumCuemark;
class cCuemark;

// The main interface of a cuemark: identity, data, timing, sub-events, copies
// and the attached object. Times are VARIANTs of type VT_R8 holding seconds.
struct ICuemark : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeID(GUID* pTypeID) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTypeID(GUID typeID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetID(LONG* plID) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetName(BSTR bstrName) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* pbstrName) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDescription(BSTR bstrDescription) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pbstrDescription) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetData(const BYTE* pData, ULONG cbData) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetData(BYTE* pBuffer, ULONG cbBuffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDataSize(ULONG* pcbData) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParent(IUnknown* pParent) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStart(VARIANT* pvarStart) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStart(VARIANT* pvarStart) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDuration(VARIANT* pvarDuration) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDuration(VARIANT* pvarDuration) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInheritTiming(LONG* pbInherit) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetInheritTiming(LONG bInherit) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumSubEvents(IEnumCuemark** ppEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSubEvent(GUID typeID, BSTR bstrName,
                                                     VARIANT* pvarStart, VARIANT* pvarDuration,
                                                     IUnknown** ppSubEvent) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddSubEvent(IUnknown* pSubEvent) = 0;
    virtual HRESULT STDMETHODCALLTYPE InsertSubEventAfter(IUnknown* pSubEvent,
                                                          IUnknown* pAfter) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveSubEvent(IUnknown* pSubEvent) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSubEventsOverlap(LONG* pbAllow) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSubEventsOverlap(LONG bAllow) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBoundToParent(LONG* pbBound) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBoundToParent(LONG bBound) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSubEventsOrdered(LONG* pbOrdered) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSubEventsOrdered(LONG bOrdered) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(ICuemark** ppClone) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAttachedObject(IUnknown** ppUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAttachedObject(IUnknown* pUnk) = 0;
};

// Walks a cuemark's sub-events: depth first, along one level, by identifier,
// by time and by time range. No method writes `fetched`.
struct IEnumCuemark : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, ICuemark** out, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE NextAtTime(ULONG count, VARIANT* time, ICuemark** out,
                                                 ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE NextInLevel(ULONG count, ICuemark** out,
                                                  ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE NextInRange(ULONG count, ICuemark** out, ULONG* fetched,
                                                  VARIANT* rangeStart, VARIANT* rangeEnd) = 0;
    virtual HRESULT STDMETHODCALLTYPE PrevInLevel(ULONG count, ICuemark** out,
                                                  ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved(DWORD dwReserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumCuemark** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindInLevel(LONG lID, ICuemark** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE FirstInLevel(ICuemark** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE LastInLevel(ICuemark** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE NextBoundary(VARIANT* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAtTime(VARIANT* time, ICuemark** out) = 0;
};

// Gives the implementing object of a cuemark of this library; adds no reference.
struct ICuemarkInternal : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCuemark(cCuemark** ppCuemark) = 0;
};

// The indexed array of child cuemarks. Each non-NULL place holds one reference.
struct ICuemarkChildren : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE InsertChild(LONG index, IUnknown* pChild) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveChild(LONG index) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChild(LONG index, void** ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved(DWORD dw1, DWORD dw2) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChildCount(LONG* pCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindChild(IUnknown* pChild, LONG* pIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE SwapChildren(LONG i, LONG j) = 0;
};

// Two-way, non-owning links between cuemarks.
struct ICuemarkLinks : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE InsertLink(LONG index, IUnknown* pOther) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddLink(IUnknown* pOther) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveLink(LONG index) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLink(LONG index, void** ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLinkCount(LONG* pCount) = 0;
};

// The automation interface DCuemark is an IDispatch with one method.
#define DISPID_CUEMARK_GENERATENEWID 1
