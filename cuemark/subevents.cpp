// cCuemark: the upkeep of the sub-event list: putting sub-events in and taking
// them out, retiming them through the list, the container's extent and the
// parent pointers after loading.
#include "cuemark/cuemark_object.h"
#include "cuemark/tree_walk.h"
#include "errors/frames.h"
#include "framework/exceptions.h"
#include "framework/flat_map.h"

namespace {

// Sets the times unless they are those held already, so that the lists
// holding the cuemark hear of no change that changes nothing.
void SetChangedTimes(cCuemark* pCuemark, const cTimecode& tStart, const cTimecode& tDuration) {
    if (tStart.GetTicks() != pCuemark->Start().GetTicks() ||
        tDuration.GetTicks() != pCuemark->Duration().GetTicks())
        pCuemark->SetTimes(tStart, tDuration);
}

// Sets pCuemark's start and duration from its own sub-events. A value already
// within 0.01 second of its target is left as it is.
void SetOwnExtent(cCuemark* pCuemark) {
    const cCuemarkList& list = pCuemark->SubEvents();
    if (list.IsEmpty()) {
        SetChangedTimes(pCuemark, cTimecode(), cTimecode());
        return;
    }
    if (list.m_bOrdered) {
        const cCuemark* pFirst = list.GetEventAt(list.GetHeadPosition());
        const cCuemark* pLast = list.GetEventAt(list.GetTailPosition());
        const cTimecode tLastEnd = pLast->GetEnd();
        const cTimecode tOldEnd = pCuemark->GetEnd();
        cTimecode tStart = pCuemark->Start();
        cTimecode tDuration = pCuemark->Duration();
        if (tStart != pFirst->Start())
            tStart = pFirst->Start();
        if (tLastEnd != tOldEnd)
            tDuration = tLastEnd - tStart;
        if (tDuration != tLastEnd - pFirst->Start())
            tDuration = tLastEnd - tStart;
        SetChangedTimes(pCuemark, tStart, tDuration);
        return;
    }
    // Unordered: the span from 0 (or an earlier start) to the latest end. A
    // sub-event at 0 lasting 0 takes no part.
    const cTimecode tZero;
    cTimecode tLow;
    cTimecode tHigh;
    POSITION pos = list.GetHeadPosition();
    while (pos != nullptr) {
        const cCuemark* pSub = list.GetNextEvent(pos);
        if (!(pSub->Start() > tZero || pSub->Duration() > tZero))
            continue;
        if (pSub->Start() < tLow)
            tLow = pSub->Start();
        const cTimecode tEnd = pSub->GetEnd();
        if (tEnd > tHigh)
            tHigh = tEnd;
    }
    SetChangedTimes(pCuemark, tLow, tHigh - tLow);
}

// Whether pCandidate is one of the first nSteps cuemarks of the parent chain
// that starts at pFrom (pFrom itself included). Needs no memory, so the walk up
// the parents cannot fail; chains are as short as the nesting is deep.
bool OnChain(const cCuemark* pFrom, int nSteps, const cCuemark* pCandidate) {
    const cCuemark* p = pFrom;
    for (int i = 0; i < nSteps && p != nullptr; ++i, p = p->GetParentCuemark())
        if (p == pCandidate)
            return true;
    return false;
}

}  // namespace

LONG cCuemark::RecalcExtent() {
    return CodeFrame([&]() -> LONG {
        // This cuemark, then each parent to which the one below is bound. Parent
        // pointers are set freely and may loop back: a cuemark already
        // recomputed on this walk ends it.
        cCuemark* pCuemark = this;
        int nDone = 0;
        for (;;) {
            SetOwnExtent(pCuemark);
            ++nDone;
            if (!pCuemark->IsBoundToParent())
                break;
            cCuemark* pParent = pCuemark->GetParentCuemark();
            if (pParent == nullptr || OnChain(this, nDone, pParent))
                break;
            pCuemark = pParent;
        }
        return 0;
    });
}

LONG cCuemark::ChangeSubEventTime(cCuemark* pSub, const cTimecode& t, int nWhich) {
    return CodeFrame([&]() -> LONG {
        SubEvents().SetEventTime(pSub, t, nWhich);
        LONG code = RecalcExtent();
        SetModified();
        return code;
    });
}

LONG cCuemark::InsertSubEvent(cComPtr<cCuemark>&& pHeld, cCuemark* pAfter) {
    cCuemark* pSub = pHeld.Get();
    if (pSub == nullptr)
        return CM_CODE_OTHER_FAILURE;
    cCuemark* pOldParent = pSub->GetParentCuemark();
    pSub->SetParentCuemark(this);
    LONG code = CodeFrame([&]() -> LONG {
        if (pAfter == nullptr) {
            SubEvents().AddEvent(std::move(pHeld), TRUE);
        } else if (SubEvents().InsertEventAfter(std::move(pHeld), pAfter, TRUE) == nullptr) {
            return CM_CODE_NOT_IN_LIST;  // pAfter is not in the list: nothing went in
        }
        if (pSub->IsBoundToParent())
            RecalcExtent();
        return 0;
    });
    if (code != 0)
        pSub->SetParentCuemark(pOldParent);
    return code;
}

LONG cCuemark::DetachSubEvent(cCuemark* pSub, cComPtr<cCuemark>& taken) {
    if (pSub == nullptr)
        return CM_CODE_OTHER_FAILURE;
    return CodeFrame([&]() -> LONG {
        taken = SubEvents().RemoveEvent(pSub);
        pSub->SetParentCuemark(nullptr);
        RecalcExtent();
        return 0;
    });
}

// The cuemarks a recursive walk (children in index order, then sub-events,
// each walked in turn) would reach, walked backward: among the holders of a
// cuemark the first met is the one that the recursive walk meets last, and
// so sets last. Each cuemark is walked once, so a shared sub-tree costs no more
// than its places and a cycle ends the walk instead of running round it.
void cCuemark::RestoreParents(bool bChildPlaces) {
    CFlatMap<const cCuemark*, bool> placed;  // those whose parent is set
    SetModified();
    WalkTree(this, cWalkOrder{true, true, true, true, false},
             [&](const cWalkPlace<cCuemark>& place, cCuemark* pCuemark, cReach reach) {
                 if (place.bChild == bChildPlaces &&
                     placed.Insert(pCuemark, true))
                     pCuemark->SetParentCuemark(place.pHolder);
                 if (reach == cReach::kFirst)
                     pCuemark->SetModified();
                 return cWalkStep::kEnter;
             });
}

// Sub-events under children are reached too: after a load each sub-event has
// the parent it had before the save, wherever it stands.
void cCuemark::RestoreSubEventParents() { RestoreParents(false); }

void cCuemark::RestoreChildParents() { RestoreParents(true); }

bool cCuemark::ContainsInTree(const cCuemark* pOther) const {
    if (pOther == nullptr)
        return false;
    if (pOther == this)
        return true;
    const bool bCompleted = WalkTree(this, cWalkOrder{true, true, false, false, false},
                                     [&](const cWalkPlace<const cCuemark>&, const cCuemark* p, cReach) {
                                         return p == pOther ? cWalkStep::kStop : cWalkStep::kEnter;
                                     });
    return !bCompleted;
}
