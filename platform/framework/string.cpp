// CString and the module's string table.
#include "framework/string.h"

#include "framework/app.h"

#ifndef _WIN32
namespace {

struct StringResource {
    UINT nID;
    const char* pszText;
};

// The default name and description of a new event.
const StringResource s_stringTable[] = {
    {1, "No Name!"},
    {2, "No Description!"},
};

}  // namespace

const char* AfxFindStringResource(UINT nID) {
    for (const StringResource& r : s_stringTable)
        if (r.nID == nID)
            return r.pszText;
    return nullptr;
}
#endif

CString::CString(const char* psz) {
    if (psz != nullptr)
        AfxGuardAlloc([&] { m_str.assign(psz); });
}

CString::CString(const char* pch, int nLength) {
    if (pch != nullptr && nLength > 0)
        AfxGuardAlloc([&] { m_str.assign(pch, (size_t)nLength); });
}

CString::CString(const CString& s) {
    AfxGuardAlloc([&] { m_str = s.m_str; });
}

// std::string changes nothing when an assignment or append throws, so a guarded
// operation that fails leaves the old content in place.
CString& CString::operator=(const CString& s) {
    if (this != &s)
        AfxGuardAlloc([&] { m_str = s.m_str; });
    return *this;
}

CString& CString::operator=(const char* psz) {
    if (psz == nullptr)
        m_str.clear();
    else
        AfxGuardAlloc([&] { m_str.assign(psz); });
    return *this;
}

CString& CString::operator+=(const CString& s) {
    AfxGuardAlloc([&] { m_str.append(s.m_str); });
    return *this;
}

#ifdef _WIN32
BOOL CString::LoadString(UINT nID) {
    // Resource identifiers have 16 bits; the system would read a larger one
    // as another.
    if (nID > 0xFFFF)
        return FALSE;
    // The table of the module has only short strings.
    char szText[1024];
    int nLength = ::LoadStringA(AfxGetInstanceHandle(), nID, szText, (int)sizeof szText);
    if (nLength <= 0)
        return FALSE;
    SetBytes(szText, (size_t)nLength);
    return TRUE;
}
#else
BOOL CString::LoadString(UINT nID) {
    const char* pszText = AfxFindStringResource(nID);
    if (pszText == nullptr)
        return FALSE;
    *this = pszText;
    return TRUE;
}
#endif

void CString::SetBytes(const char* pch, size_t nLength) {
    if (pch == nullptr || nLength == 0) {
        m_str.clear();
        return;
    }
    // A length no string can hold is a request for memory that cannot be met.
    if (nLength > m_str.max_size())
        AfxThrowMemoryException();
    AfxGuardAlloc([&] { m_str.assign(pch, nLength); });
}
