// ILockBytes, the byte array under a compound file, in the standard slot
// order; the byte array over a global memory block; and the storages kept in
// a byte array.
#pragma once

#include "win32/storage.h"

#define STG_S_CONVERTED ((HRESULT)0x00030200)

extern "C" const IID IID_ILockBytes;

struct ILockBytes : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ReadAt(ULARGE_INTEGER ulOffset, void* pv, ULONG cb,
                                             ULONG* pcbRead) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteAt(ULARGE_INTEGER ulOffset, const void* pv, ULONG cb,
                                              ULONG* pcbWritten) = 0;
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER cb) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                                 DWORD dwLockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                                   DWORD dwLockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
};
typedef ILockBytes* LPLOCKBYTES;

// A byte array over the bytes of a global memory block, as
// CreateStreamOnHGlobal makes a stream: the block's size, a new movable block
// when hGlobal is NULL, freed by the last release with fDeleteOnRelease.
// Offsets and sizes stay below 4 GB: a read there finds nothing, a write
// gives STG_E_MEDIUMFULL and SetSize STG_E_INVALIDFUNCTION. Reading past the
// end gives what there is; writing past it fills the gap with zero bytes.
// Flush does nothing; region locks are not supported (STG_E_INVALIDFUNCTION).
STDAPI CreateILockBytesOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPLOCKBYTES* pplkbyt);
// E_INVALIDARG for a byte array that CreateILockBytesOnHGlobal did not make.
STDAPI GetHGlobalFromILockBytes(LPLOCKBYTES plkbyt, HGLOBAL* phglobal);

// A compound file kept in a byte array: the whole array is read when the
// storage is opened and written whole (WriteAt from offset 0, SetSize,
// Flush) as a file storage writes its file. The array counts as existing, so
// creating needs STGM_CREATE (replace its bytes) or STGM_CONVERT (keep them
// as the stream "CONTENTS" and answer STG_S_CONVERTED); without either,
// STG_E_FILEALREADYEXISTS. In transacted mode nothing reaches the array
// before the root's Commit. Share modes are accepted and not enforced, as
// the array itself decides who shares it.
STDAPI StgCreateDocfileOnILockBytes(ILockBytes* plkbyt, DWORD grfMode, DWORD reserved,
                                    IStorage** ppstgOpen);
STDAPI StgOpenStorageOnILockBytes(ILockBytes* plkbyt, IStorage* pstgPriority, DWORD grfMode,
                                  SNB snbExclude, DWORD reserved, IStorage** ppstgOpen);
// S_OK when the array holds a compound file, S_FALSE when it does not.
STDAPI StgIsStorageILockBytes(ILockBytes* plkbyt);
