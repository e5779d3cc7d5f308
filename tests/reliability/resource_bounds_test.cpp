// Crafted streams against a memory budget: huge counts and lengths, deep
// nesting, cycles, shared sub-trees, a Stat that is missing or lies, reads
// that fall short or fail at any call. Each load, and whatever a host then
// does with a tree that loaded (copy, walk, save), costs memory in
// proportion to the bytes of the stream, never to what the stream claims.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "cuemark/client_data.h"
#include "support/failing_new.h"
#include "support/host.h"
#include "support/test_stream.h"

using namespace host;

namespace {

// Offsets in the record of a new cuemark (default name and description).
const size_t kDataSizeAt = 89;
const size_t kNameAt = 40;
const size_t kLinkCountAt = 105;
const size_t kSubEventCountAt = 107;
const size_t kListFieldsAt = 109;
const size_t kChildCountAt = 123;

// What a load and the use of what it loaded may cost: a fixed allowance for
// the archive and the objects of the smallest tree, and a share for every
// byte of the stream. A tree that shares its cuemarks within the bound may
// have more places than its bytes suggest; a copy makes a cuemark for each,
// so such a tree has an allowance for each place too.
size_t Budget(size_t nStreamBytes, size_t nSharedPlaces = 0) {
    return 256 * 1024 + 64 * nStreamBytes + 1024 * nSharedPlaces;
}

// The largest client data block asked for, through the allocation hook.
size_t s_nLargestBlock = 0;
void* RecordingAllocator(size_t cb) {
    s_nLargestBlock = std::max(s_nLargestBlock, cb);
    return std::malloc(cb);
}

class cRecord {
public:
    cRecord() {
        cRef<ICuemark> p(NewCuemark());
        m_leaf = SaveBytes(p.Get());
    }
    const Bytes& Leaf() const { return m_leaf; }
    Bytes Head() const { return Bytes(m_leaf.begin(), m_leaf.begin() + kSubEventCountAt); }
    Bytes ListFields() const {
        return Bytes(m_leaf.begin() + kListFieldsAt, m_leaf.begin() + kChildCountAt);
    }
    // The leaf with the bytes at nAt (nLength of them) replaced.
    Bytes Patched(size_t nAt, size_t nLength, const Bytes& by) const {
        Bytes b = m_leaf;
        b.erase(b.begin() + nAt, b.begin() + nAt + nLength);
        b.insert(b.begin() + nAt, by.begin(), by.end());
        return b;
    }

private:
    Bytes m_leaf;
};

void Put(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void PutW(Bytes& b, WORD w) { Put(b, {(BYTE)w, (BYTE)(w >> 8)}); }
const Bytes kFirstClass = {0xFF, 0xFF, 0x00, 0x00, 0x08, 0x00, 'c', 'C', 'u', 'e', 'm', 'a', 'r', 'k'};
const Bytes kHugeCount = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A chain of nLevels cuemarks below the root, as sub-events or as children.
Bytes Nested(const cRecord& r, size_t nLevels, bool bChildren) {
    Bytes b;
    for (size_t n = 0; n <= nLevels; ++n) {
        Put(b, r.Head());
        const bool bDeeper = n < nLevels;
        if (bChildren) {
            PutW(b, 0);
            Put(b, r.ListFields());
        }
        PutW(b, bDeeper ? 1 : 0);
        if (bDeeper)
            Put(b, n == 0 ? kFirstClass : Bytes{0x01, 0x80});
    }
    for (size_t n = 0; n <= nLevels; ++n) {
        if (!bChildren) {
            Put(b, r.ListFields());
            PutW(b, 0);
        }
    }
    return b;
}

// A root whose tree doubles at each of nLevels levels: every cuemark holds a
// new cuemark and then a back-reference to it, as children or as sub-events.
// A few bytes a level describe 2^nLevels places.
Bytes Doubling(const cRecord& r, int nLevels, bool bChildren, int nDepth = 0) {
    if (nDepth == nLevels)
        return r.Leaf();
    Bytes pair = nDepth == 0 ? kFirstClass : Bytes{0x01, 0x80};
    Put(pair, Doubling(r, nLevels, bChildren, nDepth + 1));
    PutW(pair, (WORD)(nDepth + 2));  // the object just read: class 1, depth d is d + 1
    Bytes b = r.Head();
    if (bChildren) {
        PutW(b, 0);
        Put(b, r.ListFields());
        PutW(b, 2);
        Put(b, pair);
    } else {
        PutW(b, 2);
        Put(b, pair);
        Put(b, r.ListFields());
        PutW(b, 0);
    }
    return b;
}

enum class Stat { honest, hidden, lying };

struct Measured {
    HRESULT hr;
    size_t nPeakBytes;
    double dSeconds;
    bool bWalkEnded;  // the walk with Next ended within kMaxWalk steps
};

// The places a loaded tree may have when its cuemarks are shared, and so the
// steps a walk over what a load left, refused or not, may take.
const int kMaxWalk = 1000000;

// A depth-first walk with Next over what the root holds; false when it did
// not end within kMaxWalk steps.
bool WalkEnds(ICuemark* pRoot) {
    cRef<IEnumCuemark> e;
    if (pRoot->EnumSubEvents(e.Put()) != CM_S_OK)
        return false;
    for (int i = 0; i <= kMaxWalk; ++i) {
        cRef<ICuemark> next;
        if (e->Next(1, next.Put(), nullptr) != S_OK)
            return true;
    }
    return false;
}

// Loads the bytes and, when that succeeds, copies and saves the tree; walks
// what the load left whatever its result (a failed load keeps what it read).
// The allocations are counted.
Measured LoadAndUse(const Bytes& bytes, Stat stat,
                    const std::function<void(cTestStream&)>& prepare = {}) {
    const auto start = std::chrono::steady_clock::now();
    s_nLargestBlock = 0;
    ClientDataAllocator pfnOld = SetClientDataAllocator(&RecordingAllocator);
    const size_t nBefore = failing_new::BytesInUse();
    failing_new::ResetPeakBytes();
    Measured m{S_OK, 0, 0, false};
    {
        cTestStream stream(bytes);
        if (stat == Stat::hidden)
            stream.HideLength();
        else if (stat == Stat::lying)
            stream.ClaimLength(0xFFFFFFFFull);
        if (prepare)
            prepare(stream);
        cRef<ICuemark> root(NewCuemark());
        m.hr = LoadFrom(root.Get(), &stream);
        if (m.hr == S_OK) {
            cRef<ICuemark> clone;
            root->Clone(clone.Put());
            SaveBytes(root.Get());
        }
        m.bWalkEnded = WalkEnds(root.Get());
        EXPECT_EQ(stream.References(), 1u);
    }
    SetClientDataAllocator(pfnOld);
    m.nPeakBytes = failing_new::PeakBytes() - nBefore + s_nLargestBlock;
    m.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CheckNothingAlive();
    return m;
}

class ResourceBounds : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_nLoads != 0)
                std::printf("worst of %d loads: %zu bytes at most, %.3f s at most\n", m_nLoads,
                        m_nWorstBytes, m_dWorstSeconds);
    }
    // Loads and uses the bytes under every kind of Stat; each must end in a
    // result within the budget of the stream's size.
    void Expect(const std::string& name, const Bytes& bytes, bool bLoads,
                size_t nSharedPlaces = 0) {
        for (Stat stat : {Stat::honest, Stat::hidden, Stat::lying}) {
            SCOPED_TRACE(name + (stat == Stat::hidden ? ", Stat missing"
                                 : stat == Stat::lying ? ", Stat claiming 4 GB" : ""));
            const Measured m = LoadAndUse(bytes, stat);
            Record(m);
            EXPECT_EQ(m.hr == S_OK, bLoads) << std::hex << m.hr;
            EXPECT_TRUE(m.hr == S_OK || FAILED(m.hr));
            EXPECT_TRUE(m.bWalkEnded) << "a walk over what the load left runs on";
            EXPECT_LE(m.nPeakBytes, Budget(bytes.size(), nSharedPlaces))
                << bytes.size() << " bytes of stream";
        }
    }
    void Record(const Measured& m) {
        ++m_nLoads;
        m_nWorstBytes = std::max(m_nWorstBytes, m.nPeakBytes);
        m_dWorstSeconds = std::max(m_dWorstSeconds, m.dSeconds);
    }

    cRecord m_record;
    int m_nLoads = 0;
    size_t m_nWorstBytes = 0;
    double m_dWorstSeconds = 0;
};

TEST_F(ResourceBounds, HugeCountsAndLengthsCostWhatTheStreamHolds) {
    const cRecord& r = m_record;
    Expect("a data block of 4 GB - 1", r.Patched(kDataSizeAt, 4, {0xFF, 0xFF, 0xFF, 0xFF}), false);
    Expect("a data block of 2 GB", r.Patched(kDataSizeAt, 4, {0x00, 0x00, 0x00, 0x80}), false);
    Expect("a name of 4 GB - 1", r.Patched(kNameAt, 9, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
           false);
    Expect("a wide name of 2^31 characters",
           r.Patched(kNameAt, 9, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80}), false);
    Expect("a link count of 4 G - 1", r.Patched(kLinkCountAt, 2, kHugeCount), false);
    Expect("a sub-event count of 4 G - 1", r.Patched(kSubEventCountAt, 2, kHugeCount), false);
    Expect("a child count of 4 G - 1", r.Patched(kChildCountAt, 2, kHugeCount), false);
}

TEST_F(ResourceBounds, DeepNestingAndCyclesAreRefusedCheaply) {
    const cRecord& r = m_record;
    Expect("256 levels of sub-events", Nested(r, 256, false), true);
    Expect("256 levels of children", Nested(r, 256, true), true);
    Expect("100000 levels of sub-events", Nested(r, 100000, false), false);
    Expect("100000 levels of children", Nested(r, 100000, true), false);
    Bytes cycle = r.Head();
    PutW(cycle, 1);
    Put(cycle, kFirstClass);
    Put(cycle, r.Head());
    PutW(cycle, 1);
    PutW(cycle, 2);  // its own sub-event
    Expect("a sub-event that is its own sub-event", cycle, false);
}

TEST_F(ResourceBounds, SharedSubTreesCostTheirObjectsOnce) {
    const cRecord& r = m_record;
    // A legitimate sharing: one cuemark in two places.
    Expect("a tree of 2^4 places", Doubling(r, 4, true), true);
    Expect("a tree of 2^4 places, as sub-events", Doubling(r, 4, false), true);
}

TEST_F(ResourceBounds, AFewBytesDescribingMillionsOfPlacesAreADamagedStream) {
    const cRecord& r = m_record;
    // 24 doubling levels: 2^25 - 1 places from 25 cuemarks in 3 KB. The
    // load is refused as the places read pass the bound, so what it keeps is
    // walked within the bound too.
    Expect("2^25 - 1 places as children", Doubling(r, 24, true), false);
    Expect("2^25 - 1 places as sub-events", Doubling(r, 24, false), false);
    // Up to 1,000,000 places are fine however shared, and so is any tree
    // with at most four places a cuemark.
    Expect("2^12 - 1 places as children", Doubling(r, 11, true), true, 4095);
    Expect("2^20 - 1 places as children", Doubling(r, 19, true), false);
}

// A tree built through the interfaces may share a cuemark on purpose; a copy
// makes one cuemark for each place, as many as there are up to the bound.
TEST_F(ResourceBounds, CloneCopiesEveryPlaceUpToTheBound) {
    auto chain = [](int nLevels) {
        std::vector<cRef<ICuemark>> levels;
        levels.emplace_back(NewCuemark());
        for (int i = 1; i <= nLevels; ++i) {
            levels.emplace_back(NewCuemark());
            cRef<ICuemarkChildren> children(
                Query<ICuemarkChildren>(levels[i - 1].Get(), IID_ICuemarkChildren));
            EXPECT_EQ(children->InsertChild(0, levels[i].Get()), CM_S_OK);
            EXPECT_EQ(children->InsertChild(1, levels[i].Get()), CM_S_OK);
        }
        return levels;
    };
    {
        // One child in two places is copied twice, as it always was.
        std::vector<cRef<ICuemark>> shared = chain(1);
        cRef<ICuemark> clone;
        ASSERT_EQ(shared[0]->Clone(clone.Put()), S_OK);
        cRef<ICuemarkChildren> children(Query<ICuemarkChildren>(clone.Get(), IID_ICuemarkChildren));
        cRef<ICuemark> first, second;
        ASSERT_EQ(children->GetChild(0, first.PutVoid()), CM_S_OK);
        ASSERT_EQ(children->GetChild(1, second.PutVoid()), CM_S_OK);
        EXPECT_NE(first.Get(), second.Get());
        EXPECT_TRUE(SameTree(clone.Get(), shared[0].Get(), false));
    }
    {
        // 2^22 - 1 places made of 22 cuemarks: refused before anything is made.
        std::vector<cRef<ICuemark>> wide = chain(21);
        failing_new::ResetPeakBytes();
        const size_t nBefore = failing_new::BytesInUse();
        ICuemark* pClone = reinterpret_cast<ICuemark*>(1);
        EXPECT_EQ(wide[0]->Clone(&pClone), CM_E_OUTOFMEMORY);
        EXPECT_EQ(pClone, nullptr);
        EXPECT_LE(failing_new::PeakBytes() - nBefore, 64 * 1024u);
    }
    CheckNothingAlive();
}

// Reads that fall short at every call, or fail or end early at any one call.
TEST_F(ResourceBounds, ShortAndFailingReadsAtEveryCall) {
    const Bytes record = [] {
        cRef<ICuemark> root(NewCuemark());
        VARIANT s = Seconds(1), d = Seconds(2);
        for (int i = 0; i < 3; ++i) {
            cRef<IUnknown> sub;
            EXPECT_EQ(root->CreateSubEvent(GUID_NULL, nullptr, &s, &d, sub.Put()), S_OK);
            s = Seconds(4 + i * 3);
        }
        const BYTE data[5000] = {1};
        EXPECT_EQ(root->SetData(data, sizeof data), CM_S_OK);
        return SaveBytes(root.Get());
    }();
    for (Stat stat : {Stat::honest, Stat::hidden}) {
        const Measured m = LoadAndUse(record, stat, [](cTestStream& s) { s.LimitEachReadTo(1); });
        Record(m);
        EXPECT_EQ(m.hr, S_OK);
        for (HRESULT hr : {STG_E_READFAULT, S_OK}) {
            for (int nCall = 0;; ++nCall) {
                SCOPED_TRACE("read call " + std::to_string(nCall) + " fails");
                ASSERT_LT(nCall, 100000);
                const Measured failed = LoadAndUse(record, stat, [&](cTestStream& s) {
                    s.LimitEachReadTo(7);
                    s.FailReadCall(nCall, hr);
                });
                Record(failed);
                EXPECT_LE(failed.nPeakBytes, Budget(record.size()));
                if (failed.hr == S_OK)
                    break;  // the failing call came after the last read
                EXPECT_TRUE(FAILED(failed.hr));
            }
        }
    }
}

}  // namespace

// More than 1,000,000 places, but no more than four a cuemark: a sound tree
// that loads whole.
TEST_F(ResourceBounds, AMillionPlacesOfFourEachLoad) {
    const LONG kDistinct = 250001;
    Bytes bytes;
    {
        cRef<ICuemark> root(NewCuemark());
        cRef<ICuemarkChildren> children(Query<ICuemarkChildren>(root.Get(), IID_ICuemarkChildren));
        for (LONG i = 0; i < kDistinct; ++i) {
            cRef<ICuemark> child(NewCuemark());
            for (LONG k = 0; k < 4; ++k)
                ASSERT_EQ(children->InsertChild(i * 4 + k, child.Get()), CM_S_OK);
        }
        bytes = SaveBytes(root.Get());
    }
    cTestStream stream(bytes);
    cRef<ICuemark> loaded(NewCuemark());
    EXPECT_EQ(LoadFrom(loaded.Get(), &stream), S_OK);
    cRef<ICuemarkChildren> children(Query<ICuemarkChildren>(loaded.Get(), IID_ICuemarkChildren));
    LONG nCount = 0;
    children->GetChildCount(&nCount);
    EXPECT_EQ(nCount, 4 * kDistinct);
}
