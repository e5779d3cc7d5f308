// The unique event list, the cuemark list's placement and edits, and its time
// queries, on the classes themselves.
#include <cstring>
#include <memory>

#include "enum/time_queries.h"
#include "event_fixture.h"
#include "support/failing_new.h"
#include "support/memory_exception.h"

namespace {

// A unique list holds no references: the test keeps the creation references
// of the cuemarks it makes and gives them up at the end.
class UniqueEventList : public EventTest {
protected:
    void TearDown() override {
        m_list.RemoveAll();
        for (cCuemark* pEvent : m_made)
            pEvent->ExternalRelease();
        m_made.clear();
        EventTest::TearDown();
    }
    cCuemark* Make() {
        m_made.push_back(new cCuemark);
        return m_made.back();
    }

    cUniqueEventList m_list;
    std::vector<cCuemark*> m_made;
};

// The insertions under test, by name, so that one table covers the four.
enum class Insertion { Head, Tail, Before, After };
const char* NameOf(Insertion kind) {
    switch (kind) {
    case Insertion::Head:
        return "AddHead";
    case Insertion::Tail:
        return "AddTail";
    case Insertion::Before:
        return "InsertBefore";
    case Insertion::After:
        return "InsertAfter";
    }
    return "";
}
POSITION InsertFlagged(cUniqueEventList& list, Insertion kind, cCuemark* pEvent, BOOL bNew) {
    switch (kind) {
    case Insertion::Head:
        return list.AddHead(pEvent, bNew);
    case Insertion::Tail:
        return list.AddTail(pEvent, bNew);
    case Insertion::Before:
        return list.InsertBefore(list.GetHeadPosition(), pEvent, bNew);
    case Insertion::After:
        return list.InsertAfter(list.GetHeadPosition(), pEvent, bNew);
    }
    return nullptr;
}
const Insertion kInsertions[] = {Insertion::Head, Insertion::Tail, Insertion::Before,
                                 Insertion::After};

}  // namespace

TEST_F(UniqueEventList, EmptyListFindsNothingAndInsertsAtNullPositions) {
    EXPECT_EQ(m_list.FindByID(Make()->ID()), nullptr);
    m_list.RemoveByID(m_made[0]->ID());
    EXPECT_TRUE(m_list.IsEmpty());

    cCuemark* pFirst = Make();
    cCuemark* pHead = Make();
    cCuemark* pTail = Make();
    POSITION pos = m_list.InsertAfter(nullptr, pFirst, FALSE);
    EXPECT_EQ(m_list.GetEventAt(pos), pFirst);
    m_list.InsertBefore(nullptr, pHead, FALSE);
    m_list.InsertAfter(nullptr, pTail, FALSE);
    EXPECT_EQ(Elements(m_list), (std::vector<cCuemark*>{pHead, pFirst, pTail}));
    EXPECT_EQ(m_list.FindByID(pTail->ID()), m_list.GetTailPosition());
}

TEST_F(UniqueEventList, IdClashIsRefusedOrResolvedByNewIds) {
    for (Insertion kind : kInsertions) {
        for (BOOL bNew : {FALSE, TRUE}) {
            SCOPED_TRACE(testing::Message() << NameOf(kind) << " bNewIDOnClash " << bNew);
            cUniqueEventList list;
            cCuemark* pHeld = Make();
            cCuemark* pTwin = Make();
            pTwin->SetID(pHeld->ID());
            list.AddTail(pHeld, FALSE);

            LONG code = RaisedCode([&] { InsertFlagged(list, kind, pTwin, bNew); });
            if (!bNew) {
                EXPECT_EQ(code, 7);
                EXPECT_EQ(pTwin->ID(), pHeld->ID());
                EXPECT_EQ(Elements(list), (std::vector<cCuemark*>{pHeld}));
            } else {
                EXPECT_EQ(code, 0);
                EXPECT_NE(pTwin->ID(), pHeld->ID());
                EXPECT_EQ(list.GetCount(), 2);
                EXPECT_EQ(list.GetEventAt(list.FindByID(pTwin->ID())), pTwin);
                EXPECT_EQ(list.GetEventAt(list.FindByID(pHeld->ID())), pHeld);
            }
        }
    }
}

TEST_F(UniqueEventList, RemoveByIdRemovesOnlyTheFirstMatch) {
    cCuemark* pFirst = Make();
    cCuemark* pOther = Make();
    cCuemark* pSecond = Make();
    pSecond->SetID(pFirst->ID());
    m_list.AddTail(pFirst);  // the framework insertions test no IDs
    m_list.AddTail(pOther);
    m_list.AddTail(pSecond);

    m_list.RemoveByID(pFirst->ID());
    EXPECT_EQ(Elements(m_list), (std::vector<cCuemark*>{pOther, pSecond}));
    m_list.RemoveByID(pOther->ID() + 1000);
    EXPECT_EQ(m_list.GetCount(), 2);
}

TEST_F(UniqueEventList, ElementAlreadyInTheListIsRefusedWithItsIdKept) {
    cCuemark* pIn = Make();
    m_list.AddTail(pIn, FALSE);
    const LONG lID = pIn->ID();
    EXPECT_FALSE(m_list.CheckUniqueID(pIn, TRUE));
    for (Insertion kind : kInsertions) {
        SCOPED_TRACE(NameOf(kind));
        EXPECT_EQ(RaisedCode([&] { InsertFlagged(m_list, kind, pIn, TRUE); }), 7);
    }
    EXPECT_EQ(pIn->ID(), lID);
    EXPECT_EQ(m_list.GetCount(), 1);

    // Also when another element with its ID stands before it, as loading allows.
    cCuemark* pTwin = Make();
    pTwin->SetID(lID);
    m_list.AddHead(pTwin);
    EXPECT_FALSE(m_list.CheckUniqueID(pIn, TRUE));
    EXPECT_EQ(pIn->ID(), lID);
}

TEST_F(UniqueEventList, OutOfMemoryWhileAddingTheNodeRaises14AndChangesNothing) {
    for (Insertion kind : kInsertions) {
        SCOPED_TRACE(NameOf(kind));
        cUniqueEventList list;
        cCuemark* pEvent = Make();
        failing_new::FailOnce(0);
        EXPECT_EQ(RaisedCode([&] { InsertFlagged(list, kind, pEvent, FALSE); }), 14);
        failing_new::Stop();
        EXPECT_TRUE(list.IsEmpty());
    }
}

TEST_F(UniqueEventList, RuntimeClassesAreRegisteredAndCreateEmptyLists) {
    struct Case {
        const char* name;
        const CRuntimeClass* pClass;
    };
    for (const Case& c : {Case{"cUniqueEventList", RUNTIME_CLASS(cUniqueEventList)},
                          Case{"cCuemarkList", RUNTIME_CLASS(cCuemarkList)}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CRuntimeClass::FromName(c.name, std::strlen(c.name)), c.pClass);
        EXPECT_STREQ(c.pClass->m_lpszClassName, c.name);
        EXPECT_EQ(c.pClass->GetSchema(), 1u);
        EXPECT_TRUE(c.pClass->IsVersionable());
        std::unique_ptr<CObject> pObject(c.pClass->CreateObject());
        ASSERT_NE(pObject, nullptr);
        EXPECT_EQ(pObject->GetRuntimeClass(), c.pClass);
        auto* pList = static_cast<cUniqueEventList*>(pObject.get());
        EXPECT_TRUE(pList->IsEmpty());
        EXPECT_EQ(pList->m_wReserved, 0);
    }
    EXPECT_TRUE(RUNTIME_CLASS(cCuemarkList)->IsDerivedFrom(RUNTIME_CLASS(cUniqueEventList)));
}

namespace {

// A cuemark list with the elements it is given; it owns their references.
class CuemarkList : public EventTest {
protected:
    // AddEvent of a new cuemark; the code raised. A refused cuemark is released.
    LONG Add(double start, double duration, cCuemark** ppAdded = nullptr) {
        cCuemark* pEvent = NewEvent(start, duration);
        LONG code = RaisedCode([&] { m_list.AddEvent(AdoptRef(pEvent), TRUE); });
        if (code != 0)
            pEvent = nullptr;
        if (ppAdded != nullptr)
            *ppAdded = pEvent;
        return code;
    }
    cCuemark* Added(double start, double duration) {
        cCuemark* pEvent = nullptr;
        EXPECT_EQ(Add(start, duration, &pEvent), 0);
        return pEvent;
    }
    LONG SetTime(cCuemark* pEvent, double value, int nWhich) {
        return RaisedCode([&] { m_list.SetEventTime(pEvent, TimeAt(value), nWhich); });
    }
    void AllowOverlap() { m_list.m_bAllowOverlap = TRUE; }
    void Unorder() {
        m_list.m_bAllowOverlap = TRUE;
        m_list.SetOrdered(FALSE);
        m_list.m_bAllowOverlap = FALSE;
    }
    static void ExpectTimes(const cCuemark* pEvent, double start, double duration) {
        EXPECT_EQ(pEvent->Start().GetTicks(), Ticks(start));
        EXPECT_EQ(pEvent->Duration().GetTicks(), Ticks(duration));
    }

    void TearDown() override {
        delete m_pList;  // releases the elements
        EventTest::TearDown();
    }

    cCuemarkList* m_pList = new cCuemarkList;
    cCuemarkList& m_list = *m_pList;
};

}  // namespace

TEST_F(CuemarkList, ClearingTheOrderNeedsOverlapAllowed) {
    EXPECT_TRUE(m_list.m_bOrdered);
    EXPECT_FALSE(m_list.m_bAllowOverlap);
    m_list.SetOrdered(FALSE);
    EXPECT_TRUE(m_list.m_bOrdered);
    m_list.m_bAllowOverlap = TRUE;
    m_list.SetOrdered(FALSE);
    EXPECT_FALSE(m_list.m_bOrdered);
    m_list.m_bAllowOverlap = FALSE;
    m_list.SetOrdered(TRUE);
    EXPECT_TRUE(m_list.m_bOrdered);
}

TEST_F(CuemarkList, OrderedWithoutOverlapPlacesAroundAnElementFrom10sLasting5s) {
    struct Case {
        double start, duration;
        LONG code;
        bool before;  // where an admitted B goes relative to A
    };
    const Case cases[] = {
        {15, 1, 0, false},  // a start at A's end is no collision
        {12, 1, 15, false}, {10, 1, 15, false},
        {5, 6, 15, false},  // would end after A starts
        {5, 5, 0, true},    // ends exactly where A starts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "B at " << c.start << " lasting " << c.duration);
        cCuemarkList list;
        cCuemark* pA = NewEvent(10, 5);
        list.AddEvent(AdoptRef(pA), TRUE);
        cCuemark* pB = NewEvent(c.start, c.duration);
        EXPECT_EQ(RaisedCode([&] { list.AddEvent(AdoptRef(pB), TRUE); }), c.code);
        if (c.code != 0) {
            EXPECT_EQ(Elements(list), (std::vector<cCuemark*>{pA}));
        } else if (c.before) {
            EXPECT_EQ(Elements(list), (std::vector<cCuemark*>{pB, pA}));
        } else {
            EXPECT_EQ(Elements(list), (std::vector<cCuemark*>{pA, pB}));
        }
    }
}

TEST_F(CuemarkList, OverlapAllowedPutsAnEqualStartBeforeAndALaterOneAfter) {
    AllowOverlap();
    cCuemark* pA = Added(10, 5);
    cCuemark* pAtStart = Added(10, 2);
    cCuemark* pInside = Added(12, 1);
    EXPECT_EQ(Elements(m_list), (std::vector<cCuemark*>{pAtStart, pA, pInside}));
}

TEST_F(CuemarkList, UnorderedAppendsAndRetimesStartsInPlace) {
    Unorder();
    cCuemark* pLate = Added(10, 5);
    cCuemark* pEarly = Added(2, 1);
    cCuemark* pSame = Added(10, 5);
    EXPECT_EQ(Elements(m_list), (std::vector<cCuemark*>{pLate, pEarly, pSame}));

    EXPECT_EQ(SetTime(pSame, 0, 0), 0);
    ExpectTimes(pSame, 0, 5);
    EXPECT_EQ(Elements(m_list), (std::vector<cCuemark*>{pLate, pEarly, pSame}));
    // A duration still meets the next element in list order: 10 s + 6 s passes 2 s.
    EXPECT_EQ(SetTime(pLate, 6, 1), 15);
    ExpectTimes(pLate, 10, 5);
    EXPECT_EQ(SetTime(pSame, 30, 1), 0);  // the tail has no next element
    ExpectTimes(pSame, 0, 30);
}

TEST_F(CuemarkList, AddEventIdClashRaises10OrDrawsANewId) {
    cCuemark* pHeld = Added(1, 1);
    cComPtr<cCuemark> twin = AdoptRef(NewEvent(5, 1));
    cCuemark* pTwin = twin.Get();
    pTwin->SetID(pHeld->ID());
    EXPECT_EQ(RaisedCode([&] { m_list.AddEvent(std::move(twin), FALSE); }), 10);
    EXPECT_EQ(m_list.GetCount(), 1);
    EXPECT_EQ(RaisedCode([&] { m_list.AddEvent(std::move(twin), TRUE); }), 0);
    EXPECT_NE(pTwin->ID(), pHeld->ID());
    EXPECT_EQ(Elements(m_list), (std::vector<cCuemark*>{pHeld, pTwin}));
    // An element already in the list is refused with 10, its ID kept.
    const LONG lID = pTwin->ID();
    EXPECT_EQ(RaisedCode([&] { m_list.AddEvent(RetainRef(pTwin), TRUE); }), 10);
    EXPECT_EQ(pTwin->ID(), lID);
    EXPECT_EQ(m_list.GetCount(), 2);
}

TEST_F(CuemarkList, AddEventOutOfMemoryRaises14AndChangesNothing) {
    for (bool bOrdered : {true, false}) {
        SCOPED_TRACE(bOrdered ? "ordered" : "unordered");
        cCuemarkList list;
        if (!bOrdered) {
            list.m_bAllowOverlap = TRUE;
            list.SetOrdered(FALSE);
        }
        cComPtr<cCuemark> event = AdoptRef(NewEvent(1, 1));
        failing_new::FailOnce(0);
        EXPECT_EQ(RaisedCode([&] { list.AddEvent(std::move(event), TRUE); }), 14);
        failing_new::Stop();
        EXPECT_TRUE(list.IsEmpty());
    }
}

TEST_F(CuemarkList, InsertEventAfterAMissingElementInsertsNothing) {
    Added(1, 1);
    cCuemark* pStranger = NewEvent(0, 1);
    POSITION pos = reinterpret_cast<POSITION>(1);
    EXPECT_EQ(RaisedCode([&] {
                  pos = m_list.InsertEventAfter(AdoptRef(NewEvent(0, 1)), pStranger, TRUE);
              }),
              0);
    EXPECT_EQ(pos, nullptr);
    EXPECT_EQ(m_list.GetCount(), 1);
    pStranger->ExternalRelease();
}

TEST_F(CuemarkList, InsertEventAfterPlacesRightAfterWithoutLookingAtTheStart) {
    cCuemark* pA = Added(1, 1);
    cCuemark* pB = Added(10, 1);
    cCuemark* pLast = NewEvent(0, 50);  // its own start plays no part
    cCuemark* pMiddle = NewEvent(99, 1);
    POSITION pos = m_list.InsertEventAfter(AdoptRef(pLast), pB, TRUE);
    EXPECT_EQ(pos, m_list.GetTailPosition());
    m_list.InsertEventAfter(AdoptRef(pMiddle), pA, TRUE);
    EXPECT_EQ(Elements(m_list), (std::vector<cCuemark*>{pA, pMiddle, pB, pLast}));
    ExpectTimes(pMiddle, 99, 1);
    ExpectTimes(pLast, 0, 50);
}

TEST_F(CuemarkList, InsertEventAfterNeedsOneFrameAndAStrictFitBeforeTheNext) {
    // pAfter ends at 10 s, the next element starts at 11 s; one frame at 30
    // frames per second after 10 s is 301/30 s, truncated to whole ticks.
    const LONGLONG llOneFrameAfter = (LONGLONG)(301.0 / 30.0 * 1e7);
    struct Case {
        const char* what;
        LONGLONG llDuration;
        LONG code;
    };
    const Case cases[] = {
        {"0.9 s fits", Ticks(0.9), 0},
        {"1 s", Ticks(1), 15},
        {"ending exactly at 11 s", Ticks(11) - llOneFrameAfter, 15},
    };
    for (const Case& c : cases) {
        for (BOOL bOverlap : {FALSE, TRUE}) {
            SCOPED_TRACE(testing::Message() << c.what << ", overlap " << bOverlap);
            cCuemarkList list;
            list.m_bAllowOverlap = bOverlap;
            cCuemark* pAfter = NewEvent(9, 1);
            cCuemark* pNext = NewEvent(11, 2);
            list.AddEvent(AdoptRef(pAfter), TRUE);
            list.AddEvent(AdoptRef(pNext), TRUE);
            cCuemark* pEvent = NewEvent(0, 0);
            pEvent->SetTimes(pEvent->Start(), cTimecode(c.llDuration));
            EXPECT_EQ(RaisedCode([&] { list.InsertEventAfter(AdoptRef(pEvent), pAfter, TRUE); }),
                      c.code);
            if (c.code == 0) {
                EXPECT_EQ(Elements(list), (std::vector<cCuemark*>{pAfter, pEvent, pNext}));
            } else {
                EXPECT_EQ(Elements(list), (std::vector<cCuemark*>{pAfter, pNext}));
            }
        }
    }
}

TEST_F(CuemarkList, InsertEventAfterCountsOnFromTheLargestFrameCount) {
    // pAfter ends on frame 2^31 - 1 at 30 frames per second; one frame on is
    // frame 2^31 (about 71,582,788.27 s), well before the next start at 8e7 s.
    cCuemark* pAfter = Added(0, 0);
    pAfter->SetTimes(pAfter->Start(), cTimecode((LONGLONG)(2147483647.0 / 30.0 * 1e7)));
    cCuemark* pNext = Added(8e7, 1);
    cCuemark* pEvent = NewEvent(0, 1);
    EXPECT_EQ(RaisedCode([&] { m_list.InsertEventAfter(AdoptRef(pEvent), pAfter, TRUE); }), 0);
    EXPECT_EQ(Elements(m_list), (std::vector<cCuemark*>{pAfter, pEvent, pNext}));
}

TEST_F(CuemarkList, InsertEventAfterRefusesAnElementInTheListAndReportsMemoryAs1) {
    cCuemark* pA = Added(1, 1);
    EXPECT_EQ(RaisedCode([&] { m_list.InsertEventAfter(RetainRef(pA), pA, TRUE); }), 10);
    EXPECT_EQ(m_list.GetCount(), 1);

    Unorder();
    // The list's first block of ten nodes is full, so the next node needs memory.
    for (int i = 0; i < 9; ++i)
        Added(2 + i, 1);
    cComPtr<cCuemark> event = AdoptRef(NewEvent(0, 1));
    failing_new::FailOnce(0);
    EXPECT_EQ(RaisedCode([&] { m_list.InsertEventAfter(std::move(event), pA, TRUE); }), 1);
    failing_new::Stop();
    EXPECT_EQ(m_list.GetCount(), 10);
}

TEST_F(CuemarkList, SetEventTimeOfAnElementNotInTheListRaises11) {
    cCuemark* pIn = Added(1, 1);
    cCuemark* pTwin = NewEvent(5, 1);
    pTwin->SetID(pIn->ID());  // shares the ID, yet is not in the list
    for (int nWhich : {0, 1}) {
        SCOPED_TRACE(nWhich);
        EXPECT_EQ(SetTime(pTwin, 3, nWhich), 11);
    }
    ExpectTimes(pIn, 1, 1);
    ExpectTimes(pTwin, 5, 1);
    m_list.RemoveEvent(pTwin);  // removes nothing: the twin is not the element
    EXPECT_EQ(Elements(m_list), (std::vector<cCuemark*>{pIn}));
    pTwin->ExternalRelease();
}

TEST_F(CuemarkList, SetEventTimeReplacesAMovedStartInOrder) {
    cCuemark* pA = Added(10, 5);
    cCuemark* pB = Added(20, 5);
    EXPECT_EQ(SetTime(pB, 2, 0), 0);
    ExpectTimes(pB, 2, 5);
    EXPECT_EQ(Elements(m_list), (std::vector<cCuemark*>{pB, pA}));
    EXPECT_EQ(SetTime(pB, 30, 0), 0);
    EXPECT_EQ(Elements(m_list), (std::vector<cCuemark*>{pA, pB}));
    EXPECT_EQ(SetTime(pA, 15, 1), 0);  // ends at 25 s, before B's 30 s
    ExpectTimes(pA, 10, 15);
    EXPECT_EQ(SetTime(pA, 7, 2), 0);  // no such time: nothing changes
    ExpectTimes(pA, 10, 15);
}

TEST_F(CuemarkList, SetEventTimeRefusalsKeepTheOldTimesAndPlace) {
    struct Case {
        const char* what;
        int which;  // 0: A, 1: B
        double value;
        int nWhich;
    };
    const Case cases[] = {
        {"B starting inside A", 1, 12, 0},
        {"B starting at A's start", 1, 10, 0},
        {"B ending after A starts", 1, 8, 0},
        {"A lasting past B's start", 0, 11, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cCuemarkList list;
        cCuemark* pA = NewEvent(10, 5);
        cCuemark* pB = NewEvent(20, 5);
        list.AddEvent(AdoptRef(pA), TRUE);
        list.AddEvent(AdoptRef(pB), TRUE);
        cCuemark* pTarget = c.which == 0 ? pA : pB;
        EXPECT_EQ(RaisedCode([&] { list.SetEventTime(pTarget, TimeAt(c.value), c.nWhich); }),
                  15);
        EXPECT_EQ(Elements(list), (std::vector<cCuemark*>{pA, pB}));
        ExpectTimes(pA, 10, 5);
        ExpectTimes(pB, 20, 5);
    }
}

TEST_F(CuemarkList, SetEventTimeWhoseReinsertionFailsKeepsTheElement) {
    // Two elements with one ID, as only a list read from an archive holds them:
    // re-placing either is refused with 7.
    cCuemark* pA = NewEvent(10, 5);
    cCuemark* pTwin = NewEvent(20, 5);
    pTwin->SetID(pA->ID());
    m_list.AddTail(pA);
    m_list.AddTail(pTwin);
    EXPECT_EQ(SetTime(pTwin, 30, 0), 7);
    EXPECT_EQ(Elements(m_list), (std::vector<cCuemark*>{pA, pTwin}));
    ExpectTimes(pTwin, 20, 5);

    // Out of memory: ten elements fill the first block of nodes, so the moved
    // element's new node needs memory.
    cCuemarkList full;
    std::vector<cCuemark*> elements;
    for (int i = 0; i < 10; ++i) {
        elements.push_back(NewEvent(10 * i, 1));
        full.AddEvent(AdoptRef(elements.back()), TRUE);
    }
    failing_new::FailOnce(0);
    EXPECT_EQ(RaisedCode([&] { full.SetEventTime(elements[2], TimeAt(95), 0); }), 14);
    failing_new::Stop();
    EXPECT_EQ(Elements(full), elements);
    ExpectTimes(elements[2], 20, 1);
}

TEST_F(CuemarkList, RemoveEventTakesTheElementOutWithoutReleasingIt) {
    cCuemark* pA = Added(1, 1);
    cCuemark* pB = Added(3, 1);
    cComPtr<cCuemark> taken = m_list.RemoveEvent(pA);
    EXPECT_EQ(Elements(m_list), (std::vector<cCuemark*>{pB}));
    EXPECT_EQ(pA->GetRefCount(), 1u);
}

TEST_F(CuemarkList, DestructionReleasesEachElementOnce) {
    auto* pList = new cCuemarkList;
    cCuemark* pKept = NewEvent(1, 1);
    cCuemark* pOther = NewEvent(3, 1);
    pList->AddEvent(AdoptRef(pKept), TRUE);
    pList->AddEvent(AdoptRef(pOther), TRUE);
    pKept->ExternalAddRef();  // held elsewhere too
    delete pList;
    EXPECT_EQ(LiveCuemarks(), 1);
    EXPECT_EQ(pKept->GetRefCount(), 1u);
    pKept->ExternalRelease();

    // The same through the cuemark that embeds the list.
    cCuemark* pContainer = NewEvent(0, 0);
    cCuemark* pSub = NewEvent(1, 1);
    pContainer->SubEvents().AddEvent(AdoptRef(pSub), TRUE);
    pContainer->SubEvents().AddEvent(AdoptRef(NewEvent(3, 1)), TRUE);
    pSub->ExternalAddRef();
    pContainer->ExternalRelease();
    EXPECT_EQ(LiveCuemarks(), 1);
    EXPECT_EQ(pSub->GetRefCount(), 1u);
    pSub->ExternalRelease();
}

// Time queries.

TEST_F(CuemarkList, FindNextAtCountsBothEndsToTheHundredth) {
    cCuemark* pEvent = Added(10, 5);
    struct Case {
        double at;
        bool found;
    };
    for (const Case& c : {Case{10, true}, Case{15, true}, Case{15.005, true}, Case{15.02, false},
                          Case{9.9, false}, Case{12, true}}) {
        SCOPED_TRACE(c.at);
        POSITION pos = m_list.GetHeadPosition();
        cCuemark* pFound = FindNextAt(m_list, pos, TimeAt(c.at));
        EXPECT_EQ(pFound, c.found ? pEvent : nullptr);
        EXPECT_EQ(pos, nullptr);
    }
}

TEST_F(CuemarkList, FindNextAtYieldsEachRunningElementInListOrder) {
    AllowOverlap();
    cCuemark* pFirst = Added(10, 5);
    Added(13, 1);  // not running at 12 s
    cCuemark* pSecond = Added(11, 10);
    ASSERT_EQ(Elements(m_list)[1], pSecond);
    POSITION pos = m_list.GetHeadPosition();
    EXPECT_EQ(FindNextAt(m_list, pos, TimeAt(12)), pFirst);
    POSITION afterFirst = m_list.GetHeadPosition();
    m_list.GetNext(afterFirst);
    EXPECT_EQ(pos, afterFirst);
    EXPECT_EQ(FindNextAt(m_list, pos, TimeAt(12)), pSecond);
    EXPECT_NE(pos, nullptr);
    EXPECT_EQ(FindNextAt(m_list, pos, TimeAt(12)), nullptr);
    EXPECT_EQ(pos, nullptr);
    EXPECT_EQ(FindNextAt(m_list, pos, TimeAt(12)), nullptr);
}

namespace {

// FindNextBoundary from a clean start; NAN when nothing was found.
double NextBoundary(const cCuemarkList& list, double after) {
    cTimecode result;
    BOOL bFound = FALSE;
    BOOL bReturned = FindNextBoundary(list, TimeAt(after), &result, &bFound);
    EXPECT_EQ(bReturned, bFound);
    return bFound ? (double)result.GetTicks() * 1e-7 : NAN;
}

}  // namespace

TEST_F(CuemarkList, FindNextBoundaryGivesTheNextStartOrEnd) {
    EXPECT_TRUE(std::isnan(NextBoundary(m_list, 0)));
    cCuemark* pEvent = Added(10, 5);
    struct Case {
        double after, expected;
    };
    for (const Case& c : {Case{12, 15}, Case{9, 10}, Case{-3, 10}}) {
        SCOPED_TRACE(c.after);
        EXPECT_DOUBLE_EQ(NextBoundary(m_list, c.after), c.expected);
    }
    EXPECT_TRUE(std::isnan(NextBoundary(m_list, 15)));
    EXPECT_TRUE(std::isnan(NextBoundary(m_list, 16)));

    // Ended at 15 s itself, it still has its sub-events and children searched.
    cCuemark* pSub = NewEvent(14, 3);
    pEvent->SubEvents().AddEvent(AdoptRef(pSub), TRUE);
    EXPECT_DOUBLE_EQ(NextBoundary(m_list, 15), 17);
    cCuemark* pChild = NewEvent(12, 4);
    pEvent->Children().Add(AdoptRef(pChild));
    EXPECT_DOUBLE_EQ(NextBoundary(m_list, 15), 16);
    EXPECT_TRUE(std::isnan(NextBoundary(m_list, 15.5)));  // past the end: skipped whole
}

TEST_F(CuemarkList, FindNextBoundaryKeepsTheEarliestAcrossLevelsAndChildren) {
    // A sub-event from 10 s to 15 s with a child from 11 s to 20 s, after 12 s.
    cCuemark* pEvent = Added(10, 5);
    pEvent->Children().Add(AdoptRef(NewEvent(11, 9)));
    EXPECT_DOUBLE_EQ(NextBoundary(m_list, 12), 15);

    // A deeper start wins; a child's own sub-events and children are not visited.
    cCuemark* pSub = NewEvent(12.5, 1);
    pEvent->SubEvents().AddEvent(AdoptRef(pSub), TRUE);
    cCuemark* pChild = NewEvent(13, 1);
    pEvent->Children().Add(AdoptRef(pChild));
    pChild->SubEvents().AddEvent(AdoptRef(NewEvent(12.2, 1)), TRUE);
    EXPECT_DOUBLE_EQ(NextBoundary(m_list, 12), 12.5);

    // Results from the caller's earlier search merge in: the earlier time wins.
    cTimecode result = TimeAt(12.3);
    BOOL bFound = TRUE;
    EXPECT_TRUE(FindNextBoundary(m_list, TimeAt(12), &result, &bFound));
    EXPECT_EQ(result.GetTicks(), Ticks(12.3));
}

TEST_F(CuemarkList, FindNextBoundaryPassesOverUnboundSubEventsWithAllBelow) {
    // Unbound sub-events at two levels, each with a sub-event and a child that
    // would give an earlier time than the 11 s of the one bound sub-event below.
    cCuemark* pBound = Added(10, 10);
    cCuemark* pUnboundTop = Added(25, 5);
    pBound->SubEvents().AddEvent(AdoptRef(NewEvent(11, 1)), TRUE);
    cCuemark* pUnboundBelow = NewEvent(15, 1);
    pBound->SubEvents().AddEvent(AdoptRef(pUnboundBelow), TRUE);
    for (cCuemark* pUnbound : {pUnboundTop, pUnboundBelow}) {
        pUnbound->SetBoundFlag(FALSE);
        pUnbound->SubEvents().AddEvent(AdoptRef(NewEvent(10.5, 1)), TRUE);
        pUnbound->Children().Add(AdoptRef(NewEvent(10.2, 1)));
    }
    EXPECT_DOUBLE_EQ(NextBoundary(m_list, 10), 11);
}

TEST_F(CuemarkList, FindNextBoundarySearchesAChildArrayWithAnEmptyPlace) {
    cCuemark* pEvent = Added(10, 5);
    pEvent->Children().Add(cComPtr<cCuemark>());
    pEvent->Children().Add(AdoptRef(NewEvent(12, 1)));
    pEvent->Children().Add(cComPtr<cCuemark>());
    EXPECT_DOUBLE_EQ(NextBoundary(m_list, 11), 12);
}

TEST_F(CuemarkList, FindNextBoundaryEndsOnCuemarksBelowThemselves) {
    // A holds B as a sub-event and B holds A; A also holds itself as a child.
    // The places of the cycles hold references of their own, given back as the
    // cycles are taken apart before the end.
    cCuemark* pA = Added(10, 10);
    cCuemark* pB = NewEvent(12, 1);
    pA->SubEvents().AddEvent(AdoptRef(pB), TRUE);
    pB->SubEvents().AppendEvent(RetainRef(pA), FALSE);
    pA->Children().Add(RetainRef(pA));
    pA->SubEvents().AppendEvent(RetainRef(pA), FALSE);
    EXPECT_DOUBLE_EQ(NextBoundary(m_list, 11), 12);
    EXPECT_DOUBLE_EQ(NextBoundary(m_list, 12.5), 13);
    pA->SubEvents().RemoveTail();
    pA->Children().RemoveAll();
    pB->SubEvents().RemoveAll();
}

// ---------------------------------------------------------------------------
// The removal notice of the sub-event list

namespace {

// The test keeps the creation references of the elements it makes, and each
// node holds a reference of its own; the list gives back those still in it at
// the end, when no follower is left.
class SubEventListNotice : public EventTest {
protected:
    void TearDown() override {
        m_list.RemoveAll();
        for (cCuemark* pEvent : m_made)
            pEvent->ExternalRelease();
        m_made.clear();
        EventTest::TearDown();
    }
    // n elements, 0 to n-1, appended without a test of their times.
    void Fill(cCuemarkList& list, int n) {
        for (int i = 0; i < n; ++i) {
            m_made.push_back(NewEvent(i, 0.5));
            list.AppendEvent(RetainRef(m_made.back()), FALSE);
        }
    }
    CObject* E(int i) const { return m_made[(size_t)i]; }
    std::vector<CObject*> Values(std::initializer_list<int> indexes) const {
        std::vector<CObject*> v;
        for (int i : indexes)
            v.push_back(E(i));
        return v;
    }

    cCuemarkList m_list;
    std::vector<cCuemark*> m_made;
};

// Records every removal notice, with what the list still shows at that moment.
struct Recorder : cListFollower {
    struct Notice {
        const cUniqueEventList* pList;
        POSITION pos;
        CObject* element;
        bool bLinked;
        int nCount;
    };
    explicit Recorder(const cCuemarkList* pList) : m_pList(pList) {}
    void OnListChange(const cUniqueEventList& list, const cListChange& change) noexcept override {
        if (change.kind != cListChange::kUnlinking)
            return;
        notices.push_back({&list, change.pos, m_pList->GetAt(change.pos),
                           m_pList->Contains(change.pos), m_pList->GetCount()});
    }
    std::vector<CObject*> Elements() const {
        std::vector<CObject*> v;
        for (const Notice& n : notices)
            v.push_back(n.element);
        return v;
    }
    const cCuemarkList* m_pList;
    std::vector<Notice> notices;
};

// A cursor standing on a node steps to the next one when that node goes.
struct Cursor : cListFollower {
    void OnListChange(const cUniqueEventList&, const cListChange& change) noexcept override {
        if (change.kind == cListChange::kUnlinking && change.pos == m_pos)
            m_pos = CPtrList::NextPosition(change.pos);
    }
    POSITION m_pos = nullptr;
};

// Does something to the list's followers from inside its removal notice.
struct Meddler : cListFollower {
    Meddler(cCuemarkList* pList, cListFollower* pAdd, cListFollower* pRemove)
        : m_pList(pList), m_pAdd(pAdd), m_pRemove(pRemove) {}
    void OnListChange(const cUniqueEventList&, const cListChange& change) noexcept override {
        if (change.kind != cListChange::kUnlinking)
            return;
        ++m_nNotices;
        if (m_pAdd != nullptr)
            m_pList->AddFollower(m_pAdd);
        if (m_pRemove != nullptr)
            m_pList->RemoveFollower(m_pRemove);
        m_pAdd = m_pRemove = nullptr;
    }
    cCuemarkList* m_pList;
    cListFollower* m_pAdd;
    cListFollower* m_pRemove;
    int m_nNotices = 0;
};

TEST_F(SubEventListNotice, IsToldBeforeEachRemovalWhileTheNodeIsStillLinked) {
    Fill(m_list, 4);
    Recorder recorder(&m_list);
    m_list.AddFollower(&recorder);

    POSITION pos1 = m_list.FindIndex(1);
    m_list.RemoveAt(pos1);
    EXPECT_EQ(m_list.RemoveHead().Get(), E(0));
    EXPECT_EQ(m_list.RemoveTail().Get(), E(3));

    ASSERT_EQ(recorder.notices.size(), 3u);
    EXPECT_EQ(recorder.notices[0].pos, pos1);
    EXPECT_EQ(recorder.Elements(), Values({1, 0, 3}));
    for (const Recorder::Notice& n : recorder.notices) {
        EXPECT_EQ(n.pList, &m_list);
        EXPECT_TRUE(n.bLinked);
    }
    EXPECT_EQ(recorder.notices[0].nCount, 4);
    EXPECT_EQ(recorder.notices[2].nCount, 2);
    m_list.RemoveFollower(&recorder);
}

// The list's own edits tell too: by ID, by element, and the move of a retimed
// element, whose old node goes once its new one is in.
TEST_F(SubEventListNotice, IsToldByTheListsOwnRemovals) {
    Fill(m_list, 4);
    Recorder recorder(&m_list);
    m_list.AddFollower(&recorder);
    m_list.RemoveByID(m_made[2]->ID());
    m_list.RemoveEvent(m_made[0]);
    m_list.SetEventTime(m_made[1], TimeAt(5), 0);
    EXPECT_EQ(recorder.Elements(), Values({2, 0, 1}));
    for (const Recorder::Notice& n : recorder.notices)
        EXPECT_TRUE(n.bLinked);
    m_list.RemoveFollower(&recorder);
}

TEST_F(SubEventListNotice, IsToldAboutEveryNodeByRemoveAllAndByTheDestructor) {
    Fill(m_list, 3);
    Recorder recorder(&m_list);
    m_list.AddFollower(&recorder);
    m_list.RemoveAll();
    EXPECT_EQ(recorder.Elements(), Values({0, 1, 2}));
    for (const Recorder::Notice& n : recorder.notices)
        EXPECT_TRUE(n.bLinked);
    m_list.RemoveFollower(&recorder);

    auto* pDoomed = new cCuemarkList;
    Fill(*pDoomed, 2);  // elements 3 and 4
    Recorder doomedRecorder(pDoomed);
    pDoomed->AddFollower(&doomedRecorder);
    delete pDoomed;
    ASSERT_EQ(doomedRecorder.notices.size(), 2u);
    EXPECT_EQ(doomedRecorder.notices[0].element, E(3));
    EXPECT_EQ(doomedRecorder.notices[1].element, E(4));
    EXPECT_TRUE(doomedRecorder.notices[1].bLinked);
}

TEST_F(SubEventListNotice, LetsACursorStepOffTheNodeBeingRemoved) {
    Fill(m_list, 3);
    Cursor cursor;
    m_list.AddFollower(&cursor);

    cursor.m_pos = m_list.FindIndex(1);
    m_list.RemoveAt(cursor.m_pos);
    EXPECT_EQ(m_list.GetAt(cursor.m_pos), E(2));
    m_list.RemoveTail();
    EXPECT_EQ(cursor.m_pos, nullptr);

    Fill(m_list, 5);
    cursor.m_pos = m_list.GetHeadPosition();
    m_list.RemoveAll();
    EXPECT_EQ(cursor.m_pos, nullptr);
    m_list.RemoveFollower(&cursor);
}

TEST_F(SubEventListNotice, RemovedDuringANoticeHearsNothingMore) {
    Fill(m_list, 3);
    Recorder later(&m_list);
    Meddler selfRemover(&m_list, nullptr, nullptr);
    selfRemover.m_pRemove = &selfRemover;
    Meddler laterRemover(&m_list, nullptr, &later);
    m_list.AddFollower(&selfRemover);
    m_list.AddFollower(&laterRemover);
    m_list.AddFollower(&later);

    m_list.RemoveHead();  // laterRemover takes `later` out before its turn
    m_list.RemoveHead();
    EXPECT_EQ(selfRemover.m_nNotices, 1);
    EXPECT_EQ(laterRemover.m_nNotices, 2);
    EXPECT_TRUE(later.notices.empty());
    m_list.RemoveFollower(&laterRemover);
}

TEST_F(SubEventListNotice, AddedDuringANoticeHearsOnlyLaterRemovals) {
    Fill(m_list, 3);
    Recorder added(&m_list);
    Meddler adder(&m_list, &added, nullptr);
    m_list.AddFollower(&adder);

    m_list.RemoveHead();
    EXPECT_TRUE(added.notices.empty());
    m_list.RemoveHead();
    EXPECT_EQ(added.Elements(), Values({1}));
    m_list.RemoveFollower(&adder);
    m_list.RemoveFollower(&added);
}

TEST_F(SubEventListNotice, IsRegisteredOnceAndRemovingAnAbsentOneDoesNothing) {
    Fill(m_list, 2);
    Recorder recorder(&m_list), stranger(&m_list);
    m_list.AddFollower(&recorder);
    m_list.AddFollower(&recorder);
    m_list.RemoveFollower(&stranger);
    m_list.RemoveHead();
    EXPECT_EQ(recorder.notices.size(), 1u);

    m_list.RemoveFollower(&recorder);
    m_list.RemoveHead();
    EXPECT_EQ(recorder.notices.size(), 1u);
}

// The first follower needs no memory; a second does, and when it cannot have
// it, it stays unregistered while the first is still told.
TEST_F(SubEventListNotice, FailedRegistrationLeavesItUnregistered) {
    Fill(m_list, 1);
    Recorder first(&m_list);
    Recorder second(&m_list);
    EXPECT_FALSE(failing_new::RaisesMemoryException([&] { m_list.AddFollower(&first); }));
    EXPECT_TRUE(failing_new::RaisesMemoryException([&] { m_list.AddFollower(&second); }));
    m_list.RemoveHead();
    EXPECT_EQ(first.notices.size(), 1u);
    EXPECT_TRUE(second.notices.empty());
    m_list.RemoveFollower(&first);
}

}  // namespace
