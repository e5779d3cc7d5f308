// Allocation failure on demand: replaces the global operator new of the test
// program so that, once armed, the allocation after the next n fails with
// std::bad_alloc. A test walks an operation through each of its allocations
// in turn by arming 0, 1, 2, ... until the operation completes.
#pragma once

#include <gtest/gtest.h>

class cAllocationFailure {
public:
    // n allocations succeed, the one after fails; every later one succeeds.
    explicit cAllocationFailure(int n);
    ~cAllocationFailure();  // disarms
    cAllocationFailure(const cAllocationFailure&) = delete;
    cAllocationFailure& operator=(const cAllocationFailure&) = delete;

    // Whether the failure has happened (false: the operation needed fewer
    // than n + 1 allocations, so it ran without one failing).
    static bool Fired();
};

// Runs call() with its first, second, third ... allocation failing, until a
// run needs no failing allocation. check(result, bFailed) sees each run's
// result with failures disarmed; the last run is the one with bFailed false.
template <class Call, class Check>
void ForEachFailingAllocation(Call&& call, Check&& check) {
    for (int n = 0; n < 1000; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
        decltype(call()) result;
        bool bFailed;
        {
            cAllocationFailure failure(n);
            result = call();
            bFailed = cAllocationFailure::Fired();
        }
        check(result, bFailed);
        if (!bFailed)
            return;
    }
    ADD_FAILURE() << "the call never completed";
}
