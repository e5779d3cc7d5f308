// cCuemarkList: the read-only time queries behind the enumerator: the elements
// running at a time, and the next start or end anywhere below a cuemark.
#include <unordered_set>
#include <vector>

#include "cuemark/cuemark_object.h"
#include "lists/cuemark_list.h"

namespace {

cTimecode EndOf(const cCuemark* pEvent) { return pEvent->m_tcStart + pEvent->m_tcDuration; }

// The boundary of pEvent later than tAfter: its start if that is later,
// otherwise its end if that is; false when both lie at or before tAfter.
bool CandidateOf(const cCuemark* pEvent, const cTimecode& tAfter, cTimecode* pCandidate) {
    cTimecode tEnd = EndOf(pEvent);
    if (tAfter < pEvent->m_tcStart)
        *pCandidate = pEvent->m_tcStart;
    else if (tAfter < tEnd)
        *pCandidate = tEnd;
    else
        return false;
    return true;
}

// The earlier time wins; on a tie the later candidate replaces the held one.
void Merge(const cTimecode& tCandidate, cTimecode* pResult, BOOL* pFound) {
    if (!*pFound) {
        *pResult = tCandidate;
        *pFound = TRUE;
    } else if (!(*pResult < tCandidate)) {
        *pResult = tCandidate;
    }
}

// One list of the walk below: the position of its next element, and the cuemark
// whose children are merged once the list is done (NULL for the top list).
struct WalkFrame {
    const cCuemarkList* pList;
    POSITION pos;
    const cCuemark* pOwner;
};

void MergeChildren(const cCuemark* pEvent, const cTimecode& tAfter, cTimecode* pResult,
                   BOOL* pFound) {
    cTimecode tCandidate;
    for (int i = 0; i < pEvent->m_children.GetSize(); ++i) {
        const cCuemark* pChild = static_cast<const cCuemark*>(pEvent->m_children[i]);
        if (pChild != nullptr && CandidateOf(pChild, tAfter, &tCandidate))
            Merge(tCandidate, pResult, pFound);
    }
}

// Each element's own candidate, then its sub-events (all the way down), then its
// children, in list order. The walk keeps its own stack, so a deep tree takes no
// stack frame per level; a sub-event list already on the path (a cuemark that is,
// further down, a sub-event of itself) is not walked again, so it ends on cycles.
// Raises std::bad_alloc when its stack cannot grow.
void MergeBoundaries(const cCuemarkList& top, const cTimecode& tAfter, cTimecode* pResult,
                     BOOL* pFound) {
    std::vector<WalkFrame> frames;
    std::unordered_set<const cCuemarkList*> onPath;
    frames.push_back(WalkFrame{&top, top.GetHeadPosition(), nullptr});
    onPath.insert(&top);
    while (!frames.empty()) {
        WalkFrame& frame = frames.back();
        if (frame.pos == nullptr) {
            const cCuemark* pOwner = frame.pOwner;
            onPath.erase(frame.pList);
            frames.pop_back();
            if (pOwner != nullptr)
                MergeChildren(pOwner, tAfter, pResult, pFound);
            continue;
        }
        const cCuemark* pEvent = frame.pList->GetNextEvent(frame.pos);
        if (tAfter > EndOf(pEvent) || !pEvent->m_bBoundToParent)
            continue;
        cTimecode tCandidate;
        if (CandidateOf(pEvent, tAfter, &tCandidate))
            Merge(tCandidate, pResult, pFound);
        const cCuemarkList* pSubList = &pEvent->m_subEvents;
        if (onPath.count(pSubList) != 0) {
            MergeChildren(pEvent, tAfter, pResult, pFound);
            continue;
        }
        frames.push_back(WalkFrame{pSubList, pSubList->GetHeadPosition(), pEvent});
        onPath.insert(pSubList);
    }
}

}  // namespace

cCuemark* cCuemarkList::FindNextAt(POSITION& pos, const cTimecode& tAt) const {
    while (pos != nullptr) {
        cCuemark* pEvent = GetNextEvent(pos);
        if (pEvent->m_tcStart <= tAt && EndOf(pEvent) >= tAt)
            return pEvent;
    }
    return nullptr;
}

BOOL cCuemarkList::FindNextBoundary(const cTimecode& tAfter, cTimecode* pResult,
                                    BOOL* pFound) const {
    MergeBoundaries(*this, tAfter, pResult, pFound);
    return *pFound;
}
