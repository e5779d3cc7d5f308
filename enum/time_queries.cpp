// The time queries behind the enumerator.
#include "enum/time_queries.h"

#include "cuemark/cuemark_object.h"
#include "cuemark/tree_walk.h"
#include "lists/subtree_bound.h"

#include <vector>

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

// The same walk, passing over whatever the subtree bounds (subtree_bound.h)
// show can offer no time later than tAfter and no earlier than the result
// held: no time that the walk would merge. What it does visit it visits in
// the walk's order and treats as the walk does, so it answers what the walk
// answers. A long list is gone through along its treap, a subtree at a time.
class cBoundarySearch {
public:
    cBoundarySearch(const cTimecode& tAfter, cTimecode* pResult, BOOL* pFound)
        : m_tAfter(tAfter), m_llAfter(tAfter.GetHundredths()), m_pResult(pResult),
          m_pFound(pFound) {}

    void Run(const cCuemarkList& top, const cSubtreeBound& bound) {
        AfxGuardAlloc([&] { m_marked.FindOrInsert(&top, true); });
        if (Skips(bound.Whole()))
            return;
        Push(top, nullptr, &bound);
        while (!m_path.empty()) {
            const cCuemark* pEvent = Next(m_path.back());
            if (pEvent == nullptr) {
                const Frame done = m_path.back();
                m_path.pop_back();
                m_nodes.resize(done.nBase);
                m_marked.Remove(done.pList);
                if (done.pHolder != nullptr)
                    MergeChildren(done.pHolder, m_tAfter, m_pResult, m_pFound);
                continue;
            }
            if (m_tAfter > pEvent->GetEnd() || !pEvent->IsBoundToParent())
                continue;
            cTimecode tCandidate;
            if (CandidateOf(pEvent, m_tAfter, &tCandidate))
                Merge(tCandidate, m_pResult, m_pFound);
            const cCuemarkList& sub = pEvent->SubEvents();
            const cSubtreeBound* pSub = nullptr;
            if (sub.IsEmpty() || m_marked.Find(&sub) != nullptr ||
                ((pSub = cSubtreeBound::BuiltOf(sub)) != nullptr && Skips(pSub->Whole()))) {
                MergeChildren(pEvent, m_tAfter, m_pResult, m_pFound);
                continue;
            }
            Push(sub, pEvent, pSub);
        }
    }

private:
    using cNode = cSubtreeBound::cNode;
    struct Frame {
        const cCuemarkList* pList;
        const cCuemark* pHolder;  // whose children follow its sub-events; NULL at the top
        bool bTree;               // gone through along the treap's nodes
        POSITION pos;             // otherwise the next node of the list
        size_t nBase;             // the frame's treap nodes lie from here on
    };

    // Whether nothing within bound could be merged: no time later than
    // tAfter, or none as early as the result held.
    bool Skips(const cTimeBound& bound) const {
        return bound.IsEmpty() || !(m_llAfter < bound.hi) ||
               (*m_pFound && m_pResult->GetHundredths() < bound.lo);
    }

    void Push(const cCuemarkList& list, const cCuemark* pHolder, const cSubtreeBound* pBound) {
        const bool bTree = pBound != nullptr && pBound->Root() != nullptr;
        AfxGuardAlloc([&] {
            m_path.push_back(Frame{&list, pHolder, bTree, list.GetHeadPosition(), m_nodes.size()});
            m_marked.FindOrInsert(&list, true);
            if (bTree)
                PushLeft(pBound->Root());
        });
    }

    // The left spine of p's subtree, as far as it may hold anything.
    void PushLeft(const cNode* p) {
        for (; p != nullptr && !Skips(p->whole); p = p->pLeft)
            m_nodes.push_back(p);
    }

    // The frame's next element to visit; NULL when its list is done.
    const cCuemark* Next(Frame& frame) {
        const cCuemarkList& list = *frame.pList;
        if (!frame.bTree) {
            while (frame.pos != nullptr)
                if (const cCuemark* pEvent = list.GetNextEvent(frame.pos))
                    return pEvent;
            return nullptr;
        }
        while (m_nodes.size() > frame.nBase) {
            const cNode* p = m_nodes.back();
            m_nodes.pop_back();
            if (Skips(p->whole))
                continue;
            AfxGuardAlloc([&] { PushLeft(p->pRight); });
            if (!Skips(p->own))
                if (const cCuemark* pEvent = list.GetEventAt(p->pos))
                    return pEvent;
        }
        return nullptr;
    }

    const cTimecode& m_tAfter;
    const int64_t m_llAfter;
    cTimecode* m_pResult;
    BOOL* m_pFound;
    std::vector<Frame> m_path;
    std::vector<const cNode*> m_nodes;               // the treap frames' pending nodes
    CFlatMap<const cCuemarkList*, bool> m_marked;  // the lists on the path
};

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
    if (const cSubtreeBound* pBound = cSubtreeBound::Of(list))
        cBoundarySearch(tAfter, pResult, pFound).Run(list, *pBound);
    else
        MergeBoundaries(list, tAfter, pResult, pFound);
    return *pFound;
}
