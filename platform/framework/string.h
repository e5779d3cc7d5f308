// CString: the class library's ANSI string, and the module's string table.
#pragma once

#include <string>

#include "framework/exceptions.h"

class CString {
public:
    CString() = default;
    CString(const char* psz);  // NULL gives the empty string
    CString(const char* pch, int nLength);
    CString(const CString&) = default;
    CString& operator=(const CString&) = default;
    CString& operator=(const char* psz);

    int GetLength() const { return (int)m_str.size(); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    const char* GetString() const { return m_str.c_str(); }
    operator const char*() const { return m_str.c_str(); }
    char GetAt(int i) const { return m_str[(size_t)i]; }

    CString& operator+=(const CString& s);
    bool operator==(const CString& s) const { return m_str == s.m_str; }
    bool operator!=(const CString& s) const { return m_str != s.m_str; }

    // Loads string resource nID from the module's string table; FALSE (and the
    // string unchanged) when there is none.
    BOOL LoadString(UINT nID);

    // Replaces the content with nLength bytes; allocation failure raises CMemoryException.
    void SetBytes(const char* pch, size_t nLength);

private:
    std::string m_str;
};

// The module's string table: resource 1 "No Name!", 2 "No Description!".
// Returns NULL for an identifier that is not in it.
const char* AfxFindStringResource(UINT nID);
