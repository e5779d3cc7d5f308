// Result codes of the library: (failure flag << 31) | code | 0x004D0000. The code
// is OR-ed in whole, so a COM result carried as a code keeps its facility bits:
// E_OUTOFMEMORY through a frame reads 0x804F000E.
#pragma once

#include <cstdint>

#include <windows.h>

#define FACILITY_CUEMARK 0x4D
#define CM_FACILITY_BITS ((HRESULT)0x004D0000)

// Composes a result from a failure flag and a code.
inline HRESULT ComposeResult(bool bFailed, uint32_t code) {
    return (HRESULT)((bFailed ? 0x80000000u : 0u) | code | 0x004D0000u);
}

#define CM_S_OK ((HRESULT)0x004D0000)         // done
#define CM_S_UNCHANGED ((HRESULT)0x004D0001)  // refused, left unchanged, or not found
#define CM_S_TARGETGONE ((HRESULT)0x004D0002) // a link target that no longer exists
#define CM_S_NOTATINDEX ((HRESULT)0x004D0012) // nothing at the given index

#define CM_E_FAIL ((HRESULT)0x804D0000)
#define CM_E_INVALIDFUNCTION ((HRESULT)0x804D0001)  // code 1
#define CM_E_EMPTYPLACE ((HRESULT)0x804D0002)       // code 2
#define CM_E_DUPLICATEID ((HRESULT)0x804D0007)      // code 7, unique list
#define CM_E_NOMEMORYDATA ((HRESULT)0x804D0008)     // code 8, client data not allocated
#define CM_E_IDINLIST ((HRESULT)0x804D000A)         // code 10
#define CM_E_NOTINLIST ((HRESULT)0x804D000B)        // code 11
#define CM_E_OUTOFMEMORY ((HRESULT)0x804D000E)      // code 14; also "no parent"
#define CM_E_NOROOM ((HRESULT)0x804D000F)           // code 15
#define CM_E_NOPARENTTIMING ((HRESULT)0x804D0011)   // code 17
#define CM_E_BADINDEX ((HRESULT)0x804D0012)         // code 18
#define CM_E_NOTIMPL ((HRESULT)0x804D4001)

// Program error codes carried by the library's exceptions.
#define CM_CODE_INVALID_FUNCTION 1
#define CM_CODE_ARENA_TRASHED 7
#define CM_CODE_BAD_ENVIRONMENT 10
#define CM_CODE_BAD_FORMAT 11
#define CM_CODE_OUTOFMEMORY 14
#define CM_CODE_INVALID_DRIVE 15

// A result the library received counts as success when its low 16 bits are 0.
inline bool CodeSucceeded(HRESULT hr) { return (hr & 0xFFFF) == 0; }
