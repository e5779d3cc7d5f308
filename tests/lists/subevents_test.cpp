// The sub-event upkeep of a cuemark: insertion and removal, retiming through
// the list, the container's extent, parents after loading, and the tree test.
#include "event_fixture.h"

namespace {

// A container cuemark released at the end, with whatever it holds.
class SubEvents : public EventTest {
protected:
    void TearDown() override {
        m_pRoot->ExternalRelease();
        EventTest::TearDown();
    }
    // InsertSubEvent of a new cuemark into pContainer; a refused one is released.
    static cCuemark* Insert(cCuemark* pContainer, double start, double duration,
                            LONG expected = 0) {
        cCuemark* pSub = NewEvent(start, duration);
        EXPECT_EQ(pContainer->InsertSubEvent(AdoptRef(pSub), nullptr), expected);
        return expected != 0 ? nullptr : pSub;
    }
    static void ExpectExtent(const cCuemark* pCuemark, double start, double duration) {
        EXPECT_EQ(pCuemark->Start().GetTicks(), Ticks(start));
        EXPECT_EQ(pCuemark->Duration().GetTicks(), Ticks(duration));
    }
    static void Unorder(cCuemark* pCuemark) {
        pCuemark->SubEvents().m_bAllowOverlap = TRUE;
        pCuemark->SubEvents().SetOrdered(FALSE);
    }

    cCuemark* m_pRoot = NewEvent(100, 1);
};

}  // namespace

TEST_F(SubEvents, ExtentOfAnEmptyListIsZero) {
    EXPECT_EQ(m_pRoot->RecalcExtent(), 0);
    ExpectExtent(m_pRoot, 0, 0);
}

TEST_F(SubEvents, OrderedExtentRunsFromTheFirstStartToTheLastEnd) {
    Insert(m_pRoot, 6, 3);
    ExpectExtent(m_pRoot, 6, 3);
    Insert(m_pRoot, 2, 3);
    ExpectExtent(m_pRoot, 2, 7);
}

TEST_F(SubEvents, OrderedExtentLeavesValuesWithinTheTolerance) {
    Insert(m_pRoot, 2, 3);
    m_pRoot->SetTimes(TimeAt(2.004), TimeAt(2.998));  // ends at 5.002 s, within 0.01 s of 5 s
    EXPECT_EQ(m_pRoot->RecalcExtent(), 0);
    ExpectExtent(m_pRoot, 2.004, 2.998);
}

TEST_F(SubEvents, UnorderedExtentRunsFromZeroOrEarlierToTheLatestEnd) {
    Unorder(m_pRoot);
    Insert(m_pRoot, 2, 3);
    Insert(m_pRoot, 3, 6);
    ExpectExtent(m_pRoot, 0, 9);
    // Neither start nor duration above 0: takes no part, even starting before 0.
    Insert(m_pRoot, -3, 0);
    ExpectExtent(m_pRoot, 0, 9);
    Insert(m_pRoot, -2, 4);
    ExpectExtent(m_pRoot, -2, 11);
}

TEST_F(SubEvents, UnboundSubEventIsInsertedWithoutRecomputing) {
    cCuemark* pSub = NewEvent(2, 3);
    pSub->SetBoundFlag(FALSE);
    EXPECT_EQ(m_pRoot->InsertSubEvent(AdoptRef(pSub), nullptr), 0);
    ExpectExtent(m_pRoot, 100, 1);
    EXPECT_EQ(pSub->GetParentCuemark(), m_pRoot);
}

TEST_F(SubEvents, InsertSetsTheParentAndDrawsANewIdOnClash) {
    cCuemark* pFirst = Insert(m_pRoot, 1, 1);
    cCuemark* pTwin = NewEvent(5, 1);
    pTwin->SetID(pFirst->ID());
    EXPECT_EQ(m_pRoot->InsertSubEvent(AdoptRef(pTwin), nullptr), 0);
    EXPECT_NE(pTwin->ID(), pFirst->ID());
    EXPECT_EQ(pTwin->GetParentCuemark(), m_pRoot);
    EXPECT_EQ(Elements(m_pRoot->SubEvents()), (std::vector<cCuemark*>{pFirst, pTwin}));

    cCuemark* pAfterFirst = NewEvent(0, 0.5);
    EXPECT_EQ(m_pRoot->InsertSubEvent(AdoptRef(pAfterFirst), pFirst), 0);
    EXPECT_EQ(Elements(m_pRoot->SubEvents()), (std::vector<cCuemark*>{pFirst, pAfterFirst, pTwin}));
    ExpectExtent(m_pRoot, 1, 5);
}

TEST_F(SubEvents, RefusedInsertGivesTheCodeAndRestoresTheParent) {
    cCuemark* pHeld = Insert(m_pRoot, 10, 5);
    cCuemark* pStranger = NewEvent(0, 0);
    struct Case {
        const char* what;
        double start;
        cCuemark* pAfter;
        LONG code;
    };
    const Case cases[] = {
        {"no room", 12, nullptr, 15},
        {"after a cuemark not in the list", 30, pStranger, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cComPtr<cCuemark> sub = AdoptRef(NewEvent(c.start, 1));
        cCuemark* pSub = sub.Get();
        pSub->SetParentCuemark(pStranger);
        EXPECT_EQ(m_pRoot->InsertSubEvent(std::move(sub), c.pAfter), c.code);
        EXPECT_EQ(pSub->GetParentCuemark(), pStranger);
        EXPECT_EQ(Elements(m_pRoot->SubEvents()), (std::vector<cCuemark*>{pHeld}));
        ExpectExtent(m_pRoot, 10, 5);
    }
    // The element itself, again, added or inserted after itself: refused, ID kept.
    const LONG lID = pHeld->ID();
    for (cCuemark* pAfter : {(cCuemark*)nullptr, pHeld}) {
        EXPECT_EQ(m_pRoot->InsertSubEvent(RetainRef(pHeld), pAfter), 10);
        EXPECT_EQ(pHeld->GetParentCuemark(), m_pRoot);
    }
    EXPECT_EQ(pHeld->ID(), lID);
    EXPECT_EQ(m_pRoot->SubEvents().GetCount(), 1);
    EXPECT_EQ(m_pRoot->InsertSubEvent(cComPtr<cCuemark>(), nullptr), 1);
    pStranger->ExternalRelease();
}

TEST_F(SubEvents, ChangeSubEventTimeRetimesRecomputesAndMarksModified) {
    cCuemark* pA = Insert(m_pRoot, 2, 3);
    Insert(m_pRoot, 6, 3);
    EXPECT_EQ(m_pRoot->ChangeSubEventTime(pA, TimeAt(10), 0), 0);
    ExpectExtent(pA, 10, 3);
    ExpectExtent(m_pRoot, 6, 7);
    EXPECT_TRUE(m_pRoot->IsModified());
    EXPECT_EQ(Elements(m_pRoot->SubEvents()).back(), pA);
}

TEST_F(SubEvents, RefusedChangeSubEventTimeKeepsTimesAndTheFlag) {
    cCuemark* pA = Insert(m_pRoot, 2, 3);
    Insert(m_pRoot, 6, 3);
    EXPECT_EQ(m_pRoot->ChangeSubEventTime(pA, TimeAt(7), 0), 15);
    EXPECT_EQ(m_pRoot->ChangeSubEventTime(pA, TimeAt(5), 1), 15);
    cCuemark* pStranger = NewEvent(0, 0);
    EXPECT_EQ(m_pRoot->ChangeSubEventTime(pStranger, TimeAt(1), 0), 11);
    EXPECT_EQ(m_pRoot->ChangeSubEventTime(nullptr, TimeAt(1), 0), 11);
    ExpectExtent(pA, 2, 3);
    ExpectExtent(m_pRoot, 2, 7);
    EXPECT_FALSE(m_pRoot->IsModified());
    pStranger->ExternalRelease();
}

TEST_F(SubEvents, NestedBoundContainersAreRecomputedInnermostFirst) {
    cCuemark* pMiddle = Insert(m_pRoot, 2, 1);
    cCuemark* pInner = Insert(pMiddle, 2, 1);
    ExpectExtent(pMiddle, 2, 1);
    EXPECT_EQ(pMiddle->ChangeSubEventTime(pInner, TimeAt(5), 0), 0);
    ExpectExtent(pMiddle, 5, 1);
    ExpectExtent(m_pRoot, 5, 1);
    EXPECT_EQ(pMiddle->ChangeSubEventTime(pInner, TimeAt(4), 1), 0);
    ExpectExtent(m_pRoot, 5, 4);

    // An unbound middle stops the walk upwards.
    pMiddle->SetBoundFlag(FALSE);
    EXPECT_EQ(pMiddle->ChangeSubEventTime(pInner, TimeAt(1), 1), 0);
    ExpectExtent(pMiddle, 5, 1);
    ExpectExtent(m_pRoot, 5, 4);
}

TEST_F(SubEvents, RecalcExtentEndsOnParentCyclesAndGoneParents) {
    cCuemark* pA = Insert(m_pRoot, 2, 1);
    Insert(pA, 3, 1);
    // A's parent pointer, set freely, names one of its own sub-events' containers.
    cCuemark* pB = NewEvent(0, 0);
    pB->SetParentCuemark(pA);
    pA->SetParentCuemark(pB);
    EXPECT_EQ(pA->RecalcExtent(), 0);
    ExpectExtent(pA, 3, 1);
    ExpectExtent(pB, 0, 0);
    pA->SetParentCuemark(pA);
    EXPECT_EQ(pA->RecalcExtent(), 0);

    pA->SetParentCuemark(pB);
    pB->ExternalRelease();  // pA's parent is gone now
    EXPECT_EQ(pA->GetParentCuemark(), nullptr);
    EXPECT_EQ(pA->RecalcExtent(), 0);
    ExpectExtent(pA, 3, 1);
}

TEST_F(SubEvents, DetachTakesOutClearsTheParentAndRecomputes) {
    cCuemark* pA = Insert(m_pRoot, 2, 3);
    Insert(m_pRoot, 6, 3);
    cComPtr<cCuemark> taken;
    EXPECT_EQ(m_pRoot->DetachSubEvent(pA, taken), 0);
    EXPECT_EQ(pA->GetParentCuemark(), nullptr);
    EXPECT_EQ(m_pRoot->SubEvents().GetCount(), 1);
    ExpectExtent(m_pRoot, 6, 3);
    EXPECT_EQ(taken.Get(), pA);
    EXPECT_EQ(pA->GetRefCount(), 1u);  // the list's reference is the caller's again

    // Not in the list: nothing is removed, the parent is cleared all the same.
    pA->SetParentCuemark(m_pRoot);
    cComPtr<cCuemark> none;
    EXPECT_EQ(m_pRoot->DetachSubEvent(pA, none), 0);
    EXPECT_EQ(none.Get(), nullptr);
    EXPECT_EQ(pA->GetParentCuemark(), nullptr);
    EXPECT_EQ(m_pRoot->SubEvents().GetCount(), 1);
    EXPECT_EQ(m_pRoot->DetachSubEvent(nullptr, none), 1);
}

TEST_F(SubEvents, RestoringParentsSetsEveryContainerAndMarksEachModified) {
    // Built as loading builds it: the framework insertions set no parents.
    cCuemark* pA = NewEvent(1, 1);
    cCuemark* pA1 = NewEvent(1, 1);
    cCuemark* pB = NewEvent(3, 1);
    m_pRoot->SubEvents().CObList::AddTail(pA);
    m_pRoot->SubEvents().CObList::AddTail(pB);
    pA->SubEvents().CObList::AddTail(pA1);
    pA1->SetParentCuemark(pB);

    m_pRoot->RestoreSubEventParents();
    EXPECT_EQ(pA->GetParentCuemark(), m_pRoot);
    EXPECT_EQ(pB->GetParentCuemark(), m_pRoot);
    EXPECT_EQ(pA1->GetParentCuemark(), pA);
    for (const cCuemark* p : {m_pRoot, pA, pA1, pB})
        EXPECT_TRUE(p->IsModified());
    EXPECT_EQ(m_pRoot->GetParentCuemark(), nullptr);
}

TEST_F(SubEvents, RestoringParentsGivesASharedSubEventTheContainerThatSetsItLast) {
    // The root holds B, C, Q; B holds X and Q; C holds B again. Walked sub-event
    // by sub-event in list order, each one's whole tree before the next: B is
    // set by the root, then by C; Q by B, then by the root; X by B each time.
    cCuemark* pB = NewEvent(1, 1);
    cCuemark* pC = NewEvent(3, 1);
    cCuemark* pQ = NewEvent(5, 1);
    cCuemark* pX = NewEvent(1, 1);
    for (cCuemark* p : {pB, pC, pQ})
        m_pRoot->SubEvents().CObList::AddTail(p);
    pB->SubEvents().CObList::AddTail(pX);
    pB->SubEvents().CObList::AddTail(pQ);
    pC->SubEvents().CObList::AddTail(pB);
    pB->ExternalAddRef();  // one reference for each list that holds it
    pQ->ExternalAddRef();

    m_pRoot->RestoreSubEventParents();
    EXPECT_EQ(pB->GetParentCuemark(), pC);
    EXPECT_EQ(pC->GetParentCuemark(), m_pRoot);
    EXPECT_EQ(pQ->GetParentCuemark(), m_pRoot);
    EXPECT_EQ(pX->GetParentCuemark(), pB);
    for (const cCuemark* p : {m_pRoot, pB, pC, pQ, pX})
        EXPECT_TRUE(p->IsModified());
}

TEST_F(SubEvents, RestoringParentsEndsOnACuemarkBelowItself) {
    cCuemark* pA = NewEvent(1, 1);
    m_pRoot->SubEvents().CObList::AddTail(pA);
    pA->SubEvents().AppendEvent(RetainRef(m_pRoot), FALSE);  // taken out below
    m_pRoot->RestoreSubEventParents();
    EXPECT_EQ(pA->GetParentCuemark(), m_pRoot);
    EXPECT_EQ(m_pRoot->GetParentCuemark(), pA);
    pA->SubEvents().RemoveAll();
}

TEST_F(SubEvents, ContainsInTreeFindsCuemarksBelowThroughSubEventsAndChildren) {
    cCuemark* pSub = Insert(m_pRoot, 1, 1);
    cCuemark* pDeep = Insert(pSub, 1, 1);
    cCuemark* pChild = NewEvent(0, 0);
    cCuemark* pChildsSub = NewEvent(0, 1);
    pSub->Children().Add(cComPtr<cCuemark>());
    pSub->Children().Add(AdoptRef(pChild));
    pChild->SubEvents().AddEvent(AdoptRef(pChildsSub), TRUE);
    cCuemark* pStranger = NewEvent(0, 0);

    for (const cCuemark* p : {m_pRoot, pSub, pDeep, pChild, pChildsSub})
        EXPECT_TRUE(m_pRoot->ContainsInTree(p));
    EXPECT_FALSE(m_pRoot->ContainsInTree(pStranger));
    EXPECT_FALSE(m_pRoot->ContainsInTree(nullptr));
    EXPECT_FALSE(pDeep->ContainsInTree(m_pRoot));
    EXPECT_TRUE(pDeep->ContainsInTree(pDeep));

    // A child holding its ancestor: the search still ends.
    pChild->Children().Add(RetainRef(m_pRoot));
    EXPECT_FALSE(m_pRoot->ContainsInTree(pStranger));
    EXPECT_TRUE(pChildsSub->ContainsInTree(pChildsSub));
    EXPECT_TRUE(pChild->ContainsInTree(pDeep));
    pChild->Children().RemoveAll();
    pStranger->ExternalRelease();
}
