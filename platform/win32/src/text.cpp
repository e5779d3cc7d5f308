// Conversion between UTF-16 and the ANSI code page (Windows-1252, fixed; the
// OEM code page is taken to be the same) or UTF-8. Failures set the thread's
// last error and return 0, as the Windows functions do.
#include <climits>
#include <cstring>

#include "codepage.h"

namespace win32 {
namespace {

// Windows-1252 bytes 0x80-0x9F; every other byte is its own code point.
constexpr OLECHAR kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

OLECHAR DecodeAnsi(BYTE b) {
    return (b >= 0x80 && b <= 0x9F) ? kHighControls[b - 0x80] : (OLECHAR)b;
}

bool EncodeAnsi(OLECHAR c, BYTE* pb) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        *pb = (BYTE)c;
        return true;
    }
    for (int i = 0; i < 32; ++i) {
        if (kHighControls[i] == c) {
            *pb = (BYTE)(0x80 + i);
            return true;
        }
    }
    return false;
}

}  // namespace win32

namespace {

using win32::DecodeAnsi;
using win32::EncodeAnsi;

// Collects the output of a conversion: counts every unit and writes those that
// fit into the caller's buffer (none when the caller only asks for the size).
template <class Unit>
class OutputSink {
public:
    OutputSink(Unit* pOut, int nCapacity) : m_pOut(pOut), m_nCapacity(nCapacity) {}
    void Put(Unit u) {
        if (m_nCount < m_nCapacity)
            m_pOut[m_nCount] = u;
        ++m_nCount;
    }
    int64_t Count() const { return m_nCount; }

private:
    Unit* m_pOut;
    int64_t m_nCapacity;
    int64_t m_nCount = 0;
};

// The conversion's result: the count when it fits (or only the size was asked
// for), else 0 with ERROR_INSUFFICIENT_BUFFER.
template <class Unit>
int Finish(const OutputSink<Unit>& sink, int nCapacity) {
    if (sink.Count() > INT_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (nCapacity != 0 && sink.Count() > nCapacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return (int)sink.Count();
}

bool IsAnsiCodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_OEMCP || codePage == 1252; }

constexpr char16_t kReplacement = 0xFFFD;

// Decodes UTF-8; each maximal ill-formed part becomes one U+FFFD, or fails the
// whole conversion when bStrict.
bool DecodeUtf8(const BYTE* p, size_t n, bool bStrict, OutputSink<WCHAR>& sink) {
    size_t i = 0;
    while (i < n) {
        const BYTE lead = p[i];
        if (lead < 0x80) {
            sink.Put(lead);
            ++i;
            continue;
        }
        int nTrail = 0;
        BYTE lo = 0x80, hi = 0xBF;
        uint32_t cp = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            nTrail = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            nTrail = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0)
                lo = 0xA0;
            if (lead == 0xED)
                hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            nTrail = 3;
            cp = lead & 0x07;
            if (lead == 0xF0)
                lo = 0x90;
            if (lead == 0xF4)
                hi = 0x8F;
        }
        size_t j = i + 1;
        int nRead = 0;
        while (nRead < nTrail && j < n && p[j] >= lo && p[j] <= hi) {
            cp = cp << 6 | (p[j] & 0x3F);
            lo = 0x80;
            hi = 0xBF;
            ++j;
            ++nRead;
        }
        if (nTrail == 0 || nRead < nTrail) {
            if (bStrict)
                return false;
            sink.Put(kReplacement);
        } else if (cp >= 0x10000) {
            sink.Put((WCHAR)(0xD800 + ((cp - 0x10000) >> 10)));
            sink.Put((WCHAR)(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            sink.Put((WCHAR)cp);
        }
        i = j;
    }
    return true;
}

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Encodes UTF-8; an unpaired surrogate becomes U+FFFD.
void EncodeUtf8(const WCHAR* p, size_t n, OutputSink<CHAR>& sink) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = p[i];
        if (IsHighSurrogate(p[i]) && i + 1 < n && IsLowSurrogate(p[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(p[i]) || IsLowSurrogate(p[i])) {
            cp = kReplacement;
        }
        if (cp < 0x80) {
            sink.Put((CHAR)cp);
        } else if (cp < 0x800) {
            sink.Put((CHAR)(0xC0 | cp >> 6));
            sink.Put((CHAR)(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            sink.Put((CHAR)(0xE0 | cp >> 12));
            sink.Put((CHAR)(0x80 | ((cp >> 6) & 0x3F)));
            sink.Put((CHAR)(0x80 | (cp & 0x3F)));
        } else {
            sink.Put((CHAR)(0xF0 | cp >> 18));
            sink.Put((CHAR)(0x80 | ((cp >> 12) & 0x3F)));
            sink.Put((CHAR)(0x80 | ((cp >> 6) & 0x3F)));
            sink.Put((CHAR)(0x80 | (cp & 0x3F)));
        }
    }
}

// Encodes Windows-1252; what it cannot represent becomes chDefault, a
// surrogate pair once for the pair. Returns whether chDefault was used.
bool EncodeAnsiText(const WCHAR* p, size_t n, CHAR chDefault, OutputSink<CHAR>& sink) {
    bool bUsedDefault = false;
    for (size_t i = 0; i < n; ++i) {
        BYTE b;
        if (EncodeAnsi(p[i], &b)) {
            sink.Put((CHAR)b);
            continue;
        }
        if (IsHighSurrogate(p[i]) && i + 1 < n && IsLowSurrogate(p[i + 1]))
            ++i;
        sink.Put(chDefault);
        bUsedDefault = true;
    }
    return bUsedDefault;
}

size_t LengthOf(const WCHAR* p) {
    size_t n = 0;
    while (p[n] != 0)
        ++n;
    return n;
}

int Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

}  // namespace

WINAPI_(int) MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                 int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar) {
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr) ||
        static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))
        return Fail(ERROR_INVALID_PARAMETER);
    const size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : (size_t)cbMultiByte;
    const auto* p = reinterpret_cast<const BYTE*>(lpMultiByteStr);
    OutputSink<WCHAR> sink(lpWideCharStr, cchWideChar);
    if (IsAnsiCodePage(CodePage)) {
        for (size_t i = 0; i < n; ++i)
            sink.Put(DecodeAnsi(p[i]));
    } else if (CodePage == CP_UTF8) {
        if (dwFlags & ~(DWORD)MB_ERR_INVALID_CHARS)
            return Fail(ERROR_INVALID_FLAGS);
        if (!DecodeUtf8(p, n, (dwFlags & MB_ERR_INVALID_CHARS) != 0, sink))
            return Fail(ERROR_NO_UNICODE_TRANSLATION);
    } else {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return Finish(sink, cchWideChar);
}

// For CP_UTF8 lpDefaultChar and lpUsedDefaultChar must be NULL, as on Windows.
WINAPI_(int) WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                                 int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                 LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar) {
    (void)dwFlags;
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr) ||
        static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr))
        return Fail(ERROR_INVALID_PARAMETER);
    const size_t n = cchWideChar == -1 ? LengthOf(lpWideCharStr) + 1 : (size_t)cchWideChar;
    OutputSink<CHAR> sink(lpMultiByteStr, cbMultiByte);
    if (IsAnsiCodePage(CodePage)) {
        const CHAR chDefault = lpDefaultChar ? *lpDefaultChar : '?';
        const bool bUsedDefault = EncodeAnsiText(lpWideCharStr, n, chDefault, sink);
        if (lpUsedDefaultChar)
            *lpUsedDefaultChar = bUsedDefault ? TRUE : FALSE;
    } else if (CodePage == CP_UTF8) {
        if (lpDefaultChar || lpUsedDefaultChar)
            return Fail(ERROR_INVALID_PARAMETER);
        EncodeUtf8(lpWideCharStr, n, sink);
    } else {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return Finish(sink, cbMultiByte);
}
