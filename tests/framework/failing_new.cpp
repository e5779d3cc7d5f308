// The replacement of every global operator new and delete of the test
// executable, over malloc and free, with failure on demand.
#include "failing_new.h"

#include <atomic>
#include <cstdlib>

namespace failing_new {
namespace {

std::atomic<int> s_nAllowed{-1};  // negative: never fail
std::atomic<int64_t> s_nLive{0};

void* Allocate(size_t nSize) {
    int nAllowed = s_nAllowed.load();
    while (nAllowed >= 0) {
        if (nAllowed == 0)
            return nullptr;
        if (s_nAllowed.compare_exchange_weak(nAllowed, nAllowed - 1))
            break;
    }
    void* p = std::malloc(nSize != 0 ? nSize : 1);
    if (p != nullptr)
        ++s_nLive;
    return p;
}

void Free(void* p) {
    if (p == nullptr)
        return;
    --s_nLive;
    std::free(p);
}

void* AllocateOrThrow(size_t nSize) {
    void* p = Allocate(nSize);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

}  // namespace

void FailAfter(int nAllowed) { s_nAllowed = nAllowed < 0 ? -1 : nAllowed; }
void Stop() { s_nAllowed = -1; }
int64_t LiveAllocations() { return s_nLive.load(); }

}  // namespace failing_new

void* operator new(size_t nSize) { return failing_new::AllocateOrThrow(nSize); }
void* operator new[](size_t nSize) { return failing_new::AllocateOrThrow(nSize); }
void* operator new(size_t nSize, const std::nothrow_t&) noexcept {
    return failing_new::Allocate(nSize);
}
void* operator new[](size_t nSize, const std::nothrow_t&) noexcept {
    return failing_new::Allocate(nSize);
}
void operator delete(void* p) noexcept { failing_new::Free(p); }
void operator delete[](void* p) noexcept { failing_new::Free(p); }
void operator delete(void* p, size_t) noexcept { failing_new::Free(p); }
void operator delete[](void* p, size_t) noexcept { failing_new::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { failing_new::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { failing_new::Free(p); }
