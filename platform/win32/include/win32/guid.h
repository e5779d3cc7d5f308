// GUIDs with the Windows layout, comparison, and the text form helpers.
#pragma once

#include <cstring>

#include "win32/types.h"

typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;

static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

typedef GUID IID;
typedef GUID CLSID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

// Two 8-byte halves compared as integers: the same answer as comparing the
// 16 bytes, without a call.
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    unsigned long long a0, a1, b0, b1;
    std::memcpy(&a0, &a, 8);
    std::memcpy(&a1, reinterpret_cast<const char*>(&a) + 8, 8);
    std::memcpy(&b0, &b, 8);
    std::memcpy(&b1, reinterpret_cast<const char*>(&b) + 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

extern "C" const GUID GUID_NULL;
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and a terminator; returns the
// number of characters written including the terminator, or 0 when cchMax < 39.
STDAPI_(int) StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Parses the braced form in either case; CO_E_CLASSSTRING (and *pclsid set to
// CLSID_NULL) for text that is not a GUID, E_INVALIDARG for a NULL lpsz,
// E_POINTER for a NULL pclsid.
STDAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3)
