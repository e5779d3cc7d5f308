// cCuemark: construction, destruction, unique IDs, the interface table, the
// automation method and ICuemarkInternal.
#include "cuemark/cuemark_object.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>
#include <vector>

#include "cuemark/live_objects.h"
#include "errors/frames.h"

const CRuntimeClass cCuemark::classcCuemark = {"cCuemark", sizeof(cCuemark), 0,
                                               &CreateObjectOf<cCuemark>,
                                               &CCmdTarget::classCCmdTarget};
const CRuntimeClass* cCuemark::GetRuntimeClass() const { return &classcCuemark; }

namespace {

// The archive finds the class by its name when a stream names it.
const CClassRegistration s_registration(&cCuemark::classcCuemark);

cCuemark* Self(CCmdTarget* pTarget) { return static_cast<cCuemark*>(pTarget); }

HRESULT GenerateNewID(CCmdTarget* pTarget, VARIANT* pResult) {
    cCuemark* pThis = static_cast<cCuemark*>(pTarget);
    pThis->AssignNewID();
    pResult->vt = VT_I4;
    pResult->lVal = pThis->ID();
    return S_OK;
}

// The references a cuemark being destroyed two or more levels deep holds on
// its sub-events and children are queued, held, and given back by the
// outermost destruction on this thread, so that releasing a deep tree takes a
// loop instead of one stack frame per level, and a cuemark is not touched
// again until its turn.
thread_local int t_nDestroying = 0;
thread_local bool t_bDraining = false;
thread_local std::vector<cCuemark*>* t_pDeferred = nullptr;

// Queues the reference (true) while a destruction two or more levels deep is
// under way and memory allows; otherwise the caller gives it back itself.
bool QueueReference(cCuemark* pHeld) noexcept {
    if (t_nDestroying <= 1)
        return false;
    try {
        if (t_pDeferred == nullptr)
            t_pDeferred = new std::vector<cCuemark*>;
        t_pDeferred->push_back(pHeld);
        return true;
    } catch (const std::bad_alloc&) {
        return false;  // no room to queue it: it goes here, one level deeper
    }
}

void ReleaseLater(cComPtr<cCuemark>&& held) noexcept {
    if (held && QueueReference(held.Get()))
        held.Detach();
    else
        held.Reset();
}

// Gives back the queued references once the outermost destruction is done
// with its own; destructions run from here queue theirs onto the same loop,
// first queued, first given back, so that each cuemark's places go in their
// own order.
void DrainDeferred() {
    if (t_bDraining)
        return;
    t_bDraining = true;
    for (size_t i = 0; t_pDeferred != nullptr && i < t_pDeferred->size(); ++i)
        (*t_pDeferred)[i]->ExternalRelease();
    delete t_pDeferred;
    t_pDeferred = nullptr;
    t_bDraining = false;
}

}  // namespace

void* cCuemark::operator new(size_t cb) {
    void* pBlock = ::operator new(LifeRoom() + cb);
    new (pBlock) cCuemarkLife{nullptr, {1}};  // the count of the memory itself
    return static_cast<char*>(pBlock) + LifeRoom();
}

void cCuemark::operator delete(void* p) noexcept {
    if (p != nullptr)
        reinterpret_cast<cCuemarkLife*>(static_cast<char*>(p) - LifeRoom())->Drop();
}

cCuemark::cCuemark() {
    Life()->pCuemark = this;
    DrawID();  // in no list yet
    CString strText;
    strText.LoadString(1);
    SetNameText(strText);
    strText.LoadString(2);
    SetDescriptionText(strText);
    EnableAutomation();
    LiveObjects().nCuemarks.fetch_add(1);
}

// A last reference that goes some other way during a deep destruction (an
// attached object's release, say) queues the cuemark too, under a reference
// of the queue's own; weak references read it as gone from the moment its
// count reached 0.
void cCuemark::OnFinalRelease() {
    Life()->pCuemark = nullptr;
    if (QueueReference(this)) {
        ExternalAddRef();
        return;
    }
    delete this;
}

// The sub-events and children are given back here, while the destruction is
// counted, so that deep in a tree their references wait in the queue.
cCuemark::~cCuemark() {
    // From here on weak references (parent pointers, links) read this cuemark as gone.
    Life()->pCuemark = nullptr;
    ++t_nDestroying;

    SetDataBlock(cClientData());
    cRareMembers* pRare = RareIfMade();
    if (pRare != nullptr)
        pRare->pAttached.Reset();
    SubEvents().ReleaseAll([](cComPtr<cCuemark>&& held) { ReleaseLater(std::move(held)); });
    for (cComPtr<cCuemark>& held : Children().TakeAll())
        ReleaseLater(std::move(held));
    if (pRare != nullptr) {
        pRare->links.clear();
        pRare->pStream.Reset();
        pRare->pStorage.Reset();
    }
    LiveObjects().nCuemarks.fetch_sub(1);
    if (--t_nDestroying == 0)
        DrainDeferred();
}

const INTERFACE_ENTRY* cCuemark::GetInterfaceMap() const {
    static const INTERFACE_ENTRY entries[] = {
        {&IID_DCuemark, [](CCmdTarget* p) -> IUnknown* { return p->GetIDispatch(); }},
        {&IID_ICuemark, [](CCmdTarget* p) -> IUnknown* { return Self(p)->GetICuemark(); }},
        {&IID_IPersistStorage,
         [](CCmdTarget* p) -> IUnknown* { return Self(p)->GetIPersistStorage(); }},
        {&IID_ICuemarkInternal,
         [](CCmdTarget* p) -> IUnknown* {
             return static_cast<XInternal*>(Self(p));
         }},
        {&IID_ICuemarkChildren, [](CCmdTarget* p) -> IUnknown* { return Self(p)->GetIChildren(); }},
        {&IID_ICuemarkLinks, [](CCmdTarget* p) -> IUnknown* { return Self(p)->GetILinks(); }},
        {&IID_IPersistStream,
         [](CCmdTarget* p) -> IUnknown* { return Self(p)->GetIPersistStream(); }},
        {&IID_IDispatch, [](CCmdTarget* p) -> IUnknown* { return p->GetIDispatch(); }},
        {nullptr, nullptr},
    };
    return entries;
}

const DISPATCH_ENTRY* cCuemark::GetDispatchMap() const {
    static const DISPATCH_ENTRY entries[] = {
        {"GenerateNewID", DISPID_CUEMARK_GENERATENEWID, &GenerateNewID},
        {nullptr, 0, nullptr},
    };
    return entries;
}

cRecognised RecogniseCuemark(IUnknown* pUnk) {
    if (pUnk == nullptr)
        return {E_POINTER, nullptr};
    // Released before the answer: the caller's reference on pUnk keeps it alive.
    cComPtr<ICuemarkInternal> internal;
    HRESULT hr = pUnk->QueryInterface(IID_ICuemarkInternal, reinterpret_cast<void**>(internal.Put()));
    if (hr == S_OK && !internal)
        hr = E_NOINTERFACE;
    if (!CodeSucceeded(hr) || !internal)
        return {hr, nullptr};
    cCuemark* pCuemark = nullptr;
    const HRESULT hrGet = internal->GetCuemark(&pCuemark);
    if (!CodeSucceeded(hrGet))
        return {hrGet, nullptr};
    if (pCuemark == nullptr)
        return {E_NOINTERFACE, nullptr};
    return {hr, pCuemark};
}

cCuemark* cCuemark::FromUnknown(IUnknown* pUnk) { return RecogniseCuemark(pUnk).pCuemark; }

HRESULT cCuemark::XInternal::GetCuemark(cCuemark** ppCuemark) {
    if (ppCuemark == nullptr)
        return E_POINTER;
    *ppCuemark = GetOwner();
    return S_OK;
}

cTimecode TimecodeFromVariant(const VARIANT* pvar) {
    // Only the 8-byte value is read, as seconds, so that nothing the caller's
    // VARIANT refers to is touched.
    double dSeconds;
    std::memcpy(&dSeconds, &pvar->dblVal, sizeof dSeconds);
    return cTimecode::FromSeconds(dSeconds);
}

void TimecodeToVariant(const cTimecode& tc, VARIANT* pvar) {
    VARIANT v = tc.GetVariant();
    pvar->vt = v.vt;
    pvar->dblVal = v.dblVal;
}
