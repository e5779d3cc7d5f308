// Whether an operation raises the class library's memory exception when
// allocations fail, over the replaced operator new of support/failing_new.h.
#pragma once

#include "framework/exceptions.h"
#include "support/failing_new.h"

namespace failing_new {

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
