// The replaced global operator new and delete behind LiveHeap: each block
// carries its size in a header in front of it.
#include "bench/counting_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> s_nBlocks{0};
std::atomic<int64_t> s_nBytes{0};

// 16 bytes keep the block as aligned as malloc's.
const size_t kHeader = 16;

void* Allocate(size_t cb) noexcept {
    void* p = std::malloc(cb + kHeader);
    if (p == nullptr)
        return nullptr;
    *static_cast<size_t*>(p) = cb;
    s_nBlocks.fetch_add(1, std::memory_order_relaxed);
    s_nBytes.fetch_add((int64_t)cb, std::memory_order_relaxed);
    return static_cast<char*>(p) + kHeader;
}

void Free(void* p) noexcept {
    if (p == nullptr)
        return;
    void* pBlock = static_cast<char*>(p) - kHeader;
    s_nBlocks.fetch_sub(1, std::memory_order_relaxed);
    s_nBytes.fetch_sub((int64_t) * static_cast<size_t*>(pBlock), std::memory_order_relaxed);
    std::free(pBlock);
}

}  // namespace

bench::cHeapCount bench::LiveHeap() { return {s_nBlocks.load(), s_nBytes.load()}; }

void* operator new(size_t cb) {
    if (void* p = Allocate(cb))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t cb) { return operator new(cb); }
void* operator new(size_t cb, const std::nothrow_t&) noexcept { return Allocate(cb); }
void* operator new[](size_t cb, const std::nothrow_t&) noexcept { return Allocate(cb); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
