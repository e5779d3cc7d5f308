// Links between cuemarks: ICuemarkLinks on both ends, targets that die, and
// the resolution of stored link IDs after a load.
#include <gtest/gtest.h>

#include "cuemark/cuemark_object.h"
#include "persist_fakes.h"
#include "support/com_objects.h"
#include "support/failing_new.h"

namespace {

class CuemarkLinks : public cLiveObjectTest {
protected:
    static ICuemarkLinks* Links(const CuemarkPtr& p) { return p->GetILinks(); }
    static HRESULT Link(const CuemarkPtr& from, const CuemarkPtr& to) {
        return Links(from)->AddLink(to->GetUnknown());
    }
    static LONG Count(const CuemarkPtr& p) {
        LONG n = -1;
        EXPECT_EQ(Links(p)->GetLinkCount(&n), CM_S_OK);
        return n;
    }
    // The target at index through GetLink, released again; NULL when none.
    static cCuemark* Target(const CuemarkPtr& p, LONG index) {
        ICuemark* pCuemark = nullptr;
        if (Links(p)->GetLink(index, (void**)&pCuemark) != CM_S_OK || pCuemark == nullptr)
            return nullptr;
        cCuemark* pTarget = cCuemark::FromUnknown(pCuemark);
        pCuemark->Release();
        return pTarget;
    }
};

TEST_F(CuemarkLinks, AddLinkLinksBothWays) {
    CuemarkPtr a = NewCuemark(), b = NewCuemark();
    EXPECT_EQ(Link(a, b), CM_S_OK);
    EXPECT_EQ(Count(a), 1);
    EXPECT_EQ(Count(b), 1);
    EXPECT_EQ(Target(a, 0), b.get());
    EXPECT_EQ(Target(b, 0), a.get());
}

TEST_F(CuemarkLinks, AddLinkAddsNoReciprocalWhenTheOtherLinksBackAlready) {
    CuemarkPtr a = NewCuemark(), b = NewCuemark();
    ASSERT_EQ(Link(b, a), CM_S_OK);  // b: [a], a: [b]
    EXPECT_EQ(Link(a, b), CM_S_OK);
    EXPECT_EQ(Count(a), 2);
    EXPECT_EQ(Count(b), 1);
}

TEST_F(CuemarkLinks, InsertLinkPastTheEndFillsBothArraysWithNullPlaces) {
    CuemarkPtr a = NewCuemark(), b = NewCuemark();
    EXPECT_EQ(Links(a)->InsertLink(3, b->GetUnknown()), CM_S_OK);
    EXPECT_EQ(Count(a), 4);
    EXPECT_EQ(Count(b), 4);
    EXPECT_EQ(Target(a, 3), b.get());
    EXPECT_EQ(Target(b, 3), a.get());
    void* pv = reinterpret_cast<void*>(0x1);
    for (LONG i = 0; i < 3; ++i) {
        EXPECT_EQ(Links(a)->GetLink(i, &pv), CM_S_NOTATINDEX);
        EXPECT_EQ(Links(b)->RemoveLink(i), CM_S_NOTATINDEX);
    }
    EXPECT_EQ(pv, reinterpret_cast<void*>(0x1));  // not written
}

TEST_F(CuemarkLinks, InsertLinkShiftsLaterPlacesUp) {
    CuemarkPtr a = NewCuemark(), b = NewCuemark(), c = NewCuemark();
    ASSERT_EQ(Link(a, b), CM_S_OK);
    EXPECT_EQ(Links(a)->InsertLink(0, c->GetUnknown()), CM_S_OK);
    EXPECT_EQ(Target(a, 0), c.get());
    EXPECT_EQ(Target(a, 1), b.get());
    EXPECT_EQ(Target(c, 0), a.get());
}

TEST_F(CuemarkLinks, RemoveLinkRemovesTheReciprocalWhenThereIsOne) {
    CuemarkPtr a = NewCuemark(), b = NewCuemark();
    ASSERT_EQ(Link(a, b), CM_S_OK);
    EXPECT_EQ(Links(a)->RemoveLink(0), CM_S_OK);
    EXPECT_EQ(Count(a), 0);
    EXPECT_EQ(Count(b), 0);

    // b links to a while a no longer links back: only b's place goes.
    CuemarkPtr c = NewCuemark();
    ASSERT_EQ(Link(b, a), CM_S_OK);  // b: [a], a: [b]
    ASSERT_EQ(Link(a, c), CM_S_OK);  // a: [b, c]
    a->EditRare().links.erase(a->EditRare().links.begin());
    EXPECT_EQ(Links(b)->RemoveLink(0), CM_S_OK);
    EXPECT_EQ(Count(b), 0);
    EXPECT_EQ(Count(a), 1);
    EXPECT_EQ(Target(a, 0), c.get());
}

TEST_F(CuemarkLinks, TwoAddLinksForOnePairAreUndoneByOneRemoveOnEachSide) {
    CuemarkPtr a = NewCuemark(), b = NewCuemark();
    ASSERT_EQ(Link(a, b), CM_S_OK);
    ASSERT_EQ(Link(a, b), CM_S_OK);
    EXPECT_EQ(Count(a), 2);
    EXPECT_EQ(Count(b), 1);
    EXPECT_EQ(Links(a)->RemoveLink(0), CM_S_OK);
    EXPECT_EQ(Count(a), 1);
    EXPECT_EQ(Count(b), 0);
}

TEST_F(CuemarkLinks, ACuemarkLinkedToItselfHoldsItOnce) {
    CuemarkPtr a = NewCuemark();
    EXPECT_EQ(Link(a, a), CM_S_OK);
    EXPECT_EQ(Count(a), 1);
    EXPECT_EQ(Target(a, 0), a.get());
    EXPECT_EQ(Links(a)->RemoveLink(0), CM_S_OK);
    EXPECT_EQ(Count(a), 0);
}

TEST_F(CuemarkLinks, ADestroyedTargetIsDroppedAndNeverRead) {
    CuemarkPtr a = NewCuemark();
    {
        CuemarkPtr b = NewCuemark(), c = NewCuemark();
        ASSERT_EQ(Link(a, b), CM_S_OK);
        ASSERT_EQ(Link(a, c), CM_S_OK);
        ASSERT_EQ(Links(a)->InsertLink(4, b->GetUnknown()), CM_S_OK);  // [b, c, -, -, b]
        ASSERT_EQ(Link(a, c), CM_S_OK);                                // [b, c, -, -, b, c]
    }
    EXPECT_EQ(Count(a), 6);
    EXPECT_EQ(a->FindLinkIndex(a->ID() + 1), -1);  // passes over the dead places
    void* pv = nullptr;
    EXPECT_EQ(Links(a)->GetLink(0, &pv), CM_S_TARGETGONE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(Count(a), 5);
    EXPECT_EQ(Links(a)->RemoveLink(0), CM_S_OK);  // the dead c, target untouched
    EXPECT_EQ(Count(a), 4);
    EXPECT_EQ(Links(a)->GetLink(0, &pv), CM_S_NOTATINDEX);  // a NULL place stays
    EXPECT_EQ(Links(a)->GetLink(2, &pv), CM_S_TARGETGONE);
    EXPECT_EQ(Count(a), 3);
}

TEST_F(CuemarkLinks, ALinkToALiveTargetSurvivesTheDeathOfAnother) {
    CuemarkPtr a = NewCuemark(), c = NewCuemark();
    {
        CuemarkPtr b = NewCuemark();
        ASSERT_EQ(Link(a, b), CM_S_OK);
        ASSERT_EQ(Link(a, c), CM_S_OK);
    }
    EXPECT_EQ(a->FindLinkIndex(c->ID()), 1);
    EXPECT_EQ(Target(a, 1), c.get());
    // Linking c again finds a's reciprocal on c, past nothing dead on c's side.
    EXPECT_EQ(Link(c, a), CM_S_OK);
    EXPECT_EQ(Count(a), 2);
}

TEST_F(CuemarkLinks, GetLinkHandsOutICuemarkWithAReference) {
    CuemarkPtr a = NewCuemark(), b = NewCuemark();
    ASSERT_EQ(Link(a, b), CM_S_OK);
    ULONG nBefore = b->GetRefCount();
    ICuemark* pCuemark = nullptr;
    EXPECT_EQ(Links(a)->GetLink(0, (void**)&pCuemark), CM_S_OK);
    ASSERT_EQ(pCuemark, b->GetICuemark());
    EXPECT_EQ(b->GetRefCount(), nBefore + 1);
    pCuemark->Release();
    EXPECT_EQ(b->GetRefCount(), nBefore);  // links themselves hold none
    EXPECT_EQ(a->GetRefCount(), 1u);
}

TEST_F(CuemarkLinks, IndexesOutsideTheArrayChangeNothing) {
    CuemarkPtr a = NewCuemark(), b = NewCuemark();
    ASSERT_EQ(Link(a, b), CM_S_OK);
    void* pv = nullptr;
    for (LONG index : {-1, 1, 0x7FFFFFFF}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(Links(a)->RemoveLink(index), CM_S_NOTATINDEX);
        EXPECT_EQ(Links(a)->GetLink(index, &pv), CM_S_NOTATINDEX);
    }
    EXPECT_EQ(Links(a)->InsertLink(-1, b->GetUnknown()), CM_E_BADINDEX);
    EXPECT_EQ(Count(a), 1);
    EXPECT_EQ(Count(b), 1);
}

TEST_F(CuemarkLinks, AnIndexTooFarToGrowToFailsAsOutOfMemoryAndChangesNothing) {
    CuemarkPtr a = NewCuemark(), b = NewCuemark();
    EXPECT_EQ(Links(a)->InsertLink(0x7FFFFFFF, b->GetUnknown()), CM_E_OUTOFMEMORY);
    EXPECT_EQ(Count(a), 0);
    EXPECT_EQ(Count(b), 0);
}

TEST_F(CuemarkLinks, ObjectsThatAreNotCuemarksAreRefused) {
    CuemarkPtr a = NewCuemark();
    test_com::cPlainObject foreign;  // a host object that is not a cuemark
    EXPECT_EQ(Links(a)->AddLink(&foreign), CM_E_NOINTERFACE);
    EXPECT_EQ(Links(a)->InsertLink(0, &foreign), CM_E_NOINTERFACE);
    EXPECT_EQ(Links(a)->AddLink(nullptr), CM_E_NULLPOINTER);
    EXPECT_EQ(Links(a)->InsertLink(0, nullptr), CM_E_NULLPOINTER);
    EXPECT_EQ(Count(a), 0);
}

TEST_F(CuemarkLinks, NullOutParametersAreNotWritten) {
    CuemarkPtr a = NewCuemark(), b = NewCuemark();
    ASSERT_EQ(Link(a, b), CM_S_OK);
    EXPECT_EQ(Links(a)->GetLinkCount(nullptr), CM_E_NULLPOINTER);
    EXPECT_EQ(Links(a)->GetLink(0, nullptr), CM_E_NULLPOINTER);
    EXPECT_EQ(Count(a), 1);
}

TEST_F(CuemarkLinks, OutOfMemoryWhileLinkingIsAFailureResult) {
    CuemarkPtr a = NewCuemark(), b = NewCuemark();
    failing_new::FailOnce(0);
    HRESULT hr = Link(a, b);
    failing_new::Stop();
    EXPECT_EQ(hr, CM_E_OUTOFMEMORY);
    EXPECT_EQ(Count(a), 0);
    EXPECT_EQ(Count(b), 0);

    // Whichever allocation fails, neither side is left linked.
    for (bool bInsert : {true, false}) {
        for (int nFailing = 0;; ++nFailing) {
            CuemarkPtr c = NewCuemark(), d = NewCuemark();
            failing_new::FailOnce(nFailing);
            hr = bInsert ? Links(c)->InsertLink(2, d->GetUnknown()) : Link(c, d);
            failing_new::Stop();
            if (!failing_new::HasFailed()) {
                EXPECT_EQ(hr, CM_S_OK);
                break;
            }
            EXPECT_EQ(hr, CM_E_OUTOFMEMORY);
            EXPECT_EQ(Count(c), 0);
            EXPECT_EQ(Count(d), 0);
        }
    }
}

class CuemarkResolveLinks : public cLiveObjectTest {};

TEST_F(CuemarkResolveLinks, StoredIDsBecomeLinksWithinTheSubEventTree) {
    CuemarkPtr root = NewCuemark(), a = NewCuemark(), b = NewCuemark(), a1 = NewCuemark();
    AppendSubEvent(root.get(), a.get());
    AppendSubEvent(root.get(), b.get());
    AppendSubEvent(a.get(), a1.get());
    a->EditRare().pendingLinkIDs.Add((DWORD)b->ID());
    b->EditRare().pendingLinkIDs.Add((DWORD)a->ID());
    a1->EditRare().pendingLinkIDs.Add((DWORD)root->ID());
    a1->EditRare().pendingLinkIDs.Add(0x12345);  // names nobody: dropped
    a1->EditRare().pendingLinkIDs.Add((DWORD)b->ID());

    root->ResolveLinks();

    ASSERT_EQ(a->Rare().links.size(), 1u);
    EXPECT_EQ(a->Rare().links[0].Get(), b.get());
    ASSERT_EQ(b->Rare().links.size(), 1u);
    EXPECT_EQ(b->Rare().links[0].Get(), a.get());
    ASSERT_EQ(a1->Rare().links.size(), 2u);  // in stored order
    EXPECT_EQ(a1->Rare().links[0].Get(), root.get());
    EXPECT_EQ(a1->Rare().links[1].Get(), b.get());
    EXPECT_TRUE(root->Rare().links.empty());  // the targets' own arrays are not touched
    for (cCuemark* p : {root.get(), a.get(), b.get(), a1.get()})
        EXPECT_EQ(p->Rare().pendingLinkIDs.GetSize(), 0);
}

TEST_F(CuemarkResolveLinks, ChildrenAreNeitherTargetsNorResolved) {
    CuemarkPtr root = NewCuemark(), a = NewCuemark(), child = NewCuemark();
    AppendSubEvent(root.get(), a.get());
    AppendChild(root.get(), child.get());
    a->EditRare().pendingLinkIDs.Add((DWORD)child->ID());
    child->EditRare().pendingLinkIDs.Add((DWORD)a->ID());

    root->ResolveLinks();

    EXPECT_TRUE(a->Rare().links.empty());
    EXPECT_EQ(a->Rare().pendingLinkIDs.GetSize(), 0);
    EXPECT_TRUE(child->Rare().links.empty());
    ASSERT_EQ(child->Rare().pendingLinkIDs.GetSize(), 1);
    EXPECT_EQ((LONG)child->Rare().pendingLinkIDs[0], a->ID());
}

TEST_F(CuemarkResolveLinks, TheLastCuemarkInPreOrderWinsADuplicateID) {
    CuemarkPtr root = NewCuemark(), a = NewCuemark(), a1 = NewCuemark(), b = NewCuemark();
    AppendSubEvent(root.get(), a.get());
    AppendSubEvent(a.get(), a1.get());
    AppendSubEvent(root.get(), b.get());
    a1->SetID(b->ID());  // pre-order root, a, a1, b: b comes last
    root->EditRare().pendingLinkIDs.Add((DWORD)b->ID());

    root->ResolveLinks();

    ASSERT_EQ(root->Rare().links.size(), 1u);
    EXPECT_EQ(root->Rare().links[0].Get(), b.get());
}

// A cuemark in two lists has two places in the pre-order; its later one counts.
TEST_F(CuemarkResolveLinks, ACuemarkInTwoListsWinsByItsLastPlaceInPreOrder) {
    CuemarkPtr root = NewCuemark(), a = NewCuemark(), c = NewCuemark(), b = NewCuemark();
    AppendSubEvent(root.get(), a.get());
    AppendSubEvent(root.get(), c.get());
    AppendSubEvent(root.get(), b.get());
    AppendSubEvent(b.get(), a.get());
    c->SetID(a->ID());  // pre-order root, a, c, b, a: a comes last
    root->EditRare().pendingLinkIDs.Add((DWORD)a->ID());

    root->ResolveLinks();

    ASSERT_EQ(root->Rare().links.size(), 1u);
    EXPECT_EQ(root->Rare().links[0].Get(), a.get());
}

// Forty levels, each holding the next one twice: 2^40 paths, 80 list places.
TEST_F(CuemarkResolveLinks, SharedSubTreesAreVisitedOnce) {
    std::vector<CuemarkPtr> levels;
    for (int i = 0; i < 40; ++i)
        levels.push_back(NewCuemark());
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        AppendSubEvent(levels[i].get(), levels[i + 1].get());
        AppendSubEvent(levels[i].get(), levels[i + 1].get());
    }
    levels.back()->EditRare().pendingLinkIDs.Add((DWORD)levels.front()->ID());

    levels.front()->ResolveLinks();

    ASSERT_EQ(levels.back()->Rare().links.size(), 1u);
    EXPECT_EQ(levels.back()->Rare().links[0].Get(), levels.front().get());
}

}  // namespace
