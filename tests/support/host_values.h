// Values as a host passes them to a cuemark: a time as a VARIANT of seconds.
#pragma once

#include <windows.h>

// A VT_R8 VARIANT holding dSeconds.
inline VARIANT Seconds(double dSeconds) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = dSeconds;
    return v;
}
