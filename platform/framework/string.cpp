// CString and the module's string table.
#include "framework/string.h"

#include <vector>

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

// Texts of up to this many wide characters, terminating zero included, convert
// on the stack; longer ones get a heap buffer.
const int kTextBuffer = 260;

// The UTF-16 form of an ANSI string.
class cWideText {
public:
    explicit cWideText(const CString& str) {
        const int cb = str.GetLength();
        if (cb == 0)
            return;
        const int cch = MultiByteToWideChar(CP_ACP, 0, str.GetString(), cb, nullptr, 0);
        if (cch <= 0)
            AfxThrowNotSupportedException();
        if (cch >= kTextBuffer) {
            AfxGuardAlloc([&] { m_heap.resize((size_t)cch); });
            m_pText = m_heap.data();
        }
        m_cch = MultiByteToWideChar(CP_ACP, 0, str.GetString(), cb, m_pText, cch);
        if (m_cch != cch)
            AfxThrowNotSupportedException();
    }
    cWideText(const cWideText&) = delete;
    cWideText& operator=(const cWideText&) = delete;

    const OLECHAR* Get() const { return m_pText; }
    UINT Length() const { return (UINT)m_cch; }

private:
    OLECHAR m_buffer[kTextBuffer] = {};
    std::vector<OLECHAR> m_heap;
    OLECHAR* m_pText = m_buffer;
    int m_cch = 0;
};

}  // namespace

CString AnsiFromBstr(BSTR bstr) {
    const UINT cch = SysStringLen(bstr);
    if (cch == 0)
        return CString();
    const int cb = WideCharToMultiByte(CP_ACP, 0, bstr, (int)cch, nullptr, 0, nullptr, nullptr);
    if (cb <= 0)
        AfxThrowNotSupportedException();
    std::vector<char> buffer;
    AfxGuardAlloc([&] { buffer.resize((size_t)cb); });
    if (WideCharToMultiByte(CP_ACP, 0, bstr, (int)cch, buffer.data(), cb, nullptr, nullptr) != cb)
        AfxThrowNotSupportedException();
    CString str;
    str.SetBytes(buffer.data(), buffer.size());
    return str;
}

void AnsiToBstr(const CString& str, BSTR* pbstr) {
    cWideText text(str);
    if (*pbstr != nullptr) {
        if (!SysReAllocStringLen(pbstr, text.Get(), text.Length()))
            AfxThrowMemoryException();
        return;
    }
    BSTR bstr = SysAllocStringLen(text.Get(), text.Length());
    if (bstr == nullptr)
        AfxThrowMemoryException();
    *pbstr = bstr;
}

const char* AfxFindStringResource(UINT nID) {
    for (const StringResource& r : s_stringTable)
        if (r.nID == nID)
            return r.pszText;
    return nullptr;
}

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

BOOL CString::LoadString(UINT nID) {
    const char* pszText = AfxFindStringResource(nID);
    if (pszText == nullptr)
        return FALSE;
    *this = pszText;
    return TRUE;
}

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
