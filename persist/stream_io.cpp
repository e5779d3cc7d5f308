// The archive over a host's stream, set up and taken down for one record.
#include "persist/stream_io.h"

#include <unordered_map>
#include <vector>

#include "cuemark/cuemark_object.h"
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

void ReadCuemarkFromStream(cCuemark* pCuemark, IStream* pStm) {
    RunOnArchive(pStm, CArchive::load, [&](CArchive& ar) {
        // A few bytes can describe a tree of millions of places by sharing
        // its cuemarks; past the bound such a stream counts as damaged, as
        // soon as the places read pass it. The tree held before the load
        // counts as well once the whole record is read.
        cPlaceCounter counter;
        ar.m_pUserState = &counter;
        pCuemark->Serialize(ar);
        ar.m_pUserState = nullptr;
        size_t nDistinct = 0;
        const ULONGLONG nPlaces = pCuemark->CountPlaces(&nDistinct);
        if (IsBeyondPlaceBound(nPlaces, nDistinct))
            AfxThrowArchiveException(CArchiveException::genericException);
        pCuemark->RestoreSubEventParents();
        pCuemark->RestoreChildParents();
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
