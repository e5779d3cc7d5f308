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
// times, and every storage and stream its directory tree reaches; the sector
// size into *pcbSector when it is given. The file is outside input:
// STG_E_INVALIDHEADER when it has no signature, STG_E_DOCFILECORRUPT for
// anything that does not fit (a chain that loops, leaves the file or shares a
// sector with another, a size larger than its chain, a directory entry
// reached twice, a bad name, one name twice in a storage, storages nested
// deeper than kMaxCompoundDepth), E_OUTOFMEMORY. Memory stays within a small
// multiple of cb. On failure pRoot is left empty.
HRESULT ReadCompoundFile(const BYTE* pData, size_t cb, StorageNode* pRoot, size_t* pcbSector = nullptr);

// Where the live sectors of a compound file lie, in bytes from its start: the
// first sector a chain or table of it uses or its FAT does not call free, and
// the end of the last. Results as for ReadCompoundFile.
HRESULT FindLiveExtent(const BYTE* pData, size_t cb, ULONGLONG* pFirst, ULONGLONG* pEnd);

// Storages nest at most this deep in a file that ReadCompoundFile accepts.
constexpr int kMaxCompoundDepth = 256;

// The sector sizes of the two versions.
constexpr size_t kVersion3Sector = 512;
constexpr size_t kVersion4Sector = 4096;

// How a tree is laid out in a file: its sector size, and the sector from
// which its own are numbered (those before it are free, so that a tree can be
// written past another that stays whole).
struct CompoundLayout {
    size_t cbSector = kVersion3Sector;
    DWORD firstSector = 0;
};

// Writes the tree as a compound file into *pFile: version 3 or 4 as the
// layout's sector size says. The same tree gives the same bytes: elements in
// name order, streams laid out in directory order, free space only at the
// ends of sectors, times as the tree holds them (zero for elements made
// here). With a first sector beyond 0, *pFile holds the header sector and
// then the tree's sectors from the first on, which belong at that sector's
// place in the file. Each stream's bytes are taken under its mutex; the
// caller keeps the tree itself from changing. E_OUTOFMEMORY,
// STG_E_DOCFILECORRUPT for a tree nested deeper than kMaxCompoundDepth,
// STG_E_MEDIUMFULL for a stream of 4 GB or more in version 3 (read from a
// version-4 file) or more sectors than a file can number, E_INVALIDARG for
// another sector size.
HRESULT WriteCompoundFile(const StorageNode& root, const CompoundLayout& layout, std::vector<BYTE>* pFile);

}  // namespace win32
