// cCuemark::CopyFrom: the deep copy behind ICuemark::Clone. The copy takes the
// source's type, texts, times, flags, sub-event list modes and client data, a
// copy of its attached object, and copies of its sub-events and children (each
// with a fresh ID and the copy as its parent); it takes no links and keeps its
// own ID.
#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cuemark/com_ptr.h"
#include "cuemark/cuemark_object.h"
#include "cuemark/place_check.h"
#include "cuemark/tree_walk.h"
#include "errors/frames.h"
#include "framework/file.h"

namespace {

// Copies the attached object through a memory stream: saved with its class
// identifier, then loaded as a new object. An object that cannot be saved
// this way (no IPersistStream, no stream) is shared; one whose save or load
// fails is left out. The copy outcome records the failing result.
void CopyAttached(cCuemark& target, const cCuemark& src) {
    if (cCuemark::cRareMembers* pRare = target.RareIfMade())
        pRare->pAttached.Reset();
    IUnknown* pSource = src.Rare().pAttached.Get();
    if (pSource == nullptr)
        return;

    COleStreamFile file;  // closes and frees the stream on every return
    CFileException error;
    if (!file.CreateMemoryStream(&error)) {
        target.EditRare().pAttached.Retain(pSource);  // shared
        target.SetCopyOutcome(error.m_lOsError);
        return;
    }
    cComPtr<IPersistStream> persist;
    HRESULT hr = pSource->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(persist.Put()));
    if (CodeSucceeded(hr) && !persist)
        hr = E_NOINTERFACE;
    if (!CodeSucceeded(hr)) {
        persist.Reset();
        target.EditRare().pAttached.Retain(pSource);  // shared
        target.SetCopyOutcome(hr);
        return;
    }
    hr = OleSaveToStream(persist.Get(), file.GetStream());
    persist.Reset();
    if (!CodeSucceeded(hr)) {
        target.SetCopyOutcome(hr);
        return;
    }
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    hr = file.GetStream()->Seek(zero, STREAM_SEEK_SET, nullptr);
    cComPtr<IUnknown> copy;
    if (CodeSucceeded(hr))
        hr = OleLoadFromStream(file.GetStream(), IID_IUnknown, reinterpret_cast<void**>(copy.Put()));
    if (!CodeSucceeded(hr)) {
        target.SetCopyOutcome(hr);
        return;
    }
    target.EditRare().pAttached = std::move(copy);
}

// Everything of src that belongs to the cuemark itself, not to its sub-events
// or children; empties target's sub-event list.
void CopyOwnPart(cCuemark& target, const cCuemark& src) {
    target.SetCopyOutcome(0);
    target.SetType(src.Type());
    if (target.RareIfMade() != nullptr || !IsEqualGUID(src.Rare().guidReserved, GUID_NULL))
        target.EditRare().guidReserved = src.Rare().guidReserved;
    target.SetNameText(src.Name());
    target.SetDescriptionText(src.Description());
    target.SetTimes(src.Start(), src.Duration());
    target.SetInheritFlag(src.InheritsTiming());

    // A block that cannot be allocated leaves the copy without data, and its
    // outcome says so with the data setter's result.
    cClientData block;
    if (!block.Assign(src.Data().Get(), src.Data().Size()))
        target.SetCopyOutcome(CM_E_NOMEMORYDATA);
    target.SetDataBlock(std::move(block));

    CopyAttached(target, src);
    target.SetParentCuemark(nullptr);

    // The list's modes go with its elements: a copied unordered or overlapping
    // list takes later insertions by the same rules as the source.
    target.SubEvents().m_bAllowOverlap = src.SubEvents().m_bAllowOverlap;
    target.SubEvents().m_bOrdered = src.SubEvents().m_bOrdered;
    while (!target.SubEvents().IsEmpty())
        target.SubEvents().RemoveTail();
    target.SetBoundFlag(src.IsBoundToParent());
}

// Gives target as many child places as src, empty places at the end included.
void MatchChildPlaces(cCuemark& target, const cCuemark& src) {
    target.Children().GrowTo(src.Children().GetSize());
}

// The copy of a sub-event goes to the tail of its holder's list. Copies take
// their IDs from one rising counter, so while each comes above the one
// appended before it, none can clash with the copies already in the list and
// the list's ID test, which would make the list index its IDs, is left out;
// from the first that does not, the test decides as for any append.
class cCopyAppender {
public:
    explicit cCopyAppender(cCuemark& holder) : m_pHolder(&holder) {}
    cCuemark& Holder() const { return *m_pHolder; }
    void Append(cComPtr<cCuemark>&& copy) {
        cCuemarkList& list = m_pHolder->SubEvents();
        const ULONG nID = (ULONG)copy->ID();
        if (!m_bTested && (list.IsEmpty() || nID > m_nLastID)) {
            m_nLastID = nID;
            // A new cuemark has no place yet, so its first can always be recorded.
            MemoryConvertingFrame([&] { list.CObList::AddTail(copy.Get()); });
            copy.Detach();
            return;
        }
        m_bTested = true;
        list.AppendEvent(std::move(copy), FALSE);
    }

private:
    cCuemark* m_pHolder;
    ULONG m_nLastID = 0;
    bool m_bTested = false;  // an ID has come out of order: every append is tested
};

// Copies a tree that shares nothing (cTreeShape) in one walk without marks;
// false, with part of the tree copied, when it meets a cuemark at a second
// place.
bool CopyUnshared(cCuemark& target, const cCuemark& src) {
    CopyOwnPart(target, src);
    std::vector<cCopyAppender> targets{cCopyAppender(target)};  // the copies on the path
    AfxGuardAlloc([&] { targets.reserve(64); });
    const cTreeShape shape = WalkUnshared(
        src,
        [&](const cCuemark&, const cCuemark* pSource, int nChild) {
            cCopyAppender& holder = targets.back();
            cComPtr<cCuemark> copy = AdoptRef(new cCuemark);
            cCuemark* pCopy = copy.Get();  // kept alive by its place once it is in
            CopyOwnPart(*pCopy, *pSource);
            pCopy->SetParentCuemark(&holder.Holder());
            if (nChild >= 0)
                holder.Holder().Children().InsertAt(nChild, std::move(copy));
            else
                holder.Append(std::move(copy));
            AfxGuardAlloc([&] { targets.push_back(cCopyAppender(*pCopy)); });
        },
        [&](const cCuemark* pSource) {
            cCuemark& done = targets.back().Holder();
            MatchChildPlaces(done, *pSource);
            targets.pop_back();
            if (!CodeSucceeded(done.CopyOutcome()))
                targets.back().Holder().SetCopyOutcome(done.CopyOutcome());
        });
    if (!shape.bSharesNothing)
        return false;
    MatchChildPlaces(target, src);
    return true;
}

// Copies the tree below src into target depth first, sub-events before
// children, each place in turn. A cuemark held in several places is copied
// for each. No edit and no load makes a tree that holds a cuemark below
// itself; should one arise all the same, a sub-event or child that is being
// copied higher up the same path is left out, or the copy would go round the
// circle for ever; such a child leaves a NULL place in the copy's array.
void CopyTree(cCuemark& target, const cCuemark& src) {
    CopyOwnPart(target, src);
    std::vector<cCuemark*> targets{&target};  // the copies of the cuemarks on the path
    WalkTree(
        &src, cWalkOrder{true, true, false, false, true},
        [&](const cWalkPlace<const cCuemark>& place, const cCuemark* pSource, cReach reach) {
            if (reach == cReach::kOnPath)
                return cWalkStep::kPass;
            cCuemark& holder = *targets.back();
            cComPtr<cCuemark> copy = AdoptRef(new cCuemark);
            cCuemark* pCopy = copy.Get();  // kept alive by its place once it is in
            CopyOwnPart(*pCopy, *pSource);
            pCopy->SetParentCuemark(&holder);
            if (place.bChild)
                holder.Children().InsertAt(place.nIndex, std::move(copy));
            else
                holder.SubEvents().AppendEvent(std::move(copy), FALSE);
            AfxGuardAlloc([&] { targets.push_back(pCopy); });
            return cWalkStep::kEnter;
        },
        [&](const cCuemark* pSource) {
            cCuemark& done = *targets.back();
            MatchChildPlaces(done, *pSource);
            targets.pop_back();
            if (!CodeSucceeded(done.CopyOutcome()))
                targets.back()->SetCopyOutcome(done.CopyOutcome());
        });
    MatchChildPlaces(target, src);
}

}  // namespace

bool IsBeyondPlaceBound(ULONGLONG nPlaces, size_t nDistinct) {
    const ULONGLONG kMaxPlaces = 1000000;
    const ULONGLONG kMaxPlacesPerCuemark = 4;
    return nPlaces > kMaxPlaces && nPlaces > kMaxPlacesPerCuemark * (ULONGLONG)nDistinct;
}

// Post-order over each cuemark once: a cuemark's count is 1 and the counts at
// its places, added as its places are done and kept for its later places.
ULONGLONG cCuemark::CountPlaces(size_t* pnDistinct) const {
    const cTreeShape shape = LookAtTree(*this);
    if (shape.bSharesNothing) {  // a place for each cuemark
        if (pnDistinct != nullptr)
            *pnDistinct = (size_t)shape.nCuemarks;
        return shape.nCuemarks;
    }
    const ULONGLONG kSaturated = 1ull << 62;
    std::unordered_map<const cCuemark*, ULONGLONG> counted;  // each cuemark walked
    std::vector<ULONGLONG> below{0};  // places below each cuemark on the path, root first
    auto add = [&](ULONGLONG n) { below.back() = std::min(kSaturated, below.back() + n); };
    WalkTree(
        this, cWalkOrder{true, true, false, false, false},
        [&](const cWalkPlace<const cCuemark>&, const cCuemark* p, cReach reach) {
            if (reach == cReach::kFirst) {
                AfxGuardAlloc([&] { below.push_back(0); });
                return cWalkStep::kEnter;
            }
            auto it = counted.find(p);
            if (it != counted.end())  // otherwise on the path: a copy leaves it out
                add(it->second);
            return cWalkStep::kPass;
        },
        [&](const cCuemark* p) {
            const ULONGLONG n = std::min(kSaturated, below.back() + 1);
            below.pop_back();
            AfxGuardAlloc([&] { counted.emplace(p, n); });
            add(n);
        });
    if (pnDistinct != nullptr)
        *pnDistinct = counted.size() + 1;
    return std::min(kSaturated, below.back() + 1);
}

// The outcome is the copy outcome: 0 when everything was copied, else the result of
// the last failing step anywhere in the tree (a client data block that could
// not be allocated, an attached object that could not be copied).
// Failures of the lists or of memory are raised and leave the copy partly filled.
bool CopyWithinPlaceBound(cCuemark& target, const cCuemark& src) {
    if (CopyUnshared(target, src))
        return true;
    target.Children().RemoveAll();  // the sub-events go as CopyTree begins
    size_t nDistinct = 0;
    const ULONGLONG nPlaces = src.CountPlaces(&nDistinct);
    if (IsBeyondPlaceBound(nPlaces, nDistinct))
        return false;
    CopyTree(target, src);
    return true;
}

cCuemark& cCuemark::CopyFrom(const cCuemark& src) {
    // Most trees share nothing. One that does is copied again from the start,
    // the walk that cuts cycles marking each cuemark on the path.
    if (!CopyUnshared(*this, src)) {
        Children().RemoveAll();
        CopyTree(*this, src);
    }
    return *this;
}
