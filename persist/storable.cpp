// The save's check that the reader will take its record back. The interfaces
// can build trees that no record may hold (a cuemark does not know every
// place it stands in, so the edit that makes one cannot be refused); saving
// one gives the reader's failure and leaves the stream untouched.
#include "persist/storable.h"

#include <vector>

#include "cuemark/cuemark_object.h"
#include "cuemark/tree_walk.h"
#include "framework/exceptions.h"
#include "persist/record.h"

namespace {

// The writer's order: sub-events, then children, each cuemark at its first place.
const cWalkOrder kWriterOrder{true, true, false, false, false};

[[noreturn]] void Refuse() { AfxThrowArchiveException(CArchiveException::genericException); }

// Whether the tree is certainly storable, found by counting its places and
// the depth of each path without marking what was walked: no more than the
// reader's place bound can be beyond it, and a tree whose every path is
// short enough is shallow enough for the writer too (the writer descends at
// first places only). False when either count passes its bound, or a circle
// that no edit makes would run the walk round; the exact walks decide then.
bool FitsWithoutMarks(const cCuemark& root) {
    struct Frame {
        const cCuemark* pCuemark;
        POSITION pos;  // the next sub-event
        int nChild;    // the next child index, once the sub-events are done
    };
    std::vector<Frame> path;
    auto push = [&](const cCuemark* p) {
        AfxGuardAlloc([&] { path.push_back(Frame{p, p->m_subEvents.GetHeadPosition(), 0}); });
    };
    ULONGLONG nPlaces = 1;
    push(&root);
    while (!path.empty()) {
        Frame& frame = path.back();
        const cCuemark* pNext = nullptr;
        if (frame.pos != nullptr)
            pNext = frame.pCuemark->m_subEvents.GetNextEvent(frame.pos);
        else if (frame.nChild < frame.pCuemark->m_children.GetSize())
            pNext = static_cast<const cCuemark*>(frame.pCuemark->m_children[frame.nChild++]);
        else
            path.pop_back();
        if (pNext == nullptr)
            continue;
        // Beyond the bound were every place the same cuemark.
        if (IsBeyondPlaceBound(++nPlaces, 1) || path.size() > kMaxNestingDepth)
            return false;
        push(pNext);
    }
    return true;
}

// Checks the depth; whether some cuemark stands in more than one place.
bool CheckDepth(const cCuemark& root) {
    UINT nDepth = 0;
    bool bShared = false;
    WalkTree(
        &root, kWriterOrder,
        [&](const cWalkPlace<const cCuemark>&, const cCuemark*, cReach reach) {
            if (reach != cReach::kFirst) {
                bShared = true;
                return cWalkStep::kPass;
            }
            if (++nDepth > kMaxNestingDepth)
                Refuse();
            return cWalkStep::kEnter;
        },
        [&](const cCuemark*) { --nDepth; });
    return bShared;
}

// Counts the places as the reader will, which raises past the bound.
void CheckPlaces(const cCuemark& root) {
    cPlaceCounter counter;
    WalkTree(
        &root, kWriterOrder,
        [&](const cWalkPlace<const cCuemark>&, const cCuemark* p, cReach reach) {
            if (reach != cReach::kFirst) {
                counter.AddAgain(p);
                return cWalkStep::kPass;
            }
            counter.BeginNew();
            return cWalkStep::kEnter;
        },
        [&](const cCuemark* p) { counter.EndNew(p); });
}

}  // namespace

// The exact walks mark every cuemark, which costs a map entry each: they run
// only for a large or deep tree, and the count of places only where some
// cuemark stands in more than one (otherwise each is one place and the bound
// is never reached).
void CheckStorable(const cCuemark& root) {
    if (!FitsWithoutMarks(root) && CheckDepth(root))
        CheckPlaces(root);
}
