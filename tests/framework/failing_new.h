// Test-only allocation failure: the test executable replaces the global
// operator new so that a test can make allocations fail on demand and count
// the allocations still alive.
#pragma once

#include <cstdint>
#include <new>

#include "framework/exceptions.h"

namespace failing_new {

// From now on the first nAllowed allocations succeed and every later one
// throws std::bad_alloc, until Stop. Negative nAllowed stops failing.
void FailAfter(int nAllowed);
void Stop();

// Allocations made through the global operator new and not yet freed.
int64_t LiveAllocations();

// Runs fn while allocations fail after the first nAllowed; true when fn raised
// the framework's memory exception. Any other framework exception is freed and
// gives false, as does returning normally.
template <class Fn>
bool RaisesMemoryException(Fn&& fn, int nAllowed = 0) {
    struct Failing {
        explicit Failing(int n) { FailAfter(n); }
        ~Failing() { Stop(); }
    };
    try {
        Failing failing(nAllowed);
        fn();
    } catch (CException* e) {
        const bool bMemory = e->IsKindOf(RUNTIME_CLASS(CMemoryException));
        e->Delete();
        return bMemory;
    }
    return false;
}

}  // namespace failing_new
