// cCuemarkList: the read-only time queries behind the enumerator: the elements
// running at a time, and the next start or end anywhere below a cuemark.
#include "cuemark/cuemark_object.h"
#include "lists/cuemark_list.h"

namespace {

cTimecode EndOf(const cCuemark* pEvent) { return pEvent->m_tcStart + pEvent->m_tcDuration; }

// The lists whose walk is under way, innermost first; lives on the stack.
struct ListPath {
    const cCuemarkList* pList;
    const ListPath* pOuter;

    bool Holds(const cCuemarkList* pOther) const {
        for (const ListPath* p = this; p != nullptr; p = p->pOuter)
            if (p->pList == pOther)
                return true;
        return false;
    }
};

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

// A sub-event list already on the path (a cuemark that is, further down, a
// sub-event of itself) is not walked again, so the search ends on such cycles.
void MergeBoundaries(const ListPath& path, const cTimecode& tAfter, cTimecode* pResult,
                     BOOL* pFound) {
    const cCuemarkList& list = *path.pList;
    POSITION pos = list.GetHeadPosition();
    while (pos != nullptr) {
        const cCuemark* pEvent = list.GetNextEvent(pos);
        if (tAfter > EndOf(pEvent) || !pEvent->m_bBoundToParent)
            continue;
        cTimecode tCandidate;
        if (CandidateOf(pEvent, tAfter, &tCandidate))
            Merge(tCandidate, pResult, pFound);
        if (!path.Holds(&pEvent->m_subEvents)) {
            ListPath inner{&pEvent->m_subEvents, &path};
            MergeBoundaries(inner, tAfter, pResult, pFound);
        }
        for (int i = 0; i < pEvent->m_children.GetSize(); ++i) {
            const cCuemark* pChild = static_cast<const cCuemark*>(pEvent->m_children[i]);
            if (pChild != nullptr && CandidateOf(pChild, tAfter, &tCandidate))
                Merge(tCandidate, pResult, pFound);
        }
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
    ListPath top{this, nullptr};
    MergeBoundaries(top, tAfter, pResult, pFound);
    return *pFound;
}
