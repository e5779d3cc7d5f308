// cStartIndex: beside a sub-event list, its elements in list order in a
// balanced tree (a treap), each with the hundredths of its start and of its
// end, and per subtree the largest end. It tells whether the list is in
// start order (no element starts, to the hundredth, before the one in front
// of it) and, while it is, finds in logarithmic time the first element
// starting after a time and the first element from a place on whose end lies
// beyond a time: enough for the list to find a place, check a collision and
// answer which events run at a time or share time with a range exactly as its
// walks would. It counts the elements that end before they start.
//
// The list tells it of elements that come and go (CListIndex) and of an
// element whose times changed in place (Retime). Each node of the list names
// its tree node in the list's index slot (CPtrList::IndexSlot), so that no
// table stands between the two. Out of memory leaves it unbuilt; the list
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
    // Whether the ends rise with the starts: in start order, no element ends
    // before it starts, and none starts before the one in front of it ends.
    bool EndsInOrder() const {
        return m_nInversions == 0 && m_nReversed == 0 && m_nOverlaps == 0;
    }

    // Kept in step with the list (only while built). A failure unbuilds it.
    void Linked(POSITION pos, const void* element) noexcept;
    void Unlinking(POSITION pos) noexcept;
    void Retime(POSITION pos, const void* element) noexcept;

    // In start order only: the first position whose start key is llKey or
    // above (NULL: none).
    POSITION FirstStartFrom(int64_t llKey) const;
    // The first position from pos on (pos included; NULL: from the head)
    // whose end key is above llKey; NULL when there is none.
    POSITION FirstEndAbove(POSITION pos, int64_t llKey) const;
    // The start (end) key at a position of the list.
    int64_t StartKeyAt(POSITION pos) const;
    int64_t EndKeyAt(POSITION pos) const;
    // The largest end key of all elements (built, not empty).
    int64_t MaxEndKey() const;

private:
    cNode* NodeAt(POSITION pos) const;
    // The node of pos while the index is built; NULL when it is not, or when it
    // has no node for pos, in which case the index gives up being built.
    cNode* BuiltNodeAt(POSITION pos) noexcept;
    static bool Update(cNode* p);  // whether p's largest end changed
    void RotateUp(cNode* p);
    static cNode* LeftmostEndAbove(cNode* p, int64_t llKey);
    // Counts the pair of neighbours in or out of m_nInversions (after starts
    // earlier) and m_nOverlaps (after starts before before ends).
    void CountPair(POSITION before, POSITION after, int nSign);
    void AddPairs(POSITION pos, int nSign);  // the pairs pos makes with its neighbours
    void CountSpan(const cNode* p, int nSign);  // counts p in or out of m_nReversed
    void Unbuild() noexcept;

    struct cChunk;
    cNode* NewNode();  // std::bad_alloc when out of memory
    void FreeNode(cNode* pNode) noexcept;

    cNode* m_pRoot = nullptr;
    cChunk* m_pChunks = nullptr;  // the newest first
    size_t m_nBumpLeft = 0;       // nodes of the newest chunk never handed out
    cNode* m_pFree = nullptr;     // nodes given back, chained through pLeft
    const CObList* m_pList = nullptr;
    KeysFn m_keys = nullptr;
    int64_t m_nInversions = 0;
    int64_t m_nOverlaps = 0;
    int64_t m_nReversed = 0;  // elements whose end key is below their start key
    bool m_bBuilt = false;
};
