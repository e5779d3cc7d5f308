// The STGM rules of the structured storage: which modes a root, a stream and
// a sub-storage may be opened or created with, and what the bits mean.
#pragma once

#include <windows.h>

namespace win32 {

constexpr DWORD kAccessModes = 0x3;
constexpr DWORD kShareModes = 0x70;
constexpr DWORD kCommitFlags = STGC_OVERWRITE | STGC_ONLYIFCURRENT |
                               STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE | STGC_CONSOLIDATE;

inline DWORD AccessOf(DWORD grfMode) { return grfMode & kAccessModes; }
// No sharing flag means STGM_SHARE_DENY_NONE.
inline DWORD ShareOf(DWORD grfMode) {
    const DWORD share = grfMode & kShareModes;
    return share == 0 ? (DWORD)STGM_SHARE_DENY_NONE : share;
}
inline bool AllowsWrite(DWORD access) { return access == STGM_WRITE || access == STGM_READWRITE; }
inline bool AllowsRead(DWORD access) { return access == STGM_READ || access == STGM_READWRITE; }
inline bool DeniesRead(DWORD share) { return share == STGM_SHARE_DENY_READ || share == STGM_SHARE_EXCLUSIVE; }
inline bool DeniesWrite(DWORD share) { return share == STGM_SHARE_DENY_WRITE || share == STGM_SHARE_EXCLUSIVE; }

// A child stream (bStorage false) or sub-storage: STG_E_INVALIDFLAG for
// unknown bits, an access of 3, a sharing mode other than
// STGM_SHARE_EXCLUSIVE, STGM_CREATE when opening, and the root-only flags;
// STG_E_INVALIDFUNCTION for what children do not support (a transacted or
// delete-on-release stream, a priority or delete-on-release storage opened).
HRESULT CheckChildMode(DWORD grfMode, bool bStorage, bool bCreate);

// A root of StgCreateDocfile (bCreate) or StgOpenStorage; STG_E_INVALIDFLAG
// for any combination the rules below the flags' table refuse.
HRESULT CheckRootMode(DWORD grfMode, bool bCreate);

}  // namespace win32
