// libFuzzer target: the bytes become the stream "Cuemark Data" of a storage in
// memory, which a new cuemark loads through IPersistStorage. A cuemark that
// loads is driven through the storage protocol (save in place, save into
// another storage, hands off, save completed) and what it saved must load
// again as the same tree. Every cuemark is gone at the end.
#include "support/host.h"

using namespace host;

namespace {

const DWORD kStorageMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
const OLECHAR kStreamName[] = u"Cuemark Data";

IStorage* NewStorage() {
    IStorage* pStg = nullptr;
    HRESULT hr = StgCreateDocfile(nullptr, kStorageMode, 0, &pStg);
    if (FAILED(hr))
        Fail("StgCreateDocfile", hr);
    return pStg;
}

// A storage whose "Cuemark Data" holds the bytes.
IStorage* StorageWith(const BYTE* pData, size_t nSize) {
    IStorage* pStg = NewStorage();
    cRef<IStream> stm;
    HRESULT hr = pStg->CreateStream(kStreamName, kStorageMode, 0, 0, stm.Put());
    if (FAILED(hr))
        Fail("CreateStream", hr);
    ULONG nWritten = 0;
    if (nSize != 0 && FAILED(stm->Write(pData, (ULONG)nSize, &nWritten)))
        Fail("stream write");
    return pStg;
}

Bytes StreamOf(IStorage* pStg) {
    cRef<IStream> stm;
    HRESULT hr = pStg->OpenStream(kStreamName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                  stm.Put());
    if (FAILED(hr))
        Fail("OpenStream of a saved storage", hr);
    return StreamBytes(stm.Get());
}

void Expect(bool bHolds, const char* what, HRESULT hr) {
    if (!bHolds)
        Fail(what, hr);
}

void DriveLoaded(ICuemark* pCuemark, IPersistStorage* pPersist, IStorage* pStg) {
    Expect(pPersist->IsDirty() == CM_S_OK, "IsDirty after a load", pPersist->IsDirty());
    HRESULT hr = pPersist->Save(pStg, TRUE);
    Expect(SUCCEEDED(hr) || (hr & 0xFFFF0000) == 0x804D0000, "Save in place", hr);
    hr = pPersist->SaveCompleted(nullptr);
    Expect(hr == S_OK, "SaveCompleted(NULL) after Save", hr);

    cRef<IStorage> other(NewStorage());
    HRESULT hrOther = pPersist->Save(other.Get(), FALSE);
    Expect(SUCCEEDED(hrOther) || (hrOther & 0xFFFF0000) == 0x804D0000, "Save elsewhere", hrOther);
    hr = pPersist->HandsOffStorage();
    Expect(hr == S_OK, "HandsOffStorage in no-scribble", hr);
    hr = pPersist->SaveCompleted(other.Get());
    Expect(hr == S_OK, "SaveCompleted with the storage saved into", hr);
    if (FAILED(hrOther))
        return;
    hr = pPersist->HandsOffStorage();  // the open stream is exclusive: let go of it
    Expect(hr == S_OK, "HandsOffStorage in the normal state", hr);

    // What was saved loads again, saves to the same bytes, and leads the
    // stream that was saved in place (the write does not truncate).
    const Bytes saved = StreamOf(other.Get());
    const Bytes inPlace = StreamOf(pStg);
    Expect(SUCCEEDED(hr) && inPlace.size() >= saved.size() &&
               std::equal(saved.begin(), saved.end(), inPlace.begin()),
           "the record saved in place differs from the one saved elsewhere", hr);
    cRef<ICuemark> again(NewCuemark());
    cRef<IPersistStorage> persistAgain(Query<IPersistStorage>(again.Get(), IID_IPersistStorage));
    hr = persistAgain->Load(other.Get());
    Expect(hr == S_OK, "a saved storage does not load", hr);
    Expect(SameTree(again.Get(), pCuemark), "what was saved loads as another tree", hr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    {
        cRef<IStorage> stg(StorageWith(pData, nSize));
        cRef<ICuemark> cuemark(NewCuemark());
        cRef<IPersistStorage> persist(Query<IPersistStorage>(cuemark.Get(), IID_IPersistStorage));
        HRESULT hr = persist->Load(stg.Get());
        if (hr == S_OK)
            DriveLoaded(cuemark.Get(), persist.Get(), stg.Get());
        else
            Expect(FAILED(hr), "Load gave a success other than S_OK", hr);
    }
    CheckNothingAlive();
    return 0;
}
