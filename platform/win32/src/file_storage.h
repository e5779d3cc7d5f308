// Storages in compound files on disk: the tree of a root storage read from
// its file when opened and written back whole, atomically, when committed.
#pragma once

#include <windows.h>

namespace win32 {

// grfMode has been checked by the caller. A new file holds an empty storage
// at once. STGM_TRANSACTED: nothing reaches the file before the root's
// Commit, and the root's Revert goes back to what the file holds. Otherwise
// (direct) the file is written on every Commit and when the root's last
// reference goes (and once more if something still open changes the tree
// after that, when the last object of the tree goes). A write that would
// leave the file as it is does not touch it. Results as for StgCreateDocfile
// and StgOpenStorage.
HRESULT CreateFileStorage(const OLECHAR* pwcsName, DWORD grfMode, IStorage** ppstg);
HRESULT OpenFileStorage(const OLECHAR* pwcsName, DWORD grfMode, IStorage** ppstg);
// S_OK for a compound file, S_FALSE for any other file.
HRESULT IsStorageFile(const OLECHAR* pwcsName);

struct StorageNode;
// What a transacted root's Revert does to its tree: node comes to hold what
// fresh (read anew) holds, and the objects open on elements of both see the
// fresh content. Under the tree lock.
void MergeTree(StorageNode& node, StorageNode& fresh);

}  // namespace win32
