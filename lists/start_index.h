// cStartIndex: beside a sub-event list, its elements in list order in a
// balanced tree of wide nodes (a B+ tree), each with the hundredths of its
// start and of its end, and per subtree the largest start and end. It tells whether the list is in
// start order (no element starts, to the hundredth, before the one in front
// of it) and, while it is, finds in logarithmic time the first element
// starting after a time and the first element from a place on whose end lies
// beyond a time: enough for the list to find a place, check a collision and
// answer which events run at a time or share time with a range exactly as its
// walks would. It counts the elements that end before they start.
//
// The list tells it of elements that come and go (CListIndex) and of an
// element whose times changed in place (Retime). Each node of the list names
// the leaf holding its entry in the list's index slot (CPtrList::IndexSlot),
// so that no table stands between the two. Out of memory leaves it unbuilt; the list
// then walks.
#pragma once

#include <cstdint>

#include "framework/collections.h"

class cStartIndex {
public:
    struct cNode;

    cStartIndex() = default;
    ~cStartIndex();
    cStartIndex(const cStartIndex&) = delete;
    cStartIndex& operator=(const cStartIndex&) = delete;

    // keys(element, &start, &end) gives an element's keys.
    using KeysFn = void (*)(const void* element, int64_t* pllStart, int64_t* pllEnd);

    bool IsBuilt() const { return m_bBuilt; }
    // Builds the tree from the list; false (and unbuilt) when out of memory.
    bool Build(const CObList& list, KeysFn keys) noexcept;
    void Clear() noexcept;
    // Whether every element starts, to the hundredth, no earlier than the one
    // in front of it.
    bool IsInStartOrder() const { return m_nInversions == 0; }
    // Whether some element ends, to the hundredth, before it starts.
    bool HasReversedSpans() const { return m_nReversed != 0; }

    // Kept in step with the list (only while built). A failure unbuilds it.
    void Linked(POSITION pos, const void* element) noexcept;
    void Unlinking(POSITION pos) noexcept;
    void Retime(POSITION pos, const void* element) noexcept;

    // In start order only: the first position whose start key is llKey or
    // above (NULL: none).
    POSITION FirstStartFrom(int64_t llKey) const;
    // The same, and the largest end key of the elements in front of it (of
    // all elements when there is none; the lowest key when there are none).
    POSITION FirstStartFrom(int64_t llKey, int64_t* pllEndBefore) const;
    // The first position from pos on (pos included; NULL: from the head)
    // whose end key is above llKey; NULL when there is none.
    POSITION FirstEndAbove(POSITION pos, int64_t llKey) const;
    // The start (end) key at a position of the list.
    int64_t StartKeyAt(POSITION pos) const;
    int64_t EndKeyAt(POSITION pos) const;
    // The largest end key of all elements (built, not empty).
    int64_t MaxEndKey() const;

private:
    struct cEntry {
        POSITION pos;
        int64_t llStart;
        int64_t llEnd;
    };
    struct cLeaf;
    struct cInner;

    static cLeaf* LeafOf(POSITION pos) { return static_cast<cLeaf*>(CPtrList::IndexSlot(pos)); }
    // The entry of pos (built only).
    const cEntry* EntryAt(POSITION pos) const;
    // The same with its leaf and place there while the index is built; NULL
    // when it is not, or has no entry for pos, and then gives up being built.
    cEntry* BuiltEntryAt(POSITION pos, cLeaf** ppLeaf, int* pnAt) noexcept;

    // Puts the entry at nAt of pLeaf, splitting what is full; the nodes a
    // split takes are made before anything changes (std::bad_alloc).
    void InsertEntry(cLeaf* pLeaf, int nAt, const cEntry& entry);
    void InsertChild(cInner* pInner, int nAt, cNode* pChild);
    void NewRootAbove(cNode* pOld, cNode* pNew);
    // Takes the child at nAt out of pInner, which goes too once empty.
    void RemoveChild(cInner* pInner, int nAt) noexcept;
    // The largest start and end below pNode, and the same, told to the
    // parents as far as they change.
    static void Extremes(const cNode* pNode, int64_t* pllStart, int64_t* pllEnd);
    static void Propagate(cNode* pNode) noexcept;
    static void Raise(cNode* pNode, int64_t llStart, int64_t llEnd) noexcept;
    static POSITION LeftmostEndAbove(const cNode* pNode, int64_t llKey);

    void ReserveNodes(int nLeaves, int nInners);  // std::bad_alloc when out of memory
    cLeaf* TakeLeaf() noexcept;
    cInner* TakeInner() noexcept;
    static void FreeTree(cNode* pNode) noexcept;

    void CountPair(POSITION before, POSITION after, int nSign);  // in or out of m_nInversions
    void AddPairs(POSITION pos, int nSign);  // the pairs pos makes with its neighbours
    void CountSpan(const cEntry& entry, int nSign);  // counts it in or out of m_nReversed
    void Unbuild() noexcept;

    cNode* m_pRoot = nullptr;
    cLeaf* m_pSpareLeaf = nullptr;    // made ahead of a split
    cInner* m_pSpareInners = nullptr; // made ahead of splits, chained through their first child
    const CObList* m_pList = nullptr;
    KeysFn m_keys = nullptr;
    // Pairs of neighbours of which the later starts before the earlier.
    int64_t m_nInversions = 0;
    int64_t m_nReversed = 0;  // elements whose end key is below their start key
    bool m_bBuilt = false;
};
