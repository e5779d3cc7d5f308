// ICuemark slots 22 to 34: creating, adding, inserting and removing
// sub-events, the list modes and the bound flag, copies, and the
// attached object.
//
// A sub-event list holds exactly one reference on each element: CreateSubEvent
// hands it the creation reference, AddSubEvent and InsertSubEventAfter add one
// on success, RemoveSubEvent releases one only for an element it removed.
// A cuemark is never taken into its own tree of sub-events and children
// (cuemark/place_check.h).
#include "cuemark/com_ptr.h"
#include "cuemark/cuemark_object.h"
#include "cuemark/place_check.h"
#include "errors/frames.h"

namespace {

// Whether pSub itself (not merely another cuemark with its ID) is an element of
// list. Searched by pointer: a loaded list may hold two cuemarks with one ID.
bool HoldsElement(const cCuemarkList& list, const cCuemark* pSub) {
    return list.Find(const_cast<cCuemark*>(pSub)) != nullptr;
}

// Puts pSub into pContainer's list (after pAfter when not NULL) and, when the
// list took it, adds the list's reference. Refused before the list is asked:
// the container itself or any cuemark whose tree holds it (0x804D0001), and a
// pAfter that is not an element of this list (0x804D000B). A cuemark already
// in the list is refused by the list's ID check (0x804D000A). Memory
// exhaustion while the tree is searched gives 0x804D000E.
HRESULT InsertWithReference(cCuemark* pContainer, cCuemark* pSub, cCuemark* pAfter) {
    const HRESULT hr = CheckNewPlace(pContainer, pSub);
    if (FAILED(hr))
        return hr;
    if (pAfter != nullptr && !HoldsElement(pContainer->m_subEvents, pAfter))
        return CM_E_NOTINLIST;
    const LONG lCode = pContainer->InsertSubEvent(pSub, pAfter);
    if (lCode != 0)
        return ComposeResult(true, (uint32_t)lCode);
    pSub->ExternalAddRef();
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
        sub->m_guidType = typeID;
        sub->m_strName = AnsiFromBstr(bstrName);
        sub->m_tcStart = TimecodeFromVariant(pvarStart);
        sub->m_tcDuration = TimecodeFromVariant(pvarDuration);
        lCode = GetOwner()->InsertSubEvent(sub.Get(), nullptr);
        if (lCode == 0)
            pSub = sub.Detach();  // the creation reference is now the list's
    });
    if (FAILED(hr))
        return hr;
    if (lCode != 0)
        return ComposeResult(true, (uint32_t)lCode);
    GetOwner()->m_bDirty = TRUE;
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

// Releases the list's reference only for a cuemark this list held and gave up.
// A cuemark not in this list is not removed and keeps its parent (clearing it
// would cut a sub-event of another list loose from that list's checks), but
// the extent is recomputed all the same. Any other object changes nothing, not
// even the modified flag.
HRESULT cCuemark::XCuemark::RemoveSubEvent(IUnknown* pSubEvent) {
    cCuemark* pSub = RecogniseCuemark(pSubEvent).pCuemark;
    if (pSub == nullptr)
        return CM_S_OK;
    cCuemarkList& list = GetOwner()->m_subEvents;
    if (HoldsElement(list, pSub)) {
        GetOwner()->DetachSubEvent(pSub);
        if (!HoldsElement(list, pSub))
            pSub->ExternalRelease();
    } else {
        GetOwner()->RecalcExtent();
    }
    GetOwner()->m_bDirty = TRUE;
    return CM_S_OK;
}

HRESULT cCuemark::XCuemark::GetSubEventsOverlap(LONG* pbAllow) {
    if (pbAllow == nullptr)
        return S_FALSE;
    *pbAllow = GetOwner()->m_subEvents.m_bAllowOverlap;
    return S_OK;
}

HRESULT cCuemark::XCuemark::SetSubEventsOverlap(LONG bAllow) {
    GetOwner()->m_subEvents.m_bAllowOverlap = bAllow;
    GetOwner()->m_bDirty = TRUE;
    return S_OK;
}

HRESULT cCuemark::XCuemark::GetBoundToParent(LONG* pbBound) {
    if (pbBound == nullptr)
        return S_FALSE;
    *pbBound = GetOwner()->m_bBoundToParent;
    return S_OK;
}

HRESULT cCuemark::XCuemark::SetBoundToParent(LONG bBound) {
    GetOwner()->m_bBoundToParent = bBound;
    GetOwner()->m_bDirty = TRUE;
    return S_OK;
}

// A NULL pbOrdered gives S_FALSE, as the other readers of this interface do.
HRESULT cCuemark::XCuemark::GetSubEventsOrdered(LONG* pbOrdered) {
    if (pbOrdered == nullptr)
        return S_FALSE;
    *pbOrdered = GetOwner()->m_subEvents.m_bOrdered;
    return S_OK;
}

// The list keeps its order when asked to drop it while overlap is refused.
HRESULT cCuemark::XCuemark::SetSubEventsOrdered(LONG bOrdered) {
    GetOwner()->m_subEvents.SetOrdered(bOrdered);
    GetOwner()->m_bDirty = TRUE;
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
    // A copy makes a cuemark for every place; a tree that shares its cuemarks
    // past the bound would cost far more than the tree itself.
    bool bBeyond = false;
    HRESULT hrCounted = InterfaceFrame([&] {
        size_t nDistinct = 0;
        const ULONGLONG nPlaces = GetOwner()->CountPlaces(&nDistinct);
        bBeyond = IsBeyondPlaceBound(nPlaces, nDistinct);
    });
    if (FAILED(hrCounted))
        return hrCounted;
    if (bBeyond)
        return CM_E_OUTOFMEMORY;
    cComPtr<cCuemark> copy;
    HRESULT hrMade = InterfaceFrame([&] { copy.Attach(new cCuemark); });
    if (FAILED(hrMade))
        return hrMade;
    bool bCompleted = false;
    const LONG lResult = CodeFrame([&] {
        copy->CopyFrom(*GetOwner());
        bCompleted = true;
        return (LONG)copy->m_hrCopy;
    });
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
    GetOwner()->Rare().pAttached->AddRef();  // the caller's
    *ppUnk = GetOwner()->Rare().pAttached.Get();
    return S_OK;
}

// The new object is referenced before the old one is let go, so that setting
// the object already attached keeps it alive.
HRESULT cCuemark::XCuemark::SetAttachedObject(IUnknown* pUnk) {
    cCuemark* pThis = GetOwner();
    if (pUnk != nullptr && !pThis->m_pRare) {
        const HRESULT hr = InterfaceFrame([&] { pThis->EditRare(); });
        if (FAILED(hr))
            return hr;
    }
    if (pThis->m_pRare)
        pThis->m_pRare->pAttached.Retain(pUnk);
    return S_OK;
}
