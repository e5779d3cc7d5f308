// The stream file and the archive: stream calls and their failures, the byte
// forms of fields, strings, counts and object references, and the rejection of
// damaged input without leaks.
#include "framework/archive.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "framework/cmdtarget.h"
#include "support/failing_new.h"
#include "support/test_stream.h"

namespace {

// The constructors of TestLeaf, TestNode and TestTarget raise this count and their destructors
// lower it. StreamFixture compares it before and after each test, so whatever a test creates must
// be gone when its body ends. TestPlain does not take part.
int g_nLive = 0;  // test objects alive

// A serializable object with one DWORD.
class TestLeaf : public CObject {
public:
    // Serialize tells the direction from the archive, and the same DWORD goes both ways, so a leaf
    // takes four bytes after its tag.
    static const CRuntimeClass classTestLeaf;
    const CRuntimeClass* GetRuntimeClass() const override { return &classTestLeaf; }

    // The default argument also makes this the default constructor, which the tests need for
    // vectors of thousands of leaves. Those vectors are built at their final size; a copied leaf
    // would bypass this constructor and unbalance the count.
    explicit TestLeaf(DWORD dwValue = 0) : m_dwValue(dwValue) { ++g_nLive; }
    ~TestLeaf() override { --g_nLive; }

    void Serialize(CArchive& ar) override {
        // Schema and depth exist in the archive only while the object is being handled, so they
        // are copied here for the tests to check afterwards. A leaf directly inside a top-level
        // node sees depth 2, one a node deeper sees 3.
        m_nSchemaSeen = ar.m_nObjectSchema;
        m_nDepthSeen = ar.m_nDepth;
        if (ar.IsStoring())
            ar << m_dwValue;
        else
            ar >> m_dwValue;
    }

    DWORD m_dwValue;
    UINT m_nSchemaSeen = 0;
    UINT m_nDepthSeen = 0;
};
// The name and the schema are what a class record carries: schema 0 gives the 00 00 and the eight
// letters give the 08 00 in kLeafClass.
const CRuntimeClass TestLeaf::classTestLeaf = {"TestLeaf", sizeof(TestLeaf), 0,
                                               &CreateObjectOf<TestLeaf>, &CObject::classCObject};

// A leaf whose class accepts older schemas.
class TestVersioned : public TestLeaf {
public:
    static const CRuntimeClass classTestVersioned;
    const CRuntimeClass* GetRuntimeClass() const override { return &classTestVersioned; }
};
// The flag beside the schema number 2 is what lets a stored schema 1 through; TestLeaf, without
// the flag, is refused when the numbers differ. With TestLeaf as the base, a request for a
// TestLeaf also accepts this class.
const CRuntimeClass TestVersioned::classTestVersioned = {
    "TestVersioned", sizeof(TestVersioned), VERSIONABLE_SCHEMA | 2, &CreateObjectOf<TestVersioned>,
    &TestLeaf::classTestLeaf};

// A DWORD, then a count and that many object references. A node read from an
// archive owns its children (each once); a node a test builds does not.
class TestNode : public CObject {
public:
    static const CRuntimeClass classTestNode;
    const CRuntimeClass* GetRuntimeClass() const override { return &classTestNode; }

    TestNode() { ++g_nLive; }
    // The children are usually locals of the test, so ownership is switched off here; otherwise
    // the destructor would delete objects that live on the stack.
    TestNode(DWORD dwValue, std::vector<CObject*> children)
        : m_dwValue(dwValue), m_children(std::move(children)), m_bOwnsChildren(false) {
        ++g_nLive;
    }
    ~TestNode() override {
        --g_nLive;
        // A back reference puts the same pointer into the list twice, so the set keeps a child
        // from being deleted twice; a null child is harmless to delete. The set spans this node
        // only, so two nodes that own their children must not share one.
        if (m_bOwnsChildren)
            for (CObject* p : std::set<CObject*>(m_children.begin(), m_children.end()))
                delete p;
    }

    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) {
            ar << m_dwValue;
            ar.WriteCount((DWORD)m_children.size());
            for (CObject* p : m_children)
                ar.WriteObject(p);
        } else {
            ar >> m_dwValue;
            DWORD nCount = ar.ReadCount();
            // When ReadObject raises, push_back is not reached, so the list holds only children
            // that were read completely. A child that failed is the archive's to free, never this
            // node's.
            for (DWORD i = 0; i < nCount; ++i)
                m_children.push_back(ar.ReadObject(RUNTIME_CLASS(CObject)));
        }
    }

    DWORD m_dwValue = 0;
    std::vector<CObject*> m_children;
    // Stays true for default-constructed nodes, which are the ones filled from an archive.
    bool m_bOwnsChildren = true;
};
const CRuntimeClass TestNode::classTestNode = {"TestNode", sizeof(TestNode), 0,
                                               &CreateObjectOf<TestNode>, &CObject::classCObject};

// A reference-counted object with one DWORD.
class TestTarget : public CCmdTarget {
public:
    static const CRuntimeClass classTestTarget;
    const CRuntimeClass* GetRuntimeClass() const override { return &classTestTarget; }
    static int s_nFinalReleases;
    TestTarget() { ++g_nLive; }
    ~TestTarget() override { --g_nLive; }
    // Counting here lets a test tell a release from a plain delete, which would not come this way.
    // The base call has to stay, since it ends the object's life and the leak check depends on
    // that.
    void OnFinalRelease() override {
        ++s_nFinalReleases;
        CCmdTarget::OnFinalRelease();
    }
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring())
            ar << m_dwValue;
        else
            ar >> m_dwValue;
    }
    DWORD m_dwValue = 0;
};
// Runs on across tests, so a test compares it with the value it had before.
int TestTarget::s_nFinalReleases = 0;
const CRuntimeClass TestTarget::classTestTarget = {
    "TestTarget", sizeof(TestTarget), 0, &CreateObjectOf<TestTarget>, &CCmdTarget::classCCmdTarget};

// A serializable class that cannot be created, and one that is not serializable.
const CRuntimeClass classTestAbstract = {"TestAbstract", 0, 0, nullptr, &CObject::classCObject};
class TestPlain : public CObject {
public:
    static const CRuntimeClass classTestPlain;
    const CRuntimeClass* GetRuntimeClass() const override { return &classTestPlain; }
};
// Refused when written because of its schema value. It is left out of the registration below, as
// no test reads it by name.
const CRuntimeClass TestPlain::classTestPlain = {
    "TestPlain", sizeof(TestPlain), NOT_SERIALIZABLE_SCHEMA, nullptr, &CObject::classCObject};

// The initializer runs for its side effect: registration lets ReadObject find a class by the name
// in the stream, and it happens before main starts any test. classTestAbstract is registered too,
// so that reading it fails for want of a creation function and not as an unknown name.
const bool g_bRegistered = [] {
    for (const CRuntimeClass* p :
         {RUNTIME_CLASS(TestLeaf), RUNTIME_CLASS(TestVersioned), RUNTIME_CLASS(TestNode),
          RUNTIME_CLASS(TestTarget), &classTestAbstract})
        CRuntimeClass::Register(p);
    return true;
}();

using Bytes = std::vector<BYTE>;

// "FF 2C 01" -> {0xFF, 0x2C, 0x01}
Bytes Hex(const char* text) {
    Bytes bytes;
    for (const char* p = text; *p != '\0';) {
        char* pEnd;
        // strtoul skips the blanks before a number and sets pEnd behind it, so each pass takes one
        // group. Groups have to stay within two digits, since only the low byte is kept.
        unsigned long n = std::strtoul(p, &pEnd, 16);
        // No digits were consumed, as with trailing blanks. Without this exit p would stand still
        // and the loop would never end.
        if (pEnd == p)
            break;
        bytes.push_back((BYTE)n);
        p = pEnd;
    }
    return bytes;
}
// Neither a length nor a terminating zero is added; the tests write the length bytes themselves.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}
// Takes the length from the CString and not from a terminator, so a zero byte inside the text
// would show up in a comparison.
std::string ToString(const CString& s) { return std::string(s.GetString(), (size_t)s.GetLength()); }

// The cause of the archive exception that fn raises; -1 when it raises none,
// -2 for another framework exception.
int ArchiveCause(const std::function<void()>& fn) {
    // Handlers are tried in order, so the one for CArchiveException must come before the one for
    // CException, or every cause would turn into -2. Exceptions outside this family pass through
    // to the test framework.
    try {
        fn();
    } catch (CArchiveException* e) {
        // The cause has to be copied first, because Delete ends the life of the exception object.
        int nCause = e->m_cause;
        e->Delete();
        return nCause;
    } catch (CException* e) {
        e->Delete();
        return -2;
    }
    return -1;
}

// The result carried by the COleException that fn raises; S_OK when none.
SCODE OleFailure(const std::function<void()>& fn) {
    // Only COleException is caught, so an archive or file exception raised in its place escapes
    // and fails the test instead of passing for S_OK.
    try {
        fn();
    } catch (COleException* e) {
        SCODE sc = e->m_sc;
        e->Delete();
        return sc;
    }
    return S_OK;
}

// Objects that ReadObject handed out at the top level, deleted once each.
struct ReadObjects {
    std::vector<CObject*> list;
    // Back references put one pointer into the list several times and a null reference puts in
    // nullptr; the set and delete cope with both. Only top-level results belong here, since a node
    // read from an archive deletes its own children.
    ~ReadObjects() {
        for (CObject* p : std::set<CObject*>(list.begin(), list.end()))
            delete p;
    }
    // The argument is evaluated before the call, so a ReadObject that raises adds nothing, while
    // objects read earlier are still deleted when the test's scope unwinds.
    CObject* Add(CObject* p) {
        list.push_back(p);
        return p;
    }
};

// A stream file over a test stream; no test leaks a test object or a stream
// reference.
class StreamFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_nLiveBefore = g_nLive;
        // Attach takes over a reference without adding one, hence the AddRef after it. During a
        // test the stream therefore has two references, the one from Create that the fixture keeps
        // and the file's.
        m_file.Attach(m_pStream);
        m_pStream->AddRef();  // the file's own, given back by its destructor or Close
    }
    void TearDown() override {
        // Close must come before the count: it gives back the file's reference, so exactly the
        // fixture's own should be left. A higher number means that a test kept one.
        m_file.Close();
        EXPECT_EQ(m_pStream->References(), 1u);
        m_pStream->Release();
        EXPECT_EQ(g_nLive, m_nLiveBefore) << "a test object leaked";
    }

    // What a storing archive leaves in the stream after fn and Close.
    Bytes Store(const std::function<void(CArchive&)>& fn) {
        // The explicit Close lets a failing write raise here, whereas the destructor would swallow
        // it. Since the whole stream is returned, a second Store without a SetBytes or Rewind
        // between them appends and gives both results.
        CArchive ar(&m_file, CArchive::store);
        fn(ar);
        ar.Close();
        return m_pStream->Data();
    }
    // Feeds bytes to a loading archive and gives the cause of what fn raises.
    int LoadCause(const Bytes& bytes, const std::function<void(CArchive&)>& fn) {
        m_pStream->SetBytes(bytes);
        CArchive ar(&m_file, CArchive::load);
        // The archive outlives the caught exception and closes in its destructor on return.
        // Closing hands unread buffered bytes back, so a test can afterwards check the stream
        // position against what was really consumed.
        return ArchiveCause([&] { fn(ar); });
    }

    // Create gives the first reference, which TearDown releases last, after the count has been
    // read from the still living stream.
    cTestStream* m_pStream = cTestStream::Create();
    COleStreamFile m_file;
    int m_nLiveBefore = 0;
};

// The derived fixtures add nothing; they split the tests into two suites that can be run by name.
class OleStreamFile : public StreamFixture {};
class Archive : public StreamFixture {};

// A class seen for the first time is written as the tag FF FF, its schema as a WORD, the length of
// its name as a WORD and the name without a terminator, 14 bytes here. The object's own data
// follows directly.
const Bytes kLeafClass = Cat({Hex("FF FF 00 00 08 00"), Text("TestLeaf")});
const Bytes kNodeClass = Cat({Hex("FF FF 00 00 08 00"), Text("TestNode")});

// ---- COleStreamFile ----

TEST_F(OleStreamFile, ReadAsksAgainUntilTheRequestIsMet) {
    m_pStream->SetBytes(Hex("01 02 03 04 05 06 07 08 09 0A"));
    // Ten bytes at three per call take four stream reads of 3, 3, 3 and 1, which the file has to
    // join into one result. A further read at the end returns 0 and raises nothing.
    m_pStream->LimitEachReadTo(3);
    BYTE buf[16] = {};
    EXPECT_EQ(m_file.Read(buf, 10), 10u);
    EXPECT_EQ(Bytes(buf, buf + 10), m_pStream->Data());
    EXPECT_EQ(m_file.Read(buf, 4), 0u);
}

TEST_F(OleStreamFile, ReadGivesWhatIsLeftAtTheEnd) {
    m_pStream->SetBytes(Hex("01 02 03 04 05"));
    BYTE buf[8];
    // From offset 2 of five bytes only 03 04 05 are left, so a request for 8 returns 3 with no
    // exception.
    m_file.Seek(2, CFile::begin);
    EXPECT_EQ(m_file.Read(buf, 8), 3u);
    EXPECT_EQ(buf[0], 0x03);
}

TEST_F(OleStreamFile, StreamFailuresRaiseOleExceptionWithTheResult) {
    BYTE buf[4] = {};
    m_pStream->FailReads(STG_E_READFAULT);
    EXPECT_EQ(OleFailure([&] { m_file.Read(buf, 4); }), STG_E_READFAULT);
    m_pStream->FailWrites(STG_E_MEDIUMFULL);
    EXPECT_EQ(OleFailure([&] { m_file.Write(buf, 4); }), STG_E_MEDIUMFULL);
    m_pStream->FailCommits(E_FAIL);
    EXPECT_EQ(OleFailure([&] { m_file.Flush(); }), E_FAIL);
    // No failure is set up for this call: the stream itself refuses a position before its start,
    // and the file passes that result on.
    EXPECT_EQ(OleFailure([&] { m_file.Seek(-1, CFile::begin); }), STG_E_INVALIDFUNCTION);
}

// The stream reports no error here but takes no bytes. Going by the result alone would lose data
// silently, and repeating the call would never finish, so the file turns it into a write fault.
TEST_F(OleStreamFile, WriteThatTakesNothingIsAFailure) {
    m_pStream->WriteNothing();
    EXPECT_EQ(OleFailure([&] { m_file.Write("abc", 3); }), STG_E_WRITEFAULT);
}

TEST_F(OleStreamFile, SeekPositionAndLengthFollowTheStream) {
    m_pStream->SetBytes(Hex("01 02 03 04 05 06"));
    EXPECT_EQ(m_file.GetLength(), 6u);
    // The three origins in turn give 2, then 2 + 3 = 5, then 6 - 4 = 2.
    EXPECT_EQ(m_file.Seek(2, CFile::begin), 2u);
    EXPECT_EQ(m_file.Seek(3, CFile::current), 5u);
    EXPECT_EQ(m_file.Seek(-4, CFile::end), 2u);
    EXPECT_EQ(m_file.GetPosition(), 2u);
    m_file.Write("xyz", 3);
    // Three bytes written at offset 2 replace offsets 2 to 4, so the 06 at offset 5 survives.
    EXPECT_EQ(m_pStream->Data(), Hex("01 02 78 79 7A 06"));
    // Flushing the file commits the stream, unlike flushing an archive, which leaves the commit
    // count alone.
    m_file.Flush();
    EXPECT_EQ(m_pStream->Commits(), 1);
}

TEST_F(OleStreamFile, GetLengthIsUnknownWhenStatFails) {
    m_pStream->FailStat();
    EXPECT_EQ(m_file.GetLength(), (ULONGLONG)-1);
}

TEST_F(OleStreamFile, DetachGivesTheStreamBackAndTheDestructorReleasesAnAttachedOne) {
    // Raises the count from 2 to 3 for the file below. Its constructor takes that reference over
    // without adding another, and its destructor brings the count back to 2.
    m_pStream->AddRef();
    {
        COleStreamFile file(m_pStream);
        EXPECT_EQ(m_pStream->References(), 3u);
    }
    EXPECT_EQ(m_pStream->References(), 2u);
    {
        COleStreamFile file(m_pStream);
        // This file got no reference of its own. Detach makes its destructor leave the stream
        // alone; otherwise it would release a reference that belongs to the fixture.
        EXPECT_EQ(file.Detach(), m_pStream);
    }
    EXPECT_EQ(m_pStream->References(), 2u);
}

TEST_F(OleStreamFile, AttachReleasesTheStreamAttachedBefore) {
    cTestStream* pOther = cTestStream::Create();
    // One reference stays with the test and one goes to the file. Attaching another stream
    // releases the file's, which leaves the 1 checked below and keeps pOther alive to be asked.
    pOther->AddRef();
    COleStreamFile file(pOther);
    // The file's destructor will release m_pStream, so it needs a reference that is neither the
    // fixture's nor that of m_file.
    m_pStream->AddRef();
    file.Attach(m_pStream);
    EXPECT_EQ(pOther->References(), 1u);
    EXPECT_EQ(file.GetStream(), m_pStream);
    pOther->Release();
}

TEST_F(OleStreamFile, WithoutAStreamCallsFailAndTheLengthIsUnknown) {
    COleStreamFile file;
    BYTE buf[2];
    EXPECT_EQ(OleFailure([&] { file.Read(buf, 2); }), E_UNEXPECTED);
    EXPECT_EQ(OleFailure([&] { file.Write(buf, 2); }), E_UNEXPECTED);
    // Unlike reading and writing, asking for the length raises nothing without a stream; the
    // caller gets the same value as when Stat fails.
    EXPECT_EQ(file.GetLength(), (ULONGLONG)-1);
}

TEST_F(OleStreamFile, CreateMemoryStreamGivesAGrowableStreamOfItsOwn) {
    COleStreamFile file;
    CFileException error;
    ASSERT_TRUE(file.CreateMemoryStream(&error));
    ASSERT_NE(file.GetStream(), nullptr);
    file.Write("hello", 5);
    EXPECT_EQ(file.GetLength(), 5u);
    EXPECT_EQ(file.Seek(1, CFile::begin), 1u);
    char buf[8] = {};
    // From offset 1 of the five letters four are left. The zeroed buffer supplies the terminator
    // for the string comparison.
    EXPECT_EQ(file.Read(buf, 8), 4u);
    EXPECT_EQ(std::string(buf), "ello");
}

// ---- CArchive: fields, strings, counts ----

TEST_F(Archive, FieldsAreLittleEndianWithoutPadding) {
    Bytes bytes = Store([](CArchive& ar) {
        // The fields take 1 + 2 + 4 + 4 + 8 + 8 + 4 + 8 = 39 bytes with no gaps, so the WORD
        // already starts at the odd offset 1. 0x89ABCDEF is stored as EF CD AB 89, and 1.0f, which
        // is 0x3F800000, as 00 00 80 3F.
        ar << (BYTE)0xAB << (WORD)0x1234 << (DWORD)0x89ABCDEF << (LONG)-2
           << (LONGLONG)0x0102030405060708LL << (ULONGLONG)0xFFFFFFFFFFFFFFFEULL << 1.0f << 1.0;
    });
    EXPECT_EQ(bytes, Hex("AB 34 12 EF CD AB 89 FE FF FF FF 08 07 06 05 04 03 02 01 "
                         "FE FF FF FF FF FF FF FF 00 00 80 3F 00 00 00 00 00 00 F0 3F"));
    BYTE by;
    WORD w;
    DWORD dw;
    LONG l;
    LONGLONG ll;
    ULONGLONG ull;
    float f;
    double d;
    EXPECT_EQ(
        LoadCause(bytes, [&](CArchive& ar) { ar >> by >> w >> dw >> l >> ll >> ull >> f >> d; }),
        -1);
    EXPECT_EQ(by, 0xAB);
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(dw, 0x89ABCDEFu);
    EXPECT_EQ(l, -2);
    EXPECT_EQ(ll, 0x0102030405060708LL);
    EXPECT_EQ(ull, 0xFFFFFFFFFFFFFFFEULL);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(d, 1.0);
}

// Lengths up to 254 take one byte. From 255 an FF comes first and a WORD follows, so 300, or
// 0x012C, gives FF 2C 01. A WORD of FFFE would read as the mark of a wide string, FF FE FF, so
// from that length on FF FF FF and a DWORD are used; 70000 is 0x11170 and ends in 70 11 01 00.
TEST_F(Archive, StringPrefixDependsOnTheLength) {
    struct Case {
        size_t nLength;
        const char* prefix;
    };
    // The short lengths take each step of the short copy.
    for (const Case& c :
         {Case{0, "00"}, Case{1, "01"}, Case{3, "03"}, Case{4, "04"}, Case{7, "07"},
          Case{8, "08"}, Case{15, "0F"}, Case{16, "10"}, Case{17, "11"}, Case{33, "21"},
          Case{254, "FE"}, Case{255, "FF FF 00"}, Case{300, "FF 2C 01"},
          Case{0xFFFD, "FF FD FF"}, Case{0xFFFE, "FF FF FF FE FF 00 00"},
          Case{70000, "FF FF FF 70 11 01 00"}}) {
        SCOPED_TRACE(c.nLength);
        std::string text(c.nLength, 'q');
        // Running through the alphabet makes a chunk that was copied to the wrong place visible,
        // which a text of equal letters would hide.
        for (size_t i = 0; i < c.nLength; ++i)
            text[i] = (char)('a' + i % 26);
        // Empties the stream so that Store returns the bytes of this case alone.
        m_pStream->SetBytes({});
        Bytes bytes = Store([&](CArchive& ar) { ar << CString(text.data(), (int)text.size()); });
        EXPECT_EQ(bytes, Cat({Hex(c.prefix), Text(text)}));
        // Old content shows that reading replaces the string, above all for length 0, where no
        // characters arrive to overwrite it.
        CString read("stale");
        EXPECT_EQ(LoadCause(bytes, [&](CArchive& ar) { ar >> read; }), -1);
        EXPECT_EQ(ToString(read), text);
    }
}

// FFFF is the flag for a DWORD, so that count cannot stand as a WORD itself and becomes FF FF FF
// FF 00 00. FFFE is still a plain WORD here, while for string lengths it is reserved.
TEST_F(Archive, CountIsAWordBelowFFFFAndOtherwiseFlaggedWithADword) {
    struct Case {
        DWORD dwCount;
        const char* bytes;
    };
    for (const Case& c : {Case{0, "00 00"}, Case{0xFFFE, "FE FF"},
                          Case{0xFFFF, "FF FF FF FF 00 00"}, Case{70000, "FF FF 70 11 01 00"}}) {
        SCOPED_TRACE(c.dwCount);
        m_pStream->SetBytes({});
        Bytes bytes = Store([&](CArchive& ar) { ar.WriteCount(c.dwCount); });
        EXPECT_EQ(bytes, Hex(c.bytes));
        DWORD dwRead = 0;
        EXPECT_EQ(LoadCause(bytes, [&](CArchive& ar) { dwRead = ar.ReadCount(); }), -1);
        EXPECT_EQ(dwRead, c.dwCount);
    }
}

// After the mark FF FE FF the length is coded as for a narrow string, but counts 16-bit units.
// Thus 20AC becomes the single byte 80, and 4E2D, which the code page lacks, becomes a question
// mark.
TEST_F(Archive, WideStringIsReadInTheAnsiCodePage) {
    // The mark FF FE FF, then FF and the WORD 0x012C, announce 300 units; the loop adds each as 61
    // 00.
    Bytes longWide = Hex("FF FE FF FF 2C 01");
    for (int i = 0; i < 300; ++i)
        longWide.insert(longWide.end(), {0x61, 0x00});
    const std::string kLatin = {'A', '\xE9', 'B'};
    struct Case {
        const char* name;
        Bytes bytes;
        std::string text;
    };
    for (const Case& c : {
             Case{"empty", Hex("FF FE FF 00"), ""},
             Case{"Latin letters", Hex("FF FE FF 03 41 00 E9 00 42 00"), kLatin},
             Case{"euro sign", Hex("FF FE FF 01 AC 20"), "\x80"},
             Case{"not in the code page", Hex("FF FE FF 02 2D 4E 5A 00"), "?Z"},
             Case{"DWORD count", Hex("FF FE FF FF FF FF 02 00 00 00 43 00 44 00"), "CD"},
             Case{"WORD count", longWide, std::string(300, 'a')},
         }) {
        SCOPED_TRACE(c.name);
        CString read("stale");
        EXPECT_EQ(LoadCause(c.bytes, [&](CArchive& ar) { ar >> read; }), -1);
        EXPECT_EQ(ToString(read), c.text);
        // Units take two bytes in the stream but one in the result, so this catches a reader that
        // advances by the wrong one of the two.
        EXPECT_EQ(m_pStream->Position(), c.bytes.size());
    }
}

// A second mark stands where the length should be. It is malformed and not short, so the cause
// differs from endOfFile.
TEST_F(Archive, WideMarkerTwiceIsRefused) {
    CString read;
    EXPECT_EQ(LoadCause(Hex("FF FE FF FF FE FF 01 41 00"), [&](CArchive& ar) { ar >> read; }),
              CArchiveException::genericException);
}

TEST_F(Archive, FieldsPastTheEndRaiseEndOfFile) {
    struct Case {
        const char* name;
        const char* bytes;
        std::function<void(CArchive&)> read;
    };
    WORD w;
    DWORD dw;
    double d;
    CString str;
    // Each entry stops inside the item it names. The count flag FF FF needs four more bytes and
    // gets two, a string announces 5 bytes and brings 2, and two wide units need four bytes and
    // get three. A class record cut in the WORD of its name length also ends here, whereas one cut
    // inside the name is reported as badClass.
    for (const Case& c : {
             Case{"WORD", "01", [&](CArchive& ar) { ar >> w; }},
             Case{"DWORD", "01 02 03", [&](CArchive& ar) { ar >> dw; }},
             Case{"double", "01 02 03 04 05 06 07", [&](CArchive& ar) { ar >> d; }},
             Case{"count", "FF FF 01 02", [&](CArchive& ar) { ar.ReadCount(); }},
             Case{"string bytes", "05 61 62", [&](CArchive& ar) { ar >> str; }},
             Case{"string prefix", "FF 01", [&](CArchive& ar) { ar >> str; }},
             Case{"wide string characters", "FF FE FF 02 41 00 42",
                  [&](CArchive& ar) { ar >> str; }},
             Case{"object tag", "", [&](CArchive& ar) { delete ar.ReadObject(nullptr); }},
             Case{"class record", "FF FF 00 00 08",
                  [&](CArchive& ar) { delete ar.ReadObject(nullptr); }},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadCause(Hex(c.bytes), c.read), CArchiveException::endOfFile);
    }
}

TEST_F(Archive, RawReadGivesWhatItCould) {
    BYTE buf[10];
    UINT nRead = 0;
    // A raw Read reports the short count and raises nothing, so its caller has to compare the
    // result with the request. Typed fields raise endOfFile instead.
    EXPECT_EQ(LoadCause(Hex("01 02 03"), [&](CArchive& ar) { nRead = ar.Read(buf, 10); }), -1);
    EXPECT_EQ(nRead, 3u);
}

TEST_F(Archive, RawBytesBeyondTheBufferRoundTrip) {
    Bytes big(100000);  // more than the buffer's 64 KiB
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (BYTE)(i * 7);
    Bytes bytes = Store([&](CArchive& ar) {
        // The single byte shifts the block off the start of the buffer, and the WORD after it
        // shows that the position is still right once the large block has gone through.
        ar << (BYTE)1;
        ar.Write(big.data(), (UINT)big.size());
        ar << (WORD)0x0302;
    });
    EXPECT_EQ(bytes, Cat({Hex("01"), big, Hex("02 03")}));
    // No stream read yields more than five bytes, so both the fields and the large block must be
    // put together from many partial reads.
    m_pStream->LimitEachReadTo(5);
    Bytes read(big.size());
    BYTE by;
    WORD w;
    EXPECT_EQ(LoadCause(bytes,
                        [&](CArchive& ar) {
                            ar >> by;
                            EXPECT_EQ(ar.Read(read.data(), (UINT)read.size()), read.size());
                            ar >> w;
                        }),
              -1);
    EXPECT_EQ(read, big);
    EXPECT_EQ(w, 0x0302);
}

// Fields and strings of every width land on each side of the buffer's end
// (64 KiB and more) and across it, storing and loading, also when the stream
// hands out a few bytes at a time.
TEST_F(Archive, FieldsAcrossTheBufferEndRoundTrip) {
    const int kRounds = 9000;  // about 150 KB
    // Every seventh text has 300 characters and so the three-byte prefix; the others have 0 to 12.
    // The changing lengths move the fixed fields to ever different offsets from the end of the
    // buffer.
    auto text = [](int i) { return std::string((size_t)(i % 7 == 0 ? 300 : i % 13), 'a' + i % 26); };
    Bytes bytes = Store([&](CArchive& ar) {
        for (int i = 0; i < kRounds; ++i) {
            // The largest product, 8999 * 100003 = 899926997, still fits a signed int; raising the
            // number of rounds has to keep it so.
            ar << (BYTE)i << (WORD)(i * 3) << (DWORD)(i * 100003) << (double)i;
            ar << CString(text(i).c_str());
        }
    });
    // 0 stands for no limit and has to come first, because nothing lifts the limit once it is set.
    for (UINT nLimit : {0u, 3u}) {
        SCOPED_TRACE(nLimit);
        if (nLimit != 0)
            m_pStream->LimitEachReadTo(nLimit);
        int nBad = 0;
        EXPECT_EQ(LoadCause(bytes,
                            [&](CArchive& ar) {
                                for (int i = 0; i < kRounds; ++i) {
                                    BYTE by;
                                    WORD w;
                                    DWORD dw;
                                    double d;
                                    CString str;
                                    ar >> by >> w >> dw >> d >> str;
                                    // Mismatches are counted, not reported one by one, since a
                                    // single slipped byte would spoil every later round and flood
                                    // the output.
                                    nBad += by != (BYTE)i || w != (WORD)(i * 3) ||
                                            dw != (DWORD)(i * 100003) || d != i ||
                                            std::string(str.GetString()) != text(i);
                                }
                            }),
                  -1);
        EXPECT_EQ(nBad, 0);
    }
}

// The first case announces 0x7FFFFFFF bytes and brings two; the second announces 0x3FFFFFFF wide
// units, or 0x7FFFFFFE bytes. The cases of unknown length go up to 0xFFFFFFFE bytes. Each must end
// as endOfFile without an allocation anywhere near the announced size.
TEST_F(Archive, HugeStoredLengthIsRefusedWithoutSizingAnythingFromIt) {
    struct Case {
        const char* name;
        const char* bytes;
        bool bLengthKnown;
        size_t nAllowed;  // the file's read chunk when its length is unknown
    };
    for (const Case& c :
         {Case{"narrow", "FF FF FF FF FF FF 7F 41 42", true, 4096},
          Case{"wide", "FF FE FF FF FF FF FF FF FF 3F 41 00", true, 4096},
          Case{"narrow, unknown length", "FF FF FF FE FF FF FF 41", false, 1 << 20},
          Case{"wide, unknown length", "FF FE FF FF FF FF FF FF FF 7F", false, 1 << 20}}) {
        SCOPED_TRACE(c.name);
        // The failure stays in force for the rest of the test, so the cases with a known length
        // have to come first in the list.
        if (!c.bLengthKnown)
            m_pStream->FailStat();
        CString read;
        m_pStream->SetBytes(Hex(c.bytes));
        CArchive ar(&m_file, CArchive::load);
        // Reset after the archive has been constructed, so that anything its constructor allocates
        // does not count against the small limit.
        failing_new::ResetLargestRequest();
        EXPECT_EQ(ArchiveCause([&] { ar >> read; }), CArchiveException::endOfFile);
        EXPECT_LT(failing_new::LargestRequest(), c.nAllowed);
    }
}

TEST_F(Archive, EnsureAvailableCountsTheBufferAndTheRestOfTheFile) {
    EXPECT_EQ(LoadCause(Hex("01 02 03 04 05 06"),
                        [&](CArchive& ar) {
                            WORD w;
                            ar >> w;
                            // Two of six bytes are gone, so asking for 4 passes and asking for 5
                            // raises.
                            EXPECT_EQ(ar.GetRemaining(), 4u);
                            ar.EnsureAvailable(4);
                            ar.EnsureAvailable(5);
                        }),
              CArchiveException::endOfFile);
}

// ---- CArchive: object references ----

TEST_F(Archive, NewObjectsOfOneClassShareTheClassRecordAndComeBackByIndex) {
    TestLeaf a(1), b(2);
    Bytes bytes = Store([&](CArchive& ar) {
        ar.WriteObject(&a);
        ar.WriteObject(&b);
        ar.WriteObject(&a);
        ar.WriteObject(&b);
        ar.WriteObject(nullptr);
    });
    // The class gets index 1, a gets 2 and b gets 3. The first object brings the class record; b
    // refers to the class with 01 80, the index with the top bit set. The repeats are the bare
    // tags 02 00 and 03 00, and the null reference is 00 00.
    EXPECT_EQ(bytes, Cat({kLeafClass, Hex("01 00 00 00 01 80 02 00 00 00 02 00 03 00 00 00")}));

    ReadObjects read;
    EXPECT_EQ(LoadCause(bytes,
                        [&](CArchive& ar) {
                            for (int i = 0; i < 5; ++i)
                                read.Add(ar.ReadObject(RUNTIME_CLASS(TestLeaf)));
                        }),
              -1);
    // The elements are used by position below, so the test stops here if loading broke off early.
    ASSERT_EQ(read.list.size(), 5u);
    ASSERT_NE(read.list[0], nullptr);
    ASSERT_NE(read.list[1], nullptr);
    EXPECT_NE(read.list[0], read.list[1]);
    EXPECT_EQ(static_cast<TestLeaf*>(read.list[0])->m_dwValue, 1u);
    EXPECT_EQ(static_cast<TestLeaf*>(read.list[1])->m_dwValue, 2u);
    EXPECT_EQ(read.list[2], read.list[0]);
    EXPECT_EQ(read.list[3], read.list[1]);
    EXPECT_EQ(read.list[4], nullptr);
}

TEST_F(Archive, NestedObjectsAreNumberedDepthFirstInWritingOrder) {
    TestLeaf l1(1), l2(2);
    // An object gets its index before its content is written, so m has 5 before its child l2 takes
    // 6. The second l1 in n is then only the tag 04 00.
    TestNode m(8, {&l2});
    TestNode n(7, {&l1, &m, &l1});
    Bytes bytes = Store([&](CArchive& ar) { ar.WriteObject(&n); });
    // TestNode class 1, n 2; TestLeaf class 3, l1 4; m 5; l2 6.
    EXPECT_EQ(bytes, Cat({kNodeClass, Hex("07 00 00 00 03 00"), kLeafClass, Hex("01 00 00 00"),
                          Hex("01 80 08 00 00 00 01 00"), Hex("03 80 02 00 00 00"), Hex("04 00")}));

    // With three bytes per read, tags, names and values are split between stream reads.
    m_pStream->LimitEachReadTo(3);
    ReadObjects read;
    EXPECT_EQ(
        LoadCause(bytes, [&](CArchive& ar) { read.Add(ar.ReadObject(RUNTIME_CLASS(TestNode))); }),
        -1);
    auto* pN = dynamic_cast<TestNode*>(read.list.at(0));
    ASSERT_NE(pN, nullptr);
    EXPECT_EQ(pN->m_dwValue, 7u);
    ASSERT_EQ(pN->m_children.size(), 3u);
    EXPECT_EQ(pN->m_children[2], pN->m_children[0]);
    auto* pM = dynamic_cast<TestNode*>(pN->m_children[1]);
    ASSERT_NE(pM, nullptr);
    ASSERT_EQ(pM->m_children.size(), 1u);
    EXPECT_EQ(static_cast<TestLeaf*>(pM->m_children[0])->m_dwValue, 2u);
    EXPECT_EQ(static_cast<TestLeaf*>(pM->m_children[0])->m_nDepthSeen, 3u);  // in n, in m
    EXPECT_EQ(static_cast<TestLeaf*>(pN->m_children[0])->m_nDepthSeen, 2u);
}

TEST_F(Archive, IndexesFrom7FFFTakeTheLargeTag) {
    // TestLeaf is class 1 and its objects take 2 to 7FFE; TestNode is then class
    // 7FFF, its objects 8000 and 8001.
    std::vector<TestLeaf> leaves(0x7FFD);
    TestNode first(1, {}), second(2, {});
    TestLeaf last(3);
    Bytes bytes = Store([&](CArchive& ar) {
        for (TestLeaf& leaf : leaves)
            ar.WriteObject(&leaf);
        ar.WriteObject(&first);
        ar.WriteObject(&second);
        ar.WriteObject(&first);
        ar.WriteObject(&leaves.back());
        ar.WriteObject(&last);
    });
    // The first leaf takes the 14 bytes of the class record and 4 of value; each later one takes 2
    // of tag and 4 of value. For 32765 leaves that is 18 + 32764 * 6 = 196602 bytes.
    const size_t nLeafBytes = kLeafClass.size() + 4 + (leaves.size() - 1) * 6;
    ASSERT_GT(bytes.size(), nLeafBytes);
    EXPECT_EQ(Bytes(bytes.begin() + (std::ptrdiff_t)nLeafBytes - 6,
                    bytes.begin() + (std::ptrdiff_t)nLeafBytes),
              Hex("01 80 00 00 00 00"));
    // The tag 7FFF announces a DWORD index, whose top bit marks a class. So the second node starts
    // with FF 7F and 80007FFF, and the repeated first node is FF 7F and 00008000. Index 7FFE is
    // the last that fits the short tag, written FE 7F, and class 1 keeps its short 01 80 even this
    // late.
    EXPECT_EQ(Bytes(bytes.begin() + (std::ptrdiff_t)nLeafBytes, bytes.end()),
              Cat({kNodeClass, Hex("01 00 00 00 00 00"), Hex("FF 7F FF 7F 00 80 02 00 00 00 00 00"),
                   Hex("FF 7F 00 80 00 00"), Hex("FE 7F"), Hex("01 80 03 00 00 00")}));

    ReadObjects read;
    EXPECT_EQ(LoadCause(bytes,
                        [&](CArchive& ar) {
                            // The five extra reads are first, second, the repeated first, the
                            // repeated last leaf and the new one, in writing order.
                            for (size_t i = 0; i < leaves.size() + 5; ++i)
                                read.Add(ar.ReadObject(RUNTIME_CLASS(CObject)));
                        }),
              -1);
    ASSERT_EQ(read.list.size(), leaves.size() + 5);
    const size_t n = leaves.size();
    auto* pFirst = dynamic_cast<TestNode*>(read.list[n]);
    auto* pSecond = dynamic_cast<TestNode*>(read.list[n + 1]);
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_EQ(pSecond->m_dwValue, 2u);
    EXPECT_EQ(read.list[n + 2], pFirst);
    EXPECT_EQ(read.list[n + 3], read.list[n - 1]);
    EXPECT_EQ(static_cast<TestLeaf*>(read.list[n + 4])->m_dwValue, 3u);

    // A reader has to accept the large tag for small indexes as well: here object 2 and class 1
    // come as DWORDs although the short form would do.
    ReadObjects large;
    EXPECT_EQ(LoadCause(Cat({kLeafClass,
                             Hex("05 00 00 00 FF 7F 02 00 00 00 FF 7F 01 00 00 80 06 00 00 00")}),
                        [&](CArchive& ar) {
                            for (int i = 0; i < 3; ++i)
                                large.Add(ar.ReadObject(RUNTIME_CLASS(TestLeaf)));
                        }),
              -1);
    EXPECT_EQ(large.list[1], large.list[0]);
    EXPECT_EQ(static_cast<TestLeaf*>(large.list[2])->m_dwValue, 6u);
}

TEST_F(Archive, BackReferenceToObject7FFFTakesTheLargeTag) {
    std::vector<TestLeaf> leaves(0x7FFE);  // objects 2 to 7FFF
    Bytes bytes = Store([&](CArchive& ar) {
        for (TestLeaf& leaf : leaves)
            ar.WriteObject(&leaf);
        ar.WriteObject(&leaves[leaves.size() - 2]);
        ar.WriteObject(&leaves.back());
    });
    ASSERT_GT(bytes.size(), 8u);
    // The last leaf but one has index 7FFE and takes two bytes; the last has 7FFF, which as a
    // short tag would read as the mark of the large form, and so takes six.
    EXPECT_EQ(Bytes(bytes.end() - 8, bytes.end()), Hex("FE 7F FF 7F FF 7F 00 00"));
}

// Without the table of objects the indexes run on as with it: new classes,
// references to a class by its index, small and large tags.
TEST_F(Archive, WritingEachObjectOnceGivesTheBytesOfTheTable) {
    std::vector<TestLeaf> leaves(0x7FFD);  // TestLeaf is class 1, its objects 2 to 7FFE
    TestLeaf l1(1), l2(2);
    TestNode m(8, {&l2});
    TestNode n(7, {&l1, &m});  // TestNode is class 7FFF: m refers to it with the large tag
    auto write = [&](CArchive& ar) {
        for (TestLeaf& leaf : leaves)
            ar.WriteObject(&leaf);
        ar.WriteObject(&n);
        // A null reference has to come out as tag 0 in both modes and must not use up an index.
        ar.WriteObject(nullptr);
    };
    const Bytes withTable = Store(write);
    // The stream is not emptied in between, so this result holds the first output followed by the
    // second. The mode is set before the first object and suits this writer because it passes no
    // object twice.
    const Bytes both = Store([&](CArchive& ar) {
        ar.WriteEachObjectOnce();
        write(ar);
    });
    ASSERT_EQ(both.size(), 2 * withTable.size());
    EXPECT_EQ(Bytes(both.begin() + (std::ptrdiff_t)withTable.size(), both.end()), withTable);
}

TEST_F(Archive, DamagedReferencesAreRefused) {
    // A valid leaf that fills the table with class 1 and object 2. The cases built on it then name
    // the class as an object with 01 00 and the object as a class with 02 80.
    const Bytes kLeafRecord = Cat({kLeafClass, Hex("01 00 00 00")});
    struct Case {
        const char* name;
        Bytes bytes;
        const CRuntimeClass* pRequested;
        int nCause;
    };
    const int badIndex = CArchiveException::badIndex;
    const int badClass = CArchiveException::badClass;
    const int badSchema = CArchiveException::badSchema;
    const CRuntimeClass* pAny = RUNTIME_CLASS(CObject);
    for (const Case& c : {
             // An index outside the table, or one whose object is not finished, gives badIndex; an
             // entry of the wrong kind and a name that cannot be used give badClass. In the last
             // case the node is object 2 and its only child is 02 00, the node itself; accepting
             // that would make it its own child and its destructor would delete it again.
             Case{"object index beyond the table", Hex("05 00"), pAny, badIndex},
             Case{"large object index beyond the table", Hex("FF 7F 09 00 00 00"), pAny, badIndex},
             Case{"class index 0", Hex("00 80"), pAny, badIndex},
             Case{"large class index 0", Hex("FF 7F 00 00 00 80"), pAny, badIndex},
             Case{"class index beyond the table", Hex("05 80"), pAny, badIndex},
             Case{"object index naming a class", Cat({kLeafRecord, Hex("01 00")}), pAny, badClass},
             Case{"class index naming an object", Cat({kLeafRecord, Hex("02 80")}), pAny, badClass},
             Case{"unknown class name", Cat({Hex("FF FF 00 00 08 00"), Text("NoSuchCl")}), pAny,
                  badClass},
             Case{"class name of 64 bytes", Cat({Hex("FF FF 00 00 40 00"), Bytes(64, 'A')}), pAny,
                  badClass},
             Case{"class name cut short", Cat({Hex("FF FF 00 00 08 00"), Text("Test")}), pAny,
                  badClass},
             Case{"class without creation", Cat({Hex("FF FF 00 00 0C 00"), Text("TestAbstract")}),
                  pAny, badClass},
             Case{"class not the one requested", kLeafRecord, RUNTIME_CLASS(TestNode), badClass},
             Case{"stored schema differs",
                  Cat({Hex("FF FF 01 00 08 00"), Text("TestLeaf"), Hex("01 00 00 00")}), pAny,
                  badSchema},
             Case{"reference to an object still being read",
                  Cat({kNodeClass, Hex("07 00 00 00 01 00 02 00")}), pAny, badIndex},
         }) {
        SCOPED_TRACE(c.name);
        ReadObjects read;
        EXPECT_EQ(LoadCause(c.bytes,
                            [&](CArchive& ar) {
                                // Several reads are needed because a case that starts with a valid
                                // leaf fails only at the second one. The leaf read before that is
                                // freed by the collector.
                                for (int i = 0; i < 3; ++i)
                                    read.Add(ar.ReadObject(c.pRequested));
                            }),
                  c.nCause);
    }
}

TEST_F(Archive, BackReferenceOfAnotherClassThanRequestedIsRefused) {
    ReadObjects read;
    // The leaf is object 2, and 02 00 asks for it again, this time as a TestNode. Back references
    // must pass the class check too, since callers cast the result to the class they asked for.
    EXPECT_EQ(LoadCause(Cat({kLeafClass, Hex("01 00 00 00 02 00")}),
                        [&](CArchive& ar) {
                            read.Add(ar.ReadObject(RUNTIME_CLASS(TestLeaf)));
                            read.Add(ar.ReadObject(RUNTIME_CLASS(TestNode)));
                        }),
              CArchiveException::badClass);
}

TEST_F(Archive, VersionableClassTakesAnOlderSchemaAndTellsItToTheObject) {
    ReadObjects read;
    UINT nSchemaAfter = 0;
    // The record stores schema 1 for a class that is at 2. The second object names the class only
    // by 01 80 and still sees 1, so the stored schema has to be remembered along with the class.
    // Outside any object the schema is back at -1.
    EXPECT_EQ(LoadCause(Cat({Hex("FF FF 01 00 0D 00"), Text("TestVersioned"),
                             Hex("05 00 00 00 01 80 06 00 00 00")}),
                        [&](CArchive& ar) {
                            read.Add(ar.ReadObject(RUNTIME_CLASS(TestLeaf)));
                            read.Add(ar.ReadObject(RUNTIME_CLASS(TestLeaf)));
                            nSchemaAfter = ar.m_nObjectSchema;
                        }),
              -1);
    for (CObject* p : read.list)
        EXPECT_EQ(static_cast<TestLeaf*>(p)->m_nSchemaSeen, 1u);
    EXPECT_EQ(nSchemaAfter, (UINT)-1);
}

TEST_F(Archive, FailureInsideANestedRecordFreesEveryObjectMadeForIt) {
    TestLeaf l1(1), l2(2), l3(3);
    TestNode m(8, {&l2, &l3});
    TestNode root(7, {&l1, &m});
    // Serialize is called on the root directly, so it has no tag or index and stays the test's
    // object; only its children go through ReadObject.
    Bytes bytes = Store([&](CArchive& ar) { root.Serialize(ar); });
    // The value of l3 is the last four bytes, so it is cut in half. By then m already holds the
    // finished l2, and l3, m and l2 must all be freed as the exception passes through the nested
    // reads.
    m_pStream->Truncate(bytes.size() - 2);  // inside l3's value
    TestNode* pRoot = new TestNode;
    EXPECT_EQ(LoadCause(m_pStream->Data(), [&](CArchive& ar) { pRoot->Serialize(ar); }),
              CArchiveException::endOfFile);
    ASSERT_EQ(pRoot->m_children.size(), 1u);  // l1 only; m went with its failure
    delete pRoot;
}

TEST_F(Archive, ObjectsOfAFailedRecordCanNoLongerBeReferredTo) {
    // m (index 2) holds a leaf (index 4) and the stream ends before its second child.
    m_pStream->SetBytes(
        Cat({kNodeClass, Hex("08 00 00 00 02 00"), kLeafClass, Hex("01 00 00 00")}));
    // One archive serves both reads, because the question is what its table of objects still holds
    // after the failure.
    CArchive ar(&m_file, CArchive::load);
    EXPECT_EQ(ArchiveCause([&] { ar.ReadObject(RUNTIME_CLASS(CObject)); }),
              CArchiveException::endOfFile);
    // Index 4 was the leaf, which went with its parent m. The table must refuse the number instead
    // of handing out a pointer to a freed object.
    m_pStream->Append(Hex("04 00"));
    EXPECT_EQ(ArchiveCause([&] { ar.ReadObject(RUNTIME_CLASS(CObject)); }),
              CArchiveException::badIndex);
}

TEST_F(Archive, FailedCommandTargetIsReleasedNotDeleted) {
    CObject* pOb = nullptr;
    const int nFinalReleasesBefore = TestTarget::s_nFinalReleases;
    // Only two of the four value bytes follow, so the object exists already when reading fails.
    // The exception keeps the assignment from happening, which is why pOb is still null.
    EXPECT_EQ(LoadCause(Cat({Hex("FF FF 00 00 0A 00"), Text("TestTarget"), Hex("01 00")}),
                        [&](CArchive& ar) { pOb = ar.ReadObject(RUNTIME_CLASS(TestTarget)); }),
              CArchiveException::endOfFile);
    EXPECT_EQ(pOb, nullptr);
    // Exactly one more final release shows that the archive gave up its reference to the half-read
    // object in place of deleting it.
    EXPECT_EQ(TestTarget::s_nFinalReleases, nFinalReleasesBefore + 1);

    EXPECT_EQ(LoadCause(Cat({Hex("FF FF 00 00 0A 00"), Text("TestTarget"), Hex("05 00 00 00")}),
                        [&](CArchive& ar) { pOb = ar.ReadObject(RUNTIME_CLASS(TestTarget)); }),
              -1);
    auto* pTarget = dynamic_cast<TestTarget*>(pOb);
    ASSERT_NE(pTarget, nullptr);
    EXPECT_EQ(pTarget->GetRefCount(), 1u);
    EXPECT_EQ(pTarget->m_dwValue, 5u);
    // The reader receives the object with one reference and has to release it; a delete would
    // bypass the counting.
    pTarget->ExternalRelease();
}

TEST_F(Archive, ObjectOfAClassThatCannotBeReadBackIsNotWritten) {
    TestPlain plain;
    // The refusal comes while storing, before a stream could hold a record that nobody can load.
    // ArchiveCause stands around Store, so the archive is destroyed on the way out.
    EXPECT_EQ(ArchiveCause([&] { Store([&](CArchive& ar) { ar.WriteObject(&plain); }); }),
              CArchiveException::badClass);
}

// ---- CArchive: buffer, flush and close ----

TEST_F(Archive, CloseGivesBackReadAheadSoRecordsFollowOneAnother) {
    TestLeaf a(1), b(2);
    TestNode first(10, {&a}), second(20, {&b, &a});
    Store([&](CArchive& ar) { first.Serialize(ar); });
    const size_t nFirst = m_pStream->Data().size();
    // Each Store has its own archive and so a fresh table: a is written in full again and not as a
    // reference into the first record.
    Store([&](CArchive& ar) { second.Serialize(ar); });
    m_pStream->Rewind();

    TestNode readFirst, readSecond;
    {
        CArchive ar(&m_file, CArchive::load);
        readFirst.Serialize(ar);
        // The archive has read ahead into the second record. Close moves the file back to the
        // first unused byte, and without that the next archive would start too late.
        ar.Close();
    }
    EXPECT_EQ(m_pStream->Position(), nFirst);
    {
        CArchive ar(&m_file, CArchive::load);
        // There is no Close here on purpose of the check below: the destructor has to leave the
        // position right as well.
        readSecond.Serialize(ar);
    }
    EXPECT_EQ(m_pStream->Position(), m_pStream->Data().size());
    EXPECT_EQ(readFirst.m_dwValue, 10u);
    ASSERT_EQ(readFirst.m_children.size(), 1u);
    EXPECT_EQ(readSecond.m_dwValue, 20u);
    ASSERT_EQ(readSecond.m_children.size(), 2u);
    EXPECT_EQ(static_cast<TestLeaf*>(readSecond.m_children[1])->m_dwValue, 1u);
}

TEST_F(Archive, FlushWhileLoadingLeavesTheFileAfterTheLastByteHandedOut) {
    EXPECT_EQ(LoadCause(Hex("01 02 03 04 05 06 07 08"),
                        [&](CArchive& ar) {
                            WORD w;
                            ar >> w;
                            // The buffer had taken in more than the WORD; flushing drops the rest
                            // and sets the file back to offset 2. The DWORD is then read anew from
                            // 03 04 05 06.
                            ar.Flush();
                            EXPECT_EQ(m_pStream->Position(), 2u);
                            DWORD dw;
                            ar >> dw;
                            EXPECT_EQ(dw, 0x06050403u);
                        }),
              -1);
}

TEST_F(Archive, FlushWhileStoringWritesTheBufferOutWithoutCommitting) {
    CArchive ar(&m_file, CArchive::store);
    ar << (DWORD)0x04030201;
    // Nothing reaches the stream while the buffer has room, so the bytes seen after Flush are its
    // doing.
    EXPECT_TRUE(m_pStream->Data().empty());
    ar.Flush();
    EXPECT_EQ(m_pStream->Data(), Hex("01 02 03 04"));
    EXPECT_EQ(m_pStream->Commits(), 0);
    ar.Abort();
}

// The unnamed archives die at the end of their statement, so the closing takes place there. The
// first leaves 01 02, and the aborted one and the one told not to flush must leave these bytes as
// they are.
TEST_F(Archive, DestructorClosesUnlessAbortedOrToldNotToAndNeverThrows) {
    { CArchive(&m_file, CArchive::store) << (WORD)0x0201; }
    EXPECT_EQ(m_pStream->Data(), Hex("01 02"));
    {
        CArchive ar(&m_file, CArchive::store);
        ar << (WORD)0x0403;
        ar.Abort();
    }
    { CArchive(&m_file, CArchive::store | CArchive::bNoFlushOnDelete) << (WORD)0x0605; }
    EXPECT_EQ(m_pStream->Data(), Hex("01 02"));
    // The destructor now has a byte pair to write and the stream refuses it. An exception leaving
    // a destructor would normally end the program, so the failure has to be swallowed, and -1
    // confirms that nothing was raised.
    m_pStream->FailWrites(STG_E_MEDIUMFULL);
    EXPECT_EQ(ArchiveCause([&] { CArchive(&m_file, CArchive::store) << (WORD)0x0807; }), -1);
}

TEST_F(Archive, DirectionAndUseAfterCloseAreChecked) {
    WORD w;
    EXPECT_EQ(LoadCause(Hex("01 02"), [&](CArchive& ar) { ar << (WORD)1; }),
              CArchiveException::readOnly);
    EXPECT_EQ(LoadCause(Hex("01 02"),
                        [&](CArchive& ar) {
                            ar.Close();
                            ar >> w;
                        }),
              CArchiveException::genericException);
    // Asking for zero bytes still fails, which shows that the direction is checked before the size
    // is looked at.
    EXPECT_EQ(LoadCause(Hex("01 02"), [&](CArchive& ar) { ar.Write(&w, 0); }),
              CArchiveException::readOnly);
    // The storing archive stays open through both refusals; neither of them puts anything into it
    // to be written when it is destroyed.
    CArchive ar(&m_file, CArchive::store);
    EXPECT_EQ(ArchiveCause([&] { ar >> w; }), CArchiveException::writeOnly);
    EXPECT_EQ(ArchiveCause([&] { ar.Read(&w, 0); }), CArchiveException::writeOnly);
}

}  // namespace
