// cCuemarkList: the sub-event list every cuemark embeds. It keeps its elements
// in start-time order while ordered, refuses overlapping elements unless
// overlap is allowed, and owns one COM reference to each element, released when
// the list is destroyed. Failures are raised as cCuemarkException with codes
// 10 (ID in the list), 11 (not in the list), 14 (out of memory), 15 (no room)
// and 1 (any other failure inside a list insertion).
#pragma once

#include <vector>

#include "lists/unique_event_list.h"
#include "timecode/timecode.h"

class cCuemarkList;

// Told by a sub-event list before one of its nodes is unlinked, so that a
// cursor that stands on it can move away first. pos is still linked during
// the call, so NextPosition and PrevPosition on it are valid. The callback
// must not throw and must not change the list; it may add and remove watchers.
struct cRemovalWatcher {
    virtual void OnRemovingNode(const cCuemarkList* pList, POSITION pos) = 0;

protected:
    ~cRemovalWatcher() = default;
};

class cCuemarkList : public cUniqueEventList {
public:
    static const CRuntimeClass classcCuemarkList;
    const CRuntimeClass* GetRuntimeClass() const override;

    cCuemarkList();            // empty, ordered, overlap refused
    ~cCuemarkList() override;  // releases every element still in the list
    // The unique list's form, then m_bLoaded, m_bAllowOverlap, m_bOrdered;
    // loading sets m_bLoaded TRUE whatever was stored.
    void Serialize(CArchive& ar) override;

    // Clearing the order is refused while overlap is refused; nothing is re-sorted.
    void SetOrdered(BOOL bOrdered);
    // The position before which an element starting at tStart goes (NULL: the
    // tail); raises 15 when the start collides and overlap is refused.
    POSITION FindInsertPosition(const cTimecode& tStart);
    void AddEvent(cCuemark* pEvent, BOOL bNewIDOnClash);
    // NULL, inserting nothing, when pAfter is not in the list.
    POSITION InsertEventAfter(cCuemark* pEvent, cCuemark* pAfter, BOOL bNewIDOnClash);
    // nWhich 0 sets the start (re-placing the element while ordered), 1 the
    // duration. A refused change leaves the element in the list with its old times.
    void SetEventTime(cCuemark* pEvent, const cTimecode& tValue, int nWhich);
    // Takes out pEvent itself, never another element that shares its ID; an
    // absent element is no error. Releases nothing.
    void RemoveEvent(cCuemark* pEvent);

    // Watchers are told before any node is unlinked, by every removal and by
    // the destructor, once per node; the list holds no ownership of them.
    // Adding one twice registers it once (out of memory raises the framework's
    // memory exception and registers nothing); removing an absent one does nothing.
    void AddWatcher(cRemovalWatcher* pWatcher);
    void RemoveWatcher(cRemovalWatcher* pWatcher);
    // Tells the watchers, then unlinks the node.
    void RemoveAt(POSITION pos) override;

    BOOL m_bLoaded;
    BOOL m_bAllowOverlap;
    BOOL m_bOrdered;

private:
    std::vector<cRemovalWatcher*> m_watchers;  // NULL: removed during a notice
    int m_nNotifying = 0;                      // depth of notices under way
};
