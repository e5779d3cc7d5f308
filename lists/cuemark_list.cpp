// cCuemarkList: the two modes, placement by start time, the edits and the
// release of the elements. The stored form lives with the persistence code.
//
// The edits locate the element they are given by the element itself, not by
// its ID: a list read from an archive may hold two cuemarks with one ID, and a
// cuemark outside the list may share the ID of one inside it.
#include "lists/cuemark_list.h"

#include "cuemark/cuemark_object.h"
#include "errors/frames.h"

const CRuntimeClass cCuemarkList::classcCuemarkList = {
    "cCuemarkList", sizeof(cCuemarkList), 1 | VERSIONABLE_SCHEMA, &CreateObjectOf<cCuemarkList>,
    &cUniqueEventList::classcUniqueEventList};
const CRuntimeClass* cCuemarkList::GetRuntimeClass() const { return &classcCuemarkList; }

namespace {

// An archive that names the class creates it through this record.
const CClassRegistration s_registration(&cCuemarkList::classcCuemarkList);

POSITION NextOf(const cCuemarkList& list, POSITION pos) {
    list.GetNext(pos);
    return pos;
}

// The walk of FindInsertPosition, passing over the node at skip (the element
// being re-placed; NULL passes over nothing).
POSITION FindPlace(const cCuemarkList& list, const cTimecode& tStart, POSITION skip) {
    POSITION pos = list.GetHeadPosition();
    while (pos != nullptr) {
        POSITION here = pos;
        const cCuemark* pElement = list.GetNextEvent(pos);
        if (here == skip)
            continue;
        const cTimecode& tElementStart = pElement->m_tcStart;
        if (tStart < tElementStart)
            return here;
        if (!list.m_bAllowOverlap && tStart > tElementStart && tStart < pElement->GetEnd())
            ThrowCuemarkException(CM_CODE_NO_ROOM);
        if (tStart == tElementStart) {
            if (!list.m_bAllowOverlap)
                ThrowCuemarkException(CM_CODE_NO_ROOM);
            return here;
        }
    }
    return nullptr;
}

// The framework insertion before pos, or at the tail when pos is NULL; no ID test.
void InsertBeforeOrAppend(cCuemarkList& list, POSITION pos, cCuemark* pEvent) {
    if (pos != nullptr)
        list.CObList::InsertBefore(pos, pEvent);
    else
        list.CObList::AddTail(pEvent);
}

}  // namespace

cCuemarkList::cCuemarkList() : m_bLoaded(FALSE), m_bAllowOverlap(FALSE), m_bOrdered(TRUE) {}

cCuemarkList::~cCuemarkList() {
    // Each element leaves the list before its reference goes, so that whatever
    // its destruction sets off never meets it here again.
    while (!IsEmpty()) {
        cCuemark* pEvent = static_cast<cCuemark*>(RemoveHead());
        if (pEvent != nullptr)
            pEvent->ExternalRelease();
    }
}

void cCuemarkList::AddWatcher(cRemovalWatcher* pWatcher) {
    if (pWatcher == nullptr)
        return;
    for (cRemovalWatcher* p : m_watchers)
        if (p == pWatcher)
            return;
    AfxGuardAlloc([&] { m_watchers.push_back(pWatcher); });
}

// During a notice the slot is only cleared, so that the loop over the watchers
// keeps its place; the cleared slots go when the notice ends.
void cCuemarkList::RemoveWatcher(cRemovalWatcher* pWatcher) {
    if (pWatcher == nullptr)
        return;
    for (auto it = m_watchers.begin(); it != m_watchers.end(); ++it)
        if (*it == pWatcher) {
            if (m_nNotifying > 0)
                *it = nullptr;
            else
                m_watchers.erase(it);
            return;
        }
}

// Watchers added during the notice are not told about this node: the removal
// began before they were registered.
void cCuemarkList::RemoveAt(POSITION pos) {
    if (pos != nullptr && !m_watchers.empty()) {
        ++m_nNotifying;
        const size_t nWatchers = m_watchers.size();
        for (size_t i = 0; i < nWatchers; ++i)
            if (cRemovalWatcher* pWatcher = m_watchers[i])
                pWatcher->OnRemovingNode(this, pos);
        if (--m_nNotifying == 0) {
            size_t nKept = 0;
            for (cRemovalWatcher* p : m_watchers)
                if (p != nullptr)
                    m_watchers[nKept++] = p;
            m_watchers.resize(nKept);
        }
    }
    cUniqueEventList::RemoveAt(pos);
}

void cCuemarkList::SetOrdered(BOOL bOrdered) {
    if (m_bAllowOverlap || bOrdered)
        m_bOrdered = bOrdered;
}

POSITION cCuemarkList::FindInsertPosition(const cTimecode& tStart) {
    return FindPlace(*this, tStart, nullptr);
}

void cCuemarkList::AddEvent(cCuemark* pEvent, BOOL bNewIDOnClash) {
    if (!CheckUniqueID(pEvent, bNewIDOnClash))
        ThrowCuemarkException(CM_CODE_ID_IN_LIST);
    if (!m_bOrdered) {
        FullyConvertingFrame([&] { CObList::AddTail(pEvent); });
        return;
    }
    POSITION pos = FindInsertPosition(pEvent->m_tcStart);
    if (pos != nullptr && !m_bAllowOverlap && pEvent->GetEnd() > GetEventAt(pos)->m_tcStart)
        ThrowCuemarkException(CM_CODE_NO_ROOM);
    FullyConvertingFrame([&] { InsertBeforeOrAppend(*this, pos, pEvent); });
}

POSITION cCuemarkList::InsertEventAfter(cCuemark* pEvent, cCuemark* pAfter, BOOL bNewIDOnClash) {
    if (!CheckUniqueID(pEvent, bNewIDOnClash))
        ThrowCuemarkException(CM_CODE_ID_IN_LIST);
    POSITION pos = FindElement(pAfter);
    if (pos == nullptr)
        return nullptr;
    if (m_bOrdered) {
        POSITION next = NextOf(*this, pos);
        if (next != nullptr) {
            // The earliest start after pAfter: one whole frame at 30 frames per
            // second past its end, counted from its end's nearest frame. The fit
            // is strict.
            cTimecode tEarliest = pAfter->GetEnd();
            tEarliest.SetFrameCount((ULONG)tEarliest.GetFrameCount(30.0) + 1u, 30.0);  // wraps, unsigned
            if (!(tEarliest + pEvent->m_tcDuration < GetEventAt(next)->m_tcStart))
                ThrowCuemarkException(CM_CODE_NO_ROOM);
        }
    }
    // The ID is free here already: the placement runs without a second check,
    // and any failure inside it (memory too) leaves as code 1.
    POSITION added = nullptr;
    FullyConvertingFrame([&] { added = Place(pos, pEvent, true); });
    return added;
}

void cCuemarkList::SetEventTime(cCuemark* pEvent, const cTimecode& tValue, int nWhich) {
    POSITION pos = FindElement(pEvent);
    if (pos == nullptr)
        ThrowCuemarkException(CM_CODE_NOT_IN_LIST);

    if (nWhich == 0 && !m_bOrdered) {
        pEvent->m_tcStart = tValue;
    } else if (nWhich == 0) {
        // Every test runs before anything changes, and the element's new node goes
        // in before its old one comes out: a refused move, whatever refuses it,
        // leaves the element where it was with its old times.
        POSITION ip = FindPlace(*this, tValue, pos);
        if (!m_bAllowOverlap && ip != nullptr &&
            !(tValue + pEvent->m_tcDuration <= GetEventAt(ip)->m_tcStart))
            ThrowCuemarkException(CM_CODE_NO_ROOM);
        // The re-insertion admits no second element with the same ID; only a list
        // read from an archive can hold one.
        if (HoldsOtherWithID(pEvent->m_lID, pos))
            ThrowCuemarkException(CM_CODE_DUPLICATE_ID);
        MemoryConvertingFrame([&] { InsertBeforeOrAppend(*this, ip, pEvent); });
        RemoveAt(pos);
        pEvent->m_tcStart = tValue;
    } else if (nWhich == 1) {
        POSITION next = NextOf(*this, pos);
        if (next != nullptr && !m_bAllowOverlap &&
            pEvent->m_tcStart + tValue > GetEventAt(next)->m_tcStart)
            ThrowCuemarkException(CM_CODE_NO_ROOM);
        pEvent->m_tcDuration = tValue;
    }
}

void cCuemarkList::RemoveEvent(cCuemark* pEvent) {
    POSITION pos = FindElement(pEvent);
    if (pos != nullptr)
        RemoveAt(pos);
}
