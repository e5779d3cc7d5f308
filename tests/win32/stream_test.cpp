// The memory stream of CreateStreamOnHGlobal.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

namespace {

LARGE_INTEGER Move(LONGLONG n) {
    LARGE_INTEGER li;
    li.QuadPart = n;
    return li;
}

ULARGE_INTEGER Size(ULONGLONG n) {
    ULARGE_INTEGER li;
    li.QuadPart = n;
    return li;
}

// A fresh memory stream with verbs that check every call succeeds.
class MemoryStream : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &m_pStream), S_OK); }
    void TearDown() override {
        if (m_pStream) {
            EXPECT_EQ(m_pStream->Release(), 0u);
        }
    }

    void Write(const std::string& bytes) { Write(m_pStream, bytes); }
    static void Write(IStream* pStream, const std::string& bytes) {
        ULONG cbWritten = 0;
        ASSERT_EQ(pStream->Write(bytes.data(), (ULONG)bytes.size(), &cbWritten), S_OK);
        ASSERT_EQ(cbWritten, bytes.size());
    }
    std::string Read(ULONG cb) { return Read(m_pStream, cb); }
    static std::string Read(IStream* pStream, ULONG cb) {
        std::string bytes(cb, '\0');
        ULONG cbRead = 0xFFFF;
        EXPECT_EQ(pStream->Read(&bytes[0], cb, &cbRead), S_OK);
        bytes.resize(cbRead);
        return bytes;
    }
    ULONGLONG SeekTo(LONGLONG position) { return Seek(position, STREAM_SEEK_SET); }
    ULONGLONG Seek(LONGLONG move, DWORD origin) {
        ULARGE_INTEGER newPosition;
        EXPECT_EQ(m_pStream->Seek(Move(move), origin, &newPosition), S_OK);
        return newPosition.QuadPart;
    }
    ULONGLONG Position() { return Seek(0, STREAM_SEEK_CUR); }
    ULONGLONG StatSize() { return StatSize(m_pStream); }
    static ULONGLONG StatSize(IStream* pStream) {
        STATSTG stat;
        EXPECT_EQ(pStream->Stat(&stat, STATFLAG_NONAME), S_OK);
        return stat.cbSize.QuadPart;
    }

    IStream* m_pStream = nullptr;
};

}  // namespace

TEST_F(MemoryStream, StartsEmptyAtPositionZero) {
    EXPECT_EQ(StatSize(), 0u);
    EXPECT_EQ(Position(), 0u);
    EXPECT_EQ(Read(4), "");
}

TEST_F(MemoryStream, ReadPastTheEndGivesWhatThereIsAndTheCount) {
    Write("abcdef");
    SeekTo(4);
    EXPECT_EQ(Read(10), "ef");
    EXPECT_EQ(Position(), 6u);
    EXPECT_EQ(Read(10), "");
    SeekTo(100);
    EXPECT_EQ(Read(10), "");
}

TEST_F(MemoryStream, ReadWithoutCountPointerStillReads) {
    Write("xy");
    SeekTo(0);
    char c = 0;
    EXPECT_EQ(m_pStream->Read(&c, 1, nullptr), S_OK);
    EXPECT_EQ(c, 'x');
}

TEST_F(MemoryStream, SeekMovesFromEveryOrigin) {
    Write("abcdef");
    struct Case { ULONGLONG start; LONGLONG move; DWORD origin; ULONGLONG expected; };
    for (const Case& c : {Case{5, 2, STREAM_SEEK_SET, 2}, Case{2, 3, STREAM_SEEK_CUR, 5},
                          Case{5, -1, STREAM_SEEK_CUR, 4}, Case{0, -2, STREAM_SEEK_END, 4},
                          Case{0, 0, STREAM_SEEK_END, 6}, Case{0, 4, STREAM_SEEK_END, 10},
                          Case{3, 0, STREAM_SEEK_CUR, 3}}) {
        SCOPED_TRACE(testing::Message() << c.origin << " " << c.move);
        SeekTo((LONGLONG)c.start);
        EXPECT_EQ(Seek(c.move, c.origin), c.expected);
        EXPECT_EQ(Position(), c.expected);
    }
}

TEST_F(MemoryStream, SeekOutsideTheBlockOrFromAnUnknownOriginFailsAndStays) {
    Write("abcdef");
    SeekTo(3);
    struct Case { LONGLONG move; DWORD origin; HRESULT hr; };
    for (const Case& c : {Case{-1, STREAM_SEEK_SET, STG_E_SEEKERROR}, Case{-4, STREAM_SEEK_CUR, STG_E_SEEKERROR},
                          Case{-7, STREAM_SEEK_END, STG_E_SEEKERROR}, Case{0, 3, STG_E_INVALIDFUNCTION},
                          Case{(LONGLONG)0x8000000000000000ull, STREAM_SEEK_END, STG_E_SEEKERROR},
                          Case{0x100000000ll, STREAM_SEEK_SET, STG_E_SEEKERROR},
                          Case{0xFFFFFFFDll, STREAM_SEEK_CUR, STG_E_SEEKERROR},
                          Case{0xFFFFFFFAll, STREAM_SEEK_END, STG_E_SEEKERROR}}) {
        SCOPED_TRACE(testing::Message() << c.origin << " " << c.move);
        ULARGE_INTEGER newPosition = Size(77);
        EXPECT_EQ(m_pStream->Seek(Move(c.move), c.origin, &newPosition), c.hr);
        EXPECT_EQ(newPosition.QuadPart, 77u);
        EXPECT_EQ(Position(), 3u);
    }
    EXPECT_EQ(Seek(0xFFFFFFF9ll, STREAM_SEEK_END), 0xFFFFFFFFu);
}

TEST_F(MemoryStream, WritePastTheEndFillsTheGapWithZeros) {
    SeekTo(4);
    Write("x");
    EXPECT_EQ(StatSize(), 5u);
    SeekTo(0);
    EXPECT_EQ(Read(8), std::string("\0\0\0\0x", 5));
}

TEST_F(MemoryStream, WriteOverwritesInTheMiddle) {
    Write("abcdef");
    SeekTo(2);
    Write("XY");
    EXPECT_EQ(Position(), 4u);
    SeekTo(0);
    EXPECT_EQ(Read(8), "abXYef");
}

TEST_F(MemoryStream, SetSizeGrowsWithZerosAndShrinksWithoutMoving) {
    Write("abc");
    ASSERT_EQ(m_pStream->SetSize(Size(5)), S_OK);
    EXPECT_EQ(StatSize(), 5u);
    EXPECT_EQ(Position(), 3u);
    SeekTo(0);
    EXPECT_EQ(Read(8), std::string("abc\0\0", 5));
    ASSERT_EQ(m_pStream->SetSize(Size(1)), S_OK);
    EXPECT_EQ(StatSize(), 1u);
    EXPECT_EQ(Position(), 5u);
    EXPECT_EQ(Read(8), "");
    SeekTo(0);
    EXPECT_EQ(Read(8), "a");
}

TEST_F(MemoryStream, SizesOf4GBOrMoreAreRefused) {
    Write("abc");
    EXPECT_EQ(m_pStream->SetSize(Size(0x100000000ull)), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(m_pStream->SetSize(Size(1ull << 40)), STG_E_INVALIDFUNCTION);
    SeekTo(0xFFFFFFFFll);
    ULONG cbWritten = 9;
    EXPECT_EQ(m_pStream->Write("x", 1, &cbWritten), STG_E_MEDIUMFULL);
    EXPECT_EQ(cbWritten, 0u);
    EXPECT_EQ(StatSize(), 3u);
}

TEST_F(MemoryStream, StatReportsTypeSizeAndAnOptionalName) {
    Write("abcd");
    STATSTG stat;
    ASSERT_EQ(m_pStream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(stat.type, (DWORD)STGTY_STREAM);
    EXPECT_EQ(stat.cbSize.QuadPart, 4u);
    ASSERT_EQ(m_pStream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    ASSERT_NE(stat.pwcsName, nullptr);
    CoTaskMemFree(stat.pwcsName);
    EXPECT_EQ(m_pStream->Stat(&stat, 7), STG_E_INVALIDFLAG);
    EXPECT_EQ(m_pStream->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
}

TEST_F(MemoryStream, CloneSharesTheBytesButKeepsItsOwnPosition) {
    Write("abc");
    IStream* pClone = nullptr;
    ASSERT_EQ(m_pStream->Clone(&pClone), S_OK);
    ULARGE_INTEGER position;
    ASSERT_EQ(pClone->Seek(Move(0), STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 3u);
    Write(pClone, "de");
    EXPECT_EQ(StatSize(), 5u);
    EXPECT_EQ(Position(), 3u);
    EXPECT_EQ(Read(8), "de");
    ASSERT_EQ(pClone->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    m_pStream->Release();
    m_pStream = nullptr;
    EXPECT_EQ(Read(pClone, 8), "abcde");
    EXPECT_EQ(pClone->Release(), 0u);
}

TEST_F(MemoryStream, CopyToCopiesFromThePositionAndReportsCounts) {
    Write("0123456789");
    SeekTo(6);
    IStream* pTarget = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &pTarget), S_OK);
    Write(pTarget, "ab");
    ULARGE_INTEGER cbRead, cbWritten;
    ASSERT_EQ(m_pStream->CopyTo(pTarget, Size(100), &cbRead, &cbWritten), S_OK);
    EXPECT_EQ(cbRead.QuadPart, 4u);
    EXPECT_EQ(cbWritten.QuadPart, 4u);
    EXPECT_EQ(Position(), 10u);
    ASSERT_EQ(pTarget->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(Read(pTarget, 16), "ab6789");
    SeekTo(1);
    ASSERT_EQ(m_pStream->CopyTo(pTarget, Size(2), &cbRead, nullptr), S_OK);
    EXPECT_EQ(cbRead.QuadPart, 2u);
    EXPECT_EQ(Position(), 3u);
    EXPECT_EQ(m_pStream->CopyTo(nullptr, Size(2), nullptr, nullptr), STG_E_INVALIDPOINTER);
    pTarget->Release();
}

namespace {

// A target that takes at most m_cbRoom bytes in all, answering S_OK with the
// count it took.
class NarrowTarget final : public IStream {
public:
    explicit NarrowTarget(ULONG cbRoom) : m_cbRoom(cbRoom) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        const ULONG n = std::min<ULONG>(cb, m_cbRoom - (ULONG)m_taken.size());
        m_taken.append(static_cast<const char*>(pv), n);
        *pcbWritten = n;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

    const ULONG m_cbRoom;
    std::string m_taken;
};

}  // namespace

TEST_F(MemoryStream, CopyToATargetThatTakesFewerBytesSucceedsWithTheCounts) {
    Write("0123456789");
    SeekTo(2);
    NarrowTarget target(3);
    ULARGE_INTEGER cbRead = Size(99), cbWritten = Size(99);
    EXPECT_EQ(m_pStream->CopyTo(&target, Size(6), &cbRead, &cbWritten), S_OK);
    EXPECT_EQ(cbRead.QuadPart, 6u);
    EXPECT_EQ(cbWritten.QuadPart, 3u);
    EXPECT_EQ(target.m_taken, "234");
    EXPECT_EQ(Position(), 8u);
}

TEST_F(MemoryStream, CommitAndRevertSucceedAndLocksAreNotSupported) {
    EXPECT_EQ(m_pStream->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(m_pStream->Revert(), S_OK);
    EXPECT_EQ(m_pStream->LockRegion(Size(0), Size(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(m_pStream->UnlockRegion(Size(0), Size(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);
}

TEST_F(MemoryStream, QueryInterfaceAnswersTheStreamInterfacesOnly) {
    for (const IID* iid : {&IID_IUnknown, &IID_ISequentialStream, &IID_IStream}) {
        void* pv = nullptr;
        ASSERT_EQ(m_pStream->QueryInterface(*iid, &pv), S_OK);
        EXPECT_EQ(pv, m_pStream);
        static_cast<IUnknown*>(pv)->Release();
    }
    void* pv = m_pStream;
    EXPECT_EQ(m_pStream->QueryInterface(IID_IStorage, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(m_pStream->QueryInterface(IID_IStream, nullptr), E_POINTER);
}

TEST_F(MemoryStream, CountsReferences) {
    EXPECT_EQ(m_pStream->AddRef(), 2u);
    EXPECT_EQ(m_pStream->Release(), 1u);
}

TEST_F(MemoryStream, NullBuffersAreRefused) {
    ULONG cb = 5;
    EXPECT_EQ(m_pStream->Read(nullptr, 1, &cb), STG_E_INVALIDPOINTER);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(m_pStream->Write(nullptr, 1, &cb), STG_E_INVALIDPOINTER);
    EXPECT_EQ(m_pStream->Clone(nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(StatSize(), 0u);
}

TEST(CreateStreamOnHGlobal, RefusesWhatIsNoLiveBlockAndANullResultPointer) {
    int notABlock = 0;
    IStream* pStream = reinterpret_cast<IStream*>(&notABlock);
    EXPECT_EQ(CreateStreamOnHGlobal(&notABlock, TRUE, &pStream), E_INVALIDARG);
    EXPECT_EQ(pStream, nullptr);
    HGLOBAL hFreed = GlobalAlloc(GMEM_MOVEABLE, 4);
    ASSERT_EQ(GlobalFree(hFreed), nullptr);
    EXPECT_EQ(CreateStreamOnHGlobal(hFreed, TRUE, &pStream), E_INVALIDARG);
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
}

TEST(LargeInteger, HalvesStandBothAnonymousAndUnderU) {
    LARGE_INTEGER li;
    li.QuadPart = -2;
    EXPECT_EQ(li.LowPart, 0xFFFFFFFEu);
    EXPECT_EQ(li.HighPart, -1);
    EXPECT_EQ(li.u.LowPart, li.LowPart);
    ULARGE_INTEGER uli;
    uli.LowPart = 7;
    uli.u.HighPart = 1;
    EXPECT_EQ(uli.QuadPart, 0x100000007ull);
    EXPECT_EQ(uli.HighPart, 1u);
}
