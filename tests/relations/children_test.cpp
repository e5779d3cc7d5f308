// The child array: ICuemarkChildren as a host sees it, the children following
// their parent's start, and the parent pointers restored after loading.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cuemark/cuemark_object.h"
#include "support/com_objects.h"
#include "support/cuemark_fixture.h"
#include "support/failing_new.h"

namespace {

const LONGLONG kTicksPerSecond = 10000000;

using test_com::RefCount;

// A COM object that is not a cuemark: it answers IUnknown only.
using test_com::cPlainObject;

class ChildArray : public cOwnedCuemarkTest {
protected:
    void TearDown() override {
        for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
            (*it)->Release();
        m_children.clear();
        cOwnedCuemarkTest::TearDown();
    }

    static cCuemark* Impl(IUnknown* pUnk) { return cCuemark::FromUnknown(pUnk); }
    ICuemarkChildren* ChildrenOf(ICuemark* pCuemark) {
        ICuemarkChildren* pChildren = nullptr;
        EXPECT_EQ(pCuemark->QueryInterface(IID_ICuemarkChildren, (void**)&pChildren), S_OK);
        m_children.push_back(pChildren);
        return pChildren;
    }
    // A container holding the given places in order (NULL: an empty place).
    ICuemarkChildren* ContainerOf(const std::vector<ICuemark*>& places) {
        ICuemarkChildren* pChildren = ChildrenOf(NewCuemark());
        for (size_t i = 0; i < places.size(); ++i) {
            if (places[i] != nullptr) {
                EXPECT_EQ(pChildren->InsertChild((LONG)i, places[i]), CM_S_OK);
            }
        }
        return pChildren;
    }
    // The places as the interface reports them; NULL for an empty place.
    static std::vector<ICuemark*> Places(ICuemarkChildren* pChildren) {
        LONG nCount = -1;
        EXPECT_EQ(pChildren->GetChildCount(&nCount), CM_S_OK);
        std::vector<ICuemark*> places;
        for (LONG i = 0; i < nCount; ++i) {
            ICuemark* pChild = nullptr;
            const HRESULT hr = pChildren->GetChild(i, (void**)&pChild);
            EXPECT_TRUE(hr == CM_S_OK || hr == CM_S_NOTATINDEX) << std::hex << hr;
            if (pChild != nullptr)
                pChild->Release();
            places.push_back(pChild);
        }
        return places;
    }
    static void SetStartTicks(ICuemark* pCuemark, LONGLONG llTicks) {
        Impl(pCuemark)->SetTimes(cTimecode(llTicks), Impl(pCuemark)->Duration());
    }
    static LONGLONG StartTicks(ICuemark* pCuemark) { return Impl(pCuemark)->Start().GetTicks(); }

    std::vector<ICuemarkChildren*> m_children;
};

TEST_F(ChildArray, InsertingPastTheEndFillsTheGapWithEmptyPlaces) {
    ICuemark* pChild = NewCuemark();
    ICuemarkChildren* pChildren = ChildrenOf(NewCuemark());
    EXPECT_EQ(pChildren->InsertChild(5, pChild), CM_S_OK);

    const std::vector<ICuemark*> expected = {nullptr, nullptr, nullptr, nullptr, nullptr, pChild};
    EXPECT_EQ(Places(pChildren), expected);
    void* pSentinel = &pChild;
    void* pGot = pSentinel;
    EXPECT_EQ(pChildren->GetChild(0, &pGot), CM_S_NOTATINDEX);
    EXPECT_EQ(pGot, pSentinel);
    EXPECT_EQ(pChildren->RemoveChild(0), CM_S_NOTATINDEX);
    EXPECT_EQ(pChildren->SwapChildren(0, 5), CM_E_EMPTYPLACE);
    LONG nCount = 0;
    EXPECT_EQ(pChildren->GetChildCount(&nCount), CM_S_OK);
    EXPECT_EQ(nCount, 6);
}

TEST_F(ChildArray, InsertingMovesLaterPlacesUpAndTakesAReference) {
    ICuemark* pA = NewCuemark();
    ICuemark* pB = NewCuemark();
    ICuemark* pX = NewCuemark();
    ICuemarkChildren* pChildren = ContainerOf({pA, pB});
    const ULONG nBefore = RefCount(pX);

    EXPECT_EQ(pChildren->InsertChild(0, pX), CM_S_OK);
    EXPECT_EQ(Places(pChildren), (std::vector<ICuemark*>{pX, pA, pB}));
    EXPECT_EQ(RefCount(pX), nBefore + 1);
    EXPECT_EQ(Impl(pX)->GetParentCuemark(), Impl(pChildren));
    EXPECT_FALSE(Impl(pChildren)->IsModified());
    EXPECT_FALSE(Impl(pX)->IsModified());

    ICuemark* pY = NewCuemark();
    EXPECT_EQ(pChildren->InsertChild(3, pY), CM_S_OK);
    EXPECT_EQ(pChildren->InsertChild(1, pY), CM_S_OK);
    EXPECT_EQ(Places(pChildren), (std::vector<ICuemark*>{pX, pY, pA, pB, pY}));
}

TEST_F(ChildArray, RemovingReleasesTheChildWhichKeepsItsParentUntilThatIsGone) {
    ICuemark* pA = NewCuemark();
    ICuemark* pB = NewCuemark();
    ICuemark* pC = NewCuemark();
    // A container that the test alone holds, through its ICuemarkChildren.
    ICuemarkChildren* pChildren = nullptr;
    ICuemark* pContainer = (new cCuemark)->GetICuemark();
    ASSERT_EQ(pContainer->QueryInterface(IID_ICuemarkChildren, (void**)&pChildren), S_OK);
    pContainer->Release();
    for (LONG i = 0; i < 3; ++i)
        ASSERT_EQ(pChildren->InsertChild(i, std::vector<ICuemark*>{pA, pB, pC}[i]), CM_S_OK);
    const ULONG nBefore = RefCount(pB);

    EXPECT_EQ(pChildren->RemoveChild(1), CM_S_OK);
    EXPECT_EQ(Places(pChildren), (std::vector<ICuemark*>{pA, pC}));
    EXPECT_EQ(RefCount(pB), nBefore - 1);
    EXPECT_EQ(Impl(pB)->GetParentCuemark(), Impl(pChildren));
    ICuemark* pParent = nullptr;
    EXPECT_EQ(pB->GetParent(IID_ICuemark, (void**)&pParent), CM_S_OK);
    EXPECT_EQ(pParent, pContainer);
    pParent->Release();

    EXPECT_EQ(pChildren->Release(), 0u);
    pParent = nullptr;
    EXPECT_EQ(pB->GetParent(IID_ICuemark, (void**)&pParent), CM_E_NOPARENT);
    EXPECT_EQ(pParent, nullptr);
    EXPECT_EQ(RefCount(pA), 1u);
    EXPECT_EQ(RefCount(pC), 1u);
}

TEST_F(ChildArray, DestructionReleasesEachPlaceOnceAndSkipsEmptyOnes) {
    ICuemark* pA = NewCuemark();
    ICuemark* pB = NewCuemark();
    ICuemark* pContainer = (new cCuemark)->GetICuemark();
    ICuemarkChildren* pChildren = nullptr;
    ASSERT_EQ(pContainer->QueryInterface(IID_ICuemarkChildren, (void**)&pChildren), S_OK);
    pContainer->Release();
    ASSERT_EQ(pChildren->InsertChild(0, pA), CM_S_OK);
    ASSERT_EQ(pChildren->InsertChild(2, pA), CM_S_OK);
    ASSERT_EQ(pChildren->InsertChild(3, pB), CM_S_OK);
    EXPECT_EQ(RefCount(pA), 3u);
    EXPECT_EQ(RefCount(pB), 2u);

    pChildren->Release();
    EXPECT_EQ(RefCount(pA), 1u);
    EXPECT_EQ(RefCount(pB), 1u);
    EXPECT_EQ(Impl(pA)->GetParentCuemark(), nullptr);
}

TEST_F(ChildArray, ACuemarkInsertedTwiceHoldsTwoPlacesAndIsFoundAtTheLower) {
    ICuemark* pA = NewCuemark();
    ICuemark* pX = NewCuemark();
    ICuemarkChildren* pChildren = ContainerOf({pA});
    const ULONG nBefore = RefCount(pX);
    ASSERT_EQ(pChildren->InsertChild(1, pX), CM_S_OK);
    ASSERT_EQ(pChildren->InsertChild(3, pX), CM_S_OK);
    EXPECT_EQ(Places(pChildren), (std::vector<ICuemark*>{pA, pX, nullptr, pX}));
    EXPECT_EQ(RefCount(pX), nBefore + 2);

    LONG index = -7;
    EXPECT_EQ(pChildren->FindChild(pX, &index), CM_S_OK);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(pChildren->FindChild(pA, &index), CM_S_OK);
    EXPECT_EQ(index, 0);
}

TEST_F(ChildArray, FindingWhatIsNoChildGivesMinusOne) {
    ICuemarkChildren* pChildren = ContainerOf({NewCuemark()});
    cPlainObject plain;
    struct Case {
        const char* pszWhat;
        IUnknown* pCandidate;
        HRESULT hr;
    };
    for (const Case& c : {Case{"another cuemark", NewCuemark(), CM_S_UNCHANGED},
                          Case{"the container itself", Impl(pChildren)->GetUnknown(),
                               CM_S_UNCHANGED},
                          Case{"a plain object", &plain, CM_E_NOINTERFACE},
                          Case{"NULL", nullptr, CM_E_NULLPOINTER}}) {
        SCOPED_TRACE(c.pszWhat);
        LONG index = 42;
        EXPECT_EQ(pChildren->FindChild(c.pCandidate, &index), c.hr);
        EXPECT_EQ(index, -1);
    }
    EXPECT_EQ(plain.m_nRefs, 1u);
    EXPECT_EQ(pChildren->FindChild(m_owned.front(), nullptr), CM_E_NULLPOINTER);
}

TEST_F(ChildArray, SwappingExchangesTwoFilledPlaces) {
    ICuemark* pA = NewCuemark();
    ICuemark* pB = NewCuemark();
    ICuemark* pC = NewCuemark();
    ICuemarkChildren* pChildren = ContainerOf({pA, pB, nullptr, pC});
    struct Case {
        LONG i;
        LONG j;
        HRESULT hr;
    };
    const Case cases[] = {
        {2, 2, CM_E_BADINDEX},  {0, 0, CM_E_BADINDEX},   {-1, 0, CM_E_BADINDEX},
        {0, 4, CM_E_BADINDEX},  {4, -2, CM_E_BADINDEX},  {1, 2, CM_E_EMPTYPLACE},
        {2, 3, CM_E_EMPTYPLACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.i) + ", " + std::to_string(c.j));
        EXPECT_EQ(pChildren->SwapChildren(c.i, c.j), c.hr);
        EXPECT_EQ(Places(pChildren), (std::vector<ICuemark*>{pA, pB, nullptr, pC}));
    }
    const ULONG nA = RefCount(pA);
    EXPECT_EQ(pChildren->SwapChildren(0, 1), CM_S_OK);
    EXPECT_EQ(Places(pChildren), (std::vector<ICuemark*>{pB, pA, nullptr, pC}));
    EXPECT_EQ(pChildren->SwapChildren(3, 0), CM_S_OK);
    EXPECT_EQ(Places(pChildren), (std::vector<ICuemark*>{pC, pA, nullptr, pB}));
    EXPECT_EQ(RefCount(pA), nA);
    EXPECT_EQ(Impl(pA)->GetParentCuemark(), Impl(pChildren));
}

TEST_F(ChildArray, ReservedIsNotImplemented) {
    ICuemarkChildren* pChildren = ContainerOf({NewCuemark()});
    for (DWORD dw : {0u, 1u, 0xFFFFFFFFu})
        EXPECT_EQ(pChildren->Reserved(dw, ~dw), (HRESULT)0x804D4001);
}

TEST_F(ChildArray, IndexesOutsideTheArrayChangeNothing) {
    ICuemark* pA = NewCuemark();
    ICuemark* pX = NewCuemark();
    ICuemarkChildren* pChildren = ContainerOf({pA});
    const ULONG nX = RefCount(pX);
    EXPECT_EQ(pChildren->InsertChild(-1, pX), CM_E_BADINDEX);
    EXPECT_EQ(pChildren->InsertChild(0x7FFFFFFF, pX), CM_E_OUTOFMEMORY);
    for (LONG index : std::initializer_list<LONG>{-1, 1, 0x7FFFFFFF, (LONG)0x80000000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(pChildren->RemoveChild(index), CM_S_NOTATINDEX);
        void* pGot = nullptr;
        EXPECT_EQ(pChildren->GetChild(index, &pGot), CM_S_NOTATINDEX);
        EXPECT_EQ(pGot, nullptr);
    }
    EXPECT_EQ(Places(pChildren), (std::vector<ICuemark*>{pA}));
    EXPECT_EQ(RefCount(pX), nX);
    EXPECT_EQ(Impl(pX)->GetParentCuemark(), nullptr);
}

// Each allocation in turn fails once, growing past the end and inserting
// inside: a failed insertion leaves the array, the child's references and its
// parent as they were.
TEST_F(ChildArray, InsertingWhenMemoryRunsOutChangesNothing) {
    for (LONG index : {0, 1, 4}) {
        int nFailed = 0;
        for (int n = 1; n <= 4; ++n) {
            SCOPED_TRACE(std::to_string(index) + " failing allocation " + std::to_string(n));
            ICuemark* pA = NewCuemark();
            ICuemark* pX = NewCuemark();
            ICuemarkChildren* pChildren = ContainerOf({pA});
            const ULONG nX = RefCount(pX);
            failing_new::FailOnce(n - 1);
            const HRESULT hr = pChildren->InsertChild(index, pX);
            failing_new::Stop();
            if (hr == CM_S_OK) {
                EXPECT_EQ(RefCount(pX), nX + 1);
                continue;
            }
            ++nFailed;
            EXPECT_EQ(hr, CM_E_OUTOFMEMORY);
            EXPECT_EQ(Places(pChildren), (std::vector<ICuemark*>{pA}));
            EXPECT_EQ(RefCount(pX), nX);
            EXPECT_EQ(Impl(pX)->GetParentCuemark(), nullptr);
        }
        EXPECT_GE(nFailed, 1);
    }
}

TEST_F(ChildArray, OnlyCuemarksOfThisModuleAreInserted) {
    ICuemarkChildren* pChildren = ContainerOf({});
    cPlainObject plain;
    EXPECT_EQ(pChildren->InsertChild(0, &plain), CM_E_NOINTERFACE);
    EXPECT_EQ(pChildren->InsertChild(0, nullptr), CM_E_NULLPOINTER);
    EXPECT_EQ(plain.m_nRefs, 1u);
    EXPECT_TRUE(Places(pChildren).empty());
}

TEST_F(ChildArray, GetChildHandsOutICuemarkWithAReference) {
    ICuemark* pChild = NewCuemark();
    ICuemarkChildren* pChildren = ContainerOf({pChild});
    const ULONG nBefore = RefCount(pChild);
    IUnknown* pGot = nullptr;
    EXPECT_EQ(pChildren->GetChild(0, (void**)&pGot), CM_S_OK);
    EXPECT_EQ((void*)pGot, (void*)pChild);
    EXPECT_EQ(RefCount(pChild), nBefore + 1);
    pGot->Release();
}

TEST_F(ChildArray, NullOutPointersAreNeverWrittenThrough) {
    ICuemarkChildren* pChildren = ContainerOf({NewCuemark()});
    EXPECT_EQ(pChildren->GetChild(0, nullptr), CM_E_NULLPOINTER);
    EXPECT_EQ(pChildren->GetChildCount(nullptr), CM_E_NULLPOINTER);
    EXPECT_EQ(pChildren->FindChild(m_owned.front(), nullptr), CM_E_NULLPOINTER);
}

TEST_F(ChildArray, ShiftMovesOnlyTheDirectChildrenAndOnlyForTheStart) {
    ICuemark* pFirst = NewCuemark();
    ICuemark* pSecond = NewCuemark();
    ICuemark* pGrandchild = NewCuemark();
    SetStartTicks(pFirst, 1 * kTicksPerSecond);
    SetStartTicks(pSecond, 3 * kTicksPerSecond);
    SetStartTicks(pGrandchild, 4 * kTicksPerSecond);
    Impl(pFirst)->SetTimes(Impl(pFirst)->Start(), cTimecode(5 * kTicksPerSecond));
    ICuemarkChildren* pGrandparent = ContainerOf({pFirst, nullptr, pSecond});
    ASSERT_EQ(ChildrenOf(pFirst)->InsertChild(0, pGrandchild), CM_S_OK);
    cCuemark* pImpl = Impl(pGrandparent);

    EXPECT_EQ(pImpl->ShiftChildren(cTimecode(2 * kTicksPerSecond), 0), 0);
    EXPECT_EQ(StartTicks(pFirst), 3 * kTicksPerSecond);
    EXPECT_EQ(StartTicks(pSecond), 5 * kTicksPerSecond);
    EXPECT_EQ(StartTicks(pGrandchild), 4 * kTicksPerSecond);
    EXPECT_EQ(Impl(pFirst)->Duration().GetTicks(), 5 * kTicksPerSecond);
    EXPECT_FALSE(Impl(pFirst)->IsModified());

    for (int nWhich : {1, 2, -1}) {
        EXPECT_EQ(pImpl->ShiftChildren(cTimecode(2 * kTicksPerSecond), nWhich), 0);
        EXPECT_EQ(StartTicks(pFirst), 3 * kTicksPerSecond);
    }
    EXPECT_EQ(pImpl->ShiftChildren(cTimecode(-7 * kTicksPerSecond), 0), 0);
    EXPECT_EQ(StartTicks(pFirst), -4 * kTicksPerSecond);
    EXPECT_EQ(StartTicks(pSecond), -2 * kTicksPerSecond);
}

// A root whose children and sub-events have lost their parent pointers, as
// after loading: the walk restores them through both kinds of relation.
TEST_F(ChildArray, RestoringParentsWalksChildrenAndSubEventsAndMarksEach) {
    ICuemark* pFirst = NewCuemark();
    ICuemark* pSecond = NewCuemark();
    ICuemark* pGrandchild = NewCuemark();
    ICuemark* pUnderSub = NewCuemark();
    ICuemarkChildren* pRoot = ContainerOf({pFirst, nullptr, pSecond});
    ASSERT_EQ(ChildrenOf(pFirst)->InsertChild(0, pGrandchild), CM_S_OK);
    cCuemark* pSub = new cCuemark;  // its creation reference goes to the list
    Impl(pRoot)->SubEvents().AddTail(pSub);
    ASSERT_EQ(ChildrenOf(pSub->GetICuemark())->InsertChild(0, pUnderSub), CM_S_OK);
    for (ICuemark* p : {pFirst, pSecond, pGrandchild, pUnderSub})
        Impl(p)->SetParentCuemark(nullptr);

    Impl(pRoot)->RestoreChildParents();

    EXPECT_EQ(Impl(pFirst)->GetParentCuemark(), Impl(pRoot));
    EXPECT_EQ(Impl(pSecond)->GetParentCuemark(), Impl(pRoot));
    EXPECT_EQ(Impl(pGrandchild)->GetParentCuemark(), Impl(pFirst));
    EXPECT_EQ(Impl(pUnderSub)->GetParentCuemark(), pSub);
    EXPECT_EQ(pSub->GetParentCuemark(), nullptr);  // a sub-event keeps its own
    for (cCuemark* p : {Impl(pRoot), Impl(pFirst), Impl(pSecond), Impl(pGrandchild), pSub,
                        Impl(pUnderSub)})
        EXPECT_TRUE(p->IsModified());
}

TEST_F(ChildArray, RestoringParentsEndsOnATreeThatHoldsAnAncestor) {
    ICuemark* pA = NewCuemark();
    ICuemark* pB = NewCuemark();
    ICuemarkChildren* pChildrenOfA = ChildrenOf(pA);
    ICuemarkChildren* pChildrenOfB = ChildrenOf(pB);
    ASSERT_EQ(pChildrenOfA->InsertChild(0, pB), CM_S_OK);
    // No edit closes a circle; put in place without the check, the walk ends.
    ASSERT_EQ(pChildrenOfB->InsertChild(0, pA), CM_E_OTHERFAILURE);
    ASSERT_EQ(pChildrenOfA->InsertChild(1, pA), CM_E_OTHERFAILURE);
    Impl(pB)->Children().InsertAt(0, RetainRef(Impl(pA)));
    Impl(pA)->Children().InsertAt(1, RetainRef(Impl(pA)));

    Impl(pA)->RestoreChildParents();
    EXPECT_TRUE(Impl(pA)->IsModified());
    EXPECT_TRUE(Impl(pB)->IsModified());
    EXPECT_EQ(Impl(pB)->GetParentCuemark(), Impl(pA));

    // Break the reference cycle so that both can go.
    EXPECT_EQ(pChildrenOfA->RemoveChild(1), CM_S_OK);
    EXPECT_EQ(pChildrenOfB->RemoveChild(0), CM_S_OK);
}

TEST_F(ChildArray, RestoringParentsRaisesTheFrameworksMemoryExceptionWhenMemoryRunsOut) {
    ICuemarkChildren* pRoot = ContainerOf({NewCuemark()});
    bool bRaised = false;
    failing_new::FailOnce(0);
    try {
        Impl(pRoot)->RestoreChildParents();
    } catch (CException* e) {
        bRaised = e->IsKindOf(RUNTIME_CLASS(CMemoryException));
        e->Delete();
    }
    failing_new::Stop();
    EXPECT_TRUE(bRaised);
}

TEST_F(ChildArray, RestoringParentsReachesTheBottomOfADeepTree) {
    const int kDepth = 50000;
    std::vector<ICuemark*> chain;
    for (int i = 0; i < kDepth; ++i)
        chain.push_back(NewCuemark());
    for (int i = 0; i + 1 < kDepth; ++i) {
        ASSERT_EQ(ChildrenOf(chain[i])->InsertChild(0, chain[i + 1]), CM_S_OK);
        Impl(chain[i + 1])->SetParentCuemark(nullptr);
    }
    Impl(chain.front())->RestoreChildParents();
    EXPECT_EQ(Impl(chain.back())->GetParentCuemark(), Impl(chain[kDepth - 2]));
    EXPECT_TRUE(Impl(chain.back())->IsModified());
    // Unlink from the top so that no release has to walk down the chain.
    for (int i = 0; i + 1 < kDepth; ++i)
        m_children[i]->RemoveChild(0);
}

}  // namespace
