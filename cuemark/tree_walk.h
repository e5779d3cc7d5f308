// WalkTree: the one depth-first walk over the cuemarks below a root, through
// their sub-event lists, their child arrays or both, in the order the caller
// names. The walk keeps its own stack on the heap, so a tree of any depth is
// walked without a stack frame per level, and it ends on trees that hold a
// cuemark below itself. Memory for the stack and the marks running out raises
// the framework's memory exception.
//
//   // Whether pOther lies below pRoot:
//   bool bFound = false;
//   WalkTree(pRoot, cWalkOrder{true, true, false, false, false},
//            [&](const cWalkPlace<cCuemark>&, cCuemark* p, cReach) {
//                bFound = p == pOther;
//                return bFound ? cWalkStep::kStop : cWalkStep::kEnter;
//            });
#pragma once

#include <vector>

#include "cuemark/cuemark_object.h"
#include "framework/exceptions.h"
#include "framework/flat_map.h"

// Which places of a cuemark a walk follows, and in which order. A cuemark's
// places are its sub-events in list order and its children in index order
// (NULL places passed over), one group before the other.
struct cWalkOrder {
    bool bSubEvents;      // follow the sub-event lists
    bool bChildren;       // follow the child arrays
    bool bChildrenFirst;  // the children's group before the sub-events'
    bool bBackward;       // the places in exactly the reverse of that order
    // Cut only cycles: a cuemark reached again on another path is walked again
    // (each place of it counts), one on the path to it is not. Otherwise each
    // cuemark is walked once, at its first place.
    bool bOncePerPath;
};

// How a place's cuemark stands when the walk reaches it.
enum class cReach {
    kFirst,   // not walked yet: entering it walks its places
    kAgain,   // a walk that enters each cuemark once: walked already, or on the path
    kOnPath,  // a walk that cuts only cycles: the root or a cuemark the walk is inside of
};

// What the enter hook answers for a place.
enum class cWalkStep {
    kPass,   // do not walk below this cuemark
    kEnter,  // walk below it (when it is reached first; otherwise as kPass)
    kStop,   // end the whole walk now
};

// A place of the walk: a sub-event or a child of pHolder (NULL for an element of
// the top list of WalkList).
template <class Node>
struct cWalkPlace {
    Node* pHolder;
    bool bChild;
    int nIndex;  // the child's index; -1 for a sub-event
};

// The leave hook of a walk that needs none.
struct cNoLeave {
    template <class Node>
    void operator()(Node*) const {}
};

namespace walk_detail {

// The walk below pRoot, or below the elements of pTop when pRoot is NULL (a
// list that no cuemark embeds). A cuemark is known by its sub-event list, so
// that the top list of either kind counts as on the path.
template <class Node, class Enter, class Leave>
bool Walk(Node* pRoot, const cCuemarkList* pTop, const cWalkOrder& order, Enter& enter,
          Leave& leave) {
    struct Frame {
        Node* pCuemark;  // NULL for a top list of its own
        const cCuemarkList* pList;
        int nGroup;     // 0 or 1; 2 when both groups are done
        bool bStarted;  // the group's cursor is set
        POSITION pos;   // the next sub-event
        int nChild;     // the next child index
    };
    // The group that comes first in walk order is the children's when they
    // come first forward, or last backward.
    const bool bChildrenGroupFirst = order.bChildrenFirst != order.bBackward;
    std::vector<Frame> path;
    CFlatMap<const cCuemarkList*, bool> marked;  // walked, or on the path
    auto push = [&](Node* p, const cCuemarkList* pList) {
        AfxGuardAlloc([&] {
            path.push_back(Frame{p, pList, 0, false, nullptr, 0});
            marked.FindOrInsert(pList, true);
        });
    };
    // The next place of frame, or NULL when its places are done.
    auto next = [&](Frame& frame, cWalkPlace<Node>& place) -> Node* {
        Node* pHolder = frame.pCuemark;
        for (; frame.nGroup < 2; ++frame.nGroup, frame.bStarted = false) {
            const bool bChildren = (frame.nGroup == 0) == bChildrenGroupFirst;
            if (!(bChildren ? order.bChildren && pHolder != nullptr : order.bSubEvents))
                continue;
            if (bChildren) {
                const int nSize = pHolder->Children().GetSize();
                if (!frame.bStarted) {
                    frame.nChild = order.bBackward ? nSize - 1 : 0;
                    frame.bStarted = true;
                }
                while (frame.nChild >= 0 && frame.nChild < nSize) {
                    const int i = order.bBackward ? frame.nChild-- : frame.nChild++;
                    if (Node* pChild = pHolder->Children()[i]) {
                        place = cWalkPlace<Node>{pHolder, true, i};
                        return pChild;
                    }
                }
                continue;
            }
            const cCuemarkList& list = *frame.pList;
            if (!frame.bStarted) {
                frame.pos = order.bBackward ? list.GetTailPosition() : list.GetHeadPosition();
                frame.bStarted = true;
            }
            while (frame.pos != nullptr) {
                Node* pSub = order.bBackward ? list.GetPrevEvent(frame.pos)
                                             : list.GetNextEvent(frame.pos);
                if (pSub != nullptr) {
                    place = cWalkPlace<Node>{pHolder, false, -1};
                    return pSub;
                }
            }
        }
        return nullptr;
    };

    push(pRoot, pTop);
    while (!path.empty()) {
        cWalkPlace<Node> place{nullptr, false, -1};
        Node* p = next(path.back(), place);  // the frame is not used after a push
        if (p == nullptr) {
            const Frame done = path.back();
            path.pop_back();
            if (order.bOncePerPath)
                marked.Remove(done.pList);
            if (!path.empty())
                leave(done.pCuemark);
            continue;
        }
        cReach reach = cReach::kFirst;
        if (marked.Find(&p->SubEvents()) != nullptr)
            reach = order.bOncePerPath ? cReach::kOnPath : cReach::kAgain;
        const cWalkStep step = enter(place, p, reach);
        if (step == cWalkStep::kStop)
            return false;
        if (step == cWalkStep::kEnter && reach == cReach::kFirst)
            push(p, &p->SubEvents());
    }
    return true;
}

}  // namespace walk_detail

// Walks the cuemarks below pRoot (the root itself gets no hook; it counts as
// on the path). enter(place, pCuemark, reach) is called for every place in
// walk order and answers a cWalkStep; leave(pCuemark) is called once the
// places of a cuemark that was entered are done. Node is cCuemark or const
// cCuemark. Returns false when a hook stopped the walk.
template <class Node, class Enter, class Leave = cNoLeave>
bool WalkTree(Node* pRoot, const cWalkOrder& order, Enter&& enter, Leave&& leave = Leave()) {
    return walk_detail::Walk(pRoot, &pRoot->SubEvents(), order, enter, leave);
}

// The same below the elements of a list that no cuemark need embed: its own
// elements are the first places (their pHolder is NULL).
template <class Enter, class Leave = cNoLeave>
bool WalkList(const cCuemarkList& top, const cWalkOrder& order, Enter&& enter,
              Leave&& leave = Leave()) {
    return walk_detail::Walk<const cCuemark>(nullptr, &top, order, enter, leave);
}
