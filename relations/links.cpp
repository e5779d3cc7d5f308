// Links between cuemarks: the lookup by unique ID and ICuemarkLinks (the stored
// link IDs are resolved after a load, with the persistence code).
//
// Rare().links holds weak references and no counts. An empty reference is a NULL
// place; a dead one is a target that has been destroyed. A dead place is
// recognised before its target is ever read: FindLinkIndex passes over it like
// a NULL place, GetLink drops it, RemoveLink removes it without touching the
// target.
#include "cuemark/cuemark_object.h"

#include <vector>

#include "errors/frames.h"

namespace {

// The most places a link array can be grown to by an index. Beyond it an
// insertion fails as out of memory instead of trying to build billions of
// empty places (16 bytes each).
const size_t kMaxLinkPlaces = (size_t)1 << 24;

// Inserts pTarget at nIndex, shifting the later places up; at or past the end
// the array first grows with NULL places. Raises std::bad_alloc when the array
// cannot grow, leaving it as it was.
void InsertLinkAt(std::vector<cWeakCuemark>& links, size_t nIndex, cCuemark* pTarget) {
    if (nIndex >= kMaxLinkPlaces)
        throw std::bad_alloc();
    cWeakCuemark ref = pTarget->GetWeakRef();
    if (nIndex >= links.size()) {
        links.reserve(nIndex + 1);  // the only step that can fail
        links.resize(nIndex);
        links.push_back(std::move(ref));
    } else {
        links.insert(links.begin() + (std::ptrdiff_t)nIndex, std::move(ref));
    }
}

// Takes back what InsertLinkAt(links, nIndex, ...) put in an array of
// nOldSize places; cannot fail.
void TakeBackLinkAt(std::vector<cWeakCuemark>& links, size_t nIndex, size_t nOldSize) {
    if (nIndex >= nOldSize)
        links.resize(nOldSize);
    else
        links.erase(links.begin() + (std::ptrdiff_t)nIndex);
}

// Links pThis to pOther at nIndex and, unless pOther already links back,
// pOther to pThis at nBackIndex. Both halves or neither: when the second
// cannot be made, the first is taken back.
void InsertTwoWayLink(cCuemark* pThis, cCuemark* pOther, size_t nIndex, size_t nBackIndex) {
    std::vector<cWeakCuemark>& links = pThis->EditRare().links;
    const size_t nOldSize = links.size();
    InsertLinkAt(links, nIndex, pOther);
    if (pOther->FindLinkIndex(pThis->ID()) != -1)
        return;
    try {
        InsertLinkAt(pOther->EditRare().links, nBackIndex, pThis);
    } catch (...) {
        TakeBackLinkAt(links, nIndex, nOldSize);
        throw;
    }
}

// The answer to an object that is not a cuemark of this module: the failure
// with the facility; a query that succeeded without naming a cuemark gives
// E_NOINTERFACE.
HRESULT NotALinkTarget(HRESULT hr) {
    return ComposeResult(true, (uint32_t)(CodeSucceeded(hr) ? E_NOINTERFACE : hr));
}

}  // namespace

LONG cCuemark::FindLinkIndex(LONG lID) const {
    for (size_t i = 0; i < Rare().links.size(); ++i) {
        const cCuemark* pTarget = Rare().links[i].Get();  // NULL for empty and dead places
        if (pTarget != nullptr && pTarget->ID() == lID)
            return (LONG)i;
    }
    return -1;
}

HRESULT cCuemark::XLinks::InsertLink(LONG index, IUnknown* pOther) {
    const cRecognised other = RecogniseCuemark(pOther);
    cCuemark* pOtherCuemark = other.pCuemark;
    if (pOtherCuemark == nullptr)
        return NotALinkTarget(other.hr);
    if (index < 0)
        return CM_E_BADINDEX;
    cCuemark* pThis = GetOwner();
    return InterfaceFrame(
        [&] { InsertTwoWayLink(pThis, pOtherCuemark, (size_t)index, (size_t)index); });
}

HRESULT cCuemark::XLinks::AddLink(IUnknown* pOther) {
    const cRecognised other = RecogniseCuemark(pOther);
    cCuemark* pOtherCuemark = other.pCuemark;
    if (pOtherCuemark == nullptr)
        return NotALinkTarget(other.hr);
    cCuemark* pThis = GetOwner();
    return InterfaceFrame([&] {
        InsertTwoWayLink(pThis, pOtherCuemark, pThis->Rare().links.size(), pOtherCuemark->Rare().links.size());
    });
}

HRESULT cCuemark::XLinks::RemoveLink(LONG index) {
    const std::vector<cWeakCuemark>& held = GetOwner()->Rare().links;
    if (index < 0 || (size_t)index >= held.size() || held[(size_t)index].IsEmpty())
        return CM_S_NOTATINDEX;
    std::vector<cWeakCuemark>& links = GetOwner()->RareIfMade()->links;  // there is a place
    cCuemark* pTarget = links[(size_t)index].Get();  // NULL when it has been destroyed
    links.erase(links.begin() + index);
    if (pTarget != nullptr) {
        LONG k = pTarget->FindLinkIndex(GetOwner()->ID());
        if (k != -1)
            pTarget->RareIfMade()->links.erase(pTarget->RareIfMade()->links.begin() + k);
    }
    return CM_S_OK;
}

// A NULL ppv gets past the index tests and is refused by the query (0x804D4003).
HRESULT cCuemark::XLinks::GetLink(LONG index, void** ppv) {
    const std::vector<cWeakCuemark>& held = GetOwner()->Rare().links;
    if (index < 0 || (size_t)index >= held.size() || held[(size_t)index].IsEmpty())
        return CM_S_NOTATINDEX;
    std::vector<cWeakCuemark>& links = GetOwner()->RareIfMade()->links;  // there is a place
    cCuemark* pTarget = links[(size_t)index].Get();
    if (pTarget == nullptr) {
        links.erase(links.begin() + index);
        return CM_S_TARGETGONE;
    }
    HRESULT hr = pTarget->ExternalQueryInterface(&IID_ICuemark, ppv);
    return ComposeResult(false, (uint32_t)hr);
}

HRESULT cCuemark::XLinks::GetLinkCount(LONG* pCount) {
    if (pCount == nullptr)
        return CM_E_NULLPOINTER;
    *pCount = (LONG)GetOwner()->Rare().links.size();
    return CM_S_OK;
}
