// The text form of GUIDs: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case
// when written, either case when read.
#include <windows.h>

namespace {

constexpr int kGuidTextLength = 38;  // without the terminator

// The positions of the 16 bytes' hex digit pairs in the text form, in the
// order Data1 (most significant first), Data2, Data3, Data4[0..7].
constexpr int kPairAt[16] = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};
constexpr int kDashAt[4] = {9, 14, 19, 24};

void ToBytes(REFGUID guid, BYTE bytes[16]) {
    for (int i = 0; i < 4; ++i)
        bytes[i] = (BYTE)(guid.Data1 >> (24 - 8 * i));
    bytes[4] = (BYTE)(guid.Data2 >> 8);
    bytes[5] = (BYTE)guid.Data2;
    bytes[6] = (BYTE)(guid.Data3 >> 8);
    bytes[7] = (BYTE)guid.Data3;
    for (int i = 0; i < 8; ++i)
        bytes[8 + i] = guid.Data4[i];
}

GUID FromBytes(const BYTE bytes[16]) {
    GUID guid;
    guid.Data1 = (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 |
                 bytes[3];
    guid.Data2 = (uint16_t)(bytes[4] << 8 | bytes[5]);
    guid.Data3 = (uint16_t)(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = bytes[8 + i];
    return guid;
}

int HexValue(OLECHAR c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// Reads the braced form, which must end right after its closing brace.
bool ParseGuid(LPCOLESTR text, GUID* pGuid) {
    for (int i = 0; i < kGuidTextLength; ++i) {
        if (text[i] == 0)
            return false;
    }
    if (text[0] != u'{' || text[kGuidTextLength - 1] != u'}' || text[kGuidTextLength] != 0)
        return false;
    for (int at : kDashAt) {
        if (text[at] != u'-')
            return false;
    }
    BYTE bytes[16];
    for (int i = 0; i < 16; ++i) {
        const int high = HexValue(text[kPairAt[i]]);
        const int low = HexValue(text[kPairAt[i] + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = (BYTE)(high << 4 | low);
    }
    *pGuid = FromBytes(bytes);
    return true;
}

}  // namespace

STDAPI_(int) StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    if (!lpsz || cchMax < kGuidTextLength + 1)
        return 0;
    static const char kDigits[] = "0123456789ABCDEF";
    BYTE bytes[16];
    ToBytes(rguid, bytes);
    lpsz[0] = u'{';
    for (int at : kDashAt)
        lpsz[at] = u'-';
    for (int i = 0; i < 16; ++i) {
        lpsz[kPairAt[i]] = (OLECHAR)kDigits[bytes[i] >> 4];
        lpsz[kPairAt[i] + 1] = (OLECHAR)kDigits[bytes[i] & 0xF];
    }
    lpsz[kGuidTextLength - 1] = u'}';
    lpsz[kGuidTextLength] = 0;
    return kGuidTextLength + 1;
}

// A NULL text gives E_INVALIDARG, a NULL result pointer E_POINTER. Text that is
// not a braced GUID gives CO_E_CLASSSTRING and sets *pclsid to CLSID_NULL.
STDAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid)
        return E_POINTER;
    if (!lpsz)
        return E_INVALIDARG;
    if (!ParseGuid(lpsz, pclsid)) {
        *pclsid = GUID_NULL;
        return CO_E_CLASSSTRING;
    }
    return S_OK;
}
