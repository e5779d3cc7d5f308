// A fixture for the list and sub-event tests: cuemarks made at given times, the
// code a list operation raises, and a TearDown that finds no cuemark or
// enumerator left alive.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cuemark/cuemark_object.h"
#include "errors/exceptions.h"
#include "module/app.h"

// Whole ticks of 100 ns in a time given in seconds.
inline LONGLONG Ticks(double seconds) { return (LONGLONG)std::llround(seconds * 1e7); }
inline cTimecode Seconds(double seconds) { return cTimecode(Ticks(seconds)); }

class EventTest : public ::testing::Test {
protected:
    // Measured from what was alive before the test, so that one test's leak is
    // reported by that test alone.
    void TearDown() override {
        EXPECT_EQ(GetCuemarkApp().m_nCuemarkObjects.load(), m_nCuemarksBefore);
        EXPECT_EQ(GetCuemarkApp().m_nEnumObjects.load(), m_nEnumsBefore);
    }
    // Cuemarks made by this test and still alive.
    LONG LiveCuemarks() const {
        return GetCuemarkApp().m_nCuemarkObjects.load() - m_nCuemarksBefore;
    }

    // A new cuemark from start lasting duration, with its creation reference.
    static cCuemark* NewEvent(double start, double duration) {
        cCuemark* pEvent = new cCuemark;
        pEvent->m_tcStart = Seconds(start);
        pEvent->m_tcDuration = Seconds(duration);
        return pEvent;
    }

    // Runs work; the code of the program exception it raised (deleted here), or 0.
    template <class Work>
    static LONG RaisedCode(Work&& work) {
        try {
            work();
        } catch (cVelkBaseException* e) {
            LONG code = e->GetCode();
            delete e;
            return code;
        }
        return 0;
    }

    // The elements of a list, head to tail.
    static std::vector<cCuemark*> Elements(const cUniqueEventList& list) {
        std::vector<cCuemark*> elements;
        POSITION pos = list.GetHeadPosition();
        while (pos != nullptr)
            elements.push_back(list.GetNextEvent(pos));
        return elements;
    }

    const LONG m_nCuemarksBefore = GetCuemarkApp().m_nCuemarkObjects.load();
    const LONG m_nEnumsBefore = GetCuemarkApp().m_nEnumObjects.load();
};
