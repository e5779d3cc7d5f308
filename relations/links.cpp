// Links between cuemarks: the lookup by unique ID, the post-load resolution of
// stored link IDs, and ICuemarkLinks.
//
// m_links holds weak references and no counts. An empty reference is a NULL
// place; a dead one is a target that has been destroyed. A dead place is
// recognised before its target is ever read: FindLinkIndex passes over it like
// a NULL place, GetLink drops it, RemoveLink removes it without touching the
// target.
#include "cuemark/cuemark_object.h"

#include <unordered_map>
#include <unordered_set>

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

// The cuemarks of the tree below pRoot through sub-event lists, root first, in
// pre-order; a cuemark that sits in several lists comes once, at its first
// place. Iterative, so neither the depth nor shared sub-trees cost stack or time
// beyond the number of list places.
std::vector<cCuemark*> SubEventTreeInPreOrder(cCuemark* pRoot) {
    std::vector<cCuemark*> order;
    std::unordered_set<const cCuemark*> visited;
    std::vector<cCuemark*> pending{pRoot};
    while (!pending.empty()) {
        cCuemark* pCurrent = pending.back();
        pending.pop_back();
        if (!visited.insert(pCurrent).second)
            continue;
        order.push_back(pCurrent);
        // Pushed tail first, so the head comes off the stack first.
        POSITION pos = pCurrent->m_subEvents.GetTailPosition();
        while (pos != nullptr) {
            cCuemark* pSub = pCurrent->m_subEvents.GetPrevEvent(pos);
            if (pSub != nullptr)
                pending.push_back(pSub);
        }
    }
    return order;
}

// The cuemark each unique ID stands for: of the cuemarks of the tree that share
// an ID, the one whose last place in the pre-order comes latest. Walking the
// pre-order backwards (sub-events tail first, each cuemark after its own) meets
// that one first. A cuemark walked already is not walked again: any further
// place of it lies earlier in the pre-order, so nothing it would bring counts.
std::unordered_map<LONG, cCuemark*> CuemarksByID(cCuemark* pRoot) {
    std::unordered_map<LONG, cCuemark*> byID;
    std::unordered_set<const cCuemark*> entered{pRoot};
    struct Step {
        cCuemark* pCuemark;
        POSITION posNext;  // the next sub-event to walk, towards the head
    };
    std::vector<Step> stack{{pRoot, pRoot->m_subEvents.GetTailPosition()}};
    while (!stack.empty()) {
        Step& step = stack.back();  // not used after a push
        if (step.posNext != nullptr) {
            cCuemark* pSub = step.pCuemark->m_subEvents.GetPrevEvent(step.posNext);
            if (pSub != nullptr && entered.insert(pSub).second)
                stack.push_back({pSub, pSub->m_subEvents.GetTailPosition()});
            continue;
        }
        byID.emplace(step.pCuemark->m_lID, step.pCuemark);  // the first met keeps the ID
        stack.pop_back();
    }
    return byID;
}

// The cuemark behind pOther, or NULL with *phr the result to return: the
// failed query with the failure bit, or a failed GetCuemark without it.
cCuemark* RecogniseCuemark(IUnknown* pOther, HRESULT* phr) {
    if (pOther == nullptr) {
        *phr = CM_E_NULLPOINTER;
        return nullptr;
    }
    ICuemarkInternal* pInternal = nullptr;
    HRESULT hr = pOther->QueryInterface(IID_ICuemarkInternal, (void**)&pInternal);
    if (!CodeSucceeded(hr) || pInternal == nullptr) {
        *phr = ComposeResult(true, (uint32_t)(CodeSucceeded(hr) ? E_NOINTERFACE : hr));
        return nullptr;
    }
    cCuemark* pCuemark = nullptr;
    hr = pInternal->GetCuemark(&pCuemark);
    pInternal->Release();  // the caller's reference on pOther keeps it alive
    if (!CodeSucceeded(hr)) {
        *phr = ComposeResult(false, (uint32_t)hr);
        return nullptr;
    }
    if (pCuemark == nullptr) {  // answered without naming a cuemark
        *phr = CM_E_NOINTERFACE;
        return nullptr;
    }
    return pCuemark;
}

}  // namespace

LONG cCuemark::FindLinkIndex(LONG lID) const {
    for (size_t i = 0; i < m_links.size(); ++i) {
        const cCuemark* pTarget = m_links[i].Get();  // NULL for empty and dead places
        if (pTarget != nullptr && pTarget->m_lID == lID)
            return (LONG)i;
    }
    return -1;
}

void cCuemark::ResolveLinks() {
    const std::vector<cCuemark*> order = SubEventTreeInPreOrder(this);
    // A unique ID met a second time replaces the earlier entry: the last wins.
    const std::unordered_map<LONG, cCuemark*> byID = CuemarksByID(this);
    for (cCuemark* pCuemark : order) {
        for (int i = 0; i < pCuemark->m_pendingLinkIDs.GetSize(); ++i) {
            auto it = byID.find((LONG)pCuemark->m_pendingLinkIDs[i]);
            if (it != byID.end())
                pCuemark->m_links.push_back(it->second->GetWeakRef());
        }
        pCuemark->m_pendingLinkIDs.RemoveAll();
    }
}

HRESULT cCuemark::XLinks::InsertLink(LONG index, IUnknown* pOther) {
    HRESULT hr = S_OK;
    cCuemark* pOtherCuemark = RecogniseCuemark(pOther, &hr);
    if (pOtherCuemark == nullptr)
        return hr;
    if (index < 0)
        return CM_E_BADINDEX;
    cCuemark* pThis = m_pOwner;
    return InterfaceFrame([&] {
        InsertLinkAt(pThis->m_links, (size_t)index, pOtherCuemark);
        if (pOtherCuemark->FindLinkIndex(pThis->m_lID) == -1)
            InsertLinkAt(pOtherCuemark->m_links, (size_t)index, pThis);
    });
}

HRESULT cCuemark::XLinks::AddLink(IUnknown* pOther) {
    HRESULT hr = S_OK;
    cCuemark* pOtherCuemark = RecogniseCuemark(pOther, &hr);
    if (pOtherCuemark == nullptr)
        return hr;
    cCuemark* pThis = m_pOwner;
    return InterfaceFrame([&] {
        pThis->m_links.push_back(pOtherCuemark->GetWeakRef());
        if (pOtherCuemark->FindLinkIndex(pThis->m_lID) == -1)
            pOtherCuemark->m_links.push_back(pThis->GetWeakRef());
    });
}

HRESULT cCuemark::XLinks::RemoveLink(LONG index) {
    std::vector<cWeakCuemark>& links = m_pOwner->m_links;
    if (index < 0 || (size_t)index >= links.size() || links[(size_t)index].IsEmpty())
        return CM_S_NOTATINDEX;
    cCuemark* pTarget = links[(size_t)index].Get();  // NULL when it has been destroyed
    links.erase(links.begin() + index);
    if (pTarget != nullptr) {
        LONG k = pTarget->FindLinkIndex(m_pOwner->m_lID);
        if (k != -1)
            pTarget->m_links.erase(pTarget->m_links.begin() + k);
    }
    return CM_S_OK;
}

// A NULL ppv gets past the index tests and is refused by the query (0x804D4003).
HRESULT cCuemark::XLinks::GetLink(LONG index, void** ppv) {
    std::vector<cWeakCuemark>& links = m_pOwner->m_links;
    if (index < 0 || (size_t)index >= links.size() || links[(size_t)index].IsEmpty())
        return CM_S_NOTATINDEX;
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
    *pCount = (LONG)m_pOwner->m_links.size();
    return CM_S_OK;
}
