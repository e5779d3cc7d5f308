// The replacement of every global operator new and delete of a test
// executable, over malloc and free, with failure on demand.
#include "support/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <new>

namespace failing_new {
namespace {

// The size of the block malloc gave for p, at least what was asked.
size_t BlockSize(void* p) {
#ifdef _WIN32
    return _msize(p);
#else
    return malloc_usable_size(p);
#endif
}

// What is armed; read and changed under s_mutex once s_bArmed is set, so that
// the unarmed path costs one atomic load.
struct Plan {
    int64_t nPassing = 0;    // allocations that succeed before the first failure
    int64_t nFailing = 0;    // failures still to come; -1: no end
    bool bNothrowOnly = false;
};

std::mutex s_mutex;
Plan s_plan;
std::atomic<bool> s_bArmed{false};
std::atomic<bool> s_bFailed{false};
std::atomic<int64_t> s_nLive{0};
std::atomic<size_t> s_nLargest{0};
std::atomic<size_t> s_nBytes{0};
std::atomic<size_t> s_nPeakBytes{0};

void RaiseToAtLeast(std::atomic<size_t>& value, size_t n) {
    size_t nSeen = value.load();
    while (n > nSeen && !value.compare_exchange_weak(nSeen, n)) {
    }
}

void Arm(const Plan& plan) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_plan = plan;
    s_bFailed = false;
    s_bArmed = true;
}

// Whether this allocation is the one (or one of those) to fail.
bool ShouldFail(bool bNothrow) {
    if (!s_bArmed.load())
        return false;
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_bArmed.load() || (s_plan.bNothrowOnly && !bNothrow))
        return false;
    if (s_plan.nPassing > 0) {
        --s_plan.nPassing;
        return false;
    }
    if (s_plan.nFailing > 0 && --s_plan.nFailing == 0)
        s_bArmed = false;
    s_bFailed = true;
    return true;
}

void* Allocate(size_t nSize, bool bNothrow) {
    RaiseToAtLeast(s_nLargest, nSize);
    if (ShouldFail(bNothrow))
        return nullptr;
    void* p = std::malloc(nSize != 0 ? nSize : 1);
    if (p != nullptr) {
        ++s_nLive;
        RaiseToAtLeast(s_nPeakBytes, s_nBytes += BlockSize(p));
    }
    return p;
}

void* AllocateOrThrow(size_t nSize) {
    void* p = Allocate(nSize, false);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void Free(void* p) {
    if (p == nullptr)
        return;
    --s_nLive;
    s_nBytes -= BlockSize(p);
    std::free(p);
}

}  // namespace

void* Malloc(size_t nSize) {
    if (ShouldFail(true))
        return nullptr;
    return std::malloc(nSize != 0 ? nSize : 1);
}

void FailOnce(int64_t nIndex) {
    if (nIndex < 0)
        Stop();
    else
        Arm(Plan{nIndex, 1, false});
}

void FailAfter(int64_t nAllowed) {
    if (nAllowed < 0)
        Stop();
    else
        Arm(Plan{nAllowed, -1, false});
}

void FailNothrow(int64_t nCount) {
    if (nCount == 0)
        Stop();
    else
        Arm(Plan{0, nCount < 0 ? -1 : nCount, true});
}

void Stop() {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_bArmed = false;
}

bool HasFailed() { return s_bFailed.load(); }

bool CanFail() {
    FailNothrow(1);
    int* p = new (std::nothrow) int;
    Stop();
    delete p;
    return p == nullptr;
}

int64_t LiveAllocations() { return s_nLive.load(); }
size_t LargestRequest() { return s_nLargest.load(); }
void ResetLargestRequest() { s_nLargest = 0; }
size_t BytesInUse() { return s_nBytes.load(); }
size_t PeakBytes() { return s_nPeakBytes.load(); }
void ResetPeakBytes() { s_nPeakBytes = s_nBytes.load(); }

}  // namespace failing_new

void* operator new(size_t nSize) { return failing_new::AllocateOrThrow(nSize); }
void* operator new[](size_t nSize) { return failing_new::AllocateOrThrow(nSize); }
void* operator new(size_t nSize, const std::nothrow_t&) noexcept {
    return failing_new::Allocate(nSize, true);
}
void* operator new[](size_t nSize, const std::nothrow_t&) noexcept {
    return failing_new::Allocate(nSize, true);
}
void operator delete(void* p) noexcept { failing_new::Free(p); }
void operator delete[](void* p) noexcept { failing_new::Free(p); }
void operator delete(void* p, size_t) noexcept { failing_new::Free(p); }
void operator delete[](void* p, size_t) noexcept { failing_new::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { failing_new::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { failing_new::Free(p); }
