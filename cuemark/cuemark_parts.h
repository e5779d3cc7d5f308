// The interface parts of a cuemark: one class for each interface it
// implements besides IDispatch (the command target's). cCuemark derives from
// every one of them, so that a part finds its cuemark by converting itself to
// the class derived from it, and costs the cuemark its table pointer alone.
// The methods of ICuemark are defined in cuemark/ (the sub-event enumerator's
// in enum/), those of the children and links in relations/, the persistence
// interfaces in persist/.
#pragma once

#include <cuemark/cuemark.h>

#include "framework/cmdtarget.h"

class cCuemark;

namespace cuemark_parts {

struct XCuemark : CEmbeddedPart<ICuemark, cCuemark, XCuemark> {
    HRESULT STDMETHODCALLTYPE GetTypeID(GUID* pTypeID) override;
    HRESULT STDMETHODCALLTYPE SetTypeID(GUID typeID) override;
    HRESULT STDMETHODCALLTYPE GetID(LONG* plID) override;
    HRESULT STDMETHODCALLTYPE SetName(BSTR bstrName) override;
    HRESULT STDMETHODCALLTYPE GetName(BSTR* pbstrName) override;
    HRESULT STDMETHODCALLTYPE SetDescription(BSTR bstrDescription) override;
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pbstrDescription) override;
    HRESULT STDMETHODCALLTYPE SetData(const BYTE* pData, ULONG cbData) override;
    HRESULT STDMETHODCALLTYPE GetData(BYTE* pBuffer, ULONG cbBuffer) override;
    HRESULT STDMETHODCALLTYPE GetDataSize(ULONG* pcbData) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE SetParent(IUnknown* pParent) override;
    HRESULT STDMETHODCALLTYPE GetStart(VARIANT* pvarStart) override;
    HRESULT STDMETHODCALLTYPE SetStart(VARIANT* pvarStart) override;
    HRESULT STDMETHODCALLTYPE GetDuration(VARIANT* pvarDuration) override;
    HRESULT STDMETHODCALLTYPE SetDuration(VARIANT* pvarDuration) override;
    HRESULT STDMETHODCALLTYPE GetInheritTiming(LONG* pbInherit) override;
    HRESULT STDMETHODCALLTYPE SetInheritTiming(LONG bInherit) override;
    HRESULT STDMETHODCALLTYPE EnumSubEvents(IEnumCuemark** ppEnum) override;
    HRESULT STDMETHODCALLTYPE CreateSubEvent(GUID typeID, BSTR bstrName, VARIANT* pvarStart,
                                             VARIANT* pvarDuration,
                                             IUnknown** ppSubEvent) override;
    HRESULT STDMETHODCALLTYPE AddSubEvent(IUnknown* pSubEvent) override;
    HRESULT STDMETHODCALLTYPE InsertSubEventAfter(IUnknown* pSubEvent,
                                                  IUnknown* pAfter) override;
    HRESULT STDMETHODCALLTYPE RemoveSubEvent(IUnknown* pSubEvent) override;
    HRESULT STDMETHODCALLTYPE GetSubEventsOverlap(LONG* pbAllow) override;
    HRESULT STDMETHODCALLTYPE SetSubEventsOverlap(LONG bAllow) override;
    HRESULT STDMETHODCALLTYPE GetBoundToParent(LONG* pbBound) override;
    HRESULT STDMETHODCALLTYPE SetBoundToParent(LONG bBound) override;
    HRESULT STDMETHODCALLTYPE GetSubEventsOrdered(LONG* pbOrdered) override;
    HRESULT STDMETHODCALLTYPE SetSubEventsOrdered(LONG bOrdered) override;
    HRESULT STDMETHODCALLTYPE Clone(ICuemark** ppClone) override;
    HRESULT STDMETHODCALLTYPE GetAttachedObject(IUnknown** ppUnk) override;
    HRESULT STDMETHODCALLTYPE SetAttachedObject(IUnknown* pUnk) override;
};

struct XInternal : CEmbeddedPart<ICuemarkInternal, cCuemark, XInternal> {
    HRESULT STDMETHODCALLTYPE GetCuemark(cCuemark** ppCuemark) override;
};

struct XChildren : CEmbeddedPart<ICuemarkChildren, cCuemark, XChildren> {
    HRESULT STDMETHODCALLTYPE InsertChild(LONG index, IUnknown* pChild) override;
    HRESULT STDMETHODCALLTYPE RemoveChild(LONG index) override;
    HRESULT STDMETHODCALLTYPE GetChild(LONG index, void** ppv) override;
    HRESULT STDMETHODCALLTYPE Reserved(DWORD dw1, DWORD dw2) override;
    HRESULT STDMETHODCALLTYPE GetChildCount(LONG* pCount) override;
    HRESULT STDMETHODCALLTYPE FindChild(IUnknown* pChild, LONG* pIndex) override;
    HRESULT STDMETHODCALLTYPE SwapChildren(LONG i, LONG j) override;
};

struct XLinks : CEmbeddedPart<ICuemarkLinks, cCuemark, XLinks> {
    HRESULT STDMETHODCALLTYPE InsertLink(LONG index, IUnknown* pOther) override;
    HRESULT STDMETHODCALLTYPE AddLink(IUnknown* pOther) override;
    HRESULT STDMETHODCALLTYPE RemoveLink(LONG index) override;
    HRESULT STDMETHODCALLTYPE GetLink(LONG index, void** ppv) override;
    HRESULT STDMETHODCALLTYPE GetLinkCount(LONG* pCount) override;
};

struct XPersistStorage : CEmbeddedPart<IPersistStorage, cCuemark, XPersistStorage> {
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
    HRESULT STDMETHODCALLTYPE IsDirty() override;
    HRESULT STDMETHODCALLTYPE InitNew(IStorage* pStg) override;
    HRESULT STDMETHODCALLTYPE Load(IStorage* pStg) override;
    HRESULT STDMETHODCALLTYPE Save(IStorage* pStgSave, BOOL fSameAsLoad) override;
    HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage* pStgNew) override;
    HRESULT STDMETHODCALLTYPE HandsOffStorage() override;
};

struct XPersistStream : CEmbeddedPart<IPersistStream, cCuemark, XPersistStream> {
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
    HRESULT STDMETHODCALLTYPE IsDirty() override;
    HRESULT STDMETHODCALLTYPE Load(IStream* pStm) override;
    HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL fClearDirty) override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pcbSize) override;
};

}  // namespace cuemark_parts
