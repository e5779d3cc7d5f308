// The blocks of the global memory heap as the streams and byte arrays on
// them see them: stream bytes whose growth follows the block's rules.
#pragma once

#include <memory>
#include <vector>

#include "frames.h"
#include "memory_stream.h"

namespace win32 {

// A block's bytes are data (its size is the block's size); mutex guards them
// with the lock count and the retired buffers.
struct GlobalBytes final : StreamBytes {
    explicit GlobalBytes(bool bFixedBlock) : bFixed(bFixedBlock) {}

    // A fixed block grows only within its room. A locked block that moves
    // keeps its old buffer, where the addresses GlobalLock gave still point,
    // until the last unlock.
    bool MakeRoom(size_t cb) override;
    // Gives back room only when the block may move.
    void Trim() override;
    // Moves the bytes to a buffer with room for cb, keeping the old buffer
    // while the block is locked.
    void Move(size_t cb);

    const bool bFixed;
    ULONG cLocks = 0;
    std::vector<std::vector<BYTE>> retired;
    HGLOBAL hGlobal = nullptr;  // guarded by the heap's mutex; NULL once freed
};

// The live block that hGlobal names, or null.
std::shared_ptr<GlobalBytes> FindGlobal(HGLOBAL hGlobal);
// A new movable block of no bytes with its handle in *phGlobal; null (and
// *phGlobal NULL) when memory cannot be had.
std::shared_ptr<GlobalBytes> NewGlobal(HGLOBAL* phGlobal);

// What a stream or byte array on a block keeps of it: the block's bytes,
// and whether the last object on them frees the block (as GlobalFree, if the
// handle still names these bytes then).
class GlobalOwner final : public StreamOrigin {
public:
    GlobalOwner(std::shared_ptr<GlobalBytes> pBytes, bool bDeleteOnRelease);
    ~GlobalOwner() override;
    std::u16string Name() const override { return std::u16string(); }
    // The block's handle as it is now: a fixed block that moved has a new one.
    HGLOBAL Handle() const;
    const std::shared_ptr<GlobalBytes>& Bytes() const { return m_pBytes; }

private:
    const std::shared_ptr<GlobalBytes> m_pBytes;
    const bool m_bDeleteOnRelease;
};

// Calls make(pOwner) with the owner of hGlobal's block (a new movable block
// when hGlobal is NULL) to make an object on it: E_INVALIDARG for a handle
// that is not a live block, E_OUTOFMEMORY, or what make answers. A new block
// is freed again when make fails.
template <class Make>
HRESULT MakeOnGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, Make&& make) {
    const bool bNew = !hGlobal;
    std::shared_ptr<GlobalBytes> pBytes = bNew ? NewGlobal(&hGlobal) : FindGlobal(hGlobal);
    if (!pBytes)
        return bNew ? E_OUTOFMEMORY : E_INVALIDARG;
    const HRESULT hr = ComFrame([&] {
        return make(std::make_shared<GlobalOwner>(pBytes, fDeleteOnRelease != FALSE));
    });
    if (FAILED(hr) && bNew)
        GlobalFree(hGlobal);
    return hr;
}

}  // namespace win32
