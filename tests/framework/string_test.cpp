// CString: the module's string table, text without content, and allocation
// failure.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "support/memory_exception.h"
#include "framework/string.h"

using failing_new::RaisesMemoryException;

TEST(CString, LoadStringReadsTheModuleStringTable) {
    CString s("previous");
    EXPECT_TRUE(s.LoadString(1));
    EXPECT_STREQ(s, "No Name!");
    EXPECT_TRUE(s.LoadString(2));
    EXPECT_STREQ(s, "No Description!");
}

TEST(CString, LoadStringOfAnAbsentResourceLeavesTheString) {
    CString s("kept");
    for (UINT nID : {0u, 3u, 0x10001u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(nID);
        EXPECT_FALSE(s.LoadString(nID));
        EXPECT_STREQ(s, "kept");
#ifndef _WIN32
        EXPECT_EQ(AfxFindStringResource(nID), nullptr);
#endif
    }
}

TEST(CString, NullTextGivesTheEmptyString) {
    EXPECT_TRUE(CString(nullptr).IsEmpty());
    EXPECT_TRUE(CString(nullptr, 5).IsEmpty());
    EXPECT_TRUE(CString("abc", 0).IsEmpty());
    EXPECT_TRUE(CString("abc", -1).IsEmpty());
    CString s("abc");
    s = (const char*)nullptr;
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_TRUE(s == nullptr);
    s.SetBytes(nullptr, 4);
    EXPECT_EQ(s.GetLength(), 0);
}

TEST(CString, TakesTheGivenLengthZeroBytesIncluded) {
    CString s("a\0b!", 3);
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_EQ(s.GetAt(1), '\0');
    EXPECT_EQ(s.GetAt(2), 'b');
    EXPECT_TRUE(s != "a");
    s.SetBytes("xy\0z", 4);
    EXPECT_EQ(s.GetLength(), 4);
    EXPECT_EQ(s.GetAt(3), 'z');
    EXPECT_EQ(s.GetAt(4), '\0');
    EXPECT_EQ(s.GetAt(-1), '\0');
}

TEST(CString, AppendsAndCompares) {
    CString s("Cue");
    s += CString(" one");
    EXPECT_TRUE(s == "Cue one");
    s += s;
    EXPECT_TRUE(s == CString("Cue oneCue one"));
    EXPECT_TRUE(s != CString("Cue one"));
}

TEST(CString, FailedAllocationLeavesTheStringAsItWas) {
    const std::string longText(1000, 'x');
    const CString longString(longText.c_str());
    CString s("short");

    EXPECT_TRUE(RaisesMemoryException([&] { s = longText.c_str(); }));
    EXPECT_TRUE(RaisesMemoryException([&] { s += longString; }));
    EXPECT_TRUE(RaisesMemoryException([&] { s.SetBytes(longText.data(), longText.size()); }));
    EXPECT_TRUE(RaisesMemoryException([&] { CString made(longText.c_str(), 1000); }));
    EXPECT_STREQ(s, "short");
}

// Copies share the characters, so they need no memory of their own; a change
// to one gives it new characters and leaves the others as they were.
TEST(CString, CopiesShareTheTextUntilOneChanges) {
    const CString original("shared text");
    CString copy;
    CString assigned;
    EXPECT_FALSE(RaisesMemoryException([&] {
        copy = original;
        assigned = CString(original);
    }));
    EXPECT_EQ(copy.GetString(), original.GetString());
    copy += CString("!");
    assigned.SetBytes("other", 5);
    EXPECT_STREQ(original, "shared text");
    EXPECT_STREQ(copy, "shared text!");
    EXPECT_STREQ(assigned, "other");
    CString moved(std::move(copy));
    EXPECT_STREQ(moved, "shared text!");
    EXPECT_TRUE(copy.IsEmpty());
}

TEST(CString, SetBytesBeyondAnyStringRaisesMemoryException) {
    CString s("short");
    const char byte = 'x';
    EXPECT_TRUE(RaisesMemoryException([&] { s.SetBytes(&byte, SIZE_MAX); }, -1));
    EXPECT_STREQ(s, "short");
}

// BSTR text becomes the bytes the ANSI code page gives it, ASCII alone or
// mixed with characters the code page has or lacks, embedded zeros included.
TEST(CString, AnsiFromBstrGivesTheCodePageBytes) {
    const std::u16string texts[] = {u"", u"event", std::u16string(u"a\0b", 3), u"caf\u00e9",
                                    u"\u00e9t\u00e9", u"x\u4e2dy", u"\u007f\u0080"};
    for (const std::u16string& text : texts) {
        BSTR bstr = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                      (UINT)text.size());
        const int cb = text.empty() ? 0
                                    : WideCharToMultiByte(CP_ACP, 0, bstr, (int)text.size(),
                                                          nullptr, 0, nullptr, nullptr);
        std::string expected((size_t)cb, '\0');
        if (cb > 0)
            WideCharToMultiByte(CP_ACP, 0, bstr, (int)text.size(), &expected[0], cb, nullptr,
                                nullptr);
        const CString str = AnsiFromBstr(bstr);
        EXPECT_EQ(std::string(str.GetString(), (size_t)str.GetLength()), expected);
        EXPECT_EQ(str.GetString()[str.GetLength()], '\0');
        SysFreeString(bstr);
    }
}

#ifndef _WIN32
// Bytes that spell a text of the string table, as a load reads back a default
// name, share the table's block and need no memory; any other bytes do not.
TEST(CString, SetBytesOfAStringTableTextSharesIt) {
    CString s;
    EXPECT_FALSE(RaisesMemoryException([&] { s.SetBytes("No Name!", 8); }));
    EXPECT_EQ(s.GetString(), AfxFindStringResource(1));
    EXPECT_FALSE(RaisesMemoryException([&] { s.SetBytes("No Description!", 15); }));
    EXPECT_EQ(s.GetString(), AfxFindStringResource(2));
    s.SetBytes("No Name", 7);
    EXPECT_STREQ(s, "No Name");
    EXPECT_NE(s.GetString(), AfxFindStringResource(1));
}
#endif
