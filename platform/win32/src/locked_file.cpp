// Files on disk for the structured storage: opening under byte-range locks,
// reading whole, and replacing by writing beside and renaming, or in place.
#include "locked_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <random>
#include <thread>

// The stream lock type of the same name is not used here; the system's
// header spells a flag of its own so.
#undef LOCK_WRITE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "save_temporary.h"

namespace win32 {

namespace {

// A file renamed over the one just opened is opened again, this many times.
constexpr int kOpenAttempts = 64;
// An open that meets another's locks while that one is still taking them may
// see a conflict neither has once both are done; it tries this often.
constexpr int kShareAttempts = 3;
// How long an open waits for another's save, and a save for others' reads.
constexpr auto kBusyWait = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(1);

HRESULT FromErrno(int error, HRESULT hrOther) {
    switch (error) {
    case ENOENT: return STG_E_FILENOTFOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return STG_E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return STG_E_MEDIUMFULL;
    case EMFILE:
    case ENFILE: return STG_E_TOOMANYOPENFILES;
    case ENOMEM: return E_OUTOFMEMORY;
    case EEXIST: return STG_E_FILEALREADYEXISTS;
    default: return hrOther;
    }
}

void CloseFd(int fd) {
    if (fd >= 0)
        ::close(fd);
}

// What OpenShared gives when the file could not be opened, the errno aside.
constexpr HRESULT kOpenFailed = (HRESULT)0x80030FFF;

// A link is followed, so that replacing the file replaces what it points to.
std::string Resolved(const std::string& path) {
    char* pResolved = ::realpath(path.c_str(), nullptr);
    if (!pResolved)
        return path;
    std::string resolved(pResolved);
    std::free(pResolved);
    return resolved;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether path still names the file fd has open: S_FALSE when another writer
// renamed a new file over it.
HRESULT IsNamed(int fd, const std::string& path) {
    struct stat opened, named;
    if (::fstat(fd, &opened) != 0)
        return FromErrno(errno, STG_E_READFAULT);
    if (::stat(path.c_str(), &named) != 0)
        return errno == ENOENT ? S_FALSE : FromErrno(errno, STG_E_READFAULT);
    return (opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) ? S_OK : S_FALSE;
}

HRESULT WriteAll(int fd, const BYTE* p, size_t cb, off_t at) {
    while (cb > 0) {
        const ssize_t n = ::pwrite(fd, p, cb < (size_t)SSIZE_MAX ? cb : (size_t)SSIZE_MAX, at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FromErrno(errno, STG_E_WRITEFAULT);
        }
        p += n;
        at += n;
        cb -= (size_t)n;
    }
    return S_OK;
}

HRESULT ReadWhole(int fd, std::vector<BYTE>* pBytes) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return FromErrno(errno, STG_E_READFAULT);
    if ((ULONGLONG)st.st_size > (ULONGLONG)SIZE_MAX / 2)
        return E_OUTOFMEMORY;
    pBytes->resize((size_t)st.st_size);
    size_t cbDone = 0;
    while (cbDone < pBytes->size()) {
        const ssize_t n = ::pread(fd, pBytes->data() + cbDone, pBytes->size() - cbDone, (off_t)cbDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FromErrno(errno, STG_E_READFAULT);
        if (n == 0)
            break;  // the file got shorter: what there is
        cbDone += (size_t)n;
    }
    pBytes->resize(cbDone);
    return S_OK;
}

// --- byte-range locks ---

// The lock bytes, from the start of the range lock sector. An open holds a
// shared lock on each share byte that applies to it. kReading is held shared
// while an open reads the file, kSaving exclusively while one saves it.
constexpr off_t kLockBase = 0x7FFFFF00;
enum LockByte : int {
    kReadAccess = 0,
    kWriteAccess = 1,
    kDenyRead = 2,
    kDenyWrite = 3,
    kPriority = 4,
    kShareBytes = 5,  // the count of the bytes above
    kReading = 8,
    kSaving = 9,
};

unsigned Bit(int byte) { return 1u << byte; }

struct flock RangeOf(short type, int first, int count) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockBase + first;
    fl.l_len = count;
    return fl;
}

// Takes (F_RDLCK, F_WRLCK) or lets go of (F_UNLCK) the bytes without waiting;
// 0 or the errno.
int SetLock(int fd, short type, int first, int count = 1) {
    struct flock fl = RangeOf(type, first, count);
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

// Whether another open holds a lock on any of the bytes; a failed query
// counts as held.
bool OthersHold(int fd, int first, int count = 1) {
    struct flock fl = RangeOf(F_WRLCK, first, count);
    return ::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
}

// Retries attempt() until it gives true or the wait is over.
template <class Attempt>
bool WaitFor(std::chrono::steady_clock::duration wait, Attempt&& attempt) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!attempt()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

unsigned BytesOf(const FileShare& share) {
    return (share.bRead ? Bit(kReadAccess) : 0) | (share.bWrite ? Bit(kWriteAccess) : 0) |
           (share.bDenyRead ? Bit(kDenyRead) : 0) | (share.bDenyWrite ? Bit(kDenyWrite) : 0) |
           (share.bPriority ? Bit(kPriority) : 0);
}

// Takes the shared locks of the bytes in held.
HRESULT TakeBytes(int fd, unsigned held) {
    for (int byte = 0; byte < kShareBytes; ++byte) {
        if ((held & Bit(byte)) != 0 && SetLock(fd, F_RDLCK, byte) != 0)
            return FromErrno(errno, STG_E_LOCKVIOLATION);
    }
    return S_OK;
}

// Takes the share's locks, then looks for an open that denies what this one
// has or has what this one denies: STG_E_SHAREVIOLATION, the locks let go.
// Each side takes its own locks before it looks at the other's, so of two
// opens at once that conflict, at most one succeeds.
HRESULT TakeShare(int fd, const FileShare& share, unsigned* pHeld) {
    const unsigned held = BytesOf(share);
    HRESULT hr = TakeBytes(fd, held);
    const bool bConflict = ((share.bRead || share.bPriority) && OthersHold(fd, kDenyRead)) ||
                           (share.bWrite && OthersHold(fd, kDenyWrite)) ||
                           (share.bDenyRead && OthersHold(fd, kReadAccess)) ||
                           (share.bDenyWrite && OthersHold(fd, kWriteAccess));
    if (SUCCEEDED(hr) && bConflict)
        hr = STG_E_SHAREVIOLATION;
    if (FAILED(hr)) {
        (void)SetLock(fd, F_UNLCK, 0, kShareBytes);
        return hr;
    }
    *pHeld = held;
    return S_OK;
}

// Takes kReading once no other open saves; false when one kept saving for
// the whole wait. While it waits it holds nothing, so that the save, which
// waits for readers, can go on.
bool BeginReading(int fd) {
    return WaitFor(kBusyWait, [&] {
        if (SetLock(fd, F_RDLCK, kReading) != 0)
            return false;
        if (!OthersHold(fd, kSaving))
            return true;
        (void)SetLock(fd, F_UNLCK, kReading);
        return false;
    });
}

void EndReading(int fd) { (void)SetLock(fd, F_UNLCK, kReading); }

// Takes kSaving, then waits until no other open reads: STG_E_LOCKVIOLATION
// when another saves or reads for the whole wait, STG_E_ACCESSDENIED for a
// file opened for reading alone.
HRESULT BeginSaving(int fd) {
    int error = 0;
    const bool bTaken = WaitFor(kBusyWait, [&] {
        error = SetLock(fd, F_WRLCK, kSaving);
        return error != EAGAIN && error != EACCES;
    });
    if (!bTaken)
        return STG_E_LOCKVIOLATION;
    if (error != 0)
        return error == EBADF ? STG_E_ACCESSDENIED : FromErrno(error, STG_E_LOCKVIOLATION);
    if (WaitFor(kBusyWait, [&] { return !OthersHold(fd, kReading); }))
        return S_OK;
    (void)SetLock(fd, F_UNLCK, kSaving);
    return STG_E_LOCKVIOLATION;
}

void EndSaving(int fd) { (void)SetLock(fd, F_UNLCK, kSaving); }

void Pause() {
    thread_local std::minstd_rand random(std::random_device{}());
    std::this_thread::sleep_for(std::chrono::microseconds(100 + random() % 900));
}

}  // namespace

LockedFile::~LockedFile() { Close(); }

HRESULT LockedFile::OpenShared(const std::string& path, int flags, const FileShare& share,
                               std::vector<BYTE>* pBytes, int* pError) {
    int shareAttempts = 0;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // Non-blocking, so that opening a pipe by mistake does not wait.
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0) {
            *pError = errno;
            return kOpenFailed;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            CloseFd(fd);
            return STG_E_ACCESSDENIED;
        }
        if (!BeginReading(fd)) {
            CloseFd(fd);
            return STG_E_LOCKVIOLATION;
        }
        HRESULT hr = IsNamed(fd, path);
        unsigned held = 0;
        if (hr == S_OK)
            hr = TakeShare(fd, share, &held);
        if (hr == S_OK && pBytes)
            hr = ReadWhole(fd, pBytes);
        EndReading(fd);
        if (hr == S_OK) {
            m_fd = fd;
            m_held = held;
            return S_OK;
        }
        CloseFd(fd);
        if (hr == STG_E_SHAREVIOLATION && ++shareAttempts < kShareAttempts) {
            Pause();
            continue;
        }
        if (FAILED(hr))
            return hr;
        flags &= ~O_EXCL;  // renamed over: the file exists now
    }
    return STG_E_SHAREVIOLATION;
}

HRESULT LockedFile::Open(const std::string& path, bool bWrite, const FileShare& share, std::vector<BYTE>* pBytes) {
    m_path = Resolved(path);
    int error = 0;
    const HRESULT hr = OpenShared(m_path, bWrite ? O_RDWR : O_RDONLY, share, pBytes, &error);
    if (hr != kOpenFailed)
        return hr;
    if (bWrite && (error == EACCES || error == EROFS) && ::access(m_path.c_str(), R_OK) == 0)
        return STG_E_FILEALREADYEXISTS;
    return FromErrno(error, STG_E_READFAULT);
}

HRESULT LockedFile::Create(const std::string& path, bool bReplace, bool bWrite, const FileShare& share,
                           bool* pbExisted) {
    m_path = Resolved(path);
    *pbExisted = false;
    int error = 0;
    HRESULT hr = OpenShared(m_path, O_RDWR | O_CREAT | O_EXCL, share, nullptr, &error);
    // A new file has no bytes before its first save, which it takes the save
    // lock for at once, so that an open waits for them.
    if (hr == S_OK)
        (void)SetLock(m_fd, F_WRLCK, kSaving);
    if (hr == kOpenFailed && error == EEXIST && bReplace) {
        *pbExisted = true;
        hr = OpenShared(m_path, bWrite ? O_RDWR : O_RDONLY, share, nullptr, &error);
    }
    if (hr != kOpenFailed)
        return hr;
    const HRESULT hrError = FromErrno(error, STG_E_WRITEFAULT);
    return hrError == STG_E_FILENOTFOUND ? STG_E_PATHNOTFOUND : hrError;
}

HRESULT LockedFile::ReadAgain(std::vector<BYTE>* pBytes) {
    if (!BeginReading(m_fd))
        return STG_E_LOCKVIOLATION;
    const HRESULT hr = ReadWhole(m_fd, pBytes);
    EndReading(m_fd);
    return hr;
}

HRESULT LockedFile::Replace(const std::vector<BYTE>& bytes,
                            const std::function<bool(const std::vector<BYTE>&)>& isCurrent,
                            const PlanInPlace& plan) {
    HRESULT hr = BeginSaving(m_fd);
    if (FAILED(hr))
        return hr;
    if (OthersHold(m_fd, kPriority))
        hr = STG_E_LOCKVIOLATION;
    const bool bShared = OthersHold(m_fd, 0, kShareBytes);
    std::vector<BYTE> present;
    if (SUCCEEDED(hr) && (isCurrent || bShared))
        hr = ReadWhole(m_fd, &present);
    if (SUCCEEDED(hr) && isCurrent && !isCurrent(present))
        hr = STG_E_NOTCURRENT;
    if (SUCCEEDED(hr))
        hr = bShared ? WriteInPlace(present, plan) : ReplaceByRename(bytes);
    EndSaving(m_fd);  // after a rename: the new file's, which holds none
    return hr;
}

// Until the head is written the old content is all there is; a failure
// before it cuts off what the body added.
HRESULT LockedFile::WriteInPlace(const std::vector<BYTE>& present, const PlanInPlace& plan) {
    InPlaceSave save;
    HRESULT hr = plan(present, &save);
    if (FAILED(hr))
        return hr;
    auto flush = [&] { return ::fsync(m_fd) == 0 ? S_OK : FromErrno(errno, STG_E_WRITEFAULT); };
    hr = WriteAll(m_fd, save.body.data(), save.body.size(), (off_t)save.bodyAt);
    if (SUCCEEDED(hr))
        hr = flush();
    if (SUCCEEDED(hr))
        hr = WriteAll(m_fd, save.head.data(), save.head.size(), 0);
    if (FAILED(hr)) {
        (void)::ftruncate(m_fd, (off_t)present.size());
        return hr;
    }
    hr = flush();
    if (SUCCEEDED(hr) && !save.after.empty())
        hr = WriteAll(m_fd, save.after.data(), save.after.size(), (off_t)save.afterAt);
    const ULONGLONG cbNow = std::max<ULONGLONG>(present.size(), save.bodyAt + save.body.size());
    if (SUCCEEDED(hr) && save.cbFinal < cbNow && ::ftruncate(m_fd, (off_t)save.cbFinal) != 0)
        hr = FromErrno(errno, STG_E_WRITEFAULT);
    if (SUCCEEDED(hr) && (!save.after.empty() || save.cbFinal < cbNow))
        hr = flush();
    return hr;
}

// The temporary file (save_temporary.h), under the same share locks, takes
// the place of the old one only once it is whole on disk; stale ones of this
// file's that killed saves left are removed first.
HRESULT LockedFile::ReplaceByRename(const std::vector<BYTE>& bytes) {
    RemoveStaleTemporaries(m_path);
    struct stat st;
    const unsigned mode = ::fstat(m_fd, &st) == 0 ? (unsigned)st.st_mode : 0666u;
    SaveTemporary temp;
    int error = temp.Open(m_path, mode);
    if (error != 0)
        return FromErrno(error, STG_E_WRITEFAULT);
    HRESULT hr = TakeBytes(temp.Fd(), m_held);
    if (SUCCEEDED(hr))
        hr = WriteAll(temp.Fd(), bytes.data(), bytes.size(), 0);
    if (SUCCEEDED(hr) && ::fsync(temp.Fd()) != 0)
        hr = FromErrno(errno, STG_E_WRITEFAULT);
    if (SUCCEEDED(hr) && (error = temp.RenameOver(m_path)) != 0)
        hr = FromErrno(error, STG_E_WRITEFAULT);
    if (FAILED(hr))
        return hr;
    // The new name is durable once the folder is flushed too.
    const int folderFd = ::open(FolderOf(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        (void)::fsync(folderFd);
        CloseFd(folderFd);
    }
    CloseFd(m_fd);
    m_fd = temp.Release();
    return S_OK;
}

HRESULT LockedFile::TakeWriteAccess(DWORD dwTimeout) {
    if ((m_held & Bit(kDenyRead)) != 0)
        return S_FALSE;
    if (SetLock(m_fd, F_RDLCK, kDenyRead) != 0)
        return FromErrno(errno, STG_E_LOCKVIOLATION);
    const auto wait = dwTimeout == INFINITE ? std::chrono::steady_clock::duration::max() / 2
                                            : std::chrono::steady_clock::duration(std::chrono::milliseconds(dwTimeout));
    if (!WaitFor(wait, [&] { return !OthersHold(m_fd, kReadAccess); })) {
        (void)SetLock(m_fd, F_UNLCK, kDenyRead);
        return STG_E_INUSE;
    }
    m_held |= Bit(kDenyRead);
    return S_OK;
}

void LockedFile::ReleaseWriteAccess() {
    if ((m_held & Bit(kDenyRead)) == 0)
        return;
    (void)SetLock(m_fd, F_UNLCK, kDenyRead);
    m_held &= ~Bit(kDenyRead);
}

HRESULT LockedFile::ReadHead(const std::string& path, BYTE* p, size_t cb, size_t* pcbRead) {
    *pcbRead = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return FromErrno(errno, STG_E_READFAULT);
    struct stat st;
    HRESULT hr = S_OK;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        hr = S_FALSE;  // nothing to read: not a compound file
    while (hr == S_OK && *pcbRead < cb) {
        const ssize_t n = ::pread(fd, p + *pcbRead, cb - *pcbRead, (off_t)*pcbRead);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            hr = FromErrno(errno, STG_E_READFAULT);
        else if (n == 0)
            break;
        else
            *pcbRead += (size_t)n;
    }
    CloseFd(fd);
    return FAILED(hr) ? hr : S_OK;
}

void LockedFile::Remove() { ::unlink(m_path.c_str()); }

void LockedFile::Close() {
    CloseFd(m_fd);
    m_fd = -1;
    m_held = 0;
}

}  // namespace win32
