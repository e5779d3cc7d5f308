// Values as a host passes them to a cuemark and reads them back: a time as a
// VARIANT of seconds, and the result of a NULL pointer argument.
#pragma once

#include <windows.h>

#include <cuemark/results.h>

// A VT_R8 VARIANT holding dSeconds.
inline VARIANT Seconds(double dSeconds) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = dSeconds;
    return v;
}

// A NULL pointer argument, refused by a method with the library's facility:
// E_POINTER as a failure code, 0x804D4003.
inline constexpr HRESULT kNullPointer = (HRESULT)0x804D4003;
