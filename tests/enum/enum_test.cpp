// The enumerator through IEnumCuemark: the depth-first walk, the walks along
// one level and their turns, time and range searches, boundaries, copies, the
// class object's level-less enumerators, cursors that survive removals, and
// allocation failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enum/enum_cuemark.h"
#include "support/failing_new.h"
#include "support/tree_fixture.h"

// Drives enumerators over small cuemark trees and compares what they hand out, mostly through
// cWalker, which returns the label of an element or the result as text. The trees come from the
// fixtures: EnumWalk builds a nested one, and EnumRemoval adds a flat one whose elements are taken
// out under standing cursors. The position lives in the enumerator, so each expectation depends on
// the calls before it, and several walkers over one enumerator continue the same walk. EnumImpl
// reaches behind the interface for the level count, and the live-object counts show who still
// holds a reference. The allocation tests retry one call until it succeeds and check that failed
// tries changed nothing.
extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

namespace {

using Labels = std::vector<std::string>;

// Goes from the interface to the nested object that implements it and from there to its owner. The
// static_cast is unchecked, so p must come from cEnumCuemark itself and not from a proxy or
// another implementation.
cEnumCuemark* EnumImpl(IEnumCuemark* p) {
    return static_cast<cEnumCuemark::XEnumCuemark*>(p)->m_pOwner;
}

// root holds a (0-9 s once its sub-events are in) and b (20-30 s); a holds
// a1 (0-4 s) and a2 (5-9 s).
class EnumWalk : public cTreeTest {
public:
    void SetUp() override {
        root = MakeCuemark("root");
        // The last two arguments are start and duration in seconds. The 10 s given here do not
        // last: a ends at 9 once a2 is in, because a2 ends at 5 + 4.
        a = CreateSub(root, "a", 0, 10);
        b = CreateSub(root, "b", 20, 10);
        a1 = CreateSub(a, "a1", 0, 4);
        a2 = CreateSub(a, "a2", 5, 4);
        ASSERT_NE(a2, nullptr);
    }
    // The walker adds no position of its own here: Walk(e).First() followed by
    // Walk(e).NextInLevel() goes on from the first call, since both work on the cursor in e.
    cWalker Walk(IEnumCuemark* e) { return cWalker(this, e); }
    LONG IdOf(ICuemark* p) { return Impl(p)->ID(); }
    // Passes the reference that Clone returns to Hold, so callers use the copy without releasing
    // it, or give it up early with Drop.
    IEnumCuemark* CloneOf(IEnumCuemark* e) {
        IEnumCuemark* pCopy = nullptr;
        EXPECT_EQ(e->Clone(&pCopy), S_OK);
        Hold(pCopy);
        return pCopy;
    }

    ICuemark* root = nullptr;
    ICuemark *a = nullptr, *b = nullptr, *a1 = nullptr, *a2 = nullptr;
};

TEST_F(EnumWalk, NextHandsOutEachSubEventBeforeItsOwnAndThenStaysAtTheEnd) {
    IEnumCuemark* e = Enumerate(root);
    cWalker w = Walk(e);
    // Root's cursor gives a, then a's own level gives a1 and a2, and only then does the walk
    // return to root's level for b.
    EXPECT_EQ(w.WalkAll(), (Labels{"a", "a1", "a2", "b"}));
    EXPECT_EQ(w.Next(), "S_FALSE");
    EXPECT_EQ(EnumImpl(e)->GetLevelCount(), 0);  // the root's level went too
}

TEST_F(EnumWalk, InLevelTurnsStepOverTheElementHandedOutLast) {
    cWalker w = Walk(Enumerate(root));
    EXPECT_EQ(w.First(), "a");
    // First leaves the cursor on b, so b is next and the cursor runs past the end. The turn back
    // takes two steps, over b to a, and leaves the cursor before the beginning. The second turn
    // again takes two steps, over a to b.
    EXPECT_EQ(w.NextInLevel(), "b");
    EXPECT_EQ(w.PrevInLevel(), "a");
    EXPECT_EQ(w.NextInLevel(), "b");
}

TEST_F(EnumWalk, AfterLastNextInLevelEndsAndPrevInLevelWalksBackToTheFirst) {
    cWalker w = Walk(Enumerate(root));
    EXPECT_EQ(w.Last(), "b");
    // Last hands out b and leaves the cursor on a, moving backward. Turning forward takes two
    // steps, a to b to past the end, so nothing comes out. The next turn goes back over b and
    // gives a.
    EXPECT_EQ(w.NextInLevel(), "S_FALSE");
    EXPECT_EQ(w.PrevInLevel(), "a");
    EXPECT_EQ(w.PrevInLevel(), "S_FALSE");
}

TEST_F(EnumWalk, PrevInLevelRightAfterResetTakesTheFirstWithoutTurning) {
    IEnumCuemark* e = Enumerate(root);
    cWalker w = Walk(e);
    EXPECT_EQ(w.Next(), "a");
    EXPECT_EQ(w.Next(), "a1");
    // Reset drops the levels entered below the root, puts the cursor on a and clears the
    // direction. PrevInLevel therefore has no turn to make and gives the head itself.
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(w.PrevInLevel(), "a");
    EXPECT_EQ(w.PrevInLevel(), "S_FALSE");
    // The backward walk ended before the beginning, so this turn steps over a, handed out last,
    // and lands on b.
    EXPECT_EQ(w.NextInLevel(), "b");
}

TEST_F(EnumWalk, NextInRangeTurnsOneStepWhereNextInLevelTurnsTwo) {
    cWalker byRange = Walk(Enumerate(root));
    cWalker byLevel = Walk(Enumerate(root));
    EXPECT_EQ(byRange.Last(), "b");
    EXPECT_EQ(byLevel.Last(), "b");
    // Both cursors stand on a after Last. One step forward reaches b, whose 20 to 30 s cover 25 to
    // 26, while the two steps of NextInLevel go past b to the end.
    EXPECT_EQ(byRange.NextInRange(25, 26), "b");
    EXPECT_EQ(byLevel.NextInLevel(), "S_FALSE");

    // Before the beginning after a backward walk: the head is the next candidate.
    EXPECT_EQ(byRange.Last(), "b");
    EXPECT_EQ(byRange.PrevInLevel(), "a");
    EXPECT_EQ(byRange.NextInRange(0, 100), "a");
}

// A match needs shared time, not a shared end point. x runs from 10 to 20 s: 5 to 12 overlaps it
// by 2 s and matches, while 5 to 10 and 20 to 30 merely touch it and do not.
TEST_F(EnumWalk, NextInRangeMatchesSpansThatShareTimeWithTheRange) {
    ICuemark* single = MakeCuemark("single");
    CreateSub(single, "x", 10, 10);
    struct Case {
        double a, b;
        const char* expected;
    };
    for (const Case& c : {Case{12, 15, "x"}, Case{5, 12, "x"}, Case{15, 25, "x"},
                          Case{11, 19, "x"}, Case{5, 30, "x"}, Case{5, 10, "S_FALSE"},
                          Case{20, 30, "S_FALSE"}, Case{25, 30, "S_FALSE"}}) {
        SCOPED_TRACE(testing::Message() << c.a << " to " << c.b);
        // Each case needs a fresh enumerator, because a hit or a miss moves the cursor and would
        // decide the next case.
        IEnumCuemark* e = Enumerate(single);
        EXPECT_EQ(Walk(e).NextInRange(c.a, c.b), c.expected);
        Drop(e);
    }
}

TEST_F(EnumWalk, SkipReachingTheEndOneShortOfCountStillSucceeds) {
    IEnumCuemark* e = Enumerate(root);
    EXPECT_EQ(Walk(e).First(), "a");  // one element, b, is left
    IEnumCuemark* copy = CloneOf(e);
    // Only b is left, so two steps come up one short and still give S_OK. The copy, asked for
    // three from the same position, comes up two short and gives S_FALSE. The copy has to be made
    // first, since Skip moves the cursor of e.
    EXPECT_EQ(e->Skip(2), S_OK);
    EXPECT_EQ(copy->Skip(3), S_FALSE);
    EXPECT_EQ(Walk(e).NextInLevel(), "S_FALSE");
    EXPECT_EQ(e->Skip(1), S_FALSE);  // already past the end

    IEnumCuemark* fresh = Enumerate(root);
    // Skip counts from the cursor, which stands on a in a new enumerator, so one step leaves b as
    // the next element.
    EXPECT_EQ(fresh->Skip(1), S_OK);
    EXPECT_EQ(Walk(fresh).NextInLevel(), "b");
}

TEST_F(EnumWalk, FindInLevelMissClearsOutAndLeavesTheCursorPastTheEnd) {
    IEnumCuemark* e = Enumerate(root);
    // Starts out non-null so that the miss can be seen to clear it. No reference was taken for
    // out, so overwriting the pointer loses none.
    ICuemark* out = root;
    EXPECT_EQ(e->FindInLevel(IdOf(a1), &out), S_FALSE);  // a1 is one level down
    EXPECT_EQ(out, nullptr);
    cWalker w = Walk(e);
    EXPECT_EQ(w.NextInLevel(), "S_FALSE");
    // The search starts from the head wherever the cursor stands: it finds a although the miss had
    // left the cursor past the end. The hit then leaves the cursor behind a, so b follows.
    EXPECT_EQ(w.Find(IdOf(a)), "a");
    EXPECT_EQ(w.NextInLevel(), "b");
}

TEST_F(EnumWalk, FindAtTimeExcludesTheEndThatNextAtTimeIncludes) {
    cWalker w = Walk(Enumerate(root));
    // b runs from 20 to 30 s. Here its start belongs to it and its end does not, and the miss
    // answers with a code of its own instead of S_FALSE.
    EXPECT_EQ(w.FindAtTime(30), "0x004D0001");
    EXPECT_EQ(w.FindAtTime(20), "b");
    EXPECT_EQ(Walk(Enumerate(root)).NextAtTime(30), "b");
}

TEST_F(EnumWalk, NextAtTimeDescendsOnlyIntoBoundSpansThatContainTheTime) {
    cWalker at9 = Walk(Enumerate(root));
    // The end counts in this search, so a (0 to 9) matches at 9 and the search goes down into it.
    // There a1 (0 to 4) is passed over, a2 (5 to 9) matches, and b starts too late.
    EXPECT_EQ(at9.NextAtTime(9), "a");
    EXPECT_EQ(at9.NextAtTime(9), "a2");
    EXPECT_EQ(at9.NextAtTime(9), "S_FALSE");

    // Unbound, a is neither handed out nor entered, although both a and a1 contain 2 s.
    ASSERT_EQ(a->SetBoundToParent(FALSE), S_OK);
    EXPECT_EQ(Walk(Enumerate(root)).NextAtTime(2), "S_FALSE");  // a1 lies inside a
}

TEST_F(EnumWalk, NextBoundaryRestartsFromTheRootAndLooksOneFrameOn) {
    IEnumCuemark* e = Enumerate(root);
    cWalker w = Walk(e);
    EXPECT_EQ(w.Next(), "a");
    EXPECT_EQ(w.Next(), "a1");

    VARIANT t = Seconds(0);
    // The argument goes in as the time to start from and comes back as the boundary found. The
    // search runs on the enumerator's own levels from the root, so the walk that stood behind a1
    // is lost and Next gives a again.
    EXPECT_EQ(e->NextBoundary(&t), CM_S_OK);
    EXPECT_EQ(t.vt, VT_R8);
    EXPECT_NEAR(t.dblVal, 4.0, 1e-9);  // a1 ends first
    EXPECT_EQ(w.Next(), "a");

    // t still holds the 4 s of the last answer, so this call asks for the boundary after it.
    EXPECT_EQ(e->NextBoundary(&t), CM_S_OK);
    EXPECT_NEAR(t.dblVal, 5.0, 1e-9);  // a2 starts after 4 s and one frame

    // 30 s is the end of b and the last boundary in the tree. With none later, the call answers
    // CM_S_UNCHANGED and leaves the time as it was.
    VARIANT end = Seconds(30);
    EXPECT_EQ(e->NextBoundary(&end), CM_S_UNCHANGED);
    EXPECT_EQ(end.dblVal, 30.0);
}

TEST_F(EnumWalk, FirstInLevelAfterNextWorksOnTheSubEventsOfTheElementHandedOut) {
    cWalker w = Walk(Enumerate(root));
    EXPECT_EQ(w.Next(), "a");
    // Handing out a also made a's sub-events the current level, so the in-level calls now read a1
    // and a2, not a and b.
    EXPECT_EQ(w.First(), "a1");
}

TEST_F(EnumWalk, CloneInTheMiddleOfAWalkGoesOnFromThereIndependently) {
    IEnumCuemark* e = Enumerate(root);
    cWalker w = Walk(e);
    EXPECT_EQ(w.Next(), "a");
    EXPECT_EQ(w.Next(), "a1");
    // The copy takes over every level with its cursor. Walking e to its end first shows that the
    // two share no position, for the copy still has a2 and b to give.
    IEnumCuemark* copy = CloneOf(e);
    EXPECT_EQ(LiveEnumerators(), 2);
    EXPECT_EQ(w.WalkAll(), (Labels{"a2", "b"}));
    EXPECT_EQ(Walk(copy).WalkAll(), (Labels{"a2", "b"}));
}

TEST_F(EnumWalk, CountOtherThanOneHandsOutNothing) {
    IEnumCuemark* e = Enumerate(root);
    ICuemark* out = nullptr;
    // S_OK here does not mean that an element was written: out has room for one pointer, and any
    // count but 1 is answered without touching it. A caller has to preset out and test it.
    EXPECT_EQ(e->Next(2, &out, nullptr), S_OK);
    EXPECT_EQ(e->NextInLevel(0, &out, nullptr), S_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Walk(e).Next(), "a");  // neither call moved the cursor
}

TEST_F(EnumWalk, EnumeratorKeepsItsRootAlive) {
    IEnumCuemark* e = Enumerate(root);
    // After these drops the enumerator alone holds the root, and each sub-event is held by the
    // list of its parent. All five therefore stay alive.
    for (ICuemark* p : {a1, a2, a, b, root})
        Drop(p);
    EXPECT_EQ(LiveCuemarks(), 5);
    EXPECT_EQ(Walk(e).WalkAll(), (Labels{"a", "a1", "a2", "b"}));
    // The step that finds the end also gives up the root's level and with it the last reference to
    // the root, whose death takes the four sub-events along.
    EXPECT_EQ(LiveCuemarks(), 0);  // the walk let go of the root
}

TEST_F(EnumWalk, NullPointersAreNotWrittenThroughAndMoveNothing) {
    IEnumCuemark* e = Enumerate(root);
    VARIANT t = Seconds(2);
    EXPECT_EQ(e->Next(1, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(e->NextAtTime(1, nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(e->NextInLevel(1, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(e->NextInRange(1, nullptr, nullptr, &t, &t), E_POINTER);
    EXPECT_EQ(e->PrevInLevel(1, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(e->FindInLevel(0, nullptr), E_POINTER);
    EXPECT_EQ(e->FirstInLevel(nullptr), E_POINTER);
    EXPECT_EQ(e->LastInLevel(nullptr), E_POINTER);
    EXPECT_EQ(e->FindAtTime(&t, nullptr), E_POINTER);
    EXPECT_EQ(e->NextBoundary(nullptr), E_POINTER);
    EXPECT_EQ(e->Clone(nullptr), E_POINTER);
    EXPECT_EQ(e->Reserved(7), S_OK);
    // The complete walk from a shows that none of the rejected calls, nor Reserved, moved the
    // cursor or dropped a level.
    EXPECT_EQ(Walk(e).WalkAll(), (Labels{"a", "a1", "a2", "b"}));
}

using EnumClassObject = cTreeTest;

TEST_F(EnumClassObject, CreatesEnumeratorsWithoutLevelsThatHandOutNothing) {
    IClassFactory* pFactory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_EnumCuemark, IID_IClassFactory,
                                reinterpret_cast<void**>(&pFactory)),
              S_OK);
    IEnumCuemark* e = nullptr;
    // Any non-null outer object must be refused, so the factory itself serves as one. The refusal
    // comes before the real request, which passes no outer object.
    IUnknown* pOuter = pFactory;
    EXPECT_EQ(pFactory->CreateInstance(pOuter, IID_IEnumCuemark, reinterpret_cast<void**>(&e)),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(pFactory->CreateInstance(nullptr, IID_IEnumCuemark, reinterpret_cast<void**>(&e)),
              S_OK);
    pFactory->Release();
    Hold(e);
    EXPECT_EQ(LiveEnumerators(), 1);
    EXPECT_EQ(EnumImpl(e)->GetLevelCount(), 0);

    cWalker w(this, e);
    EXPECT_EQ(w.Next(), "S_FALSE");
    EXPECT_EQ(w.NextAtTime(1), "S_FALSE");
    EXPECT_EQ(w.NextInLevel(), "S_FALSE");
    EXPECT_EQ(w.NextInRange(0, 10), "S_FALSE");
    EXPECT_EQ(w.PrevInLevel(), "S_FALSE");
    EXPECT_EQ(w.Find(1), "S_FALSE");
    EXPECT_EQ(w.First(), "S_FALSE");
    EXPECT_EQ(w.Last(), "S_FALSE");
    EXPECT_EQ(w.FindAtTime(1), "0x004D0001");
    // Without any level, Skip and Reset succeed with nothing to do. This differs from an empty
    // leaf, where Skip(1) answers S_FALSE.
    EXPECT_EQ(e->Skip(1), S_OK);
    EXPECT_EQ(e->Reset(), S_OK);
    VARIANT t = Seconds(1);
    // With no root to search from, the answer is S_FALSE and not the CM_S_UNCHANGED of a tree
    // without a later boundary. The time is left alone in both cases.
    EXPECT_EQ(e->NextBoundary(&t), S_FALSE);
    EXPECT_EQ(t.dblVal, 1.0);
    IEnumCuemark* copy = nullptr;
    EXPECT_EQ(e->Clone(&copy), S_OK);
    Hold(copy);
    EXPECT_EQ(EnumImpl(copy)->GetLevelCount(), 0);
}

TEST_F(EnumWalk, ResetAndNextBoundaryAfterAFinishedWalkDoNothing) {
    IEnumCuemark* e = Enumerate(root);
    cWalker w = Walk(e);
    EXPECT_EQ(w.WalkAll().size(), 4u);
    // The finished walk has given up the root's level, so Reset finds nothing to return to, though
    // it reports success. Walking again takes a new enumerator.
    EXPECT_EQ(e->Reset(), S_OK);
    VARIANT t = Seconds(0);
    EXPECT_EQ(e->NextBoundary(&t), S_FALSE);
    EXPECT_EQ(w.Next(), "S_FALSE");
}

// root holds p (0-1 s), q (2-3 s) and r (4-5 s).
class EnumRemoval : public EnumWalk {
public:
    // Keeps the nested tree of EnumWalk and sets flat beside it, with leaves at 0 to 1, 2 to 3 and
    // 4 to 5 s. Tests on flat thus see in-level moves without any descent.
    void SetUp() override {
        EnumWalk::SetUp();
        flat = MakeCuemark("flat");
        p = CreateSub(flat, "p", 0, 1);
        q = CreateSub(flat, "q", 2, 1);
        r = CreateSub(flat, "r", 4, 1);
        ASSERT_NE(r, nullptr);
    }
    // Takes sub out of parent and lets it die.
    void RemoveAndDestroy(ICuemark* parent, ICuemark* sub) {
        // The count falls by one only if the list and the fixture held the last references. The
        // check therefore also shows that a cursor standing on sub keeps no reference to it. A
        // failed ASSERT leaves just this helper, not the calling test.
        const LONG nBefore = LiveCuemarks();
        ASSERT_EQ(parent->RemoveSubEvent(sub), CM_S_OK);
        Drop(sub);
        EXPECT_EQ(LiveCuemarks(), nBefore - 1);
    }

    ICuemark* flat = nullptr;
    ICuemark *p = nullptr, *q = nullptr, *r = nullptr;
};

TEST_F(EnumRemoval, DepthFirstCursorsStepForwardOffRemovedElements) {
    cWalker w = Walk(Enumerate(root));
    EXPECT_EQ(w.Next(), "a");  // the root's cursor stands on b, a's on a1
    RemoveAndDestroy(a, a1);
    EXPECT_EQ(w.Next(), "a2");
    // Root's cursor stood on b, its last element, so the removal leaves it past the end. With a2
    // already handed out, no level has anything left.
    RemoveAndDestroy(root, b);
    EXPECT_EQ(w.Next(), "S_FALSE");
}

// Only a cursor whose last move was backward steps back: the depth-first walk
// moves every cursor forward, whatever an earlier in-level walk left in the
// direction, so no element is handed out twice or passed over.
TEST_F(EnumRemoval, DepthFirstCursorsStepForwardWhateverTheDirectionSays) {
    cWalker w = Walk(Enumerate(root));
    EXPECT_EQ(w.Next(), "a");    // the root's cursor stands on b
    EXPECT_EQ(w.Last(), "a2");   // backward on a's level
    RemoveAndDestroy(root, b);   // the root's cursor was moved forward by Next
    // Last left the cursor of a's level on a1. The depth-first walk goes on from there and so
    // gives a2 a second time, after a1.
    EXPECT_EQ(w.WalkAll(), (Labels{"a1", "a2"}));

    cWalker w2 = Walk(Enumerate(root));
    EXPECT_EQ(w2.Last(), "a");   // the root's cursor moves backward, past the beginning
    ASSERT_NE(CreateSub(root, "c", 40, 1), nullptr);
    EXPECT_EQ(w2.Last(), "c");   // the cursor stands on a, the direction is backward
    // Root's cursor moves forward from a to c, while the direction left by Last still says
    // backward. Removing a1 must nevertheless move the new level's cursor on to a2, or a2 would be
    // lost.
    EXPECT_EQ(w2.Next(), "a");   // a's new level stands on a1
    RemoveAndDestroy(a, a1);
    EXPECT_EQ(w2.WalkAll(), (Labels{"a2", "c"}));
}

TEST_F(EnumRemoval, ForwardCursorInLevelStepsToTheNextElement) {
    cWalker w = Walk(Enumerate(flat));
    EXPECT_EQ(w.First(), "p");
    // First left the cursor on q. Its last move was forward, so the removal moves it on to r.
    RemoveAndDestroy(flat, q);
    EXPECT_EQ(w.NextInLevel(), "r");
}

TEST_F(EnumRemoval, BackwardCursorInLevelStepsToThePreviousElement) {
    cWalker w = Walk(Enumerate(flat));
    EXPECT_EQ(w.Last(), "r");
    // Last left the cursor on q, moving backward, so the removal moves it to p. Stepping to r
    // instead would hand r out twice.
    RemoveAndDestroy(flat, q);
    EXPECT_EQ(w.PrevInLevel(), "p");
    EXPECT_EQ(w.PrevInLevel(), "S_FALSE");
}

TEST_F(EnumRemoval, BackwardCursorOnTheHeadEndsBeforeTheBeginning) {
    cWalker w = Walk(Enumerate(flat));
    EXPECT_EQ(w.Last(), "r");
    EXPECT_EQ(w.PrevInLevel(), "q");  // the cursor stands on p
    // The removed element has no predecessor, so the cursor goes before the beginning and must not
    // fall back to q, the new head.
    RemoveAndDestroy(flat, p);
    EXPECT_EQ(w.PrevInLevel(), "S_FALSE");
}

TEST_F(EnumRemoval, RangeCursorStepsToTheNextElement) {
    cWalker w = Walk(Enumerate(flat));
    EXPECT_EQ(w.NextInRange(0, 10), "p");
    // The range search stopped with its cursor on q, right behind p, and steps off it as a forward
    // walk does.
    RemoveAndDestroy(flat, q);
    EXPECT_EQ(w.NextInRange(0, 10), "r");
}

TEST_F(EnumRemoval, TimeCursorStepsToTheNextElement) {
    ICuemark* spans = MakeCuemark("spans");
    // x (0 to 10), y (2 to 6) and z (3 to 7) all contain 5 s, which siblings can do only once
    // overlap is allowed.
    ASSERT_EQ(spans->SetSubEventsOverlap(TRUE), S_OK);
    CreateSub(spans, "x", 0, 10);
    ICuemark* y = CreateSub(spans, "y", 2, 4);
    CreateSub(spans, "z", 3, 4);
    cWalker w = Walk(Enumerate(spans));
    EXPECT_EQ(w.NextAtTime(5), "x");  // the cursor of spans stands on y
    RemoveAndDestroy(spans, y);
    EXPECT_EQ(w.NextAtTime(5), "z");
}

TEST_F(EnumRemoval, CursorsOfEveryEnumeratorOnTheListStepOff) {
    IEnumCuemark* e = Enumerate(flat);
    EXPECT_EQ(Walk(e).First(), "p");
    IEnumCuemark* copy = CloneOf(e);
    IEnumCuemark* other = Enumerate(flat);
    EXPECT_EQ(Walk(other).First(), "p");
    Drop(other);  // a released enumerator no longer watches the list
    // The cursors of e and copy both stand on q, so the removal has to reach each enumerator
    // watching the list and not stop at the first.
    RemoveAndDestroy(flat, q);
    EXPECT_EQ(Walk(e).NextInLevel(), "r");
    EXPECT_EQ(Walk(copy).NextInLevel(), "r");
}

TEST_F(EnumRemoval, ClonedCursorStepsOffAfterTheOriginalIsReleased) {
    IEnumCuemark* e = Enumerate(root);
    EXPECT_EQ(Walk(e).Next(), "a");
    IEnumCuemark* copy = CloneOf(e);
    Drop(e);
    // The copy must watch the lists in its own right, on each of its levels. A registration shared
    // with e would have gone with it and left the copy's cursor on a destroyed element.
    RemoveAndDestroy(a, a1);
    EXPECT_EQ(Walk(copy).WalkAll(), (Labels{"a2", "b"}));
}

TEST_F(EnumRemoval, ClonedBackwardCursorStepsBack) {
    IEnumCuemark* e = Enumerate(flat);
    EXPECT_EQ(Walk(e).Last(), "r");  // the cursor stands on q
    // The direction has to be copied along with the cursor. Without it the copy would step off q
    // toward r instead of p.
    IEnumCuemark* copy = CloneOf(e);
    RemoveAndDestroy(flat, q);
    EXPECT_EQ(Walk(copy).PrevInLevel(), "p");
    EXPECT_EQ(Walk(e).PrevInLevel(), "p");
}

// A sub-event handed out while its own list is empty (a leaf) has no level of
// its own until a call finds elements in that list: every way of reading the
// level sees an element added there in the meantime.
TEST_F(EnumWalk, ElementAddedUnderTheLeafJustHandedOutIsReadFromItsLevel) {
    struct Case {
        const char* name;
        // A plain function pointer, so the readers cannot capture anything. The ID of the new
        // element comes in as an argument and is used by Find alone.
        std::string (*read)(cWalker&, LONG lID);
        const char* expected;
    };
    const Case cases[] = {
        {"Next", [](cWalker& w, LONG) { return w.Next(); }, "x"},
        {"NextInLevel", [](cWalker& w, LONG) { return w.NextInLevel(); }, "x"},
        {"PrevInLevel", [](cWalker& w, LONG) { return w.PrevInLevel(); }, "x"},
        {"FirstInLevel", [](cWalker& w, LONG) { return w.First(); }, "x"},
        {"LastInLevel", [](cWalker& w, LONG) { return w.Last(); }, "x"},
        {"FindInLevel", [](cWalker& w, LONG lID) { return w.Find(lID); }, "x"},
        {"NextAtTime", [](cWalker& w, LONG) { return w.NextAtTime(1.5); }, "x"},
        {"FindAtTime", [](cWalker& w, LONG) { return w.FindAtTime(1.5); }, "x"},
        {"NextInRange", [](cWalker& w, LONG) { return w.NextInRange(1, 2); }, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IEnumCuemark* e = Enumerate(root);
        cWalker w = Walk(e);
        ASSERT_EQ(w.Next(), "a");
        ASSERT_EQ(w.Next(), "a1");  // a1 has no sub-events yet
        // x runs from 1 to 2 s, so the time searches at 1.5 and the range 1 to 2 both meet it.
        ICuemark* x = CreateSub(a1, "x", 1, 1);
        ASSERT_NE(x, nullptr);
        // Root, a and the leaf a1 make three. The leaf counts whether or not its list has
        // elements.
        EXPECT_EQ(EnumImpl(e)->GetLevelCount(), 3);
        EXPECT_EQ(c.read(w, IdOf(x)), c.expected);
        // a1 must be empty again before the next case hands it out, or its level would exist from
        // the start.
        ASSERT_EQ(a1->RemoveSubEvent(x), CM_S_OK);
        Drop(x);
        Drop(e);
    }

    // Skip steps from the first new element, and a copy made on the leaf
    // reads the same level.
    IEnumCuemark* e = Enumerate(root);
    cWalker w = Walk(e);
    EXPECT_EQ(w.Next(), "a");
    EXPECT_EQ(w.Next(), "a1");
    IEnumCuemark* copy = CloneOf(e);
    // Both elements arrive after the copy was made, yet the copy sees them: it remembers the leaf,
    // not the contents of its list. In e, Skip(1) passes y and leaves z.
    CreateSub(a1, "y", 1, 1);
    CreateSub(a1, "z", 2, 1);
    EXPECT_EQ(e->Skip(1), S_OK);
    EXPECT_EQ(w.WalkAll(), (Labels{"z", "a2", "b"}));
    EXPECT_EQ(Walk(copy).WalkAll(), (Labels{"y", "z", "a2", "b"}));
}

TEST_F(EnumWalk, ReadingAnEmptyLeafAnswersAsAnEmptyLevelAndTheWalkGoesOn) {
    IEnumCuemark* e = Enumerate(root);
    cWalker w = Walk(e);
    EXPECT_EQ(w.Next(), "a");
    EXPECT_EQ(w.Next(), "a1");
    EXPECT_EQ(w.NextInLevel(), "S_FALSE");
    EXPECT_EQ(w.PrevInLevel(), "S_FALSE");
    EXPECT_EQ(w.First(), "S_FALSE");
    EXPECT_EQ(w.Last(), "S_FALSE");
    EXPECT_EQ(w.Find(IdOf(a1)), "S_FALSE");
    EXPECT_EQ(w.FindAtTime(1), "0x004D0001");
    EXPECT_EQ(w.NextInRange(0, 100), "S_FALSE");
    EXPECT_EQ(e->Skip(1), S_FALSE);
    // None of the failed reads left the leaf or moved a cursor above it, so the walk goes on with
    // a2.
    EXPECT_EQ(EnumImpl(e)->GetLevelCount(), 3);
    EXPECT_EQ(w.WalkAll(), (Labels{"a2", "b"}));
}

// The leaf is held by the list it was handed out from; once it leaves that
// list, the enumerator holds it until the walk moves on, as a level would.
TEST_F(EnumRemoval, LeafTakenOutAndDroppedLivesUntilTheWalkMovesOn) {
    IEnumCuemark* e = Enumerate(root);
    cWalker w = Walk(e);
    EXPECT_EQ(w.Next(), "a");
    EXPECT_EQ(w.Next(), "a1");
    IEnumCuemark* copy = CloneOf(e);
    const LONG nBefore = LiveCuemarks();
    // This takes away the reference of a's list, and Drop that of the fixture. The count stays the
    // same because e and copy, both standing on a1, now hold it.
    ASSERT_EQ(a->RemoveSubEvent(a1), CM_S_OK);
    Drop(a1);
    EXPECT_EQ(LiveCuemarks(), nBefore);
    IEnumCuemark* late = CloneOf(e);  // made after the leaf left its list
    EXPECT_EQ(w.First(), "S_FALSE");  // reads the leaf's list
    EXPECT_EQ(w.WalkAll(), (Labels{"a2", "b"}));
    EXPECT_EQ(LiveCuemarks(), nBefore);  // both copies still stand on it
    // Moving on releases the leaf from copy as well, which leaves late as its last holder.
    EXPECT_EQ(Walk(copy).WalkAll(), (Labels{"a2", "b"}));
    EXPECT_EQ(LiveCuemarks(), nBefore);
    // Reset returns to the root's level and lets go of the leaf, so a1 dies here.
    EXPECT_EQ(late->Reset(), S_OK);
    EXPECT_EQ(LiveCuemarks(), nBefore - 1);
}

using EnumDeep = cTreeTest;

// Hands out up to nMax elements with Next; how many it handed out.
int WalkUpTo(IEnumCuemark* e, int nMax) {
    int n = 0;
    ICuemark* out = nullptr;
    // The limit is tested before the call, so stopping at nMax leaves the enumerator in the middle
    // of its walk. Each element comes with a reference, which is released at once.
    while (n < nMax && e->Next(1, &out, nullptr) == S_OK) {
        out->Release();
        ++n;
    }
    return n;
}

TEST_F(EnumDeep, WalksAVeryDeepChainAndACloneOfItToTheEnd) {
    // A chain of sub-events put in place without the lists' checks; each list
    // owns the creation reference of its element.
    const int kDepth = 100000;
    ICuemark* root = MakeCuemark("root");
    cCuemark* pParent = Impl(root);
    for (int i = 0; i < kDepth; ++i) {
        cCuemark* pNext = new cCuemark;
        pParent->SubEvents().AddTail(static_cast<CObject*>(pNext));
        pNext->SetParentCuemark(pParent);
        pParent = pNext;
    }
    IEnumCuemark* e = Enumerate(root);
    EXPECT_EQ(WalkUpTo(e, kDepth / 2), kDepth / 2);
    IEnumCuemark* copy = nullptr;
    ASSERT_EQ(e->Clone(&copy), S_OK);
    Hold(copy);
    // The root and each of the 50000 elements handed out have a level, which gives 50001.
    EXPECT_EQ(EnumImpl(copy)->GetLevelCount(), kDepth / 2 + 1);
    // Asks for more than the 50000 that remain, so the walk meets the end and gives up all its
    // levels.
    EXPECT_EQ(WalkUpTo(e, kDepth), kDepth / 2);
    EXPECT_EQ(WalkUpTo(copy, kDepth), kDepth / 2);
    EXPECT_EQ(EnumImpl(e)->GetLevelCount(), 0);
}

using EnumAllocation = EnumWalk;

TEST_F(EnumAllocation, NextThatCannotPushALevelFailsAndMovesNothing) {
    IEnumCuemark* e = Enumerate(root);
    ICuemark* out = nullptr;
    // The first lambda is tried again and again with a failing allocation, and the second judges
    // each try. All tries share one enumerator, so a failed try that moved the cursor would show
    // in a later one.
    failing_new::ForEachFailingAllocation([&] { return e->Next(1, &out, nullptr); },
                             [&](HRESULT hr, bool bFailed) {
                                 if (bFailed) {
                                     EXPECT_EQ(hr, CM_E_OUTOFMEMORY);
                                     EXPECT_EQ(out, nullptr);
                                     EXPECT_EQ(EnumImpl(e)->GetLevelCount(), 1);
                                     return;
                                 }
                                 ASSERT_EQ(hr, S_OK);
                                 // The first element still comes out after the failures, so none
                                 // of them used it up.
                                 EXPECT_EQ(Label(out), "a");
                                 out->Release();
                             });
    EXPECT_EQ(Walk(e).WalkAll(), (Labels{"a1", "a2", "b"}));
}

// The leaf is the ninth level: entering it needs memory for the levels.
TEST_F(EnumAllocation, NextThatCannotEnterALeafWithNewElementsFailsAndMovesNothing) {
    ICuemark* chain = MakeCuemark("chain");
    ICuemark* pLeaf = chain;
    Labels labels;
    for (int i = 0; i < 8; ++i) {
        labels.push_back("c" + std::to_string(i));
        // Each element goes under the one before, c0 down to c7. With the root that makes nine
        // levels once c7 is handed out.
        pLeaf = CreateSub(pLeaf, labels.back(), 0, 10);
    }
    IEnumCuemark* e = Enumerate(chain);
    cWalker w = Walk(e);
    for (const std::string& label : labels)
        ASSERT_EQ(w.Next(), label);
    // Added only after the walk reached c7, so the next call has to turn the leaf into a real
    // level, and that is where memory can run out.
    CreateSub(pLeaf, "x", 1, 1);
    ICuemark* out = nullptr;
    int nFailed = 0;
    failing_new::ForEachFailingAllocation([&] { return e->Next(1, &out, nullptr); },
                             [&](HRESULT hr, bool bFailed) {
                                 if (bFailed) {
                                     ++nFailed;
                                     EXPECT_EQ(hr, CM_E_OUTOFMEMORY);
                                     EXPECT_EQ(out, nullptr);
                                     EXPECT_EQ(EnumImpl(e)->GetLevelCount(), 9);
                                     return;
                                 }
                                 ASSERT_EQ(hr, S_OK);
                                 EXPECT_EQ(Label(out), "x");
                                 out->Release();
                             });
    // Shows that entering the leaf does allocate. Without a failed try the checks above would
    // never have run.
    EXPECT_GT(nFailed, 0);
    EXPECT_EQ(w.Next(), "S_FALSE");
}

TEST_F(EnumAllocation, CloneThatRunsOutOfMemoryLeavesNoEnumeratorBehind) {
    IEnumCuemark* e = Enumerate(root);
    EXPECT_EQ(Walk(e).Next(), "a");
    IEnumCuemark* copy = nullptr;
    failing_new::ForEachFailingAllocation([&] { return e->Clone(&copy); },
                             [&](HRESULT hr, bool bFailed) {
                                 if (bFailed) {
                                     EXPECT_EQ(hr, CM_E_OUTOFMEMORY);
                                     EXPECT_EQ(copy, nullptr);
                                     // Only e may be left: a copy that could not take over its
                                     // levels has to be destroyed before Clone returns.
                                     EXPECT_EQ(LiveEnumerators(), 1);
                                     return;
                                 }
                                 ASSERT_EQ(hr, S_OK);
                                 Hold(copy);
                             });
    EXPECT_EQ(Walk(copy).WalkAll(), (Labels{"a1", "a2", "b"}));
}

}  // namespace
