// A fixture for the list and sub-event tests: cuemarks made at given times and
// the code a list operation raises, on the live-object check.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cuemark/cuemark_object.h"
#include "errors/exceptions.h"
#include "support/live_objects.h"

// Whole ticks of 100 ns in a time given in seconds.
inline LONGLONG Ticks(double seconds) { return (LONGLONG)std::llround(seconds * 1e7); }
// The time given in seconds, to the nearest tick.
inline cTimecode TimeAt(double seconds) { return cTimecode(Ticks(seconds)); }

class EventTest : public cLiveObjectTest {
protected:

    // A new cuemark from start lasting duration, with its creation reference.
    static cCuemark* NewEvent(double start, double duration) {
        cCuemark* pEvent = new cCuemark;
        pEvent->SetTimes(TimeAt(start), TimeAt(duration));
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
};
