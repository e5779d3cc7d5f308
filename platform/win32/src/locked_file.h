// LockedFile: a compound file on disk held open under byte-range locks that
// keep the share modes of every open of it, whose content is replaced whole.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <windows.h>

namespace win32 {

// How a save that other opens share the file with writes it in the file
// itself, so that a save killed at any point leaves the old content or the
// whole new one: first body at bodyAt, where no byte of the old content is,
// flushed; then head at offset 0, one block that puts the new content in the
// old one's place, flushed; then after at afterAt, over bytes of the old
// content only, and the file cut to cbFinal when it is longer, flushed.
struct InPlaceSave {
    std::vector<BYTE> body;
    ULONGLONG bodyAt = 0;
    std::vector<BYTE> head;
    std::vector<BYTE> after;
    ULONGLONG afterAt = 0;
    ULONGLONG cbFinal = 0;
};
// Makes the plan of such a save from the file's present bytes.
using PlanInPlace = std::function<HRESULT(const std::vector<BYTE>& present, InPlaceSave* pSave)>;

// What one open of a file has and denies the others.
struct FileShare {
    bool bRead = false;       // it reads
    bool bWrite = false;      // it writes
    bool bDenyRead = false;   // others may not read
    bool bDenyWrite = false;  // others may not write
    bool bPriority = false;   // others may not save while it is open
};

// The locks are open file description locks on bytes of the range lock
// sector (file offsets 0x7FFFFF00 to 0x7FFFFFFF, which no compound file
// below 2 GB reaches), so two opens in one process meet as two processes do,
// and a process that ends lets go of them. An open holds a shared lock on a
// byte for each access it has and each it denies; it is refused
// (STG_E_SHAREVIOLATION) when another open denies what it asks or asks what
// it denies. Reading the file and saving it are kept apart by two more
// bytes, so an open never reads a file half written, and a save that others
// share the file with writes it in place, where their locks are (as
// InPlaceSave says). Other
// failures come as the storage results of their cause: STG_E_FILENOTFOUND,
// STG_E_PATHNOTFOUND, STG_E_ACCESSDENIED, STG_E_MEDIUMFULL (a full disk or a
// size limit), STG_E_TOOMANYOPENFILES, STG_E_LOCKVIOLATION (another open kept
// the file busy for seconds), STG_E_READFAULT or STG_E_WRITEFAULT otherwise.
class LockedFile {
public:
    LockedFile() = default;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile();

    // Opens an existing file (path in UTF-8) for reading, or for reading and
    // writing with bWrite, under share, and reads it whole into *pBytes. A
    // file that may be read but not written, opened with bWrite, gives
    // STG_E_FILEALREADYEXISTS, as the system reports it.
    HRESULT Open(const std::string& path, bool bWrite, const FileShare& share, std::vector<BYTE>* pBytes);
    // Creates the file under share; an existing one gives
    // STG_E_FILEALREADYEXISTS unless bReplace, when it is opened (for
    // writing with bWrite) and its content stays until the first Replace.
    // *pbExisted tells which.
    HRESULT Create(const std::string& path, bool bReplace, bool bWrite, const FileShare& share, bool* pbExisted);

    // Reads the whole file again, once no other open is saving it.
    HRESULT ReadAgain(std::vector<BYTE>* pBytes);
    // Puts bytes in the file's place, once no other open reads or saves it
    // and none holds it in priority mode (STG_E_LOCKVIOLATION otherwise).
    // With isCurrent, the file's present bytes are shown to it first, and
    // false gives STG_E_NOTCURRENT. Alone on the file, the bytes are written
    // to a new file in the same folder, flushed to disk, locked as this one
    // and renamed over it, so that the path always names a whole file, the
    // old or the new; on failure the old file is untouched and still held.
    // Shared, plan gives what to write in the file itself, in the order of
    // InPlaceSave, and a failure before its head leaves the old content.
    HRESULT Replace(const std::vector<BYTE>& bytes, const std::function<bool(const std::vector<BYTE>&)>& isCurrent,
                    const PlanInPlace& plan);

    // The write access of a single writer: denies reading to new opens and
    // waits, up to dwTimeout milliseconds (INFINITE: for ever), until no other
    // open reads. S_OK, S_FALSE when held already, STG_E_INUSE on time-out.
    HRESULT TakeWriteAccess(DWORD dwTimeout);
    void ReleaseWriteAccess();

    // Reads up to cb bytes from the start of the file at path, without a lock.
    static HRESULT ReadHead(const std::string& path, BYTE* p, size_t cb, size_t* pcbRead);

    // Removes the file's name (for a storage deleted on release).
    void Remove();
    // Closes the file, letting go of its locks.
    void Close();

private:
    // Opens path until the file opened is the one the path names, with the
    // share's locks taken and (pBytes) its content read; when the file cannot
    // be opened, the errno in *pError.
    HRESULT OpenShared(const std::string& path, int flags, const FileShare& share, std::vector<BYTE>* pBytes,
                       int* pError);
    // The save of Replace: by a new file renamed over this one, or in place.
    HRESULT ReplaceByRename(const std::vector<BYTE>& bytes);
    HRESULT WriteInPlace(const std::vector<BYTE>& present, const PlanInPlace& plan);

    int m_fd = -1;
    std::string m_path;
    unsigned m_held = 0;  // the share bytes this open holds locked
};

}  // namespace win32
