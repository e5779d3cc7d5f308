// Test-only allocation failure for the persistence tests: the executable's
// global operator new can be told to refuse exactly one allocation, so that
// the handling of that failure (which itself allocates exception objects) can
// be reached at every allocation of an operation in turn.
#pragma once

namespace failing_alloc {

// The allocation with this number, counted from 0 from now on, fails with
// std::bad_alloc (or NULL for the nothrow forms); all others succeed.
void FailNth(long nNumber);
void Stop();
// Whether the allocation armed by FailNth has been refused.
bool HasFailed();

}  // namespace failing_alloc
