// The global memory heap: GlobalAlloc and its kin over a table of live blocks.
#include "global_memory.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "frames.h"

namespace win32 {

namespace {

// Every live block by its handle: a fixed block's handle is its address, a
// movable block's the address of its GlobalBytes.
struct Heap {
    std::mutex mutex;
    std::unordered_map<HGLOBAL, std::shared_ptr<GlobalBytes>> blocks;
};

Heap& TheHeap() {
    static Heap* const pHeap = new Heap;  // outlives every static object's last call
    return *pHeap;
}

// The block of hMem under the heap's lock; null with ERROR_INVALID_HANDLE set.
GlobalBytes* Lookup(Heap& heap, HGLOBAL hMem) {
    auto it = heap.blocks.find(hMem);
    if (it == heap.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second.get();
}

HGLOBAL HandleOf(GlobalBytes& bytes) {
    return bytes.bFixed ? static_cast<HGLOBAL>(bytes.data.data()) : static_cast<HGLOBAL>(&bytes);
}

constexpr UINT kAllocFlags = GMEM_MOVEABLE | GMEM_NOCOMPACT | GMEM_NODISCARD | GMEM_ZEROINIT |
                             GMEM_DISCARDABLE | GMEM_NOT_BANKED | GMEM_SHARE | GMEM_NOTIFY;

}  // namespace

bool GlobalBytes::MakeRoom(size_t cb) {
    if (cb <= data.capacity())
        return true;
    if (bFixed)
        return false;
    if (cLocks > 0)
        Move(std::max(cb, 2 * data.capacity()));
    return true;
}

void GlobalBytes::Trim() {
    if (!bFixed && cLocks == 0)
        data.shrink_to_fit();
}

// Everything that can fail comes before the first change.
void GlobalBytes::Move(size_t cb) {
    std::vector<BYTE> moved;
    moved.reserve(std::max<size_t>(cb, 1));
    moved.assign(data.begin(), data.end());
    if (cLocks > 0) {
        retired.reserve(retired.size() + 1);
        retired.push_back(std::move(data));
    }
    data.swap(moved);
}

std::shared_ptr<GlobalBytes> FindGlobal(HGLOBAL hGlobal) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    auto it = heap.blocks.find(hGlobal);
    return it == heap.blocks.end() ? nullptr : it->second;
}

// Makes a block of cb zero bytes and enters it in the heap; null when memory
// cannot be had.
static std::shared_ptr<GlobalBytes> Allocate(bool bFixed, size_t cb) {
    return Guarded<std::shared_ptr<GlobalBytes>>(nullptr, nullptr, [&] {
        auto pBytes = std::make_shared<GlobalBytes>(bFixed);
        if (bFixed)
            pBytes->data.reserve(std::max<size_t>(cb, 1));  // an address of its own
        pBytes->data.resize(cb);
        Heap& heap = TheHeap();
        std::lock_guard<std::mutex> lock(heap.mutex);
        pBytes->hGlobal = HandleOf(*pBytes);
        heap.blocks.emplace(pBytes->hGlobal, pBytes);
        return pBytes;
    });
}

std::shared_ptr<GlobalBytes> NewGlobal(HGLOBAL* phGlobal) {
    std::shared_ptr<GlobalBytes> pBytes = Allocate(false, 0);
    *phGlobal = pBytes ? pBytes->hGlobal : nullptr;
    return pBytes;
}

GlobalOwner::GlobalOwner(std::shared_ptr<GlobalBytes> pBytes, bool bDeleteOnRelease)
    : m_pBytes(std::move(pBytes)), m_bDeleteOnRelease(bDeleteOnRelease) {}

GlobalOwner::~GlobalOwner() {
    if (!m_bDeleteOnRelease)
        return;
    Heap& heap = TheHeap();
    std::shared_ptr<GlobalBytes> pFreed;  // destroyed after the lock goes
    std::lock_guard<std::mutex> lock(heap.mutex);
    auto it = heap.blocks.find(m_pBytes->hGlobal);
    if (it != heap.blocks.end() && it->second == m_pBytes) {
        pFreed = std::move(it->second);
        heap.blocks.erase(it);
        pFreed->hGlobal = nullptr;
    }
}

HGLOBAL GlobalOwner::Handle() const {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    return m_pBytes->hGlobal;
}

}  // namespace win32

using win32::GlobalBytes;

WINAPI_(HGLOBAL) GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    if ((uFlags & ~win32::kAllocFlags) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<GlobalBytes> pBytes = win32::Allocate((uFlags & GMEM_MOVEABLE) == 0, dwBytes);
    if (!pBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return pBytes->hGlobal;
}

WINAPI_(HGLOBAL) GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
    win32::Heap& heap = win32::TheHeap();
    std::lock_guard<std::mutex> heapLock(heap.mutex);
    GlobalBytes* pBytes = win32::Lookup(heap, hMem);
    if (!pBytes)
        return nullptr;
    if ((uFlags & GMEM_MODIFY) != 0) {
        if ((uFlags & ~(UINT)(GMEM_MODIFY | GMEM_MOVEABLE | GMEM_DISCARDABLE)) != 0 ||
            (pBytes->bFixed && (uFlags & GMEM_MOVEABLE) != 0)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        return hMem;
    }
    if ((uFlags & ~(UINT)(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_NOCOMPACT | GMEM_DISCARDABLE)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> bytesLock(pBytes->mutex);
    const bool bInPlace = dwBytes <= pBytes->data.capacity();
    const bool bMayMove = (uFlags & GMEM_MOVEABLE) != 0 || (!pBytes->bFixed && pBytes->cLocks == 0);
    if (!bInPlace && !bMayMove) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const bool bDone = win32::Guarded<bool>(false, false, [&] {
        if (!bInPlace && pBytes->bFixed) {
            // The handle is the address: the table entry moves with it. Room
            // is made first, so that nothing can fail once the entry is out.
            heap.blocks.reserve(heap.blocks.size() + 1);
            pBytes->Move(dwBytes);
            auto node = heap.blocks.extract(hMem);
            node.key() = pBytes->data.data();
            heap.blocks.insert(std::move(node));
            pBytes->hGlobal = pBytes->data.data();
        } else if (!bInPlace) {
            pBytes->Move(dwBytes);
        }
        pBytes->data.resize(dwBytes);
        if (!pBytes->bFixed && dwBytes < pBytes->data.capacity() / 2)
            pBytes->Trim();
        return true;
    });
    if (!bDone) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return pBytes->hGlobal;
}

WINAPI_(SIZE_T) GlobalSize(HGLOBAL hMem) {
    win32::Heap& heap = win32::TheHeap();
    std::lock_guard<std::mutex> heapLock(heap.mutex);
    GlobalBytes* pBytes = win32::Lookup(heap, hMem);
    if (!pBytes)
        return 0;
    std::lock_guard<std::mutex> bytesLock(pBytes->mutex);
    return pBytes->data.size();
}

WINAPI_(LPVOID) GlobalLock(HGLOBAL hMem) {
    win32::Heap& heap = win32::TheHeap();
    std::lock_guard<std::mutex> heapLock(heap.mutex);
    GlobalBytes* pBytes = win32::Lookup(heap, hMem);
    if (!pBytes)
        return nullptr;
    if (pBytes->bFixed)
        return hMem;
    std::lock_guard<std::mutex> bytesLock(pBytes->mutex);
    if (pBytes->data.empty())
        return nullptr;  // a movable block of no bytes has no address
    ++pBytes->cLocks;
    return pBytes->data.data();
}

WINAPI_(BOOL) GlobalUnlock(HGLOBAL hMem) {
    win32::Heap& heap = win32::TheHeap();
    std::lock_guard<std::mutex> heapLock(heap.mutex);
    GlobalBytes* pBytes = win32::Lookup(heap, hMem);
    if (!pBytes)
        return FALSE;
    if (pBytes->bFixed)
        return TRUE;
    std::vector<std::vector<BYTE>> retired;  // freed after the locks go
    std::lock_guard<std::mutex> bytesLock(pBytes->mutex);
    if (pBytes->cLocks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--pBytes->cLocks > 0)
        return TRUE;
    retired.swap(pBytes->retired);
    SetLastError(ERROR_SUCCESS);
    return FALSE;
}

WINAPI_(HGLOBAL) GlobalFree(HGLOBAL hMem) {
    win32::Heap& heap = win32::TheHeap();
    std::shared_ptr<GlobalBytes> pFreed;  // destroyed after the lock goes
    std::lock_guard<std::mutex> heapLock(heap.mutex);
    auto it = heap.blocks.find(hMem);
    if (it == heap.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return hMem;
    }
    pFreed = std::move(it->second);
    heap.blocks.erase(it);
    pFreed->hGlobal = nullptr;
    return nullptr;
}

WINAPI_(UINT) GlobalFlags(HGLOBAL hMem) {
    win32::Heap& heap = win32::TheHeap();
    std::lock_guard<std::mutex> heapLock(heap.mutex);
    GlobalBytes* pBytes = win32::Lookup(heap, hMem);
    if (!pBytes)
        return GMEM_INVALID_HANDLE;
    if (pBytes->bFixed)
        return 0;
    std::lock_guard<std::mutex> bytesLock(pBytes->mutex);
    return std::min<ULONG>(pBytes->cLocks, GMEM_LOCKCOUNT) | (pBytes->data.empty() ? GMEM_DISCARDED : 0);
}
