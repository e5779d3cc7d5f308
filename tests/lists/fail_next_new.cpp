// The replacement of the global operator new and delete of the test
// executable, over malloc and free, with one failure on demand.
#include "fail_next_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace fail_next_new {
namespace {

std::atomic<int> s_nUntilFailure{0};  // 0: no failure pending

void* Allocate(size_t nSize) {
    int n = s_nUntilFailure.load();
    while (n > 0 && !s_nUntilFailure.compare_exchange_weak(n, n - 1)) {
    }
    if (n == 1)
        return nullptr;
    return std::malloc(nSize != 0 ? nSize : 1);
}

void* AllocateOrThrow(size_t nSize) {
    void* p = Allocate(nSize);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

}  // namespace

void FailNth(int n) { s_nUntilFailure = n > 0 ? n : 0; }
void Cancel() { s_nUntilFailure = 0; }

}  // namespace fail_next_new

void* operator new(size_t nSize) { return fail_next_new::AllocateOrThrow(nSize); }
void* operator new[](size_t nSize) { return fail_next_new::AllocateOrThrow(nSize); }
void* operator new(size_t nSize, const std::nothrow_t&) noexcept {
    return fail_next_new::Allocate(nSize);
}
void* operator new[](size_t nSize, const std::nothrow_t&) noexcept {
    return fail_next_new::Allocate(nSize);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
