// CString: the class library's ANSI string, and the module's string table.
#pragma once

#include <atomic>
#include <cstddef>

#include "framework/exceptions.h"

// Every operation that allocates raises CMemoryException when memory runs out
// and then leaves the string as it was.
//
// The characters live in an immutable block that copies share (its count is
// atomic, so copies may go to other threads); every change makes a new block.
// The empty string and the strings of the string table need no block of their
// own, so a string costs one pointer until it is given other text.
class CString {
public:
    CString() : m_pData(EmptyData()) {}
    CString(const char* psz);  // NULL gives the empty string
    CString(const char* pch, int nLength);
    CString(const CString& s) : m_pData(s.m_pData) { Retain(m_pData); }
    CString(CString&& s) noexcept : m_pData(s.m_pData) { s.m_pData = EmptyData(); }
    ~CString() { Release(m_pData); }
    CString& operator=(const CString& s);
    CString& operator=(CString&& s) noexcept;
    CString& operator=(const char* psz);  // NULL gives the empty string

    int GetLength() const { return m_pData->nLength; }
    bool IsEmpty() const { return m_pData->nLength == 0; }
    void Empty() { Adopt(EmptyData()); }
    const char* GetString() const { return m_pData->Text(); }
    operator const char*() const { return m_pData->Text(); }
    // The byte at i; '\0' for an index outside the string.
    char GetAt(int i) const { return i >= 0 && i < GetLength() ? GetString()[i] : '\0'; }

    CString& operator+=(const CString& s);
    bool operator==(const CString& s) const;
    bool operator!=(const CString& s) const { return !(*this == s); }
    bool operator==(const char* psz) const;
    bool operator!=(const char* psz) const { return !(*this == psz); }

    // Loads string resource nID from the module's string table; FALSE (and the
    // string unchanged) when there is none.
    BOOL LoadString(UINT nID);

    // Replaces the content with nLength bytes, zero bytes included; a NULL pch
    // gives the empty string, a text of the string table shares its block.
    void SetBytes(const char* pch, size_t nLength);
    // Replaces the content with nLength bytes, yet unset, in a block of the
    // string's own, and gives them to fill before the string is copied or
    // read (nLength 0: the empty string).
    char* GetBufferSetLength(int nLength);

    // A block: its count (negative for a block that is never freed), its
    // length, then the characters and a terminating zero.
    struct CStringData {
        std::atomic<int> nRefs;
        int nLength;
        const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
        char* Text() { return reinterpret_cast<char*>(this + 1); }
    };

private:
    static CStringData* EmptyData();
    // A new block holding the bytes (count 1); CMemoryException when it cannot.
    static CStringData* NewData(const char* pch1, size_t n1, const char* pch2 = nullptr,
                                size_t n2 = 0);
    static void Retain(CStringData* pData) {
        if (pData->nRefs.load(std::memory_order_relaxed) >= 0)
            pData->nRefs.fetch_add(1, std::memory_order_relaxed);
    }
    static void Release(CStringData* pData);
    void Adopt(CStringData* pData) {  // takes over one count of pData
        CStringData* pOld = m_pData;
        m_pData = pData;
        Release(pOld);
    }

    CStringData* m_pData;
};

// Text crossing an interface as a BSTR, converted with the ANSI code page in
// both directions. Memory exhaustion raises CMemoryException and a text the
// code page refuses CNotSupportedException; the target is then as it was.

// The ANSI form of bstr, of the length its prefix gives (NULL: empty).
CString AnsiFromBstr(BSTR bstr);
// Hands str back through an in-out BSTR: one already in *pbstr is reallocated
// in place, a NULL one replaced by a new BSTR that the caller frees.
void AnsiToBstr(const CString& str, BSTR* pbstr);

#ifndef _WIN32
// The module's string table: resource 1 "No Name!", 2 "No Description!"
// (a resource script of the module on Windows). Returns NULL for an
// identifier that is not in it.
const char* AfxFindStringResource(UINT nID);
#endif
