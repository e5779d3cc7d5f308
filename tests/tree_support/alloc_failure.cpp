// The replaced global allocation functions behind cAllocationFailure.
#include "tree_support/alloc_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int> s_nCountdown{-1};  // -1: disarmed
std::atomic<bool> s_bFired{false};

void* Allocate(std::size_t cb) {
    int n = s_nCountdown.load();
    while (n >= 0) {
        if (s_nCountdown.compare_exchange_weak(n, n - 1)) {
            if (n == 0) {
                s_bFired = true;
                throw std::bad_alloc();
            }
            break;
        }
    }
    void* p = std::malloc(cb != 0 ? cb : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

}  // namespace

cAllocationFailure::cAllocationFailure(int n) {
    s_bFired = false;
    s_nCountdown = n;
}

cAllocationFailure::~cAllocationFailure() { s_nCountdown = -1; }

bool cAllocationFailure::Fired() { return s_bFired.load(); }

void* operator new(std::size_t cb) { return Allocate(cb); }
void* operator new[](std::size_t cb) { return Allocate(cb); }
void* operator new(std::size_t cb, const std::nothrow_t&) noexcept {
    try {
        return Allocate(cb);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t cb, const std::nothrow_t&) noexcept {
    try {
        return Allocate(cb);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
