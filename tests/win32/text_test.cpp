// Text conversion, system message texts, the message box and the last error.
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <windows.h>

namespace {

std::u16string ToWide(UINT codePage, const std::string& bytes, DWORD dwFlags = 0) {
    const int n = MultiByteToWideChar(codePage, dwFlags, bytes.data(), (int)bytes.size(), nullptr, 0);
    std::u16string out((size_t)n, u'\0');
    if (n > 0) {
        EXPECT_EQ(MultiByteToWideChar(codePage, dwFlags, bytes.data(), (int)bytes.size(), &out[0], n), n);
    }
    return out;
}

std::string ToBytes(UINT codePage, const std::u16string& wide, BOOL* pbUsedDefault = nullptr) {
    const int n = WideCharToMultiByte(codePage, 0, wide.data(), (int)wide.size(), nullptr, 0,
                                      nullptr, pbUsedDefault);
    std::string out((size_t)n, '\0');
    if (n > 0) {
        EXPECT_EQ(WideCharToMultiByte(codePage, 0, wide.data(), (int)wide.size(), &out[0], n,
                                      nullptr, pbUsedDefault), n);
    }
    return out;
}

}  // namespace

TEST(AnsiText, EveryWindows1252ByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back((char)b);
    const std::u16string wide = ToWide(CP_ACP, all);
    ASSERT_EQ(wide.size(), 256u);
    BOOL bUsedDefault = TRUE;
    EXPECT_EQ(ToBytes(CP_ACP, wide, &bUsedDefault), all);
    EXPECT_FALSE(bUsedDefault);
}

TEST(AnsiText, HighBytesMapToTheirWindows1252Characters) {
    struct Case { unsigned char byte; char16_t wide; };
    for (const Case& c : {Case{0x80, 0x20AC}, Case{0x81, 0x0081}, Case{0x85, 0x2026},
                          Case{0x8A, 0x0160}, Case{0x8D, 0x008D}, Case{0x8F, 0x008F},
                          Case{0x90, 0x0090}, Case{0x92, 0x2019}, Case{0x99, 0x2122},
                          Case{0x9D, 0x009D}, Case{0x9F, 0x0178}, Case{0xA0, 0x00A0},
                          Case{0xE9, 0x00E9}, Case{0xFF, 0x00FF}, Case{0x41, u'A'}}) {
        SCOPED_TRACE(c.byte);
        EXPECT_EQ(ToWide(CP_ACP, std::string(1, (char)c.byte)), std::u16string(1, c.wide));
        EXPECT_EQ(ToWide(CP_OEMCP, std::string(1, (char)c.byte)), std::u16string(1, c.wide));
    }
}

TEST(AnsiText, UnrepresentableCharactersBecomeQuestionMarks) {
    struct Case { std::u16string wide; std::string bytes; };
    for (const Case& c : {Case{u"A\u0100B", "A?B"}, Case{u"\u4E2D\u6587", "??"},
                          Case{u"x\U0001F600y", "x?y"}, Case{std::u16string(1, 0xD800) + u"z", "?z"},
                          Case{u"\u20AC5", "\x80" "5"}}) {
        BOOL bUsedDefault = FALSE;
        EXPECT_EQ(ToBytes(CP_ACP, c.wide, &bUsedDefault), c.bytes);
        EXPECT_EQ(bUsedDefault, c.bytes.find('?') != std::string::npos);
    }
}

TEST(AnsiText, CallerMayChooseTheDefaultCharacter) {
    char out[4] = {};
    BOOL bUsedDefault = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u0101", 2, out, 4, "*", &bUsedDefault), 2);
    EXPECT_EQ(std::string(out, 2), "a*");
    EXPECT_TRUE(bUsedDefault);
}

TEST(AnsiText, MinusOneLengthConvertsTheTerminatorToo) {
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
    OLECHAR wide[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 4), 4);
    EXPECT_EQ(std::u16string(wide), u"abc");
    char narrow[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, narrow, 4, nullptr, nullptr), 4);
    EXPECT_STREQ(narrow, "abc");
}

TEST(AnsiText, TooSmallBufferFailsWithInsufficientBuffer) {
    OLECHAR wide[3];
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    char narrow[3];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, narrow, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
}

TEST(AnsiText, BadArgumentsFailWithInvalidParameter) {
    OLECHAR wide[4];
    char narrow[4];
    struct Case { const char* what; int (*call)(OLECHAR*, char*); };
    const Case cases[] = {
        {"null source", [](OLECHAR* w, char*) { return MultiByteToWideChar(CP_ACP, 0, nullptr, -1, w, 4); }},
        {"zero length", [](OLECHAR* w, char*) { return MultiByteToWideChar(CP_ACP, 0, "a", 0, w, 4); }},
        {"length below -1", [](OLECHAR* w, char*) { return MultiByteToWideChar(CP_ACP, 0, "a", -2, w, 4); }},
        {"null buffer with size", [](OLECHAR*, char*) { return MultiByteToWideChar(CP_ACP, 0, "a", 1, nullptr, 4); }},
        {"unknown code page", [](OLECHAR* w, char*) { return MultiByteToWideChar(437, 0, "a", 1, w, 4); }},
        {"wide null source", [](OLECHAR*, char* n) { return WideCharToMultiByte(CP_ACP, 0, nullptr, -1, n, 4, nullptr, nullptr); }},
        {"negative size", [](OLECHAR*, char* n) { return WideCharToMultiByte(CP_ACP, 0, u"a", 1, n, -1, nullptr, nullptr); }},
        {"default char with UTF-8", [](OLECHAR*, char* n) { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, n, 4, "?", nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(c.call(wide, narrow), 0);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    }
}

TEST(Utf8Text, RoundTripsEveryPlane) {
    const std::string bytes = "e\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::u16string wide = u"e\u00E9\u20AC\U0001F600";
    EXPECT_EQ(ToWide(CP_UTF8, bytes), wide);
    EXPECT_EQ(ToBytes(CP_UTF8, wide), bytes);
}

TEST(Utf8Text, IllFormedInputBecomesReplacementCharacters) {
    struct Case { std::string bytes; std::u16string wide; };
    for (const Case& c : {Case{"a\x80z", u"a\uFFFDz"}, Case{"\xC0\xAF", u"\uFFFD\uFFFD"},
                          Case{"\xE2\x82", u"\uFFFD"}, Case{"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                          Case{"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}}) {
        EXPECT_EQ(ToWide(CP_UTF8, c.bytes), c.wide);
    }
    EXPECT_EQ(ToBytes(CP_UTF8, std::u16string(1, 0xDC00)), "\xEF\xBF\xBD");
}

TEST(Utf8Text, StrictDecodingRefusesIllFormedInput) {
    OLECHAR wide[8];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFFz", 3, wide, 8), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3\xA9", 2, wide, 8), 1);
}

namespace {

std::string FormatSystemMessage(DWORD id) {
    char buffer[256];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, id, GetUserDefaultLCID(),
                                   buffer, sizeof buffer, nullptr);
    return std::string(buffer, n);
}

}  // namespace

TEST(SystemMessage, EveryResultTheSystemReportsHasATextEndingInLineBreak) {
    for (DWORD id : {(DWORD)S_OK, (DWORD)E_OUTOFMEMORY, 14u, (DWORD)E_FAIL, (DWORD)E_INVALIDARG,
                     (DWORD)E_POINTER, (DWORD)E_NOINTERFACE, (DWORD)E_NOTIMPL, (DWORD)E_UNEXPECTED,
                     2u, 1003u, 1812u, (DWORD)STG_E_FILENOTFOUND, (DWORD)STG_E_READFAULT,
                     (DWORD)CLASS_E_NOAGGREGATION, (DWORD)CLASS_E_CLASSNOTAVAILABLE,
                     (DWORD)REGDB_E_CLASSNOTREG, (DWORD)CO_E_ALREADYINITIALIZED}) {
        SCOPED_TRACE(id);
        const std::string text = FormatSystemMessage(id);
        ASSERT_GT(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        EXPECT_EQ(text.find("\r\n"), text.size() - 2);
    }
}

TEST(SystemMessage, OutOfMemoryResultReadsTheWin32Text) {
    const std::string text = FormatSystemMessage((DWORD)E_OUTOFMEMORY);
    EXPECT_EQ(text, FormatSystemMessage(ERROR_OUTOFMEMORY));
    EXPECT_NE(text, FormatSystemMessage((DWORD)E_FAIL));
}

TEST(SystemMessage, TooSmallBufferFailsWithInsufficientBuffer) {
    const std::string text = FormatSystemMessage((DWORD)E_OUTOFMEMORY);
    std::string buffer(text.size() + 1, 'x');
    SetLastError(0);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, (DWORD)E_OUTOFMEMORY, 0,
                             &buffer[0], (DWORD)text.size(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, (DWORD)E_OUTOFMEMORY, 0,
                             &buffer[0], (DWORD)text.size() + 1, nullptr), (DWORD)text.size());
    EXPECT_EQ(buffer.c_str(), text);
}

TEST(SystemMessage, UnknownIdsAndUnsupportedFlagsFail) {
    char buffer[256];
    SetLastError(0);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x804D0002u, 0, buffer, 256, nullptr), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                             (DWORD)E_FAIL, 0, buffer, 256, nullptr), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "text", 0, 0, buffer, 256, nullptr), 0u);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, (DWORD)E_FAIL, 0, nullptr, 256, nullptr), 0u);
}

TEST(MessageBox, WritesCaptionAndTextToStandardError) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "Out of memory", nullptr, MB_OK | MB_SYSTEMMODAL), IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, "Saved", "Cuemark", MB_OK), IDOK);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error"), std::string::npos);
    EXPECT_NE(err.find("Out of memory"), std::string::npos);
    EXPECT_NE(err.find("Cuemark"), std::string::npos);
    EXPECT_NE(err.find("Saved"), std::string::npos);
}

TEST(Locale, UserDefaultIsUnitedStatesEnglish) { EXPECT_EQ(GetUserDefaultLCID(), 0x0409u); }

TEST(LastError, IsKeptPerThread) {
    SetLastError(ERROR_MORE_DATA);
    DWORD dwSeenByOther = 1;
    std::thread other([&] {
        dwSeenByOther = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
    });
    other.join();
    EXPECT_EQ(dwSeenByOther, 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
}
