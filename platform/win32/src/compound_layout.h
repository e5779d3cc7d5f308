// Constants and little-endian field access shared by the compound-file reader
// and writer.
#pragma once

#include <cstring>

#include <windows.h>

namespace win32 {
namespace cfb {

constexpr BYTE kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Sector numbers with a meaning of their own.
constexpr DWORD kMaxRegularSector = 0xFFFFFFFA;
constexpr DWORD kDifatSector = 0xFFFFFFFC;
constexpr DWORD kFatSector = 0xFFFFFFFD;
constexpr DWORD kEndOfChain = 0xFFFFFFFE;
constexpr DWORD kFreeSector = 0xFFFFFFFF;
constexpr DWORD kNoEntry = 0xFFFFFFFF;  // no sibling, no child

constexpr size_t kHeaderSize = 512;
constexpr size_t kHeaderDifatEntries = 109;
constexpr size_t kEntrySize = 128;
constexpr size_t kMiniSectorSize = 64;
constexpr ULONGLONG kMiniStreamCutoff = 4096;  // smaller streams live in the mini stream
constexpr size_t kNameBytes = 64;              // 31 characters and the terminator

// Header field offsets.
enum HeaderField : size_t {
    kMinorVersionAt = 24,
    kMajorVersionAt = 26,
    kByteOrderAt = 28,
    kSectorShiftAt = 30,
    kMiniSectorShiftAt = 32,
    kDirectorySectorCountAt = 40,
    kFatSectorCountAt = 44,
    kFirstDirectorySectorAt = 48,
    kMiniStreamCutoffAt = 56,
    kFirstMiniFatSectorAt = 60,
    kMiniFatSectorCountAt = 64,
    kFirstDifatSectorAt = 68,
    kDifatSectorCountAt = 72,
    kHeaderDifatAt = 76,
};

// Directory entry field offsets.
enum EntryField : size_t {
    kNameLengthAt = 64,
    kTypeAt = 66,
    kColorAt = 67,
    kLeftAt = 68,
    kRightAt = 72,
    kChildAt = 76,
    kClsidAt = 80,
    kStateBitsAt = 96,
    kCreationTimeAt = 100,
    kModifiedTimeAt = 108,
    kStartSectorAt = 116,
    kStreamSizeAt = 120,
};

enum EntryType : BYTE { kUnused = 0, kStorage = 1, kStream = 2, kRoot = 5 };
enum EntryColor : BYTE { kRed = 0, kBlack = 1 };

inline WORD Get16(const BYTE* p) { return (WORD)(p[0] | p[1] << 8); }
inline DWORD Get32(const BYTE* p) {
    return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24;
}
inline ULONGLONG Get64(const BYTE* p) { return Get32(p) | (ULONGLONG)Get32(p + 4) << 32; }

inline void Put16(BYTE* p, WORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}
inline void Put32(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i)
        p[i] = (BYTE)(v >> (8 * i));
}
inline void Put64(BYTE* p, ULONGLONG v) {
    Put32(p, (DWORD)v);
    Put32(p + 4, (DWORD)(v >> 32));
}

// A CLSID is stored as Data1, Data2, Data3 little-endian, then Data4's bytes.
inline CLSID GetClsid(const BYTE* p) {
    CLSID clsid;
    clsid.Data1 = Get32(p);
    clsid.Data2 = Get16(p + 4);
    clsid.Data3 = Get16(p + 6);
    std::memcpy(clsid.Data4, p + 8, 8);
    return clsid;
}
inline void PutClsid(BYTE* p, const CLSID& clsid) {
    Put32(p, clsid.Data1);
    Put16(p + 4, clsid.Data2);
    Put16(p + 6, clsid.Data3);
    std::memcpy(p + 8, clsid.Data4, 8);
}

inline FILETIME GetTime(const BYTE* p) { return FILETIME{Get32(p), Get32(p + 4)}; }
inline void PutTime(BYTE* p, const FILETIME& t) {
    Put32(p, t.dwLowDateTime);
    Put32(p + 4, t.dwHighDateTime);
}

}  // namespace cfb
}  // namespace win32
