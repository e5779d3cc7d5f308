// The archive over a host's stream, set up and taken down for one record.
#include "persist/stream_io.h"

#include <unordered_map>
#include <vector>

#include "cuemark/cuemark_object.h"
#include "cuemark/place_check.h"
#include "cuemark/tree_walk.h"
#include "framework/archive.h"
#include "framework/file.h"
#include "persist/record.h"

namespace {

const int kArchiveBufferSize = 4096;

// A stream file that never releases the stream: it is attached without a
// reference and detached again whatever happens.
class cBorrowedStreamFile {
public:
    explicit cBorrowedStreamFile(IStream* pStm) { m_file.Attach(pStm); }
    ~cBorrowedStreamFile() { m_file.Detach(); }
    COleStreamFile* Get() { return &m_file; }

private:
    COleStreamFile m_file;
};

// Runs work on an archive over pStm in nMode; the archive is closed only when
// the work completes (a load then gives back its read-ahead, a store writes out
// its buffer). After a failure it is abandoned without touching the stream.
template <class Work>
void RunOnArchive(IStream* pStm, UINT nMode, Work&& work) {
    cBorrowedStreamFile file(pStm);
    CArchive ar(file.Get(), nMode | CArchive::bNoFlushOnDelete, kArchiveBufferSize);
    work(ar);
    ar.Close();
}

}  // namespace

// The cuemarks of the sub-event tree below this one, each once, walked so
// that each is met after its own sub-events, tail first: the reverse of the
// tree's pre-order. A unique ID shared by several cuemarks stands for the first
// met, the one whose last place in the pre-order comes latest. A cuemark met
// again brings nothing new: its places lie earlier in the pre-order.
void cCuemark::ResolveLinks() {
    std::vector<cCuemark*> walked;
    std::unordered_map<LONG, cCuemark*> byID;
    auto meet = [&](cCuemark* pCuemark) {
        AfxGuardAlloc([&] {
            walked.push_back(pCuemark);
            byID.emplace(pCuemark->ID(), pCuemark);  // the first met keeps the ID
        });
    };
    WalkTree(
        this, cWalkOrder{true, false, false, true, false},
        [](const cWalkPlace<cCuemark>&, cCuemark*, cReach) { return cWalkStep::kEnter; }, meet);
    meet(this);
    for (cCuemark* pCuemark : walked) {
        cRareMembers* pRare = pCuemark->RareIfMade();  // none: no IDs were read
        if (pRare == nullptr)
            continue;
        for (int i = 0; i < pRare->pendingLinkIDs.GetSize(); ++i) {
            auto it = byID.find((LONG)pRare->pendingLinkIDs[i]);
            if (it != byID.end())
                pRare->links.push_back(it->second->GetWeakRef());
        }
        pRare->pendingLinkIDs.RemoveAll();
    }
}

namespace {

// Whether c holds link IDs that no link resolution has taken yet.
bool HoldsPendingLinkIDs(const cCuemark& c) {
    const cCuemark::cRareMembers* pRare = c.RareIfMade();
    return pRare != nullptr && pRare->pendingLinkIDs.GetSize() != 0;
}

// Gives each cuemark below root its holder as parent and marks the tree
// modified, as RestoreSubEventParents and RestoreChildParents do, in one
// walk without marks: for a tree that shares nothing, where each cuemark has
// one holder. Answers false, having set the parents of part of the tree
// only, when it finds a cuemark at a second place.
bool RestoreParentsOfUnshared(cCuemark& root) {
    root.SetModified();
    return WalkUnshared(
               root,
               [](cCuemark& holder, cCuemark* p, int) {
                   p->SetParentCuemark(&holder);
                   p->SetModified();
               },
               [](cCuemark*) {})
        .bSharesNothing;
}

}  // namespace

void ReadCuemarkFromStream(cCuemark* pCuemark, IStream* pStm) {
    RunOnArchive(pStm, CArchive::load, [&](CArchive& ar) {
        // A record that refers to no cuemark twice, read into a cuemark
        // without sub-events (the children held before are let go), makes
        // a tree in which each cuemark stands in one place: its places are
        // as many as its cuemarks, never past the bound, and without a
        // link ID read and none pending at the root there are no links to
        // resolve.
        const bool bHeldNone = pCuemark->SubEvents().IsEmpty();
        // A few bytes can describe a tree of millions of places by sharing
        // its cuemarks; past the bound such a stream counts as damaged, as
        // soon as the places read pass it. The tree held before the load
        // counts as well once the whole record is read.
        cPlaceCounter counter;
        ar.m_pUserState = &counter;
        pCuemark->Serialize(ar);
        ar.m_pUserState = nullptr;
        if (!bHeldNone || counter.MetAgain() || !RestoreParentsOfUnshared(*pCuemark)) {
            size_t nDistinct = 0;
            const ULONGLONG nPlaces = pCuemark->CountPlaces(&nDistinct);
            if (IsBeyondPlaceBound(nPlaces, nDistinct))
                AfxThrowArchiveException(CArchiveException::genericException);
            pCuemark->RestoreSubEventParents();
            pCuemark->RestoreChildParents();
        }
        if (!bHeldNone || counter.ReadLinkIDs() || HoldsPendingLinkIDs(*pCuemark))
            pCuemark->ResolveLinks();
    });
}

void WriteCuemarkToStream(cCuemark* pCuemark, IStream* pStm, bool bSharesNothing) {
    RunOnArchive(pStm, CArchive::store, [&](CArchive& ar) {
        if (bSharesNothing)
            ar.WriteEachObjectOnce();
        pCuemark->Serialize(ar);
    });
}
