// cCuemark: the upkeep of the sub-event list: putting sub-events in and taking
// them out, retiming them through the list, the container's extent and the
// parent pointers after loading.
#include <unordered_set>
#include <utility>
#include <vector>

#include "cuemark/cuemark_object.h"
#include "errors/frames.h"
#include "framework/exceptions.h"

namespace {

// Sets pCuemark's start and duration from its own sub-events. A value already
// within 0.01 second of its target is left as it is.
void RecalcOwnExtent(cCuemark* pCuemark) {
    const cCuemarkList& list = pCuemark->m_subEvents;
    if (list.IsEmpty()) {
        pCuemark->m_tcStart = cTimecode();
        pCuemark->m_tcDuration = cTimecode();
        return;
    }
    if (list.m_bOrdered) {
        const cCuemark* pFirst = list.GetEventAt(list.GetHeadPosition());
        const cCuemark* pLast = list.GetEventAt(list.GetTailPosition());
        const cTimecode tLastEnd = pLast->m_tcStart + pLast->m_tcDuration;
        const cTimecode tOldEnd = pCuemark->m_tcStart + pCuemark->m_tcDuration;
        if (pCuemark->m_tcStart != pFirst->m_tcStart)
            pCuemark->m_tcStart = pFirst->m_tcStart;
        if (tLastEnd != tOldEnd)
            pCuemark->m_tcDuration = tLastEnd - pCuemark->m_tcStart;
        if (pCuemark->m_tcDuration != tLastEnd - pFirst->m_tcStart)
            pCuemark->m_tcDuration = tLastEnd - pCuemark->m_tcStart;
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
        if (!(pSub->m_tcStart > tZero || pSub->m_tcDuration > tZero))
            continue;
        if (pSub->m_tcStart < tLow)
            tLow = pSub->m_tcStart;
        const cTimecode tEnd = pSub->m_tcStart + pSub->m_tcDuration;
        if (tEnd > tHigh)
            tHigh = tEnd;
    }
    pCuemark->m_tcStart = tLow;
    pCuemark->m_tcDuration = tHigh - tLow;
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
            RecalcOwnExtent(pCuemark);
            ++nDone;
            if (!pCuemark->m_bBoundToParent)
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
        m_subEvents.SetEventTime(pSub, t, nWhich);
        LONG code = RecalcExtent();
        m_bDirty = TRUE;
        return code;
    });
}

LONG cCuemark::InsertSubEvent(cCuemark* pSub, cCuemark* pAfter) {
    if (pSub == nullptr)
        return CM_CODE_OTHER_FAILURE;
    const cWeakCuemark oldParent = pSub->m_pParent;
    pSub->SetParentCuemark(this);
    LONG code = CodeFrame([&]() -> LONG {
        if (pAfter == nullptr) {
            m_subEvents.AddEvent(pSub, TRUE);
        } else if (m_subEvents.InsertEventAfter(pSub, pAfter, TRUE) == nullptr) {
            // pAfter is not in the list: nothing went in, so the caller must not
            // hand the list a reference.
            return CM_CODE_NOT_IN_LIST;
        }
        if (pSub->m_bBoundToParent)
            RecalcExtent();
        return 0;
    });
    if (code != 0)
        pSub->m_pParent = oldParent;
    return code;
}

LONG cCuemark::DetachSubEvent(cCuemark* pSub) {
    if (pSub == nullptr)
        return CM_CODE_OTHER_FAILURE;
    return CodeFrame([&]() -> LONG {
        m_subEvents.RemoveEvent(pSub);
        pSub->SetParentCuemark(nullptr);
        RecalcExtent();
        return 0;
    });
}

void cCuemark::RestoreSubEventParents() {
    // Depth first with an explicit stack, so that no tree is too deep for it; a
    // cuemark reached twice (shared, or below itself) is walked once. A shared
    // sub-event ends with the parent that a full recursive walk would set last:
    // that is the one that reaches it first when each list is walked from its
    // tail. Out of memory raises the framework's memory exception.
    AfxGuardAlloc([&] {
        std::vector<std::pair<cCuemark*, cCuemark*>> pending;  // sub-event, container
        std::unordered_set<const cCuemark*> reached;
        auto walk = [&](cCuemark* pCuemark) {
            POSITION pos = pCuemark->m_subEvents.GetHeadPosition();
            while (pos != nullptr)  // the tail ends on top: taken first
                pending.emplace_back(pCuemark->m_subEvents.GetNextEvent(pos), pCuemark);
            pCuemark->m_bDirty = TRUE;
        };
        walk(this);
        while (!pending.empty()) {
            auto [pSub, pContainer] = pending.back();
            pending.pop_back();
            if (!reached.insert(pSub).second)
                continue;
            pSub->SetParentCuemark(pContainer);
            if (pSub != this)  // this one's list is walked already
                walk(pSub);
        }
    });
}

bool cCuemark::ContainsInTree(const cCuemark* pOther) const {
    if (pOther == nullptr)
        return false;
    return AfxGuardAlloc([&] {
        std::vector<const cCuemark*> pending{this};
        std::unordered_set<const cCuemark*> visited{this};
        auto reach = [&](const cCuemark* p) {
            if (p != nullptr && visited.insert(p).second)
                pending.push_back(p);
        };
        while (!pending.empty()) {
            const cCuemark* pCuemark = pending.back();
            pending.pop_back();
            if (pCuemark == pOther)
                return true;
            POSITION pos = pCuemark->m_subEvents.GetHeadPosition();
            while (pos != nullptr)
                reach(pCuemark->m_subEvents.GetNextEvent(pos));
            for (int i = 0; i < pCuemark->m_children.GetSize(); ++i)
                reach(static_cast<const cCuemark*>(pCuemark->m_children[i]));
        }
        return false;
    });
}
