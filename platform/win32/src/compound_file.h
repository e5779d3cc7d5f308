// The Compound File Binary format under the structured storage: a whole file
// read into a tree of storages and streams, and a tree written out as a file.
// The in-memory IStorage and IStream objects work on the tree; only this seam
// knows the bytes.
#pragma once

#include <vector>

#include "memory_storage.h"

namespace win32 {

// True when pData begins with the eight signature bytes of a compound file.
bool HasCompoundSignature(const BYTE* pData, size_t cb);

// Reads a compound file of version 3 (512-byte sectors) or 4 (4096-byte
// sectors) into pRoot, which is empty: the root's class, state bits and
// times, and every storage and stream its directory tree reaches. The file is
// outside input: STG_E_INVALIDHEADER when it has no signature,
// STG_E_DOCFILECORRUPT for anything that does not fit (a chain that loops,
// leaves the file or shares a sector with another, a size larger than its
// chain, a directory entry reached twice, a bad name, storages nested deeper
// than kMaxCompoundDepth), E_OUTOFMEMORY. Memory stays within a small multiple
// of cb. On failure pRoot is left empty.
HRESULT ReadCompoundFile(const BYTE* pData, size_t cb, StorageNode* pRoot);

// Storages nest at most this deep in a file that ReadCompoundFile accepts.
constexpr int kMaxCompoundDepth = 256;

// Writes the tree as a version-3 compound file into *pFile. The same tree
// gives the same bytes: elements in name order, streams laid out in directory
// order, free space only at the ends of sectors, times as the tree holds them
// (zero for elements made here). Each stream's bytes are taken under its
// mutex; the caller keeps the tree itself from changing. E_OUTOFMEMORY,
// STG_E_DOCFILECORRUPT for a tree nested deeper than kMaxCompoundDepth, or
// STG_E_MEDIUMFULL for a stream of 4 GB or more (read from a version-4 file).
HRESULT WriteCompoundFile(const StorageNode& root, std::vector<BYTE>* pFile);

}  // namespace win32
