// The no-throw frames of the Win32 stand-in: every exported function and every
// interface method runs its work inside one of these, so that no C++ exception
// crosses the binary interface.
#pragma once

#include <new>

#include <windows.h>

namespace win32 {

// Runs work() and returns its result; memory exhaustion gives onNoMemory and any
// other exception onFailure.
template <class R, class Work>
R Guarded(R onNoMemory, R onFailure, Work&& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return onNoMemory;
    } catch (...) {
        return onFailure;
    }
}

// The frame of COM methods: E_OUTOFMEMORY for memory exhaustion, E_UNEXPECTED
// for anything else that was thrown.
template <class Work>
HRESULT ComFrame(Work&& work) noexcept {
    return Guarded<HRESULT>(E_OUTOFMEMORY, E_UNEXPECTED, work);
}

}  // namespace win32
