// Structured storage in compound files on disk: creating and opening, the
// results of each failure, direct and transacted modes, locks, and files
// that are damaged or hostile.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>

#include "storage_names.h"

namespace {

constexpr DWORD kCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kWrite = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kRead = STGM_SHARE_DENY_WRITE | STGM_READ;
constexpr DWORD kChild = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kChildCreate = STGM_CREATE | kChild;
constexpr DWORD kChildRead = STGM_SHARE_EXCLUSIVE | STGM_READ;

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string ReadAll(IStream* pStream) {
    LARGE_INTEGER zero{};
    EXPECT_EQ(pStream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    std::string text;
    char chunk[4096];
    ULONG cb = 0;
    while (pStream->Read(chunk, sizeof chunk, &cb) == S_OK && cb > 0)
        text.append(chunk, cb);
    return text;
}

void Write(IStream* pStream, ULONGLONG at, const std::string& text) {
    LARGE_INTEGER pos;
    pos.QuadPart = (LONGLONG)at;
    ASSERT_EQ(pStream->Seek(pos, STREAM_SEEK_SET, nullptr), S_OK);
    ULONG cb = 0;
    ASSERT_EQ(pStream->Write(text.data(), (ULONG)text.size(), &cb), S_OK);
    ASSERT_EQ(cb, text.size());
}

std::string Pattern(size_t cb, unsigned seed) {
    std::string text(cb, '\0');
    for (size_t i = 0; i < cb; ++i)
        text[i] = (char)(seed + 131 * i + (i >> 9));
    return text;
}

// A folder of its own for each test, with verbs for files in it.
class StorageFile : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "storage_file_XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        m_folder = pattern;
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + m_folder + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string PathOf(const std::string& name) const { return m_folder + "/" + name; }
    std::u16string NameOf(const std::string& name) const { return Utf16(PathOf(name)); }

    std::string FileBytes(const std::string& name) const {
        std::ifstream in(PathOf(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void PutFile(const std::string& name, const std::string& bytes) const {
        std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), (std::streamsize)bytes.size());
    }
    bool FileHolds(const std::string& name, const std::string& text) const {
        return FileBytes(name).find(text) != std::string::npos;
    }

    HRESULT Create(const std::string& name, DWORD grfMode, IStorage** ppStorage) const {
        return StgCreateDocfile(NameOf(name).c_str(), grfMode, 0, ppStorage);
    }
    HRESULT Open(const std::string& name, DWORD grfMode, IStorage** ppStorage) const {
        return StgOpenStorage(NameOf(name).c_str(), nullptr, grfMode, nullptr, 0, ppStorage);
    }

    static void PutStream(IStorage* pStorage, const char16_t* name, const std::string& text) {
        IStream* pStream = nullptr;
        ASSERT_EQ(pStorage->CreateStream(name, kChildCreate, 0, 0, &pStream), S_OK);
        Write(pStream, 0, text);
        pStream->Release();
    }
    static std::string StreamText(IStorage* pStorage, const char16_t* name) {
        IStream* pStream = nullptr;
        const HRESULT hr = pStorage->OpenStream(name, nullptr, kChildRead, 0, &pStream);
        if (FAILED(hr))
            return "<" + std::to_string(hr) + ">";
        std::string text = ReadAll(pStream);
        pStream->Release();
        return text;
    }

    // A file of one storage with one stream in it.
    void MakeFile(const std::string& name, const std::string& text) const {
        IStorage* pRoot = nullptr;
        ASSERT_EQ(Create(name, kCreate, &pRoot), S_OK);
        PutStream(pRoot, u"Data", text);
        EXPECT_EQ(pRoot->Release(), 0u);
    }
    std::string TextOfFile(const std::string& name) const {
        IStorage* pRoot = nullptr;
        const HRESULT hr = Open(name, kRead, &pRoot);
        if (FAILED(hr))
            return "<" + std::to_string(hr) + ">";
        std::string text = StreamText(pRoot, u"Data");
        pRoot->Release();
        return text;
    }

    std::string m_folder;
};

}  // namespace

TEST_F(StorageFile, TreeWrittenInOneProcessIsReadBackWhole) {
    const CLSID clsidSub = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    const std::u16string longest = u"A name of thirty-one characters";
    ASSERT_EQ(longest.size(), 31u);
    {
        IStorage* pRoot = nullptr;
        ASSERT_EQ(Create("tree.cfb", kCreate, &pRoot), S_OK);
        ASSERT_EQ(pRoot->SetClass(IID_IStorage), S_OK);
        ASSERT_EQ(pRoot->SetStateBits(0x5, 0xF), S_OK);
        IStorage* pSub = nullptr;
        ASSERT_EQ(pRoot->CreateStorage(u"Sub \u00e9\u0416", kChildCreate, 0, 0, &pSub), S_OK);
        ASSERT_EQ(pSub->SetClass(clsidSub), S_OK);
        ASSERT_EQ(pSub->SetStateBits(0xA0, 0xF0), S_OK);
        IStorage* pDeep = nullptr;
        ASSERT_EQ(pSub->CreateStorage(u"Deep", kChildCreate, 0, 0, &pDeep), S_OK);
        // Several streams open at once, written at random positions, grown
        // and shrunk; one crosses from the mini stream to whole sectors.
        IStream* pSmall = nullptr;
        IStream* pBig = nullptr;
        ASSERT_EQ(pDeep->CreateStream(u"small", kChildCreate, 0, 0, &pSmall), S_OK);
        ASSERT_EQ(pRoot->CreateStream(longest.c_str(), kChildCreate, 0, 0, &pBig), S_OK);
        Write(pBig, 5000, "tail");
        Write(pSmall, 3, "abc");
        Write(pBig, 0, Pattern(5000, 7));
        Write(pSmall, 0, "xyz");
        ULARGE_INTEGER size;
        size.QuadPart = 10;
        ASSERT_EQ(pSmall->SetSize(size), S_OK);
        size.QuadPart = 4;
        ASSERT_EQ(pSmall->SetSize(size), S_OK);
        STATSTG stat;
        ASSERT_EQ(pBig->Stat(&stat, STATFLAG_DEFAULT), S_OK);
        EXPECT_EQ(TakeName(stat.pwcsName), longest);
        EXPECT_EQ(stat.cbSize.QuadPart, 5004u);
        PutStream(pRoot, u"empty", "");
        pSmall->Release();
        pBig->Release();
        pDeep->Release();
        pSub->Release();
        ASSERT_EQ(pRoot->Stat(&stat, STATFLAG_DEFAULT), S_OK);
        EXPECT_EQ(TakeName(stat.pwcsName), NameOf("tree.cfb"));
        EXPECT_EQ(pRoot->Release(), 0u);
    }
    EXPECT_EQ(StgIsStorageFile(NameOf("tree.cfb").c_str()), S_OK);

    IStorage* pRoot = nullptr;
    ASSERT_EQ(Open("tree.cfb", kRead, &pRoot), S_OK);
    STATSTG stat;
    ASSERT_EQ(pRoot->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_TRUE(IsEqualCLSID(stat.clsid, IID_IStorage));
    EXPECT_EQ(stat.grfStateBits, 0x5u);
    EXPECT_EQ(StreamText(pRoot, longest.c_str()), Pattern(5000, 7) + "tail");
    EXPECT_EQ(StreamText(pRoot, u"EMPTY"), "");
    IStorage* pSub = nullptr;
    ASSERT_EQ(pRoot->OpenStorage(u"sub \u00c9\u0436", nullptr, kChildRead, nullptr, 0, &pSub), S_OK);
    ASSERT_EQ(pSub->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(TakeName(stat.pwcsName), u"Sub \u00e9\u0416");
    EXPECT_TRUE(IsEqualCLSID(stat.clsid, clsidSub));
    EXPECT_EQ(stat.grfStateBits, 0xA0u);
    IStorage* pDeep = nullptr;
    ASSERT_EQ(pSub->OpenStorage(u"Deep", nullptr, kChildRead, nullptr, 0, &pDeep), S_OK);
    EXPECT_EQ(StreamText(pDeep, u"small"), "xyza");
    // Read-only: nothing can change.
    IStream* pStream = nullptr;
    EXPECT_EQ(pDeep->CreateStream(u"new", kChildCreate, 0, 0, &pStream), STG_E_ACCESSDENIED);
    pDeep->Release();
    pSub->Release();
    EXPECT_EQ(pRoot->Release(), 0u);
}

TEST_F(StorageFile, NamesAreUtf16OnTheInterfaceAndUtf8OnDisk) {
    const std::u16string name = Utf16(m_folder + "/") + u"t\u00e9st \u6587\U0001F600.cfb";
    IStorage* pRoot = nullptr;
    ASSERT_EQ(StgCreateDocfile(name.c_str(), kCreate, 0, &pRoot), S_OK);
    pRoot->Release();
    EXPECT_EQ(StgIsStorageFile(name.c_str()), S_OK);
    struct stat st;  // the file has the name in UTF-8
    EXPECT_EQ(stat(PathOf("t\xc3\xa9st \xe6\x96\x87\xf0\x9f\x98\x80.cfb").c_str(), &st), 0);
}

TEST_F(StorageFile, CreateAndOpenReportEachFailure) {
    MakeFile("old.cfb", "old content");
    PutFile("text.txt", "not a compound file at all, just text that goes on for a while");
    PutFile("empty.txt", "");
    IStorage* pStorage = reinterpret_cast<IStorage*>(this);
    EXPECT_EQ(Create("old.cfb", kWrite, &pStorage), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(pStorage, nullptr);
    EXPECT_EQ(TextOfFile("old.cfb"), "old content");
    EXPECT_EQ(Open("missing.cfb", kRead, &pStorage), STG_E_FILENOTFOUND);
    EXPECT_EQ(Open("text.txt", kRead, &pStorage), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(Open("empty.txt", kWrite, &pStorage), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(Create("no folder/new.cfb", kCreate, &pStorage), STG_E_PATHNOTFOUND);
    EXPECT_EQ(Create("text.txt/new.cfb", kCreate, &pStorage), STG_E_PATHNOTFOUND);
    EXPECT_EQ(Open(".", kRead, &pStorage), STG_E_ACCESSDENIED);
    const char16_t lone[] = {u'x', 0xD800, 0};
    EXPECT_EQ(StgCreateDocfile(lone, kCreate, 0, &pStorage), STG_E_INVALIDNAME);
    EXPECT_EQ(StgOpenStorage(u"", nullptr, kRead, nullptr, 0, &pStorage), STG_E_INVALIDNAME);
    EXPECT_EQ(pStorage, nullptr);
    // Flags that files do not support.
    EXPECT_EQ(Create("new.cfb", kCreate | STGM_CONVERT, &pStorage), STG_E_INVALIDFLAG);
    EXPECT_EQ(Create("new.cfb", STGM_CREATE | STGM_READ, &pStorage), STG_E_INVALIDFLAG);
    EXPECT_EQ(Open("old.cfb", kRead | STGM_CREATE, &pStorage), STG_E_INVALIDFLAG);
    EXPECT_EQ(Open("old.cfb", kRead | STGM_DELETEONRELEASE, &pStorage), STG_E_INVALIDFLAG);

    EXPECT_EQ(StgIsStorageFile(NameOf("old.cfb").c_str()), S_OK);
    EXPECT_EQ(StgIsStorageFile(NameOf("text.txt").c_str()), S_FALSE);
    EXPECT_EQ(StgIsStorageFile(NameOf("empty.txt").c_str()), S_FALSE);
    EXPECT_EQ(StgIsStorageFile(NameOf("missing.cfb").c_str()), STG_E_FILENOTFOUND);
    EXPECT_EQ(StgIsStorageFile(nullptr), STG_E_INVALIDNAME);

    // STGM_CREATE replaces a file, compound or not.
    ASSERT_EQ(Create("text.txt", kCreate, &pStorage), S_OK);
    pStorage->Release();
    EXPECT_EQ(StgIsStorageFile(NameOf("text.txt").c_str()), S_OK);
}

// Run as the superuser, the checks run in a child process as "nobody", whom
// permissions bind.
TEST_F(StorageFile, APathThatCannotBeWrittenIsRefused) {
    ASSERT_EQ(mkdir(PathOf("locked").c_str(), 0555), 0);
    MakeFile("readonly.cfb", "fixed");
    ASSERT_EQ(chmod(PathOf("readonly.cfb").c_str(), 0444), 0);
    ASSERT_EQ(chmod(m_folder.c_str(), 0755), 0);
    auto check = [&] {
        IStorage* pStorage = nullptr;
        // A file that may be read but not written, opened for writing, is
        // reported as the system reports it.
        return Create("locked/new.cfb", kCreate, &pStorage) == STG_E_ACCESSDENIED &&
               Open("readonly.cfb", kWrite, &pStorage) == STG_E_FILEALREADYEXISTS &&
               Open("readonly.cfb", kWrite | STGM_TRANSACTED, &pStorage) == STG_E_FILEALREADYEXISTS &&
               Create("readonly.cfb", kCreate, &pStorage) == STG_E_ACCESSDENIED &&
               TextOfFile("readonly.cfb") == "fixed";
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(setgid(65534) == 0 && setuid(65534) == 0 && check() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A size limit on the process stands in for a full disk: the old file stays.
TEST_F(StorageFile, AFullDiskGivesMediumFullAndKeepsTheOldFile) {
    MakeFile("full.cfb", "old content");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        IStorage* pRoot = nullptr;
        if (Open("full.cfb", kWrite, &pRoot) != S_OK)
            _exit(10);
        IStream* pStream = nullptr;
        if (pRoot->OpenStream(u"Data", nullptr, kChild, 0, &pStream) != S_OK)
            _exit(11);
        const std::string big = Pattern(200 * 1024, 3);
        if (pStream->Write(big.data(), (ULONG)big.size(), nullptr) != S_OK)
            _exit(12);
        pStream->Release();
        const HRESULT hr = pRoot->Commit(STGC_DEFAULT);
        IStorage* pNew = nullptr;
        const HRESULT hrCreate = Create("new.cfb", kCreate | STGM_TRANSACTED, &pNew);
        if (SUCCEEDED(hrCreate)) {
            PutStream(pNew, u"Data", big);
            _exit(pNew->Commit(STGC_DEFAULT) == STG_E_MEDIUMFULL && hr == STG_E_MEDIUMFULL ? 0 : 13);
        }
        _exit(14);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(TextOfFile("full.cfb"), "old content");
}

TEST_F(StorageFile, DirectModeWritesTheFileOnCommitAndOnTheLastRelease) {
    IStorage* pRoot = nullptr;
    ASSERT_EQ(Create("direct.cfb", kCreate, &pRoot), S_OK);
    PutStream(pRoot, u"First", "first-direct-bytes");
    ASSERT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
    EXPECT_TRUE(FileHolds("direct.cfb", "first-direct-bytes"));
    PutStream(pRoot, u"Second", "second-direct-bytes");
    IStream* pOpen = nullptr;
    ASSERT_EQ(pRoot->CreateStream(u"Third", kChildCreate, 0, 0, &pOpen), S_OK);
    Write(pOpen, 0, "third-direct-bytes");
    EXPECT_EQ(pRoot->Release(), 0u);
    EXPECT_TRUE(FileHolds("direct.cfb", "second-direct-bytes"));
    EXPECT_TRUE(FileHolds("direct.cfb", "third-direct-bytes"));
    // A stream still open when the root goes is reverted with it, and the
    // file is free.
    EXPECT_EQ(pOpen->Write("x", 1, nullptr), STG_E_REVERTED);
    ASSERT_EQ(Open("direct.cfb", kWrite, &pRoot), S_OK);
    pRoot->Release();
    pOpen->Release();
    EXPECT_EQ(TextOfFile("direct.cfb"), "<" + std::to_string(STG_E_FILENOTFOUND) + ">");
}

TEST_F(StorageFile, TransactedModeWritesOnlyOnCommitAndRevertsToIt) {
    IStorage* pRoot = nullptr;
    ASSERT_EQ(Create("tx.cfb", kCreate | STGM_TRANSACTED, &pRoot), S_OK);
    IStream* pStream = nullptr;
    ASSERT_EQ(pRoot->CreateStream(u"Data", kChildCreate, 0, 0, &pStream), S_OK);
    Write(pStream, 0, "committed-bytes");
    EXPECT_FALSE(FileHolds("tx.cfb", "committed-bytes"));
    ASSERT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
    EXPECT_TRUE(FileHolds("tx.cfb", "committed-bytes"));

    Write(pStream, 0, "CHANGED");
    PutStream(pRoot, u"Later", "later-bytes");
    IStorage* pSub = nullptr;
    ASSERT_EQ(pRoot->CreateStorage(u"Sub", kChildCreate, 0, 0, &pSub), S_OK);
    EXPECT_EQ(pSub->Commit(STGC_DEFAULT), S_OK);  // into the root's transaction only
    pSub->Release();
    EXPECT_FALSE(FileHolds("tx.cfb", "later-bytes"));
    ASSERT_EQ(pRoot->Revert(), S_OK);
    // The open stream is reverted; the file's bytes are back, what came later
    // is gone.
    EXPECT_EQ(pStream->Write("x", 1, nullptr), STG_E_REVERTED);
    pStream->Release();
    EXPECT_EQ(StreamText(pRoot, u"Data"), "committed-bytes");
    EXPECT_EQ(StreamText(pRoot, u"Later"), "<" + std::to_string(STG_E_FILENOTFOUND) + ">");
    ASSERT_EQ(pRoot->OpenStorage(u"Sub", nullptr, kChild, nullptr, 0, &pSub), STG_E_FILENOTFOUND);
    PutStream(pRoot, u"Dropped", "dropped-bytes");
    EXPECT_EQ(pRoot->Release(), 0u);  // without Commit: nothing reaches the file
    EXPECT_FALSE(FileHolds("tx.cfb", "dropped-bytes"));
    EXPECT_EQ(TextOfFile("tx.cfb"), "committed-bytes");

    // Opened transacted, a file changes on Commit only.
    ASSERT_EQ(Open("tx.cfb", kWrite | STGM_TRANSACTED, &pRoot), S_OK);
    ASSERT_EQ(pRoot->DestroyElement(u"Data"), S_OK);
    ASSERT_EQ(pRoot->Revert(), S_OK);
    EXPECT_EQ(StreamText(pRoot, u"Data"), "committed-bytes");
    PutStream(pRoot, u"Data", "second-commit");
    ASSERT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
    pRoot->Release();
    EXPECT_EQ(TextOfFile("tx.cfb"), "second-commit");
}

TEST_F(StorageFile, AnUnchangedFileIsNotRewrittenAndTheSameTreeGivesTheSameBytes) {
    for (const char* name : {"a.cfb", "b.cfb"}) {
        IStorage* pRoot = nullptr;
        ASSERT_EQ(Create(name, kCreate, &pRoot), S_OK);
        PutStream(pRoot, u"Big", Pattern(10000, 1));
        PutStream(pRoot, u"Small", "small");
        IStorage* pSub = nullptr;
        ASSERT_EQ(pRoot->CreateStorage(u"Sub", kChildCreate, 0, 0, &pSub), S_OK);
        PutStream(pSub, u"Inner", "inner");
        pSub->Release();
        pRoot->Release();
    }
    EXPECT_EQ(FileBytes("a.cfb"), FileBytes("b.cfb"));
    struct stat before, after;
    ASSERT_EQ(stat(PathOf("a.cfb").c_str(), &before), 0);
    IStorage* pRoot = nullptr;
    ASSERT_EQ(Open("a.cfb", kWrite, &pRoot), S_OK);
    EXPECT_EQ(StreamText(pRoot, u"Small"), "small");
    ASSERT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
    pRoot->Release();
    ASSERT_EQ(stat(PathOf("a.cfb").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(StorageFile, OneWriterAtATimeWhileReadersShare) {
    MakeFile("shared.cfb", "shared");
    IStorage* pWriter = nullptr;
    IStorage* pOther = nullptr;
    ASSERT_EQ(Open("shared.cfb", kWrite, &pWriter), S_OK);
    EXPECT_EQ(Open("shared.cfb", kWrite, &pOther), STG_E_SHAREVIOLATION);
    EXPECT_EQ(Open("shared.cfb", kRead, &pOther), STG_E_SHAREVIOLATION);
    EXPECT_EQ(Create("shared.cfb", kCreate, &pOther), STG_E_SHAREVIOLATION);
    // The lock holds across a commit, which puts a new file in place.
    PutStream(pWriter, u"More", "more");
    ASSERT_EQ(pWriter->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(Open("shared.cfb", kWrite, &pOther), STG_E_SHAREVIOLATION);
    pWriter->Release();

    IStorage* pReader = nullptr;
    ASSERT_EQ(Open("shared.cfb", kRead, &pReader), S_OK);
    ASSERT_EQ(Open("shared.cfb", kRead, &pOther), S_OK);
    IStorage* pBlocked = nullptr;
    EXPECT_EQ(Open("shared.cfb", kWrite, &pBlocked), STG_E_SHAREVIOLATION);
    EXPECT_EQ(Open("shared.cfb", STGM_SHARE_EXCLUSIVE | STGM_READ, &pBlocked), STG_E_SHAREVIOLATION);
    pOther->Release();
    pReader->Release();

    // Another process holding the file for writing keeps this one out.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        IStorage* pChild = nullptr;
        const char result = Open("shared.cfb", kWrite, &pChild) == S_OK ? 'y' : 'n';
        (void)!write(ready[1], &result, 1);
        pause();
        _exit(0);
    }
    char result = 0;
    ASSERT_EQ(read(ready[0], &result, 1), 1);
    EXPECT_EQ(result, 'y');
    EXPECT_EQ(Open("shared.cfb", kRead, &pOther), STG_E_SHAREVIOLATION);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(Open("shared.cfb", kWrite, &pOther), S_OK);
    pOther->Release();
}

TEST_F(StorageFile, DeleteOnReleaseRemovesTheFile) {
    IStorage* pRoot = nullptr;
    ASSERT_EQ(Create("scratch.cfb", kCreate | STGM_DELETEONRELEASE, &pRoot), S_OK);
    PutStream(pRoot, u"Data", "scratch");
    ASSERT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(StgIsStorageFile(NameOf("scratch.cfb").c_str()), S_OK);
    pRoot->Release();
    EXPECT_EQ(StgIsStorageFile(NameOf("scratch.cfb").c_str()), STG_E_FILENOTFOUND);
}

// A commit writes the whole new file beside the old one and renames it into
// place, so a process killed at any point leaves one or the other whole.
TEST_F(StorageFile, ASaveKilledAtAnyPointLeavesTheOldFileOrTheNewWhole) {
    constexpr size_t kPayload = 1024 * 1024;
    auto save = [&](IStorage* pRoot, unsigned generation) {
        PutStream(pRoot, u"Payload", Pattern(kPayload, generation));
        PutStream(pRoot, u"Generation", std::to_string(generation));
        return pRoot->Commit(STGC_DEFAULT);
    };
    {
        IStorage* pRoot = nullptr;
        ASSERT_EQ(Create("killed.cfb", kCreate, &pRoot), S_OK);
        ASSERT_EQ(save(pRoot, 0), S_OK);
        pRoot->Release();
    }
    // The saving process reports each commit; it is killed a while after its
    // first, second or third, in the middle of writing the next.
    unsigned last = 0;
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        int committed[2];
        ASSERT_EQ(pipe(committed), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            IStorage* pRoot = nullptr;
            if (Open("killed.cfb", kWrite, &pRoot) != S_OK)
                _exit(1);
            for (unsigned generation = last + 1;; ++generation) {
                if (save(pRoot, generation) != S_OK)
                    _exit(2);
                (void)!write(committed[1], "c", 1);
            }
        }
        close(committed[1]);
        char c;
        for (int i = 0; i <= round % 3; ++i)
            ASSERT_EQ(read(committed[0], &c, 1), 1);
        usleep((useconds_t)((round * 7919) % 15000));
        kill(pid, SIGKILL);
        close(committed[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process ended by itself";

        IStorage* pRoot = nullptr;
        ASSERT_EQ(Open("killed.cfb", kRead, &pRoot), S_OK);
        const unsigned generation = (unsigned)std::stoul(StreamText(pRoot, u"Generation"));
        EXPECT_GE(generation, last);
        EXPECT_TRUE(StreamText(pRoot, u"Payload") == Pattern(kPayload, generation)) << generation;
        pRoot->Release();
        last = generation;
    }
    EXPECT_GT(last, 0u);
}

namespace {

DWORD Get32(const std::string& bytes, size_t at) {
    DWORD v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | (BYTE)bytes[at + i];
    return v;
}

void Put32(std::string& bytes, size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = (char)(v >> (8 * i));
}

// Where things are in the file DamagedFile starts from: the root holds "Big"
// (8192 bytes), "Sub" with "Inner" (10 bytes) in it, and "Small" (100 bytes);
// siblings are numbered in name order (Big 1, Sub 2, Small 3, Inner 4) and
// Sub tops the root's sibling tree.
struct Layout {
    explicit Layout(const std::string& file)
        : directory(Offset(Get32(file, 48))), fat(Offset(Get32(file, 76))), miniFat(Offset(Get32(file, 60))) {}
    static size_t Offset(DWORD sector) { return ((size_t)sector + 1) * 512; }
    size_t Entry(DWORD id) const { return directory + 128 * id; }
    size_t FatEntry(DWORD sector) const { return fat + 4 * sector; }

    size_t directory, fat, miniFat;
};

struct Damage {
    const char* what;
    void (*apply)(std::string& file, const Layout& at);
    HRESULT hr;
};

}  // namespace

TEST_F(StorageFile, DamagedFilesGiveAClearResult) {
    {
        IStorage* pRoot = nullptr;
        ASSERT_EQ(Create("good.cfb", kCreate, &pRoot), S_OK);
        PutStream(pRoot, u"Big", Pattern(8192, 1));
        PutStream(pRoot, u"Small", Pattern(100, 2));
        IStorage* pSub = nullptr;
        ASSERT_EQ(pRoot->CreateStorage(u"Sub", kChildCreate, 0, 0, &pSub), S_OK);
        PutStream(pSub, u"Inner", "0123456789");
        pSub->Release();
        pRoot->Release();
    }
    const std::string good = FileBytes("good.cfb");
    const Layout layout(good);
    ASSERT_EQ(Get32(good, layout.Entry(2) + 76), 4u) << "Sub's child is Inner";
    constexpr HRESULT kCorrupt = STG_E_DOCFILECORRUPT;
    const Damage damages[] = {
        {"not a compound file", [](std::string& f, const Layout&) { f.resize(4); }, STG_E_FILEALREADYEXISTS},
        {"header cut short", [](std::string& f, const Layout&) { f.resize(300); }, kCorrupt},
        {"directory cut short", [](std::string& f, const Layout& at) { f.resize(at.directory + 100); }, kCorrupt},
        {"byte order", [](std::string& f, const Layout&) { f[28] = 0; }, kCorrupt},
        {"sector size", [](std::string& f, const Layout&) { f[30] = 10; }, kCorrupt},
        {"version 4 with small sectors", [](std::string& f, const Layout&) { f[26] = 4; }, kCorrupt},
        {"more FAT sectors than the file holds",
         [](std::string& f, const Layout&) { Put32(f, 44, 1000); }, kCorrupt},
        {"DIFAT ends before the FAT sectors it counts",
         [](std::string& f, const Layout&) {
             f.append(200 * 512, '\0');
             Put32(f, 44, 110);
         },
         kCorrupt},
        {"directory outside the file", [](std::string& f, const Layout&) { Put32(f, 48, 5000); }, kCorrupt},
        {"FAT chain loops", [](std::string& f, const Layout& at) { Put32(f, at.FatEntry(5), 3); }, kCorrupt},
        {"FAT chain leaves the file",
         [](std::string& f, const Layout& at) { Put32(f, at.FatEntry(5), 100000); }, kCorrupt},
        {"directory chain runs into a stream's sectors",
         [](std::string& f, const Layout& at) { Put32(f, at.FatEntry((DWORD)(at.directory / 512)), 0); },
         kCorrupt},
        {"stream larger than its chain",
         [](std::string& f, const Layout& at) { Put32(f, at.Entry(1) + 120, 8192 + 512); }, kCorrupt},
        {"stream far larger than the file",
         [](std::string& f, const Layout& at) { Put32(f, at.Entry(1) + 120, 0xFFFFFFF0); }, kCorrupt},
        {"sibling loop", [](std::string& f, const Layout& at) { Put32(f, at.Entry(1) + 68, 2); }, kCorrupt},
        {"storage is its own child",
         [](std::string& f, const Layout& at) { Put32(f, at.Entry(2) + 76, 2); }, kCorrupt},
        {"child is the root", [](std::string& f, const Layout& at) { Put32(f, at.Entry(2) + 76, 0); }, kCorrupt},
        {"sibling outside the directory",
         [](std::string& f, const Layout& at) { Put32(f, at.Entry(3) + 72, 500); }, kCorrupt},
        {"odd name length", [](std::string& f, const Layout& at) { f[at.Entry(3) + 64] = 11; }, kCorrupt},
        {"name longer than its field", [](std::string& f, const Layout& at) { f[at.Entry(3) + 64] = 70; }, kCorrupt},
        {"name without its terminator",
         [](std::string& f, const Layout& at) { f[at.Entry(3) + 64] = 4; }, kCorrupt},
        {"name with a separator", [](std::string& f, const Layout& at) { f[at.Entry(3) + 2] = '/'; }, kCorrupt},
        {"two siblings of the very same name",
         [](std::string& f, const Layout& at) {
             const size_t e = at.Entry(3);
             f.replace(e, 8, std::string("B\0i\0g\0\0\0", 8));
             f[e + 64] = 8;
         },
         kCorrupt},
        {"unknown entry type", [](std::string& f, const Layout& at) { f[at.Entry(3) + 66] = 7; }, kCorrupt},
        {"second root", [](std::string& f, const Layout& at) { f[at.Entry(3) + 66] = 5; }, kCorrupt},
        {"mini chain loops", [](std::string& f, const Layout& at) { Put32(f, at.miniFat, 0); }, kCorrupt},
        {"mini sector outside the mini stream",
         [](std::string& f, const Layout& at) { Put32(f, at.Entry(3) + 116, 50); }, kCorrupt},
        {"mini stream shorter than its streams",
         [](std::string& f, const Layout& at) { Put32(f, at.Entry(0) + 120, 64); }, kCorrupt},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        std::string bad = good;
        damage.apply(bad, layout);
        PutFile("bad.cfb", bad);
        IStorage* pRoot = reinterpret_cast<IStorage*>(this);
        EXPECT_EQ(Open("bad.cfb", kRead, &pRoot), damage.hr);
        EXPECT_EQ(pRoot, nullptr);
        EXPECT_EQ(Open("bad.cfb", kWrite, &pRoot), damage.hr);
        EXPECT_EQ(FileBytes("bad.cfb"), bad) << "a failed open changed the file";
    }
    // Bytes changed at random give a result, never a crash.
    unsigned seed = 12345;
    for (int round = 0; round < 300; ++round) {
        std::string bad = good;
        for (int i = 0; i < 1 + round % 8; ++i) {
            seed = seed * 1103515245u + 12345u;
            bad[(seed >> 8) % bad.size()] = (char)(seed >> 24);
        }
        PutFile("random.cfb", bad);
        IStorage* pRoot = nullptr;
        const HRESULT hr = Open("random.cfb", kRead, &pRoot);
        EXPECT_TRUE(hr == S_OK || FAILED(hr));
        if (pRoot)
            pRoot->Release();
    }
}

namespace {

// Renames directory entry from to to in a file's bytes, both names of the
// same length: what a writer of a narrower upper case could have written.
void RenameEntry(std::string& file, const std::u16string& from, const std::u16string& to) {
    const Layout at(file);
    for (DWORD id = 0; at.Entry(id) + 128 <= file.size(); ++id) {
        const size_t e = at.Entry(id);
        if ((BYTE)file[e + 64] != 2 * (from.size() + 1))
            continue;
        bool bSame = true;
        for (size_t i = 0; i < from.size(); ++i)
            bSame = bSame && (BYTE)file[e + 2 * i] == (BYTE)from[i] && (BYTE)file[e + 2 * i + 1] == from[i] >> 8;
        if (!bSame)
            continue;
        for (size_t i = 0; i < to.size(); ++i) {
            file[e + 2 * i] = (char)(to[i] & 0xFF);
            file[e + 2 * i + 1] = (char)(to[i] >> 8);
        }
        return;
    }
    ADD_FAILURE() << "no entry of that name";
}

}  // namespace

// A file holding names that compound-file order holds to be one (a long s
// beside "S", a small dz beside its capital) reads whole: each element by its
// very name, another spelling finds the first of them, none can be made
// again, and a save keeps them all.
TEST_F(StorageFile, NamesTheOrderHoldsToBeOneAreEachReadByTheirOwnName) {
    {
        IStorage* pRoot = nullptr;
        ASSERT_EQ(Create("pair.cfb", kCreate, &pRoot), S_OK);
        PutStream(pRoot, u"Xa", "long s");
        PutStream(pRoot, u"SA", "capital s");
        PutStream(pRoot, u"\u01C4", "capital dz");
        PutStream(pRoot, u"Y", Pattern(5000, 3));
        pRoot->Release();
    }
    std::string file = FileBytes("pair.cfb");
    RenameEntry(file, u"Xa", u"\u017Fa");
    RenameEntry(file, u"Y", u"\u01C6");
    PutFile("pair.cfb", file);

    const std::vector<std::u16string> kNames = {u"\u01C4", u"\u01C6", u"SA", u"\u017Fa"};
    IStorage* pRoot = nullptr;
    ASSERT_EQ(Open("pair.cfb", kWrite, &pRoot), S_OK);
    EXPECT_EQ(ElementNames(pRoot), kNames);
    EXPECT_EQ(StreamText(pRoot, u"\u017Fa"), "long s");
    EXPECT_EQ(StreamText(pRoot, u"SA"), "capital s");
    EXPECT_EQ(StreamText(pRoot, u"sa"), "capital s");  // neither name: the first
    EXPECT_EQ(StreamText(pRoot, u"\u01C6"), Pattern(5000, 3));
    EXPECT_EQ(StreamText(pRoot, u"\u01C5"), "capital dz");
    IStream* pStream = nullptr;
    for (const char16_t* name : {u"sa", u"\u017FA", u"\u01C5"})
        EXPECT_EQ(pRoot->CreateStream(name, kChild, 0, 0, &pStream), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(pRoot->RenameElement(u"SA", u"sA"), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(pRoot->RenameElement(u"\u01C4", u"Z"), S_OK);
    // No storage could take both, so a copy is refused before it starts.
    IStorage* pCopy = nullptr;
    ASSERT_EQ(StgCreateDocfile(nullptr, kCreate, 0, &pCopy), S_OK);
    EXPECT_EQ(pRoot->CopyTo(0, nullptr, nullptr, pCopy), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(ElementNames(pCopy), std::vector<std::u16string>());
    pCopy->Release();
    PutStream(pRoot, u"SA", "replaced");
    ASSERT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
    pRoot->Release();

    ASSERT_EQ(Open("pair.cfb", kWrite, &pRoot), S_OK);
    EXPECT_EQ(ElementNames(pRoot), (std::vector<std::u16string>{u"Z", u"\u01C6", u"SA", u"\u017Fa"}));
    EXPECT_EQ(StreamText(pRoot, u"\u017Fa"), "long s");
    EXPECT_EQ(StreamText(pRoot, u"SA"), "replaced");
    ASSERT_EQ(pRoot->DestroyElement(u"SA"), S_OK);
    EXPECT_EQ(StreamText(pRoot, u"sa"), "long s");
    pRoot->Release();
}

TEST_F(StorageFile, StoragesNestUpTo255LevelsInAFile) {
    IStorage* pRoot = nullptr;
    ASSERT_EQ(Create("deep.cfb", kCreate | STGM_TRANSACTED, &pRoot), S_OK);
    std::vector<IStorage*> chain{pRoot};
    for (int depth = 1; depth <= 256; ++depth) {
        IStorage* pSub = nullptr;
        ASSERT_EQ(chain.back()->CreateStorage(u"level", kChildCreate, 0, 0, &pSub), S_OK);
        chain.push_back(pSub);
        if (depth == 255) {
            PutStream(pSub, u"bottom", "bottom");
            EXPECT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
        }
    }
    EXPECT_EQ(pRoot->Commit(STGC_DEFAULT), STG_E_DOCFILECORRUPT);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        (*it)->Release();

    ASSERT_EQ(Open("deep.cfb", kRead, &pRoot), S_OK);
    chain.assign(1, pRoot);
    for (int depth = 1; depth <= 255; ++depth) {
        IStorage* pSub = nullptr;
        ASSERT_EQ(chain.back()->OpenStorage(u"level", nullptr, kChildRead, nullptr, 0, &pSub), S_OK);
        chain.push_back(pSub);
    }
    EXPECT_EQ(StreamText(chain.back(), u"bottom"), "bottom");
    // Releasing the root reverts all 255 levels below it at once.
    pRoot->Release();
    EXPECT_EQ(chain.back()->Commit(STGC_DEFAULT), STG_E_REVERTED);
    for (auto it = chain.rbegin(); it + 1 != chain.rend(); ++it)
        (*it)->Release();
}

// Streams of one file are written from several threads while another
// commits: every commit is a whole file, and the last holds every write.
TEST_F(StorageFile, CommitsRunWhileOtherThreadsWriteStreams) {
    IStorage* pRoot = nullptr;
    ASSERT_EQ(Create("threads.cfb", kCreate, &pRoot), S_OK);
    constexpr int kThreads = 4, kWrites = 200;
    std::vector<IStream*> streams;
    for (int i = 0; i < kThreads; ++i) {
        IStream* pStream = nullptr;
        const std::u16string name = u"stream " + std::u16string(1, (char16_t)(u'0' + i));
        ASSERT_EQ(pRoot->CreateStream(name.c_str(), kChildCreate, 0, 0, &pStream), S_OK);
        streams.push_back(pStream);
    }
    std::vector<std::thread> writers;
    for (int i = 0; i < kThreads; ++i) {
        writers.emplace_back([&, i] {
            for (int n = 0; n < kWrites; ++n)
                Write(streams[i], (ULONGLONG)n * 100, Pattern(100, (unsigned)(i + n)));
        });
    }
    for (int n = 0; n < 20; ++n)
        EXPECT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
    for (std::thread& writer : writers)
        writer.join();
    for (IStream* pStream : streams)
        pStream->Release();
    EXPECT_EQ(pRoot->Release(), 0u);

    ASSERT_EQ(Open("threads.cfb", kRead, &pRoot), S_OK);
    for (int i = 0; i < kThreads; ++i) {
        std::string expected;
        for (int n = 0; n < kWrites; ++n)
            expected += Pattern(100, (unsigned)(i + n));
        const std::u16string name = u"stream " + std::u16string(1, (char16_t)(u'0' + i));
        EXPECT_TRUE(StreamText(pRoot, name.c_str()) == expected) << i;
    }
    pRoot->Release();
}
