// Compound files opened more than once: the modes a root takes, the share
// modes of two opens in one process and in two, writers that share a file,
// priority, single-writer and simple modes, and what a refused open leaves.
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>

namespace {

constexpr DWORD kChild = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kChildCreate = STGM_CREATE | kChild;
constexpr DWORD kChildRead = STGM_SHARE_EXCLUSIVE | STGM_READ;
constexpr DWORD kExclusive = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kReader = STGM_SHARE_DENY_WRITE | STGM_READ;
constexpr DWORD kSharedWriter = STGM_SHARE_DENY_NONE | STGM_READWRITE | STGM_TRANSACTED;
constexpr DWORD kSwmrWriter = STGM_DIRECT_SWMR | STGM_READWRITE | STGM_SHARE_DENY_WRITE;
constexpr DWORD kSwmrReader = STGM_DIRECT_SWMR | STGM_READ | STGM_SHARE_DENY_NONE;

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void PutStream(IStorage* pStorage, const char16_t* name, const std::string& text) {
    IStream* pStream = nullptr;
    ASSERT_EQ(pStorage->CreateStream(name, kChildCreate, 0, 0, &pStream), S_OK);
    ULONG cb = 0;
    EXPECT_EQ(pStream->Write(text.data(), (ULONG)text.size(), &cb), S_OK);
    pStream->Release();
}

// A write of text at a position, a new size, a seek: the result alone.
HRESULT Write(IStream* pStream, LONGLONG at, const std::string& text) {
    LARGE_INTEGER pos;
    pos.QuadPart = at;
    HRESULT hr = pStream->Seek(pos, STREAM_SEEK_SET, nullptr);
    return FAILED(hr) ? hr : pStream->Write(text.data(), (ULONG)text.size(), nullptr);
}
HRESULT SetSize(IStream* pStream, ULONGLONG cb) {
    ULARGE_INTEGER size;
    size.QuadPart = cb;
    return pStream->SetSize(size);
}
HRESULT SeekTo(IStream* pStream, LONGLONG at) {
    LARGE_INTEGER pos;
    pos.QuadPart = at;
    return pStream->Seek(pos, STREAM_SEEK_SET, nullptr);
}

std::string StreamText(IStorage* pStorage, const char16_t* name) {
    IStream* pStream = nullptr;
    const HRESULT hr = pStorage->OpenStream(name, nullptr, kChildRead, 0, &pStream);
    if (FAILED(hr))
        return "<" + std::to_string(hr) + ">";
    std::string text(8192, '\0');
    ULONG cb = 0;
    EXPECT_EQ(pStream->Read(&text[0], (ULONG)text.size(), &cb), S_OK);
    text.resize(cb);
    pStream->Release();
    return text;
}

size_t OpenDescriptors() {
    size_t n = 0;
    if (DIR* pDir = opendir("/proc/self/fd")) {
        while (readdir(pDir))
            ++n;
        closedir(pDir);
    }
    return n;
}

// A folder of its own for each test, with a file "f.cfb" holding the stream
// "Data" ("data") and the storage "Sub".
class SharedFile : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "storage_share_XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        char* pResolved = realpath(pattern.c_str(), nullptr);
        ASSERT_NE(pResolved, nullptr);
        m_folder = pResolved;
        std::free(pResolved);
        IStorage* pRoot = nullptr;
        ASSERT_EQ(StgCreateDocfile(Name().c_str(), STGM_CREATE | kExclusive, 0, &pRoot), S_OK);
        PutStream(pRoot, u"Data", "data");
        IStorage* pSub = nullptr;
        ASSERT_EQ(pRoot->CreateStorage(u"Sub", kChildCreate, 0, 0, &pSub), S_OK);
        pSub->Release();
        EXPECT_EQ(pRoot->Release(), 0u);
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + m_folder + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string PathOf(const std::string& name) const { return m_folder + "/" + name; }
    std::u16string Name(const std::string& name = "f.cfb") const { return Utf16(PathOf(name)); }
    std::string FileBytes(const std::string& name = "f.cfb") const {
        std::ifstream in(PathOf(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    HRESULT Open(DWORD grfMode, IStorage** ppStorage, const std::string& name = "f.cfb") const {
        return StgOpenStorage(Name(name).c_str(), nullptr, grfMode, nullptr, 0, ppStorage);
    }
public:
    // Opens with grfMode and releases at once: the result alone.
    HRESULT TryOpen(DWORD grfMode) const {
        IStorage* pRoot = nullptr;
        const HRESULT hr = Open(grfMode, &pRoot);
        if (pRoot)
            pRoot->Release();
        return hr;
    }

protected:
    std::string m_folder;
};

// Every access with every sharing mode, transacted so that each is allowed,
// in the order of the table below.
std::vector<DWORD> ShareModes() {
    std::vector<DWORD> modes;
    for (DWORD access : {STGM_READ, STGM_WRITE, STGM_READWRITE})
        for (DWORD share : {STGM_SHARE_DENY_NONE, STGM_SHARE_DENY_READ, STGM_SHARE_DENY_WRITE, STGM_SHARE_EXCLUSIVE})
            modes.push_back(access | share | STGM_TRANSACTED);
    return modes;
}

// Row: the open held; column: the open tried; 'y' where it opens. An open is
// refused when one of the two denies what the other has.
const char* const kShareTable[] = {
    // R: none  read  write excl  W: ...                 RW: ...
    "y-y-y-y-y-y-",  // R, deny none
    "----y-y-----",  // R, deny read
    "y-y---------",  // R, deny write
    "------------",  // R, exclusive
    "yy--yy--yy--",  // W, deny none
    "----yy------",  // W, deny read
    "yy----------",  // W, deny write
    "------------",  // W, exclusive
    "y---y---y---",  // RW, deny none
    "----y-------",  // RW, deny read
    "y-----------",  // RW, deny write
    "------------",  // RW, exclusive
};

std::string ShareRow(const SharedFile& file, const std::vector<DWORD>& modes) {
    std::string row;
    for (DWORD mode : modes) {
        const HRESULT hr = file.TryOpen(mode);
        EXPECT_TRUE(hr == S_OK || hr == STG_E_SHAREVIOLATION) << hr;
        row += hr == S_OK ? 'y' : '-';
    }
    return row;
}

}  // namespace

TEST_F(SharedFile, RootModesOpenAsTheSystemAllows) {
    struct Case {
        DWORD grfMode;
        HRESULT hr;
    };
    const Case cases[] = {
        {STGM_READ | STGM_SHARE_DENY_WRITE, S_OK},
        {STGM_READ | STGM_SHARE_EXCLUSIVE, S_OK},
        {STGM_READWRITE | STGM_SHARE_EXCLUSIVE, S_OK},
        {STGM_WRITE | STGM_SHARE_EXCLUSIVE, S_OK},
        {STGM_READ | STGM_PRIORITY, S_OK},
        {kSwmrWriter, S_OK},
        {kSwmrReader, S_OK},
        {STGM_SIMPLE | STGM_READ | STGM_SHARE_EXCLUSIVE, STG_E_NOTSIMPLEFORMAT},  // "Sub" is a storage
        {kSharedWriter, S_OK},
        {STGM_READ | STGM_TRANSACTED | STGM_NOSNAPSHOT, S_OK},
        {STGM_READWRITE | STGM_SHARE_DENY_READ | STGM_TRANSACTED | STGM_NOSCRATCH, S_OK},
        // Direct writers share nothing; direct readers deny writing.
        {STGM_READ, STG_E_INVALIDFLAG},
        {STGM_READ | STGM_SHARE_DENY_NONE, STG_E_INVALIDFLAG},
        {STGM_READ | STGM_SHARE_DENY_READ, STG_E_INVALIDFLAG},
        {STGM_READWRITE | STGM_SHARE_DENY_WRITE, STG_E_INVALIDFLAG},
        {STGM_READWRITE | STGM_SHARE_DENY_NONE, STG_E_INVALIDFLAG},
        {STGM_WRITE | STGM_SHARE_DENY_READ, STG_E_INVALIDFLAG},
        {STGM_READ | STGM_PRIORITY | STGM_SHARE_DENY_WRITE, STG_E_INVALIDFLAG},
        {STGM_READWRITE | STGM_PRIORITY, STG_E_INVALIDFLAG},
        {STGM_READ | STGM_PRIORITY | STGM_TRANSACTED, STG_E_INVALIDFLAG},
        {STGM_DIRECT_SWMR | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, STG_E_INVALIDFLAG},
        {STGM_DIRECT_SWMR | STGM_READ | STGM_SHARE_DENY_WRITE, STG_E_INVALIDFLAG},
        {kSwmrWriter | STGM_TRANSACTED, STG_E_INVALIDFLAG},
        {STGM_SIMPLE | STGM_READ | STGM_SHARE_DENY_WRITE, STG_E_INVALIDFLAG},
        {STGM_NOSNAPSHOT | STGM_READ | STGM_SHARE_DENY_WRITE, STG_E_INVALIDFLAG},
        {STGM_CREATE | kExclusive, STG_E_INVALIDFLAG},
        {STGM_DELETEONRELEASE | kExclusive, STG_E_INVALIDFLAG},
        {STGM_CONVERT | kExclusive, STG_E_INVALIDFLAG},
        {kExclusive | 3, STG_E_INVALIDFLAG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grfMode);
        EXPECT_EQ(TryOpen(c.grfMode), c.hr);
    }
}

TEST_F(SharedFile, ShareModesOfTwoOpensInOneProcess) {
    const std::vector<DWORD> modes = ShareModes();
    for (size_t i = 0; i < modes.size(); ++i) {
        SCOPED_TRACE(i);
        IStorage* pHeld = nullptr;
        ASSERT_EQ(Open(modes[i], &pHeld), S_OK);
        EXPECT_EQ(ShareRow(*this, modes), kShareTable[i]);
        pHeld->Release();
    }
    // Direct opens take the same locks.
    IStorage* pReader = nullptr;
    ASSERT_EQ(Open(kReader, &pReader), S_OK);
    EXPECT_EQ(TryOpen(kReader), S_OK);
    EXPECT_EQ(TryOpen(kExclusive), STG_E_SHAREVIOLATION);
    EXPECT_EQ(TryOpen(kSharedWriter), STG_E_SHAREVIOLATION);
    pReader->Release();
}

TEST_F(SharedFile, ShareModesOfTwoOpensInTwoProcesses) {
    const std::vector<DWORD> modes = ShareModes();
    for (size_t i = 0; i < modes.size(); ++i) {
        SCOPED_TRACE(i);
        int held[2], done[2];
        ASSERT_EQ(pipe(held), 0);
        ASSERT_EQ(pipe(done), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            IStorage* pHeld = nullptr;
            const char result = Open(modes[i], &pHeld) == S_OK ? 'y' : 'n';
            (void)!write(held[1], &result, 1);
            char c;
            (void)!read(done[0], &c, 1);
            _exit(0);
        }
        char result = 0;
        ASSERT_EQ(read(held[0], &result, 1), 1);
        EXPECT_EQ(result, 'y');
        EXPECT_EQ(ShareRow(*this, modes), kShareTable[i]);
        (void)!write(done[1], "x", 1);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        for (int fd : {held[0], held[1], done[0], done[1]})
            close(fd);
    }
    // A process that ends lets go of its locks.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        IStorage* pHeld = nullptr;
        (void)Open(kExclusive, &pHeld);
        kill(getpid(), SIGKILL);
    }
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    EXPECT_EQ(TryOpen(kExclusive), S_OK);
}

// Writers that share a file each commit their own transaction; the last
// commit is what the file holds, unless a commit asks to be the first since
// its own. The file keeps its locks through a commit while it is shared.
TEST_F(SharedFile, TransactedWritersShareAFile) {
    IStorage* pFirst = nullptr;
    IStorage* pSecond = nullptr;
    ASSERT_EQ(Open(kSharedWriter, &pFirst), S_OK);
    ASSERT_EQ(Open(kSharedWriter, &pSecond), S_OK);
    PutStream(pFirst, u"Data", "first");
    ASSERT_EQ(pFirst->Commit(STGC_ONLYIFCURRENT), S_OK);
    EXPECT_EQ(StreamText(pSecond, u"Data"), "data");  // its own snapshot
    PutStream(pSecond, u"Data", "second");
    EXPECT_EQ(pSecond->Commit(STGC_ONLYIFCURRENT), STG_E_NOTCURRENT);
    pFirst->Release();
    EXPECT_EQ(TryOpen(kExclusive), STG_E_SHAREVIOLATION);  // the second still holds it
    ASSERT_EQ(pSecond->Commit(STGC_DEFAULT), S_OK);
    ASSERT_EQ(pSecond->Revert(), S_OK);
    EXPECT_EQ(StreamText(pSecond, u"Data"), "second");
    pSecond->Release();
    IStorage* pRoot = nullptr;
    ASSERT_EQ(Open(kReader, &pRoot), S_OK);
    EXPECT_EQ(StreamText(pRoot, u"Data"), "second");
    pRoot->Release();
}

// A file made anew over one that another open holds is written in it, even
// in another version: a version-4 file over a version-3 one has its header
// sector's rest cleared of the old content's sectors.
TEST_F(SharedFile, AVersionFourFileMadeOverAHeldVersionThreeOneIsWhole) {
    IStorage* pHeld = nullptr;
    ASSERT_EQ(Open(kSharedWriter, &pHeld), S_OK);
    STGOPTIONS options = {1, 0, 4096, nullptr};
    IStorage* pRoot = nullptr;
    ASSERT_EQ(StgCreateStorageEx(Name().c_str(), STGM_CREATE | kSharedWriter, STGFMT_DOCFILE, 0, &options, nullptr,
                                 IID_IStorage, reinterpret_cast<void**>(&pRoot)),
              S_OK);
    PutStream(pRoot, u"Other", std::string(5000, 'o'));
    ASSERT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
    pRoot->Release();
    EXPECT_EQ(StreamText(pHeld, u"Data"), "data");  // its own snapshot
    pHeld->Release();
    const std::string file = FileBytes();
    ASSERT_GT(file.size(), 4096u);
    EXPECT_EQ(file[26], 4);
    EXPECT_EQ(file.substr(512, 4096 - 512), std::string(4096 - 512, '\0'));
    ASSERT_EQ(Open(kReader, &pRoot), S_OK);
    EXPECT_EQ(StreamText(pRoot, u"Other"), std::string(5000, 'o'));
    EXPECT_EQ(StreamText(pRoot, u"Data"), "<" + std::to_string(STG_E_FILENOTFOUND) + ">");
    pRoot->Release();
}

// A read-only transacted root changes in memory; its Commit is refused and
// the file stays as it was.
TEST_F(SharedFile, ReadOnlyTransactedRootChangesButDoesNotCommit) {
    const std::string before = FileBytes();
    IStorage* pRoot = nullptr;
    ASSERT_EQ(Open(kReader | STGM_TRANSACTED, &pRoot), S_OK);
    IStream* pStream = nullptr;
    ASSERT_EQ(pRoot->OpenStream(u"Data", nullptr, kChild, 0, &pStream), S_OK);
    EXPECT_EQ(pStream->Write("DA", 2, nullptr), S_OK);
    pStream->Release();
    PutStream(pRoot, u"New", "new");
    EXPECT_EQ(StreamText(pRoot, u"Data"), "DAta");
    EXPECT_EQ(pRoot->Commit(STGC_DEFAULT), STG_E_ACCESSDENIED);
    EXPECT_EQ(pRoot->Release(), 0u);
    EXPECT_EQ(FileBytes(), before);
}

// Created transacted over an old file, the file keeps its old content until
// the root's Commit; released without one, the old file stays.
TEST_F(SharedFile, TransactedCreateKeepsTheOldFileUntilCommit) {
    const std::string before = FileBytes();
    IStorage* pRoot = nullptr;
    ASSERT_EQ(StgCreateDocfile(Name().c_str(), STGM_CREATE | kExclusive | STGM_TRANSACTED, 0, &pRoot), S_OK);
    PutStream(pRoot, u"Other", "other");
    EXPECT_EQ(FileBytes(), before);
    ASSERT_EQ(pRoot->Revert(), S_OK);  // back to the empty storage it was made as
    EXPECT_EQ(StreamText(pRoot, u"Data"), "<" + std::to_string(STG_E_FILENOTFOUND) + ">");
    pRoot->Release();
    EXPECT_EQ(FileBytes(), before);

    ASSERT_EQ(StgCreateDocfile(Name().c_str(), STGM_CREATE | kExclusive | STGM_TRANSACTED, 0, &pRoot), S_OK);
    PutStream(pRoot, u"Other", "other");
    ASSERT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
    pRoot->Release();
    ASSERT_EQ(Open(kReader, &pRoot), S_OK);
    EXPECT_EQ(StreamText(pRoot, u"Data"), "<" + std::to_string(STG_E_FILENOTFOUND) + ">");
    EXPECT_EQ(StreamText(pRoot, u"Other"), "other");
    pRoot->Release();
}

// A priority open keeps others from committing; passed to StgOpenStorage, it
// loses the file to the new open, which may leave elements out.
TEST_F(SharedFile, PriorityOpenHoldsTheCommittedVersion) {
    IStorage* pPriority = nullptr;
    ASSERT_EQ(Open(STGM_READ | STGM_PRIORITY, &pPriority), S_OK);
    IStorage* pWriter = nullptr;
    ASSERT_EQ(Open(kSharedWriter, &pWriter), S_OK);
    PutStream(pWriter, u"Data", "changed");
    EXPECT_EQ(pWriter->Commit(STGC_DEFAULT), STG_E_LOCKVIOLATION);
    pWriter->Release();
    EXPECT_EQ(StreamText(pPriority, u"Data"), "data");

    pPriority->AddRef();  // the call takes one reference; this one sees the rest
    OLECHAR data[] = u"DATA";
    OLECHAR* exclude[] = {data, nullptr};
    IStorage* pRoot = nullptr;
    ASSERT_EQ(StgOpenStorage(nullptr, pPriority, kExclusive | STGM_TRANSACTED, exclude, 0, &pRoot), S_OK);
    STATSTG stat;
    EXPECT_EQ(pPriority->Stat(&stat, STATFLAG_NONAME), STG_E_REVERTED);
    EXPECT_EQ(pPriority->Release(), 0u);
    EXPECT_EQ(StreamText(pRoot, u"Data"), "");  // left out: emptied
    IStorage* pSub = nullptr;
    EXPECT_EQ(pRoot->OpenStorage(u"Sub", nullptr, kChild, nullptr, 0, &pSub), S_OK);
    pSub->Release();
    pRoot->Release();
    ASSERT_EQ(Open(kReader, &pRoot), S_OK);
    EXPECT_EQ(StreamText(pRoot, u"Data"), "data");  // never committed
    pRoot->Release();
}

// One writer and many readers in direct mode: the writer changes the file
// only while it holds its write access, which waits for the readers to go
// and keeps new ones out; giving it back writes the file.
TEST_F(SharedFile, SingleWriterWritesOnlyWithItsWriteAccess) {
    IStorage* pWriter = nullptr;
    IStorage* pReader = nullptr;
    ASSERT_EQ(Open(kSwmrWriter, &pWriter), S_OK);
    ASSERT_EQ(Open(kSwmrReader, &pReader), S_OK);
    EXPECT_EQ(TryOpen(kReader), STG_E_SHAREVIOLATION);  // the writer writes
    IDirectWriterLock* pLock = nullptr;
    ASSERT_EQ(pWriter->QueryInterface(IID_IDirectWriterLock, reinterpret_cast<void**>(&pLock)), S_OK);
    IStream* pData = nullptr;
    IStream* pNew = nullptr;
    ASSERT_EQ(pWriter->OpenStream(u"Data", nullptr, kChild, 0, &pData), S_OK);
    EXPECT_EQ(pData->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
    EXPECT_EQ(pWriter->CreateStream(u"New", kChildCreate, 0, 0, &pNew), STG_E_ACCESSDENIED);
    EXPECT_EQ(pWriter->DestroyElement(u"Sub"), STG_E_ACCESSDENIED);
    EXPECT_EQ(pLock->HaveWriteAccess(), S_FALSE);
    EXPECT_EQ(pLock->WaitForWriteAccess(0), STG_E_INUSE);
    EXPECT_EQ(pLock->WaitForWriteAccess(20), STG_E_INUSE);
    pReader->Release();
    ASSERT_EQ(pLock->WaitForWriteAccess(0), S_OK);
    EXPECT_EQ(pLock->WaitForWriteAccess(INFINITE), S_FALSE);
    EXPECT_EQ(pLock->HaveWriteAccess(), S_OK);
    EXPECT_EQ(TryOpen(kSwmrReader), STG_E_SHAREVIOLATION);
    EXPECT_EQ(pData->Write("DA", 2, nullptr), S_OK);
    pData->Release();
    ASSERT_EQ(pLock->ReleaseWriteAccess(), S_OK);
    EXPECT_EQ(pLock->HaveWriteAccess(), S_FALSE);
    ASSERT_EQ(Open(kSwmrReader, &pReader), S_OK);
    EXPECT_EQ(StreamText(pReader, u"Data"), "DAta");
    pReader->Release();
    pLock->Release();
    EXPECT_EQ(pWriter->Release(), 0u);
}

// Simple mode: a file of streams alone. Made, each stream is written in turn
// and grows to 4096 bytes once released; opened, streams are read one at a
// time and keep their size. Neither is cloned, copied from or named by Stat.
TEST_F(SharedFile, SimpleModeFilesHoldStreamsOfAtLeast4096Bytes) {
    IStorage* pRoot = nullptr;
    const DWORD kSimple = STGM_SIMPLE | kExclusive;
    auto checkUnsupported = [](IStream* pStream) {
        IStream* pClone = nullptr;
        EXPECT_EQ(pStream->Clone(&pClone), STG_E_INVALIDFUNCTION);
        IStream* pOther = nullptr;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &pOther), S_OK);
        ULARGE_INTEGER cb;
        cb.QuadPart = 10;
        EXPECT_EQ(pStream->CopyTo(pOther, cb, nullptr, nullptr), STG_E_INVALIDFUNCTION);
        pOther->Release();
        STATSTG stat;
        EXPECT_EQ(pStream->Stat(&stat, STATFLAG_DEFAULT), STG_E_INVALIDFLAG);
    };
    ASSERT_EQ(StgCreateDocfile(Name("s.cfb").c_str(), STGM_CREATE | kSimple, 0, &pRoot), S_OK);
    PutStream(pRoot, u"Short", "short");
    IStream* pMade = nullptr;
    ASSERT_EQ(pRoot->CreateStream(u"Long", kChildCreate, 0, 0, &pMade), S_OK);
    const std::string long5000(5000, 'l');
    ULONG cbWritten = 0;
    EXPECT_EQ(pMade->Write(long5000.data(), (ULONG)long5000.size(), &cbWritten), S_OK);  // grows while made
    checkUnsupported(pMade);
    pMade->Release();
    IStorage* pSub = nullptr;
    EXPECT_EQ(pRoot->CreateStorage(u"Sub", kChildCreate, 0, 0, &pSub), STG_E_INVALIDFUNCTION);
    ASSERT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
    pRoot->Release();

    ASSERT_EQ(Open(kSimple, &pRoot, "s.cfb"), S_OK);
    ASSERT_EQ(pRoot->OpenStream(u"Short", nullptr, kChild, 0, &pMade), S_OK);
    checkUnsupported(pMade);
    struct Change {
        const char* what;
        HRESULT (*apply)(IStream*);
        HRESULT hr;
    };
    const Change changes[] = {
        {"write within", [](IStream* p) { return Write(p, 4000, "in"); }, S_OK},
        {"write past the end", [](IStream* p) { return Write(p, 4090, "past the end"); }, STG_E_INVALIDFUNCTION},
        {"larger", [](IStream* p) { return SetSize(p, 4097); }, STG_E_INVALIDFUNCTION},
        {"smaller", [](IStream* p) { return SetSize(p, 100); }, STG_E_INVALIDFUNCTION},
        {"the same size", [](IStream* p) { return SetSize(p, 4096); }, S_OK},
        {"seek past the end", [](IStream* p) { return SeekTo(p, 4097); }, STG_E_INVALIDFUNCTION},
        {"seek to the end", [](IStream* p) { return SeekTo(p, 4096); }, S_OK},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        EXPECT_EQ(change.apply(pMade), change.hr);
        STATSTG stat;
        ASSERT_EQ(pMade->Stat(&stat, STATFLAG_NONAME), S_OK);
        EXPECT_EQ(stat.cbSize.QuadPart, 4096u);
    }
    pMade->Release();
    ASSERT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
    pRoot->Release();

    ASSERT_EQ(Open(STGM_SIMPLE | STGM_READ | STGM_SHARE_EXCLUSIVE, &pRoot, "s.cfb"), S_OK);
    IStream* pStream = nullptr;
    IStream* pOther = nullptr;
    ASSERT_EQ(pRoot->OpenStream(u"Short", nullptr, kChildRead, 0, &pStream), S_OK);
    STATSTG stat;
    ASSERT_EQ(pStream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 4096u);
    EXPECT_EQ(pRoot->OpenStream(u"Short", nullptr, kChildRead, 0, &pOther), STG_E_ACCESSDENIED);
    EXPECT_EQ(pRoot->CreateStream(u"New", kChildCreate, 0, 0, &pOther), STG_E_INVALIDFUNCTION);
    pStream->Release();
    const std::string text = StreamText(pRoot, u"Short");
    EXPECT_EQ(text.substr(0, 6), std::string("short\0", 6));
    EXPECT_EQ(text.substr(4000, 2), "in");
    pRoot->Release();
}

TEST_F(SharedFile, StatGivesTheFullPathOfARelativeName) {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(mkdir(PathOf("sub").c_str(), 0755), 0);
    ASSERT_EQ(chdir(PathOf("sub").c_str()), 0);
    IStorage* pRoot = nullptr;
    const HRESULT hr = StgOpenStorage(u".//..//./f.cfb", nullptr, kReader, nullptr, 0, &pRoot);
    EXPECT_EQ(chdir(cwd), 0);
    ASSERT_EQ(hr, S_OK);
    STATSTG stat;
    ASSERT_EQ(pRoot->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(std::u16string(stat.pwcsName), Name());
    CoTaskMemFree(stat.pwcsName);
    pRoot->Release();
}

// However an open or a create is refused, it holds no file afterwards.
TEST_F(SharedFile, ARefusedOpenHoldsNoFile) {
    {
        std::ofstream text(PathOf("text.txt"));
        text << "not a compound file, just text that goes on for a while and then some more";
    }
    std::string damaged = FileBytes();
    damaged[48] = 0x7F;  // the directory's first sector, far outside the file
    {
        std::ofstream out(PathOf("bad.cfb"), std::ios::binary);
        out << damaged;
    }
    IStorage* pHeld = nullptr;
    ASSERT_EQ(Open(kReader, &pHeld), S_OK);
    const size_t before = OpenDescriptors();
    IStorage* pRoot = nullptr;
    EXPECT_EQ(Open(kExclusive, &pRoot), STG_E_SHAREVIOLATION);
    EXPECT_EQ(Open(kSharedWriter, &pRoot), STG_E_SHAREVIOLATION);
    EXPECT_EQ(Open(STGM_READWRITE | STGM_SHARE_DENY_WRITE, &pRoot), STG_E_INVALIDFLAG);
    EXPECT_EQ(StgCreateDocfile(Name().c_str(), STGM_CREATE | kExclusive, 0, &pRoot), STG_E_SHAREVIOLATION);
    EXPECT_EQ(StgCreateDocfile(Name().c_str(), kExclusive, 0, &pRoot), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(Open(kReader, &pRoot, "text.txt"), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(Open(kExclusive, &pRoot, "bad.cfb"), STG_E_DOCFILECORRUPT);
    EXPECT_EQ(Open(STGM_SIMPLE | STGM_READ | STGM_SHARE_EXCLUSIVE, &pRoot), STG_E_SHAREVIOLATION);
    EXPECT_EQ(pRoot, nullptr);
    EXPECT_EQ(OpenDescriptors(), before);
    pHeld->Release();
    EXPECT_EQ(TryOpen(kExclusive), S_OK);
    EXPECT_EQ(Open(kExclusive, &pRoot, "bad.cfb"), STG_E_DOCFILECORRUPT);
    ASSERT_EQ(Open(kExclusive, &pRoot, "text.txt"), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(StgCreateDocfile(Name("text.txt").c_str(), STGM_CREATE | kExclusive, 0, &pRoot), S_OK);
    pRoot->Release();
}
