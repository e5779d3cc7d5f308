// Placeholder until its owner implements it; answers E_NOTIMPL.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "cuemark/cuemark_object.h"

HRESULT cCuemark::XPersistStorage::GetClassID(CLSID* pClassID) { return E_NOTIMPL; }
HRESULT cCuemark::XPersistStorage::IsDirty() { return E_NOTIMPL; }
HRESULT cCuemark::XPersistStorage::InitNew(IStorage* pStg) { return E_NOTIMPL; }
HRESULT cCuemark::XPersistStorage::Load(IStorage* pStg) { return E_NOTIMPL; }
HRESULT cCuemark::XPersistStorage::Save(IStorage* pStgSave, BOOL fSameAsLoad) { return E_NOTIMPL; }
HRESULT cCuemark::XPersistStorage::SaveCompleted(IStorage* pStgNew) { return E_NOTIMPL; }
HRESULT cCuemark::XPersistStorage::HandsOffStorage() { return E_NOTIMPL; }
HRESULT cCuemark::XPersistStream::GetClassID(CLSID* pClassID) { return E_NOTIMPL; }
HRESULT cCuemark::XPersistStream::IsDirty() { return E_NOTIMPL; }
HRESULT cCuemark::XPersistStream::Load(IStream* pStm) { return E_NOTIMPL; }
HRESULT cCuemark::XPersistStream::Save(IStream* pStm, BOOL fClearDirty) { return E_NOTIMPL; }
HRESULT cCuemark::XPersistStream::GetSizeMax(ULARGE_INTEGER* pcbSize) { return E_NOTIMPL; }
void cCuemark::Serialize(CArchive&) {}
