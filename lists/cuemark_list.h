// cCuemarkList: the sub-event list every cuemark embeds. It keeps its elements
// in start-time order while ordered and refuses overlapping elements unless
// overlap is allowed. Failures are raised as cCuemarkException with codes 10
// (ID in the list), 11 (not in the list), 14 (out of memory), 15 (no room) and
// 1 (any other failure inside a list insertion).
//
// Every node owns one counted reference on its element, so an element held in
// two places has two. The insertions here take over the reference of the
// holder they are handed, and only once the element is in (a refused one
// stays with the caller); an element linked through the unique list's or the
// framework's insertions, which tests use, brings its caller's reference in
// the same way. Every removal gives the node's reference back: RemoveAt and
// the removals that go through it (RemoveByID, RemoveAll, the destructor)
// release it once the node is out; RemoveEvent, RemoveHead and RemoveTail
// hand it to the caller, whose holder releases it.
#pragma once

#include "cuemark/com_ptr.h"
#include "lists/start_index.h"
#include "lists/unique_event_list.h"
#include "timecode/timecode.h"

class cCuemarkList : public cUniqueEventList {
public:
    static const CRuntimeClass classcCuemarkList;
    const CRuntimeClass* GetRuntimeClass() const override;

    cCuemarkList();            // empty, ordered, overlap refused
    ~cCuemarkList() override;  // releases the element of every node still in the list
    // The unique list's form, then m_bLoaded, m_bAllowOverlap, m_bOrdered;
    // loading sets m_bLoaded TRUE whatever was stored.
    void Serialize(CArchive& ar) override;

    // Clearing the order is refused while overlap is refused; nothing is re-sorted.
    void SetOrdered(BOOL bOrdered);
    // The position before which an element starting at tStart goes (NULL: the
    // tail); raises 15 when the start collides and overlap is refused.
    POSITION FindInsertPosition(const cTimecode& tStart);
    void AddEvent(cComPtr<cCuemark>&& pEvent, BOOL bNewIDOnClash);
    // NULL, inserting nothing, when pAfter is not in the list.
    POSITION InsertEventAfter(cComPtr<cCuemark>&& pEvent, cCuemark* pAfter, BOOL bNewIDOnClash);
    // At the tail after the unique list's ID test (code 7 when the ID is
    // taken and bNewIDOnClash is FALSE), times untested: a copy's elements.
    void AppendEvent(cComPtr<cCuemark>&& pEvent, BOOL bNewIDOnClash);
    // nWhich 0 sets the start (re-placing the element while ordered), 1 the
    // duration. A refused change leaves the element in the list with its old times.
    void SetEventTime(cCuemark* pEvent, const cTimecode& tValue, int nWhich);
    // Takes out pEvent itself, never another element that shares its ID, and
    // hands the node's reference to the caller; an empty holder when pEvent is
    // not in the list (no error).
    cComPtr<cCuemark> RemoveEvent(const cCuemark* pEvent);
    // The head's (the tail's) element with its node's reference; an empty
    // holder for an empty list.
    cComPtr<cCuemark> RemoveHead();
    cComPtr<cCuemark> RemoveTail();
    // Empties the list for good, from the head: the indexes are dropped
    // first, then each node goes as RemoveAt takes it.
    void ReleaseAll();
    // The same, each node's reference handed to giveBack once the node is out.
    template <class GiveBack>
    void ReleaseAll(GiveBack giveBack) {
        DropIndexes();
        while (!IsEmpty())
            giveBack(RemoveHead());
    }

    // Unlinks the node, then releases its element.
    void RemoveAt(POSITION pos) override;

    // The first element from pos on (pos included; NULL: none) that runs at t:
    // its start at or before t and t at or before its end, or before it when
    // bEndExcluded. Logarithmic while the list is in start order; a walk
    // otherwise.
    POSITION FindRunningAt(POSITION pos, const cTimecode& t, bool bEndExcluded) const;

    // The first element from pos on (pos included; NULL: none) whose span
    // shares time with the range from a to b: it starts at or after a and ends
    // before b, or starts at or after a and before b, or ends after a and at or
    // before b, or starts at or before a and ends after b. Logarithmic while
    // the list is in start order (past the range a walk, where spans end
    // before they start); a walk otherwise.
    POSITION FindOverlapping(POSITION pos, const cTimecode& a, const cTimecode& b) const;

    // The start index, built and in start order; NULL otherwise (the caller
    // walks).
    const cStartIndex* Starts() const;

    BOOL m_bLoaded;
    BOOL m_bAllowOverlap;
    BOOL m_bOrdered;

private:
    // Unlinks the node; its reference goes to the caller.
    cComPtr<cCuemark> Unlink(POSITION pos);
};
