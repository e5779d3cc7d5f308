// Storages in compound files on disk: the tree of a root storage read from
// its file when opened and written back whole when committed.
#pragma once

#include <windows.h>

namespace win32 {

// grfMode has been checked by the caller. A new file holds an empty storage
// at once. STGM_TRANSACTED: nothing reaches the file before the root's
// Commit, and the root's Revert goes back to what the file holds (a file
// created over an existing one keeps its old content until that Commit).
// Otherwise (direct) the file is written on every Commit of the root and when
// its last reference goes; a single writer writes only while it holds its
// write access, and when it gives it back. A write that would leave the file
// as it is does not touch it. snbExclude names elements of the root that are
// emptied as the file is opened. Results as for StgCreateDocfile and
// StgOpenStorage. A new file is written with cbSector-byte sectors (512:
// version 3, 4096: version 4); an opened one keeps its own.
HRESULT CreateFileStorage(const OLECHAR* pwcsName, DWORD grfMode, size_t cbSector, IStorage** ppstg);
HRESULT OpenFileStorage(const OLECHAR* pwcsName, DWORD grfMode, SNB snbExclude, IStorage** ppstg);
// S_OK for a compound file, S_FALSE for any other file.
HRESULT IsStorageFile(const OLECHAR* pwcsName);

// StgCreateDocfile with the sector size of a new file (see CreateFileStorage).
HRESULT CreateDocfile(const OLECHAR* pwcsName, DWORD grfMode, size_t cbSector, IStorage** ppstgOpen);

}  // namespace win32
