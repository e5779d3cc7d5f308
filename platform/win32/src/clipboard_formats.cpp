// The registered clipboard format names of the process.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "codepage.h"
#include "frames.h"

namespace win32 {

namespace {

constexpr UINT kFirstRegistered = 0xC000;
constexpr size_t kMaxRegistered = 0x10000 - kFirstRegistered;

struct FormatNames {
    std::mutex mutex;
    std::vector<std::u16string> names;  // the name of kFirstRegistered + i, as first registered
};

FormatNames& TheNames() {
    static FormatNames* const pNames = new FormatNames;  // outlives every static object's last call
    return *pNames;
}

bool SameName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ToUpperCase(a[i]) != ToUpperCase(b[i]))
            return false;
    }
    return true;
}

std::u16string Wide(LPCSTR psz) {
    const int cch = MultiByteToWideChar(CP_ACP, 0, psz, -1, nullptr, 0);
    std::u16string text((size_t)std::max(cch, 1), u'\0');
    MultiByteToWideChar(CP_ACP, 0, psz, -1, &text[0], cch);
    text.resize(text.size() - 1);
    return text;
}

}  // namespace

// The registered name of format, or false.
static bool FormatName(UINT format, std::u16string* pName) {
    FormatNames& table = TheNames();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (format < kFirstRegistered || format - kFirstRegistered >= table.names.size())
        return false;
    *pName = table.names[format - kFirstRegistered];
    return true;
}

static UINT RegisterName(const std::u16string& name) {
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    FormatNames& table = TheNames();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (size_t i = 0; i < table.names.size(); ++i) {
        if (SameName(table.names[i], name))
            return kFirstRegistered + (UINT)i;
    }
    if (table.names.size() >= kMaxRegistered) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const bool bAdded = Guarded<bool>(false, false, [&] {
        table.names.push_back(name);
        return true;
    });
    if (!bAdded) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    return kFirstRegistered + (UINT)(table.names.size() - 1);
}

}  // namespace win32

WINAPI_(UINT) RegisterClipboardFormatW(LPCWSTR lpszFormat) {
    if (!lpszFormat) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return win32::Guarded<UINT>(0, 0, [&] { return win32::RegisterName(lpszFormat); });
}

WINAPI_(UINT) RegisterClipboardFormatA(LPCSTR lpszFormat) {
    if (!lpszFormat) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return win32::Guarded<UINT>(0, 0, [&] { return win32::RegisterName(win32::Wide(lpszFormat)); });
}

WINAPI_(int) GetClipboardFormatNameW(UINT format, LPWSTR lpszFormatName, int cchMaxCount) {
    return win32::Guarded<int>(0, 0, [&] {
        std::u16string name;
        if (!lpszFormatName || cchMaxCount <= 0 || !win32::FormatName(format, &name)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        const size_t cch = std::min(name.size(), (size_t)cchMaxCount - 1);
        name.copy(lpszFormatName, cch);
        lpszFormatName[cch] = 0;
        return (int)cch;
    });
}

WINAPI_(int) GetClipboardFormatNameA(UINT format, LPSTR lpszFormatName, int cchMaxCount) {
    return win32::Guarded<int>(0, 0, [&] {
        std::u16string name;
        if (!lpszFormatName || cchMaxCount <= 0 || !win32::FormatName(format, &name)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        std::string text((size_t)WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, nullptr, 0, nullptr, nullptr),
                         '\0');
        WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, &text[0], (int)text.size(), nullptr, nullptr);
        text.resize(text.size() - 1);
        const size_t cb = std::min(text.size(), (size_t)cchMaxCount - 1);
        text.copy(lpszFormatName, cb);
        lpszFormatName[cb] = 0;
        return (int)cb;
    });
}
