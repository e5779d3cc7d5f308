// The time queries behind the enumerator.
#include "enum/time_queries.h"

#include "cuemark/cuemark_object.h"
#include "cuemark/tree_walk.h"

namespace {

// The boundary of pEvent later than tAfter: its start if that is later,
// otherwise its end if that is; false when both lie at or before tAfter.
bool CandidateOf(const cCuemark* pEvent, const cTimecode& tAfter, cTimecode* pCandidate) {
    cTimecode tEnd = pEvent->GetEnd();
    if (tAfter < pEvent->Start())
        *pCandidate = pEvent->Start();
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

void MergeChildren(const cCuemark* pEvent, const cTimecode& tAfter, cTimecode* pResult,
                   BOOL* pFound) {
    cTimecode tCandidate;
    for (int i = 0; i < pEvent->Children().GetSize(); ++i) {
        const cCuemark* pChild = pEvent->Children()[i];
        if (pChild != nullptr && CandidateOf(pChild, tAfter, &tCandidate))
            Merge(tCandidate, pResult, pFound);
    }
}

// Each element's own candidate, then its sub-events (all the way down), then its
// children, in list order. A cuemark in several lists is searched at each place
// (on a tie the later candidate wins, so every place counts); one that is,
// further down, a sub-event of itself is not walked again below itself.
void MergeBoundaries(const cCuemarkList& top, const cTimecode& tAfter, cTimecode* pResult,
                     BOOL* pFound) {
    WalkList(
        top, cWalkOrder{true, false, false, false, true},
        [&](const cWalkPlace<const cCuemark>&, const cCuemark* pEvent, cReach reach) {
            if (tAfter > pEvent->GetEnd() || !pEvent->IsBoundToParent())
                return cWalkStep::kPass;
            cTimecode tCandidate;
            if (CandidateOf(pEvent, tAfter, &tCandidate))
                Merge(tCandidate, pResult, pFound);
            if (reach == cReach::kOnPath) {
                MergeChildren(pEvent, tAfter, pResult, pFound);
                return cWalkStep::kPass;
            }
            return cWalkStep::kEnter;
        },
        [&](const cCuemark* pEvent) { MergeChildren(pEvent, tAfter, pResult, pFound); });
}

}  // namespace

cCuemark* FindNextAt(const cCuemarkList& list, POSITION& pos, const cTimecode& tAt) {
    POSITION found = list.FindRunningAt(pos, tAt, false);
    pos = found != nullptr ? CPtrList::NextPosition(found) : nullptr;
    return found != nullptr ? list.GetEventAt(found) : nullptr;
}

cCuemark* FindNextInRange(const cCuemarkList& list, POSITION& pos, const cTimecode& a,
                          const cTimecode& b) {
    POSITION found = list.FindOverlapping(pos, a, b);
    pos = found != nullptr ? CPtrList::NextPosition(found) : nullptr;
    return found != nullptr ? list.GetEventAt(found) : nullptr;
}

BOOL FindNextBoundary(const cCuemarkList& list, const cTimecode& tAfter, cTimecode* pResult,
                      BOOL* pFound) {
    MergeBoundaries(list, tAfter, pResult, pFound);
    return *pFound;
}
