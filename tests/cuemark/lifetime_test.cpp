// Destruction of whole trees: every cuemark goes exactly once, however deep.
#include <gtest/gtest.h>

#include "cuemark/cuemark_object.h"
#include "enum/time_queries.h"
#include "persist/persist_fakes.h"
#include "support/live_objects.h"

namespace {

class CuemarkLifetime : public cLiveObjectTest {};

// Chains nDepth cuemarks below pRoot, alternating sub-event lists and child
// arrays, without the lists' checks (the places own the creation references).
void BuildChain(cCuemark* pRoot, int nDepth) {
    cCuemark* pParent = pRoot;
    for (int i = 0; i < nDepth; ++i) {
        cCuemark* pChild = new cCuemark;
        if (i % 2 == 0)
            pParent->SubEvents().AddTail(static_cast<CObject*>(pChild));
        else
            pParent->Children().Add(AdoptRef(pChild));
        pChild->SetParentCuemark(pParent);
        pParent = pChild;
    }
}

TEST_F(CuemarkLifetime, ReleasingAVeryDeepTreeTakesNoStackPerLevel) {
    cCuemark* pRoot = new cCuemark;
    BuildChain(pRoot, 300000);
    EXPECT_EQ(LiveCuemarks(), 300001);
    EXPECT_EQ(pRoot->ExternalRelease(), 0u);
    EXPECT_EQ(LiveCuemarks(), 0);
}

TEST_F(CuemarkLifetime, ASubEventHeldElsewhereOutlivesItsContainer) {
    cCuemark* pRoot = new cCuemark;
    BuildChain(pRoot, 3);
    cCuemark* pSub = pRoot->SubEvents().GetEventAt(pRoot->SubEvents().GetHeadPosition());
    pSub->ExternalAddRef();
    pRoot->ExternalRelease();
    EXPECT_EQ(pSub->GetParentCuemark(), nullptr);  // the container is gone
    EXPECT_EQ(LiveCuemarks(), 3);  // pSub and what it holds
    pSub->ExternalRelease();
    EXPECT_EQ(LiveCuemarks(), 0);
}

// A chain of bound sub-events, each starting where its container does and
// lasting one second less, searched for the next boundary from the top.
TEST_F(CuemarkLifetime, TheNextBoundaryIsFoundBelowAVeryDeepChain) {
    const int nDepth = 200000;
    cCuemark* pRoot = new cCuemark;
    cCuemark* pParent = pRoot;
    for (int i = 0; i < nDepth; ++i) {
        cCuemark* pSub = new cCuemark;
        pSub->SetTimes(cTimecode::FromSeconds(1.0),
                       cTimecode::FromSeconds(i + 1 == nDepth ? 0.5 : 10.0));
        pParent->SubEvents().AddTail(static_cast<CObject*>(pSub));
        pSub->SetParentCuemark(pParent);
        pParent = pSub;
    }
    cTimecode tResult;
    BOOL bFound = FALSE;
    EXPECT_TRUE(
        FindNextBoundary(pRoot->SubEvents(), cTimecode::FromSeconds(1.2), &tResult, &bFound));
    EXPECT_EQ(tResult, cTimecode::FromSeconds(1.5));  // the end of the innermost one
    pRoot->ExternalRelease();
    EXPECT_EQ(LiveCuemarks(), 0);
}

// A loaded sub-event list may hold one cuemark in two places, one reference
// each: every place that goes gives its own back, whatever takes it out.
TEST_F(CuemarkLifetime, ACuemarkLoadedIntoTwoPlacesOfAListGoesWithTheLastOfThem) {
    Bytes saved;
    {
        CuemarkPtr root = NewCuemark(), shared = NewCuemark();
        AppendSubEvent(root.get(), shared.get());
        AppendSubEvent(root.get(), shared.get());
        saved = SaveBytes(root.get());
    }
    struct Case {
        const char* what;
        int nRemovals;  // RemoveSubEvent calls before the root is released
    };
    for (const Case& c : {Case{"the list released with both places", 0},
                          Case{"one place removed", 1}, Case{"both places removed", 2}}) {
        SCOPED_TRACE(c.what);
        CuemarkPtr loaded = NewCuemark();
        ASSERT_EQ(LoadBytes(loaded.get(), saved), S_OK);
        cCuemark* pShared = SubEventAt(loaded.get(), 0);
        ASSERT_EQ(SubEventAt(loaded.get(), 1), pShared);
        for (int i = 0; i < c.nRemovals; ++i)
            EXPECT_EQ(loaded->GetICuemark()->RemoveSubEvent(pShared->GetUnknown()), CM_S_OK);
        loaded.reset();
        EXPECT_EQ(LiveCuemarks(), 0);
    }
}

}  // namespace
