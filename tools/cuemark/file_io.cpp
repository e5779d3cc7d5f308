#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cuemarktool {

namespace {

constexpr off_t kMaxFileSize = (off_t)1 << 30;
constexpr uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

[[noreturn]] void FailErrno(const std::string& path, const std::string& what) {
    const int error = errno;
    throw ToolError(path, ResultFromErrno(error), what + ": " + std::strerror(error));
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A new, empty file beside `path`, opened for writing; its name in *pTemp.
// Every writer of the tool makes its output this way, so that each failure
// to write has one answer whatever the command.
int CreateTemp(const std::string& path, std::string* pTemp) {
    std::string pattern = path + ".tmp-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            const std::string folder = FolderOf(path);
            throw ToolError(path, (HRESULT)(0x80070000u | ERROR_PATH_NOT_FOUND),
                            error == ENOENT ? "no folder \"" + folder + "\" to write into"
                                            : "\"" + folder + "\" is not a folder");
        }
        FailErrno(path, "cannot create a temporary file beside it");
    }
    *pTemp = pattern;
    return fd;
}

}  // namespace

FileKind SniffKind(const std::vector<uint8_t>& bytes) {
    if (bytes.size() >= sizeof kCompoundSignature &&
        std::memcmp(bytes.data(), kCompoundSignature, sizeof kCompoundSignature) == 0)
        return FileKind::kCompound;
    return FileKind::kStream;
}

const char* KindName(FileKind kind) {
    return kind == FileKind::kCompound ? "compound file" : "saved stream";
}

HRESULT ResultFromErrno(int error) {
    DWORD code = ERROR_CAN_NOT_COMPLETE;
    switch (error) {
    case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
    case ENOTDIR: code = ERROR_PATH_NOT_FOUND; break;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: code = ERROR_ACCESS_DENIED; break;
    case EMFILE:
    case ENFILE: code = 4; break;  // too many open files
    case ENOSPC:
    case EDQUOT: code = 39; break;  // disk full
    case ENOMEM: code = ERROR_OUTOFMEMORY; break;
    case EIO: code = 1117; break;  // device input/output error
    }
    return (HRESULT)(0x80070000u | code);
}

const char* Win32ErrorName(HRESULT hr) {
    if (((uint32_t)hr & 0xFFFF0000u) != 0x80070000u)
        return nullptr;
    switch ((uint32_t)hr & 0xFFFFu) {
    case ERROR_FILE_NOT_FOUND: return "ERROR_FILE_NOT_FOUND";
    case ERROR_PATH_NOT_FOUND: return "ERROR_PATH_NOT_FOUND";
    case 4: return "ERROR_TOO_MANY_OPEN_FILES";
    case ERROR_INVALID_DATA: return "ERROR_INVALID_DATA";
    case 39: return "ERROR_HANDLE_DISK_FULL";
    case ERROR_CAN_NOT_COMPLETE: return "ERROR_CAN_NOT_COMPLETE";
    case 1117: return "ERROR_IO_DEVICE";
    }
    return nullptr;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        FailErrno(path, "cannot open");
    struct stat info;
    const bool statted = fstat(fd, &info) == 0;
    const int error = errno;
    if (!statted || !S_ISREG(info.st_mode) || info.st_size > kMaxFileSize) {
        close(fd);
        if (statted && S_ISREG(info.st_mode))
            throw ToolError(path, ResultFromErrno(ENOMEM), "larger than the tool reads (1 GiB)");
        errno = statted ? EISDIR : error;
        FailErrno(path, "not a regular file");
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            errno = error;
            FailErrno(path, "cannot read");
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    close(fd);
    return bytes;
}

void WriteFileAtomically(const std::string& path, const std::string& bytes) {
    PendingFile pending(path);
    const int fd = open(pending.TempPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        FailErrno(path, "cannot write");
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            errno = error;
            FailErrno(path, "cannot write");
        }
        done += (size_t)n;
    }
    if (close(fd) != 0)
        FailErrno(path, "cannot write");
    pending.Commit();
}

PendingFile::PendingFile(const std::string& path) : m_path(path) {
    const int fd = CreateTemp(path, &m_temp);
    close(fd);
}

PendingFile::~PendingFile() {
    if (!m_committed)
        unlink(m_temp.c_str());
}

void PendingFile::Commit() {
    // mkstemp makes the file readable by its owner only; an output gets the
    // permissions a new file of the user would get.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(m_temp.c_str(), 0666 & ~mask);
    if (rename(m_temp.c_str(), m_path.c_str()) != 0)
        FailErrno(m_path, "cannot replace");
    m_committed = true;
}

}  // namespace cuemarktool
