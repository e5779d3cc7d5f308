// Structured storage held in memory.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

namespace {

constexpr DWORD kCreateStreamMode = 0x1012;  // STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE
constexpr DWORD kOpenStreamMode = 0x12;      // STGM_SHARE_EXCLUSIVE | STGM_READWRITE
constexpr DWORD kCreateWriteOnlyMode = 0x1011;  // STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE
constexpr DWORD kOpenReadOnlyMode = 0x10;       // STGM_SHARE_EXCLUSIVE | STGM_READ

static_assert(kCreateStreamMode == (STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE), "");
static_assert(kOpenStreamMode == (STGM_SHARE_EXCLUSIVE | STGM_READWRITE), "");
static_assert(kCreateWriteOnlyMode == (STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE), "");

void WriteText(IStream* pStream, const std::string& text) {
    ULONG cb = 0;
    ASSERT_EQ(pStream->Write(text.data(), (ULONG)text.size(), &cb), S_OK);
    ASSERT_EQ(cb, text.size());
}

std::string ReadAll(IStream* pStream) {
    LARGE_INTEGER zero{};
    EXPECT_EQ(pStream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    std::string text(256, '\0');
    ULONG cb = 0;
    EXPECT_EQ(pStream->Read(&text[0], (ULONG)text.size(), &cb), S_OK);
    text.resize(cb);
    return text;
}

std::u16string TakeName(LPOLESTR pwcsName) {
    std::u16string name = pwcsName ? std::u16string(pwcsName) : std::u16string(u"<null>");
    CoTaskMemFree(pwcsName);
    return name;
}

// A fresh storage in memory, with verbs for streams in a storage.
class MemoryStorage : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &m_pRoot),
                  S_OK);
    }
    void TearDown() override {
        if (m_pRoot) {
            EXPECT_EQ(m_pRoot->Release(), 0u);
        }
    }

    static void CreateWith(IStorage* pStorage, const char16_t* name, const std::string& text) {
        IStream* pStream = nullptr;
        ASSERT_EQ(pStorage->CreateStream(name, kCreateStreamMode, 0, 0, &pStream), S_OK);
        WriteText(pStream, text);
        pStream->Release();
    }
    static std::string ReadStream(IStorage* pStorage, const char16_t* name) {
        IStream* pStream = nullptr;
        EXPECT_EQ(pStorage->OpenStream(name, nullptr, kOpenStreamMode, 0, &pStream), S_OK);
        if (!pStream)
            return "<not opened>";
        std::string text = ReadAll(pStream);
        pStream->Release();
        return text;
    }
    HRESULT Open(const char16_t* name, DWORD grfMode, IStream** ppStream) {
        return m_pRoot->OpenStream(name, nullptr, grfMode, 0, ppStream);
    }
    std::vector<std::u16string> ElementNames(IStorage* pStorage) {
        std::vector<std::u16string> names;
        IEnumSTATSTG* pEnum = nullptr;
        EXPECT_EQ(pStorage->EnumElements(0, nullptr, 0, &pEnum), S_OK);
        STATSTG stat;
        while (pEnum && pEnum->Next(1, &stat, nullptr) == S_OK)
            names.push_back(TakeName(stat.pwcsName));
        if (pEnum)
            pEnum->Release();
        return names;
    }

    IStorage* m_pRoot = nullptr;
};

}  // namespace

TEST_F(MemoryStorage, StreamWrittenReleasedAndOpenedAgainReadsWhatWasWritten) {
    CreateWith(m_pRoot, u"Cuemark Data", "record bytes");
    EXPECT_EQ(ReadStream(m_pRoot, u"Cuemark Data"), "record bytes");
    EXPECT_EQ(ReadStream(m_pRoot, u"CUEMARK DATA"), "record bytes");
}

// Names that differ only in case are one name, whatever the script: each pair
// below has one simple upper case.
TEST_F(MemoryStorage, NamesCompareByTheUpperCaseOfEveryLetter) {
    const std::pair<const char16_t*, const char16_t*> kSameName[] = {
        {u"\u017Fa", u"SA"},             // long s
        {u"\u01C6", u"\u01C5"},          // dz with caron, small and title case
        {u"\u0561\u0562", u"\u0531\u0532"},  // Armenian
        {u"\uAB70", u"\u13A0"},          // Cherokee
        {u"\u24D0", u"\u24B6"},          // circled a
        {u"\u1FBE", u"\u0399"},          // Greek prosgegrammeni and iota
        {u"\u0250", u"\u2C6F"},          // turned a
    };
    for (const auto& same : kSameName) {
        SCOPED_TRACE(std::u16string(same.first).size());
        CreateWith(m_pRoot, same.first, "first");
        EXPECT_EQ(ReadStream(m_pRoot, same.second), "first");
        IStream* pStream = nullptr;
        EXPECT_EQ(m_pRoot->CreateStream(same.second, kOpenStreamMode, 0, 0, &pStream),
                  STG_E_FILEALREADYEXISTS);
    }
}

TEST_F(MemoryStorage, WriteOnlyStreamWritesButDoesNotRead) {
    IStream* pStream = nullptr;
    ASSERT_EQ(m_pRoot->CreateStream(u"W", kCreateWriteOnlyMode, 0, 0, &pStream), S_OK);
    WriteText(pStream, "abc");
    char c;
    ULONG cb = 9;
    EXPECT_EQ(pStream->Read(&c, 1, &cb), STG_E_ACCESSDENIED);
    EXPECT_EQ(cb, 0u);
    pStream->Release();
    EXPECT_EQ(ReadStream(m_pRoot, u"W"), "abc");
}

TEST_F(MemoryStorage, ReadOnlyStreamRefusesWriting) {
    CreateWith(m_pRoot, u"R", "fixed");
    IStream* pStream = nullptr;
    ASSERT_EQ(Open(u"R", kOpenReadOnlyMode, &pStream), S_OK);
    ULONG cb = 9;
    EXPECT_EQ(pStream->Write("x", 1, &cb), STG_E_ACCESSDENIED);
    EXPECT_EQ(cb, 0u);
    ULARGE_INTEGER size{};
    EXPECT_EQ(pStream->SetSize(size), STG_E_ACCESSDENIED);
    EXPECT_EQ(ReadAll(pStream), "fixed");
    pStream->Release();
}

TEST_F(MemoryStorage, OpenOfAnAbsentNameGivesFileNotFound) {
    IStream* pStream = reinterpret_cast<IStream*>(this);
    EXPECT_EQ(Open(u"Absent", kOpenStreamMode, &pStream), STG_E_FILENOTFOUND);
    EXPECT_EQ(pStream, nullptr);
    IStorage* pSub = nullptr;
    ASSERT_EQ(m_pRoot->CreateStorage(u"Sub", kCreateStreamMode, 0, 0, &pSub), S_OK);
    pSub->Release();
    EXPECT_EQ(Open(u"Sub", kOpenStreamMode, &pStream), STG_E_FILENOTFOUND);
    CreateWith(m_pRoot, u"Stream", "");
    EXPECT_EQ(m_pRoot->OpenStorage(u"Stream", nullptr, kOpenStreamMode, nullptr, 0, &pSub), STG_E_FILENOTFOUND);
    EXPECT_EQ(m_pRoot->OpenStorage(u"Absent", nullptr, kOpenStreamMode, nullptr, 0, &pSub), STG_E_FILENOTFOUND);
}

TEST_F(MemoryStorage, AStreamAlreadyOpenCannotBeOpenedAgain) {
    IStream* pFirst = nullptr;
    ASSERT_EQ(m_pRoot->CreateStream(u"Once", kCreateStreamMode, 0, 0, &pFirst), S_OK);
    IStream* pSecond = nullptr;
    EXPECT_EQ(Open(u"Once", kOpenStreamMode, &pSecond), STG_E_ACCESSDENIED);
    EXPECT_EQ(Open(u"ONCE", kOpenReadOnlyMode, &pSecond), STG_E_ACCESSDENIED);
    EXPECT_EQ(m_pRoot->CreateStream(u"Once", kCreateStreamMode, 0, 0, &pSecond), STG_E_ACCESSDENIED);
    IStream* pClone = nullptr;
    ASSERT_EQ(pFirst->Clone(&pClone), S_OK);
    pFirst->Release();
    EXPECT_EQ(Open(u"Once", kOpenStreamMode, &pSecond), STG_E_ACCESSDENIED);  // the clone holds it open
    pClone->Release();
    ASSERT_EQ(Open(u"Once", kOpenStreamMode, &pSecond), S_OK);
    pSecond->Release();
}

TEST_F(MemoryStorage, CreateStreamReplacesOnlyWithCreateFlag) {
    CreateWith(m_pRoot, u"Data", "old");
    IStream* pStream = nullptr;
    EXPECT_EQ(m_pRoot->CreateStream(u"data", kOpenStreamMode, 0, 0, &pStream), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(ReadStream(m_pRoot, u"Data"), "old");
    ASSERT_EQ(m_pRoot->CreateStream(u"Data", kCreateStreamMode, 0, 0, &pStream), S_OK);
    EXPECT_EQ(ReadAll(pStream), "");
    pStream->Release();
}

TEST_F(MemoryStorage, StreamModesMustBeExclusiveAndDirect) {
    IStream* pStream = nullptr;
    for (DWORD grfMode : {0x1002u, 0x1042u, 0x1022u, 0x1013u, kCreateStreamMode | STGM_TRANSACTED,
                          kCreateStreamMode | STGM_DELETEONRELEASE}) {
        SCOPED_TRACE(grfMode);
        EXPECT_EQ(m_pRoot->CreateStream(u"Flags", grfMode, 0, 0, &pStream), STG_E_INVALIDFLAG);
    }
    CreateWith(m_pRoot, u"Flags", "");
    EXPECT_EQ(Open(u"Flags", 0x02, &pStream), STG_E_INVALIDFLAG);
    EXPECT_EQ(Open(u"Flags", kCreateStreamMode, &pStream), STG_E_INVALIDFLAG);
    EXPECT_EQ(m_pRoot->OpenStream(u"Flags", this, kOpenStreamMode, 0, &pStream), STG_E_INVALIDPARAMETER);
    EXPECT_EQ(m_pRoot->CreateStream(u"Flags", kCreateStreamMode, 1, 0, &pStream), STG_E_INVALIDPARAMETER);
    EXPECT_EQ(pStream, nullptr);
}

TEST_F(MemoryStorage, NamesAreOneToThirtyOneCharactersWithoutSeparators) {
    IStream* pStream = nullptr;
    const std::u16string longest(31, u'n');
    ASSERT_EQ(m_pRoot->CreateStream(longest.c_str(), kCreateStreamMode, 0, 0, &pStream), S_OK);
    pStream->Release();
    for (const std::u16string& bad : {std::u16string(32, u'n'), std::u16string(), std::u16string(u"a/b"),
                                      std::u16string(u"a\\b"), std::u16string(u"a:b"), std::u16string(u"a!b")}) {
        EXPECT_EQ(m_pRoot->CreateStream(bad.c_str(), kCreateStreamMode, 0, 0, &pStream), STG_E_INVALIDNAME);
    }
    EXPECT_EQ(m_pRoot->CreateStream(nullptr, kCreateStreamMode, 0, 0, &pStream), STG_E_INVALIDPOINTER);
    EXPECT_EQ(m_pRoot->CreateStream(u"x", kCreateStreamMode, 0, 0, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(ElementNames(m_pRoot), std::vector<std::u16string>{longest});
}

TEST_F(MemoryStorage, StreamKeepsWorkingAfterItsStorageIsReleased) {
    IStream* pStream = nullptr;
    ASSERT_EQ(m_pRoot->CreateStream(u"Orphan", kCreateStreamMode, 0, 0, &pStream), S_OK);
    m_pRoot->Release();
    m_pRoot = nullptr;
    WriteText(pStream, "still here");
    EXPECT_EQ(ReadAll(pStream), "still here");
    STATSTG stat;
    ASSERT_EQ(pStream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(TakeName(stat.pwcsName), u"Orphan");
    EXPECT_EQ(pStream->Release(), 0u);
}

TEST_F(MemoryStorage, StreamStatGivesTheElementNameAndSize) {
    IStream* pStream = nullptr;
    ASSERT_EQ(m_pRoot->CreateStream(u"Cuemark Data", kCreateStreamMode, 0, 0, &pStream), S_OK);
    WriteText(pStream, "12345");
    STATSTG stat;
    ASSERT_EQ(pStream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(TakeName(stat.pwcsName), u"Cuemark Data");
    EXPECT_EQ(stat.type, (DWORD)STGTY_STREAM);
    EXPECT_EQ(stat.cbSize.QuadPart, 5u);
    EXPECT_EQ(stat.grfMode, (DWORD)kOpenStreamMode);
    pStream->Release();
}

TEST_F(MemoryStorage, SubStoragesHoldTheirOwnElements) {
    IStorage* pSub = nullptr;
    ASSERT_EQ(m_pRoot->CreateStorage(u"Sub", kCreateStreamMode, 0, 0, &pSub), S_OK);
    CreateWith(pSub, u"A", "inner");
    CreateWith(m_pRoot, u"A", "outer");
    IStorage* pAgain = nullptr;
    EXPECT_EQ(m_pRoot->OpenStorage(u"Sub", nullptr, kOpenStreamMode, nullptr, 0, &pAgain), STG_E_ACCESSDENIED);
    pSub->Release();
    ASSERT_EQ(m_pRoot->OpenStorage(u"SUB", nullptr, kOpenStreamMode, nullptr, 0, &pSub), S_OK);
    EXPECT_EQ(ReadStream(pSub, u"A"), "inner");
    EXPECT_EQ(ReadStream(m_pRoot, u"A"), "outer");
    STATSTG stat;
    ASSERT_EQ(pSub->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(TakeName(stat.pwcsName), u"Sub");
    EXPECT_EQ(stat.type, (DWORD)STGTY_STORAGE);
    pSub->Release();
}

TEST_F(MemoryStorage, ReadOnlySubStorageRefusesChanges) {
    IStorage* pSub = nullptr;
    ASSERT_EQ(m_pRoot->CreateStorage(u"Sub", kCreateStreamMode, 0, 0, &pSub), S_OK);
    CreateWith(pSub, u"A", "inner");
    pSub->Release();
    ASSERT_EQ(m_pRoot->OpenStorage(u"Sub", nullptr, kOpenReadOnlyMode, nullptr, 0, &pSub), S_OK);
    IStream* pStream = nullptr;
    EXPECT_EQ(pSub->CreateStream(u"B", kCreateStreamMode, 0, 0, &pStream), STG_E_ACCESSDENIED);
    EXPECT_EQ(pSub->OpenStream(u"A", nullptr, kOpenStreamMode, 0, &pStream), STG_E_ACCESSDENIED);
    EXPECT_EQ(pSub->DestroyElement(u"A"), STG_E_ACCESSDENIED);
    EXPECT_EQ(pSub->RenameElement(u"A", u"B"), STG_E_ACCESSDENIED);
    EXPECT_EQ(pSub->SetClass(IID_IStream), STG_E_ACCESSDENIED);
    ASSERT_EQ(pSub->OpenStream(u"A", nullptr, kOpenReadOnlyMode, 0, &pStream), S_OK);
    EXPECT_EQ(ReadAll(pStream), "inner");
    pStream->Release();
    pSub->Release();
}

TEST_F(MemoryStorage, EnumElementsListsNamesTypesAndSizes) {
    CreateWith(m_pRoot, u"Cuemark Data", "12345");
    CreateWith(m_pRoot, u"b", "1");
    IStorage* pSub = nullptr;
    ASSERT_EQ(m_pRoot->CreateStorage(u"Sub", kCreateStreamMode, 0, 0, &pSub), S_OK);
    ASSERT_EQ(pSub->SetClass(IID_IStream), S_OK);
    pSub->Release();
    IEnumSTATSTG* pEnum = nullptr;
    ASSERT_EQ(m_pRoot->EnumElements(0, nullptr, 0, &pEnum), S_OK);
    STATSTG stats[4];
    ULONG cFetched = 0;
    ASSERT_EQ(pEnum->Next(4, stats, &cFetched), S_FALSE);
    ASSERT_EQ(cFetched, 3u);
    // Shorter names come first.
    EXPECT_EQ(TakeName(stats[0].pwcsName), u"b");
    EXPECT_EQ(stats[0].type, (DWORD)STGTY_STREAM);
    EXPECT_EQ(stats[0].cbSize.QuadPart, 1u);
    EXPECT_EQ(TakeName(stats[1].pwcsName), u"Sub");
    EXPECT_EQ(stats[1].type, (DWORD)STGTY_STORAGE);
    EXPECT_TRUE(IsEqualCLSID(stats[1].clsid, IID_IStream));
    EXPECT_EQ(TakeName(stats[2].pwcsName), u"Cuemark Data");
    EXPECT_EQ(stats[2].cbSize.QuadPart, 5u);
    EXPECT_EQ(pEnum->Next(1, stats, &cFetched), S_FALSE);
    EXPECT_EQ(cFetched, 0u);

    ASSERT_EQ(pEnum->Reset(), S_OK);
    EXPECT_EQ(pEnum->Skip(1), S_OK);
    IEnumSTATSTG* pClone = nullptr;
    ASSERT_EQ(pEnum->Clone(&pClone), S_OK);
    ASSERT_EQ(pClone->Next(1, stats, nullptr), S_OK);
    EXPECT_EQ(TakeName(stats[0].pwcsName), u"Sub");
    ASSERT_EQ(pEnum->Next(1, stats, nullptr), S_OK);
    EXPECT_EQ(TakeName(stats[0].pwcsName), u"Sub");
    EXPECT_EQ(pEnum->Skip(5), S_FALSE);
    EXPECT_EQ(pEnum->Next(2, stats, nullptr), STG_E_INVALIDPARAMETER);
    pClone->Release();
    pEnum->Release();
}

TEST_F(MemoryStorage, DestroyElementRemovesStreamsAndStorages) {
    CreateWith(m_pRoot, u"Gone", "x");
    IStorage* pSub = nullptr;
    ASSERT_EQ(m_pRoot->CreateStorage(u"Sub", kCreateStreamMode, 0, 0, &pSub), S_OK);
    CreateWith(pSub, u"Inner", "y");
    pSub->Release();
    EXPECT_EQ(m_pRoot->DestroyElement(u"GONE"), S_OK);
    EXPECT_EQ(m_pRoot->DestroyElement(u"Sub"), S_OK);
    EXPECT_EQ(m_pRoot->DestroyElement(u"Gone"), STG_E_FILENOTFOUND);
    EXPECT_EQ(m_pRoot->DestroyElement(nullptr), STG_E_INVALIDPOINTER);
    IStream* pStream = nullptr;
    EXPECT_EQ(Open(u"Gone", kOpenStreamMode, &pStream), STG_E_FILENOTFOUND);
    EXPECT_TRUE(ElementNames(m_pRoot).empty());
}

TEST_F(MemoryStorage, RenameElementMovesTheBytesToTheNewName) {
    CreateWith(m_pRoot, u"Old", "moved");
    CreateWith(m_pRoot, u"Other", "kept");
    EXPECT_EQ(m_pRoot->RenameElement(u"Old", u"other"), STG_E_ACCESSDENIED);
    EXPECT_EQ(m_pRoot->RenameElement(u"Absent", u"New"), STG_E_FILENOTFOUND);
    EXPECT_EQ(m_pRoot->RenameElement(u"Old", u"a/b"), STG_E_INVALIDNAME);
    ASSERT_EQ(m_pRoot->RenameElement(u"old", u"A New Name"), S_OK);
    EXPECT_EQ(ReadStream(m_pRoot, u"A New Name"), "moved");
    EXPECT_EQ(ElementNames(m_pRoot), (std::vector<std::u16string>{u"Other", u"A New Name"}));
    ASSERT_EQ(m_pRoot->RenameElement(u"other", u"OTHER"), S_OK);
    EXPECT_EQ(ElementNames(m_pRoot), (std::vector<std::u16string>{u"OTHER", u"A New Name"}));
    IStream* pOpen = nullptr;
    ASSERT_EQ(Open(u"OTHER", kOpenStreamMode, &pOpen), S_OK);
    EXPECT_EQ(m_pRoot->RenameElement(u"OTHER", u"Busy"), STG_E_ACCESSDENIED);
    pOpen->Release();
}

TEST_F(MemoryStorage, StatReportsClassStateAndMode) {
    ASSERT_EQ(m_pRoot->SetClass(IID_IStorage), S_OK);
    ASSERT_EQ(m_pRoot->SetStateBits(0xF0, 0x30), S_OK);
    STATSTG stat;
    ASSERT_EQ(m_pRoot->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(stat.type, (DWORD)STGTY_STORAGE);
    EXPECT_TRUE(IsEqualCLSID(stat.clsid, IID_IStorage));
    EXPECT_EQ(stat.grfStateBits, 0x30u);
    EXPECT_EQ(stat.grfMode, (DWORD)(STGM_READWRITE | STGM_SHARE_EXCLUSIVE));
    EXPECT_EQ(m_pRoot->Stat(&stat, 5), STG_E_INVALIDFLAG);
    EXPECT_EQ(m_pRoot->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
}

TEST_F(MemoryStorage, DirectModeCommitsAndLeavesCopyingUnimplemented) {
    EXPECT_EQ(m_pRoot->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(m_pRoot->Revert(), S_OK);
    IStorage* pOther = nullptr;
    ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &pOther), S_OK);
    EXPECT_EQ(m_pRoot->CopyTo(0, nullptr, nullptr, pOther), E_NOTIMPL);
    EXPECT_EQ(m_pRoot->MoveElementTo(u"x", pOther, u"y", 0), E_NOTIMPL);
    EXPECT_EQ(m_pRoot->SetElementTimes(u"x", nullptr, nullptr, nullptr), E_NOTIMPL);
    pOther->Release();
    void* pv = nullptr;
    ASSERT_EQ(m_pRoot->QueryInterface(IID_IStorage, &pv), S_OK);
    EXPECT_EQ(pv, m_pRoot);
    m_pRoot->Release();
    EXPECT_EQ(m_pRoot->QueryInterface(IID_IStream, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
}

TEST(StgCreateDocfile, AcceptsWritableDirectModesInMemory) {
    for (DWORD grfMode : {0x1012u, 0x12u, 0x1011u, 0x22u, 0x42u, 0x1012u | STGM_DELETEONRELEASE}) {
        SCOPED_TRACE(grfMode);
        IStorage* pStorage = nullptr;
        ASSERT_EQ(StgCreateDocfile(nullptr, grfMode, 0, &pStorage), S_OK);
        EXPECT_EQ(pStorage->Release(), 0u);
    }
}

TEST(StgCreateDocfile, RefusesBadArguments) {
    IStorage* pStorage = reinterpret_cast<IStorage*>(&pStorage);
    EXPECT_EQ(StgCreateDocfile(nullptr, 0x1012, 0, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(StgCreateDocfile(nullptr, 0x1012, 1, &pStorage), STG_E_INVALIDPARAMETER);
    EXPECT_EQ(pStorage, nullptr);
    for (DWORD grfMode : {0x1010u, 0x1013u, 0x1012u | STGM_TRANSACTED, 0x1012u | STGM_CONVERT, 0x1072u}) {
        SCOPED_TRACE(grfMode);
        EXPECT_EQ(StgCreateDocfile(nullptr, grfMode, 0, &pStorage), STG_E_INVALIDFLAG);
    }
    EXPECT_EQ(StgOpenStorage(u"file.cue", nullptr, 0x12, nullptr, 0, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(StgOpenStorage(nullptr, nullptr, 0x12, nullptr, 0, &pStorage), STG_E_INVALIDNAME);
}
