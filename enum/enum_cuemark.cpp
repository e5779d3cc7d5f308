// cEnumCuemark: its levels, the robust cursors, and the methods of IEnumCuemark.
//
// Results are plain COM results. A pointer argument that is NULL gives
// E_POINTER and changes nothing; memory exhaustion while a level is pushed or
// a copy is made gives 0x804D000E and leaves the enumerator as it was before
// that step.
#include "enum/enum_cuemark.h"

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

cEnumCuemark::cLevel& Top(cEnumCuemark& e) { return e.m_levels.back(); }
cCuemarkList& TopList(cEnumCuemark& e) { return Top(e).pCuemark->SubEvents(); }

// The leaf goes, with the reference it may hold (released last).
void DropLeaf(cEnumCuemark& e) {
    e.m_pLeaf = nullptr;
    cComPtr<cCuemark> pHeld = std::move(e.m_leafHold);
}

// The leaf's list has gained elements: the leaf becomes a level whose cursor
// stands on their head. Out of memory raises and leaves the leaf as it was.
void EnterLeaf(cEnumCuemark& e) {
    cCuemark* pLeaf = e.m_pLeaf;
    e.m_pLeaf = nullptr;
    try {
        e.PushLevel(pLeaf);
    } catch (...) {
        e.m_pLeaf = pLeaf;
        throw;
    }
    DropLeaf(e);  // the level holds its own reference now
}

// The walk enters pEvent, just handed out from the top level: as a level
// when it has sub-events, as the leaf otherwise. Out of memory raises and
// enters nothing.
void Enter(cEnumCuemark& e, cCuemark* pEvent) {
    if (pEvent->SubEvents().IsEmpty())
        e.m_pLeaf = pEvent;
    else
        e.PushLevel(pEvent);
}

// Readies the top level for a method that works on it alone: a leaf whose
// list has gained elements is entered; *pbEmptyLeaf tells whether the top is
// the leaf with its list still empty, which answers as an empty level does.
// Fails (0x804D000E) only when there is no memory to enter the leaf, which
// then stays.
HRESULT SettleTop(cEnumCuemark& e, bool* pbEmptyLeaf) {
    *pbEmptyLeaf = false;
    if (e.m_pLeaf == nullptr)
        return S_OK;
    if (e.m_pLeaf->SubEvents().IsEmpty()) {
        *pbEmptyLeaf = true;
        return S_OK;
    }
    return ResultFrame([&] {
        EnterLeaf(e);
        return S_OK;
    });
}

// One step of a cursor in direction nDir: 1 forward, -1 backward.
POSITION Step(POSITION pos, int nDir) {
    return nDir > 0 ? CPtrList::NextPosition(pos) : CPtrList::PrevPosition(pos);
}
// The first position of list in direction nDir: its head forward, its tail backward.
POSITION Start(const cCuemarkList& list, int nDir) {
    return nDir > 0 ? list.GetHeadPosition() : list.GetTailPosition();
}

// The element at cursor, a valid position of the top level; the cursor then
// moves one step in direction nDir.
cCuemark* Take(cEnumCuemark& e, POSITION& cursor, int nDir) {
    cCuemark* pEvent = TopList(e).GetEventAt(cursor);
    cursor = Step(cursor, nDir);
    return pEvent;
}

// Records the direction of the top cursor's move: a backward move marks its
// level, a forward one clears the mark.
void MarkMove(cEnumCuemark& e, int nDir) {
    e.m_nDirection = nDir;
    e.m_nBackwardLevel = nDir < 0 ? (int)e.m_levels.size() - 1 : -1;
}

// Whether there is a level and its list holds an element.
bool TopHasElements(cEnumCuemark& e) { return !e.m_levels.empty() && !TopList(e).IsEmpty(); }

// Puts the top level's cursor on its first element in direction nDir; there
// must be a level.
POSITION& Restart(cEnumCuemark& e, int nDir) {
    POSITION& cursor = Top(e).cursor;
    cursor = Start(TopList(e), nDir);
    MarkMove(e, nDir);
    return cursor;
}

// Prefetching for the depth-first walk. The locked update of the reference
// count at each hand-out keeps later reads from starting early, so the walk
// would meet the memory's latency at every cuemark in turn. The elements of a
// list loaded or built in time order lie in memory in that order, a steady
// stride apart: the walk prefetches the cuemark that lies kStrides strides
// beyond the one it hands out. A wrong guess wastes a few reads; a prefetch
// cannot fault.
void PrefetchAhead(cEnumCuemark& e, const cCuemark* pEvent) {
    const intptr_t kStrides = 16;          // the memory's latency over a step's time, and more
    const intptr_t kLongestStride = 4096;  // farther apart, the elements lie in no order
    const uintptr_t at = reinterpret_cast<uintptr_t>(pEvent);
    const intptr_t stride = (intptr_t)(at - e.m_lastHandedAt);
    e.m_lastHandedAt = at;
    if (stride <= -kLongestStride || stride >= kLongestStride)
        return;
    const uintptr_t ahead = at + (uintptr_t)(kStrides * stride);
    const uintptr_t kCacheLine = 64;
    for (uintptr_t offset = 0; offset < sizeof(cCuemark); offset += kCacheLine)
        __builtin_prefetch(reinterpret_cast<const void*>(ahead + offset));
}

// Handing out an element: its ICuemark, with a reference for the caller, as
// its interface table answers IID_ICuemark, without the lookup.
HRESULT HandOut(cCuemark* pEvent, ICuemark** out) {
    *out = RetainRef(pEvent).Detach()->GetICuemark();
    return S_OK;
}

// NextInLevel (nDir 1) and PrevInLevel (-1): the next element along the top
// level. Right after moves the other way the cursor stands one past the
// element handed out last, so turning steps over that element first; a cursor
// past the end it went to the other way starts again from there.
HRESULT StepInLevel(cEnumCuemark& e, int nDir, ULONG count, ICuemark** out) {
    if (out == nullptr)
        return E_POINTER;
    if (e.m_levels.empty())
        return S_FALSE;
    bool bEmptyLeaf = false;
    if (const HRESULT hr = SettleTop(e, &bEmptyLeaf); FAILED(hr) || bEmptyLeaf)
        return FAILED(hr) ? hr : S_FALSE;
    POSITION& cursor = Top(e).cursor;
    if (cursor == nullptr) {
        if (e.m_nDirection != -nDir)
            return S_FALSE;
        cursor = Start(TopList(e), nDir);
        if (cursor != nullptr)
            cursor = Step(cursor, nDir);
    } else if (e.m_nDirection == -nDir) {
        cursor = Step(cursor, nDir);
        e.m_nDirection = nDir;
        if (cursor != nullptr)
            cursor = Step(cursor, nDir);
    }
    if (cursor == nullptr)
        return S_FALSE;
    MarkMove(e, nDir);
    if (count != 1)
        return S_OK;
    return HandOut(Take(e, cursor, nDir), out);
}

// FirstInLevel (nDir 1) and LastInLevel (-1).
HRESULT EndOfLevel(cEnumCuemark& e, int nDir, ICuemark** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    bool bEmptyLeaf = false;
    if (const HRESULT hr = SettleTop(e, &bEmptyLeaf); FAILED(hr) || bEmptyLeaf)
        return FAILED(hr) ? hr : S_FALSE;
    if (!TopHasElements(e))
        return S_FALSE;
    POSITION& cursor = Restart(e, nDir);
    return HandOut(Take(e, cursor, nDir), out);
}

// Searches the top level from its cursor for the next bound sub-event whose
// span contains t; the cursor ends after the match, or past the end.
cCuemark* FindBoundAt(cEnumCuemark& e, const cTimecode& t) {
    e.m_nBackwardLevel = -1;
    cCuemark* pMatch = FindNextAt(TopList(e), Top(e).cursor, t);
    while (pMatch != nullptr && !pMatch->IsBoundToParent())
        pMatch = FindNextAt(TopList(e), Top(e).cursor, t);
    return pMatch;
}

}  // namespace

cEnumCuemark::cEnumCuemark() { LiveObjects().nEnumerators.fetch_add(1); }

cEnumCuemark::~cEnumCuemark() {
    while (!m_levels.empty())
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

// Every step that can fail comes before the reference is taken.
void cEnumCuemark::PushLevel(cCuemark* pCuemark) {
    if (m_levels.size() == m_levels.capacity())
        AfxGuardAlloc([&] { m_levels.reserve(m_levels.empty() ? 8 : 2 * m_levels.size()); });
    int& nLevels = m_levelsPerList.FindOrInsert(pCuemark, 0);
    if (nLevels == 0) {
        try {
            pCuemark->SubEvents().AddFollower(this);
        } catch (...) {
            m_levelsPerList.Remove(pCuemark);
            throw;
        }
    }
    ++nLevels;
    m_levels.push_back(cLevel{RetainRef(pCuemark), pCuemark->SubEvents().GetHeadPosition()});
}

void cEnumCuemark::PopLevel() {
    if (m_pLeaf != nullptr) {
        DropLeaf(*this);
        return;
    }
    if (m_levels.empty())
        return;
    cComPtr<cCuemark> pHeld = std::move(m_levels.back().pCuemark);  // released last
    cCuemark* pCuemark = pHeld.Get();
    m_levels.pop_back();
    if (m_nBackwardLevel == (int)m_levels.size())
        m_nBackwardLevel = -1;
    // The same list may stand on a lower level too; it stays watched for that one.
    int* pnLevels = m_levelsPerList.Find(pCuemark);
    if (pnLevels != nullptr && --*pnLevels == 0) {
        m_levelsPerList.Remove(pCuemark);
        pCuemark->SubEvents().RemoveFollower(this);
    }
}

// A cursor on the node about to be unlinked steps off it in the direction of
// its own last move: backward for the level of the last backward move,
// forward for the others (the depth-first walk moves every cursor forward,
// whatever m_nDirection says). Other changes leave the cursors where they are.
// A node of the leaf about to go leaves the leaf's reference with the enumerator.
void cEnumCuemark::OnListChange(const cUniqueEventList& list, const cListChange& change) noexcept {
    if (change.kind != cListChange::kUnlinking)
        return;
    if (change.pElement == m_pLeaf && !m_leafHold)
        m_leafHold = RetainRef(m_pLeaf);
    for (size_t i = 0; i < m_levels.size(); ++i) {
        cLevel& level = m_levels[i];
        if (level.cursor == change.pos && &level.pCuemark->SubEvents() == &list)
            level.cursor = Step(change.pos, (int)i == m_nBackwardLevel ? -1 : 1);
    }
}

HRESULT cEnumCuemark::XEnumCuemark::Next(ULONG count, ICuemark** out, ULONG*) {
    cEnumCuemark& e = *m_pOwner;
    if (out == nullptr)
        return E_POINTER;
    if (e.m_pLeaf != nullptr && e.m_pLeaf->SubEvents().IsEmpty())
        DropLeaf(e);  // the walk goes on after the leaf
    if (e.m_pLeaf == nullptr) {
        while (!e.m_levels.empty() && Top(e).cursor == nullptr)
            e.PopLevel();
        if (e.m_levels.empty())
            return S_FALSE;
    }
    if (count != 1)
        return S_OK;
    return ResultFrame([&] {
        if (e.m_pLeaf != nullptr)
            EnterLeaf(e);  // its list has gained elements since it was handed out
        const size_t nTop = e.m_levels.size() - 1;
        POSITION next = Top(e).cursor;
        cCuemark* pEvent = TopList(e).GetNextEvent(next);
        PrefetchAhead(e, pEvent);
        Enter(e, pEvent);  // the level below moves on only once this one is in
        e.m_levels[nTop].cursor = next;
        e.m_nBackwardLevel = -1;
        return HandOut(pEvent, out);
    });
}

HRESULT cEnumCuemark::XEnumCuemark::NextAtTime(ULONG count, VARIANT* time, ICuemark** out,
                                               ULONG*) {
    cEnumCuemark& e = *m_pOwner;
    if (time == nullptr || out == nullptr)
        return E_POINTER;
    const cTimecode t = TimecodeFromVariant(time);
    if (e.m_levels.empty())
        return S_FALSE;
    if (e.m_pLeaf != nullptr && e.m_pLeaf->SubEvents().IsEmpty())
        DropLeaf(e);  // nothing to find there: the search goes on below
    if (e.m_pLeaf != nullptr) {
        const HRESULT hr = ResultFrame([&] {
            EnterLeaf(e);
            return S_OK;
        });
        if (FAILED(hr))
            return hr;
    }
    cCuemark* pMatch = FindBoundAt(e, t);
    while (pMatch == nullptr && !e.m_levels.empty() && Top(e).cursor == nullptr) {
        e.PopLevel();
        if (!e.m_levels.empty())
            pMatch = FindBoundAt(e, t);
    }
    if (pMatch == nullptr)
        return S_FALSE;
    if (count != 1)
        return S_OK;
    return ResultFrame([&] {
        Enter(e, pMatch);
        return HandOut(pMatch, out);
    });
}

HRESULT cEnumCuemark::XEnumCuemark::NextInLevel(ULONG count, ICuemark** out, ULONG*) {
    return StepInLevel(*m_pOwner, 1, count, out);
}

HRESULT cEnumCuemark::XEnumCuemark::NextInRange(ULONG count, ICuemark** out, ULONG*,
                                                VARIANT* rangeStart, VARIANT* rangeEnd) {
    cEnumCuemark& e = *m_pOwner;
    if (out == nullptr || rangeStart == nullptr || rangeEnd == nullptr)
        return E_POINTER;
    const cTimecode a = TimecodeFromVariant(rangeStart);
    const cTimecode b = TimecodeFromVariant(rangeEnd);
    if (e.m_levels.empty())
        return S_FALSE;
    bool bEmptyLeaf = false;
    if (const HRESULT hr = SettleTop(e, &bEmptyLeaf); FAILED(hr) || bEmptyLeaf)
        return FAILED(hr) ? hr : S_FALSE;
    POSITION& cursor = Top(e).cursor;
    if (cursor == nullptr) {
        if (e.m_nDirection != -1)
            return S_FALSE;
        cursor = TopList(e).GetHeadPosition();
    } else if (e.m_nDirection == -1) {
        cursor = Step(cursor, 1);  // one step only: the element handed out last is a candidate
    }
    if (cursor == nullptr)
        return S_FALSE;
    MarkMove(e, 1);
    if (count != 1)
        return S_OK;
    // The cursor ends after the match, or past the end.
    cCuemark* pMatch = FindNextInRange(TopList(e), cursor, a, b);
    return pMatch != nullptr ? HandOut(pMatch, out) : S_FALSE;
}

HRESULT cEnumCuemark::XEnumCuemark::PrevInLevel(ULONG count, ICuemark** out, ULONG*) {
    return StepInLevel(*m_pOwner, -1, count, out);
}

HRESULT cEnumCuemark::XEnumCuemark::Reserved(DWORD) { return S_OK; }

// Skipping exactly up to the end, or one element short of count, returns 0.
HRESULT cEnumCuemark::XEnumCuemark::Skip(ULONG count) {
    cEnumCuemark& e = *m_pOwner;
    if (e.m_levels.empty())
        return S_OK;
    bool bEmptyLeaf = false;
    if (const HRESULT hr = SettleTop(e, &bEmptyLeaf); FAILED(hr) || bEmptyLeaf)
        return FAILED(hr) ? hr : S_FALSE;  // an empty leaf's cursor is past its end
    POSITION& cursor = Top(e).cursor;
    if (cursor == nullptr)
        return S_FALSE;
    ULONG nMoved = 0;
    if (count != 0)
        e.m_nBackwardLevel = -1;
    while (nMoved < count && cursor != nullptr) {
        cursor = Step(cursor, 1);
        ++nMoved;
    }
    if (cursor != nullptr)
        return S_OK;
    return nMoved < count - 1 ? S_FALSE : S_OK;
}

// Drops every level above the root and puts the root's cursor back on its
// head. Without a level (a class-object enumerator, or a finished depth-first
// walk) there is no root to go back to, and nothing happens.
HRESULT cEnumCuemark::XEnumCuemark::Reset() {
    cEnumCuemark& e = *m_pOwner;
    while (e.GetLevelCount() > 1)
        e.PopLevel();
    if (!e.m_levels.empty())
        Top(e).cursor = TopList(e).GetHeadPosition();
    e.m_nDirection = 0;
    e.m_nBackwardLevel = -1;
    return S_OK;
}

HRESULT cEnumCuemark::XEnumCuemark::Clone(IEnumCuemark** out) {
    cEnumCuemark& e = *m_pOwner;
    if (out == nullptr)
        return E_POINTER;
    return ResultFrame([&] {
        cComPtr<cEnumCuemark> copy;
        copy.Attach(new cEnumCuemark);
        for (const cLevel& level : e.m_levels) {
            copy->PushLevel(level.pCuemark.Get());
            Top(*copy.Get()).cursor = level.cursor;
        }
        if (e.m_pLeaf != nullptr) {
            copy->m_pLeaf = e.m_pLeaf;  // the copy follows the same list below it
            if (e.m_leafHold)
                copy->m_leafHold = RetainRef(e.m_pLeaf);
        }
        copy->m_nDirection = e.m_nDirection;
        copy->m_nBackwardLevel = e.m_nBackwardLevel;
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
    bool bEmptyLeaf = false;
    if (const HRESULT hr = SettleTop(e, &bEmptyLeaf); FAILED(hr) || bEmptyLeaf)
        return FAILED(hr) ? hr : S_FALSE;
    if (!TopHasElements(e))
        return S_FALSE;
    POSITION& cursor = Restart(e, 1);
    while (cursor != nullptr) {
        cCuemark* pEvent = Take(e, cursor, 1);
        if (pEvent->ID() == lID)
            return HandOut(pEvent, out);
    }
    return S_FALSE;
}

HRESULT cEnumCuemark::XEnumCuemark::FirstInLevel(ICuemark** out) {
    return EndOfLevel(*m_pOwner, 1, out);
}

HRESULT cEnumCuemark::XEnumCuemark::LastInLevel(ICuemark** out) {
    return EndOfLevel(*m_pOwner, -1, out);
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
    if (e.m_levels.empty())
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
    if (e.m_levels.empty())
        return CM_S_UNCHANGED;
    bool bEmptyLeaf = false;
    if (const HRESULT hr = SettleTop(e, &bEmptyLeaf); FAILED(hr))
        return hr;
    if (bEmptyLeaf) {
        MarkMove(e, 1);  // as Restart on an empty level
        return CM_S_UNCHANGED;
    }
    // The cursor ends after the element found, or past the end.
    POSITION& cursor = Restart(e, 1);
    POSITION found = TopList(e).FindRunningAt(cursor, t, true);
    cursor = found != nullptr ? CPtrList::NextPosition(found) : nullptr;
    if (found == nullptr)
        return CM_S_UNCHANGED;
    return HandOut(TopList(e).GetEventAt(found), out) | CM_FACILITY_BITS;
}
