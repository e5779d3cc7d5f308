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

cTimecode EndOf(const cCuemark* pEvent) { return pEvent->m_tcStart + pEvent->m_tcDuration; }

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
        if (!list.m_bAllowOverlap && tStart > tElementStart && tStart < EndOf(pElement))
            ThrowCuemarkException(CM_CODE_NO_ROOM);
        if (tStart == tElementStart) {
            if (!list.m_bAllowOverlap)
                ThrowCuemarkException(CM_CODE_NO_ROOM);
            return here;
        }
    }
    return nullptr;
}

// Whether a node other than skip holds an element with this ID.
bool HoldsOtherWithID(const cCuemarkList& list, LONG lID, POSITION skip) {
    POSITION pos = list.GetHeadPosition();
    while (pos != nullptr) {
        POSITION here = pos;
        if (list.GetNextEvent(pos)->m_lID == lID && here != skip)
            return true;
    }
    return false;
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
    if (pos != nullptr && !m_bAllowOverlap && EndOf(pEvent) > GetEventAt(pos)->m_tcStart)
        ThrowCuemarkException(CM_CODE_NO_ROOM);
    FullyConvertingFrame([&] {
        if (pos != nullptr)
            CObList::InsertBefore(pos, pEvent);
        else
            CObList::AddTail(pEvent);
    });
}

POSITION cCuemarkList::InsertEventAfter(cCuemark* pEvent, cCuemark* pAfter, BOOL bNewIDOnClash) {
    if (!CheckUniqueID(pEvent, bNewIDOnClash))
        ThrowCuemarkException(CM_CODE_ID_IN_LIST);
    POSITION pos = pAfter != nullptr ? Find(pAfter) : nullptr;
    if (pos == nullptr)
        return nullptr;
    POSITION added = nullptr;
    if (!m_bOrdered) {
        FullyConvertingFrame([&] { added = InsertAfter(pos, pEvent, FALSE); });
        return added;
    }
    POSITION next = NextOf(*this, pos);
    if (next == nullptr) {
        FullyConvertingFrame([&] { added = AddTail(pEvent, FALSE); });
        return added;
    }
    // The earliest start after pAfter: one whole frame at 30 frames per second
    // past its end, counted from its end's nearest frame. The fit is strict.
    cTimecode tEarliest = EndOf(pAfter);
    tEarliest.SetFrameCount((ULONG)tEarliest.GetFrameCount(30.0) + 1u, 30.0);  // wraps, unsigned
    if (!(tEarliest + pEvent->m_tcDuration < GetEventAt(next)->m_tcStart))
        ThrowCuemarkException(CM_CODE_NO_ROOM);
    FullyConvertingFrame([&] { added = InsertAfter(pos, pEvent, FALSE); });
    return added;
}

void cCuemarkList::SetEventTime(cCuemark* pEvent, const cTimecode& tValue, int nWhich) {
    POSITION pos = pEvent != nullptr ? Find(pEvent) : nullptr;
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
        if (HoldsOtherWithID(*this, pEvent->m_lID, pos))
            ThrowCuemarkException(CM_CODE_DUPLICATE_ID);
        MemoryConvertingFrame([&] {
            if (ip != nullptr)
                CObList::InsertBefore(ip, pEvent);
            else
                CObList::AddTail(pEvent);
        });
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
    POSITION pos = pEvent != nullptr ? Find(pEvent) : nullptr;
    if (pos != nullptr)
        RemoveAt(pos);
}
