// CString and the module's string table.
#include "framework/string.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "framework/app.h"

namespace {

// A block that lives for the whole process: the empty string and the texts of
// the string table.
template <size_t N>
struct StaticData {
    CString::CStringData header;
    char text[N];
};

StaticData<1> s_empty = {{{-1}, 0}, ""};
// On Windows the string table is a resource script of the module.
#ifndef _WIN32
StaticData<sizeof "No Name!"> s_noName = {{{-1}, sizeof "No Name!" - 1}, "No Name!"};
StaticData<sizeof "No Description!"> s_noDescription = {
    {{-1}, sizeof "No Description!" - 1}, "No Description!"};

struct StringResource {
    UINT nID;
    CString::CStringData* pData;
};

// The default name and description of a new event.
const StringResource s_stringTable[] = {
    {1, &s_noName.header},
    {2, &s_noDescription.header},
};
#endif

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
    CString str;
    // ASCII is the same bytes in every ANSI code page: copied as it stands.
    UINT i = 0;
    while (i < cch && bstr[i] < 0x80)
        ++i;
    if (i == cch) {
        if (cch > (UINT)INT_MAX)
            AfxThrowMemoryException();
        char* pch = str.GetBufferSetLength((int)cch);
        for (i = 0; i < cch; ++i)
            pch[i] = (char)bstr[i];
        return str;
    }
    const int cb = WideCharToMultiByte(CP_ACP, 0, bstr, (int)cch, nullptr, 0, nullptr, nullptr);
    if (cb <= 0)
        AfxThrowNotSupportedException();
    if (WideCharToMultiByte(CP_ACP, 0, bstr, (int)cch, str.GetBufferSetLength(cb), cb, nullptr,
                            nullptr) != cb)
        AfxThrowNotSupportedException();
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

#ifndef _WIN32
const char* AfxFindStringResource(UINT nID) {
    for (const StringResource& r : s_stringTable)
        if (r.nID == nID)
            return r.pData->Text();
    return nullptr;
}
#endif

CString::CStringData* CString::EmptyData() { return &s_empty.header; }

CString::CStringData* CString::NewData(const char* pch1, size_t n1, const char* pch2, size_t n2) {
    const size_t n = n1 + n2;
    if (n == 0)
        return EmptyData();
    // A length no string can hold is a request for memory that cannot be met.
    if (n1 > (size_t)INT_MAX || n2 > (size_t)INT_MAX - n1)
        AfxThrowMemoryException();
    void* p = AfxGuardAlloc([&] { return ::operator new(sizeof(CStringData) + n + 1); });
    CStringData* pData = new (p) CStringData{{1}, (int)n};
    if (n1 != 0 && pch1 != nullptr)
        std::memcpy(pData->Text(), pch1, n1);
    if (n2 != 0)
        std::memcpy(pData->Text() + n1, pch2, n2);
    pData->Text()[n] = '\0';
    return pData;
}

void CString::Release(CStringData* pData) {
    // A block that is never freed has a negative count. The empty one, which
    // every string starts from, is also told by its address, so that the
    // compiler sees that no path frees it.
    if (pData == &s_empty.header || pData->nRefs.load(std::memory_order_relaxed) < 0)
        return;
    if (pData->nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        pData->~CStringData();
        ::operator delete(pData);
    }
}

CString::CString(const char* psz)
    : m_pData(psz != nullptr ? NewData(psz, std::strlen(psz)) : EmptyData()) {}

CString::CString(const char* pch, int nLength)
    : m_pData(pch != nullptr && nLength > 0 ? NewData(pch, (size_t)nLength) : EmptyData()) {}

CString& CString::operator=(const CString& s) {
    Retain(s.m_pData);
    Adopt(s.m_pData);
    return *this;
}

CString& CString::operator=(CString&& s) noexcept {
    if (this != &s) {
        Adopt(s.m_pData);
        s.m_pData = EmptyData();
    }
    return *this;
}

CString& CString::operator=(const char* psz) {
    Adopt(psz != nullptr ? NewData(psz, std::strlen(psz)) : EmptyData());
    return *this;
}

CString& CString::operator+=(const CString& s) {
    if (s.IsEmpty())
        return *this;
    Adopt(NewData(GetString(), (size_t)GetLength(), s.GetString(), (size_t)s.GetLength()));
    return *this;
}

bool CString::operator==(const CString& s) const {
    return m_pData == s.m_pData ||
           (GetLength() == s.GetLength() &&
            std::memcmp(GetString(), s.GetString(), (size_t)GetLength()) == 0);
}

bool CString::operator==(const char* psz) const {
    if (psz == nullptr)
        psz = "";
    const size_t n = std::strlen(psz);
    return n == (size_t)GetLength() && std::memcmp(GetString(), psz, n) == 0;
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
    for (const StringResource& r : s_stringTable)
        if (r.nID == nID) {
            Adopt(r.pData);
            return TRUE;
        }
    return FALSE;
}
#endif

void CString::SetBytes(const char* pch, size_t nLength) {
#ifndef _WIN32
    // A text of the string table, as every event read back with its default
    // name and description carries, shares the table's block.
    for (const StringResource& r : s_stringTable)
        if (pch != nullptr && nLength == (size_t)r.pData->nLength &&
            std::memcmp(pch, r.pData->Text(), nLength) == 0) {
            Adopt(r.pData);
            return;
        }
#endif
    Adopt(pch != nullptr && nLength != 0 ? NewData(pch, nLength) : EmptyData());
}

char* CString::GetBufferSetLength(int nLength) {
    Adopt(nLength > 0 ? NewData(nullptr, (size_t)nLength) : EmptyData());
    return m_pData->Text();
}
