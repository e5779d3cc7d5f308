// The heap a default cuemark costs, pinned: its size with the block its weak
// references share, in one allocation. A change of these figures is a change of
// the memory every timeline takes, and belongs in the benchmarks' figures too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "cuemark/cuemark_object.h"
#include "support/live_objects.h"

namespace {

// Every block of this executable carries its requested size in front of it.
std::atomic<long long> g_nBlocks{0};
std::atomic<long long> g_nBytes{0};
const size_t kHeader = 16;  // keeps the blocks as aligned as malloc's

void* Allocate(size_t cb) noexcept {
    void* p = std::malloc(cb + kHeader);
    if (p == nullptr)
        return nullptr;
    *static_cast<size_t*>(p) = cb;
    ++g_nBlocks;
    g_nBytes += (long long)cb;
    return static_cast<char*>(p) + kHeader;
}

void Free(void* p) noexcept {
    if (p == nullptr)
        return;
    void* pBlock = static_cast<char*>(p) - kHeader;
    --g_nBlocks;
    g_nBytes -= (long long)*static_cast<size_t*>(pBlock);
    std::free(pBlock);
}

// What a default cuemark is made of: the cuemark and, in front of it, the
// block its weak references share, 288 bytes on 64-bit targets and 192 on
// 32-bit ones.
const size_t kBytesPerCuemark = sizeof(void*) == 8 ? 288 : 192;

class CuemarkLayout : public cLiveObjectTest {};

TEST_F(CuemarkLayout, ADefaultCuemarkIsItsPinnedBytes) {
    EXPECT_EQ(cCuemark::LifeRoom() + sizeof(cCuemark), kBytesPerCuemark);
}

// That one block is all it takes from the heap, and all it gives back,
// where its default name and description are shared from the string table
// (on Windows the string resources are copied into blocks of their own).
TEST_F(CuemarkLayout, ADefaultCuemarkTakesItsPinnedBytesInOneBlock) {
#ifdef _WIN32
    GTEST_SKIP() << "the default texts are copied from the string resources here";
#endif
    const int nCuemarks = 100;
    std::vector<cCuemark*> made;
    made.reserve(nCuemarks);
    const long long nBlocks = g_nBlocks, nBytes = g_nBytes;
    for (int i = 0; i < nCuemarks; ++i)
        made.push_back(new cCuemark);
    EXPECT_EQ(g_nBytes - nBytes, (long long)(nCuemarks * kBytesPerCuemark));
    EXPECT_EQ(g_nBlocks - nBlocks, nCuemarks);
    for (cCuemark* p : made)
        p->ExternalRelease();
    EXPECT_EQ(g_nBlocks, nBlocks);
    EXPECT_EQ(g_nBytes, nBytes);
}

}  // namespace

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
