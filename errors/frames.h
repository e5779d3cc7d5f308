// The exception frames, each written once as a function template that runs the
// work (a lambda) inside the handlers:
//
//   InterfaceFrame         an interface method's result: 0x004D0000 when the work
//                          completes, 0x804D0000 | code when it fails
//   ResultFrame            the same, answering the work's own result when it completes
//   CodeFrame              an internal operation's raw code: the work's own, or
//                          the failure's
//   MemoryConvertingFrame  list operations: memory exhaustion leaves as
//   FullyConvertingFrame   cCuemarkException 14; the fully converting frame
//                          turns every other failure into cCuemarkException 1
//
// In all four a framework exception is first re-raised as its family member by
// TranslateException, and std::bad_alloc counts as memory exhaustion (code 14).
// A framework exception of a kind TranslateException does not know is released
// (Delete) and counts as a failure: code 0 in InterfaceFrame (0x804D0000),
// E_FAIL in CodeFrame, cCuemarkException 1 in the conversion frames.
//
//   HRESULT hr = InterfaceFrame([&] { *pbstrName = MakeName(); });
#pragma once

#include <new>
#include <utility>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "cuemark/results.h"
#include "errors/exceptions.h"
#include "errors/translate.h"
#include "framework/exceptions.h"

// Raises new cCuemarkException(lCode). When that object cannot be allocated,
// raises the framework's memory exception instead, so that no handler ever
// receives a missing exception object.
[[noreturn]] inline void ThrowCuemarkException(LONG lCode) {
    cCuemarkException* pException = new (std::nothrow) cCuemarkException(lCode);
    if (pException == nullptr)
        AfxThrowMemoryException();
    throw pException;
}

namespace frame_detail {

// Runs work under the returning frames' handlers. Returns true when it
// completed; otherwise false with lCode set to the failure's code, or to
// lUnknownCode for a failure that carries none (an unknown framework kind,
// an exception of no known type). Never lets an exception out, except the
// forced unwinding of a cancelled thread.
template <class Fn>
bool RunGuarded(Fn&& work, LONG& lCode, LONG lUnknownCode) {
    try {
        try {
            std::forward<Fn>(work)();
            return true;
        } catch (CException* e) {
            TranslateException(e);
            e->Delete();  // TranslateException raises for NULL: e is not NULL here
            lCode = lUnknownCode;
            return false;
        }
    } catch (cVelkBaseException* e) {
        lCode = e != nullptr ? e->GetCode() : lUnknownCode;
        delete e;
        return false;
    } catch (const std::bad_alloc&) {
        lCode = CM_CODE_OUT_OF_MEMORY;
        return false;
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        throw;
#endif
    } catch (...) {
        lCode = lUnknownCode;
        return false;
    }
}

// The conversion frames' inner handlers: runs work with framework exceptions
// re-raised as family members and an unknown kind as cCuemarkException 1.
template <class Fn>
auto RunTranslated(Fn&& work) -> decltype(std::forward<Fn>(work)()) {
    try {
        return std::forward<Fn>(work)();
    } catch (CException* e) {
        TranslateException(e);
        e->Delete();
        ThrowCuemarkException(CM_CODE_OTHER_FAILURE);
    }
}

// Both conversion frames: memory exhaustion leaves as cCuemarkException 14;
// every other family member leaves unchanged, or with bConvertOthers as
// cCuemarkException 1.
template <bool bConvertOthers, class Fn>
auto RunConverting(Fn&& work) -> decltype(std::forward<Fn>(work)()) {
    try {
        return RunTranslated(std::forward<Fn>(work));
    } catch (cVelkMemoryException* e) {
        delete e;
        ThrowCuemarkException(CM_CODE_OUT_OF_MEMORY);
    } catch (const std::bad_alloc&) {
        ThrowCuemarkException(CM_CODE_OUT_OF_MEMORY);
    } catch (cVelkBaseException* e) {
        if (!bConvertOthers)
            throw;
        delete e;
        ThrowCuemarkException(CM_CODE_OTHER_FAILURE);
    }
}

}  // namespace frame_detail

// The interface exception frame: (failure flag << 31) | code | 0x004D0000.
// A code carried whole keeps its facility: 0x8007000E gives 0x804F000E.
template <class Fn>
HRESULT InterfaceFrame(Fn&& work) {
    LONG lCode = 0;
    bool bCompleted = frame_detail::RunGuarded(std::forward<Fn>(work), lCode, 0);
    return ComposeResult(!bCompleted, (uint32_t)lCode);
}

// The interface frame around work that returns its own result: that result
// when the work completes, the frame's failure result otherwise.
template <class Fn>
HRESULT ResultFrame(Fn&& work) {
    HRESULT hr = S_OK;
    const HRESULT hrFrame = InterfaceFrame([&] { hr = std::forward<Fn>(work)(); });
    return FAILED(hrFrame) ? hrFrame : hr;
}

// The code-returning frame around work returning a LONG code: that code when
// the work completes, else the caught failure's code (no flag, no facility).
// A failure never reads as 0: one whose code is 0 gives E_FAIL.
template <class Fn>
LONG CodeFrame(Fn&& work) {
    LONG lCode = 0;
    LONG lResult = 0;
    if (frame_detail::RunGuarded([&] { lResult = std::forward<Fn>(work)(); }, lCode, E_FAIL))
        return lResult;
    return lCode != 0 ? lCode : E_FAIL;
}

// Memory-converting frame: memory exhaustion leaves as cCuemarkException 14,
// other family members pass through unchanged. Returns what the work returns.
template <class Fn>
auto MemoryConvertingFrame(Fn&& work) -> decltype(std::forward<Fn>(work)()) {
    return frame_detail::RunConverting<false>(std::forward<Fn>(work));
}

// Fully converting frame: memory exhaustion leaves as cCuemarkException 14,
// every other family member (a cCuemarkException too) as cCuemarkException 1.
template <class Fn>
auto FullyConvertingFrame(Fn&& work) -> decltype(std::forward<Fn>(work)()) {
    return frame_detail::RunConverting<true>(std::forward<Fn>(work));
}
