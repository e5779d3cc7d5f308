// Files of the tool: reading them whole, telling a compound file from a raw
// saved stream by its first bytes, and writing outputs so that a failure never
// leaves a partial file (a temporary file beside the target, then a rename).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <windows.h>

namespace cuemarktool {

// A failure that ends a command: the file it concerns, a result code and what
// went wrong. The tool prints it as one line and exits with status 1.
struct ToolError : std::runtime_error {
    ToolError(std::string file, HRESULT hr, const std::string& what)
        : std::runtime_error(what), m_file(std::move(file)), m_hr(hr) {}
    std::string m_file;
    HRESULT m_hr;
};

enum class FileKind { kCompound, kStream };

// The signature of a compound file: D0 CF 11 E0 A1 B1 1A E1. Anything else is
// taken for a raw saved stream, which has no signature of its own.
FileKind SniffKind(const std::vector<uint8_t>& bytes);
const char* KindName(FileKind kind);

// The result code for an errno value, in the Win32 facility (ENOENT gives
// 0x80070002).
HRESULT ResultFromErrno(int error);
// The symbolic name of a result of the Win32 facility that the tool gives
// ("ERROR_FILE_NOT_FOUND"), or null.
const char* Win32ErrorName(HRESULT hr);

// Throws ToolError naming the file.
std::vector<uint8_t> ReadWholeFile(const std::string& path);
// Writes to a temporary file in the target's folder and renames it over the
// target; on any failure the temporary file is removed and the target is left
// as it was. Throws ToolError; a missing folder is ERROR_PATH_NOT_FOUND.
void WriteFileAtomically(const std::string& path, const std::string& bytes);

// A temporary name beside `path` for a writer that makes the file itself
// (a compound file); Commit renames it over `path`, the destructor removes it
// unless committed.
class PendingFile {
public:
    explicit PendingFile(const std::string& path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    const std::string& TempPath() const { return m_temp; }
    void Commit();

private:
    std::string m_path;
    std::string m_temp;
    bool m_committed = false;
};

}  // namespace cuemarktool
