// The save's check that the reader will take its record back. The interfaces
// can build trees that no record may hold (a cuemark does not know every
// place it stands in, so the edit that makes one cannot be refused); saving
// one gives the reader's failure and leaves the stream untouched.
#include "persist/storable.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "cuemark/cuemark_object.h"
#include "cuemark/place_check.h"
#include "cuemark/tree_walk.h"
#include "framework/exceptions.h"
#include "persist/record.h"

namespace {

// The writer's order: sub-events, then children, each cuemark at its first place.
const cWalkOrder kWriterOrder{true, true, false, false, false};

[[noreturn]] void Refuse() { AfxThrowArchiveException(CArchiveException::genericException); }

// What a walk without marks tells of a tree.
enum class cQuickAnswer {
    kFits,    // every path short enough, no more places than the cap, none met twice
    kShared,  // a cuemark met at a second place
    kUnsure,  // a path deeper than a record nests, or more places than the cap
};

// Walks the places below root without marking what was walked, which costs a
// visit of each place: the root's included, each cuemark goes into pPlaces
// when it is given. The cuemarks met last are remembered in a small table by
// their address, so a tree that shares its cuemarks is told as soon as one is
// met again (most often, not always: the table forgets); a tree that shares
// nothing never is. A circle, which no edit makes, is deeper than any path.
cQuickAnswer WalkWithoutMarks(const cCuemark& root, ULONGLONG nCap,
                              std::vector<const cCuemark*>* pPlaces) {
    struct Frame {
        const cCuemark* pCuemark;
        POSITION pos;  // the next sub-event
        int nChild;    // the next child index, once the sub-events are done
    };
    const unsigned kSeenBits = 12;
    std::vector<const cCuemark*> seen;
    std::vector<Frame> path;
    auto push = [&](const cCuemark* p) {
        AfxGuardAlloc([&] {
            path.push_back(Frame{p, p->SubEvents().GetHeadPosition(), 0});
            if (pPlaces != nullptr)
                pPlaces->push_back(p);
        });
    };
    AfxGuardAlloc([&] { seen.resize((size_t)1 << kSeenBits); });
    ULONGLONG nPlaces = 1;
    push(&root);
    while (!path.empty()) {
        Frame& frame = path.back();
        const cCuemark* pNext = nullptr;
        if (frame.pos != nullptr)
            pNext = frame.pCuemark->SubEvents().GetNextEvent(frame.pos);
        else if (frame.nChild < frame.pCuemark->Children().GetSize())
            pNext = static_cast<const cCuemark*>(frame.pCuemark->Children()[frame.nChild++]);
        else
            path.pop_back();
        if (pNext == nullptr)
            continue;
        const cCuemark*& slot =
            seen[(size_t)(((uintptr_t)pNext * 0x9E3779B97F4A7C15ull) >> (64 - kSeenBits))];
        if (slot == pNext)
            return cQuickAnswer::kShared;
        slot = pNext;
        if (++nPlaces > nCap || path.size() > kMaxNestingDepth)
            return cQuickAnswer::kUnsure;
        push(pNext);
    }
    return cQuickAnswer::kFits;
}

// How many cuemarks the list names, each counted once.
size_t CountDistinct(std::vector<const cCuemark*>& places) {
    std::sort(places.begin(), places.end(), std::less<const cCuemark*>());
    return (size_t)(std::unique(places.begin(), places.end()) - places.begin());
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

// Counts the places as the reader will, which raises past the bound. Each
// cuemark is numbered at its first place, as the writer numbers its objects.
void CheckPlaces(const cCuemark& root) {
    cPlaceCounter counter;
    CFlatMap<const cCuemark*, DWORD> numbers;
    DWORD nNext = 1;
    WalkTree(
        &root, kWriterOrder,
        [&](const cWalkPlace<const cCuemark>&, const cCuemark* p, cReach reach) {
            if (reach != cReach::kFirst) {
                if (const DWORD* pNumber = numbers.Find(p))
                    counter.AddAgain(*pNumber);
                return cWalkStep::kPass;
            }
            numbers.InsertNew(p, nNext);
            counter.BeginNew(nNext++);
            return cWalkStep::kEnter;
        },
        [&](const cCuemark*) { counter.EndNew(); });
}

}  // namespace

// A tree whose cuemarks each stand in one place is storable when its every
// path is short enough; the writer may then go without its object table. A
// tree of up to a million places (below the place bound whatever it
// shares) whose every path is short enough is storable: the writer descends at
// first places only, so it goes no deeper. A larger one is storable when it
// shares nothing, its places being as many as its cuemarks, found by sorting
// them. A shared tree, or one with a path too deep, is walked as the writer
// and the reader go, marking every cuemark, which costs a map entry each.
bool CheckStorable(const cCuemark& root) {
    const ULONGLONG kPlacesBelowTheBound = 1000000;  // no more are beyond IsBeyondPlaceBound
    const ULONGLONG kPlacesToSort = 64000000;
    // As many places as cuemarks are never beyond the bound.
    const cTreeShape shape = LookAtTree(root);
    if (shape.bSharesNothing) {
        if (shape.nDepth > kMaxNestingDepth)
            Refuse();
        return true;
    }
    cQuickAnswer answer = WalkWithoutMarks(root, kPlacesBelowTheBound, nullptr);
    if (answer == cQuickAnswer::kFits)
        return false;
    if (answer == cQuickAnswer::kUnsure) {
        std::vector<const cCuemark*> places;
        answer = WalkWithoutMarks(root, kPlacesToSort, &places);
        if (answer == cQuickAnswer::kFits &&
            AfxGuardAlloc([&] { return CountDistinct(places); }) == places.size())
            return false;
    }
    if (CheckDepth(root))
        CheckPlaces(root);
    return false;
}
