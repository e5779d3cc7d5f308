// cCuemarkList: the two modes, placement by start time, the edits and the
// release of the elements. The stored form lives with the persistence code.
//
// The edits locate the element they are given by the element itself, not by
// its ID: a list read from an archive may hold two cuemarks with one ID, and a
// cuemark outside the list may share the ID of one inside it.
#include "lists/cuemark_list.h"

#include "cuemark/cuemark_object.h"
#include "errors/frames.h"

#include <algorithm>
#include <cstddef>
#include <new>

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

// The walk of FindInsertPosition from the node at from on, passing over the
// node at skip (the element being re-placed; NULL passes over nothing).
POSITION WalkForPlace(const cCuemarkList& list, const cTimecode& tStart, POSITION skip,
                      POSITION from) {
    POSITION pos = from;
    while (pos != nullptr) {
        POSITION here = pos;
        const cCuemark* pElement = list.GetNextEvent(pos);
        if (here == skip)
            continue;
        const cTimecode& tElementStart = pElement->Start();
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

// Times within 0.01 s of each other (==) lie at most 2 hundredths apart, so the
// keys bound what the tolerance can reach.
const int64_t kToleranceKeys = 2;

// The first node from pos on (pos included) other than skip whose end key is
// above llKey.
POSITION FirstEndAboveBut(const cStartIndex& starts, POSITION pos, int64_t llKey,
                          POSITION skip) {
    POSITION found = starts.FirstEndAbove(pos, llKey);
    if (found != nullptr && found == skip) {
        POSITION next = CPtrList::NextPosition(found);
        found = next != nullptr ? starts.FirstEndAbove(next, llKey) : nullptr;
    }
    return found;
}

// The walk of FindInsertPosition. In start order, the elements starting more
// than the tolerance before tStart cannot end it by a start: only one that
// collides (refused overlap), and the first of them whose end lies beyond
// tStart is the first that can. The walk is taken up there, or else at the
// first element that starts within the tolerance, and ends within the
// elements that start within it or at the next one.
POSITION FindPlace(const cCuemarkList& list, const cTimecode& tStart, POSITION skip) {
    const cStartIndex* pStarts = list.Starts();
    if (pStarts == nullptr)
        return WalkForPlace(list, tStart, skip, list.GetHeadPosition());
    const int64_t llKey = tStart.GetHundredths();
    // After the last start by more than the tolerance, and (overlap refused)
    // after every end: the walk would pass every element, so the place is the
    // tail.
    POSITION tail = list.GetTailPosition();
    if (tail != skip && pStarts->StartKeyAt(tail) < llKey - kToleranceKeys &&
        (list.m_bAllowOverlap || pStarts->MaxEndKey() <= llKey))
        return nullptr;
    if (!list.m_bAllowOverlap && skip == nullptr) {
        // The elements in front of the first that starts within the tolerance
        // all start more than it before tStart: the walk would stop at the
        // first of them ending after tStart, refusing it. One descent finds
        // both that element and the latest end in front of it.
        int64_t llEndBefore;
        POSITION from = pStarts->FirstStartFrom(llKey - kToleranceKeys, &llEndBefore);
        if (llEndBefore > llKey)
            ThrowCuemarkException(CM_CODE_NO_ROOM);
        return WalkForPlace(list, tStart, skip, from);
    }
    if (!list.m_bAllowOverlap) {
        POSITION collision = FirstEndAboveBut(*pStarts, list.GetHeadPosition(), llKey, skip);
        if (collision != nullptr && pStarts->StartKeyAt(collision) < llKey - kToleranceKeys)
            return WalkForPlace(list, tStart, skip, collision);
    }
    return WalkForPlace(list, tStart, skip, pStarts->FirstStartFrom(llKey - kToleranceKeys));
}

void EventKeys(const void* element, int64_t* pllStart, int64_t* pllEnd) {
    const cCuemark* pEvent = static_cast<const cCuemark*>(static_cast<const CObject*>(element));
    *pllStart = pEvent->Start().GetHundredths();
    *pllEnd = pEvent->GetEnd().GetHundredths();
}

bool RunsAt(const cCuemark* pEvent, const cTimecode& t, bool bEndExcluded) {
    if (!(pEvent->Start() <= t))
        return false;
    return bEndExcluded ? t < pEvent->GetEnd() : pEvent->GetEnd() >= t;
}

bool Overlaps(const cCuemark* pEvent, const cTimecode& a, const cTimecode& b) {
    const cTimecode& s = pEvent->Start();
    const cTimecode e = pEvent->GetEnd();
    return (s >= a && e < b) || (s >= a && s < b) || (e > a && e <= b) || (s <= a && e > b);
}

// The first element from pos on (in start order) that Overlaps can accept.
// On keys, >= and <= reach kToleranceKeys beyond the strict order, so a match
// needs one of: start >= a - 2 and end < b; a - 2 <= start < b; a < end <=
// b + 2; start <= a + 2 and end > b. Elements starting before a - 2 can only
// meet the last two, which together ask for an end above min(a, b); from a - 2
// up to a + 2, or below b, any element may match; beyond both, only an end at
// or below b + 2 can, which spans that do not end before they start reach
// only while they start there too.
POSITION NextRangeCandidate(const cStartIndex& starts, POSITION pos, int64_t llA, int64_t llB) {
    const int64_t llLow = llA - kToleranceKeys;
    const int64_t llHigh = llA + kToleranceKeys;
    while (pos != nullptr) {
        const int64_t llStart = starts.StartKeyAt(pos);
        if (llStart >= llLow) {
            if (llStart <= llHigh || llStart < llB || starts.HasReversedSpans() ||
                llStart <= llB + kToleranceKeys)
                return pos;
            return nullptr;  // every later element starts here or beyond
        }
        POSITION byEnd = starts.FirstEndAbove(pos, std::min(llA, llB));
        if (byEnd != nullptr && starts.StartKeyAt(byEnd) < llLow)
            return byEnd;
        pos = starts.FirstStartFrom(llLow);  // the first element that starts at a - 2 or later
    }
    return nullptr;
}

// The first element from pos on that matches accepts. With the start index
// (built and in start order), candidate(starts, from) names the first element
// from from on that can match, or NULL when none can; otherwise every element
// is tried.
template <class Candidate, class Matches>
POSITION FirstMatchFrom(const cCuemarkList& list, POSITION pos, Candidate candidate,
                        Matches matches) {
    const cStartIndex* pStarts = pos != nullptr ? list.Starts() : nullptr;
    while (pos != nullptr) {
        POSITION here = pStarts != nullptr ? candidate(*pStarts, pos) : pos;
        if (here == nullptr || matches(list.GetEventAt(here)))
            return here;
        pos = CPtrList::NextPosition(here);
    }
    return nullptr;
}


}  // namespace

cCuemarkList::cCuemarkList() : m_bLoaded(FALSE), m_bAllowOverlap(FALSE), m_bOrdered(TRUE) {}

const cStartIndex* cCuemarkList::Starts() const {
    const cStartIndex* pStarts = BuiltStarts(EventKeys);
    return pStarts != nullptr && pStarts->IsInStartOrder() ? pStarts : nullptr;
}

POSITION cCuemarkList::FindRunningAt(POSITION pos, const cTimecode& t, bool bEndExcluded) const {
    // Only elements ending no earlier than the tolerance before t (after t
    // when the end is excluded) and starting no later than the tolerance
    // after it can run at t; in start order the latter end the search.
    const int64_t llKey = t.GetHundredths();
    const int64_t llEndAbove = bEndExcluded ? llKey : llKey - kToleranceKeys - 1;
    return FirstMatchFrom(
        *this, pos,
        [&](const cStartIndex& starts, POSITION from) {
            POSITION here = starts.FirstEndAbove(from, llEndAbove);
            return here == nullptr || starts.StartKeyAt(here) > llKey + kToleranceKeys ? nullptr
                                                                                      : here;
        },
        [&](const cCuemark* pEvent) { return RunsAt(pEvent, t, bEndExcluded); });
}

POSITION cCuemarkList::FindOverlapping(POSITION pos, const cTimecode& a,
                                       const cTimecode& b) const {
    const int64_t llA = a.GetHundredths();
    const int64_t llB = b.GetHundredths();
    return FirstMatchFrom(
        *this, pos,
        [&](const cStartIndex& starts, POSITION from) {
            return NextRangeCandidate(starts, from, llA, llB);
        },
        [&](const cCuemark* pEvent) { return Overlaps(pEvent, a, b); });
}

cCuemarkList::~cCuemarkList() { ReleaseAll(); }

// Each element leaves the list before its reference goes, so that whatever
// its destruction sets off never meets it here again. The indexes are not
// kept up for the emptying.
void cCuemarkList::ReleaseAll() {
    DropIndexes();
    while (!IsEmpty())
        RemoveAt(GetHeadPosition());
}

cComPtr<cCuemark> cCuemarkList::Unlink(POSITION pos) {
    cCuemark* pEvent = GetEventAt(pos);  // NULL for a NULL pos
    cUniqueEventList::RemoveAt(pos);
    return AdoptRef(pEvent);
}

// The reference goes once the node is out of the list.
void cCuemarkList::RemoveAt(POSITION pos) { Unlink(pos); }

cComPtr<cCuemark> cCuemarkList::RemoveHead() { return Unlink(GetHeadPosition()); }

cComPtr<cCuemark> cCuemarkList::RemoveTail() { return Unlink(GetTailPosition()); }

cComPtr<cCuemark> cCuemarkList::RemoveEvent(const cCuemark* pEvent) {
    return Unlink(FindElement(pEvent));
}

void cCuemarkList::SetOrdered(BOOL bOrdered) {
    if (m_bAllowOverlap || bOrdered)
        m_bOrdered = bOrdered;
}

POSITION cCuemarkList::FindInsertPosition(const cTimecode& tStart) {
    return FindPlace(*this, tStart, nullptr);
}

// The new node takes over the holder's reference once it is linked.
void cCuemarkList::AddEvent(cComPtr<cCuemark>&& pHeld, BOOL bNewIDOnClash) {
    cCuemark* pEvent = pHeld.Get();
    if (!CheckUniqueID(pEvent, bNewIDOnClash))
        ThrowCuemarkException(CM_CODE_ID_IN_LIST);
    if (!m_bOrdered) {
        FullyConvertingFrame([&] { Link(nullptr, pEvent, true); });
        pHeld.Detach();
        return;
    }
    POSITION pos = FindInsertPosition(pEvent->Start());
    if (pos != nullptr && !m_bAllowOverlap && pEvent->GetEnd() > GetEventAt(pos)->Start())
        ThrowCuemarkException(CM_CODE_NO_ROOM);
    FullyConvertingFrame([&] { Link(pos, pEvent, pos == nullptr); });
    pHeld.Detach();
}

void cCuemarkList::AppendEvent(cComPtr<cCuemark>&& pHeld, BOOL bNewIDOnClash) {
    CheckAndPlace(nullptr, pHeld.Get(), bNewIDOnClash, true);
    pHeld.Detach();
}

POSITION cCuemarkList::InsertEventAfter(cComPtr<cCuemark>&& pHeld, cCuemark* pAfter,
                                        BOOL bNewIDOnClash) {
    cCuemark* pEvent = pHeld.Get();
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
            if (!(tEarliest + pEvent->Duration() < GetEventAt(next)->Start()))
                ThrowCuemarkException(CM_CODE_NO_ROOM);
        }
    }
    // The ID is free here already: the placement runs without a second check,
    // and any failure inside it (memory too) leaves as code 1.
    POSITION added = nullptr;
    FullyConvertingFrame([&] { added = Place(pos, pEvent, true); });
    pHeld.Detach();
    return added;
}

void cCuemarkList::SetEventTime(cCuemark* pEvent, const cTimecode& tValue, int nWhich) {
    POSITION pos = FindElement(pEvent);
    if (pos == nullptr)
        ThrowCuemarkException(CM_CODE_NOT_IN_LIST);

    if (nWhich == 0 && !m_bOrdered) {
        pEvent->SetTimes(tValue, pEvent->Duration());
    } else if (nWhich == 0) {
        // Every test runs before anything changes, and the element's new node goes
        // in before its old one comes out: a refused move, whatever refuses it,
        // leaves the element where it was with its old times.
        POSITION ip = FindPlace(*this, tValue, pos);
        if (!m_bAllowOverlap && ip != nullptr &&
            !(tValue + pEvent->Duration() <= GetEventAt(ip)->Start()))
            ThrowCuemarkException(CM_CODE_NO_ROOM);
        // The re-insertion admits no second element with the same ID; only a list
        // read from an archive can hold one.
        if (HoldsOtherWithID(pEvent->ID(), pos))
            ThrowCuemarkException(CM_CODE_DUPLICATE_ID);
        MemoryConvertingFrame([&] { LinkAgain(pos, ip, pEvent); });
        Unlink(pos).Detach();  // the reference stays with the element's new node
        pEvent->SetTimes(tValue, pEvent->Duration());
    } else if (nWhich == 1) {
        POSITION next = NextOf(*this, pos);
        if (next != nullptr && !m_bAllowOverlap &&
            pEvent->Start() + tValue > GetEventAt(next)->Start())
            ThrowCuemarkException(CM_CODE_NO_ROOM);
        pEvent->SetTimes(pEvent->Start(), tValue);
    }
}


