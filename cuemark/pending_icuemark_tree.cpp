// Placeholder until its owner implements it; answers E_NOTIMPL.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "cuemark/cuemark_object.h"

HRESULT cCuemark::XCuemark::EnumSubEvents(IEnumCuemark** ppEnum) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::CreateSubEvent(GUID typeID, BSTR bstrName, VARIANT* pvarStart, VARIANT* pvarDuration, IUnknown** ppSubEvent) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::AddSubEvent(IUnknown* pSubEvent) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::InsertSubEventAfter(IUnknown* pSubEvent, IUnknown* pAfter) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::RemoveSubEvent(IUnknown* pSubEvent) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::GetSubEventsOverlap(LONG* pbAllow) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::SetSubEventsOverlap(LONG bAllow) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::GetBoundToParent(LONG* pbBound) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::SetBoundToParent(LONG bBound) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::GetSubEventsOrdered(LONG* pbOrdered) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::SetSubEventsOrdered(LONG bOrdered) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::Clone(ICuemark** ppClone) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::GetAttachedObject(IUnknown** ppUnk) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::SetAttachedObject(IUnknown* pUnk) { return E_NOTIMPL; }
cCuemark& cCuemark::CopyFrom(const cCuemark&) { return *this; }
