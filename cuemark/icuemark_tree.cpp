// ICuemark slots 22 to 34: creating, adding, inserting and removing
// sub-events, the list modes and the bound flag, copies, and the
// attached object.
//
// A sub-event list holds one reference for each place of an element: the list
// takes over the creation reference of CreateSubEvent's cuemark and a
// reference of its own from AddSubEvent and InsertSubEventAfter, and
// RemoveSubEvent gives back the one of the place it takes out. A cuemark is
// never taken into its own tree of sub-events and children, so that no
// reference cycle keeps a tree alive for ever
// (cuemark/place_check.h).
#include "cuemark/com_ptr.h"
#include "cuemark/cuemark_object.h"
#include "cuemark/place_check.h"
#include "errors/frames.h"

namespace {

// Whether pSub itself (not merely another cuemark with its ID) is an element of
// list: a loaded list may hold two cuemarks with one ID.
bool HoldsElement(const cCuemarkList& list, const cCuemark* pSub) {
    return list.FindElement(pSub) != nullptr;
}

// Puts pSub into pContainer's list (after pAfter when not NULL) with a
// reference for its new place. Refused before the list is asked:
// the container itself or any cuemark whose tree holds it (0x804D0001), and a
// pAfter that is not an element of this list (0x804D000B). A cuemark already
// in the list is refused by the list's ID check (0x804D000A). Memory
// exhaustion while the tree is searched gives 0x804D000E.
HRESULT InsertWithReference(cCuemark* pContainer, cCuemark* pSub, cCuemark* pAfter) {
    const HRESULT hr = CheckNewPlace(pContainer, pSub);
    if (FAILED(hr))
        return hr;
    if (pAfter != nullptr && !HoldsElement(pContainer->SubEvents(), pAfter))
        return CM_E_NOTINLIST;
    const LONG lCode = pContainer->InsertSubEvent(RetainRef(pSub), pAfter);
    if (lCode != 0)
        return ComposeResult(true, (uint32_t)lCode);
    return CM_S_OK;
}

}  // namespace

// NULL pvarStart, pvarDuration or ppSubEvent give 0x804D4003 and create nothing.
HRESULT cCuemark::XCuemark::CreateSubEvent(GUID typeID, BSTR bstrName, VARIANT* pvarStart,
                                           VARIANT* pvarDuration, IUnknown** ppSubEvent) {
    if (pvarStart == nullptr || pvarDuration == nullptr || ppSubEvent == nullptr)
        return CM_E_NULLPOINTER;
    cCuemark* pSub = nullptr;
    LONG lCode = 0;
    HRESULT hr = InterfaceFrame([&] {
        cComPtr<cCuemark> sub;
        sub.Attach(new cCuemark);
        sub->SetType(typeID);
        sub->SetNameText(AnsiFromBstr(bstrName));
        sub->SetTimes(TimecodeFromVariant(pvarStart), TimecodeFromVariant(pvarDuration));
        pSub = sub.Get();  // kept alive by the list once it is in
        lCode = GetOwner()->InsertSubEvent(std::move(sub), nullptr);
    });
    if (FAILED(hr))
        return hr;
    if (lCode != 0)
        return ComposeResult(true, (uint32_t)lCode);
    GetOwner()->SetModified();
    return pSub->ExternalQueryInterface(&IID_IUnknown, reinterpret_cast<void**>(ppSubEvent));
}

HRESULT cCuemark::XCuemark::AddSubEvent(IUnknown* pSubEvent) {
    const cRecognised sub = RecogniseCuemark(pSubEvent);
    if (sub.hr != S_OK)  // any other result, success codes too, is a refusal
        return ComposeResult(true, (uint32_t)sub.hr);
    if (sub.pCuemark == nullptr)
        return CM_E_NOINTERFACE;
    return InsertWithReference(GetOwner(), sub.pCuemark, nullptr);
}

HRESULT cCuemark::XCuemark::InsertSubEventAfter(IUnknown* pSubEvent, IUnknown* pAfter) {
    const cRecognised sub = RecogniseCuemark(pSubEvent);
    const cRecognised after = RecogniseCuemark(pAfter);
    if (FAILED(sub.hr))
        return ComposeResult(true, (uint32_t)sub.hr);
    if (FAILED(after.hr))
        return ComposeResult(true, (uint32_t)after.hr);
    if (sub.pCuemark == nullptr || after.pCuemark == nullptr)
        return CM_E_NOINTERFACE;
    return InsertWithReference(GetOwner(), sub.pCuemark, after.pCuemark);
}

// Takes out one place of the cuemark and releases the reference that place
// held, also when a loaded list holds the cuemark in another place still. A
// cuemark not in this list is not removed and keeps its parent (clearing it
// would cut a sub-event of another list loose from that list's checks), but
// the extent is recomputed all the same. Any other object changes nothing, not
// even the modified flag.
HRESULT cCuemark::XCuemark::RemoveSubEvent(IUnknown* pSubEvent) {
    cCuemark* pSub = RecogniseCuemark(pSubEvent).pCuemark;
    if (pSub == nullptr)
        return CM_S_OK;
    cComPtr<cCuemark> taken;  // released last: the owner is done with it by then
    if (HoldsElement(GetOwner()->SubEvents(), pSub))
        GetOwner()->DetachSubEvent(pSub, taken);
    else
        GetOwner()->RecalcExtent();
    GetOwner()->SetModified();
    return CM_S_OK;
}

HRESULT cCuemark::XCuemark::GetSubEventsOverlap(LONG* pbAllow) {
    if (pbAllow == nullptr)
        return S_FALSE;
    *pbAllow = GetOwner()->SubEvents().m_bAllowOverlap;
    return S_OK;
}

HRESULT cCuemark::XCuemark::SetSubEventsOverlap(LONG bAllow) {
    GetOwner()->SubEvents().m_bAllowOverlap = bAllow;
    GetOwner()->SetModified();
    return S_OK;
}

HRESULT cCuemark::XCuemark::GetBoundToParent(LONG* pbBound) {
    if (pbBound == nullptr)
        return S_FALSE;
    *pbBound = GetOwner()->IsBoundToParent();
    return S_OK;
}

HRESULT cCuemark::XCuemark::SetBoundToParent(LONG bBound) {
    GetOwner()->SetBoundFlag(bBound);
    GetOwner()->SetModified();
    return S_OK;
}

// A NULL pbOrdered gives S_FALSE, as the other readers of this interface do.
HRESULT cCuemark::XCuemark::GetSubEventsOrdered(LONG* pbOrdered) {
    if (pbOrdered == nullptr)
        return S_FALSE;
    *pbOrdered = GetOwner()->SubEvents().m_bOrdered;
    return S_OK;
}

// The list keeps its order when asked to drop it while overlap is refused.
HRESULT cCuemark::XCuemark::SetSubEventsOrdered(LONG bOrdered) {
    GetOwner()->SubEvents().SetOrdered(bOrdered);
    GetOwner()->SetModified();
    return S_OK;
}

// 0 when everything was copied; the failing result of copying an attached
// object somewhere in the tree (the clone is delivered, sharing or lacking that
// object); 0x804D0000 | code when the copy was cut short by a failure (the
// partial clone is delivered); a failed query's result, with no clone. A NULL
// ppClone gives E_POINTER and copies nothing.
HRESULT cCuemark::XCuemark::Clone(ICuemark** ppClone) {
    if (ppClone == nullptr)
        return E_POINTER;
    *ppClone = nullptr;
    cComPtr<cCuemark> copy;
    HRESULT hrMade = InterfaceFrame([&] { copy.Attach(new cCuemark); });
    if (FAILED(hrMade))
        return hrMade;
    // A copy makes a cuemark for every place; a tree that shares its cuemarks
    // past the bound would cost far more than the tree itself.
    bool bCompleted = false, bBeyond = false;
    const LONG lResult = CodeFrame([&] {
        bBeyond = !CopyWithinPlaceBound(*copy.Get(), *GetOwner());
        bCompleted = true;
        return (LONG)copy->CopyOutcome();
    });
    if (bBeyond)
        return CM_E_OUTOFMEMORY;  // the holder destroys the copy
    const HRESULT hrCopy = bCompleted ? lResult : ComposeResult(true, (uint32_t)lResult);
    const HRESULT hrQuery =
        copy->ExternalQueryInterface(&IID_ICuemark, reinterpret_cast<void**>(ppClone));
    if (!CodeSucceeded(hrQuery))
        return hrQuery;  // the holder destroys the copy
    return hrCopy;
}

// A NULL ppUnk is not written and gives E_POINTER.
HRESULT cCuemark::XCuemark::GetAttachedObject(IUnknown** ppUnk) {
    if (ppUnk == nullptr || !GetOwner()->Rare().pAttached)
        return E_POINTER;
    *ppUnk = RetainRef(GetOwner()->Rare().pAttached.Get()).Detach();  // the caller's
    return S_OK;
}

// The new object is referenced before the old one is let go, so that setting
// the object already attached keeps it alive.
HRESULT cCuemark::XCuemark::SetAttachedObject(IUnknown* pUnk) {
    cCuemark* pThis = GetOwner();
    if (pUnk != nullptr && pThis->RareIfMade() == nullptr) {
        const HRESULT hr = InterfaceFrame([&] { pThis->EditRare(); });
        if (FAILED(hr))
            return hr;
    }
    if (cCuemark::cRareMembers* pRare = pThis->RareIfMade())
        pRare->pAttached.Retain(pUnk);
    return S_OK;
}
