// LockedFile: a file on disk held open under the platform's advisory lock,
// whose content is replaced whole and atomically.
#pragma once

#include <string>
#include <vector>

#include "win32/types.h"

namespace win32 {

// The lock is taken per open file (flock), so two opens in one process
// exclude each other just as two processes do. A failed lock gives
// STG_E_SHAREVIOLATION. Other failures come as the storage results of their
// cause: STG_E_FILENOTFOUND, STG_E_PATHNOTFOUND, STG_E_ACCESSDENIED,
// STG_E_MEDIUMFULL (a full disk or a size limit), STG_E_TOOMANYOPENFILES,
// STG_E_READFAULT or STG_E_WRITEFAULT otherwise.
class LockedFile {
public:
    LockedFile() = default;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile();

    // Opens an existing file (path in UTF-8) for reading, or for reading and
    // writing with bWrite, under a shared lock or (bExclusive) an exclusive one.
    HRESULT Open(const std::string& path, bool bWrite, bool bExclusive);
    // Creates the file, locked exclusively; an existing one gives
    // STG_E_FILEALREADYEXISTS unless bReplace (its content stays until the
    // first Replace).
    HRESULT Create(const std::string& path, bool bReplace);

    HRESULT ReadAll(std::vector<BYTE>* pBytes) const;
    // Puts bytes in the file's place: writes them to a new file in the same
    // folder, flushes it to disk, locks it and renames it over the old one, so
    // that the path always names a whole file, the old or the new. On failure
    // the old file is untouched and still held.
    HRESULT Replace(const std::vector<BYTE>& bytes);
    // Reads up to cb bytes from the start of the file at path, without a lock.
    static HRESULT ReadHead(const std::string& path, BYTE* p, size_t cb, size_t* pcbRead);

    // Removes the file's name (for a storage deleted on release).
    void Remove();

private:
    int m_fd = -1;
    std::string m_path;
};

}  // namespace win32
