// IPersistStream: a cuemark's record written into and read from a stream the
// host supplies, at the stream's position. Outside the storage state machine.
#include "cuemark/cuemark_object.h"
#include "errors/frames.h"
#include "persist/storable.h"
#include "persist/stream_io.h"

HRESULT cCuemark::XPersistStream::GetClassID(CLSID* pClassID) {
    if (pClassID == nullptr)
        return E_POINTER;
    *pClassID = CLSID_Cuemark;
    return S_OK;
}

// The same flag as IPersistStorage::IsDirty, as plain S_OK / S_FALSE.
HRESULT cCuemark::XPersistStream::IsDirty() { return GetOwner()->IsModified() ? S_OK : S_FALSE; }

HRESULT cCuemark::XPersistStream::Load(IStream* pStm) {
    if (pStm == nullptr)
        return CM_E_NULLPOINTER;
    return ResultFrame([&] {
        ReadCuemarkFromStream(GetOwner(), pStm);
        return S_OK;
    });
}

// fClearDirty is not consulted: nothing clears the modified flag. A tree the
// reader would refuse is refused before the stream is written.
HRESULT cCuemark::XPersistStream::Save(IStream* pStm, BOOL /*fClearDirty*/) {
    if (pStm == nullptr)
        return CM_E_NULLPOINTER;
    return ResultFrame([&] {
        const bool bSharesNothing = CheckStorable(*GetOwner());
        WriteCuemarkToStream(GetOwner(), pStm, bSharesNothing);
        return S_OK;
    });
}

HRESULT cCuemark::XPersistStream::GetSizeMax(ULARGE_INTEGER* pcbSize) {
    if (pcbSize != nullptr)
        pcbSize->QuadPart = 0;
    return E_NOTIMPL;
}
