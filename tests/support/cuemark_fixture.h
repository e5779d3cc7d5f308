// A fixture base for tests that use cuemarks as a host does, through ICuemark:
// it makes them, releases them at its end and then checks that nothing is left
// alive.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "cuemark/cuemark_object.h"
#include "support/live_objects.h"

class cOwnedCuemarkTest : public cLiveObjectTest {
protected:
    // Releases the cuemarks in the reverse order of their making, then checks
    // that nothing is left. A derived fixture gives back its own references
    // first.
    void TearDown() override {
        for (auto it = m_owned.rbegin(); it != m_owned.rend(); ++it)
            (*it)->Release();
        m_owned.clear();
        cLiveObjectTest::TearDown();
    }

    // A new cuemark whose creation reference the fixture releases at the end.
    ICuemark* NewCuemark() {
        ICuemark* pCuemark = (new cCuemark)->GetICuemark();
        m_owned.push_back(pCuemark);
        return pCuemark;
    }

    std::vector<ICuemark*> m_owned;  // in the order of making
};
