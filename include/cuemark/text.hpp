// The C++ face's texts: UTF-8 on the face, UTF-16 BSTRs in the interfaces and
// the ANSI code page inside the library. Part of cuemark.hpp.
#pragma once

#include <string>
#include <string_view>

#include "cuemark/error.hpp"

namespace cuemark {

namespace detail {

using OleString = std::basic_string<OLECHAR>;

inline OleString Widen(UINT codePage, std::string_view text) {
    if (text.empty())
        return OleString();
    const int n = MultiByteToWideChar(codePage, 0, text.data(), (int)text.size(), nullptr, 0);
    if (n <= 0)
        throw Error(E_INVALIDARG, "MultiByteToWideChar");
    OleString wide((size_t)n, OLECHAR(0));
    MultiByteToWideChar(codePage, 0, text.data(), (int)text.size(), &wide[0], n);
    return wide;
}

inline std::string Narrow(UINT codePage, const OLECHAR* pText, size_t cch) {
    if (cch == 0)
        return std::string();
    const int n = WideCharToMultiByte(codePage, 0, pText, (int)cch, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        throw Error(E_INVALIDARG, "WideCharToMultiByte");
    std::string text((size_t)n, '\0');
    WideCharToMultiByte(codePage, 0, pText, (int)cch, &text[0], n, nullptr, nullptr);
    return text;
}

inline OleString Utf8ToOle(std::string_view utf8) { return Widen(CP_UTF8, utf8); }
inline std::string OleToUtf8(const OLECHAR* p, size_t cch) { return Narrow(CP_UTF8, p, cch); }

// A BSTR owned here and freed at the end.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const OleString& text)
        : m_bstr(SysAllocStringLen(text.data(), (UINT)text.size())) {
        if (!m_bstr)
            throw Error(E_OUTOFMEMORY, "SysAllocStringLen");
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(m_bstr); }
    BSTR Get() const { return m_bstr; }
    BSTR* Put() {
        SysFreeString(m_bstr);
        m_bstr = nullptr;
        return &m_bstr;
    }
    std::string ToUtf8() const { return m_bstr ? OleToUtf8(m_bstr, SysStringLen(m_bstr)) : ""; }

private:
    BSTR m_bstr = nullptr;
};

}  // namespace detail

// Whether the ANSI code page that names and descriptions are held in keeps every
// character of a UTF-8 text: "Café" fits, "Łódź" does not.
inline bool FitsAnsi(std::string_view utf8) {
    const detail::OleString wide = detail::Utf8ToOle(utf8);
    if (wide.empty())
        return true;
    const std::string ansi = detail::Narrow(CP_ACP, wide.data(), wide.size());
    return detail::Widen(CP_ACP, ansi) == wide;
}

}  // namespace cuemark
