// cSubtreeBound: making the bounds of a tree of lists, keeping each one in
// step with its list, and carrying a change up through the owners' places.
#include "lists/subtree_bound.h"

#include <atomic>
#include <cstddef>
#include <new>
#include <vector>

#include "cuemark/cuemark_object.h"
#include "framework/flat_map.h"
#include "lists/cuemark_list.h"

namespace {

// A list this long keeps a treap; a shorter one is walked. A walked list
// takes a treap once it has grown to twice this.
const int kTreeFrom = 32;

// A change that has gone this many lists up without settling runs round a
// cycle of lists: from then on it carries the widest bound, which settles.
const size_t kStepsToSettle = size_t(1) << 22;

// Where a cuemark embeds its sub-event list and its child array, learnt from
// the first cuemark whose bound is taken: only a list or an array that a
// bound depends on is ever turned back into its cuemark, and no bound is
// taken before then.
std::atomic<std::ptrdiff_t> s_listOffset{0};
std::atomic<std::ptrdiff_t> s_childOffset{0};

// Set when a change could not be carried up for want of memory: from then
// on no bound is trusted and every search walks.
std::atomic<bool> s_bGivenUp{false};

void Learn(const cCuemark* pCuemark) {
    if (s_listOffset.load(std::memory_order_relaxed) != 0)
        return;
    const char* pBase = reinterpret_cast<const char*>(pCuemark);
    const cUniqueEventList* pList = &pCuemark->SubEvents();
    s_childOffset.store(reinterpret_cast<const char*>(&pCuemark->Children()) - pBase,
                        std::memory_order_relaxed);
    s_listOffset.store(reinterpret_cast<const char*>(pList) - pBase, std::memory_order_relaxed);
}

// The cuemark that embeds a watched list.
cCuemark* OwnerOf(const cUniqueEventList& list) {
    const char* p = reinterpret_cast<const char*>(&list);
    return const_cast<cCuemark*>(reinterpret_cast<const cCuemark*>(
        p - s_listOffset.load(std::memory_order_relaxed)));
}

uint32_t NextPriority(uint32_t& nSeed) {
    nSeed ^= nSeed << 13;
    nSeed ^= nSeed >> 17;
    nSeed ^= nSeed << 5;
    return nSeed;
}

// Memory running out, as the framework or the standard library raise it.
template <class Fn>
bool Guarded(Fn&& fn) noexcept {
    try {
        fn();
        return true;
    } catch (CException* e) {
        e->Delete();
    } catch (const std::bad_alloc&) {
    }
    return false;
}

}  // namespace

// The treap of a long list: its nodes in list order, found by position,
// taken from blocks of its own so that making a tree costs few allocations.
struct cSubtreeBound::cTree {
    cNode* pRoot = nullptr;
    CFlatMap<POSITION, cNode*> nodes;
    uint32_t nSeed = 0x2545F491u;
    std::vector<std::unique_ptr<cNode[]>> blocks;
    size_t nBlockUsed = 0;
    size_t nBlockSize = 0;
    cNode* pFree = nullptr;  // nodes given back, linked through pRight

    explicit cTree(size_t nCount) {
        nodes.Reserve(nCount);
        AddBlock(nCount);
    }
    cTree(const cTree&) = delete;
    cTree& operator=(const cTree&) = delete;

    void AddBlock(size_t nSize) {
        blocks.emplace_back(new cNode[nSize]);
        nBlockSize = nSize;
        nBlockUsed = 0;
    }
    cNode* Allocate() {
        if (pFree != nullptr) {
            cNode* p = pFree;
            pFree = p->pRight;
            *p = cNode();
            return p;
        }
        if (nBlockUsed == nBlockSize)
            AddBlock(nodes.GetCount() / 4 + 16);
        return &blocks.back()[nBlockUsed++];
    }
    void Free(cNode* p) {
        p->pRight = pFree;
        pFree = p;
    }

    static void Update(cNode* p) {
        p->whole = p->own;
        if (p->pLeft != nullptr)
            p->whole.Widen(p->pLeft->whole);
        if (p->pRight != nullptr)
            p->whole.Widen(p->pRight->whole);
    }
    static void UpdateUp(cNode* p) {
        for (; p != nullptr; p = p->pParent)
            Update(p);
    }
    cNode* NodeAt(POSITION pos) const {
        cNode* const* ppNode = nodes.Find(pos);
        if (ppNode == nullptr)
            throw std::bad_alloc();  // out of step with the list: give the tree up
        return *ppNode;
    }
    cNode* NewNode(POSITION pos, const cTimeBound& own) {
        cNode* pNode = Allocate();
        try {
            nodes.FindOrInsert(pos, pNode);
        } catch (...) {
            Free(pNode);
            throw;
        }
        pNode->pos = pos;
        pNode->nPriority = NextPriority(nSeed);
        pNode->own = own;
        pNode->whole = own;
        return pNode;
    }

    void RotateUp(cNode* p) {
        cNode* pParent = p->pParent;
        cNode* pGrand = pParent->pParent;
        if (pParent->pLeft == p) {
            pParent->pLeft = p->pRight;
            if (p->pRight != nullptr)
                p->pRight->pParent = pParent;
            p->pRight = pParent;
        } else {
            pParent->pRight = p->pLeft;
            if (p->pLeft != nullptr)
                p->pLeft->pParent = pParent;
            p->pLeft = pParent;
        }
        pParent->pParent = p;
        p->pParent = pGrand;
        if (pGrand == nullptr)
            pRoot = p;
        else if (pGrand->pLeft == pParent)
            pGrand->pLeft = p;
        else
            pGrand->pRight = p;
        Update(pParent);
        Update(p);
    }

    // Appends in list order, the right spine on a stack; UpdateSpine ends it.
    void Append(cNode* pNode, std::vector<cNode*>& spine) {
        cNode* pLast = nullptr;
        while (!spine.empty() && spine.back()->nPriority < pNode->nPriority) {
            pLast = spine.back();
            spine.pop_back();
            Update(pLast);
        }
        pNode->pLeft = pLast;
        if (pLast != nullptr)
            pLast->pParent = pNode;
        if (!spine.empty()) {
            spine.back()->pRight = pNode;
            pNode->pParent = spine.back();
        } else {
            pRoot = pNode;
        }
        spine.push_back(pNode);
    }
    static void EndSpine(std::vector<cNode*>& spine) {
        while (!spine.empty()) {
            Update(spine.back());
            spine.pop_back();
        }
    }

    // The node of pos, just linked into the list, as the tree neighbour of
    // its list neighbour, rotated up to its priority.
    void Insert(POSITION pos, const cTimeBound& own) {
        const POSITION prev = CPtrList::PrevPosition(pos);
        const POSITION next = CPtrList::NextPosition(pos);
        cNode* pAt = prev != nullptr ? NodeAt(prev) : next != nullptr ? NodeAt(next) : nullptr;
        cNode* pNode = NewNode(pos, own);
        if (pAt == nullptr) {
            pRoot = pNode;
            return;
        }
        if (prev != nullptr && pAt->pRight == nullptr) {
            pAt->pRight = pNode;
        } else {
            if (prev != nullptr)
                pAt = pAt->pRight;
            while (pAt->pLeft != nullptr)
                pAt = pAt->pLeft;
            pAt->pLeft = pNode;
        }
        pNode->pParent = pAt;
        UpdateUp(pAt);
        while (pNode->pParent != nullptr && pNode->pParent->nPriority < pNode->nPriority)
            RotateUp(pNode);
    }

    void Remove(POSITION pos) {
        cNode* pNode = NodeAt(pos);
        while (pNode->pLeft != nullptr || pNode->pRight != nullptr) {
            cNode* pChild = pNode->pLeft == nullptr    ? pNode->pRight
                            : pNode->pRight == nullptr ? pNode->pLeft
                            : pNode->pLeft->nPriority > pNode->pRight->nPriority
                                ? pNode->pLeft
                                : pNode->pRight;
            RotateUp(pChild);
        }
        cNode* pParent = pNode->pParent;
        if (pParent == nullptr)
            pRoot = nullptr;
        else if (pParent->pLeft == pNode)
            pParent->pLeft = nullptr;
        else
            pParent->pRight = nullptr;
        UpdateUp(pParent);
        nodes.Remove(pos);
        Free(pNode);
    }

    void Set(POSITION pos, const cTimeBound& own) {
        cNode* pNode = NodeAt(pos);
        pNode->own = own;
        UpdateUp(pNode);
    }

    cTimeBound Whole() const { return pRoot != nullptr ? pRoot->whole : cTimeBound::Empty(); }
};

cSubtreeBound::cSubtreeBound() = default;
cSubtreeBound::~cSubtreeBound() = default;

const cSubtreeBound::cNode* cSubtreeBound::Root() const {
    return m_pTree ? m_pTree->pRoot : nullptr;
}

// The work on the bounds, with access to their state.
struct cBoundWork {
    using cNode = cSubtreeBound::cNode;
    using cTree = cSubtreeBound::cTree;

    // The bound of what an element could offer: its start and end, the whole
    // time when it holds children, and its sub-events' bound, which is made
    // when bMayBuild and it is missing. Its list is watched from now on.
    static cTimeBound EntryOf(const cCuemark* pEvent, bool bMayBuild) noexcept {
        Learn(pEvent);
        if (pEvent->Children().GetSize() > 0)
            return cTimeBound::All();
        cTimeBound bound = OwnOf(pEvent);
        const cCuemarkList& sub = pEvent->SubEvents();
        sub.SetWatched(true);
        if (sub.IsEmpty())
            return bound;
        const cSubtreeBound* pSub = sub.Bound();
        cTimeBound leaves;
        if (pSub != nullptr && pSub->IsBuilt()) {
            bound.Widen(pSub->m_whole);
            return bound;
        }
        if (LeafBound(sub, &leaves)) {
            bound.Widen(leaves);
            return bound;
        }
        const bool bFree = pSub == nullptr || pSub->m_state == cSubtreeBound::kUnbuilt;
        if (bMayBuild && bFree && BuildAll(sub)) {
            bound.Widen(sub.Bound()->m_whole);
            return bound;
        }
        return cTimeBound::All();  // being made further up this very walk, or no memory
    }

    // An element's own start and end.
    static cTimeBound OwnOf(const cCuemark* pEvent) {
        const int64_t llStart = pEvent->Start().GetHundredths();
        const int64_t llEnd = pEvent->GetEnd().GetHundredths();
        return llStart <= llEnd ? cTimeBound{llStart, llEnd} : cTimeBound{llEnd, llStart};
    }

    // The bound of a short list whose elements hold no sub-events and no
    // children, taken by a walk so that such a list, the commonest, needs
    // no bound of its own; false for any other list. The elements' empty
    // lists are watched, so that a first sub-event below them reaches the
    // bounds above.
    static bool LeafBound(const cUniqueEventList& list, cTimeBound* pBound) {
        if (list.GetCount() >= kTreeFrom)
            return false;
        cTimeBound bound = cTimeBound::Empty();
        for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
            const cCuemark* pEvent = list.GetNextEvent(pos);
            if (pEvent == nullptr)
                continue;
            if (!pEvent->SubEvents().IsEmpty() || pEvent->Children().GetSize() > 0)
                return false;
            pEvent->SubEvents().SetWatched(true);
            bound.Widen(OwnOf(pEvent));
        }
        *pBound = bound;
        return true;
    }

    // The union of the elements' bounds, the node skip left out.
    static cTimeBound Scan(const cUniqueEventList& list, POSITION skip, bool bMayBuild) noexcept {
        cTimeBound whole = cTimeBound::Empty();
        for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
            const POSITION here = pos;
            const cCuemark* pEvent = list.GetNextEvent(pos);
            if (here != skip && pEvent != nullptr)
                whole.Widen(EntryOf(pEvent, bMayBuild));
        }
        return whole;
    }

    // A treap over the list as it stands.
    static void MakeTree(const cUniqueEventList& list, cSubtreeBound& bound, bool bMayBuild) {
        std::unique_ptr<cTree> pTree(new cTree((size_t)list.GetCount()));
        std::vector<cNode*> spine;
        for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
            const POSITION here = pos;
            const cCuemark* pEvent = list.GetNextEvent(pos);
            const cTimeBound own = pEvent != nullptr ? EntryOf(pEvent, bMayBuild)
                                                     : cTimeBound::Empty();
            pTree->Append(pTree->NewNode(here, own), spine);
        }
        cTree::EndSpine(spine);
        bound.m_whole = pTree->Whole();
        bound.m_pTree = std::move(pTree);
    }

    // Makes the bounds of top and of every list below it that has none, but
    // the short lists of leaves, the deepest first, with a stack of its own:
    // each element's bound is taken once, when the lists below it have
    // theirs, and goes into its list's treap in list order.
    static bool BuildAll(const cUniqueEventList& top) noexcept {
        struct Frame {
            const cUniqueEventList* pList;
            POSITION pos;      // the next element
            POSITION waiting;  // the element whose list is being made (NULL: none)
            std::unique_ptr<cTree> pTree;  // for a long list
            std::vector<cNode*> spine;
            cTimeBound whole;
        };
        std::vector<Frame> path;
        auto begin = [&](const cUniqueEventList& list) {
            cSubtreeBound* pBound = list.MakeBound();
            if (pBound == nullptr)
                throw std::bad_alloc();
            path.push_back(Frame{&list, list.GetHeadPosition(), nullptr, nullptr, {},
                                 cTimeBound::Empty()});
            pBound->m_state = cSubtreeBound::kBuilding;
            if (list.GetCount() >= kTreeFrom)
                path.back().pTree.reset(new cTree((size_t)list.GetCount()));
        };
        auto add = [](Frame& frame, POSITION pos, const cTimeBound& entry) {
            if (frame.pTree)
                frame.pTree->Append(frame.pTree->NewNode(pos, entry), frame.spine);
            else
                frame.whole.Widen(entry);
        };
        const bool bDone = Guarded([&] {
            begin(top);
            while (!path.empty()) {
                Frame& frame = path.back();
                const cUniqueEventList* pBelow = nullptr;
                if (frame.waiting != nullptr) {
                    const cCuemark* pWaiting = frame.pList->GetEventAt(frame.waiting);
                    add(frame, frame.waiting, EntryOf(pWaiting, false));
                    frame.waiting = nullptr;
                }
                while (frame.pos != nullptr && pBelow == nullptr) {
                    const POSITION here = frame.pos;
                    const cCuemark* pEvent = frame.pList->GetNextEvent(frame.pos);
                    if (pEvent == nullptr) {
                        add(frame, here, cTimeBound::Empty());
                        continue;
                    }
                    const cCuemarkList& sub = pEvent->SubEvents();
                    const cSubtreeBound* pSub = sub.Bound();
                    cTimeBound leaves;
                    if (!sub.IsEmpty() &&
                        (pSub == nullptr || pSub->m_state == cSubtreeBound::kUnbuilt) &&
                        !LeafBound(sub, &leaves)) {
                        frame.waiting = here;
                        pBelow = &sub;
                    } else {
                        add(frame, here, EntryOf(pEvent, false));
                    }
                }
                if (pBelow != nullptr) {
                    begin(*pBelow);  // frame is not used after this
                    continue;
                }
                cSubtreeBound& bound = *frame.pList->Bound();
                if (frame.pTree) {
                    cTree::EndSpine(frame.spine);
                    bound.m_whole = frame.pTree->Whole();
                    bound.m_pTree = std::move(frame.pTree);
                } else {
                    bound.m_whole = frame.whole;
                }
                bound.m_state = cSubtreeBound::kBuilt;
                path.pop_back();
            }
        });
        for (const Frame& frame : path) {  // left half made: give those up
            cSubtreeBound& bound = *frame.pList->Bound();
            bound.m_state = cSubtreeBound::kUnbuilt;
            bound.m_pTree.reset();
        }
        return bDone;
    }

    // Gives the element at pos the bound own; whether the list's bound changed.
    static bool SetEntry(const cUniqueEventList& list, cSubtreeBound& bound, POSITION pos,
                         const cTimeBound& own) noexcept {
        const cTimeBound before = bound.m_whole;
        if (bound.m_pTree) {
            if (Guarded([&] { bound.m_pTree->Set(pos, own); }))
                bound.m_whole = bound.m_pTree->Whole();
            else
                GiveUp(bound);
        } else {
            bound.m_whole = own == cTimeBound::All() ? own : Scan(list, nullptr, true);
        }
        return bound.m_whole != before;
    }

    // A bound that cannot follow its list any longer reaches every time
    // until a search makes it again; its list goes on telling its owner.
    static void GiveUp(cSubtreeBound& bound) noexcept {
        bound.m_pTree.reset();
        bound.m_state = cSubtreeBound::kUnbuilt;
        bound.m_whole = cTimeBound::All();
    }

    // Carries the change of a list up: each owner's bound at each of its
    // places, then those lists' owners, until every bound stays as it was.
    static void Propagate(const cUniqueEventList& from) noexcept {
        std::vector<const cUniqueEventList*> pending;
        const cUniqueEventList* pList = &from;
        size_t nSteps = 0;
        for (;;) {
            if (pList->IsWatched()) {
                const bool bWidest = ++nSteps > kStepsToSettle;
                const cCuemark* pOwner = OwnerOf(*pList);
                bool bHeld = false;
                bool bEntry = false;
                cTimeBound entry = cTimeBound::All();
                pOwner->VisitPlaces([&](const cListPlace& place) {
                    cSubtreeBound* pBound = place.pList->Bound();
                    bool bUp = false;
                    if (pBound != nullptr && pBound->IsBuilt()) {
                        if (!bEntry && !bWidest)
                            entry = EntryOf(pOwner, true);
                        bEntry = true;
                        bUp = SetEntry(*place.pList, *pBound, place.pos, entry);
                        bHeld = true;
                    } else if (place.pList->IsWatched()) {
                        bUp = bHeld = true;  // its owner's bound takes it in
                    }
                    if (bUp && !Guarded([&] { pending.push_back(place.pList); }))
                        s_bGivenUp.store(true);
                });
                if (!bHeld)
                    pList->SetWatched(false);
            }
            if (pending.empty())
                return;
            pList = pending.back();
            pending.pop_back();
        }
    }

    static void Changed(cUniqueEventList& list, const cListChange& change) noexcept {
        cSubtreeBound* pBound = list.Bound();
        if (pBound == nullptr || !pBound->IsBuilt()) {
            // Unmade below a bound: a node linked or retimed may widen it; one
            // that goes leaves it wider than it need be, which it may be.
            if (change.kind == cListChange::kLinked || change.kind == cListChange::kRetimed)
                Propagate(list);
            return;
        }
        cSubtreeBound& bound = *pBound;
        const cTimeBound before = bound.m_whole;
        const bool bDone = Guarded([&] {
            switch (change.kind) {
            case cListChange::kLinked:
                if (bound.m_pTree) {
                    bound.m_pTree->Insert(change.pos, EntryOf(change.pElement, true));
                    bound.m_whole = bound.m_pTree->Whole();
                } else {
                    bound.m_whole.Widen(EntryOf(change.pElement, true));
                    if (list.GetCount() >= 2 * kTreeFrom)
                        MakeTree(list, bound, true);
                }
                break;
            case cListChange::kUnlinking:
                if (bound.m_pTree) {
                    bound.m_pTree->Remove(change.pos);
                    bound.m_whole = bound.m_pTree->Whole();
                } else {
                    bound.m_whole = Scan(list, change.pos, true);
                }
                break;
            case cListChange::kRetimed:
                if (bound.m_pTree) {
                    bound.m_pTree->Set(change.pos, EntryOf(change.pElement, true));
                    bound.m_whole = bound.m_pTree->Whole();
                } else {
                    bound.m_whole = Scan(list, nullptr, true);
                }
                break;
            case cListChange::kRenamed:
                break;
            }
        });
        if (!bDone) {
            GiveUp(bound);
            // A node that goes leaves the bounds above wider than need be; a
            // search must not make this one again while the node is in.
            if (change.kind == cListChange::kUnlinking)
                return;
        }
        if (bound.m_whole != before)
            Propagate(list);
    }
};

const cSubtreeBound* cSubtreeBound::Of(const cCuemarkList& list) noexcept {
    if (s_bGivenUp.load(std::memory_order_relaxed) || list.IsEmpty())
        return nullptr;
    const cSubtreeBound* pBound = list.Bound();
    if (pBound != nullptr && pBound->IsBuilt())
        return pBound;
    if (pBound != nullptr && pBound->m_state == kBuilding)
        return nullptr;
    return cBoundWork::BuildAll(list) ? list.Bound() : nullptr;
}

const cSubtreeBound* cSubtreeBound::BuiltOf(const cCuemarkList& list) noexcept {
    const cSubtreeBound* pBound = list.Bound();
    return pBound != nullptr && pBound->IsBuilt() ? pBound : nullptr;
}

void cSubtreeBound::ListChanged(cUniqueEventList& list, const cListChange& change) noexcept {
    cBoundWork::Changed(list, change);
}

void cSubtreeBound::ChildrenAppeared(const cChildArray& children) noexcept {
    const std::ptrdiff_t nOffset = s_childOffset.load(std::memory_order_relaxed);
    if (nOffset == 0)
        return;  // no bound has been taken yet
    const cCuemark* pOwner = reinterpret_cast<const cCuemark*>(
        reinterpret_cast<const char*>(&children) - nOffset);
    const cUniqueEventList& list = pOwner->SubEvents();
    if (list.IsWatched())
        cBoundWork::Propagate(list);
}
