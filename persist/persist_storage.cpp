// IPersistStorage: a cuemark kept in the stream "Cuemark Data" of a structured
// storage, with the storage state machine:
//
//   | from            | InitNew/Load ok | Save         | SaveCompleted(NULL) | SaveCompleted(stg) | HandsOff     |
//   | 0 uninitialized | to 1            | E_UNEXPECTED | E_UNEXPECTED        | E_UNEXPECTED       | E_UNEXPECTED |
//   | 1 normal        | 0x800401F1      | to 2         | E_UNEXPECTED        | E_UNEXPECTED       | to 3         |
//   | 2 no-scribble   | 0x800401F1      | E_UNEXPECTED | to 1                | to 1               | to 3         |
//   | 3 hands-off     | 0x800401F1      | E_UNEXPECTED | E_UNEXPECTED        | to 1               | E_UNEXPECTED |
//
// The storage and the stream held each have one reference. A cuemark never returns to
// state 0; a failed InitNew or Load leaves it there.
#include <utility>

#include <cuemark/stored_form.h>

#include "cuemark/com_ptr.h"
#include "cuemark/cuemark_object.h"
#include "errors/frames.h"
#include "persist/storable.h"
#include "persist/stream_io.h"

namespace {

const OLECHAR* const kStreamName = kCuemarkStreamName;

enum : LONG { kUninitialized = 0, kNormal = 1, kNoScribble = 2, kHandsOff = 3 };

const DWORD kModeCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;     // 0x1012
const DWORD kModeOpen = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;                     // 0x12
const DWORD kModeCreateForSave = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE;  // 0x1011

// A storage call counts as done when the low 16 bits of its result are 0 and
// it handed out a stream.
bool StreamCallSucceeded(HRESULT hr, const cComPtr<IStream>& stream) {
    return CodeSucceeded(hr) && stream;
}

// hr for a failed call that reported success without handing out a stream.
HRESULT FailureOf(HRESULT hr) { return CodeSucceeded(hr) ? E_FAIL : hr; }

}  // namespace

HRESULT cCuemark::XPersistStorage::GetClassID(CLSID* pClassID) {
    if (pClassID == nullptr)
        return E_POINTER;
    *pClassID = CLSID_Cuemark;
    return S_OK;
}

HRESULT cCuemark::XPersistStorage::IsDirty() {
    return GetOwner()->IsModified() ? CM_S_OK : CM_S_UNCHANGED;
}

HRESULT cCuemark::XPersistStorage::InitNew(IStorage* pStg) {
    cCuemark* pThis = GetOwner();
    if (pThis->Rare().nStorageState != kUninitialized)
        return CO_E_ALREADYINITIALIZED;
    if (pStg == nullptr)
        return E_FAIL;
    if (pThis->Rare().pStorage)
        return CO_E_ALREADYINITIALIZED;
    cCuemark::cRareMembers* pRare = nullptr;  // made before the storage is touched
    HRESULT hr = InterfaceFrame([&] { pRare = &pThis->EditRare(); });
    if (FAILED(hr))
        return hr;
    cComPtr<IStream> stream;
    hr = pStg->CreateStream(kStreamName, kModeCreate, 0, 0, stream.Put());
    if (!StreamCallSucceeded(hr, stream))
        return FailureOf(hr);
    pRare->pStream = std::move(stream);
    pRare->pStorage.Retain(pStg);
    pRare->nStorageState = kNormal;
    return S_OK;
}

// A failed read leaves the state at 0 and what was read in the object.
HRESULT cCuemark::XPersistStorage::Load(IStorage* pStg) {
    cCuemark* pThis = GetOwner();
    if (pThis->Rare().nStorageState != kUninitialized)
        return CO_E_ALREADYINITIALIZED;
    if (pStg == nullptr)
        return E_FAIL;
    cCuemark::cRareMembers* pRare = nullptr;  // made before the storage is touched
    HRESULT hr = InterfaceFrame([&] { pRare = &pThis->EditRare(); });
    if (FAILED(hr))
        return hr;
    cComPtr<IStream> stream;
    hr = pStg->OpenStream(kStreamName, nullptr, kModeOpen, 0, stream.Put());
    if (!StreamCallSucceeded(hr, stream))
        return STG_E_READFAULT;
    hr = InterfaceFrame([&] { ReadCuemarkFromStream(pThis, stream.Get()); });
    if (FAILED(hr))
        return hr;
    pRare->pStream = std::move(stream);
    pRare->pStorage.Retain(pStg);
    pRare->nStorageState = kNormal;
    return S_OK;
}

// Writes from the stream's beginning without truncating it: the record is
// self-delimiting. A write that fails still moves to state 2; a failure
// before writing (seek, stream creation) leaves the state at 1.
HRESULT cCuemark::XPersistStorage::Save(IStorage* pStgSave, BOOL fSameAsLoad) {
    cCuemark* pThis = GetOwner();
    if (pThis->Rare().nStorageState != kNormal)
        return E_UNEXPECTED;
    if (pStgSave == nullptr && !fSameAsLoad)
        return E_POINTER;
    cCuemark::cRareMembers& rare = *pThis->RareIfMade();  // a state other than 0 has its block
    // A tree the reader would refuse fails before the storage is touched, as
    // a failed stream creation does: the state stays normal.
    bool bSharesNothing = false;
    const HRESULT hrStorable = InterfaceFrame([&] { bSharesNothing = CheckStorable(*pThis); });
    if (FAILED(hrStorable))
        return hrStorable;

    cComPtr<IStream> stream;  // the extra reference for the save
    HRESULT hrStep = S_OK;
    if (fSameAsLoad) {
        if (!rare.pStream)
            return E_UNEXPECTED;
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        hrStep = rare.pStream->Seek(zero, STREAM_SEEK_SET, nullptr);
        if (!CodeSucceeded(hrStep))
            return hrStep;
        stream.Retain(rare.pStream.Get());
    } else {
        hrStep = pStgSave->CreateStream(kStreamName, kModeCreateForSave, 0, 0, stream.Put());
        if (!StreamCallSucceeded(hrStep, stream))
            return ComposeResult(true, (uint32_t)FailureOf(hrStep));
        rare.pStream.Retain(stream.Get());  // stream keeps the extra one
        rare.pStorage.Retain(pStgSave);
    }

    HRESULT hr = InterfaceFrame([&] {
        WriteCuemarkToStream(pThis, stream.Get(), bSharesNothing);
        HRESULT hrCommit = stream->Commit(STGC_DEFAULT);
        if (FAILED(hrCommit))  // the record would not be kept
            AfxThrowOleException(hrCommit);
    });
    stream.Reset();
    rare.nStorageState = kNoScribble;
    return FAILED(hr) ? hr : ComposeResult(false, (uint32_t)hrStep);
}

HRESULT cCuemark::XPersistStorage::SaveCompleted(IStorage* pStgNew) {
    cCuemark* pThis = GetOwner();
    LONG nState = pThis->Rare().nStorageState;
    if (nState != kNoScribble && nState != kHandsOff)
        return E_UNEXPECTED;
    cCuemark::cRareMembers& rare = *pThis->RareIfMade();  // a state other than 0 has its block
    if (pStgNew == nullptr) {
        if (nState == kHandsOff)
            return E_UNEXPECTED;
        rare.nStorageState = kNormal;
        return S_OK;
    }
    cComPtr<IStream> stream;
    HRESULT hr = pStgNew->OpenStream(kStreamName, nullptr, kModeOpen, 0, stream.Put());
    if (!StreamCallSucceeded(hr, stream))
        return ComposeResult(true, (uint32_t)FailureOf(hr));
    rare.pStream = std::move(stream);
    rare.pStorage.Retain(pStgNew);
    rare.nStorageState = kNormal;
    return S_OK;
}

HRESULT cCuemark::XPersistStorage::HandsOffStorage() {
    cCuemark* pThis = GetOwner();
    const LONG nState = pThis->Rare().nStorageState;
    if (nState == kUninitialized || nState == kHandsOff)
        return E_UNEXPECTED;
    cCuemark::cRareMembers& rare = *pThis->RareIfMade();  // a state other than 0 has its block
    rare.pStream.Reset();
    rare.pStorage.Reset();
    rare.nStorageState = kHandsOff;
    return S_OK;
}
