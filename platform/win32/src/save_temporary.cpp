// Temporary files of a save: unnamed until the rename where the system
// allows, and the remains of killed saves removed by the next one.
#include "save_temporary.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win32 {

namespace {

constexpr char kSuffixLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kSuffixLength = 6;
constexpr int kNameAttempts = 100;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME." for target: what every temporary of target's begins with.
std::string TemporaryPrefix(const std::string& target) { return "." + BaseOf(target) + "."; }

// A fresh random suffix of six letters and digits.
std::string RandomSuffix() {
    unsigned char bytes[kSuffixLength];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != (ssize_t)sizeof bytes) {
        // No entropy to be had yet: the clock and the process tell names apart.
        unsigned long seed = (unsigned long)std::time(nullptr) ^ ((unsigned long)::getpid() << 16) ^
                             (unsigned long)(uintptr_t)&bytes;
        for (unsigned char& b : bytes) {
            seed = seed * 6364136223846793005ul + 1442695040888963407ul;
            b = (unsigned char)(seed >> 33);
        }
    }
    std::string suffix;
    for (unsigned char b : bytes)
        suffix += kSuffixLetters[b % (sizeof kSuffixLetters - 1)];
    return suffix;
}

bool IsSuffixLetter(char c) { return c != '\0' && std::strchr(kSuffixLetters, c) != nullptr; }

// Whether name is ".NAME.XXXXXX" for the prefix ".NAME.".
bool IsTemporaryName(const char* name, const std::string& prefix) {
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0)
        return false;
    const char* suffix = name + prefix.size();
    if (std::strlen(suffix) != kSuffixLength)
        return false;
    for (size_t i = 0; i < kSuffixLength; ++i)
        if (!IsSuffixLetter(suffix[i]))
            return false;
    return true;
}

// Whether path names the very file fd has open.
bool NamesFile(const std::string& path, int fd) {
    struct stat named, opened;
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Links the unnamed file fd to path: through its /proc entry, or where /proc
// is missing by the descriptor itself (which needs more privilege).
int LinkUnnamed(int fd, const std::string& path) {
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, procPath, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT)
        return errno;
    return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// The errors by which a filesystem (or a kernel) says it has no unnamed files.
bool RefusesUnnamed(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

SaveTemporary::~SaveTemporary() {
    if (!m_name.empty() && !m_bRenamed)
        ::unlink(m_name.c_str());
    if (m_fd >= 0)
        ::close(m_fd);
}

int SaveTemporary::Open(const std::string& target, unsigned mode) {
    const std::string folder = FolderOf(target);
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // Locked before it has a name, so no one ever sees it unlocked.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        (void)::fchmod(fd, mode & 07777);
        m_fd = fd;
        return 0;
    }
    if (!RefusesUnnamed(errno))
        return errno;
    // Named from the start. Until the lock is taken, the next save's sweep may
    // take it for a dead one's and remove it; so the lock is waited for (the
    // sweep holds it a moment only) and the name checked again.
    const std::string prefix = folder + "/" + TemporaryPrefix(target);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = prefix + "XXXXXX";
        fd = ::mkostemp(&name[0], O_CLOEXEC);
        if (fd < 0)
            return errno;
        int error = 0;
        while (::flock(fd, LOCK_EX) != 0)
            if (errno != EINTR) {
                error = errno;
                break;
            }
        if (error == 0 && NamesFile(name, fd)) {
            (void)::fchmod(fd, mode & 07777);
            m_fd = fd;
            m_name = name;
            return 0;
        }
        if (NamesFile(name, fd))
            ::unlink(name.c_str());
        ::close(fd);
        if (error != 0)
            return error;
    }
    return EEXIST;
}

int SaveTemporary::RenameOver(const std::string& target) {
    if (m_name.empty()) {
        const std::string prefix = FolderOf(target) + "/" + TemporaryPrefix(target);
        int error = EEXIST;
        for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
            const std::string name = prefix + RandomSuffix();
            error = LinkUnnamed(m_fd, name);
            if (error == 0)
                m_name = name;
        }
        if (error != 0)
            return error;
    }
    if (::rename(m_name.c_str(), target.c_str()) != 0)
        return errno;  // the destructor removes the name
    m_bRenamed = true;
    return 0;
}

int SaveTemporary::Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void RemoveStaleTemporaries(const std::string& target) {
    const std::string folder = FolderOf(target);
    const std::string prefix = TemporaryPrefix(target);
    DIR* pDir = ::opendir(folder.c_str());
    if (pDir == nullptr)
        return;
    while (const dirent* pEntry = ::readdir(pDir)) {
        if (!IsTemporaryName(pEntry->d_name, prefix))
            continue;
        const std::string path = folder + "/" + pEntry->d_name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st;
        // A live writer holds its lock; a dead one's went with its process.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            NamesFile(path, fd))
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(pDir);
}

}  // namespace win32
