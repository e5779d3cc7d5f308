// The temporary file a save writes in the target's folder before it takes the
// target's name, and the removal of those that saves killed on the way left.
#pragma once

#include <string>

namespace win32 {

// Where the system allows, the file has no name until the rename (O_TMPFILE),
// so a process that dies first leaves nothing behind; it is given one only to
// be renamed, the moment before. Where the filesystem refuses unnamed files it
// is created under its name. Either way its name is ".NAME.XXXXXX" beside
// NAME, and the process that writes it holds an exclusive lock on it (flock)
// for as long as it lives, which tells a live save from a dead one's remains.
// Failures are errno values (0 for success).
class SaveTemporary {
public:
    SaveTemporary() = default;
    SaveTemporary(const SaveTemporary&) = delete;
    SaveTemporary& operator=(const SaveTemporary&) = delete;
    // Closes the file; removes the name it was given unless it was renamed.
    ~SaveTemporary();

    // Opens the temporary for target (a path in UTF-8), empty and locked, with
    // the permissions mode (those of the file it replaces).
    int Open(const std::string& target, unsigned mode);
    int Fd() const { return m_fd; }
    // Puts the file in target's place: names it, when it has no name yet, then
    // renames it over target. On failure target is untouched and the
    // temporary has no name left.
    int RenameOver(const std::string& target);
    // The descriptor, now the caller's to close; the lock goes with it.
    int Release();

private:
    int m_fd = -1;
    std::string m_name;  // empty while the file has no name
    bool m_bRenamed = false;
};

// Removes the temporaries ".NAME.XXXXXX" of target in its folder whose
// writers are gone: those on which an exclusive lock can be had. Files of any
// other name, and those a live process holds, are left. Best effort: a
// temporary that cannot be examined is left too.
void RemoveStaleTemporaries(const std::string& target);

}  // namespace win32
