// cSubtreeBound: beside a sub-event list, the earliest and the latest time,
// to the hundredth, that anything at or below its elements could offer the
// next-boundary search: the elements' starts and ends and, all the way down,
// those of their sub-events. An element holding children, and one whose
// sub-events have no bound (a cuemark below itself, or memory ran out),
// counts as reaching every time. A bound may be wider than its elements
// (an element that went leaves the bound of a cycle as it was), never
// narrower, so a search may skip whatever lies wholly outside what it looks
// for and still answer what a full walk answers.
//
// A list of 32 elements or more keeps its elements in list order in a treap
// whose nodes each hold their element's bound and that of their subtree, so
// that a search passes over runs of elements at once and an edit costs a
// path of the tree.
//
// The bound is made by the first search that needs it, for the list and
// every list below it but the short lists of leaves (no sub-events and no
// children below their elements), whose bound a walk of a few elements
// gives. From then on it follows every change: the list tells
// it of each node linked, unlinked or retimed (list_change.h), and a list
// whose owner's bound stands in a list above (a watched list) carries each
// change up through the owner's places, list by list, until a bound stays as
// it was. A cuemark whose child array gets its first place tells its own
// sub-event list, so that the bounds above take the children in.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/collections.h"

class cChildArray;
class cCuemarkList;
class cUniqueEventList;
struct cListChange;

// A span of times in hundredths of a second, both ends included; empty when
// lo is above hi.
struct cTimeBound {
    int64_t lo;
    int64_t hi;

    static cTimeBound Empty() { return cTimeBound{INT64_MAX, INT64_MIN}; }
    static cTimeBound All() { return cTimeBound{INT64_MIN, INT64_MAX}; }
    bool IsEmpty() const { return lo > hi; }
    void Widen(const cTimeBound& other) {
        lo = other.lo < lo ? other.lo : lo;
        hi = other.hi > hi ? other.hi : hi;
    }
    bool operator==(const cTimeBound& other) const { return lo == other.lo && hi == other.hi; }
    bool operator!=(const cTimeBound& other) const { return !(*this == other); }
};

class cSubtreeBound {
public:
    struct cNode {
        cNode* pLeft = nullptr;
        cNode* pRight = nullptr;
        cNode* pParent = nullptr;
        uint32_t nPriority = 0;
        POSITION pos = nullptr;
        cTimeBound own = cTimeBound::Empty();   // the element at pos
        cTimeBound whole = cTimeBound::Empty(); // this node's subtree
    };

    cSubtreeBound();
    ~cSubtreeBound();
    cSubtreeBound(const cSubtreeBound&) = delete;
    cSubtreeBound& operator=(const cSubtreeBound&) = delete;

    bool IsBuilt() const { return m_state == kBuilt; }
    // Over every element of the list and all below them.
    const cTimeBound& Whole() const { return m_whole; }
    // The treap's root; NULL for a short list, which a search walks.
    const cNode* Root() const;

    // The bound of list, made (with those below it) when there is none yet;
    // NULL when it cannot be had for want of memory. An empty list has none.
    static const cSubtreeBound* Of(const cCuemarkList& list) noexcept;
    // The bound of list when it is made; NULL otherwise.
    static const cSubtreeBound* BuiltOf(const cCuemarkList& list) noexcept;

    // What the list tells of each change, after its own indexes.
    static void ListChanged(cUniqueEventList& list, const cListChange& change) noexcept;
    // What an embedded child array tells when it gets its first place.
    static void ChildrenAppeared(const cChildArray& children) noexcept;

private:
    struct cTree;
    enum State : unsigned char { kUnbuilt, kBuilding, kBuilt };
    friend struct cBoundWork;

    State m_state = kUnbuilt;
    cTimeBound m_whole = cTimeBound::Empty();
    std::unique_ptr<cTree> m_pTree;
};
