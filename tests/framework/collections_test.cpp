// The framework's lists and arrays: positions, node blocks, observers, growth
// and allocation failure.
#include <climits>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/memory_exception.h"
#include "framework/collections.h"
#include "framework/flat_map.h"

using failing_new::LiveAllocations;
using failing_new::RaisesMemoryException;

namespace {

// Exercises the lists, the arrays and the flat map through their public calls. List elements are
// addresses in this array, so identity can be compared without a test ever reading through one.
// Helpers copy a list or array into a vector, and one comparison with the expected vector then
// catches a wrong value, order or length together. Memory behaviour is checked by comparing
// LiveAllocations before and after a step, and by passing a callable to RaisesMemoryException and
// then confirming that the collection kept its contents. Each test builds its own collections, and
// nothing writes to this array, so tests do not depend on each other's order.
int g_values[64];
// Gives a distinct non-null address for each index from 0 to 63. The highest index in use is 59,
// from E(i + 20) with i at 39; a test that needs more must enlarge the array.
void* E(int i) { return &g_values[i]; }

// The elements head to tail; the walk back from the tail must give the same
// elements in reverse, so that both link directions are checked.
std::vector<void*> Elements(const CPtrList& list) {
    std::vector<void*> forward;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;)
        forward.push_back(list.GetNext(pos));
    // Each element met on the way back goes in at the front, so this vector also ends up in head
    // to tail order and can be compared directly with the forward one.
    std::vector<void*> backward;
    for (POSITION pos = list.GetTailPosition(); pos != nullptr;)
        backward.insert(backward.begin(), list.GetPrev(pos));
    EXPECT_EQ(forward, backward);
    // The count is checked against the walk as well, so a test that only compares elements still
    // notices a count that drifted from the links.
    EXPECT_EQ((int)forward.size(), list.GetCount());
    return forward;
}

std::vector<void*> Values(std::initializer_list<int> indexes) {
    std::vector<void*> v;
    for (int i : indexes)
        v.push_back(E(i));
    return v;
}

// Appends E(0) up to E(nCount - 1) and starts again at E(0) on each call, so filling a list that
// already holds E(0) leaves that element in it twice.
void Fill(CPtrList& list, int nCount) {
    for (int i = 0; i < nCount; ++i)
        list.AddTail(E(i));
}

}  // namespace

TEST(PtrList, InsertAtANullPositionGoesToTheHeadOrTheTail) {
    CPtrList list;
    list.InsertAfter(nullptr, E(1));
    EXPECT_EQ(Elements(list), Values({1}));
    list.InsertBefore(nullptr, E(0));
    list.InsertAfter(nullptr, E(2));
    EXPECT_EQ(Elements(list), Values({0, 1, 2}));

    // With no nodes, head and tail are the same place, so a single insertion has to set both ends
    // to the new node.
    CPtrList empty;
    empty.InsertBefore(nullptr, E(5));
    EXPECT_EQ(Elements(empty), Values({5}));
    EXPECT_EQ(empty.GetHeadPosition(), empty.GetTailPosition());
}

TEST(PtrList, InsertBeforeAndAfterAPositionLinkBothWays) {
    CPtrList list;
    POSITION pos1 = list.AddTail(E(1));
    POSITION pos3 = list.AddTail(E(3));
    // pos1 and pos3 are reused after each insertion: 1 3 becomes 0 1 3, then 0 1 2 3, then 0 1 2 3
    // 4.
    list.InsertBefore(pos1, E(0));  // new head
    list.InsertAfter(pos1, E(2));
    list.InsertAfter(pos3, E(4));   // new tail
    EXPECT_EQ(Elements(list), Values({0, 1, 2, 3, 4}));
    EXPECT_EQ(list.GetHead(), E(0));
    EXPECT_EQ(list.GetTail(), E(4));
}

TEST(PtrList, GetNextAndGetPrevReturnTheElementAndMoveThePosition) {
    CPtrList list;
    Fill(list, 2);
    POSITION pos = list.GetHeadPosition();
    EXPECT_EQ(list.GetNext(pos), E(0));
    // The position is passed by reference and has already moved on when the call returns. After
    // the last element it is null, which is what ends the loops in Elements.
    EXPECT_EQ(pos, list.GetTailPosition());
    EXPECT_EQ(list.GetNext(pos), E(1));
    EXPECT_EQ(pos, nullptr);

    pos = list.GetTailPosition();
    EXPECT_EQ(list.GetPrev(pos), E(1));
    EXPECT_EQ(list.GetPrev(pos), E(0));
    EXPECT_EQ(pos, nullptr);
}

TEST(PtrList, RemoveHeadAndRemoveTailOnAnEmptyListReturnNull) {
    CPtrList list;
    EXPECT_EQ(list.RemoveHead(), nullptr);
    EXPECT_EQ(list.RemoveTail(), nullptr);

    list.AddTail(E(0));
    list.AddTail(E(1));
    EXPECT_EQ(list.RemoveTail(), E(1));
    EXPECT_EQ(list.RemoveHead(), E(0));
    // Taking out the last node must also reset both end positions; a stale head or tail would make
    // this call return an old element instead of null.
    EXPECT_EQ(list.RemoveHead(), nullptr);
    EXPECT_EQ(list.RemoveTail(), nullptr);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.GetTailPosition(), nullptr);
}

TEST(PtrList, NullPositionsAndAnEmptyListReadAsNull) {
    CPtrList list;
    const CPtrList& constList = list;
    EXPECT_EQ(constList.GetHead(), nullptr);
    EXPECT_EQ(constList.GetTail(), nullptr);
    EXPECT_EQ(list.GetHead(), nullptr);
    POSITION pos = nullptr;
    // Stepping from a null position must yield null and leave the position usable, as it is passed
    // straight on to GetPrev.
    EXPECT_EQ(list.GetNext(pos), nullptr);
    EXPECT_EQ(list.GetPrev(pos), nullptr);
    EXPECT_EQ(list.GetAt(nullptr), nullptr);
    list.SetAt(nullptr, E(0));
    list.RemoveAt(nullptr);
    EXPECT_EQ(CPtrList::NextPosition(nullptr), nullptr);
    EXPECT_EQ(CPtrList::PrevPosition(nullptr), nullptr);
    EXPECT_TRUE(list.IsEmpty());
}

TEST(PtrList, PositionsOfOtherNodesStayValidWhileNodesComeAndGo) {
    CPtrList list;
    POSITION pos0 = list.AddTail(E(0));
    POSITION pos1 = list.AddTail(E(1));
    POSITION pos2 = list.AddTail(E(2));

    // Freeing a node first makes it available for reuse by the additions below, while pos1 and
    // pos2 must go on naming their own nodes.
    list.RemoveAt(pos0);
    // Enough new nodes on both sides to take several further blocks.
    for (int i = 10; i < 40; ++i) {
        list.AddHead(E(i));
        list.AddTail(E(i + 20));
    }
    for (int i = 0; i < 15; ++i) {
        list.RemoveHead();
        list.RemoveTail();
    }
    // The loop above removed only half of the nodes added at each end, so pos1 and pos2 still have
    // neighbours on both sides and these insertions link into the middle.
    list.InsertBefore(pos1, E(3));
    list.InsertAfter(pos2, E(4));

    EXPECT_EQ(list.GetAt(pos1), E(1));
    EXPECT_EQ(list.GetAt(pos2), E(2));
    EXPECT_EQ(list.GetAt(CPtrList::PrevPosition(pos1)), E(3));
    EXPECT_EQ(CPtrList::NextPosition(pos1), pos2);
    EXPECT_EQ(list.GetAt(CPtrList::NextPosition(pos2)), E(4));

    list.RemoveAt(pos1);
    EXPECT_EQ(list.GetAt(pos2), E(2));
    EXPECT_EQ(list.GetAt(CPtrList::PrevPosition(pos2)), E(3));
    // 3 - 1 + 60 - 30 + 2 - 1 = 33: the three first nodes, pos0 removed, 30 pairs added, 15 pairs
    // removed, two inserted, pos1 removed.
    EXPECT_EQ(list.GetCount(), 33);
}

TEST(PtrList, FindSearchesFromTheHeadOrAfterAPosition) {
    CPtrList list;
    POSITION first = list.AddTail(E(0));
    list.AddTail(E(1));
    POSITION second = list.AddTail(E(0));

    EXPECT_EQ(list.Find(E(0)), first);
    // The search begins after the given position, not at it; otherwise it would return first
    // again, and a caller stepping through equal elements would never advance.
    EXPECT_EQ(list.Find(E(0), first), second);
    EXPECT_EQ(list.Find(E(0), second), nullptr);
    EXPECT_EQ(list.Find(E(9)), nullptr);
}

TEST(PtrList, FindIndexCountsFromTheHeadAndIsNullOutOfRange) {
    CPtrList list;
    Fill(list, 3);
    struct Case { int nIndex; void* element; };
    for (const Case& c : {Case{-1, nullptr}, Case{0, E(0)}, Case{2, E(2)}, Case{3, nullptr},
                          Case{INT_MAX, nullptr}}) {
        SCOPED_TRACE(c.nIndex);
        POSITION pos = list.FindIndex(c.nIndex);
        // GetAt gives null for a null position, so the element check alone could not tell a
        // missing position from a node holding null.
        EXPECT_EQ(pos == nullptr, c.element == nullptr);
        EXPECT_EQ(list.GetAt(pos), c.element);
    }
}

TEST(PtrList, ContainsOnlyItsOwnLinkedNodes) {
    CPtrList list, other;
    POSITION pos0 = list.AddTail(E(0));
    POSITION pos1 = list.AddTail(E(1));
    POSITION foreign = other.AddTail(E(0));

    EXPECT_TRUE(list.Contains(pos0));
    EXPECT_TRUE(list.Contains(pos1));
    // Both lists hold E(0), so this shows that membership goes by node and not by the element
    // stored there.
    EXPECT_FALSE(list.Contains(foreign));
    EXPECT_FALSE(list.Contains(nullptr));
    // pos1 stays linked so that the list does not become empty, since emptying it would release
    // its blocks along with the node that pos0 names.
    list.RemoveAt(pos0);
    EXPECT_FALSE(list.Contains(pos0));
}

TEST(PtrList, AllocatesNodesInBlocksOfTheBlockSize) {
    for (int nBlockSize : {10, 3}) {
        SCOPED_TRACE(nBlockSize);
        CPtrList list(nBlockSize);
        const int64_t nBefore = LiveAllocations();
        list.AddTail(E(0));
        const int64_t nOneBlock = LiveAllocations();
        EXPECT_GT(nOneBlock, nBefore);
        // With a block size of 3, the first AddTail takes a block and these 2 use up the rest of
        // it, so the count stands still until the fourth node.
        Fill(list, nBlockSize - 1);
        EXPECT_EQ(LiveAllocations(), nOneBlock);
        list.AddTail(E(0));
        EXPECT_GT(LiveAllocations(), nOneBlock);
    }
}

TEST(PtrList, ReusesFreedNodesWithoutAllocating) {
    CPtrList list;
    list.AddTail(E(0));
    Fill(list, 25);
    // One element is kept because an emptied list gives its blocks back, and the cycles below
    // would then have to allocate again.
    while (list.GetCount() > 1)
        list.RemoveTail();
    const int64_t nAllocated = LiveAllocations();

    // Each cycle grows the list from 1 to 26 nodes, the same peak as before, so the freed nodes
    // are just enough.
    for (int cycle = 0; cycle < 1000; ++cycle) {
        for (int i = 0; i < 25; ++i) {
            if (i % 2)
                list.AddHead(E(i));
            else
                list.AddTail(E(i));
        }
        // Even steps take the tail and odd ones the head: 13 and 12 removals, matching the 13 tail
        // and 12 head additions, so the original node is the one left.
        for (int i = 0; i < 25; ++i)
            list.RemoveAt(list.FindIndex(i % 2 ? 0 : list.GetCount() - 1));
    }
    EXPECT_EQ(LiveAllocations(), nAllocated);
    EXPECT_EQ(Elements(list), Values({0}));
}

TEST(PtrList, FreesEveryBlockWhenEmptiedOrDestroyed) {
    // Counted before the list exists, so the same figure serves for RemoveAll, for removal one by
    // one and, after the scope closes, for the destructor.
    const int64_t nBefore = LiveAllocations();
    {
        CPtrList list;
        Fill(list, 25);
        list.RemoveAll();
        EXPECT_EQ(LiveAllocations(), nBefore);

        Fill(list, 25);
        // A null return means an empty list here only because Fill never stores a null element.
        while (list.RemoveHead() != nullptr) {
        }
        EXPECT_EQ(LiveAllocations(), nBefore);

        Fill(list, 25);
    }
    EXPECT_EQ(LiveAllocations(), nBefore);
}

TEST(PtrList, FailedBlockAllocationLeavesTheListUnchanged) {
    CPtrList list;
    Fill(list, 10);  // one full block: the next node needs a new one
    const std::vector<void*> before = Elements(list);
    // Taken before the failures and used again after them, to show that the position survives and
    // still accepts an insertion.
    POSITION mid = list.FindIndex(5);

    // nAllowed 1 lets the block's header succeed and fails its nodes.
    for (int nAllowed : {0, 1}) {
        SCOPED_TRACE(nAllowed);
        const int64_t nAllocated = LiveAllocations();
        EXPECT_TRUE(RaisesMemoryException([&] { list.AddTail(E(20)); }, nAllowed));
        EXPECT_TRUE(RaisesMemoryException([&] { list.AddHead(E(20)); }, nAllowed));
        EXPECT_TRUE(RaisesMemoryException([&] { list.InsertBefore(mid, E(20)); }, nAllowed));
        EXPECT_TRUE(RaisesMemoryException([&] { list.InsertAfter(nullptr, E(20)); }, nAllowed));
        // When the header was allocated but the nodes were not, the header must be released again,
        // or the count would be one higher after each attempt.
        EXPECT_EQ(LiveAllocations(), nAllocated);
    }
    EXPECT_EQ(Elements(list), before);
    EXPECT_EQ(list.GetAt(mid), E(5));

    list.InsertAfter(mid, E(20));
    EXPECT_EQ(list.GetAt(CPtrList::NextPosition(mid)), E(20));
}

TEST(PtrList, AddsFromAPartlyUsedBlockWhileMemoryIsOut) {
    CPtrList list;
    Fill(list, 3);
    // Three nodes of a ten-node block are in use, so the fourth needs no allocation and the
    // callable must finish without an exception.
    EXPECT_FALSE(RaisesMemoryException([&] { list.AddTail(E(3)); }));
    EXPECT_EQ(Elements(list), Values({0, 1, 2, 3}));
}

// ---------------------------------------------------------------------------
// Indexes

// An index hears of every element that enters or leaves, by each way in and
// out, while the node is linked; a replaced element leaves and its successor
// enters.
TEST(ObList, TellsItsIndexOfEveryElementThatComesAndGoes) {
    struct Log : CListIndex {
        void OnLinked(POSITION pos, void* element) noexcept override {
            entries.push_back({'+', element});
            EXPECT_EQ(list->GetAt(pos), element);
        }
        void OnUnlinking(POSITION pos, void* element) noexcept override {
            entries.push_back({'-', element});
            EXPECT_EQ(list->GetAt(pos), element);
        }
        std::vector<std::pair<char, void*>> entries;
        CObList* list = nullptr;
    } log;
    // Declared, like log, outside the inner scope, so that the index and the elements outlive the
    // list, whose destructor still reports the elements it holds.
    CObArray a, b, c, d, e;
    {
        CObList list;
        log.list = &list;
        list.SetIndex(&log);
        POSITION pa = list.AddTail(&a);
        list.AddHead(&b);
        list.InsertBefore(pa, &c);
        list.InsertAfter(pa, &d);
        // Order before this call is b c a d. The replacement reports a leaving while the node
        // still holds it, then e entering at the same position.
        list.SetAt(pa, &e);
        list.RemoveAt(pa);
        list.RemoveHead();
        list.RemoveTail();
        // After the removals only c is left; a joins it, and both stay in so that the destructor
        // produces the last two entries, c and then a.
        list.AddTail(&a);
    }
    using Entry = std::pair<char, void*>;
    EXPECT_EQ(log.entries, (std::vector<Entry>{{'+', &a}, {'+', &b}, {'+', &c}, {'+', &d},
                                               {'-', &a}, {'+', &e}, {'-', &e}, {'-', &b},
                                               {'-', &d}, {'+', &a}, {'-', &c}, {'-', &a}}));
}

// ---------------------------------------------------------------------------
// Arrays

namespace {

// These pointers do not lead to real objects. They may be stored and compared, but calling a
// member through one would be undefined behaviour.
CObject* O(int i) { return reinterpret_cast<CObject*>(E(i)); }

std::vector<CObject*> Places(const CObArray& a) {
    return std::vector<CObject*>(a.GetData(), a.GetData() + a.GetSize());
}

std::vector<DWORD> Places(const CDWordArray& a) {
    return std::vector<DWORD>(a.GetData(), a.GetData() + a.GetSize());
}

}  // namespace

TEST(ObArray, InsertAtOrPastTheEndGrowsWithNullPlaces) {
    CObArray a;
    a.Add(O(0));
    a.Add(O(1));
    // Two elements and an index of 5 give a size of 6: places 2 to 4 are filled with null and the
    // new element lands at 5.
    a.InsertAt(5, O(5));
    EXPECT_EQ(Places(a), (std::vector<CObject*>{O(0), O(1), nullptr, nullptr, nullptr, O(5)}));
    a.InsertAt(a.GetSize(), O(6));
    EXPECT_EQ(a.GetUpperBound(), 6);
    EXPECT_EQ(a.GetAt(6), O(6));

    CObArray b;
    // The count adds to the index, so an empty array grows to 1 + 2 = 3 places, with null only in
    // the gap before the index.
    b.InsertAt(1, O(1), 2);
    EXPECT_EQ(Places(b), (std::vector<CObject*>{nullptr, O(1), O(1)}));
}

TEST(ObArray, InsertAtInsideShiftsThePlacesUp) {
    CObArray a;
    a.Add(O(0));
    a.Add(O(3));
    // The element at index 1 moves up by the count, to index 3, and both freed places receive the
    // same new element.
    a.InsertAt(1, O(1), 2);
    EXPECT_EQ(Places(a), (std::vector<CObject*>{O(0), O(1), O(1), O(3)}));
    a.InsertAt(0, O(9));
    EXPECT_EQ(a[0], O(9));
    EXPECT_EQ(a.GetSize(), 5);
}

TEST(DWordArray, SetAtGrowAndSetSizeGrowWithZeroes) {
    CDWordArray a;
    a.SetAtGrow(3, 7);
    EXPECT_EQ(Places(a), (std::vector<DWORD>{0, 0, 0, 7}));
    // An index inside the array only overwrites that place; the size stays at 4.
    a.SetAtGrow(1, 5);
    EXPECT_EQ(Places(a), (std::vector<DWORD>{0, 5, 0, 7}));
    a.SetSize(6);
    EXPECT_EQ(Places(a), (std::vector<DWORD>{0, 5, 0, 7, 0, 0}));
    a.SetSize(2);
    EXPECT_EQ(Places(a), (std::vector<DWORD>{0, 5}));
    // Add returns the index of the new element, which after shrinking to two places is 2.
    EXPECT_EQ(a.Add(9), 2);
}

TEST(DWordArray, RemoveAtTakesOutARangeAndIgnoresOneOutside) {
    CDWordArray a;
    for (DWORD v : {10u, 11u, 12u, 13u})
        a.Add(v);
    struct Case { int nIndex, nCount; };
    // A range that runs past the end, such as index 3 with count 2 in four elements, is refused
    // whole and not cut short. The INT_MAX cases would overflow an int if index and count were
    // simply added.
    for (const Case& c : {Case{-1, 1}, Case{4, 1}, Case{3, 2}, Case{0, 0}, Case{0, -1},
                          Case{1, INT_MAX}, Case{INT_MAX, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.nIndex << ", " << c.nCount);
        a.RemoveAt(c.nIndex, c.nCount);
        EXPECT_EQ(Places(a), (std::vector<DWORD>{10, 11, 12, 13}));
    }
    a.RemoveAt(1, 2);
    EXPECT_EQ(Places(a), (std::vector<DWORD>{10, 13}));
    a.RemoveAt(1);
    EXPECT_EQ(Places(a), (std::vector<DWORD>{10}));
}

TEST(DWordArray, NegativeIndexesAndCountsChangeNothing) {
    CDWordArray a;
    a.Add(1);
    // The second argument is the value and the third the count, so this line tests a negative
    // index and the next two a count of zero and below.
    a.InsertAt(-1, 2);
    a.InsertAt(0, 2, 0);
    a.InsertAt(0, 2, -3);
    a.SetAtGrow(-1, 2);
    a.SetSize(-1);
    EXPECT_EQ(Places(a), (std::vector<DWORD>{1}));
}

TEST(ArrayOf, FailedGrowthLeavesTheArrayUnchanged) {
    CDWordArray a;
    // The size is set in one step and not by repeated Add, because the last check below needs an
    // array with no spare room: Add must have to allocate to fail.
    a.SetSize(4);
    for (int i = 0; i < 4; ++i)
        a[i] = (DWORD)(i + 1);
    const std::vector<DWORD> before = Places(a);

    EXPECT_TRUE(RaisesMemoryException([&] { a.SetSize(1000); }));
    EXPECT_TRUE(RaisesMemoryException([&] { a.SetAtGrow(1000, 9); }));
    EXPECT_TRUE(RaisesMemoryException([&] { a.InsertAt(1000, 9); }));
    // An insertion in the middle must obtain its memory before shifting anything, or the elements
    // after index 1 would already have moved when the exception is raised.
    EXPECT_TRUE(RaisesMemoryException([&] { a.InsertAt(1, 9, 1000); }));
    EXPECT_TRUE(RaisesMemoryException([&] { a.Add(9); }));
    EXPECT_EQ(Places(a), before);

    CObArray objects;
    EXPECT_TRUE(RaisesMemoryException([&] { objects.InsertAt(3, O(1)); }));
    EXPECT_TRUE(objects.IsEmpty());
}

TEST(ArrayOf, GrowthBeyondAnIntIndexRaisesMemoryException) {
    CDWordArray a;
    a.Add(1);
    // The sizes needed are INT_MAX + 2, then INT_MAX + 1 twice, none of which an int can hold. The
    // array must refuse them instead of wrapping to a small or negative size.
    EXPECT_TRUE(RaisesMemoryException([&] { a.InsertAt(INT_MAX, 2, 2); }, -1));
    EXPECT_TRUE(RaisesMemoryException([&] { a.InsertAt(0, 2, INT_MAX); }, -1));
    EXPECT_TRUE(RaisesMemoryException([&] { a.SetAtGrow(INT_MAX, 2); }, -1));
    EXPECT_EQ(Places(a), (std::vector<DWORD>{1}));
}

TEST(Collections, RunTimeClassRecordsNameEachClass) {
    CPtrList ptrList;
    CObList obList;
    CObArray obArray;
    CDWordArray dwordArray;
    struct Case { const CObject* pObject; const char* pszName; };
    for (const Case& c : {Case{&ptrList, "CPtrList"}, Case{&obList, "CObList"},
                          Case{&obArray, "CObArray"}, Case{&dwordArray, "CDWordArray"}}) {
        SCOPED_TRACE(c.pszName);
        const CRuntimeClass* pClass = c.pObject->GetRuntimeClass();
        EXPECT_STREQ(pClass->m_lpszClassName, c.pszName);
        EXPECT_TRUE(c.pObject->IsKindOf(RUNTIME_CLASS(CObject)));
        EXPECT_FALSE(c.pObject->IsSerializable());
    }
    // A CObList does not count as a CPtrList at run time, so code must not use IsKindOf with
    // CPtrList to recognise both lists.
    EXPECT_FALSE(obList.IsKindOf(RUNTIME_CLASS(CPtrList)));
}

// ---- CFlatMap ----

// Long random runs of insertions and removals over a small key range (so that
// runs of neighbours form and removals must move entries back) agree with a
// reference map at every step.
TEST(FlatMap, AgreesWithAReferenceMapOverRandomEdits) {
    CFlatMap<LONG, int> map;
    std::map<LONG, int> reference;
    // The fixed seed repeats the same sequence on every run, so a step number printed by a failure
    // can be reproduced.
    std::mt19937 random(5);
    for (int step = 0; step < 200000; ++step) {
        // Keys run from -1500 to 1499. The cast comes before the subtraction because the
        // generator's result is unsigned and would wrap instead of going negative.
        const LONG key = (LONG)(random() % 3000) - 1500;
        switch (random() % 3) {
        case 0:
            // Both calls leave an existing key's value alone, so the stored step is that of the
            // first insertion since the key was last removed; the value check below relies on
            // this.
            map.FindOrInsert(key, step);
            reference.emplace(key, step);
            break;
        case 1:
            map.Remove(key);
            reference.erase(key);
            break;
        default: {
            const int* pFound = map.Find(key);
            auto it = reference.find(key);
            ASSERT_EQ(pFound != nullptr, it != reference.end()) << "step " << step;
            if (pFound != nullptr) {
                ASSERT_EQ(*pFound, it->second);
            }
        }
        }
        // Checked after each step, so inserting a key twice or removing an absent one must not
        // change the count.
        ASSERT_EQ(map.GetCount(), reference.size());
    }
    for (const auto& entry : reference)
        ASSERT_NE(map.Find(entry.first), nullptr);
    map.RemoveAll();
    EXPECT_EQ(map.Find(0), nullptr);
    EXPECT_EQ(map.GetCount(), 0u);
}

TEST(FlatMap, FailedGrowthLeavesTheMapAsItWas) {
    CFlatMap<const void*, DWORD> map;
    static char s_objects[64];
    for (int i = 0; i < 8; ++i)
        map.FindOrInsert(&s_objects[i], (DWORD)i);  // full to half of 16
    EXPECT_TRUE(failing_new::RaisesMemoryException([&] { map.FindOrInsert(&s_objects[8], 8); }));
    EXPECT_EQ(map.GetCount(), 8u);
    // The failed key must not be found either: growth has to succeed before the entry is placed or
    // counted.
    EXPECT_EQ(map.Find(&s_objects[8]), nullptr);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(*map.Find(&s_objects[i]), (DWORD)i);
}
