// CString: the class library's ANSI string, and the module's string table.
#pragma once

#include <string>

#include "framework/exceptions.h"

// Every operation that allocates raises CMemoryException when memory runs out
// and then leaves the string as it was.
class CString {
public:
    CString() = default;
    CString(const char* psz);  // NULL gives the empty string
    CString(const char* pch, int nLength);
    CString(const CString& s);
    CString(CString&&) noexcept = default;
    CString& operator=(const CString& s);
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(const char* psz);  // NULL gives the empty string

    int GetLength() const { return (int)m_str.size(); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    const char* GetString() const { return m_str.c_str(); }
    operator const char*() const { return m_str.c_str(); }
    // The byte at i; '\0' for an index outside the string.
    char GetAt(int i) const { return i >= 0 && i < GetLength() ? m_str[(size_t)i] : '\0'; }

    CString& operator+=(const CString& s);
    bool operator==(const CString& s) const { return m_str == s.m_str; }
    bool operator!=(const CString& s) const { return m_str != s.m_str; }
    bool operator==(const char* psz) const { return m_str == (psz ? psz : ""); }
    bool operator!=(const char* psz) const { return !(*this == psz); }

    // Loads string resource nID from the module's string table; FALSE (and the
    // string unchanged) when there is none.
    BOOL LoadString(UINT nID);

    // Replaces the content with nLength bytes, zero bytes included; a NULL pch
    // gives the empty string.
    void SetBytes(const char* pch, size_t nLength);

private:
    std::string m_str;
};

#ifndef _WIN32
// The module's string table: resource 1 "No Name!", 2 "No Description!"
// (a resource script of the module on Windows). Returns NULL for an
// identifier that is not in it.
const char* AfxFindStringResource(UINT nID);
#endif
