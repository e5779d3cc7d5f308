// BSTR allocation. A BSTR points just past a 4-byte byte length and is always
// followed by a zero OLECHAR; the block comes from malloc, so any thread may
// allocate and free.
#include <cstdlib>
#include <cstring>

#include <windows.h>

namespace {

// The largest byte length whose block (prefix, text, terminator) still fits in
// the 32-bit prefix arithmetic.
constexpr UINT kMaxByteLength = 0xFFFFFFFFu - sizeof(uint32_t) - sizeof(OLECHAR);

uint32_t* PrefixOf(BSTR bstr) { return reinterpret_cast<uint32_t*>(bstr) - 1; }

// A new BSTR of cbText bytes: copies cbText bytes from pSource when given,
// zero bytes otherwise; NULL when the block cannot be had.
BSTR AllocateBytes(const void* pSource, UINT cbText) {
    if (cbText > kMaxByteLength)
        return nullptr;
    const size_t cbBlock = sizeof(uint32_t) + (size_t)cbText + sizeof(OLECHAR);
    auto* pBlock = static_cast<BYTE*>(std::malloc(cbBlock));
    if (!pBlock)
        return nullptr;
    std::memcpy(pBlock, &cbText, sizeof(uint32_t));
    BYTE* pText = pBlock + sizeof(uint32_t);
    if (pSource)
        std::memcpy(pText, pSource, cbText);
    else
        std::memset(pText, 0, cbText);
    std::memset(pText + cbText, 0, sizeof(OLECHAR));
    return reinterpret_cast<BSTR>(pText);
}

UINT LengthOf(const OLECHAR* psz) {
    UINT n = 0;
    while (psz[n] != 0)
        ++n;
    return n;
}

}  // namespace

STDAPI_(BSTR) SysAllocString(const OLECHAR* psz) {
    if (!psz)
        return nullptr;
    return SysAllocStringLen(psz, LengthOf(psz));
}

STDAPI_(BSTR) SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    if (ui > kMaxByteLength / sizeof(OLECHAR))
        return nullptr;
    return AllocateBytes(strIn, ui * (UINT)sizeof(OLECHAR));
}

STDAPI_(BSTR) SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocateBytes(psz, len); }

STDAPI_(INT) SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (!pbstr)
        return FALSE;
    return SysReAllocStringLen(pbstr, psz ? psz : OLESTR(""), psz ? LengthOf(psz) : 0);
}

// The new string is built before the old one is freed, so psz may point into
// *pbstr. With psz NULL the old text is kept as far as it reaches and the rest
// is zero. On failure *pbstr is left as it was.
STDAPI_(INT) SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (!pbstr)
        return FALSE;
    BSTR fresh = SysAllocStringLen(psz, len);
    if (!fresh)
        return FALSE;
    if (!psz && *pbstr) {
        const UINT nKept = SysStringLen(*pbstr) < len ? SysStringLen(*pbstr) : len;
        std::memcpy(fresh, *pbstr, nKept * sizeof(OLECHAR));
    }
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

STDAPI_(void) SysFreeString(BSTR bstrString) {
    if (bstrString)
        std::free(PrefixOf(bstrString));
}

STDAPI_(UINT) SysStringLen(BSTR pbstr) {
    return pbstr ? *PrefixOf(pbstr) / (UINT)sizeof(OLECHAR) : 0;
}

STDAPI_(UINT) SysStringByteLen(BSTR bstr) { return bstr ? *PrefixOf(bstr) : 0; }
