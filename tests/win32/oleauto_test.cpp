// BSTR, VARIANT and GUID text helpers of the Win32 stand-in.
#include <cstring>

#include <gtest/gtest.h>
#include <windows.h>

#include "support/com_objects.h"

namespace {

uint32_t PrefixOf(BSTR b) {
    uint32_t n;
    std::memcpy(&n, reinterpret_cast<const BYTE*>(b) - 4, sizeof n);
    return n;
}

// Frees a BSTR at the end of a test.
struct BstrHolder {
    BSTR b = nullptr;
    ~BstrHolder() { SysFreeString(b); }
};

}  // namespace

TEST(Bstr, AllocStringStoresByteLengthBeforeTextAndZeroAfter) {
    BstrHolder s{SysAllocString(OLESTR("Cue"))};
    ASSERT_NE(s.b, nullptr);
    EXPECT_EQ(PrefixOf(s.b), 6u);
    EXPECT_EQ(SysStringLen(s.b), 3u);
    EXPECT_EQ(SysStringByteLen(s.b), 6u);
    EXPECT_EQ(s.b[3], 0);
    EXPECT_EQ(std::u16string(s.b), u"Cue");
}

TEST(Bstr, NullStringsAreAcceptedEverywhere) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
    EXPECT_FALSE(SysReAllocString(nullptr, OLESTR("x")));
    EXPECT_FALSE(SysReAllocStringLen(nullptr, OLESTR("x"), 1));
}

TEST(Bstr, AllocStringLenWithoutSourceGivesZeroedText) {
    BstrHolder s{SysAllocStringLen(nullptr, 5)};
    ASSERT_NE(s.b, nullptr);
    EXPECT_EQ(PrefixOf(s.b), 10u);
    for (int i = 0; i <= 5; ++i)
        EXPECT_EQ(s.b[i], 0) << i;
}

TEST(Bstr, AllocStringLenKeepsEmbeddedZeros) {
    const OLECHAR text[] = {u'a', 0, u'b'};
    BstrHolder s{SysAllocStringLen(text, 3)};
    EXPECT_EQ(SysStringLen(s.b), 3u);
    EXPECT_EQ(s.b[2], u'b');
    EXPECT_EQ(s.b[3], 0);
}

TEST(Bstr, AllocStringByteLenKeepsAnOddLengthAndTerminates) {
    BstrHolder s{SysAllocStringByteLen("abc", 3)};
    ASSERT_NE(s.b, nullptr);
    EXPECT_EQ(SysStringByteLen(s.b), 3u);
    EXPECT_EQ(SysStringLen(s.b), 1u);
    const BYTE* p = reinterpret_cast<const BYTE*>(s.b);
    EXPECT_EQ(std::memcmp(p, "abc\0\0", 5), 0);
}

TEST(Bstr, ImpossibleLengthGivesNull) {
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, ReAllocStringMayTakeItsSourceFromTheOldString) {
    BstrHolder s{SysAllocString(OLESTR("Opening titles"))};
    ASSERT_TRUE(SysReAllocString(&s.b, s.b + 8));
    EXPECT_EQ(std::u16string(s.b), u"titles");
    EXPECT_EQ(PrefixOf(s.b), 12u);
}

TEST(Bstr, ReAllocStringLenWithoutSourceKeepsTheTextThatFits) {
    BstrHolder s{SysAllocString(OLESTR("abcdef"))};
    ASSERT_TRUE(SysReAllocStringLen(&s.b, nullptr, 3));
    EXPECT_EQ(std::u16string(s.b, 3), u"abc");
    EXPECT_EQ(s.b[3], 0);
    ASSERT_TRUE(SysReAllocStringLen(&s.b, nullptr, 5));
    EXPECT_EQ(std::u16string(s.b, 5), std::u16string(u"abc\0\0", 5));
    EXPECT_EQ(SysStringLen(s.b), 5u);
}

TEST(Bstr, ReAllocOfNullVariableAllocates) {
    BstrHolder s;
    ASSERT_TRUE(SysReAllocString(&s.b, OLESTR("new")));
    EXPECT_EQ(std::u16string(s.b), u"new");
    ASSERT_TRUE(SysReAllocString(&s.b, nullptr));
    ASSERT_NE(s.b, nullptr);
    EXPECT_EQ(SysStringLen(s.b), 0u);
}

TEST(Bstr, FailedReAllocLeavesTheStringAsItWas) {
    BstrHolder s{SysAllocString(OLESTR("kept"))};
    BSTR before = s.b;
    EXPECT_FALSE(SysReAllocStringLen(&s.b, nullptr, 0xFFFFFFFFu));
    EXPECT_EQ(s.b, before);
    EXPECT_EQ(std::u16string(s.b), u"kept");
}

// The 64-bit Windows layout of the automation structures.
static_assert(sizeof(VARIANT) == 24, "");
static_assert(offsetof(VARIANT, vt) == 0, "");
static_assert(offsetof(VARIANT, wReserved1) == 2, "");
static_assert(offsetof(VARIANT, wReserved3) == 6, "");
static_assert(offsetof(VARIANT, lVal) == 8, "");
static_assert(offsetof(VARIANT, dblVal) == 8, "");
static_assert(offsetof(VARIANT, bstrVal) == 8, "");
static_assert(offsetof(VARIANT, punkVal) == 8, "");
static_assert(offsetof(DISPPARAMS, rgvarg) == 0, "");
static_assert(offsetof(DISPPARAMS, rgdispidNamedArgs) == 8, "");
static_assert(offsetof(DISPPARAMS, cArgs) == 16, "");
static_assert(offsetof(DISPPARAMS, cNamedArgs) == 20, "");
static_assert(sizeof(DISPPARAMS) == 24, "");
static_assert(offsetof(EXCEPINFO, wCode) == 0, "");
static_assert(offsetof(EXCEPINFO, bstrSource) == 8, "");
static_assert(offsetof(EXCEPINFO, bstrDescription) == 16, "");
static_assert(offsetof(EXCEPINFO, bstrHelpFile) == 24, "");
static_assert(offsetof(EXCEPINFO, dwHelpContext) == 32, "");
static_assert(offsetof(EXCEPINFO, pvReserved) == 40, "");
static_assert(offsetof(EXCEPINFO, pfnDeferredFillIn) == 48, "");
static_assert(offsetof(EXCEPINFO, scode) == 56, "");
static_assert(sizeof(EXCEPINFO) == 64, "");

namespace {

// An object that only counts its references.
using CountedObject = test_com::cPlainObject;

VARIANT MakeBstrVariant(const OLECHAR* text, UINT len) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(text, len);
    return v;
}

}  // namespace

TEST(Variant, InitGivesEmpty) {
    VARIANT v;
    std::memset(&v, 0xCD, sizeof v);
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(v.wReserved1, 0);
}

TEST(Variant, CopyOfBstrIsDeepAndKeepsEmbeddedZeros) {
    const OLECHAR text[] = {u'x', 0, u'y'};
    VARIANT src = MakeBstrVariant(text, 3);
    VARIANT dst;
    VariantInit(&dst);
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(dst.vt, VT_BSTR);
    EXPECT_NE(dst.bstrVal, src.bstrVal);
    EXPECT_EQ(std::u16string(dst.bstrVal, SysStringLen(dst.bstrVal)), std::u16string(text, 3));
    EXPECT_EQ(VariantClear(&src), S_OK);
    EXPECT_EQ(src.vt, VT_EMPTY);
    EXPECT_EQ(dst.bstrVal[0], u'x');  // still readable after the source is gone
    EXPECT_EQ(VariantClear(&dst), S_OK);
}

TEST(Variant, CopyOfNullBstrStaysNull) {
    VARIANT src;
    VariantInit(&src);
    src.vt = VT_BSTR;
    src.bstrVal = nullptr;
    VARIANT dst;
    VariantInit(&dst);
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(dst.vt, VT_BSTR);
    EXPECT_EQ(dst.bstrVal, nullptr);
}

TEST(Variant, CopyAndClearCountInterfaceReferences) {
    for (VARTYPE vt : {VARTYPE(VT_UNKNOWN), VARTYPE(VT_DISPATCH)}) {
        SCOPED_TRACE(vt);
        CountedObject object;
        VARIANT src;
        VariantInit(&src);
        src.vt = vt;
        src.punkVal = &object;
        VARIANT dst;
        VariantInit(&dst);
        ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
        EXPECT_EQ(dst.punkVal, &object);
        EXPECT_EQ(object.m_nRefs, 2u);
        EXPECT_EQ(VariantClear(&dst), S_OK);
        EXPECT_EQ(object.m_nRefs, 1u);
        EXPECT_EQ(dst.vt, VT_EMPTY);
    }
}

TEST(Variant, CopyClearsTheDestinationFirst) {
    CountedObject held;
    VARIANT dst;
    VariantInit(&dst);
    dst.vt = VT_UNKNOWN;
    dst.punkVal = &held;
    held.AddRef();
    VARIANT src;
    VariantInit(&src);
    src.vt = VT_R8;
    src.dblVal = 2.5;
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(held.m_nRefs, 1u);
    EXPECT_EQ(dst.vt, VT_R8);
    EXPECT_EQ(dst.dblVal, 2.5);
}

TEST(Variant, CopyByReferenceAddsNoReference) {
    CountedObject object;
    IUnknown* pUnk = &object;
    VARIANT src;
    VariantInit(&src);
    src.vt = VT_UNKNOWN | VT_BYREF;
    src.byref = &pUnk;
    VARIANT dst;
    VariantInit(&dst);
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(dst.byref, &pUnk);
    EXPECT_EQ(VariantClear(&dst), S_OK);
    EXPECT_EQ(object.m_nRefs, 1u);
}

TEST(Variant, UnsupportedTypesAreRefusedAndLeftAlone) {
    for (VARTYPE vt : {VARTYPE(VT_ARRAY | VT_I4), VARTYPE(VT_VARIANT), VARTYPE(0x7F),
                       VARTYPE(VT_BYREF | VT_EMPTY)}) {
        SCOPED_TRACE(vt);
        VARIANT bad;
        VariantInit(&bad);
        bad.vt = vt;
        bad.lVal = 7;
        EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
        EXPECT_EQ(bad.vt, vt);
        VARIANT dst = MakeBstrVariant(OLESTR("keep"), 4);
        EXPECT_EQ(VariantCopy(&dst, &bad), DISP_E_BADVARTYPE);
        EXPECT_EQ(dst.vt, VT_BSTR);
        EXPECT_EQ(std::u16string(dst.bstrVal), u"keep");
        VariantClear(&dst);
    }
}

TEST(Variant, NullPointersGiveInvalidArg) {
    VARIANT v;
    VariantInit(&v);
    VariantInit(nullptr);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
    EXPECT_EQ(VariantCopy(nullptr, &v), E_INVALIDARG);
    EXPECT_EQ(VariantCopy(&v, nullptr), E_INVALIDARG);
}

TEST(Variant, CopyOntoItselfKeepsTheValue) {
    VARIANT v = MakeBstrVariant(OLESTR("same"), 4);
    EXPECT_EQ(VariantCopy(&v, &v), S_OK);
    EXPECT_EQ(std::u16string(v.bstrVal), u"same");
    VariantClear(&v);
}

namespace {

const CLSID kCuemarkClass = {0xC3E1A7D2, 0x5B40, 0x4E8A,
                             {0x9F, 0x16, 0x2D, 0x7B, 0x04, 0xC9, 0xE5, 0xA1}};

}  // namespace

TEST(GuidText, StringFromGuid2WritesUpperCaseBracedForm) {
    struct Case { GUID guid; const char16_t* text; };
    for (const Case& c : {Case{kCuemarkClass, u"{C3E1A7D2-5B40-4E8A-9F16-2D7B04C9E5A1}"},
                          Case{IID_IStream, u"{0000000C-0000-0000-C000-000000000046}"},
                          Case{IID_ISequentialStream, u"{0C733A30-2A1C-11CE-ADE5-00AA0044773D}"}}) {
        OLECHAR buffer[39];
        EXPECT_EQ(StringFromGUID2(c.guid, buffer, 39), 39);
        EXPECT_EQ(std::u16string(buffer), c.text);
    }
}

TEST(GuidText, StringFromGuid2RefusesAShortBuffer) {
    OLECHAR buffer[39] = {u'x'};
    EXPECT_EQ(StringFromGUID2(kCuemarkClass, buffer, 38), 0);
    EXPECT_EQ(buffer[0], u'x');
    EXPECT_EQ(StringFromGUID2(kCuemarkClass, nullptr, 39), 0);
}

TEST(GuidText, ClsidFromStringReadsEitherCase) {
    for (const char16_t* text : {u"{C3E1A7D2-5B40-4E8A-9F16-2D7B04C9E5A1}",
                                 u"{c3e1a7d2-5b40-4e8a-9f16-2d7b04c9e5a1}"}) {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromString(text, &clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, kCuemarkClass));
    }
}

TEST(GuidText, ClsidFromStringRefusesMalformedText) {
    for (const char16_t* text : {u"C3E1A7D2-5B40-4E8A-9F16-2D7B04C9E5A1",
                                 u"{C3E1A7D2-5B40-4E8A-9F16-2D7B04C9E5A1",
                                 u"{C3E1A7D2-5B40-4E8A-9F16-2D7B04C9E5A1}x",
                                 u"{C3E1A7D2-5B40-4E8A-9F16-2D7B04C9E5AG}",
                                 u"{C3E1A7D2-5B40-4E8A-9F162-D7B04C9E5A1}", u"{}", u""}) {
        SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
        CLSID clsid = kCuemarkClass;
        EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_NULL));
    }
}

TEST(GuidText, ClsidFromStringRefusesNullPointers) {
    CLSID clsid;
    EXPECT_EQ(CLSIDFromString(nullptr, &clsid), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromString(u"{C3E1A7D2-5B40-4E8A-9F16-2D7B04C9E5A1}", nullptr), E_POINTER);
}
