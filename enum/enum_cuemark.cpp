// cEnumCuemark: its levels and cursor cells, the robust cursors, and the
// methods of IEnumCuemark.
//
// Results are plain COM results. A pointer argument that is NULL gives
// E_POINTER and changes nothing; memory exhaustion while a level is pushed or
// a copy is made gives 0x804D000E and leaves the enumerator as it was before
// that step.
#include "enum/enum_cuemark.h"

#include <memory>

#include "cuemark/com_ptr.h"
#include "cuemark/cuemark_object.h"
#include "cuemark/live_objects.h"
#include "enum/time_queries.h"
#include "errors/frames.h"

const CRuntimeClass cEnumCuemark::classcEnumCuemark = {
    "cEnumCuemark", sizeof(cEnumCuemark), NOT_SERIALIZABLE_SCHEMA, &CreateObjectOf<cEnumCuemark>,
    &CCmdTarget::classCCmdTarget};
const CRuntimeClass* cEnumCuemark::GetRuntimeClass() const { return &classcEnumCuemark; }

namespace {

POSITION& TopCell(cEnumCuemark& e) { return *static_cast<POSITION*>(e.m_cursors.GetTail()); }
cCuemark* TopCuemark(const cEnumCuemark& e) { return static_cast<cCuemark*>(e.m_levels.GetTail()); }
cCuemarkList& TopList(const cEnumCuemark& e) { return TopCuemark(e)->m_subEvents; }
cCuemark* EventAt(const cEnumCuemark& e, POSITION pos) { return TopList(e).GetEventAt(pos); }

POSITION Forward(POSITION pos) { return CPtrList::NextPosition(pos); }
POSITION Backward(POSITION pos) { return CPtrList::PrevPosition(pos); }

// The element at cell, a valid position of the top level; cell then moves one
// step on.
cCuemark* TakeForward(const cEnumCuemark& e, POSITION& cell) {
    cCuemark* pEvent = EventAt(e, cell);
    cell = Forward(cell);
    return pEvent;
}
cCuemark* TakeBackward(const cEnumCuemark& e, POSITION& cell) {
    cCuemark* pEvent = EventAt(e, cell);
    cell = Backward(cell);
    return pEvent;
}

// Whether there is a level and its list holds an element.
bool TopHasElements(const cEnumCuemark& e) { return !e.m_levels.IsEmpty() && !TopList(e).IsEmpty(); }

// Puts the top level's cursor on its head and the direction forward; there
// must be a level.
POSITION& RestartTopAtHead(cEnumCuemark& e) {
    POSITION& cell = TopCell(e);
    cell = TopList(e).GetHeadPosition();
    e.m_nDirection = 1;
    e.m_pBackwardCell = nullptr;
    return cell;
}

// Handing out an element: its ICuemark, with a reference for the caller.
HRESULT HandOut(cCuemark* pEvent, ICuemark** out) {
    return pEvent->ExternalQueryInterface(&IID_ICuemark, reinterpret_cast<void**>(out));
}

// Searches the top level from its cursor for the next bound sub-event whose
// span contains t; the cursor ends after the match, or past the end.
cCuemark* FindBoundAt(cEnumCuemark& e, const cTimecode& t) {
    e.m_pBackwardCell = nullptr;
    cCuemark* pMatch = FindNextAt(TopList(e), TopCell(e), t);
    while (pMatch != nullptr && !pMatch->m_bBoundToParent)
        pMatch = FindNextAt(TopList(e), TopCell(e), t);
    return pMatch;
}

bool Overlaps(const cCuemark* pEvent, const cTimecode& a, const cTimecode& b) {
    const cTimecode& s = pEvent->m_tcStart;
    const cTimecode e = pEvent->GetEnd();
    return (s >= a && e < b) || (s >= a && s < b) || (e > a && e <= b) || (s <= a && e > b);
}

}  // namespace

cEnumCuemark::cEnumCuemark() { LiveObjects().nEnumerators.fetch_add(1); }

cEnumCuemark::~cEnumCuemark() {
    while (!m_levels.IsEmpty())
        PopLevel();
    LiveObjects().nEnumerators.fetch_sub(1);
}

const INTERFACE_ENTRY* cEnumCuemark::GetInterfaceMap() const {
    static const INTERFACE_ENTRY entries[] = {
        {&IID_IEnumCuemark,
         [](CCmdTarget* p) -> IUnknown* {
             return &static_cast<cEnumCuemark*>(p)->m_xEnumCuemark;
         }},
        {nullptr, nullptr},
    };
    return entries;
}

void cEnumCuemark::PushLevel(cCuemark* pCuemark) {
    cComPtr<cCuemark> ref;
    ref.Retain(pCuemark);
    PushLevelAdopting(pCuemark, pCuemark->m_subEvents.GetHeadPosition());
    ref.Detach();
}

// On failure nothing is pushed and the caller keeps its reference.
void cEnumCuemark::PushLevelAdopting(cCuemark* pCuemark, POSITION cursor) {
    std::unique_ptr<POSITION> pCell(AfxGuardAlloc([&] { return new POSITION(cursor); }));
    m_cursors.AddTail(pCell.get());
    try {
        m_levels.AddTail(pCuemark);
    } catch (...) {
        m_cursors.RemoveTail();
        throw;
    }
    try {
        int& nLevels = AfxGuardAlloc([&]() -> int& { return m_levelsPerList[pCuemark]; });
        if (nLevels == 0)
            pCuemark->m_subEvents.AddWatcher(this);
        ++nLevels;
    } catch (...) {
        auto it = m_levelsPerList.find(pCuemark);
        if (it != m_levelsPerList.end() && it->second == 0)
            m_levelsPerList.erase(it);
        m_levels.RemoveTail();
        m_cursors.RemoveTail();
        throw;
    }
    pCell.release();
}

void cEnumCuemark::PopLevel() {
    if (m_levels.IsEmpty())
        return;
    POSITION* pCell = static_cast<POSITION*>(m_cursors.RemoveTail());
    if (pCell == m_pBackwardCell)
        m_pBackwardCell = nullptr;
    delete pCell;
    cCuemark* pCuemark = static_cast<cCuemark*>(m_levels.RemoveTail());
    // The same list may stand on a lower level too; it stays watched for that one.
    auto it = m_levelsPerList.find(pCuemark);
    if (it != m_levelsPerList.end() && --it->second == 0) {
        m_levelsPerList.erase(it);
        pCuemark->m_subEvents.RemoveWatcher(this);
    }
    pCuemark->ExternalRelease();
}

// A cursor on the node being unlinked steps off it in the direction of its own
// last move: backward for the cell of the last backward move, forward for the
// others (the depth-first walk moves every cursor forward, whatever
// m_nDirection says).
void cEnumCuemark::OnRemovingNode(const cCuemarkList* pList, POSITION pos) {
    POSITION cellPos = m_cursors.GetHeadPosition();
    POSITION levelPos = m_levels.GetHeadPosition();
    while (cellPos != nullptr && levelPos != nullptr) {
        POSITION* pCell = static_cast<POSITION*>(m_cursors.GetNext(cellPos));
        const cCuemark* pLevel = static_cast<const cCuemark*>(m_levels.GetNext(levelPos));
        if (*pCell == pos && &pLevel->m_subEvents == pList)
            *pCell = pCell == m_pBackwardCell ? Backward(pos) : Forward(pos);
    }
}

HRESULT cEnumCuemark::XEnumCuemark::Next(ULONG count, ICuemark** out, ULONG*) {
    cEnumCuemark& e = *m_pOwner;
    if (out == nullptr)
        return E_POINTER;
    if (e.m_levels.IsEmpty())
        return S_FALSE;
    while (!e.m_levels.IsEmpty() && TopCell(e) == nullptr)
        e.PopLevel();
    if (e.m_levels.IsEmpty())
        return S_FALSE;
    if (count != 1)
        return S_OK;
    return ResultFrame([&] {
        POSITION& cell = TopCell(e);
        cCuemark* pEvent = EventAt(e, cell);
        e.PushLevel(pEvent);  // the cell stays valid: cells are separate objects
        cell = Forward(cell);
        e.m_pBackwardCell = nullptr;
        return HandOut(pEvent, out);
    });
}

HRESULT cEnumCuemark::XEnumCuemark::NextAtTime(ULONG count, VARIANT* time, ICuemark** out,
                                               ULONG*) {
    cEnumCuemark& e = *m_pOwner;
    if (time == nullptr || out == nullptr)
        return E_POINTER;
    const cTimecode t = TimecodeFromVariant(time);
    if (e.m_levels.IsEmpty())
        return S_FALSE;
    cCuemark* pMatch = FindBoundAt(e, t);
    while (pMatch == nullptr && !e.m_levels.IsEmpty() && TopCell(e) == nullptr) {
        e.PopLevel();
        if (!e.m_levels.IsEmpty())
            pMatch = FindBoundAt(e, t);
    }
    if (pMatch == nullptr)
        return S_FALSE;
    if (count != 1)
        return S_OK;
    return ResultFrame([&] {
        e.PushLevel(pMatch);
        return HandOut(pMatch, out);
    });
}

HRESULT cEnumCuemark::XEnumCuemark::NextInLevel(ULONG count, ICuemark** out, ULONG*) {
    cEnumCuemark& e = *m_pOwner;
    if (out == nullptr)
        return E_POINTER;
    if (e.m_levels.IsEmpty())
        return S_FALSE;
    POSITION& cell = TopCell(e);
    if (cell == nullptr) {
        if (e.m_nDirection != -1)
            return S_FALSE;
        cell = TopList(e).GetHeadPosition();
        if (cell != nullptr)
            cell = Forward(cell);
    } else if (e.m_nDirection == -1) {
        // Turning: step over the element handed out last.
        cell = Forward(cell);
        e.m_nDirection = 1;
        if (cell != nullptr)
            cell = Forward(cell);
    }
    if (cell == nullptr)
        return S_FALSE;
    e.m_nDirection = 1;
    e.m_pBackwardCell = nullptr;
    if (count != 1)
        return S_OK;
    return HandOut(TakeForward(e, cell), out);
}

HRESULT cEnumCuemark::XEnumCuemark::NextInRange(ULONG count, ICuemark** out, ULONG*,
                                                VARIANT* rangeStart, VARIANT* rangeEnd) {
    cEnumCuemark& e = *m_pOwner;
    if (out == nullptr || rangeStart == nullptr || rangeEnd == nullptr)
        return E_POINTER;
    const cTimecode a = TimecodeFromVariant(rangeStart);
    const cTimecode b = TimecodeFromVariant(rangeEnd);
    if (e.m_levels.IsEmpty())
        return S_FALSE;
    POSITION& cell = TopCell(e);
    if (cell == nullptr) {
        if (e.m_nDirection != -1)
            return S_FALSE;
        cell = TopList(e).GetHeadPosition();
    } else if (e.m_nDirection == -1) {
        cell = Forward(cell);  // one step only: the element handed out last is a candidate
    }
    if (cell == nullptr)
        return S_FALSE;
    e.m_nDirection = 1;
    e.m_pBackwardCell = nullptr;
    if (count != 1)
        return S_OK;
    while (cell != nullptr) {
        cCuemark* pEvent = TakeForward(e, cell);
        if (Overlaps(pEvent, a, b))
            return HandOut(pEvent, out);
    }
    return S_FALSE;
}

HRESULT cEnumCuemark::XEnumCuemark::PrevInLevel(ULONG count, ICuemark** out, ULONG*) {
    cEnumCuemark& e = *m_pOwner;
    if (out == nullptr)
        return E_POINTER;
    if (e.m_levels.IsEmpty())
        return S_FALSE;
    POSITION& cell = TopCell(e);
    if (cell == nullptr) {
        if (e.m_nDirection != 1)
            return S_FALSE;
        cell = TopList(e).GetTailPosition();
        if (cell != nullptr)
            cell = Backward(cell);
    } else if (e.m_nDirection == 1) {
        cell = Backward(cell);
        e.m_nDirection = -1;
        if (cell != nullptr)
            cell = Backward(cell);
    }
    if (cell == nullptr)
        return S_FALSE;
    e.m_nDirection = -1;
    e.m_pBackwardCell = &cell;
    if (count != 1)
        return S_OK;
    return HandOut(TakeBackward(e, cell), out);
}

HRESULT cEnumCuemark::XEnumCuemark::Reserved(DWORD) { return S_OK; }

// Skipping exactly up to the end, or one element short of count, returns 0.
HRESULT cEnumCuemark::XEnumCuemark::Skip(ULONG count) {
    cEnumCuemark& e = *m_pOwner;
    if (e.m_levels.IsEmpty())
        return S_OK;
    POSITION& cell = TopCell(e);
    if (cell == nullptr)
        return S_FALSE;
    ULONG nMoved = 0;
    if (count != 0)
        e.m_pBackwardCell = nullptr;
    while (nMoved < count && cell != nullptr) {
        cell = Forward(cell);
        ++nMoved;
    }
    if (cell != nullptr)
        return S_OK;
    return nMoved < count - 1 ? S_FALSE : S_OK;
}

// Drops every level above the root and puts the root's cursor back on its
// head. Without a level (a class-object enumerator, or a finished depth-first
// walk) there is no root to go back to, and nothing happens.
HRESULT cEnumCuemark::XEnumCuemark::Reset() {
    cEnumCuemark& e = *m_pOwner;
    while (e.m_levels.GetCount() > 1)
        e.PopLevel();
    if (!e.m_levels.IsEmpty())
        TopCell(e) = TopList(e).GetHeadPosition();
    e.m_nDirection = 0;
    e.m_pBackwardCell = nullptr;
    return S_OK;
}

HRESULT cEnumCuemark::XEnumCuemark::Clone(IEnumCuemark** out) {
    cEnumCuemark& e = *m_pOwner;
    if (out == nullptr)
        return E_POINTER;
    return ResultFrame([&] {
        cComPtr<cEnumCuemark> copy;
        copy.Attach(new cEnumCuemark);
        POSITION cellPos = e.m_cursors.GetHeadPosition();
        POSITION levelPos = e.m_levels.GetHeadPosition();
        while (cellPos != nullptr && levelPos != nullptr) {
            const POSITION* pCell = static_cast<const POSITION*>(e.m_cursors.GetNext(cellPos));
            cCuemark* pLevel = static_cast<cCuemark*>(e.m_levels.GetNext(levelPos));
            copy->PushLevel(pLevel);
            TopCell(*copy.Get()) = *pCell;
            if (pCell == e.m_pBackwardCell)
                copy->m_pBackwardCell = &TopCell(*copy.Get());
        }
        copy->m_nDirection = e.m_nDirection;
        // The creation reference goes whatever the query gave: a copy that
        // could not be handed out is destroyed here.
        return copy->ExternalQueryInterface(&IID_IEnumCuemark, reinterpret_cast<void**>(out));
    });
}

HRESULT cEnumCuemark::XEnumCuemark::FindInLevel(LONG lID, ICuemark** out) {
    cEnumCuemark& e = *m_pOwner;
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (!TopHasElements(e))
        return S_FALSE;
    POSITION& cell = RestartTopAtHead(e);
    while (cell != nullptr) {
        cCuemark* pEvent = TakeForward(e, cell);
        if (pEvent->m_lID == lID)
            return HandOut(pEvent, out);
    }
    return S_FALSE;
}

HRESULT cEnumCuemark::XEnumCuemark::FirstInLevel(ICuemark** out) {
    cEnumCuemark& e = *m_pOwner;
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (!TopHasElements(e))
        return S_FALSE;
    POSITION& cell = RestartTopAtHead(e);
    return HandOut(TakeForward(e, cell), out);
}

HRESULT cEnumCuemark::XEnumCuemark::LastInLevel(ICuemark** out) {
    cEnumCuemark& e = *m_pOwner;
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (!TopHasElements(e))
        return S_FALSE;
    POSITION& cell = TopCell(e);
    cell = TopList(e).GetTailPosition();
    e.m_nDirection = -1;
    e.m_pBackwardCell = &cell;
    return HandOut(TakeBackward(e, cell), out);
}

// Restarts from the root, then looks one frame (at 30 per second) past time
// for the earliest start or end below the root. Without a level: S_FALSE;
// 0x804D000E when memory for the search runs out.
HRESULT cEnumCuemark::XEnumCuemark::NextBoundary(VARIANT* time) {
    cEnumCuemark& e = *m_pOwner;
    if (time == nullptr)
        return E_POINTER;
    Reset();
    cTimecode t = TimecodeFromVariant(time);
    if (e.m_levels.IsEmpty())
        return S_FALSE;
    LONG nHours = 0, nMinutes = 0, nSeconds = 0, nFrames = 0;
    t.GetHMSF(nHours, nMinutes, nSeconds, nFrames, 30.0);
    t.SetHMSF((ULONG)nHours, (ULONG)nMinutes, (ULONG)nSeconds, (ULONG)nFrames + 1, 30.0);
    cTimecode tFound;
    BOOL bFound = FALSE;
    const HRESULT hr = ResultFrame([&] {
        FindNextBoundary(TopList(e), t, &tFound, &bFound);
        return S_OK;
    });
    if (FAILED(hr))
        return hr;  // no room for the search's stack: 0x804D000E
    if (!bFound)
        return CM_S_UNCHANGED;
    TimecodeToVariant(tFound, time);
    return CM_S_OK;
}

// The end is excluded here (start <= t < end), unlike NextAtTime.
HRESULT cEnumCuemark::XEnumCuemark::FindAtTime(VARIANT* time, ICuemark** out) {
    cEnumCuemark& e = *m_pOwner;
    if (time == nullptr || out == nullptr)
        return E_POINTER;
    *out = nullptr;
    const cTimecode t = TimecodeFromVariant(time);
    if (e.m_levels.IsEmpty())
        return CM_S_UNCHANGED;
    POSITION& cell = RestartTopAtHead(e);
    while (cell != nullptr) {
        cCuemark* pEvent = TakeForward(e, cell);
        if (pEvent->m_tcStart <= t && t < pEvent->GetEnd())
            return HandOut(pEvent, out) | CM_FACILITY_BITS;
    }
    return CM_S_UNCHANGED;
}
