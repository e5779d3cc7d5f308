// Structured storage held in memory: children's modes, objects that lose
// their element, transacted sub-storages, enumerators, copies and moves.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "storage_names.h"

namespace {

// STGM_CREATE makes a creating call replace an element that already has the name. The opening
// calls refuse the flag with STG_E_INVALIDFLAG, so a test needs kCreate for one kind of call and
// kOpen for the other.
constexpr DWORD kCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;  // 0x1012
constexpr DWORD kOpen = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;                   // 0x12
constexpr DWORD kCreateWriteOnly = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE;
// STGM_READ is zero, so this is the bare sharing value, 0x10. Read access shows in a mode as the
// absence of the write bits, not as a bit of its own.
constexpr DWORD kOpenReadOnly = STGM_SHARE_EXCLUSIVE | STGM_READ;
constexpr DWORD kTransacted = STGM_TRANSACTED;

// The modes are checked as plain numbers because tests compare them with what Stat reports: 0x1000
// + 0x10 + 2 gives 0x1012, and with STGM_WRITE as 1 the last one is 0x1011.
static_assert(kCreate == 0x1012 && kOpen == 0x12 && kCreateWriteOnly == 0x1011, "");

// Writes at the stream's current position and leaves the position after the text. Longer old
// contents keep their tail. A failing ASSERT leaves this helper only, and the calling test goes
// on.
void WriteText(IStream* pStream, const std::string& text) {
    ULONG cb = 0;
    ASSERT_EQ(pStream->Write(text.data(), (ULONG)text.size(), &cb), S_OK);
    ASSERT_EQ(cb, text.size());
}

// Rewinds first, so the result does not depend on where the last write left the position. It reads
// at most 256 bytes, so longer contents would come back cut. The checks are EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::string ReadAll(IStream* pStream) {
    LARGE_INTEGER zero{};
    EXPECT_EQ(pStream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    std::string text(256, '\0');
    ULONG cb = 0;
    EXPECT_EQ(pStream->Read(&text[0], (ULONG)text.size(), &cb), S_OK);
    // A read shorter than the buffer still gives S_OK, so the length comes from cb: five bytes
    // read leave five characters, and an empty stream gives "".
    text.resize(cb);
    return text;
}

// The caller owns the single reference returned and must release it. A failure is recorded without
// stopping the test, which is why SetUp checks the pointer as well.
IStorage* NewMemoryStorage(DWORD grfMode = kCreate) {
    IStorage* pStorage = nullptr;
    EXPECT_EQ(StgCreateDocfile(nullptr, grfMode, 0, &pStorage), S_OK);
    return pStorage;
}

// Creates with kCreate, so an element already under the name is replaced, whatever it held. The
// stream is released before returning because an element that is still open cannot be opened a
// second time.
void CreateWith(IStorage* pStorage, const char16_t* name, const std::string& text) {
    IStream* pStream = nullptr;
    // ASSERT returns from the helper here, so a refused creation does not go on to write through a
    // null pointer.
    ASSERT_EQ(pStorage->CreateStream(name, kCreate, 0, 0, &pStream), S_OK);
    WriteText(pStream, text);
    pStream->Release();
}

// The stream's text, or "<hr>" when it does not open.
std::string ReadStream(IStorage* pStorage, const char16_t* name) {
    IStream* pStream = nullptr;
    // Opening read-only lets this helper work on read-only storages too. The element must be
    // closed, or the text returned is that of the access error.
    const HRESULT hr = pStorage->OpenStream(name, nullptr, kOpenReadOnly, 0, &pStream);
    // HRESULT is a signed long, so failures print as negative decimals: STG_E_FILENOTFOUND,
    // 0x80030002, becomes "<-2147287038>". A failed open thus shows up in a text comparison
    // instead of passing for an empty stream.
    if (FAILED(hr))
        return "<" + std::to_string(hr) + ">";
    std::string text = ReadAll(pStream);
    pStream->Release();
    return text;
}

// A fresh storage in memory.
class MemoryStorage : public testing::Test {
protected:
    // The assignment inside the assertion stores the new root and checks it at once. A fatal
    // failure in SetUp keeps the test body from running with a null root.
    void SetUp() override { ASSERT_NE(m_pRoot = NewMemoryStorage(), nullptr); }
    // The root's last Release must return 0. An enumerator that a test forgot to release holds a
    // reference to the root and shows up here as a higher count.
    void TearDown() override {
        // Null means that the test gave up the root itself, as the enumerator test does, so there
        // is nothing left to release.
        if (m_pRoot) {
            EXPECT_EQ(m_pRoot->Release(), 0u);
        }
    }
    // Fills in the reserved arguments and hands the result back unchecked, so that tests can
    // expect failures from it as well as successes.
    HRESULT Open(const char16_t* name, DWORD grfMode, IStream** ppStream) {
        return m_pRoot->OpenStream(name, nullptr, grfMode, 0, ppStream);
    }
    // The caller owns the sub-storage returned, which stays open until released. With the default
    // mode an existing element of that name is replaced, so OpenSub is the call for getting back
    // to one that holds data.
    IStorage* NewSub(IStorage* pParent, const char16_t* name, DWORD grfMode = kCreate) {
        IStorage* pSub = nullptr;
        EXPECT_EQ(pParent->CreateStorage(name, grfMode, 0, 0, &pSub), S_OK);
        return pSub;
    }
    // The sub-storage must be closed when this is called, since a second opening is refused. Tests
    // therefore release the object from NewSub before they come here.
    IStorage* OpenSub(IStorage* pParent, const char16_t* name, DWORD grfMode = kOpen) {
        IStorage* pSub = nullptr;
        EXPECT_EQ(pParent->OpenStorage(name, nullptr, grfMode, nullptr, 0, &pSub), S_OK);
        return pSub;
    }

    IStorage* m_pRoot = nullptr;
};

}  // namespace

TEST_F(MemoryStorage, StreamWrittenReleasedAndOpenedAgainReadsWhatWasWritten) {
    CreateWith(m_pRoot, u"Cuemark Data", "record bytes");
    EXPECT_EQ(ReadStream(m_pRoot, u"Cuemark Data"), "record bytes");
    // The element was made in mixed case, so finding it in capitals shows that lookup ignores
    // case.
    EXPECT_EQ(ReadStream(m_pRoot, u"CUEMARK DATA"), "record bytes");
}

// Names that differ only in case are one name, whatever the script: each pair
// below has one simple upper case.
TEST_F(MemoryStorage, NamesCompareByTheUpperCaseOfEveryLetter) {
    // The first name of each pair creates the element and the second must reach it. The pairs go
    // beyond ASCII on purpose: folding only a to z would pass the plain names used elsewhere and
    // fail here.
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
        // kOpen has no STGM_CREATE, so a name that counts as the same collides instead of
        // replacing. Were the two names taken as different, this call would succeed and make a
        // second element.
        EXPECT_EQ(m_pRoot->CreateStream(same.second, kOpen, 0, 0, &pStream),
                  STG_E_FILEALREADYEXISTS);
    }
}

TEST_F(MemoryStorage, WriteOnlyStreamWritesButDoesNotRead) {
    IStream* pStream = nullptr;
    ASSERT_EQ(m_pRoot->CreateStream(u"W", kCreateWriteOnly, 0, 0, &pStream), S_OK);
    WriteText(pStream, "abc");
    char c;
    // The count starts at 9, so the zero expected below can come only from the refused Read, which
    // has to clear it.
    ULONG cb = 9;
    EXPECT_EQ(pStream->Read(&c, 1, &cb), STG_E_ACCESSDENIED);
    EXPECT_EQ(cb, 0u);
    pStream->Release();
    // The access mode belongs to one opening and not to the element: what was written through a
    // write-only object can be read once the element is opened again.
    EXPECT_EQ(ReadStream(m_pRoot, u"W"), "abc");
}

TEST_F(MemoryStorage, ReadOnlyStreamRefusesWriting) {
    CreateWith(m_pRoot, u"R", "fixed");
    IStream* pStream = nullptr;
    ASSERT_EQ(Open(u"R", kOpenReadOnly, &pStream), S_OK);
    ULONG cb = 9;
    EXPECT_EQ(pStream->Write("x", 1, &cb), STG_E_ACCESSDENIED);
    EXPECT_EQ(cb, 0u);
    // The size is zero, so an accepted SetSize would empty the stream. Reading "fixed" afterwards
    // shows that neither the refused Write nor this call touched the bytes.
    ULARGE_INTEGER size{};
    EXPECT_EQ(pStream->SetSize(size), STG_E_ACCESSDENIED);
    EXPECT_EQ(ReadAll(pStream), "fixed");
    pStream->Release();
}

TEST_F(MemoryStorage, OpenOfAnAbsentNameGivesFileNotFound) {
    // Starting from a pointer that is not null makes the check below meaningful: the failing open
    // has to clear it.
    IStream* pStream = reinterpret_cast<IStream*>(this);
    EXPECT_EQ(Open(u"Absent", kOpen, &pStream), STG_E_FILENOTFOUND);
    EXPECT_EQ(pStream, nullptr);
    // The sub-storage is released at once, so the answer below comes from the kind of the element
    // and not from its being open.
    NewSub(m_pRoot, u"Sub")->Release();
    // An element of the other kind counts as absent. The same holds below, where a stream is asked
    // for as a storage.
    EXPECT_EQ(Open(u"Sub", kOpen, &pStream), STG_E_FILENOTFOUND);
    CreateWith(m_pRoot, u"Stream", "");
    IStorage* pSub = nullptr;
    EXPECT_EQ(m_pRoot->OpenStorage(u"Stream", nullptr, kOpen, nullptr, 0, &pSub), STG_E_FILENOTFOUND);
    EXPECT_EQ(m_pRoot->OpenStorage(u"Absent", nullptr, kOpen, nullptr, 0, &pSub), STG_E_FILENOTFOUND);
}

TEST_F(MemoryStorage, AnOpenElementCannotBeOpenedAgain) {
    IStream* pFirst = nullptr;
    ASSERT_EQ(m_pRoot->CreateStream(u"Once", kCreate, 0, 0, &pFirst), S_OK);
    IStream* pSecond = nullptr;
    EXPECT_EQ(Open(u"Once", kOpen, &pSecond), STG_E_ACCESSDENIED);
    // Asking only to read does not help, and neither does another spelling: the element is held
    // exclusively by its first opening.
    EXPECT_EQ(Open(u"ONCE", kOpenReadOnly, &pSecond), STG_E_ACCESSDENIED);
    IStream* pClone = nullptr;
    // The clone counts as part of the same opening, so the element becomes free only after both
    // objects are released.
    ASSERT_EQ(pFirst->Clone(&pClone), S_OK);
    pFirst->Release();
    EXPECT_EQ(Open(u"Once", kOpen, &pSecond), STG_E_ACCESSDENIED);  // the clone holds it open
    pClone->Release();
    ASSERT_EQ(Open(u"Once", kOpen, &pSecond), S_OK);
    pSecond->Release();
    IStorage* pSub = NewSub(m_pRoot, u"Sub");
    IStorage* pAgain = nullptr;
    // Sub-storages follow the same rule as streams.
    EXPECT_EQ(m_pRoot->OpenStorage(u"Sub", nullptr, kOpen, nullptr, 0, &pAgain), STG_E_ACCESSDENIED);
    pSub->Release();
}

TEST_F(MemoryStorage, CreateWithoutTheCreateFlagKeepsAnExistingElement) {
    CreateWith(m_pRoot, u"Data", "old");
    IStream* pStream = nullptr;
    EXPECT_EQ(m_pRoot->CreateStream(u"data", kOpen, 0, 0, &pStream), STG_E_FILEALREADYEXISTS);
    IStorage* pSub = nullptr;
    // Streams and storages share one set of names, so a stream called "Data" also blocks a storage
    // called "DATA".
    EXPECT_EQ(m_pRoot->CreateStorage(u"DATA", kOpen, 0, 0, &pSub), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(ReadStream(m_pRoot, u"Data"), "old");
    // With STGM_CREATE the same name is accepted and the old contents are dropped, so the stream
    // starts out empty.
    ASSERT_EQ(m_pRoot->CreateStream(u"Data", kCreate, 0, 0, &pStream), S_OK);
    EXPECT_EQ(ReadAll(pStream), "");
    pStream->Release();
}

TEST_F(MemoryStorage, ChildModesGiveTheResultsOfTheirKind) {
    // One mode with the result it gives in each of the four calls, in the order in which the loop
    // makes them. The results hold for elements that exist and are closed.
    struct Case {
        DWORD grfMode;
        HRESULT hrCreateStream, hrOpenStream, hrCreateStorage, hrOpenStorage;
    };
    // The four calls can refuse one mode differently. With kOpen and STGM_DELETEONRELEASE both
    // stream calls and OpenStorage give STG_E_INVALIDFUNCTION, while CreateStorage gives
    // STG_E_INVALIDFLAG. With kOpen and STGM_TRANSACTED the streams refuse, OpenStorage succeeds,
    // and CreateStorage gets as far as finding the name taken.
    const Case cases[] = {
        {kCreate, S_OK, STG_E_INVALIDFLAG, S_OK, STG_E_INVALIDFLAG},
        {kOpen, STG_E_FILEALREADYEXISTS, S_OK, STG_E_FILEALREADYEXISTS, S_OK},
        {STGM_READWRITE, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG},
        {STGM_READWRITE | STGM_SHARE_DENY_WRITE, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG,
         STG_E_INVALIDFLAG},
        {STGM_READWRITE | STGM_SHARE_DENY_NONE, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG,
         STG_E_INVALIDFLAG},
        {STGM_SHARE_EXCLUSIVE | 3, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG},
        {kCreate | STGM_TRANSACTED, STG_E_INVALIDFUNCTION, STG_E_INVALIDFLAG, S_OK, STG_E_INVALIDFLAG},
        {kOpen | STGM_TRANSACTED, STG_E_INVALIDFUNCTION, STG_E_INVALIDFUNCTION, STG_E_FILEALREADYEXISTS, S_OK},
        {kCreate | STGM_DELETEONRELEASE, STG_E_INVALIDFUNCTION, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG,
         STG_E_INVALIDFLAG},
        {kOpen | STGM_DELETEONRELEASE, STG_E_INVALIDFUNCTION, STG_E_INVALIDFUNCTION, STG_E_INVALIDFLAG,
         STG_E_INVALIDFUNCTION},
        {kOpen | STGM_PRIORITY, STG_E_INVALIDFUNCTION, STG_E_INVALIDFUNCTION, STG_E_INVALIDFUNCTION,
         STG_E_INVALIDFUNCTION},
        {kOpen | STGM_NOSCRATCH, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG},
        {kCreate | STGM_CONVERT, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG},
        {kOpen | STGM_SIMPLE, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG},
        {kOpen | 0x80000000u, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grfMode);
        // Both elements are made anew for each row, so a row does not depend on the one before. An
        // existing closed element is what lets kOpen give STG_E_FILEALREADYEXISTS in the creating
        // calls.
        CreateWith(m_pRoot, u"Stream", "s");
        NewSub(m_pRoot, u"Storage")->Release();
        IStream* pStream = nullptr;
        IStorage* pStorage = nullptr;
        EXPECT_EQ(m_pRoot->CreateStream(u"Stream", c.grfMode, 0, 0, &pStream), c.hrCreateStream);
        if (pStream)
            pStream->Release();
        EXPECT_EQ(m_pRoot->OpenStream(u"Stream", nullptr, c.grfMode, 0, &pStream), c.hrOpenStream);
        // The null check relies on a failing call clearing its out pointer. In the kCreate row the
        // stream is created and released, then OpenStream fails. A pointer left over from the
        // creation would be released twice.
        if (pStream)
            pStream->Release();
        EXPECT_EQ(m_pRoot->CreateStorage(u"Storage", c.grfMode, 0, 0, &pStorage), c.hrCreateStorage);
        if (pStorage)
            pStorage->Release();
        EXPECT_EQ(m_pRoot->OpenStorage(u"Storage", nullptr, c.grfMode, nullptr, 0, &pStorage), c.hrOpenStorage);
        if (pStorage)
            pStorage->Release();
    }
    IStream* pStream = nullptr;
    IStorage* pStorage = nullptr;
    // The reserved arguments must be null or zero. Here, and in the calls below, the mode is good
    // and the name exists, so the reserved argument is what gets refused.
    EXPECT_EQ(m_pRoot->OpenStream(u"Stream", this, kOpen, 0, &pStream), STG_E_INVALIDPARAMETER);
    EXPECT_EQ(m_pRoot->CreateStream(u"Stream", kCreate, 1, 0, &pStream), STG_E_INVALIDPARAMETER);
    EXPECT_EQ(m_pRoot->OpenStorage(u"Storage", m_pRoot, kOpen, nullptr, 0, &pStorage), STG_E_INVALIDPARAMETER);
    // This exclusion list is empty, holding only its terminator. OpenStorage refuses it all the
    // same, so it is the non-null pointer that counts and not the names in it.
    OLECHAR* exclude[] = {nullptr};
    EXPECT_EQ(m_pRoot->OpenStorage(u"Storage", nullptr, kOpen, exclude, 0, &pStorage), STG_E_INVALIDPARAMETER);
    EXPECT_EQ(pStream, nullptr);
    EXPECT_EQ(pStorage, nullptr);
}

TEST_F(MemoryStorage, NamesAreOneToThirtyOneCharactersWithoutSeparators) {
    IStream* pStream = nullptr;
    const std::u16string longest(31, u'n');
    ASSERT_EQ(m_pRoot->CreateStream(longest.c_str(), kCreate, 0, 0, &pStream), S_OK);
    pStream->Release();
    for (const std::u16string& bad : {std::u16string(32, u'n'), std::u16string(), std::u16string(u"a/b"),
                                      std::u16string(u"a\\b"), std::u16string(u"a:b"), std::u16string(u"a!b")}) {
        EXPECT_EQ(m_pRoot->CreateStream(bad.c_str(), kCreate, 0, 0, &pStream), STG_E_INVALIDNAME);
    }
    // A null name is a bad pointer and not a bad name, so its result differs from that of the
    // empty string above.
    EXPECT_EQ(m_pRoot->CreateStream(nullptr, kCreate, 0, 0, &pStream), STG_E_INVALIDPOINTER);
    EXPECT_EQ(m_pRoot->CreateStream(u"x", kCreate, 0, 0, nullptr), STG_E_INVALIDPOINTER);
    // Only the accepted name is listed: the refused creations left no element behind.
    EXPECT_EQ(ElementNames(m_pRoot), std::vector<std::u16string>{longest});
}

// Existence is checked before access: an absent name is not found even where
// the access asked for would be refused.
TEST_F(MemoryStorage, ReadOnlySubStorageFindsBeforeItRefuses) {
    IStorage* pSub = NewSub(m_pRoot, u"Sub");
    CreateWith(pSub, u"A", "inner");
    pSub->Release();
    // The storage was filled through a writable opening and closed first, since a direct read-only
    // opening cannot create "A" itself.
    pSub = OpenSub(m_pRoot, u"Sub", kOpenReadOnly);
    IStream* pStream = nullptr;
    struct Case {
        const char* what;
        // Each call is kept as a function so that it runs in the loop below, under its own trace,
        // and not while the table is built. The captures are by reference, so all rows share the
        // one pStream.
        std::function<HRESULT()> call;
        HRESULT hr;
    };
    // Most rows come in pairs, with the absent "Z" giving STG_E_FILENOTFOUND and the existing "A"
    // giving STG_E_ACCESSDENIED for the same operation. The null name in "set times" means the
    // storage itself, which is there, so access is what fails.
    const Case cases[] = {
        {"open absent read-write", [&] { return pSub->OpenStream(u"Z", nullptr, kOpen, 0, &pStream); },
         STG_E_FILENOTFOUND},
        {"open read-write", [&] { return pSub->OpenStream(u"A", nullptr, kOpen, 0, &pStream); }, STG_E_ACCESSDENIED},
        {"create", [&] { return pSub->CreateStream(u"B", kCreate, 0, 0, &pStream); }, STG_E_ACCESSDENIED},
        {"destroy absent", [&] { return pSub->DestroyElement(u"Z"); }, STG_E_FILENOTFOUND},
        {"destroy", [&] { return pSub->DestroyElement(u"A"); }, STG_E_ACCESSDENIED},
        {"rename absent", [&] { return pSub->RenameElement(u"Z", u"B"); }, STG_E_FILENOTFOUND},
        {"rename", [&] { return pSub->RenameElement(u"A", u"B"); }, STG_E_ACCESSDENIED},
        {"set class", [&] { return pSub->SetClass(IID_IStream); }, STG_E_ACCESSDENIED},
        {"set state", [&] { return pSub->SetStateBits(1, 1); }, STG_E_ACCESSDENIED},
        {"set times absent", [&] { return pSub->SetElementTimes(u"Z", nullptr, nullptr, nullptr); },
         STG_E_FILENOTFOUND},
        {"set times", [&] { return pSub->SetElementTimes(nullptr, nullptr, nullptr, nullptr); },
         STG_E_ACCESSDENIED},
        {"move absent", [&] { return pSub->MoveElementTo(u"Z", m_pRoot, u"Z", STGMOVE_MOVE); },
         STG_E_FILENOTFOUND},
        {"move", [&] { return pSub->MoveElementTo(u"A", m_pRoot, u"A2", STGMOVE_MOVE); }, STG_E_ACCESSDENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.hr);
        // No row may hand out a stream, so the shared pointer must still be null after each of
        // them.
        EXPECT_EQ(pStream, nullptr);
    }
    ASSERT_EQ(pSub->OpenStream(u"A", nullptr, kOpenReadOnly, 0, &pStream), S_OK);
    EXPECT_EQ(ReadAll(pStream), "inner");
    // The stream has to be closed before the copy below, since MoveElementTo refuses an element
    // that is open.
    pStream->Release();
    // A copy only reads its source, so a read-only storage allows it. STGMOVE_MOVE would also have
    // to remove "A" from here, and the table above expects that to be refused.
    EXPECT_EQ(pSub->MoveElementTo(u"A", m_pRoot, u"A2", STGMOVE_COPY), S_OK);
    EXPECT_EQ(ReadStream(m_pRoot, u"A2"), "inner");
    pSub->Release();
}

TEST_F(MemoryStorage, StreamStatGivesTheElementNameAndSize) {
    IStream* pStream = nullptr;
    ASSERT_EQ(m_pRoot->CreateStream(u"Cuemark Data", kCreate, 0, 0, &pStream), S_OK);
    WriteText(pStream, "12345");
    STATSTG stat;
    ASSERT_EQ(pStream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(TakeName(stat.pwcsName), u"Cuemark Data");
    EXPECT_EQ(stat.type, (DWORD)STGTY_STREAM);
    EXPECT_EQ(stat.cbSize.QuadPart, 5u);
    // The stream was created with 0x1012 but reports 0x12: STGM_CREATE acts on the creating call
    // and is not part of the mode an open object has.
    EXPECT_EQ(stat.grfMode, (DWORD)kOpen);
    pStream->Release();
}

TEST_F(MemoryStorage, SubStoragesHoldTheirOwnElements) {
    IStorage* pSub = NewSub(m_pRoot, u"Sub");
    CreateWith(pSub, u"A", "inner");
    // Both levels get an element named "A" with different text, so a lookup that reached the wrong
    // level would show at once.
    CreateWith(m_pRoot, u"A", "outer");
    pSub->Release();
    pSub = OpenSub(m_pRoot, u"SUB");
    EXPECT_EQ(ReadStream(pSub, u"A"), "inner");
    EXPECT_EQ(ReadStream(m_pRoot, u"A"), "outer");
    STATSTG stat;
    ASSERT_EQ(pSub->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    // Stat gives the spelling under which the element was made, not the "SUB" it was opened with.
    EXPECT_EQ(TakeName(stat.pwcsName), u"Sub");
    EXPECT_EQ(stat.type, (DWORD)STGTY_STORAGE);
    pSub->Release();
}

TEST_F(MemoryStorage, DestroyElementRemovesStreamsAndStorages) {
    CreateWith(m_pRoot, u"Gone", "x");
    IStorage* pSub = NewSub(m_pRoot, u"Sub");
    CreateWith(pSub, u"Inner", "y");
    pSub->Release();
    EXPECT_EQ(m_pRoot->DestroyElement(u"GONE"), S_OK);
    // The storage goes together with the stream inside it; it does not have to be emptied first.
    EXPECT_EQ(m_pRoot->DestroyElement(u"Sub"), S_OK);
    EXPECT_EQ(m_pRoot->DestroyElement(u"Gone"), STG_E_FILENOTFOUND);
    // A name that could never be created is simply not found here. Only the null pointer below
    // gets an error about the argument.
    EXPECT_EQ(m_pRoot->DestroyElement(u"a/b"), STG_E_FILENOTFOUND);
    EXPECT_EQ(m_pRoot->DestroyElement(nullptr), STG_E_INVALIDPOINTER);
    EXPECT_TRUE(ElementNames(m_pRoot).empty());
}

TEST_F(MemoryStorage, RenameElementMovesTheBytesToTheNewName) {
    CreateWith(m_pRoot, u"Old", "moved");
    CreateWith(m_pRoot, u"Other", "kept");
    // "other" is taken by "Other", since the collision check ignores case as lookup does. The
    // refused renames leave "Old" in place for the one that succeeds.
    EXPECT_EQ(m_pRoot->RenameElement(u"Old", u"other"), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(m_pRoot->RenameElement(u"Absent", u"New"), STG_E_FILENOTFOUND);
    EXPECT_EQ(m_pRoot->RenameElement(u"Old", u"a/b"), STG_E_INVALIDNAME);
    ASSERT_EQ(m_pRoot->RenameElement(u"old", u"A New Name"), S_OK);
    EXPECT_EQ(ReadStream(m_pRoot, u"A New Name"), "moved");
    // Shorter names come first, whatever their letters: "Other" has five characters and "A New
    // Name" has ten. Elsewhere in these tests "New" precedes "Kept" for the same reason.
    EXPECT_EQ(ElementNames(m_pRoot), (std::vector<std::u16string>{u"Other", u"A New Name"}));
    // The new name differs from the old one only in case. The element must not collide with
    // itself, and the new spelling must be stored.
    ASSERT_EQ(m_pRoot->RenameElement(u"other", u"OTHER"), S_OK);
    EXPECT_EQ(ElementNames(m_pRoot), (std::vector<std::u16string>{u"OTHER", u"A New Name"}));
    IStream* pOpen = nullptr;
    ASSERT_EQ(Open(u"OTHER", kOpen, &pOpen), S_OK);
    // An open element cannot be renamed, although it can be destroyed or replaced, as the table of
    // losses further down shows.
    EXPECT_EQ(m_pRoot->RenameElement(u"OTHER", u"Busy"), STG_E_ACCESSDENIED);
    pOpen->Release();
}

TEST_F(MemoryStorage, StatReportsClassStateAndMode) {
    ASSERT_EQ(m_pRoot->SetClass(IID_IStorage), S_OK);
    // The second argument is a mask: only the bits set in it change, so 0xF0 under the mask 0x30
    // leaves 0x30.
    ASSERT_EQ(m_pRoot->SetStateBits(0xF0, 0x30), S_OK);
    STATSTG stat;
    ASSERT_EQ(m_pRoot->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(stat.type, (DWORD)STGTY_STORAGE);
    EXPECT_TRUE(IsEqualCLSID(stat.clsid, IID_IStorage));
    EXPECT_EQ(stat.grfStateBits, 0x30u);
    // As with streams, the creation flag is gone from the mode reported, leaving 0x12.
    EXPECT_EQ(stat.grfMode, (DWORD)(STGM_READWRITE | STGM_SHARE_EXCLUSIVE));
    EXPECT_EQ(m_pRoot->Stat(&stat, 5), STG_E_INVALIDFLAG);
    EXPECT_EQ(m_pRoot->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
    EXPECT_EQ(m_pRoot->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(m_pRoot->Commit(STGC_ONLYIFCURRENT | STGC_CONSOLIDATE), S_OK);
    EXPECT_EQ(m_pRoot->Commit(0x10), STG_E_INVALIDFLAG);
    EXPECT_EQ(m_pRoot->Revert(), S_OK);  // direct: nothing to go back to
    // The pointer starts out non-null so that the check at the end can show that a refused
    // QueryInterface clears it.
    void* pv = this;
    EXPECT_EQ(m_pRoot->QueryInterface(IID_IStream, &pv), E_NOINTERFACE);
    // The writer lock is offered by a root made with STGM_DIRECT_SWMR, as the last test does. This
    // root was made without that flag.
    EXPECT_EQ(m_pRoot->QueryInterface(IID_IDirectWriterLock, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
}

namespace {

// How an object comes to lose its element.
struct Loss {
    // Names the way of losing in the trace, so a failure in the shared checks can be tied to its
    // scene.
    const char* what;
    // Opens the object (a stream, or a storage with bStorage) into *ppOut
    // under the scene's root, then makes it lose its element.
    void (*apply)(IStorage* pRoot, bool bStorage, IUnknown** ppOut);
};

// Leaves the new element "E" open and its one reference with the caller. Both interfaces derive
// singly from IUnknown, so the address stored through the cast pointer serves as either type, and
// the test casts it back to the one it asked for.
void OpenObject(IStorage* pParent, bool bStorage, IUnknown** ppOut) {
    if (bStorage)
        ASSERT_EQ(pParent->CreateStorage(u"E", kCreate, 0, 0, reinterpret_cast<IStorage**>(ppOut)), S_OK);
    else
        ASSERT_EQ(pParent->CreateStream(u"E", kCreate, 0, 0, reinterpret_cast<IStream**>(ppOut)), S_OK);
}

// Each scene runs twice on the same root, once for a stream and once for a storage. It creates
// with kCreate, so an "E", "P" or "G" left by an earlier scene is replaced and the scenes need no
// cleaning up between them.
const Loss kLosses[] = {
    {"destroyed",
     [](IStorage* pRoot, bool bStorage, IUnknown** ppOut) {
         OpenObject(pRoot, bStorage, ppOut);
         // Destroying succeeds although the object is still open. The object outlives its element
         // and has to be released by the test.
         EXPECT_EQ(pRoot->DestroyElement(u"E"), S_OK);
     }},
    {"replaced by a stream",
     [](IStorage* pRoot, bool bStorage, IUnknown** ppOut) {
         OpenObject(pRoot, bStorage, ppOut);
         IStream* pNew = nullptr;
         // The name is in the other case, so this also checks that replacing finds "E" without
         // regard to case. Only the old object is reverted; the new one is released in the
         // ordinary way.
         EXPECT_EQ(pRoot->CreateStream(u"e", kCreate, 0, 0, &pNew), S_OK);
         pNew->Release();
     }},
    {"replaced by a storage",
     [](IStorage* pRoot, bool bStorage, IUnknown** ppOut) {
         OpenObject(pRoot, bStorage, ppOut);
         IStorage* pNew = nullptr;
         EXPECT_EQ(pRoot->CreateStorage(u"E", kCreate, 0, 0, &pNew), S_OK);
         pNew->Release();
     }},
    {"parent released",
     [](IStorage* pRoot, bool bStorage, IUnknown** ppOut) {
         IStorage* pParent = nullptr;
         ASSERT_EQ(pRoot->CreateStorage(u"P", kCreate, 0, 0, &pParent), S_OK);
         OpenObject(pParent, bStorage, ppOut);
         // This is the parent's last reference: an open child does not keep its parent alive. The
         // element stays stored in the parent and only the object is cut off.
         pParent->Release();
     }},
    {"grandparent released",
     [](IStorage* pRoot, bool bStorage, IUnknown** ppOut) {
         IStorage* pGrand = nullptr;
         IStorage* pParent = nullptr;
         ASSERT_EQ(pRoot->CreateStorage(u"G", kCreate, 0, 0, &pGrand), S_OK);
         ASSERT_EQ(pGrand->CreateStorage(u"P", kCreate, 0, 0, &pParent), S_OK);
         OpenObject(pParent, bStorage, ppOut);
         pGrand->Release();
         // The parent is reverted too, and its own release reverts nothing more.
         EXPECT_EQ(pParent->Commit(STGC_DEFAULT), STG_E_REVERTED);
         pParent->Release();
     }},
    {"transacted parent reverted",
     [](IStorage* pRoot, bool bStorage, IUnknown** ppOut) {
         IStorage* pParent = nullptr;
         ASSERT_EQ(pRoot->CreateStorage(u"P", kCreate | STGM_TRANSACTED, 0, 0, &pParent), S_OK);
         OpenObject(pParent, bStorage, ppOut);
         // "E" was never committed, so Revert drops the element itself. The parent stays usable,
         // which the empty list of names below confirms.
         EXPECT_EQ(pParent->Revert(), S_OK);
         EXPECT_TRUE(ElementNames(pParent).empty());
         pParent->Release();
     }},
    {"root released",
     [](IStorage* pRoot, bool bStorage, IUnknown** ppOut) {
         // A root of its own is needed here, since the fixture's root must survive for the scenes
         // that follow and for TearDown.
         IStorage* pOther = NewMemoryStorage();
         OpenObject(pOther, bStorage, ppOut);
         // Releasing the root ends it at once, even though the object beneath is still held.
         pOther->Release();
         (void)pRoot;
     }},
};

}  // namespace

// Once an object lost its element, every call but Release gives
// STG_E_REVERTED, however it was lost.
TEST_F(MemoryStorage, ObjectsThatLostTheirElementAnswerReverted) {
    for (const Loss& loss : kLosses) {
        SCOPED_TRACE(loss.what);
        IUnknown* pUnknown = nullptr;
        loss.apply(m_pRoot, false, &pUnknown);
        // An ASSERT that fails inside apply leaves only the scene's function, so the test has to
        // check for itself that it got an object.
        ASSERT_NE(pUnknown, nullptr);
        IStream* pStream = static_cast<IStream*>(pUnknown);
        BYTE b = 0;
        ULONG cb = 7;
        LARGE_INTEGER move{};
        ULARGE_INTEGER size{};
        STATSTG stat;
        IStream* pOut = nullptr;
        IStream* pTarget = nullptr;
        // The target is a working stream, so the failure of CopyTo below can come only from the
        // lost source. Asking for zero bytes does not avoid the error either.
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &pTarget), S_OK);
        EXPECT_EQ(pStream->Read(&b, 1, &cb), STG_E_REVERTED);
        // The count was 7 before the call, so a lost stream still has to report zero bytes read.
        EXPECT_EQ(cb, 0u);
        EXPECT_EQ(pStream->Write(&b, 1, &cb), STG_E_REVERTED);
        EXPECT_EQ(pStream->Seek(move, STREAM_SEEK_SET, nullptr), STG_E_REVERTED);
        EXPECT_EQ(pStream->SetSize(size), STG_E_REVERTED);
        EXPECT_EQ(pStream->CopyTo(pTarget, size, nullptr, nullptr), STG_E_REVERTED);
        EXPECT_EQ(pStream->Commit(STGC_DEFAULT), STG_E_REVERTED);
        EXPECT_EQ(pStream->Revert(), STG_E_REVERTED);
        EXPECT_EQ(pStream->LockRegion(size, size, LOCK_WRITE), STG_E_REVERTED);
        EXPECT_EQ(pStream->Stat(&stat, STATFLAG_NONAME), STG_E_REVERTED);
        EXPECT_EQ(pStream->Clone(&pOut), STG_E_REVERTED);
        EXPECT_EQ(pOut, nullptr);
        // Release still works and returns 0, so being cut off neither frees the object early nor
        // leaves an extra reference on it.
        EXPECT_EQ(pStream->Release(), 0u);
        pTarget->Release();

        // The same scene is run again for a storage, starting from null so that the check below
        // cannot be satisfied by the stream just released.
        pUnknown = nullptr;
        loss.apply(m_pRoot, true, &pUnknown);
        ASSERT_NE(pUnknown, nullptr);
        IStorage* pStorage = static_cast<IStorage*>(pUnknown);
        IStorage* pSub = nullptr;
        IEnumSTATSTG* pEnum = nullptr;
        EXPECT_EQ(pStorage->CreateStream(u"x", kCreate, 0, 0, &pOut), STG_E_REVERTED);
        EXPECT_EQ(pStorage->OpenStream(u"x", nullptr, kOpen, 0, &pOut), STG_E_REVERTED);
        EXPECT_EQ(pStorage->CreateStorage(u"x", kCreate, 0, 0, &pSub), STG_E_REVERTED);
        EXPECT_EQ(pStorage->OpenStorage(u"x", nullptr, kOpen, nullptr, 0, &pSub), STG_E_REVERTED);
        EXPECT_EQ(pStorage->CopyTo(0, nullptr, nullptr, m_pRoot), STG_E_REVERTED);
        EXPECT_EQ(pStorage->MoveElementTo(u"x", m_pRoot, u"y", STGMOVE_COPY), STG_E_REVERTED);
        EXPECT_EQ(pStorage->Commit(STGC_DEFAULT), STG_E_REVERTED);
        EXPECT_EQ(pStorage->Revert(), STG_E_REVERTED);
        EXPECT_EQ(pStorage->EnumElements(0, nullptr, 0, &pEnum), STG_E_REVERTED);
        // There is no "x" in the storage, yet the answer is not STG_E_FILENOTFOUND: the loss of
        // the element is found before any name is looked up.
        EXPECT_EQ(pStorage->DestroyElement(u"x"), STG_E_REVERTED);
        EXPECT_EQ(pStorage->RenameElement(u"x", u"y"), STG_E_REVERTED);
        EXPECT_EQ(pStorage->SetElementTimes(nullptr, nullptr, nullptr, nullptr), STG_E_REVERTED);
        EXPECT_EQ(pStorage->SetClass(IID_IStream), STG_E_REVERTED);
        EXPECT_EQ(pStorage->SetStateBits(1, 1), STG_E_REVERTED);
        EXPECT_EQ(pStorage->Stat(&stat, STATFLAG_NONAME), STG_E_REVERTED);
        // The failing calls above must have left all three out pointers null, so there is nothing
        // to release but the storage.
        EXPECT_EQ(pOut, nullptr);
        EXPECT_EQ(pSub, nullptr);
        EXPECT_EQ(pEnum, nullptr);
        EXPECT_EQ(pStorage->Release(), 0u);
    }
}

// The element is free again once its object is reverted: a released parent's
// children open again from a new opening of the parent.
TEST_F(MemoryStorage, ARevertedElementOpensAgain) {
    IStorage* pParent = NewSub(m_pRoot, u"P");
    IStream* pStream = nullptr;
    ASSERT_EQ(pParent->CreateStream(u"S", kCreate, 0, 0, &pStream), S_OK);
    WriteText(pStream, "kept");
    // The parent is direct, so the text written is already stored; releasing the parent cuts off
    // only the stream object.
    pParent->Release();
    // This opening, and that of "S" inside it, succeed while the old stream object is still held.
    // Reverted objects no longer count as holding their elements open.
    pParent = OpenSub(m_pRoot, u"P");
    EXPECT_EQ(ReadStream(pParent, u"S"), "kept");
    EXPECT_EQ(pStream->Write("x", 1, nullptr), STG_E_REVERTED);
    // The same element now has a new opening, and the refused write through the old object must
    // not have reached its bytes.
    EXPECT_EQ(ReadStream(pParent, u"S"), "kept");
    pStream->Release();
    pParent->Release();
}

TEST_F(MemoryStorage, TransactedSubStorageKeepsItsChangesUntilCommit) {
    IStorage* pSub = NewSub(m_pRoot, u"T");
    CreateWith(pSub, u"Kept", "first");
    // The storage is closed so that it can be opened again in transacted mode, with "Kept" as the
    // state the transaction starts from.
    pSub->Release();

    pSub = OpenSub(m_pRoot, u"T", kOpen | kTransacted);
    CreateWith(pSub, u"New", "new");
    CreateWith(pSub, u"Kept", "changed");
    ASSERT_EQ(pSub->SetClass(IID_IStream), S_OK);
    STATSTG stat;
    ASSERT_EQ(pSub->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.grfMode, kOpen | kTransacted);
    // The parent's view is the last commit: nothing yet.
    IEnumSTATSTG* pEnum = nullptr;
    // The enumerator reads the sub-storage's record in the parent, because a second opening of "T"
    // would be refused while pSub holds it.
    ASSERT_EQ(m_pRoot->EnumElements(0, nullptr, 0, &pEnum), S_OK);
    ASSERT_EQ(pEnum->Next(1, &stat, nullptr), S_OK);
    EXPECT_TRUE(IsEqualCLSID(stat.clsid, GUID_NULL));
    // The name in the STATSTG is allocated for the caller, who frees it.
    CoTaskMemFree(stat.pwcsName);
    pEnum->Release();

    IStream* pOpen = nullptr;
    ASSERT_EQ(pSub->OpenStream(u"Kept", nullptr, kOpen, 0, &pOpen), S_OK);
    ASSERT_EQ(pSub->Commit(STGC_DEFAULT), S_OK);
    // The write after the commit puts one byte over "changed", which gives "!hanged". It is not
    // committed, so the Revert below takes it back.
    WriteText(pOpen, "!");  // an open child stays valid across a commit
    EXPECT_EQ(ReadAll(pOpen), "!hanged");
    EXPECT_EQ(pSub->Revert(), S_OK);
    // Revert cuts off open children, even those whose elements are still there after it. The
    // storage itself goes on working and reads "changed" from the last commit.
    EXPECT_EQ(pOpen->Write("x", 1, nullptr), STG_E_REVERTED);
    pOpen->Release();
    EXPECT_EQ(ReadStream(pSub, u"Kept"), "changed");
    CreateWith(pSub, u"Dropped", "never committed");
    // Releasing without a commit discards "Dropped", so the direct opening below must not list it.
    pSub->Release();

    pSub = OpenSub(m_pRoot, u"T");
    EXPECT_EQ(ElementNames(pSub), (std::vector<std::u16string>{u"New", u"Kept"}));
    EXPECT_EQ(ReadStream(pSub, u"Kept"), "changed");
    ASSERT_EQ(pSub->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_TRUE(IsEqualCLSID(stat.clsid, IID_IStream));
    pSub->Release();
}

// Commits go one level up at a time: a transacted storage inside another
// reaches the root only with the outer one's commit.
TEST_F(MemoryStorage, NestedTransactionsCommitOneLevelAtATime) {
    IStorage* pOuter = NewSub(m_pRoot, u"Outer", kCreate | kTransacted);
    IStorage* pInner = NewSub(pOuter, u"Inner", kCreate | kTransacted);
    CreateWith(pInner, u"Leaf", "leaf");
    // This commit reaches only the state held by pOuter, which has not committed yet.
    ASSERT_EQ(pInner->Commit(STGC_DEFAULT), S_OK);
    pInner->Release();
    IStorage* pCheck = NewMemoryStorage();
    // "Outer" is open exclusively and cannot be opened again to look inside, so the root is copied
    // and the copy examined instead.
    ASSERT_EQ(m_pRoot->CopyTo(0, nullptr, nullptr, pCheck), S_OK);  // what the root holds now
    // "Outer" itself is already there, because creating it in the direct root took effect at once.
    // Only what was done inside it is waiting for a commit, so the copy is empty.
    EXPECT_EQ(ElementNames(pCheck), std::vector<std::u16string>{u"Outer"});
    IStorage* pCopied = OpenSub(pCheck, u"Outer");
    EXPECT_TRUE(ElementNames(pCopied).empty());
    pCopied->Release();
    pCheck->Release();
    ASSERT_EQ(pOuter->Commit(STGC_DEFAULT), S_OK);
    pOuter->Release();
    pOuter = OpenSub(m_pRoot, u"Outer");
    pInner = OpenSub(pOuter, u"Inner");
    EXPECT_EQ(ReadStream(pInner, u"Leaf"), "leaf");
    pInner->Release();
    pOuter->Release();
}

// A read-only transacted storage may change: its children open for writing,
// and only its Commit is refused.
TEST_F(MemoryStorage, ReadOnlyTransactedStorageChangesButDoesNotCommit) {
    IStorage* pSub = NewSub(m_pRoot, u"T");
    CreateWith(pSub, u"A", "old");
    pSub->Release();
    // The two flags together differ from read-only alone, where opening "A" for writing gives
    // STG_E_ACCESSDENIED. Here writing affects the transaction's own state.
    pSub = OpenSub(m_pRoot, u"T", kOpenReadOnly | kTransacted);
    IStream* pStream = nullptr;
    ASSERT_EQ(pSub->OpenStream(u"A", nullptr, kOpen, 0, &pStream), S_OK);
    WriteText(pStream, "new");
    pStream->Release();
    CreateWith(pSub, u"B", "b");
    EXPECT_EQ(ReadStream(pSub, u"A"), "new");
    // The changes can be seen through pSub but have no way out, so the release that follows drops
    // them, and the direct opening finds "A" alone, with its old text.
    EXPECT_EQ(pSub->Commit(STGC_DEFAULT), STG_E_ACCESSDENIED);
    pSub->Release();
    pSub = OpenSub(m_pRoot, u"T");
    EXPECT_EQ(ElementNames(pSub), std::vector<std::u16string>{u"A"});
    EXPECT_EQ(ReadStream(pSub, u"A"), "old");
    pSub->Release();
}

TEST(StgCreateDocfile, TransactedMemoryRootRevertsToItsLastCommit) {
    IStorage* pRoot = NewMemoryStorage(kCreate | kTransacted);
    CreateWith(pRoot, u"A", "committed");
    ASSERT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
    CreateWith(pRoot, u"B", "dropped");
    // Both kinds of change are undone by the Revert below: an element added after the commit and
    // one replaced after it.
    CreateWith(pRoot, u"A", "changed");
    ASSERT_EQ(pRoot->Revert(), S_OK);
    EXPECT_EQ(ElementNames(pRoot), std::vector<std::u16string>{u"A"});
    EXPECT_EQ(ReadStream(pRoot, u"A"), "committed");
    EXPECT_EQ(pRoot->Release(), 0u);
}

// The enumerator walks the storage as it is at each call and holds it.
TEST_F(MemoryStorage, EnumeratorSeesElementsMadeAndDestroyedAfterIt) {
    // The enumeration goes by length here, so the names fix their order in advance: a, bb, ccc,
    // dddd, eeeee. The test can thus add elements on either side of the position left after "bb".
    CreateWith(m_pRoot, u"bb", "12");
    CreateWith(m_pRoot, u"dddd", "1234");
    IEnumSTATSTG* pEnum = nullptr;
    ASSERT_EQ(m_pRoot->EnumElements(0, nullptr, 0, &pEnum), S_OK);
    STATSTG stats[3];
    ASSERT_EQ(pEnum->Next(1, stats, nullptr), S_OK);
    EXPECT_EQ(TakeName(stats[0].pwcsName), u"bb");
    CreateWith(m_pRoot, u"a", "");     // before the position: not seen
    CreateWith(m_pRoot, u"ccc", "1");  // after it: seen
    ASSERT_EQ(m_pRoot->DestroyElement(u"dddd"), S_OK);
    IStorage* pSub = NewSub(m_pRoot, u"eeeee");
    // The two times differ in both halves, so the checks below would notice creation and
    // modification times being exchanged.
    const FILETIME ctime = {0x11111111, 0x01D00000}, mtime = {0x22222222, 0x01D00001};
    ASSERT_EQ(m_pRoot->SetElementTimes(u"eeeee", &ctime, nullptr, &mtime), S_OK);
    ASSERT_EQ(pSub->SetStateBits(0x5, 0xF), S_OK);
    pSub->Release();
    IEnumSTATSTG* pClone = nullptr;
    // The clone takes over the position after "bb" and moves on by itself from there.
    ASSERT_EQ(pEnum->Clone(&pClone), S_OK);

    // The storage goes; the enumerator and its clone keep it.
    EXPECT_EQ(m_pRoot->Release(), 2u);
    IStorage* pRoot = m_pRoot;
    // Without this TearDown would release the root a second time.
    m_pRoot = nullptr;
    for (STATSTG& stat : stats)
        stat.pwcsName = reinterpret_cast<LPOLESTR>(&stat);  // to see them cleared
    ULONG cFetched = 0;
    // Three are asked for and only "ccc" and "eeeee" are left, since "dddd" was destroyed. S_FALSE
    // with a count of 2 is how a partial result is told from a full one.
    ASSERT_EQ(pEnum->Next(3, stats, &cFetched), S_FALSE);
    ASSERT_EQ(cFetched, 2u);
    EXPECT_EQ(TakeName(stats[0].pwcsName), u"ccc");
    EXPECT_EQ(stats[0].cbSize.QuadPart, 1u);
    EXPECT_EQ(TakeName(stats[1].pwcsName), u"eeeee");
    EXPECT_EQ(stats[1].type, (DWORD)STGTY_STORAGE);
    EXPECT_EQ(stats[1].ctime.dwLowDateTime, ctime.dwLowDateTime);
    EXPECT_EQ(stats[1].mtime.dwHighDateTime, mtime.dwHighDateTime);
    EXPECT_EQ(stats[1].grfStateBits, 0x5u);
    EXPECT_EQ(stats[2].pwcsName, nullptr);  // the STATSTG not filled is zeroed
    EXPECT_EQ(stats[2].type, 0u);
    EXPECT_EQ(pEnum->Next(1, stats, &cFetched), S_FALSE);
    EXPECT_EQ(cFetched, 0u);
    EXPECT_EQ(stats[0].pwcsName, nullptr);

    // The clone still stands after "bb", although the original has reached its end. Skipping one
    // passes "ccc", and the next element is "eeeee".
    EXPECT_EQ(pClone->Skip(1), S_OK);
    ASSERT_EQ(pClone->Next(1, stats, nullptr), S_OK);
    EXPECT_EQ(TakeName(stats[0].pwcsName), u"eeeee");
    EXPECT_EQ(pClone->Skip(5), S_FALSE);
    ASSERT_EQ(pClone->Reset(), S_OK);
    ASSERT_EQ(pClone->Next(1, stats, nullptr), S_OK);
    // After Reset the clone starts from the beginning and meets "a", which the original enumerator
    // had already passed when it was created.
    EXPECT_EQ(TakeName(stats[0].pwcsName), u"a");
    // The count pointer may be null only when one element is asked for; with two, the caller could
    // not tell how many were filled.
    EXPECT_EQ(pEnum->Next(2, stats, nullptr), STG_E_INVALIDPARAMETER);
    EXPECT_EQ(pEnum->Next(1, nullptr, nullptr), STG_E_INVALIDPOINTER);
    pClone->Release();
    // The clone is gone, so this is the last reference to the enumerator, and with it goes the
    // last hold on the storage.
    EXPECT_EQ(pEnum->Release(), 0u);
    (void)pRoot;  // released with the enumerator
}

TEST_F(MemoryStorage, EnumeratorOfALostStorageAnswersReverted) {
    IStorage* pSub = NewSub(m_pRoot, u"Sub");
    CreateWith(pSub, u"A", "a");
    IEnumSTATSTG* pEnum = nullptr;
    ASSERT_EQ(pSub->EnumElements(0, nullptr, 0, &pEnum), S_OK);
    ASSERT_EQ(m_pRoot->DestroyElement(u"Sub"), S_OK);
    STATSTG stat;
    // The pointer starts as something other than null, so the check after Next shows that the
    // STATSTG is cleared even when the call fails with STG_E_REVERTED.
    stat.pwcsName = reinterpret_cast<LPOLESTR>(&stat);
    EXPECT_EQ(pEnum->Next(1, &stat, nullptr), STG_E_REVERTED);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(pEnum->Skip(1), STG_E_REVERTED);
    pEnum->Release();
    pSub->Release();
}

namespace {

// Src holds "Stream" (s), "Sub" {class, state 3, "Inner" (i), "Deep" {"Leaf" (l)}}.
IStorage* CopySource() {
    IStorage* pSrc = NewMemoryStorage();
    CreateWith(pSrc, u"Stream", "s");
    IStorage* pSub = nullptr;
    EXPECT_EQ(pSrc->CreateStorage(u"Sub", kCreate, 0, 0, &pSub), S_OK);
    EXPECT_EQ(pSub->SetClass(IID_IStream), S_OK);
    EXPECT_EQ(pSub->SetStateBits(3, 3), S_OK);
    CreateWith(pSub, u"Inner", "i");
    IStorage* pDeep = nullptr;
    EXPECT_EQ(pSub->CreateStorage(u"Deep", kCreate, 0, 0, &pDeep), S_OK);
    CreateWith(pDeep, u"Leaf", "l");
    pDeep->Release();
    pSub->Release();
    return pSrc;
}

// The tree of a storage as text: name=text for streams, name{...} for storages.
std::string TreeOf(IStorage* pStorage) {
    std::string text;
    IEnumSTATSTG* pEnum = nullptr;
    EXPECT_EQ(pStorage->EnumElements(0, nullptr, 0, &pEnum), S_OK);
    STATSTG stat;
    // At the end Next gives S_FALSE, which ends the loop. Comparing with S_OK matters here, since
    // SUCCEEDED would accept S_FALSE too.
    while (pEnum && pEnum->Next(1, &stat, nullptr) == S_OK) {
        const std::u16string name(stat.pwcsName);
        // Each UTF-16 unit is cut down to a char, which is enough for the ASCII names used in
        // these trees.
        text += std::string(name.begin(), name.end());
        if (stat.type == STGTY_STREAM) {
            text += "=" + ReadStream(pStorage, stat.pwcsName) + " ";
        } else {
            IStorage* pSub = nullptr;
            EXPECT_EQ(pStorage->OpenStorage(stat.pwcsName, nullptr, kOpenReadOnly, nullptr, 0, &pSub), S_OK);
            text += "{" + (pSub ? TreeOf(pSub) : std::string("?")) + "} ";
            if (pSub)
                pSub->Release();
        }
        // The name is freed last because the branches above still use it to open the element.
        CoTaskMemFree(stat.pwcsName);
    }
    if (pEnum)
        pEnum->Release();
    return text;
}

}  // namespace

TEST(StorageCopyTo, CopiesEverythingAndMergesIntoWhatIsThere) {
    IStorage* pSrc = CopySource();
    IStorage* pDest = NewMemoryStorage();
    // This stream has the same name as one in the source, and its longer text must be replaced as
    // a whole, leaving just "s".
    CreateWith(pDest, u"Stream", "old stream");
    IStorage* pSub = nullptr;
    ASSERT_EQ(pDest->CreateStorage(u"Sub", kCreate, 0, 0, &pSub), S_OK);
    // "Older" has no counterpart in the source. It has to survive inside "Sub", which shows that
    // storages of the same name are merged and not replaced.
    CreateWith(pSub, u"Older", "o");
    pSub->Release();
    ASSERT_EQ(pSrc->CopyTo(0, nullptr, nullptr, pDest), S_OK);
    EXPECT_EQ(TreeOf(pDest), "Sub{Deep{Leaf=l } Inner=i Older=o } Stream=s ");
    ASSERT_EQ(pDest->OpenStorage(u"Sub", nullptr, kOpen, nullptr, 0, &pSub), S_OK);
    STATSTG stat;
    ASSERT_EQ(pSub->Stat(&stat, STATFLAG_NONAME), S_OK);
    // The class and state bits belong to the storage rather than to its elements, and the copy
    // carries them into the "Sub" that was already there.
    EXPECT_TRUE(IsEqualCLSID(stat.clsid, IID_IStream));
    EXPECT_EQ(stat.grfStateBits, 3u);
    pSub->Release();
    // A count of zero on both roots shows that the copy kept no reference to either.
    EXPECT_EQ(pDest->Release(), 0u);
    EXPECT_EQ(pSrc->Release(), 0u);
}

TEST(StorageCopyTo, ExclusionsLeaveOutStreamsStoragesOrNames) {
    IStorage* pSrc = CopySource();
    // The capitals check that excluded names are matched without regard to case. The list is an
    // array of writable strings that ends with a null pointer.
    OLECHAR stream[] = u"STREAM";
    OLECHAR* names[] = {stream, nullptr};
    const IID noStreams[] = {IID_IStream};
    // Storages come first so that one array serves two cases: a count of 1 excludes storages
    // alone, and a count of 2 excludes streams as well.
    const IID noStorages[] = {IID_IStorage, IID_IStream};
    struct Case {
        DWORD ciid;
        const IID* rgiid;
        SNB snb;
        const char* tree;
    };
    // Exclusions by interface apply to the top level only, so "Leaf" and "Inner" stay when streams
    // are left out. The fourth row names "Stream" but also excludes storages, and the stream is
    // copied nevertheless.
    const Case cases[] = {
        {1, noStreams, nullptr, "Sub{Deep{Leaf=l } Inner=i } "},  // nested streams are copied
        {1, noStorages, nullptr, "Stream=s "},
        {2, noStorages, nullptr, ""},
        {1, noStorages, names, "Stream=s "},  // names are ignored without storages
        {0, nullptr, names, "Sub{Deep{Leaf=l } Inner=i } "},
        {5, nullptr, nullptr, "Sub{Deep{Leaf=l } Inner=i } Stream=s "},  // no array: the count is ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        IStorage* pDest = NewMemoryStorage();
        EXPECT_EQ(pSrc->CopyTo(c.ciid, c.rgiid, c.snb, pDest), S_OK);
        EXPECT_EQ(TreeOf(pDest), c.tree);
        pDest->Release();
    }
    pSrc->Release();
}

TEST(StorageCopyTo, RefusesADestinationInsideTheSource) {
    IStorage* pSrc = CopySource();
    IStorage* pSub = nullptr;
    ASSERT_EQ(pSrc->OpenStorage(u"Sub", nullptr, kOpen, nullptr, 0, &pSub), S_OK);
    IStorage* pDeep = nullptr;
    // "Deep" is opened in transacted mode to check that a destination is still recognised as lying
    // inside the source when a transaction stands between them.
    ASSERT_EQ(pSub->OpenStorage(u"Deep", nullptr, kOpen | kTransacted, nullptr, 0, &pDeep), S_OK);
    // Copying into the source itself is refused like copying into its descendants, both the direct
    // child and the one below it.
    EXPECT_EQ(pSrc->CopyTo(0, nullptr, nullptr, pSrc), STG_E_ACCESSDENIED);
    EXPECT_EQ(pSrc->CopyTo(0, nullptr, nullptr, pSub), STG_E_ACCESSDENIED);
    EXPECT_EQ(pSrc->CopyTo(0, nullptr, nullptr, pDeep), STG_E_ACCESSDENIED);
    EXPECT_EQ(pSrc->CopyTo(0, nullptr, nullptr, nullptr), STG_E_INVALIDPOINTER);
    // Up or sideways is fine.
    ASSERT_EQ(pDeep->CopyTo(0, nullptr, nullptr, pSrc), S_OK);
    // The contents of "Deep" arrive directly in the root, without a storage named "Deep" around
    // them.
    EXPECT_EQ(ReadStream(pSrc, u"Leaf"), "l");
    pDeep->Release();
    pSub->Release();
    pSrc->Release();
}

// A destination of another kind sees only public calls; a failing one stops
// the copy with its result.
TEST(StorageCopyTo, AReadOnlyDestinationRefusesTheCopy) {
    IStorage* pSrc = CopySource();
    IStorage* pHolder = NewMemoryStorage();
    IStorage* pSub = nullptr;
    ASSERT_EQ(pHolder->CreateStorage(u"Target", kCreate, 0, 0, &pSub), S_OK);
    pSub->Release();
    // The target has to be created writable and closed first; the second opening is what makes the
    // destination read-only.
    ASSERT_EQ(pHolder->OpenStorage(u"Target", nullptr, kOpenReadOnly, nullptr, 0, &pSub), S_OK);
    EXPECT_EQ(pSrc->CopyTo(0, nullptr, nullptr, pSub), STG_E_ACCESSDENIED);
    pSub->Release();
    pHolder->Release();
    pSrc->Release();
}

TEST(StorageMoveElementTo, CopiesOrMovesOneClosedElement) {
    IStorage* pSrc = CopySource();
    IStorage* pDest = NewMemoryStorage();
    // The element gets a new name in the destination and takes its whole subtree along.
    EXPECT_EQ(pSrc->MoveElementTo(u"Sub", pDest, u"Copied", STGMOVE_COPY), S_OK);
    EXPECT_EQ(pSrc->MoveElementTo(u"Stream", pDest, u"Moved", STGMOVE_MOVE), S_OK);
    // "Moved" is listed before "Copied" because it is one letter shorter. In the source "Sub"
    // remains, since it was only copied, while "Stream" is gone.
    EXPECT_EQ(TreeOf(pDest), "Moved=s Copied{Deep{Leaf=l } Inner=i } ");
    EXPECT_EQ(TreeOf(pSrc), "Sub{Deep{Leaf=l } Inner=i } ");
    // Within one storage a move renames; a storage moves into a sibling.
    EXPECT_EQ(pDest->MoveElementTo(u"Moved", pDest, u"Renamed", STGMOVE_MOVE), S_OK);
    IStorage* pCopied = nullptr;
    ASSERT_EQ(pDest->OpenStorage(u"Copied", nullptr, kOpen, nullptr, 0, &pCopied), S_OK);
    // The destination storage is open, as it must be to be passed here. The rule about closed
    // elements concerns the element being moved.
    EXPECT_EQ(pDest->MoveElementTo(u"Renamed", pCopied, u"Renamed", STGMOVE_MOVE), S_OK);
    pCopied->Release();
    EXPECT_EQ(TreeOf(pDest), "Copied{Deep{Leaf=l } Inner=i Renamed=s } ");

    IStorage* pOpen = nullptr;
    // Kept open throughout the table, so that its first row meets an element in use.
    ASSERT_EQ(pSrc->OpenStorage(u"Sub", nullptr, kOpen, nullptr, 0, &pOpen), S_OK);
    struct Case {
        const char16_t* name;
        IStorage* pDest;
        const char16_t* newName;
        DWORD grfFlags;
        HRESULT hr;
    };
    // Unlike CopyTo, this call does not merge or replace: a taken name in the destination gives
    // STG_E_FILEALREADYEXISTS even for a copy. Moving "Copied" onto "COPIED" in its own storage is
    // recognised as the same element.
    const Case cases[] = {
        {u"Sub", pDest, u"Other", STGMOVE_COPY, STG_E_ACCESSDENIED},  // open
        {u"Absent", pDest, u"Other", STGMOVE_COPY, STG_E_FILENOTFOUND},
        {u"Copied", pDest, u"COPIED", STGMOVE_MOVE, STG_E_ACCESSDENIED},  // onto itself
        {u"Copied", pSrc, u"Sub", STGMOVE_COPY, STG_E_FILEALREADYEXISTS},
        {u"Copied", pSrc, u"a/b", STGMOVE_COPY, STG_E_INVALIDNAME},
        {u"Copied", nullptr, u"x", STGMOVE_COPY, STG_E_INVALIDPOINTER},
        {u"Copied", pSrc, u"x", STGMOVE_SHALLOWCOPY, STG_E_INVALIDFLAG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hr);
        // "Copied" lives in pDest and the other names are looked up in pSrc. Making one side a
        // string compares the characters, where two bare pointers would compare addresses.
        IStorage* pFrom = c.name == std::u16string(u"Copied") ? pDest : pSrc;
        EXPECT_EQ(pFrom->MoveElementTo(c.name, c.pDest, c.newName, c.grfFlags), c.hr);
    }
    // "Sub" has to be closed before the source tree is read, since TreeOf opens it again. Both
    // trees must be as they were, as the failed calls may change nothing.
    pOpen->Release();
    EXPECT_EQ(TreeOf(pDest), "Copied{Deep{Leaf=l } Inner=i Renamed=s } ");
    EXPECT_EQ(TreeOf(pSrc), "Sub{Deep{Leaf=l } Inner=i } ");
    pDest->Release();
    pSrc->Release();
}

TEST_F(MemoryStorage, SetElementTimesKeepsAStoragesTimesAndPassesOverStreams) {
    IStorage* pSub = NewSub(m_pRoot, u"Sub");
    CreateWith(m_pRoot, u"Stream", "");
    // The low halves are all different, 1, 3 and 5, so the checks below can tell which time ended
    // up where.
    const FILETIME ctime = {1, 2}, mtime = {3, 4}, atime = {5, 6};
    EXPECT_EQ(m_pRoot->SetElementTimes(u"Sub", &ctime, &atime, nullptr), S_OK);  // while open
    // A null time leaves the stored one alone, so the creation time from the call above survives
    // and Stat gives 1 and 3.
    EXPECT_EQ(m_pRoot->SetElementTimes(u"Sub", nullptr, nullptr, &mtime), S_OK);
    EXPECT_EQ(m_pRoot->SetElementTimes(u"Stream", &ctime, &atime, &mtime), S_OK);
    // The null name stands for the storage itself. The two times are passed the other way round,
    // so the root ends with a creation time of 3 and a modification time of 1, unlike "Sub".
    EXPECT_EQ(m_pRoot->SetElementTimes(nullptr, &mtime, nullptr, &ctime), S_OK);
    EXPECT_EQ(m_pRoot->SetElementTimes(u"Absent", &ctime, nullptr, nullptr), STG_E_FILENOTFOUND);
    STATSTG stat;
    ASSERT_EQ(pSub->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.ctime.dwLowDateTime, 1u);
    EXPECT_EQ(stat.mtime.dwLowDateTime, 3u);
    // The access time of 5 was accepted without an error but is reported as zero.
    EXPECT_EQ(stat.atime.dwLowDateTime, 0u);
    ASSERT_EQ(m_pRoot->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.ctime.dwLowDateTime, 3u);
    EXPECT_EQ(stat.mtime.dwLowDateTime, 1u);
    IStream* pStream = nullptr;
    ASSERT_EQ(Open(u"Stream", kOpen, &pStream), S_OK);
    ASSERT_EQ(pStream->Stat(&stat, STATFLAG_NONAME), S_OK);
    // Setting the times of "Stream" gave S_OK, yet nothing was kept: the call succeeds for streams
    // without effect.
    EXPECT_EQ(stat.ctime.dwLowDateTime, 0u);
    EXPECT_EQ(stat.mtime.dwLowDateTime, 0u);
    pStream->Release();
    pSub->Release();
}

TEST(StgCreateDocfile, RootModesInMemory) {
    struct Case {
        DWORD grfMode;
        HRESULT hr;
    };
    // Some flags are good only in company. Denying only writes is refused for a direct root but
    // accepted with kTransacted or STGM_DIRECT_SWMR, and the latter is refused in turn with
    // exclusive sharing. STGM_NOSNAPSHOT is refused with STGM_CREATE and accepted in the row
    // without it.
    const Case cases[] = {
        {kCreate, S_OK},
        {kOpen, S_OK},
        {kCreateWriteOnly, S_OK},
        {kCreate | STGM_DELETEONRELEASE, S_OK},
        {kCreate | kTransacted, S_OK},
        {STGM_CREATE | STGM_READ | STGM_SHARE_DENY_NONE | kTransacted, S_OK},
        {STGM_CREATE | STGM_READWRITE | STGM_SHARE_DENY_WRITE | kTransacted, S_OK},
        {kCreate | STGM_SIMPLE, S_OK},
        {STGM_CREATE | STGM_READWRITE | STGM_SHARE_DENY_WRITE | STGM_DIRECT_SWMR, S_OK},
        // Direct writers share nothing; a direct read-only root is never written.
        {STGM_CREATE | STGM_READWRITE | STGM_SHARE_DENY_WRITE, STG_E_INVALIDFLAG},
        {STGM_CREATE | STGM_READWRITE | STGM_SHARE_DENY_NONE, STG_E_INVALIDFLAG},
        {STGM_CREATE | STGM_READWRITE, STG_E_INVALIDFLAG},
        {STGM_CREATE | STGM_READ | STGM_SHARE_EXCLUSIVE, STG_E_INVALIDFLAG},
        {STGM_CREATE | STGM_SHARE_EXCLUSIVE | 3, STG_E_INVALIDFLAG},
        {STGM_CREATE | STGM_READWRITE | 0x70, STG_E_INVALIDFLAG},
        {kCreate | STGM_CONVERT, STG_E_INVALIDFLAG},
        {kCreate | STGM_PRIORITY, STG_E_INVALIDFLAG},
        {kCreate | STGM_NOSCRATCH, STG_E_INVALIDFLAG},
        {kCreate | kTransacted | STGM_NOSNAPSHOT, STG_E_INVALIDFLAG},
        {kOpen | kTransacted | STGM_NOSNAPSHOT | STGM_NOSCRATCH, S_OK},
        {kCreate | STGM_SIMPLE | kTransacted, STG_E_INVALIDFLAG},
        {STGM_CREATE | STGM_READ | STGM_SHARE_EXCLUSIVE | STGM_SIMPLE, STG_E_INVALIDFLAG},
        {kCreate | STGM_DIRECT_SWMR, STG_E_INVALIDFLAG},
        {kCreate | 0x40000000u, STG_E_INVALIDFLAG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grfMode);
        // The pointer starts out as its own address, so it is certainly not null, and the refused
        // modes have to clear it. Otherwise the branch below would try to release it.
        IStorage* pStorage = reinterpret_cast<IStorage*>(&pStorage);
        EXPECT_EQ(StgCreateDocfile(nullptr, c.grfMode, 0, &pStorage), c.hr);
        if (pStorage) {
            // A storage may be handed out only together with success; a failing mode that still
            // returned one would be caught here.
            EXPECT_EQ(c.hr, S_OK);
            EXPECT_EQ(pStorage->Release(), 0u);
        }
    }
    IStorage* pStorage = reinterpret_cast<IStorage*>(&pStorage);
    EXPECT_EQ(StgCreateDocfile(nullptr, kCreate, 0, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(StgCreateDocfile(nullptr, kCreate, 1, &pStorage), STG_E_INVALIDPARAMETER);
    EXPECT_EQ(pStorage, nullptr);
    EXPECT_EQ(StgOpenStorage(u"file.cue", nullptr, kOpen, nullptr, 0, nullptr), STG_E_INVALIDPOINTER);
    // A missing name means a storage in memory when creating, but there is nothing to open without
    // one, so here it is an invalid name.
    EXPECT_EQ(StgOpenStorage(nullptr, nullptr, kOpen, nullptr, 0, &pStorage), STG_E_INVALIDNAME);
}

// Simple mode: streams alone, one at a time, made when created and opened
// when opened; a stream made is at least 4096 bytes once released.
TEST(StgCreateDocfile, SimpleModeInMemoryMakesStreamsOneAtATime) {
    IStorage* pRoot = NewMemoryStorage(kCreate | STGM_SIMPLE);
    IStream* pFirst = nullptr;
    IStream* pOther = nullptr;
    IStorage* pSub = nullptr;
    IEnumSTATSTG* pEnum = nullptr;
    ASSERT_EQ(pRoot->CreateStream(u"First", kCreate, 0, 0, &pFirst), S_OK);
    WriteText(pFirst, "short");
    // "First" is still open, and that alone is the obstacle: the same call succeeds further down
    // once the stream has been released.
    EXPECT_EQ(pRoot->CreateStream(u"Second", kCreate, 0, 0, &pOther), STG_E_INVALIDFUNCTION);
    pFirst->Release();
    // The stream is closed by now, so this is not the usual refusal of a second opening: a root
    // made in simple mode does not open streams at all.
    EXPECT_EQ(pRoot->OpenStream(u"First", nullptr, kOpen, 0, &pOther), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(pRoot->CreateStorage(u"Sub", kCreate, 0, 0, &pSub), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(pRoot->EnumElements(0, nullptr, 0, &pEnum), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(pRoot->DestroyElement(u"First"), STG_E_INVALIDFUNCTION);
    // Simple mode limits the work on elements; the storage's own class can still be set.
    EXPECT_EQ(pRoot->SetClass(IID_IStream), S_OK);
    ASSERT_EQ(pRoot->CreateStream(u"Second", kCreate, 0, 0, &pOther), S_OK);
    pOther->Release();
    IStorage* pCopy = NewMemoryStorage();
    // The destination is an ordinary storage, so the refusal comes from the simple source, which
    // cannot be walked for copying.
    EXPECT_EQ(pRoot->CopyTo(0, nullptr, nullptr, pCopy), STG_E_INVALIDFUNCTION);
    pCopy->Release();
    EXPECT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(pRoot->Release(), 0u);
}

// The single writer in memory has no readers to wait for, but still changes
// nothing before it takes its write access.
TEST(StgCreateDocfile, SingleWriterInMemoryChangesWithItsWriteAccess) {
    IStorage* pRoot = NewMemoryStorage(STGM_CREATE | STGM_READWRITE | STGM_SHARE_DENY_WRITE | STGM_DIRECT_SWMR);
    IStream* pStream = nullptr;
    // The mode allows writing, but a root with the single writer starts without its write access,
    // so a change is refused until the lock below is taken.
    EXPECT_EQ(pRoot->CreateStream(u"S", kCreate, 0, 0, &pStream), STG_E_ACCESSDENIED);
    IDirectWriterLock* pLock = nullptr;
    // The lock interface brings a reference of its own to the root. It must be released before the
    // final Release can return 0.
    ASSERT_EQ(pRoot->QueryInterface(IID_IDirectWriterLock, reinterpret_cast<void**>(&pLock)), S_OK);
    // A timeout of zero is enough, as nobody has to be waited for.
    EXPECT_EQ(pLock->WaitForWriteAccess(0), S_OK);
    CreateWith(pRoot, u"S", "written");
    EXPECT_EQ(pLock->ReleaseWriteAccess(), S_OK);
    // Giving the access back closes the root to changes again, while reading "S" below still works
    // without it.
    EXPECT_EQ(pRoot->DestroyElement(u"S"), STG_E_ACCESSDENIED);
    EXPECT_EQ(ReadStream(pRoot, u"S"), "written");
    pLock->Release();
    EXPECT_EQ(pRoot->Release(), 0u);
}
