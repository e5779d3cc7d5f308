// MemoryStream: a growable IStream over bytes held in memory. It is the stream
// of CreateStreamOnHGlobal and of every element of a storage.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include "counted_object.h"
#include "frames.h"

namespace win32 {

// The bytes of one stream, shared by every stream object open on them (a
// stream, its clones, and the storage element or memory block that holds
// them). The bytes of a memory block decide for themselves how they grow.
struct StreamBytes {
    virtual ~StreamBytes() = default;
    // Called under mutex before data grows to cb bytes; false when it cannot
    // grow so far. May throw std::bad_alloc.
    virtual bool MakeRoom(size_t cb) {
        (void)cb;
        return true;
    }
    // Called under mutex after data shrank.
    virtual void Trim() { data.shrink_to_fit(); }

    std::mutex mutex;
    std::vector<BYTE> data;
};

// What a stream opened from a storage keeps of its element: the element's name
// as it is now, and, for as long as the origin lives, the element's open mark.
class StreamOrigin {
public:
    virtual ~StreamOrigin() = default;
    virtual std::u16string Name() const = 0;
    // Whether a call may run (bChange: one that changes the bytes): S_OK, or
    // the failure the call gives, such as STG_E_REVERTED once the stream's
    // element is lost.
    virtual HRESULT Admit(bool bChange) const {
        (void)bChange;
        return S_OK;
    }
    // A stream of a storage in simple mode (STGM_SIMPLE) can be neither
    // cloned nor copied from, and its Stat gives no name; one opened (not
    // made) keeps its size: no SetSize to another, no seek or write past its
    // end.
    enum class Simple { kNo, kMade, kOpened };
    virtual Simple SimpleMode() const { return Simple::kNo; }
};

// Answered by QueryInterface of a memory stream alone.
extern const IID kIID_MemoryStream;

// Each object has its own seek position; the bytes and the origin are shared
// with its clones. The access bits of grfMode decide whether Read and Write
// are allowed (STG_E_ACCESSDENIED otherwise). Every method may be called from
// any thread.

class MemoryStream final : public CountedObject<MemoryStream, IStream, &IID_ISequentialStream,
                                                &IID_IStream, &kIID_MemoryStream> {
public:
    // The largest size a memory stream grows to; growing beyond it gives
    // STG_E_MEDIUMFULL.
    static constexpr ULONGLONG kMaxSize = 0xFFFFFFFFu;

    // Makes a stream with one reference in *ppstm; origin may be null.
    static HRESULT Create(std::shared_ptr<StreamBytes> pBytes, DWORD grfMode,
                          std::shared_ptr<StreamOrigin> pOrigin, IStream** ppstm);
    // Makes a read-write stream of CreateStreamOnHGlobal, whose origin holds
    // the memory block: its positions stay below 4 GB (STG_E_SEEKERROR).
    static HRESULT CreateOnGlobal(std::shared_ptr<StreamBytes> pBytes,
                                  std::shared_ptr<StreamOrigin> pOrigin, IStream** ppstm);
    // The memory stream behind pstm, or null when pstm is not one; adds no
    // reference.
    static MemoryStream* FromInterface(IStream* pstm);
    const StreamOrigin* Origin() const { return m_pOrigin.get(); }

    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                   ULARGE_INTEGER* plibNewPosition) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) override;
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                     ULARGE_INTEGER* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) override;
    HRESULT STDMETHODCALLTYPE Revert() override;
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                         DWORD dwLockType) override;
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                           DWORD dwLockType) override;
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override;

private:
    MemoryStream(std::shared_ptr<StreamBytes> pBytes, DWORD grfMode,
                 std::shared_ptr<StreamOrigin> pOrigin, bool bGlobal, ULONGLONG uPosition);
    ~MemoryStream() = default;
    friend CountedObject;

    bool CanRead() const;
    bool CanWrite() const;
    HRESULT Admit(bool bChange) const { return m_pOrigin ? m_pOrigin->Admit(bChange) : S_OK; }
    StreamOrigin::Simple SimpleMode() const {
        return m_pOrigin ? m_pOrigin->SimpleMode() : StreamOrigin::Simple::kNo;
    }
    bool KeepsItsSize() const { return SimpleMode() == StreamOrigin::Simple::kOpened; }

    const std::shared_ptr<StreamBytes> m_pBytes;
    const DWORD m_grfMode;
    const std::shared_ptr<StreamOrigin> m_pOrigin;
    const bool m_bGlobal;   // made by CreateOnGlobal
    ULONGLONG m_uPosition;  // guarded by m_pBytes->mutex
};

// Copies text into a new CoTaskMemAlloc block with a terminator; NULL when the
// block cannot be had.
LPOLESTR DuplicateTaskString(const std::u16string& text);

// The Stat that streams and storages share: STG_E_INVALIDPOINTER for a null
// pstatstg, STG_E_INVALIDFLAG for a flag other than STATFLAG_DEFAULT or
// STATFLAG_NONAME. With STATFLAG_DEFAULT the name is pOrigin's (empty without
// one) in task memory the caller frees. fill(stat) adds what is the object's
// own; *pstatstg is written only when all of it succeeds.
template <class Fill>
HRESULT StatElement(STATSTG* pstatstg, DWORD grfStatFlag, const StreamOrigin* pOrigin, DWORD type,
                    DWORD grfMode, Fill&& fill) {
    if (!pstatstg)
        return STG_E_INVALIDPOINTER;
    if (grfStatFlag != STATFLAG_DEFAULT && grfStatFlag != STATFLAG_NONAME)
        return STG_E_INVALIDFLAG;
    return ComFrame([&] {
        STATSTG stat;
        std::memset(&stat, 0, sizeof stat);
        if (grfStatFlag == STATFLAG_DEFAULT) {
            stat.pwcsName = DuplicateTaskString(pOrigin ? pOrigin->Name() : std::u16string());
            if (!stat.pwcsName)
                return E_OUTOFMEMORY;
        }
        stat.type = type;
        stat.grfMode = grfMode;
        fill(stat);
        *pstatstg = stat;
        return S_OK;
    });
}

}  // namespace win32
