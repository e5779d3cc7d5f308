// The replacement of every global operator new and delete of a persistence
// test executable, over malloc and free, refusing one chosen allocation.
#include "failing_alloc.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace failing_alloc {
namespace {

std::atomic<long> s_nCountdown{-1};  // negative: nothing armed
std::atomic<bool> s_bFailed{false};

void* Allocate(size_t nSize) {
    if (s_nCountdown.load() >= 0 && s_nCountdown.fetch_sub(1) == 0) {
        s_bFailed = true;
        return nullptr;
    }
    return std::malloc(nSize != 0 ? nSize : 1);
}

void* AllocateOrThrow(size_t nSize) {
    void* p = Allocate(nSize);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

}  // namespace

void FailNth(long nNumber) {
    s_bFailed = false;
    s_nCountdown = nNumber;
}
void Stop() { s_nCountdown = -1; }
bool HasFailed() { return s_bFailed.load(); }

}  // namespace failing_alloc

void* operator new(size_t nSize) { return failing_alloc::AllocateOrThrow(nSize); }
void* operator new[](size_t nSize) { return failing_alloc::AllocateOrThrow(nSize); }
void* operator new(size_t nSize, const std::nothrow_t&) noexcept {
    return failing_alloc::Allocate(nSize);
}
void* operator new[](size_t nSize, const std::nothrow_t&) noexcept {
    return failing_alloc::Allocate(nSize);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
