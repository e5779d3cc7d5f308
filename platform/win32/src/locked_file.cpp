// Files on disk for the structured storage: opening under an advisory lock,
// reading whole, and replacing atomically by writing beside and renaming.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "locked_file.h"
#include "save_temporary.h"

namespace win32 {

namespace {

// A file renamed over the one just opened is opened again, this many times.
constexpr int kOpenAttempts = 64;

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
    case EWOULDBLOCK: return STG_E_SHAREVIOLATION;
    case EMFILE:
    case ENFILE: return STG_E_TOOMANYOPENFILES;
    case ENOMEM: return E_OUTOFMEMORY;
    case EEXIST: return STG_E_FILEALREADYEXISTS;
    default: return hrOther;
    }
}

void Close(int fd) {
    if (fd >= 0)
        ::close(fd);
}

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

// Locks fd and checks that path still names the file fd has open; S_FALSE
// when it no longer does (another writer renamed a new file over it).
HRESULT LockAsNamed(int fd, const std::string& path, bool bExclusive) {
    if (::flock(fd, (bExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return FromErrno(errno, STG_E_LOCKVIOLATION);
    struct stat opened, named;
    if (::fstat(fd, &opened) != 0)
        return FromErrno(errno, STG_E_READFAULT);
    if (::stat(path.c_str(), &named) != 0)
        return errno == ENOENT ? S_FALSE : FromErrno(errno, STG_E_READFAULT);
    return (opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) ? S_OK : S_FALSE;
}

// Opens path with flags until the file opened is the one the path names once
// locked.
HRESULT OpenLocked(const std::string& path, int flags, bool bExclusive, HRESULT hrMissing, int* pfd) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // Non-blocking, so that opening a pipe by mistake does not wait.
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0)
            return errno == ENOENT ? hrMissing : FromErrno(errno, STG_E_READFAULT);
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            Close(fd);
            return STG_E_ACCESSDENIED;
        }
        const HRESULT hr = LockAsNamed(fd, path, bExclusive);
        if (hr == S_OK) {
            *pfd = fd;
            return S_OK;
        }
        Close(fd);
        if (FAILED(hr))
            return hr;
        flags &= ~O_EXCL;
    }
    return STG_E_SHAREVIOLATION;
}

HRESULT WriteAll(int fd, const BYTE* p, size_t cb) {
    while (cb > 0) {
        const ssize_t n = ::write(fd, p, cb < (size_t)SSIZE_MAX ? cb : (size_t)SSIZE_MAX);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FromErrno(errno, STG_E_WRITEFAULT);
        }
        p += n;
        cb -= (size_t)n;
    }
    return S_OK;
}

}  // namespace

LockedFile::~LockedFile() { Close(m_fd); }

HRESULT LockedFile::Open(const std::string& path, bool bWrite, bool bExclusive) {
    m_path = Resolved(path);
    return OpenLocked(m_path, bWrite ? O_RDWR : O_RDONLY, bExclusive, STG_E_FILENOTFOUND, &m_fd);
}

HRESULT LockedFile::Create(const std::string& path, bool bReplace) {
    m_path = Resolved(path);
    const HRESULT hr =
        OpenLocked(m_path, O_RDWR | O_CREAT | (bReplace ? 0 : O_EXCL), true, STG_E_PATHNOTFOUND, &m_fd);
    return hr == STG_E_FILENOTFOUND ? STG_E_PATHNOTFOUND : hr;
}

HRESULT LockedFile::ReadAll(std::vector<BYTE>* pBytes) const {
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return FromErrno(errno, STG_E_READFAULT);
    if ((ULONGLONG)st.st_size > (ULONGLONG)SIZE_MAX / 2)
        return E_OUTOFMEMORY;
    pBytes->resize((size_t)st.st_size);
    size_t cbDone = 0;
    while (cbDone < pBytes->size()) {
        const ssize_t n = ::pread(m_fd, pBytes->data() + cbDone, pBytes->size() - cbDone, (off_t)cbDone);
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

// The temporary file (save_temporary.h) takes the place of the old one only
// once it is whole on disk; stale ones of this file's that killed saves left
// are removed first.
HRESULT LockedFile::Replace(const std::vector<BYTE>& bytes) {
    RemoveStaleTemporaries(m_path);
    struct stat st;
    const unsigned mode = ::fstat(m_fd, &st) == 0 ? (unsigned)st.st_mode : 0666u;
    SaveTemporary temp;
    int error = temp.Open(m_path, mode);
    if (error != 0)
        return FromErrno(error, STG_E_WRITEFAULT);
    HRESULT hr = WriteAll(temp.Fd(), bytes.data(), bytes.size());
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
        Close(folderFd);
    }
    Close(m_fd);
    m_fd = temp.Release();
    return S_OK;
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
    Close(fd);
    return FAILED(hr) ? hr : S_OK;
}

void LockedFile::Remove() { ::unlink(m_path.c_str()); }

}  // namespace win32
