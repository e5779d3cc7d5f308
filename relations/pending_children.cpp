// Placeholder until its owner implements it; answers E_NOTIMPL.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "cuemark/cuemark_object.h"

HRESULT cCuemark::XChildren::InsertChild(LONG index, IUnknown* pChild) { return E_NOTIMPL; }
HRESULT cCuemark::XChildren::RemoveChild(LONG index) { return E_NOTIMPL; }
HRESULT cCuemark::XChildren::GetChild(LONG index, void** ppv) { return E_NOTIMPL; }
HRESULT cCuemark::XChildren::Reserved(DWORD /*dw1*/, DWORD /*dw2*/) { return E_NOTIMPL; }
HRESULT cCuemark::XChildren::GetChildCount(LONG* pCount) { return E_NOTIMPL; }
HRESULT cCuemark::XChildren::FindChild(IUnknown* pChild, LONG* pIndex) { return E_NOTIMPL; }
HRESULT cCuemark::XChildren::SwapChildren(LONG i, LONG j) { return E_NOTIMPL; }
LONG cCuemark::ShiftChildren(cTimecode, int) { return 0; }
void cCuemark::RestoreChildParents() {}
