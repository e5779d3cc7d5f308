// Result codes of the library: (failure flag << 31) | code | 0x004D0000. The code
// is OR-ed in whole, so a COM result carried as a code keeps its facility bits:
// E_OUTOFMEMORY through a frame reads 0x804F000E.
//
// Each code has one name, which says what it means here. Several codes share
// their value with a Windows error number; that name is kept in the comment only.
#pragma once

#include <cstdint>

#include <windows.h>

#define FACILITY_CUEMARK 0x4D
#define CM_FACILITY_BITS ((HRESULT)0x004D0000)

// Composes a result from a failure flag and a code.
inline HRESULT ComposeResult(bool bFailed, uint32_t code) {
    return (HRESULT)((bFailed ? 0x80000000u : 0u) | code | 0x004D0000u);
}

// Program codes, carried by the library's exceptions and returned raw by its
// internal operations.
#define CM_CODE_OTHER_FAILURE 1  // any other failure (ERROR_INVALID_FUNCTION)
#define CM_CODE_DUPLICATE_ID 7   // the unique list refuses a taken ID (ERROR_ARENA_TRASHED)
#define CM_CODE_ID_IN_LIST 10    // the sub-event list already holds the ID (ERROR_BAD_ENVIRONMENT)
#define CM_CODE_NOT_IN_LIST 11   // the element is not in the list (ERROR_BAD_FORMAT)
#define CM_CODE_OUT_OF_MEMORY 14 // memory ran out (ERROR_OUTOFMEMORY)
#define CM_CODE_NO_PARENT 14     // the cuemark has no parent; same value
#define CM_CODE_NO_ROOM 15       // no room at that time in the list (ERROR_INVALID_DRIVE)

#define CM_S_OK ((HRESULT)0x004D0000)         // done
#define CM_S_UNCHANGED ((HRESULT)0x004D0001)  // refused, left unchanged, or not found
#define CM_S_TARGETGONE ((HRESULT)0x004D0002) // a link target that no longer exists
#define CM_S_NOTATINDEX ((HRESULT)0x004D0012) // nothing at the given index

#define CM_E_FAIL ((HRESULT)0x804D0000)           // a failure that carries no code
#define CM_E_OTHERFAILURE ((HRESULT)0x804D0001)   // code 1
#define CM_E_EMPTYPLACE ((HRESULT)0x804D0002)     // code 2, a NULL child place (ERROR_FILE_NOT_FOUND)
#define CM_E_DUPLICATEID ((HRESULT)0x804D0007)    // code 7
#define CM_E_NOMEMORYDATA ((HRESULT)0x804D0008)   // code 8, client data not allocated (ERROR_NOT_ENOUGH_MEMORY)
#define CM_E_IDINLIST ((HRESULT)0x804D000A)       // code 10
#define CM_E_NOTINLIST ((HRESULT)0x804D000B)      // code 11
#define CM_E_OUTOFMEMORY ((HRESULT)0x804D000E)    // code 14
#define CM_E_NOPARENT ((HRESULT)0x804D000E)       // code 14 where it stands for "no parent"
#define CM_E_NOROOM ((HRESULT)0x804D000F)         // code 15
#define CM_E_NOPARENTTIMING ((HRESULT)0x804D0011) // code 17, inheriting without a parent (ERROR_NOT_SAME_DEVICE)
#define CM_E_BADINDEX ((HRESULT)0x804D0012)       // code 18 (ERROR_NO_MORE_FILES)
#define CM_E_NOINTERFACE ((HRESULT)0x804D4002)    // E_NOINTERFACE composed as a failure
#define CM_E_NULLPOINTER ((HRESULT)0x804D4003)    // E_POINTER composed as a failure
#define CM_E_NOTIMPL ((HRESULT)0x804D4001)        // E_NOTIMPL composed as a failure

// A result the library received counts as success when its low 16 bits are 0.
inline bool CodeSucceeded(HRESULT hr) { return (hr & 0xFFFF) == 0; }
