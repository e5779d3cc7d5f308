// The checks of a cuemark's places: the one every edit that gives a cuemark a
// new place (a sub-event or a child) makes before it changes anything, so
// that each tree the interfaces build saves to a record that loads back as
// the same tree; and the walk that tells a tree whose cuemarks each stand in
// one place, which a copy, a save and a load may then walk without marks.
#pragma once

#include <windows.h>

#include <vector>

#include "cuemark/cuemark_object.h"
#include "framework/exceptions.h"

// CM_S_OK when pHolder may hold pCandidate at a new place. A place that would
// close a circle is refused with CM_E_OTHERFAILURE: pCandidate is pHolder, or
// holds it somewhere below, through sub-events or children. Such a record
// cannot be read back (a cuemark would be its own ancestor), the time queries
// would go round it, and its references would keep the circle alive for ever.
// CM_E_OUTOFMEMORY when memory for the search runs out. Changes nothing.
HRESULT CheckNewPlace(const cCuemark* pHolder, const cCuemark* pCandidate);

// What WalkUnshared saw of a tree.
struct cTreeShape {
    // Every cuemark below the root stands in exactly one place of the tree,
    // and the root in none: the tree has as many places as cuemarks, and no
    // circle.
    bool bSharesNothing;
    ULONGLONG nCuemarks;  // walked, the root included: all of them when nothing is shared
    UINT nDepth;          // the deepest level walked, the root's being 0
};

namespace place_detail {

// Whether p, met in the sub-event list at its node pos, stands nowhere else:
// its one reference is that node's, or the one place it records is that
// node. A place that a list could not record for want of memory is found
// out when the walk comes to it: the place p records is another.
inline bool OnlySubEventPlace(const cCuemark& p, const cUniqueEventList& list, POSITION pos) {
    if (p.GetRefCount() == 1)
        return true;
    const cCuemark::cRareMembers* pRare = p.RareIfMade();
    if (pRare != nullptr && pRare->morePlaces.GetCount() != 0)
        return false;
    POSITION first = nullptr;
    return p.PlacesIn(&list, &first) == 1 && first == pos;
}

// A child records no place: its one reference must be the array's.
inline bool OnlyChildPlace(const cCuemark& p) { return p.GetRefCount() == 1; }

// Asks for the lines of a cuemark that the walk reads: its count, its
// sub-event list and its child array.
inline void PrefetchCuemark(const cCuemark* p) {
    if (p == nullptr)
        return;
    __builtin_prefetch(p);
    __builtin_prefetch(&p->SubEvents());
    __builtin_prefetch(&p->Children());
}

// The walk asks for the elements this many nodes ahead of the one it reads:
// a tree's cuemarks lie anywhere in memory, and each waits for memory when
// read the moment it is reached.
const int kPrefetchAhead = 8;

// Starts the look-ahead of a list at its head.
inline POSITION StartAhead(const cUniqueEventList& list) {
    POSITION ahead = list.GetHeadPosition();
    for (int i = 0; i < kPrefetchAhead && ahead != nullptr; ++i)
        PrefetchCuemark(list.GetNextEvent(ahead));
    return ahead;
}

// Moves the look-ahead on by one node.
inline void MoveAhead(const cUniqueEventList& list, POSITION& ahead) {
    if (ahead != nullptr)
        PrefetchCuemark(list.GetNextEvent(ahead));
}

}  // namespace place_detail

// Walks the tree below root depth first in the writer's order (each cuemark's
// sub-events in list order, then its children in index order, NULL places
// passed over) as long as every cuemark met stands in that place alone.
// enter(holder, cuemark, nChild) is called for each place (nChild -1 for a
// sub-event, the index for a child) before the places below it, leave(cuemark)
// after them; the first cuemark met at a place it shares ends the walk with
// bSharesNothing false, before enter is called for it. The hooks must not
// change the tree's places. Node is cCuemark or const cCuemark. Out of memory
// for the walk's stack raises the framework's memory exception.
template <class Node, class Enter, class Leave>
cTreeShape WalkUnshared(Node& root, Enter&& enter, Leave&& leave) {
    struct Frame {
        Node* pCuemark;
        POSITION pos;    // the next sub-event's node
        POSITION ahead;  // the node kPrefetchAhead after it
        int nChild;      // the next child index, once the sub-events are done
    };
    auto frameOf = [](Node* p) {
        const POSITION ahead = place_detail::StartAhead(p->SubEvents());
        return Frame{p, p->SubEvents().GetHeadPosition(), ahead, 0};
    };
    cTreeShape shape{true, 1, 0};
    std::vector<Frame> path;
    AfxGuardAlloc([&] {
        path.reserve(64);
        path.push_back(frameOf(&root));
    });
    while (!path.empty()) {
        Frame& frame = path.back();
        Node& holder = *frame.pCuemark;
        Node* pNext = nullptr;
        int nChild = -1;
        if (frame.pos != nullptr) {
            const POSITION here = frame.pos;
            pNext = holder.SubEvents().GetNextEvent(frame.pos);
            place_detail::MoveAhead(holder.SubEvents(), frame.ahead);
            if (pNext == nullptr)
                continue;
            if (pNext == &root ||
                !place_detail::OnlySubEventPlace(*pNext, holder.SubEvents(), here)) {
                shape.bSharesNothing = false;
                return shape;
            }
        } else if (frame.nChild < holder.Children().GetSize()) {
            nChild = frame.nChild++;
            pNext = holder.Children()[nChild];
            if (pNext == nullptr)
                continue;
            if (pNext == &root || !place_detail::OnlyChildPlace(*pNext)) {
                shape.bSharesNothing = false;
                return shape;
            }
        } else {
            Node* pDone = frame.pCuemark;
            path.pop_back();
            if (!path.empty())
                leave(pDone);
            continue;
        }
        ++shape.nCuemarks;
        if ((UINT)path.size() > shape.nDepth)
            shape.nDepth = (UINT)path.size();
        enter(holder, pNext, nChild);
        if (pNext->SubEvents().IsEmpty() && pNext->Children().GetSize() == 0) {
            leave(pNext);  // a leaf: nothing below it to walk
            continue;
        }
        AfxGuardAlloc([&] { path.push_back(frameOf(pNext)); });
    }
    return shape;
}

// The deep copy behind ICuemark::Clone: CopyFrom into a freshly constructed
// target, unless src is a tree beyond the place bound (IsBeyondPlaceBound),
// which a copy would make a cuemark for every place of: false then, with
// part of the tree copied into target. A tree that shares nothing is never beyond
// it, and is copied in one walk. Raises what CopyFrom raises, and the
// framework's memory exception when memory for counting the places runs out.
bool CopyWithinPlaceBound(cCuemark& target, const cCuemark& src);

// The walk alone.
inline cTreeShape LookAtTree(const cCuemark& root) {
    return WalkUnshared(
        root, [](const cCuemark&, const cCuemark*, int) {}, [](const cCuemark*) {});
}
