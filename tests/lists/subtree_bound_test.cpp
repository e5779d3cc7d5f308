// The next-boundary search over the subtree bounds against a plain recursive
// walk, after every edit of long random runs: insertions, removals and moves
// of whole subtrees, retimes through the list and in place, extents, child
// places, the bound flag, cuemarks in several places, copies and loads into
// a placed cuemark, and a cycle of lists.
#include <random>
#include <set>

#include "cuemark/com_ptr.h"
#include "cuemark/tree_walk.h"
#include "enum/time_queries.h"
#include "event_fixture.h"
#include "persist/stream_io.h"
#include "support/failing_new.h"

namespace {

// Candidate and merge exactly as the search is specified, by recursion.
void Merge(const cTimecode& tAfter, const cCuemark* pEvent, cTimecode* pResult, BOOL* pFound) {
    cTimecode t;
    if (tAfter < pEvent->Start())
        t = pEvent->Start();
    else if (tAfter < pEvent->GetEnd())
        t = pEvent->GetEnd();
    else
        return;
    if (!*pFound || !(*pResult < t))
        *pResult = t;
    *pFound = TRUE;
}

void WalkForBoundary(const cCuemarkList& list, const cTimecode& tAfter, cTimecode* pResult,
                     BOOL* pFound, std::set<const cCuemarkList*>& path) {
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        const cCuemark* pEvent = list.GetNextEvent(pos);
        if (tAfter > pEvent->GetEnd() || !pEvent->IsBoundToParent())
            continue;
        Merge(tAfter, pEvent, pResult, pFound);
        const cCuemarkList* pSub = &pEvent->SubEvents();
        if (path.insert(pSub).second) {
            WalkForBoundary(*pSub, tAfter, pResult, pFound, path);
            path.erase(pSub);
        }
        for (int i = 0; i < pEvent->Children().GetSize(); ++i)
            if (const cCuemark* pChild = pEvent->Children()[i])
                Merge(tAfter, pChild, pResult, pFound);
    }
}

class SubtreeBound : public EventTest {
protected:
    void TearDown() override {
        for (cCuemark* pEvent : m_made)
            pEvent->ExternalRelease();
        m_made.clear();
        EventTest::TearDown();
    }

    cCuemark* Make() {
        cCuemark* pEvent = NewEvent(0, 0);
        pEvent->SetTimes(RandomTime(), RandomDuration());
        pEvent->SubEvents().m_bAllowOverlap = TRUE;
        if (m_random() % 5 == 0)
            pEvent->SubEvents().SetOrdered(FALSE);
        m_made.push_back(pEvent);
        return pEvent;
    }
    // Hundredths over 200 s, with ticks within the hundredth that make ties
    // of differing times.
    cTimecode RandomTime() {
        static const LONGLONG kWithin[] = {0, 1, 50000, 99999};
        return cTimecode((LONGLONG)(m_random() % 20000) * 100000 + kWithin[m_random() % 4]);
    }
    cTimecode RandomDuration() {
        const LONGLONG ll = (LONGLONG)(m_random() % 1500) * 100000 + (LONGLONG)(m_random() % 3);
        return cTimecode(m_random() % 40 == 0 ? -ll : ll);
    }

    // Every cuemark below pTop (the root), each once.
    std::vector<cCuemark*> Placed(cCuemark* pTop = nullptr) {
        std::vector<cCuemark*> placed;
        WalkTree(pTop != nullptr ? pTop : m_pRoot, cWalkOrder{true, false, false, false, false},
                 [&](const cWalkPlace<cCuemark>&, cCuemark* p, cReach) {
                     placed.push_back(p);
                     return cWalkStep::kEnter;
                 });
        return placed;
    }
    // A subtree taken out earlier, of few enough cuemarks to copy or load.
    cCuemark* SmallTakenOut() {
        cCuemark* p = m_pool.empty() ? nullptr : m_pool[m_random() % m_pool.size()].Get();
        return p != nullptr && Placed(p).size() < 40 ? p : nullptr;
    }
    template <class T>
    T Pick(const std::vector<T>& from) {
        return from[m_random() % from.size()];
    }
    // A container: the root often, so that the top list grows long.
    cCuemark* Container(const std::vector<cCuemark*>& placed) {
        return placed.empty() || m_random() % 3 == 0 ? m_pRoot : Pick(placed);
    }
    cCuemark* ElementOf(cCuemark* pHolder) {
        const std::vector<cCuemark*> elements = Elements(pHolder->SubEvents());
        return elements.empty() ? nullptr : Pick(elements);
    }

    void Edit() {
        const std::vector<cCuemark*> placed = Placed();
        cCuemark* pHolder = Container(placed);
        cCuemark* pEvent = ElementOf(pHolder);
        RaisedCode([&] { Edit(placed, pHolder, pEvent); });
    }

    void Edit(const std::vector<cCuemark*>& placed, cCuemark* pHolder, cCuemark* pEvent) {
        // A tree past 2,000 cuemarks mostly loses subtrees until it is smaller.
        const unsigned nCase = placed.size() > 2000 && m_random() % 2 ? 4 : m_random() % 17;
        switch (nCase) {
        case 0:
        case 1:
        case 2:
            pHolder->InsertSubEvent(RetainRef(Make()), nullptr);
            break;
        case 3:  // at the tail, whatever its time
            pHolder->SubEvents().AppendEvent(RetainRef(Make()), TRUE);
            break;
        case 4:  // a whole subtree goes, perhaps to come back elsewhere
            if (pEvent != nullptr) {
                cComPtr<cCuemark> taken;
                pHolder->DetachSubEvent(pEvent, taken);
                if (taken && m_random() % 2 == 0)
                    m_pool.push_back(std::move(taken));
                else if (cCuemark* pTo = Container(Placed()); taken && !pEvent->ContainsInTree(pTo))
                    pTo->InsertSubEvent(std::move(taken), nullptr);
            }
            break;
        case 5:
            if (pEvent != nullptr)
                pHolder->ChangeSubEventTime(
                    pEvent, m_random() % 2 ? RandomTime() : RandomDuration(), (int)(m_random() % 2));
            break;
        case 6:  // in place, the list's order left as it is
            if (pEvent != nullptr)
                pEvent->SetTimes(RandomTime(), RandomDuration());
            break;
        case 7:
            if (pEvent != nullptr)
                pEvent->RecalcExtent();
            break;
        case 8:
            if (pEvent != nullptr) {
                cCuemark* pChild = NewEvent(0, 0);
                m_made.push_back(pChild);
                pChild->SetTimes(RandomTime(), RandomDuration());
                if (m_random() % 2)
                    pEvent->Children().Add(RetainRef(pChild));
                else
                    pEvent->Children().InsertAt((int)(m_random() % 3), RetainRef(pChild));
            }
            break;
        case 9:
            if (pEvent != nullptr && pEvent->Children().GetSize() > 0) {
                if (m_random() % 2)
                    pEvent->Children().RemoveAll();
                else if (cCuemark* pChild = pEvent->Children()[0])
                    pChild->SetTimes(RandomTime(), RandomDuration());
            }
            break;
        case 10:
            if (pEvent != nullptr)
                pEvent->SetBoundFlag(!pEvent->IsBoundToParent());
            break;
        case 11:  // a second place, never below itself
            if (pEvent != nullptr) {
                cCuemark* pOther = Container(placed);
                if (!pEvent->ContainsInTree(pOther))
                    pOther->SubEvents().AppendEvent(RetainRef(pEvent), TRUE);
            }
            break;
        case 12:  // a copy of a subtree taken out earlier, into a placed cuemark
            if (cCuemark* pSource = SmallTakenOut(); pEvent != nullptr && pSource != nullptr)
                if (!pSource->ContainsInTree(pEvent) && !pEvent->ContainsInTree(pSource))
                    pEvent->CopyFrom(*pSource);
            break;
        case 13:
            if (pEvent != nullptr)
                pHolder->SubEvents().RemoveEvent(pEvent);
            break;
        case 14:  // a taken-out subtree edited, then back in
            if (!m_pool.empty()) {
                cCuemark* pBack = m_pool[m_random() % m_pool.size()].Get();
                pBack->InsertSubEvent(RetainRef(Make()), nullptr);
                if (!pBack->ContainsInTree(pHolder))
                    pHolder->InsertSubEvent(RetainRef(pBack), nullptr);
            }
            break;
        case 15:
            if (pEvent != nullptr && pEvent->SubEvents().GetCount() > 0)
                pEvent->SubEvents().RemoveHead();
            break;
        case 16:  // a taken-out subtree saved and loaded into a placed cuemark
            if (cCuemark* pSource = SmallTakenOut(); pEvent != nullptr && pSource != nullptr) {
                if (pSource->ContainsInTree(pEvent) || pEvent->ContainsInTree(pSource))
                    break;
                IStream* pStream = nullptr;
                ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &pStream), S_OK);
                WriteCuemarkToStream(pSource, pStream, /*bSharesNothing=*/false);
                LARGE_INTEGER zero = {};
                pStream->Seek(zero, STREAM_SEEK_SET, nullptr);
                ReadCuemarkFromStream(pEvent, pStream);
                pStream->Release();
            }
            break;
        }
    }

    // The search agrees with the walk after times at random and at and
    // around the boundaries of cuemarks in the tree (below pFocus if given).
    void ExpectAgreement(cCuemark* pFocus = nullptr, int nQueries = 6) {
        const std::vector<cCuemark*> placed = Placed(pFocus);
        for (int i = 0; i < nQueries; ++i) {
            cTimecode tAfter = RandomTime();
            if (i % 2 == 1 && !placed.empty()) {
                const cCuemark* p = Pick(placed);
                static const LONGLONG kNear[] = {0, 1, -1, 100000, -100000};
                tAfter = cTimecode((m_random() % 2 ? p->Start() : p->GetEnd()).GetTicks() +
                                   kNear[m_random() % 5]);
            }
            cTimecode expected = TimeAt(1), found = TimeAt(1);
            BOOL bExpected = FALSE, bFound = FALSE;
            std::set<const cCuemarkList*> path{&m_pRoot->SubEvents()};
            WalkForBoundary(m_pRoot->SubEvents(), tAfter, &expected, &bExpected, path);
            EXPECT_EQ(FindNextBoundary(m_pRoot->SubEvents(), tAfter, &found, &bFound), bExpected);
            ASSERT_EQ(bFound, bExpected) << "after " << tAfter.GetTicks();
            ASSERT_EQ(found.GetTicks(), expected.GetTicks()) << "after " << tAfter.GetTicks();
        }
    }

    std::mt19937 m_random{20};
    std::vector<cCuemark*> m_made;  // their creation references
    std::vector<cComPtr<cCuemark>> m_pool;  // taken out of the tree
    cCuemark* m_pRoot = nullptr;
};

TEST_F(SubtreeBound, NextBoundaryAnswersAsTheWalkAfterEveryEdit) {
    for (unsigned nSeed : {1u, 2u, 3u}) {
        SCOPED_TRACE(nSeed);
        m_random.seed(nSeed);
        m_pRoot = Make();
        // Edits before the first search too, and a tree deep enough to have
        // long lists (a treap) at the top and below.
        for (int i = 0; i < 300; ++i)
            Edit();
        for (int nStep = 0; nStep < 1500 && !HasFatalFailure(); ++nStep) {
            Edit();
            ExpectAgreement();
        }
        m_pRoot->SubEvents().ReleaseAll();
        for (cComPtr<cCuemark>& pTaken : m_pool)
            pTaken->SubEvents().ReleaseAll();
        m_pool.clear();
    }
}

TEST_F(SubtreeBound, MemoryRunningOutInAnEditOrASearchLeavesTheAnswersTrue) {
    if (!failing_new::CanFail())
        GTEST_SKIP() << "allocations cannot be made to fail here";
    m_random.seed(9);
    m_pRoot = Make();
    for (int i = 0; i < 400; ++i)
        Edit();
    ExpectAgreement();
    for (int64_t k = 0; k < 48 && !HasFatalFailure(); ++k) {
        SCOPED_TRACE(k);
        // A small subtree, so that the list it goes into needs a bound of
        // its own, which has to be made then; its sub-event lies outside
        // its own times, so that only that bound holds it.
        cCuemark* pNew = Make();
        pNew->InsertSubEvent(RetainRef(Make()), nullptr);
        pNew->SetTimes(RandomTime(), RandomDuration());
        const std::vector<cCuemark*> placed = Placed();
        cCuemark* pHolder = Container(placed);
        cCuemark* pRetimed = Pick(placed);
        failing_new::FailOnce(k % 24);
        if (k % 2)
            pHolder->InsertSubEvent(RetainRef(pNew), nullptr);
        else  // no extent follows that would make the bounds again
            RaisedCode([&] { pHolder->SubEvents().AppendEvent(RetainRef(pNew), TRUE); });
        failing_new::Stop();
        ExpectAgreement(pHolder, 24);

        failing_new::FailOnce(k % 4);
        pRetimed->SetTimes(RandomTime(), RandomDuration());
        failing_new::Stop();
        ExpectAgreement();

        // The search raises the memory exception or answers as the walk.
        cTimecode result;
        BOOL bFound = FALSE;
        failing_new::FailOnce(k % 3);
        try {
            FindNextBoundary(m_pRoot->SubEvents(), RandomTime(), &result, &bFound);
        } catch (CException* e) {
            e->Delete();
        }
        failing_new::Stop();
        ExpectAgreement();
    }
    m_pRoot->SubEvents().ReleaseAll();
    m_pool.clear();
}

TEST_F(SubtreeBound, ACycleOfListsIsFollowedAsItChanges) {
    // A holds B, and B holds A again: the bounds of the cycle reach every time
    // that either list holds, and edits on the way round keep the answers true.
    m_pRoot = Make();
    cCuemark* pA = NewEvent(10, 10);
    cCuemark* pB = NewEvent(12, 1);
    m_made.insert(m_made.end(), {pA, pB});
    m_pRoot->SubEvents().AppendEvent(RetainRef(pA), FALSE);
    pA->SubEvents().AppendEvent(RetainRef(pB), FALSE);
    pB->SubEvents().AppendEvent(RetainRef(pA), FALSE);
    ExpectAgreement();
    for (int i = 0; i < 40; ++i) {
        cCuemark* pNew = Make();
        (i % 2 ? pA : pB)->SubEvents().AppendEvent(RetainRef(pNew), TRUE);
        if (i % 3 == 0)
            pB->SetTimes(RandomTime(), RandomDuration());
        if (i % 5 == 0)
            (i % 2 ? pB : pA)->SubEvents().RemoveHead();
        ExpectAgreement();
    }
    pA->SubEvents().ReleaseAll();
    pB->SubEvents().ReleaseAll();
    m_pRoot->SubEvents().ReleaseAll();
}

}  // namespace
