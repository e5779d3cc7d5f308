// Placeholder until its owner implements it; answers E_NOTIMPL.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "cuemark/cuemark_object.h"

HRESULT cCuemark::XLinks::InsertLink(LONG index, IUnknown* pOther) { return E_NOTIMPL; }
HRESULT cCuemark::XLinks::AddLink(IUnknown* pOther) { return E_NOTIMPL; }
HRESULT cCuemark::XLinks::RemoveLink(LONG index) { return E_NOTIMPL; }
HRESULT cCuemark::XLinks::GetLink(LONG index, void** ppv) { return E_NOTIMPL; }
HRESULT cCuemark::XLinks::GetLinkCount(LONG* pCount) { return E_NOTIMPL; }
LONG cCuemark::FindLinkIndex(LONG) const { return -1; }
void cCuemark::ResolveLinks() {}
