// The global memory heap: blocks that a handle names, fixed (the handle is
// the block's address) or movable (GlobalLock gives the address, which may
// change while the block is unlocked).
#pragma once

#include "win32/types.h"

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_NOCOMPACT 0x0010
#define GMEM_NODISCARD 0x0020
#define GMEM_ZEROINIT 0x0040
#define GMEM_MODIFY 0x0080
#define GMEM_DISCARDABLE 0x0100
#define GMEM_NOT_BANKED 0x1000
#define GMEM_LOWER GMEM_NOT_BANKED
#define GMEM_SHARE 0x2000
#define GMEM_DDESHARE 0x2000
#define GMEM_NOTIFY 0x4000
#define GMEM_VALID_FLAGS 0x7F72
#define GMEM_INVALID_HANDLE 0x8000
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
// What GlobalFlags answers besides the flags above.
#define GMEM_DISCARDED 0x4000
#define GMEM_LOCKCOUNT 0x00FF

// Every block's bytes start as zero. A movable block of no bytes gives NULL
// from GlobalLock; a fixed one still has an address of its own. Failures
// answer NULL (0 for GlobalSize and GlobalUnlock, the handle for GlobalFree)
// and set the last error: ERROR_INVALID_HANDLE for a handle that is not a
// live block, ERROR_INVALID_PARAMETER for unknown flags, ERROR_NOT_ENOUGH_MEMORY
// when memory cannot be had or a block may not move, ERROR_NOT_LOCKED for
// GlobalUnlock of a block that is not locked. Every function may be called
// from any thread.
WINAPI_(HGLOBAL) GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// A fixed block, and a locked movable one, change size in place unless
// uFlags has GMEM_MOVEABLE: growing beyond the room the block has fails. A
// fixed block that moves gets a new handle (its new address) and the old one
// is no longer valid; a movable one keeps its handle, and an address that
// GlobalLock gave before the move stays readable until the last GlobalUnlock.
// GMEM_MODIFY changes attributes only: GMEM_DISCARDABLE is accepted and
// changes nothing (blocks are never discarded), and turning a fixed block
// movable is not supported (ERROR_INVALID_PARAMETER).
WINAPI_(HGLOBAL) GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
WINAPI_(SIZE_T) GlobalSize(HGLOBAL hMem);
// Adds one to a movable block's lock count; a fixed block's count stays 0.
WINAPI_(LPVOID) GlobalLock(HGLOBAL hMem);
// Nonzero while the block stays locked (and for a fixed block, which has no
// count); 0 with the last error ERROR_SUCCESS once the count reaches 0.
WINAPI_(BOOL) GlobalUnlock(HGLOBAL hMem);
// NULL once freed, locked or not.
WINAPI_(HGLOBAL) GlobalFree(HGLOBAL hMem);
// The lock count (GMEM_LOCKCOUNT), with GMEM_DISCARDED for a movable block
// of no bytes; GMEM_INVALID_HANDLE for a handle that is not a live block.
WINAPI_(UINT) GlobalFlags(HGLOBAL hMem);
