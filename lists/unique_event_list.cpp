// cUniqueEventList: the change channel with the indexes and followers it
// tells, lookup by unique ID, the ID check and the four flagged insertions.
// The stored form lives with the persistence code.
#include "lists/unique_event_list.h"

#include "cuemark/cuemark_object.h"
#include "errors/frames.h"
#include "lists/subtree_bound.h"

#include <limits>
#include <new>
#include <vector>

const CRuntimeClass cUniqueEventList::classcUniqueEventList = {
    "cUniqueEventList", sizeof(cUniqueEventList), 1 | VERSIONABLE_SCHEMA,
    &CreateObjectOf<cUniqueEventList>, &CObList::classCObList};
const CRuntimeClass* cUniqueEventList::GetRuntimeClass() const { return &classcUniqueEventList; }

namespace {

// An archive that names the class creates it through this record.
const CClassRegistration s_registration(&cUniqueEventList::classcUniqueEventList);

}  // namespace

// The followers past the first, in the order of their registration (NULL:
// removed while they were being told), and how deep the telling runs.
struct cUniqueEventList::cMoreFollowers {
    std::vector<cListFollower*> list;
    int nTelling = 0;
};

// The indexes, made together the first time one is asked for.
struct cUniqueEventList::cIndexes {
    cIDIndex ids;
    cStartIndex starts;
    cSubtreeBound bound;
};

namespace {

const int kShortList = 16;  // walked: that costs less than an index

LONG IDOf(const void* element) {
    return static_cast<const cCuemark*>(static_cast<const CObject*>(element))->ID();
}

const cCuemark* EventOf(void* element) {
    return static_cast<const cCuemark*>(static_cast<const CObject*>(element));
}

}  // namespace

cUniqueEventList::cUniqueEventList() : CObList(10), m_lHighestID(std::numeric_limits<LONG>::min()), m_wReserved(0) {}

// The elements leave with their places; the nodes' list is told of no change
// once the list is gone.
cUniqueEventList::~cUniqueEventList() {
    DropIndexes();
    while (!IsEmpty())
        CObList::RemoveAt(GetHeadPosition());
    SetIndex(nullptr);
    delete MoreFollowers();
}

void cUniqueEventList::DropIndexes() { m_pIndexes.reset(); }

const cIDIndex* cUniqueEventList::IDs() const {
    if (!m_pIndexes && GetCount() < kShortList)
        return nullptr;
    if (!Followable())
        return nullptr;
    if (!m_pIndexes) {
        m_pIndexes.reset(new (std::nothrow) cIndexes);
        if (!m_pIndexes)
            return nullptr;
    }
    cIDIndex& ids = m_pIndexes->ids;
    if (!ids.IsBuilt() && !ids.Build(*this, IDOf))
        return nullptr;
    return &ids;
}

const cStartIndex* cUniqueEventList::BuiltStarts(cStartIndex::KeysFn keys) const {
    if (GetCount() < kShortList || !Followable())
        return nullptr;
    if (!m_pIndexes) {
        m_pIndexes.reset(new (std::nothrow) cIndexes);
        if (!m_pIndexes)
            return nullptr;
    }
    cStartIndex& starts = m_pIndexes->starts;
    if (!starts.IsBuilt() && !starts.Build(*this, keys))
        return nullptr;
    return &starts;
}

cSubtreeBound* cUniqueEventList::Bound() const {
    return m_pIndexes ? &m_pIndexes->bound : nullptr;
}

cSubtreeBound* cUniqueEventList::MakeBound() const {
    if (!m_pIndexes)
        m_pIndexes.reset(new (std::nothrow) cIndexes);
    return Bound();
}

void cUniqueEventList::OnLinked(POSITION pos, void* element) noexcept {
    Notify(cListChange{cListChange::kLinked, pos, EventOf(element), 0});
}

void cUniqueEventList::OnUnlinking(POSITION pos, void* element) noexcept {
    Notify(cListChange{cListChange::kUnlinking, pos, EventOf(element), 0});
}

void cUniqueEventList::ElementRetimed(POSITION pos, const cCuemark* pEvent) noexcept {
    Notify(cListChange{cListChange::kRetimed, pos, pEvent, 0});
}

void cUniqueEventList::ElementRenamed(POSITION pos, const cCuemark* pEvent,
                                      LONG lOldID) noexcept {
    Notify(cListChange{cListChange::kRenamed, pos, pEvent, lOldID});
}

// A node linked is recorded among its element's places first; one that cannot
// be recorded leaves the indexes unable to follow that element, so they go
// until it has left. A node about to be unlinked is told to the followers
// first, while the indexes still count it.
void cUniqueEventList::Notify(const cListChange& change) noexcept {
    cCuemark* pEvent = const_cast<cCuemark*>(change.pElement);
    if (change.kind == cListChange::kLinked && !pEvent->AddPlace(cListKey(), this, change.pos)) {
        ++m_nUntracked;
        DropIndexes();
    }
    if ((change.kind == cListChange::kLinked || change.kind == cListChange::kRenamed) &&
        pEvent->ID() > m_lHighestID)
        m_lHighestID = pEvent->ID();
    if (change.kind == cListChange::kUnlinking)
        TellFollowers(change);
    if (m_pIndexes) {
        cIndexes& indexes = *m_pIndexes;
        switch (change.kind) {
        case cListChange::kLinked:
            indexes.ids.Linked(change.pos, pEvent->ID());
            indexes.starts.Linked(change.pos, change.pElement);
            break;
        case cListChange::kUnlinking:
            indexes.ids.Unlinking(change.pos, pEvent->ID());
            indexes.starts.Unlinking(change.pos);
            break;
        case cListChange::kRetimed:
            indexes.starts.Retime(change.pos, change.pElement);
            break;
        case cListChange::kRenamed:
            indexes.ids.Unlinking(change.pos, change.lOldID);
            indexes.ids.Linked(change.pos, pEvent->ID());
            break;
        }
    }
    if (m_bWatched || (m_pIndexes && m_pIndexes->bound.IsBuilt()))
        cSubtreeBound::ListChanged(*this, change);
    if (change.kind == cListChange::kUnlinking) {
        if (!pEvent->RemovePlace(cListKey(), this, change.pos))
            --m_nUntracked;  // the element whose place could not be recorded leaves
    } else {
        TellFollowers(change);
    }
}

// During the telling a slot of the vector is only cleared, so that the loop
// over the followers keeps its place; the cleared slots go when it ends.
// Followers added during the telling are not told of this change: it began
// before they were registered.
void cUniqueEventList::TellFollowers(const cListChange& change) noexcept {
    if (cListFollower* pSole = SoleFollower()) {
        pSole->OnListChange(*this, change);
        return;
    }
    cMoreFollowers* pMore = MoreFollowers();
    if (pMore == nullptr)
        return;
    cMoreFollowers& more = *pMore;  // stays while a telling is under way
    ++more.nTelling;
    const size_t nFollowers = more.list.size();
    for (size_t i = 0; i < nFollowers; ++i)
        if (cListFollower* pFollower = more.list[i])
            pFollower->OnListChange(*this, change);
    if (--more.nTelling == 0) {
        size_t nKept = 0;
        for (cListFollower* p : more.list)
            if (p != nullptr)
                more.list[nKept++] = p;
        more.list.resize(nKept);
        if (nKept == 0) {
            delete pMore;
            m_followers = 0;
        }
    }
}

// One follower, the usual case, takes the slot of its own and costs no
// memory; a second moves both into the block, in the order of their
// registration.
void cUniqueEventList::AddFollower(cListFollower* pFollower) {
    if (pFollower == nullptr || pFollower == SoleFollower())
        return;
    cMoreFollowers* pMore = MoreFollowers();
    if (pMore != nullptr)
        for (cListFollower* p : pMore->list)
            if (p == pFollower)
                return;
    if (m_followers == 0) {
        m_followers = reinterpret_cast<uintptr_t>(pFollower);
        return;
    }
    AfxGuardAlloc([&] {
        if (pMore != nullptr) {
            pMore->list.push_back(pFollower);
            return;
        }
        std::unique_ptr<cMoreFollowers> made(new cMoreFollowers);
        made->list.reserve(2);
        made->list.push_back(SoleFollower());
        made->list.push_back(pFollower);
        m_followers = reinterpret_cast<uintptr_t>(made.release()) | 1;
    });
}

void cUniqueEventList::RemoveFollower(cListFollower* pFollower) {
    if (pFollower == nullptr)
        return;
    if (pFollower == SoleFollower()) {
        m_followers = 0;
        return;
    }
    cMoreFollowers* pMore = MoreFollowers();
    if (pMore == nullptr)
        return;
    std::vector<cListFollower*>& list = pMore->list;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == pFollower) {
            if (pMore->nTelling > 0)
                *it = nullptr;
            else
                list.erase(it);
            break;
        }
    if (list.empty() && pMore->nTelling == 0) {
        delete pMore;
        m_followers = 0;
    }
}

namespace {

// The walks the index stands in for, and falls back on.
POSITION WalkForID(const cUniqueEventList& list, LONG lID, POSITION skip) {
    POSITION pos = list.GetHeadPosition();
    while (pos != nullptr) {
        POSITION here = pos;
        if (list.GetNextEvent(pos)->ID() == lID && here != skip)
            return here;
    }
    return nullptr;
}

}  // namespace

POSITION cUniqueEventList::FindByID(LONG lID) const {
    if (AboveEveryID(lID))
        return nullptr;
    if (const cIDIndex* pIDs = IDs()) {
        POSITION pos = nullptr;
        const int nCount = pIDs->Count(lID, &pos);
        if (nCount == 0)
            return nullptr;
        if (pos != nullptr)
            return pos;
    }
    return WalkForID(*this, lID, nullptr);
}

// An element knows its places: none or one here answers at once, several
// leave it to the walk, which finds the first from the head.
POSITION cUniqueEventList::FindElement(const cCuemark* pEvent) const {
    if (pEvent == nullptr)
        return nullptr;
    if (Followable()) {
        POSITION pos = nullptr;
        const int nPlaces = pEvent->PlacesIn(this, &pos);
        if (nPlaces <= 1)
            return pos;
    }
    return Find(const_cast<cCuemark*>(pEvent));
}

bool cUniqueEventList::HoldsOtherWithID(LONG lID, POSITION skip) const {
    if (AboveEveryID(lID))
        return false;
    if (const cIDIndex* pIDs = IDs()) {
        POSITION pos = nullptr;
        const int nCount = pIDs->Count(lID, &pos);
        if (nCount == 0)
            return false;
        if (nCount >= 2)
            return true;
        if (pos != nullptr)
            return pos != skip;
    }
    return WalkForID(*this, lID, skip) != nullptr;
}

BOOL cUniqueEventList::CheckUniqueID(cCuemark* pEvent, BOOL bNewIDOnClash) {
    if (FindByID(pEvent->ID()) == nullptr)
        return TRUE;
    if (!bNewIDOnClash)
        return FALSE;
    // The element itself would be found under every ID it draws: refuse it and
    // leave its ID alone.
    if (FindElement(pEvent) != nullptr)
        return FALSE;
    // Ends: the element is not in the list, so some draw gives an ID no element has.
    do {
        pEvent->AssignNewID();
    } while (FindByID(pEvent->ID()) != nullptr);
    return TRUE;
}

void cUniqueEventList::RemoveAt(POSITION pos) { CObList::RemoveAt(pos); }

CObject* cUniqueEventList::TakeAt(POSITION pos) {
    if (pos == nullptr)
        return nullptr;
    CObject* pElement = GetAt(pos);
    RemoveAt(pos);
    return pElement;
}

CObject* cUniqueEventList::RemoveHead() { return TakeAt(GetHeadPosition()); }

CObject* cUniqueEventList::RemoveTail() { return TakeAt(GetTailPosition()); }

// From the head, so that a follower stepping off a node lands on one that is
// still linked and is told about it in turn.
void cUniqueEventList::RemoveAll() {
    while (!IsEmpty())
        RemoveAt(GetHeadPosition());
    CObList::RemoveAll();  // gives back the node blocks
}

void cUniqueEventList::RemoveByID(LONG lID) {
    POSITION pos = FindByID(lID);
    if (pos != nullptr)
        RemoveAt(pos);
}

POSITION cUniqueEventList::Link(POSITION pos, cCuemark* pEvent, bool bAfter) {
    AfxGuardAlloc([&] { pEvent->ReservePlace(cListKey()); });
    return bAfter ? CObList::InsertAfter(pos, pEvent) : CObList::InsertBefore(pos, pEvent);
}

// Until the old node goes, it counts among those whose place is not recorded,
// and its unlinking, finding none, counts it off again. The place taken back
// from the old node cannot fail to return to it: its slot is free again.
POSITION cUniqueEventList::LinkAgain(POSITION from, POSITION before, cCuemark* pEvent) {
    pEvent->RemovePlace(cListKey(), this, from);
    ++m_nUntracked;
    try {
        return before != nullptr ? CObList::InsertBefore(before, pEvent)
                                 : CObList::InsertAfter(nullptr, pEvent);
    } catch (...) {
        --m_nUntracked;
        pEvent->AddPlace(cListKey(), this, from);
        throw;
    }
}

POSITION cUniqueEventList::Place(POSITION pos, cCuemark* pEvent, bool bAfter) {
    POSITION added = nullptr;
    MemoryConvertingFrame([&] { added = Link(pos, pEvent, bAfter); });
    return added;
}

void cUniqueEventList::AppendHeld(cComPtr<cCuemark>&& pHeld) {
    Link(nullptr, pHeld.Get(), true);
    pHeld.Detach();
}

POSITION cUniqueEventList::CheckAndPlace(POSITION pos, cCuemark* pEvent, BOOL bNewIDOnClash,
                                         bool bAfter) {
    if (!CheckUniqueID(pEvent, bNewIDOnClash))
        ThrowCuemarkException(CM_CODE_DUPLICATE_ID);
    return Place(pos, pEvent, bAfter);
}

// A NULL position puts the element at the head (before) or the tail (after).
POSITION cUniqueEventList::AddHead(cCuemark* pEvent, BOOL bNewIDOnClash) {
    return CheckAndPlace(nullptr, pEvent, bNewIDOnClash, false);
}

POSITION cUniqueEventList::AddTail(cCuemark* pEvent, BOOL bNewIDOnClash) {
    return CheckAndPlace(nullptr, pEvent, bNewIDOnClash, true);
}

POSITION cUniqueEventList::InsertBefore(POSITION pos, cCuemark* pEvent, BOOL bNewIDOnClash) {
    return CheckAndPlace(pos, pEvent, bNewIDOnClash, false);
}

POSITION cUniqueEventList::InsertAfter(POSITION pos, cCuemark* pEvent, BOOL bNewIDOnClash) {
    return CheckAndPlace(pos, pEvent, bNewIDOnClash, true);
}

cCuemark* cUniqueEventList::GetEventAt(POSITION pos) const {
    return static_cast<cCuemark*>(GetAt(pos));
}

cCuemark* cUniqueEventList::GetNextEvent(POSITION& pos) const {
    return static_cast<cCuemark*>(GetNext(pos));
}

cCuemark* cUniqueEventList::GetPrevEvent(POSITION& pos) const {
    return static_cast<cCuemark*>(GetPrev(pos));
}
