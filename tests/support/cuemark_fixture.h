// A fixture base for tests that use cuemarks as a host does, through ICuemark:
// it makes them, releases them at its end and then checks that no cuemark or
// enumerator is left alive.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "cuemark/cuemark_object.h"
#include "module/app.h"

class cOwnedCuemarkTest : public ::testing::Test {
protected:
    // Releases the cuemarks in the reverse order of their making, then checks
    // that nothing is left. A derived fixture gives back its own references
    // first.
    void TearDown() override {
        for (auto it = m_owned.rbegin(); it != m_owned.rend(); ++it)
            (*it)->Release();
        m_owned.clear();
        EXPECT_EQ(GetCuemarkApp().m_nCuemarkObjects.load(), 0);
        EXPECT_EQ(GetCuemarkApp().m_nEnumObjects.load(), 0);
    }

    // A new cuemark whose creation reference the fixture releases at the end.
    ICuemark* NewCuemark() {
        ICuemark* pCuemark = (new cCuemark)->GetICuemark();
        m_owned.push_back(pCuemark);
        return pCuemark;
    }

    std::vector<ICuemark*> m_owned;  // in the order of making
};
