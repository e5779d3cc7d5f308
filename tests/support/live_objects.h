// The live-object check that every fixture of the module's tests builds on: a
// test starts with no cuemark, no enumerator and no counted test object alive
// (test_com::cCountedObject), and leaves none behind.
#pragma once

#include <gtest/gtest.h>

#include "cuemark/live_objects.h"
#include "support/com_objects.h"

class cLiveObjectTest : public ::testing::Test {
protected:
    // Checked before a derived fixture's members are made.
    cLiveObjectTest() {
        EXPECT_EQ(LiveCuemarks(), 0) << "a cuemark was alive before the test";
        EXPECT_EQ(LiveEnumerators(), 0) << "an enumerator was alive before the test";
        EXPECT_EQ(test_com::LiveObjects(), 0) << "a test object was alive before the test";
    }
    // A fixture that holds references gives them back in its own TearDown,
    // then calls this one.
    void TearDown() override {
        EXPECT_EQ(LiveCuemarks(), 0) << "a cuemark was left alive";
        EXPECT_EQ(LiveEnumerators(), 0) << "an enumerator was left alive";
        EXPECT_EQ(test_com::LiveObjects(), 0) << "a test object was left alive";
    }

    static LONG LiveCuemarks() { return LiveObjects().nCuemarks.load(); }
    static LONG LiveEnumerators() { return LiveObjects().nEnumerators.load(); }
};
