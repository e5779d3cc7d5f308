// The global memory heap, and the streams that CreateStreamOnHGlobal makes
// over its blocks.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// A block holding text, movable unless told otherwise.
HGLOBAL Block(const std::string& text, UINT uFlags = GMEM_MOVEABLE) {
    HGLOBAL h = GlobalAlloc(uFlags, text.size());
    if (h && !text.empty()) {
        void* p = GlobalLock(h);
        std::memcpy(p, text.data(), text.size());
        GlobalUnlock(h);
    }
    return h;
}

std::string Text(HGLOBAL h) {
    const SIZE_T cb = GlobalSize(h);
    if (cb == 0)
        return std::string();
    const char* p = static_cast<const char*>(GlobalLock(h));
    std::string text(p, cb);
    GlobalUnlock(h);
    return text;
}

bool IsLive(HGLOBAL h) { return GlobalFlags(h) != GMEM_INVALID_HANDLE; }

std::string ReadAll(IStream* pStream) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    EXPECT_EQ(pStream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    std::string bytes(64, '\0');
    ULONG cb = 0;
    EXPECT_EQ(pStream->Read(&bytes[0], (ULONG)bytes.size(), &cb), S_OK);
    bytes.resize(cb);
    return bytes;
}

HRESULT Write(IStream* pStream, const std::string& bytes) {
    ULONG cb = 0;
    return pStream->Write(bytes.data(), (ULONG)bytes.size(), &cb);
}

ULARGE_INTEGER Size(ULONGLONG n) {
    ULARGE_INTEGER li;
    li.QuadPart = n;
    return li;
}

}  // namespace

TEST(GlobalAlloc, FixedBlocksAreTheirAddressAndMovableOnesAreLocked) {
    HGLOBAL hFixed = GlobalAlloc(GPTR, 5);
    HGLOBAL hMovable = GlobalAlloc(GHND, 5);
    ASSERT_NE(hFixed, nullptr);
    ASSERT_NE(hMovable, nullptr);
    EXPECT_EQ(GlobalLock(hFixed), hFixed);
    EXPECT_EQ(GlobalFlags(hFixed), 0u);
    EXPECT_EQ(GlobalUnlock(hFixed), TRUE);
    void* p = GlobalLock(hMovable);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, hMovable);
    EXPECT_EQ(std::memcmp(p, "\0\0\0\0\0", 5), 0);
    EXPECT_EQ(GlobalLock(hMovable), p);
    EXPECT_EQ(GlobalFlags(hMovable), 2u);
    EXPECT_NE(GlobalUnlock(hMovable), FALSE);
    SetLastError(77);
    EXPECT_EQ(GlobalUnlock(hMovable), FALSE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    EXPECT_EQ(GlobalUnlock(hMovable), FALSE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_LOCKED);
    for (HGLOBAL h : {hFixed, hMovable}) {
        EXPECT_EQ(GlobalSize(h), 5u);
        EXPECT_EQ(GlobalFree(h), nullptr);
    }
}

TEST(GlobalAlloc, EmptyBlocksAndRefusals) {
    HGLOBAL hEmpty = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(hEmpty, nullptr);
    EXPECT_EQ(GlobalLock(hEmpty), nullptr);
    EXPECT_EQ(GlobalFlags(hEmpty), (UINT)GMEM_DISCARDED);
    HGLOBAL hFixedEmpty = GlobalAlloc(GMEM_FIXED, 0);
    ASSERT_NE(hFixedEmpty, nullptr);
    EXPECT_EQ(GlobalSize(hFixedEmpty), 0u);
    EXPECT_EQ(GlobalFree(hEmpty), nullptr);
    EXPECT_EQ(GlobalFree(hFixedEmpty), nullptr);

    EXPECT_EQ(GlobalAlloc(GMEM_MODIFY, 4), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, ~(SIZE_T)0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
}

TEST(GlobalAlloc, AFreedOrUnknownHandleIsRefusedEverywhere) {
    int notABlock = 0;
    HGLOBAL hFreed = GlobalAlloc(GMEM_MOVEABLE, 8);
    ASSERT_EQ(GlobalFree(hFreed), nullptr);
    for (HGLOBAL h : {hFreed, (HGLOBAL)&notABlock, (HGLOBAL) nullptr}) {
        SCOPED_TRACE(h);
        SetLastError(0);
        EXPECT_EQ(GlobalSize(h), 0u);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
        EXPECT_EQ(GlobalLock(h), nullptr);
        EXPECT_EQ(GlobalUnlock(h), FALSE);
        EXPECT_EQ(GlobalReAlloc(h, 4, GMEM_MOVEABLE), nullptr);
        EXPECT_EQ(GlobalFlags(h), (UINT)GMEM_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_EQ(GlobalFree(h), h);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    }
}

// Which blocks may move when GlobalReAlloc grows them beyond their room.
TEST(GlobalReAlloc, MovesOnlyWhatMayMove) {
    struct Case { UINT uAlloc; bool bLocked; UINT uFlags; bool bSucceeds; bool bSameHandle; };
    for (const Case& c : {Case{GMEM_FIXED, false, 0, false, true},
                          Case{GMEM_FIXED, false, GMEM_MOVEABLE, true, false},
                          Case{GMEM_MOVEABLE, false, 0, true, true},
                          Case{GMEM_MOVEABLE, true, 0, false, true},
                          Case{GMEM_MOVEABLE, true, GMEM_MOVEABLE, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.uAlloc << " " << c.bLocked << " " << c.uFlags);
        HGLOBAL h = Block("abc", c.uAlloc);
        const char* pLocked = c.bLocked ? static_cast<const char*>(GlobalLock(h)) : nullptr;
        HGLOBAL hNew = GlobalReAlloc(h, 100000, c.uFlags | GMEM_ZEROINIT);
        if (!c.bSucceeds) {
            EXPECT_EQ(hNew, nullptr);
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
            hNew = h;
            EXPECT_EQ(Text(h), "abc");
        } else {
            EXPECT_EQ(hNew == h, c.bSameHandle);
            EXPECT_EQ(GlobalSize(hNew), 100000u);
            EXPECT_EQ(Text(hNew).substr(0, 5), std::string("abc\0\0", 5));
            EXPECT_EQ(IsLive(h), c.bSameHandle);
        }
        if (pLocked) {
            EXPECT_EQ(std::string(pLocked, 3), "abc");  // the old address stays readable
            EXPECT_EQ(GlobalUnlock(hNew), FALSE);
        }
        EXPECT_EQ(GlobalFree(hNew), nullptr);
    }
}

TEST(GlobalReAlloc, ShrinksInPlaceAndModifiesAttributesOnly) {
    HGLOBAL hFixed = Block("abcdef", GMEM_FIXED);
    EXPECT_EQ(GlobalReAlloc(hFixed, 2, 0), hFixed);
    EXPECT_EQ(Text(hFixed), "ab");
    EXPECT_EQ(GlobalReAlloc(hFixed, 6, 0), hFixed);  // regrows within its room
    EXPECT_EQ(GlobalReAlloc(hFixed, 0, GMEM_MODIFY | GMEM_DISCARDABLE), hFixed);
    EXPECT_EQ(GlobalSize(hFixed), 6u);
    EXPECT_EQ(GlobalReAlloc(hFixed, 0, GMEM_MODIFY | GMEM_MOVEABLE), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    HGLOBAL hMovable = Block("abcdef");
    EXPECT_EQ(GlobalReAlloc(hMovable, 0, 0), hMovable);
    EXPECT_EQ(GlobalFlags(hMovable), (UINT)GMEM_DISCARDED);
    EXPECT_EQ(GlobalFree(hFixed), nullptr);
    EXPECT_EQ(GlobalFree(hMovable), nullptr);
}

TEST(CreateStreamOnHGlobal, TheStreamIsTheBlock) {
    HGLOBAL h = Block("hello");
    IStream* pStream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(h, FALSE, &pStream), S_OK);
    EXPECT_EQ(ReadAll(pStream), "hello");
    HGLOBAL hOfStream = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(pStream, &hOfStream), S_OK);
    EXPECT_EQ(hOfStream, h);

    LARGE_INTEGER end;
    end.QuadPart = 0;
    ASSERT_EQ(pStream->Seek(end, STREAM_SEEK_END, nullptr), S_OK);
    ASSERT_EQ(Write(pStream, ", world"), S_OK);
    EXPECT_EQ(Text(h), "hello, world");
    ASSERT_EQ(pStream->SetSize(Size(4)), S_OK);
    EXPECT_EQ(Text(h), "hell");
    // A second stream on the block sees what the first wrote.
    IStream* pOther = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(h, FALSE, &pOther), S_OK);
    EXPECT_EQ(ReadAll(pOther), "hell");
    EXPECT_EQ(pOther->Release(), 0u);
    EXPECT_EQ(pStream->Release(), 0u);
    EXPECT_EQ(Text(h), "hell");  // not the stream's to free
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(CreateStreamOnHGlobal, TheLastOfAStreamAndItsClonesFreesTheBlockWhenAsked) {
    for (BOOL fDeleteOnRelease : {TRUE, FALSE}) {
        SCOPED_TRACE(fDeleteOnRelease);
        IStream* pStream = nullptr;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, fDeleteOnRelease, &pStream), S_OK);
        HGLOBAL h = nullptr;
        ASSERT_EQ(GetHGlobalFromStream(pStream, &h), S_OK);
        EXPECT_EQ(GlobalFlags(h), (UINT)GMEM_DISCARDED);  // movable, of no bytes
        ASSERT_EQ(Write(pStream, "abc"), S_OK);
        IStream* pClone = nullptr;
        ASSERT_EQ(pStream->Clone(&pClone), S_OK);
        HGLOBAL hOfClone = nullptr;
        ASSERT_EQ(GetHGlobalFromStream(pClone, &hOfClone), S_OK);
        EXPECT_EQ(hOfClone, h);
        pStream->Release();
        EXPECT_EQ(Text(h), "abc");
        pClone->Release();
        EXPECT_EQ(IsLive(h), !fDeleteOnRelease);
        if (!fDeleteOnRelease) {
            EXPECT_EQ(Text(h), "abc");
            EXPECT_EQ(GlobalFree(h), nullptr);
        }
    }
}

TEST(CreateStreamOnHGlobal, AFixedBlockGrowsOnlyWithinItsRoom) {
    HGLOBAL h = Block("abcd", GMEM_FIXED);
    IStream* pStream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(h, TRUE, &pStream), S_OK);
    ASSERT_EQ(Write(pStream, "XY"), S_OK);
    EXPECT_EQ(std::string(static_cast<const char*>(h), 4), "XYcd");
    ASSERT_EQ(pStream->SetSize(Size(1)), S_OK);
    ASSERT_EQ(pStream->SetSize(Size(4)), S_OK);  // the room it had
    EXPECT_EQ(pStream->SetSize(Size(5)), STG_E_MEDIUMFULL);
    EXPECT_EQ(Write(pStream, "123"), STG_E_MEDIUMFULL);
    EXPECT_EQ(ReadAll(pStream), std::string("X\0\0\0", 4));
    EXPECT_EQ(GlobalSize(h), 4u);
    EXPECT_EQ(pStream->Release(), 0u);
    EXPECT_FALSE(IsLive(h));
}

TEST(CreateStreamOnHGlobal, AnAddressTakenBeforeTheStreamGrewStaysReadable) {
    HGLOBAL h = Block("abc");
    IStream* pStream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(h, TRUE, &pStream), S_OK);
    const char* p = static_cast<const char*>(GlobalLock(h));
    ASSERT_EQ(pStream->SetSize(Size(200000)), S_OK);
    EXPECT_EQ(std::string(p, 3), "abc");
    EXPECT_EQ(GlobalUnlock(h), FALSE);
    EXPECT_EQ(GlobalSize(h), 200000u);
    EXPECT_EQ(pStream->Release(), 0u);
}

TEST(CreateStreamOnHGlobal, AStreamOutlivesItsFreedBlock) {
    HGLOBAL h = Block("abc");
    IStream* pStream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(h, TRUE, &pStream), S_OK);
    ASSERT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(ReadAll(pStream), "abc");
    HGLOBAL hOfStream = h;
    EXPECT_EQ(GetHGlobalFromStream(pStream, &hOfStream), S_OK);
    EXPECT_EQ(hOfStream, nullptr);
    EXPECT_EQ(pStream->Release(), 0u);
}

TEST(GetHGlobalFromStream, RefusesOtherStreams) {
    IStorage* pStorage = nullptr;
    ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &pStorage),
              S_OK);
    IStream* pStream = nullptr;
    ASSERT_EQ(pStorage->CreateStream(u"s", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &pStream), S_OK);
    HGLOBAL h = &h;
    EXPECT_EQ(GetHGlobalFromStream(pStream, &h), E_INVALIDARG);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(GetHGlobalFromStream(nullptr, &h), E_INVALIDARG);
    EXPECT_EQ(GetHGlobalFromStream(pStream, nullptr), E_INVALIDARG);
    pStream->Release();
    pStorage->Release();
}
