// Test-only allocation failure: a test executable linked with this support
// replaces every global operator new and delete, over malloc and free, so that
// a test can make chosen allocations fail, count the allocations still alive
// and read the largest single request.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace failing_new {

// Allocations are numbered from 0 for the next one. The throwing forms of
// operator new raise std::bad_alloc for a failing allocation, the nothrow
// forms give NULL.

// Allocation number nIndex fails, once; all others succeed. A negative nIndex
// arms nothing.
void FailOnce(int64_t nIndex);
// The first nAllowed allocations succeed and every later one fails, until
// Stop. A negative nAllowed arms nothing.
void FailAfter(int64_t nAllowed);
// The next nCount nothrow allocations fail (-1: every one, until Stop); the
// throwing forms are neither failed nor counted.
void FailNothrow(int64_t nCount);
// A block from std::malloc, numbered and failed like a nothrow operator new
// (but not counted as a live allocation, since std::free releases it): an
// allocator for the library's C-heap blocks under the same plan.
void* Malloc(size_t nSize);
// Disarms whatever is armed; HasFailed keeps its answer.
void Stop();
// Whether an allocation has failed since the failure was last armed.
bool HasFailed();

// Whether failures can be made at all: false where a tool (such as valgrind)
// supplies the allocator in place of the replacement.
bool CanFail();

// Allocations made through the global operator new and not yet freed.
int64_t LiveAllocations();
// The largest single request since the last reset (0 after a reset).
size_t LargestRequest();
void ResetLargestRequest();
// Bytes held by allocations made through the global operator new and not yet
// freed (as the C heap counts them), and the most held at once since the
// last ResetPeakBytes.
size_t BytesInUse();
size_t PeakBytes();
void ResetPeakBytes();

// Runs call() with its first, second, third ... allocation failing, until a
// run needs no failing allocation. check(result, bFailed) sees each run's
// result with failures disarmed; the last run is the one with bFailed false.
template <class Call, class Check>
void ForEachFailingAllocation(Call&& call, Check&& check) {
    struct Armed {
        explicit Armed(int n) { FailOnce(n); }
        ~Armed() { Stop(); }
    };
    for (int n = 0; n < 1000; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
        decltype(call()) result;
        bool bFailed;
        {
            Armed armed(n);
            result = call();
            bFailed = HasFailed();
        }
        check(result, bFailed);
        if (!bFailed)
            return;
    }
    ADD_FAILURE() << "the call never completed";
}

}  // namespace failing_new
