// A save into a compound file killed at every point of its work: before each
// call by which it touches the disk, a child process that commits is killed.
// After each kill the file holds the old tree or the whole new one, and once
// the next save has run nothing is left beside it. The same where the
// filesystem refuses unnamed files and the temporary is named from the start,
// and where another open holds the file, so that the save writes in it.
//
// The calls are counted by definitions in this program of the C library's
// functions, which the platform library reaches through them (the real ones
// are found with dlsym). They count only in a child that arms them; there, a
// write counts once for each page it reaches, as a kill can stop it between
// two.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>

namespace {

int s_nKillAt = 0;            // the armed call to die before (0: not armed)
int s_nCalls = 0;             // the calls counted since arming
bool s_bRefuseUnnamed = false;  // open(O_TMPFILE) fails as on a filesystem without it

void Step() {
    if (s_nKillAt != 0 && ++s_nCalls == s_nKillAt)
        raise(SIGKILL);
}

// The C library's own function of that name.
template <class Fn>
Fn Real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

int OpenWith(const char* name, const char* path, int flags, va_list args) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
        mode = (mode_t)va_arg(args, int);
    if (s_nKillAt != 0 && s_bRefuseUnnamed && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    Step();
    using Open = int (*)(const char*, int, ...);
    static const Open s_open = Real<Open>("open"), s_open64 = Real<Open>("open64");
    return (name[4] == '6' ? s_open64 : s_open)(path, flags, mode);
}

// A write that a kill stops may have written some of its pages: the system
// copies a write page by page and gives up between two when the process is
// killed. So an armed write is written page by page, each a call of its own.
constexpr off_t kPage = 4096;

ssize_t WriteByPages(ssize_t (*real)(int, const void*, size_t, off_t), int fd, const void* p, size_t cb, off_t at) {
    if (s_nKillAt == 0) {
        Step();
        return real(fd, p, cb, at);
    }
    size_t cbDone = 0;
    while (cbDone < cb) {
        Step();
        const off_t from = at + (off_t)cbDone;
        const size_t cbPage = std::min(cb - cbDone, (size_t)(kPage - from % kPage));
        const ssize_t n = real(fd, static_cast<const char*>(p) + cbDone, cbPage, from);
        if (n < 0)
            return cbDone > 0 ? (ssize_t)cbDone : n;
        cbDone += (size_t)n;
        if ((size_t)n < cbPage)
            break;
    }
    return (ssize_t)cbDone;
}

}  // namespace

// Visible to the platform library, which the build would hide them from.
#define INTERPOSED __attribute__((visibility("default")))

extern "C" {

INTERPOSED int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = OpenWith("open", path, flags, args);
    va_end(args);
    return fd;
}

INTERPOSED int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = OpenWith("open64", path, flags, args);
    va_end(args);
    return fd;
}

INTERPOSED int mkostemp(char* pattern, int flags) {
    Step();
    static const auto s_real = Real<int (*)(char*, int)>("mkostemp");
    return s_real(pattern, flags);
}

INTERPOSED ssize_t write(int fd, const void* p, size_t cb) {
    Step();
    static const auto s_real = Real<ssize_t (*)(int, const void*, size_t)>("write");
    return s_real(fd, p, cb);
}

INTERPOSED ssize_t pwrite(int fd, const void* p, size_t cb, off_t at) {
    static const auto s_real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return WriteByPages(s_real, fd, p, cb, at);
}

INTERPOSED ssize_t pwrite64(int fd, const void* p, size_t cb, off_t at) {
    static const auto s_real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    return WriteByPages(s_real, fd, p, cb, at);
}

INTERPOSED int fsync(int fd) {
    Step();
    static const auto s_real = Real<int (*)(int)>("fsync");
    return s_real(fd);
}

INTERPOSED int flock(int fd, int operation) {
    Step();
    static const auto s_real = Real<int (*)(int, int)>("flock");
    return s_real(fd, operation);
}

INTERPOSED int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
    Step();
    static const auto s_real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return s_real(olddirfd, oldpath, newdirfd, newpath, flags);
}

INTERPOSED int ftruncate(int fd, off_t cb) {
    Step();
    static const auto s_real = Real<int (*)(int, off_t)>("ftruncate");
    return s_real(fd, cb);
}

INTERPOSED int ftruncate64(int fd, off_t cb) {
    Step();
    static const auto s_real = Real<int (*)(int, off_t)>("ftruncate64");
    return s_real(fd, cb);
}

INTERPOSED int rename(const char* oldpath, const char* newpath) {
    Step();
    static const auto s_real = Real<int (*)(const char*, const char*)>("rename");
    return s_real(oldpath, newpath);
}

INTERPOSED int unlink(const char* path) {
    Step();
    static const auto s_real = Real<int (*)(const char*)>("unlink");
    return s_real(path);
}

}  // extern "C"

namespace {

constexpr DWORD kCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kWrite = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kRead = STGM_SHARE_DENY_WRITE | STGM_READ;
constexpr DWORD kChild = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kSharedWrite = STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READWRITE;
constexpr DWORD kSharedRead = STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READ;
constexpr char kTarget[] = "saved.cfb";

std::string Payload(unsigned generation) {
    std::string text(20000, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = (char)(generation * 7 + i * 131 + (i >> 9));
    return text;
}

// A folder of its own holding the file saved, generation 0.
class cSaveFolder : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "save_kill_XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        m_folder = pattern;
        IStorage* pRoot = nullptr;
        ASSERT_EQ(StgCreateDocfile(Name(kTarget).c_str(), kCreate, 0, &pRoot), S_OK);
        ASSERT_TRUE(Put(pRoot, 0));
        pRoot->Release();
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + m_folder + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string Path(const std::string& name) const { return m_folder + "/" + name; }
    std::u16string Name(const std::string& name) const {
        const std::string path = Path(name);
        return std::u16string(path.begin(), path.end());
    }

    static bool PutStream(IStorage* pRoot, const char16_t* name, const std::string& text) {
        IStream* pStream = nullptr;
        if (pRoot->CreateStream(name, STGM_CREATE | kChild, 0, 0, &pStream) != S_OK)
            return false;
        ULONG cb = 0;
        const bool bWritten = pStream->Write(text.data(), (ULONG)text.size(), &cb) == S_OK;
        pStream->Release();
        return bWritten && cb == text.size();
    }
    static std::string StreamText(IStorage* pRoot, const char16_t* name) {
        IStream* pStream = nullptr;
        if (pRoot->OpenStream(name, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, &pStream) != S_OK)
            return "<none>";
        std::string text;
        char chunk[4096];
        ULONG cb = 0;
        while (pStream->Read(chunk, sizeof chunk, &cb) == S_OK && cb > 0)
            text.append(chunk, cb);
        pStream->Release();
        return text;
    }
    // The tree of one generation: its number and its payload.
    static bool Put(IStorage* pRoot, unsigned generation) {
        return PutStream(pRoot, u"Payload", Payload(generation)) &&
               PutStream(pRoot, u"Generation", std::to_string(generation));
    }

    // A save by this process: a stream of its own changed, the rest kept.
    void SaveHere(int nMark, DWORD grfMode = kWrite) {
        IStorage* pRoot = nullptr;
        ASSERT_EQ(StgOpenStorage(Name(kTarget).c_str(), nullptr, grfMode, nullptr, 0, &pRoot), S_OK);
        ASSERT_TRUE(PutStream(pRoot, u"Mark", std::to_string(nMark)));
        EXPECT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
        pRoot->Release();
    }

    // The names in the folder other than the file's own.
    std::set<std::string> Leftovers() const {
        std::set<std::string> names;
        DIR* pDir = opendir(m_folder.c_str());
        while (const dirent* pEntry = readdir(pDir)) {
            const std::string name = pEntry->d_name;
            if (name != "." && name != ".." && name != kTarget)
                names.insert(name);
        }
        closedir(pDir);
        return names;
    }

    // Forks a process that opens the file with grfMode, puts generation in
    // it and commits with the calls armed to kill it before call nKillAt (0:
    // never); bRefuseUnnamed makes unnamed files fail as where the filesystem
    // has none. It ends by itself only when the commit completes; it writes
    // the number of calls the commit made into *pnCalls.
    void SaveInChild(unsigned generation, int nKillAt, int* pnCalls, bool* pbKilled, DWORD grfMode,
                     bool bRefuseUnnamed) {
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(report[0]);
            IStorage* pRoot = nullptr;
            if (StgOpenStorage(Name(kTarget).c_str(), nullptr, grfMode, nullptr, 0, &pRoot) != S_OK ||
                !Put(pRoot, generation))
                _exit(1);
            s_bRefuseUnnamed = bRefuseUnnamed;
            s_nCalls = 0;
            s_nKillAt = nKillAt != 0 ? nKillAt : -1;
            const HRESULT hr = pRoot->Commit(STGC_DEFAULT);
            const int nCalls = s_nCalls;
            s_nKillAt = 0;
            if (hr != S_OK)
                _exit(2);
            (void)!::write(report[1], &nCalls, sizeof nCalls);
            _exit(0);
        }
        close(report[1]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        *pbKilled = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (!*pbKilled) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the saving process failed";
            ASSERT_EQ(read(report[0], pnCalls, sizeof *pnCalls), (ssize_t)sizeof *pnCalls);
        }
        close(report[0]);
    }

    // The generation the file holds, its payload checked whole.
    unsigned Generation() const {
        IStorage* pRoot = nullptr;
        EXPECT_EQ(StgOpenStorage(Name(kTarget).c_str(), nullptr, kRead, nullptr, 0, &pRoot), S_OK);
        if (pRoot == nullptr)
            return ~0u;
        const unsigned generation = (unsigned)std::stoul(StreamText(pRoot, u"Generation"));
        EXPECT_TRUE(StreamText(pRoot, u"Payload") == Payload(generation)) << generation;
        pRoot->Release();
        return generation;
    }

    std::string m_folder;
};

// The parameter: whether the filesystem refuses unnamed files.
class SaveKilled : public cSaveFolder, public testing::WithParamInterface<bool> {
protected:
    void SaveInChild(unsigned generation, int nKillAt, int* pnCalls, bool* pbKilled) {
        cSaveFolder::SaveInChild(generation, nKillAt, pnCalls, pbKilled, kWrite, GetParam());
    }
};

TEST_P(SaveKilled, AtEveryPointLeavesTheOldFileOrTheNewWholeAndNothingOnceSavedAgain) {
    int nCalls = 0;
    bool bKilled = false;
    SaveInChild(1, 0, &nCalls, &bKilled);
    ASSERT_FALSE(bKilled);
    ASSERT_GT(nCalls, 3) << "the commit's calls are not seen: the test cannot kill it";
    ASSERT_EQ(Generation(), 1u);

    unsigned last = 1;
    int nLeftBehind = 0;  // kills after which a temporary was there
    for (int nKillAt = 1; nKillAt <= nCalls; ++nKillAt) {
        SCOPED_TRACE(nKillAt);
        SaveInChild(last + 1, nKillAt, &nCalls, &bKilled);
        ASSERT_TRUE(bKilled);
        const unsigned generation = Generation();
        EXPECT_TRUE(generation == last || generation == last + 1) << generation;
        last = generation;
        if (!Leftovers().empty())
            ++nLeftBehind;
        SaveHere(nKillAt);
        EXPECT_EQ(Leftovers(), std::set<std::string>());
        EXPECT_EQ(Generation(), last);
    }
    EXPECT_GT(last, 1u) << "no kill came after the rename";
    if (!GetParam()) {
        // Unnamed until the rename: only a kill between naming and renaming
        // leaves the temporary behind.
        EXPECT_EQ(nLeftBehind, 1);
    } else {
        EXPECT_GT(nLeftBehind, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Temporaries, SaveKilled, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("NamedFromTheStart") : std::string("Unnamed");
                         });

// While another open holds the file, a save writes in it, where that open's
// locks are: its new content past the old (the file about doubles), or before
// it where it fits (the file is cut back), and the header that names it last.
// Each way, killed at every point, the file holds the old tree or the whole
// new one, and stays the same file.
using SharedSaveKilled = cSaveFolder;

TEST_F(SharedSaveKilled, AtEveryPointLeavesTheOldFileOrTheNewWhole) {
    IStorage* pHolder = nullptr;
    ASSERT_EQ(StgOpenStorage(Name(kTarget).c_str(), nullptr, kSharedRead, nullptr, 0, &pHolder), S_OK);
    auto statOf = [&] {
        struct stat st = {};
        EXPECT_EQ(stat(Path(kTarget).c_str(), &st), 0);
        return st;
    };
    // The first sector the file's FAT does not call free: 0 for a compact
    // file, which has no room before its content.
    auto firstLiveSector = [&] {
        std::ifstream in(Path(kTarget), std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto get32 = [&](size_t at) {
            return (DWORD)(BYTE)file[at] | (DWORD)(BYTE)file[at + 1] << 8 | (DWORD)(BYTE)file[at + 2] << 16 |
                   (DWORD)(BYTE)file[at + 3] << 24;
        };
        const DWORD nFat = get32(44);
        for (DWORD i = 0; i < nFat && i < 109; ++i) {
            const size_t fat = ((size_t)get32(76 + 4 * i) + 1) * 512;
            for (DWORD j = 0; j < 128; ++j)
                if (get32(fat + 4 * j) != 0xFFFFFFFF)
                    return 128 * i + j;
        }
        return ~0u;
    };
    const struct stat before = statOf();
    unsigned last = 0;
    int nMark = 0;
    for (const bool bPast : {true, false}) {
        int nKills = 0;
        for (int nKillAt = 1;; ++nKillAt) {
            SCOPED_TRACE(testing::Message() << (bPast ? "past the old content" : "before it") << ", killed before call "
                                            << nKillAt);
            // A compact file has no room before its content; one that a save
            // past it doubled has.
            if ((firstLiveSector() == 0) != bPast)
                SaveHere(++nMark, kSharedWrite);
            ASSERT_EQ(firstLiveSector() == 0, bPast);
            int nCalls = 0;
            bool bKilled = false;
            SaveInChild(last + 1, nKillAt, &nCalls, &bKilled, kSharedWrite, false);
            const unsigned generation = Generation();
            if (!bKilled) {
                EXPECT_EQ(generation, last + 1);
                EXPECT_EQ(nCalls, nKillAt - 1);
                last = generation;
                break;
            }
            ++nKills;
            EXPECT_TRUE(generation == last || generation == last + 1) << generation;
            last = generation;
            EXPECT_EQ(Leftovers(), std::set<std::string>());
        }
        EXPECT_GE(nKills, bPast ? 4 : 6) << "fewer calls than writing the body and the head, flushing each, needs";
    }
    EXPECT_EQ(statOf().st_ino, before.st_ino) << "saved by a rename, not in the file";

    // Alone again, a commit that changes nothing leaves the file spread out,
    // and one that consolidates writes it compact.
    if (firstLiveSector() == 0)
        SaveHere(++nMark, kSharedWrite);
    ASSERT_GT(firstLiveSector(), 0u);
    pHolder->Release();
    const off_t cbSpread = statOf().st_size;
    IStorage* pRoot = nullptr;
    ASSERT_EQ(StgOpenStorage(Name(kTarget).c_str(), nullptr, kWrite, nullptr, 0, &pRoot), S_OK);
    ASSERT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
    EXPECT_GT(firstLiveSector(), 0u);
    ASSERT_EQ(pRoot->Commit(STGC_CONSOLIDATE), S_OK);
    EXPECT_EQ(firstLiveSector(), 0u);
    EXPECT_LT(statOf().st_size, cbSpread);
    pRoot->Release();
    EXPECT_EQ(Generation(), last);
}

// A temporary of the file's own naming that a live process holds is left;
// once that process is gone, the next save removes it. Other names are
// never touched.
using StaleTemporaries = cSaveFolder;

TEST_F(StaleTemporaries, TheNextSaveRemovesOnlyThoseNoLiveProcessHolds) {
    const std::string held = "." + std::string(kTarget) + ".Live01";
    const std::string others[] = {"." + std::string(kTarget) + ".short", ".other.cfb.Dead01",
                                  std::string(kTarget) + ".Dead01", "." + std::string(kTarget) + ".Dead0!"};
    for (const std::string& name : others)
        std::ofstream(Path(name)) << "not ours";
    std::ofstream(Path("." + std::string(kTarget) + ".Dead01")) << "a dead save's";

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(Path(held).c_str(), O_RDWR | O_CREAT, 0600);
        const char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    std::set<std::string> expected(std::begin(others), std::end(others));
    expected.insert(held);
    SaveHere(1);
    EXPECT_EQ(Leftovers(), expected);

    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    SaveHere(2);
    expected.erase(held);
    EXPECT_EQ(Leftovers(), expected);
}

}  // namespace
