// What the benchmarks share: cuemarks made and driven the way a host does it
// (the class object, ICuemark, IEnumCuemark, IPersistStream on a memory
// stream), trees of N events built by CreateSubEvent under a time budget, and
// the same trees given as saved bytes, which load in linear time whatever the
// cost of building them.
//
// Shapes: "flat" is N sub-events of the root, event i from 2i s lasting 1 s;
// "nested" is N / 10 containers of the root, container c from 20c s, each
// with 10 sub-events, event j of it from 20c + 2j s lasting 1 s.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <cuemark/cuemark.h>

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

namespace bench {

enum class Shape { kFlat, kNested };
const int kPerContainer = 10;

inline VARIANT Seconds(double dSeconds) {
    VARIANT v = {};
    v.vt = VT_R8;
    v.dblVal = dSeconds;
    return v;
}

// A new cuemark from the module's class object, as a host gets it.
inline ICuemark* NewCuemark() {
    static IClassFactory* s_pFactory = [] {
        IClassFactory* pFactory = nullptr;
        DllGetClassObject(CLSID_Cuemark, IID_IClassFactory, (void**)&pFactory);
        return pFactory;
    }();
    ICuemark* pCuemark = nullptr;
    if (s_pFactory == nullptr ||
        FAILED(s_pFactory->CreateInstance(nullptr, IID_ICuemark, (void**)&pCuemark)))
        std::abort();
    return pCuemark;
}

// A sub-event of pParent through CreateSubEvent; the caller's reference is
// returned when ppSub is given, released otherwise.
inline HRESULT AddSubEvent(ICuemark* pParent, double dStart, double dDuration,
                           ICuemark** ppSub = nullptr) {
    static BSTR s_bstrName = SysAllocString(OLESTR("event"));
    VARIANT start = Seconds(dStart), duration = Seconds(dDuration);
    IUnknown* pUnk = nullptr;
    HRESULT hr = pParent->CreateSubEvent(GUID{}, s_bstrName, &start, &duration, &pUnk);
    if (FAILED(hr))
        return hr;
    if (ppSub != nullptr)
        pUnk->QueryInterface(IID_ICuemark, (void**)ppSub);
    pUnk->Release();
    return hr;
}

// Seconds given to each build before it stops early;
// CUEMARK_BENCH_BUDGET overrides the default of 60.
inline double BudgetSeconds() {
    const char* psz = std::getenv("CUEMARK_BENCH_BUDGET");
    return psz != nullptr ? std::atof(psz) : 60.0;
}

class cStopwatch {
public:
    double Elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// The order in which the events of a build are created: slot k of `order`
// is created k-th. Time order is 0, 1, 2...; random order a fixed shuffle.
inline std::vector<int> BuildOrder(int n, bool bRandom, unsigned nSeed = 1) {
    std::vector<int> order((size_t)n);
    std::iota(order.begin(), order.end(), 0);
    if (bRandom)
        std::shuffle(order.begin(), order.end(), std::mt19937(nSeed));
    return order;
}

// Builds a tree of the shape into pRoot through CreateSubEvent, containers and
// their sub-events each in the given order. Returns the number of events made
// (containers included) before the budget ran out, or all of them.
inline int64_t BuildTree(ICuemark* pRoot, Shape shape, int n, bool bRandom, double dBudget) {
    cStopwatch watch;
    int64_t nMade = 0;
    if (shape == Shape::kFlat) {
        for (int slot : BuildOrder(n, bRandom)) {
            if (FAILED(AddSubEvent(pRoot, slot * 2.0, 1.0)))
                std::abort();
            if ((++nMade & 1023) == 0 && watch.Elapsed() > dBudget)
                return nMade;
        }
        return nMade;
    }
    const int nContainers = n / kPerContainer;
    for (int c : BuildOrder(nContainers, bRandom)) {
        ICuemark* pContainer = nullptr;
        if (FAILED(AddSubEvent(pRoot, c * 20.0, 19.0, &pContainer)))
            std::abort();
        ++nMade;
        for (int j : BuildOrder(kPerContainer, bRandom, (unsigned)c + 2)) {
            if (FAILED(AddSubEvent(pContainer, c * 20.0 + j * 2.0, 1.0)))
                std::abort();
            ++nMade;
        }
        pContainer->Release();
        if ((c & 63) == 0 && watch.Elapsed() > dBudget)
            return nMade;
    }
    return nMade;
}

inline IStream* NewMemoryStream() {
    IStream* pStream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &pStream)))
        std::abort();
    return pStream;
}

inline void Rewind(IStream* pStream) {
    LARGE_INTEGER zero = {};
    pStream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

inline std::vector<BYTE> BytesOf(IStream* pStream) {
    STATSTG stat = {};
    pStream->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes((size_t)stat.cbSize.QuadPart);
    Rewind(pStream);
    ULONG cbRead = 0;
    pStream->Read(bytes.data(), (ULONG)bytes.size(), &cbRead);
    return bytes;
}

inline IPersistStream* PersistOf(ICuemark* pCuemark) {
    IPersistStream* pPersist = nullptr;
    pCuemark->QueryInterface(IID_IPersistStream, (void**)&pPersist);
    return pPersist;
}

inline void SaveInto(ICuemark* pCuemark, IStream* pStream) {
    IPersistStream* pPersist = PersistOf(pCuemark);
    if (FAILED(pPersist->Save(pStream, FALSE)))
        std::abort();
    pPersist->Release();
}

// A new cuemark loaded from the stream, from its start.
inline ICuemark* LoadFrom(IStream* pStream) {
    Rewind(pStream);
    ICuemark* pRoot = NewCuemark();
    IPersistStream* pPersist = PersistOf(pRoot);
    if (FAILED(pPersist->Load(pStream)))
        std::abort();
    pPersist->Release();
    return pRoot;
}

// The saved bytes of a tree of the shape, composed from the record of one
// default cuemark as the module writes it (125 bytes): the ID at offset 4,
// the start's seconds at 69, the duration's at 81, the sub-event count at
// 107. Every event gets its own ID, so each list holds distinct IDs.
class cTreeImage {
public:
    cTreeImage(Shape shape, int n) {
        ICuemark* pLeaf = NewCuemark();
        IStream* pStream = NewMemoryStream();
        SaveInto(pLeaf, pStream);
        m_leaf = BytesOf(pStream);
        pStream->Release();
        pLeaf->Release();
        if (m_leaf.size() != kLeafSize)
            std::abort();

        Head(0, 0, 0);
        if (shape == Shape::kFlat) {
            Count((DWORD)n);
            for (int i = 0; i < n; ++i) {
                Tag(i == 0);
                Leaf(i * 2.0, 1.0);
            }
        } else {
            const int nContainers = n / kPerContainer;
            Count((DWORD)nContainers);
            for (int c = 0; c < nContainers; ++c) {
                Tag(c == 0);
                Head(c * 20.0, 19.0, ++m_lNextID);
                Count(kPerContainer);
                for (int j = 0; j < kPerContainer; ++j) {
                    Tag(false);
                    Leaf(c * 20.0 + j * 2.0, 1.0);
                }
                Tail();
            }
        }
        Tail();
    }

    const std::vector<BYTE>& Bytes() const { return m_bytes; }

    // A memory stream holding the bytes, positioned at its start.
    IStream* NewStream() const {
        IStream* pStream = NewMemoryStream();
        pStream->Write(m_bytes.data(), (ULONG)m_bytes.size(), nullptr);
        Rewind(pStream);
        return pStream;
    }

    // A new cuemark loaded from the bytes.
    ICuemark* Load() const {
        IStream* pStream = NewStream();
        ICuemark* pRoot = LoadFrom(pStream);
        pStream->Release();
        return pRoot;
    }

private:
    static const size_t kLeafSize = 125;
    static const size_t kIDOffset = 4;
    static const size_t kStartOffset = 69;
    static const size_t kDurationOffset = 81;
    static const size_t kSubEventCountOffset = 107;

    void Append(const void* p, size_t cb) {
        const BYTE* pb = static_cast<const BYTE*>(p);
        m_bytes.insert(m_bytes.end(), pb, pb + cb);
    }
    void Word(WORD w) { Append(&w, 2); }
    void Count(DWORD n) {
        if (n < 0xFFFF) {
            Word((WORD)n);
        } else {
            Word(0xFFFF);
            Append(&n, 4);
        }
    }
    // The first element names the class; the others refer to it (index 1).
    void Tag(bool bFirst) {
        if (bFirst) {
            static const BYTE kClass[] = {0xFF, 0xFF, 0, 0, 8, 0, 'c', 'C', 'u', 'e', 'm', 'a', 'r', 'k'};
            Append(kClass, sizeof kClass);
        } else {
            Word(0x8001);
        }
    }
    // A record up to its sub-event count, with its own ID and times.
    void Head(double dStart, double dDuration, LONG lID) {
        size_t at = m_bytes.size();
        Append(m_leaf.data(), kSubEventCountOffset);
        std::memcpy(&m_bytes[at + kIDOffset], &lID, 4);
        std::memcpy(&m_bytes[at + kStartOffset], &dStart, 8);
        std::memcpy(&m_bytes[at + kDurationOffset], &dDuration, 8);
    }
    // The rest of a record after its sub-events.
    void Tail() { Append(m_leaf.data() + kSubEventCountOffset + 2, kLeafSize - kSubEventCountOffset - 2); }
    void Leaf(double dStart, double dDuration) {
        Head(dStart, dDuration, ++m_lNextID);
        Word(0);
        Tail();
    }

    std::vector<BYTE> m_leaf;
    std::vector<BYTE> m_bytes;
    LONG m_lNextID = 0;
};

// Sizes of the benchmarks: 1,000 to 1,000,000 events.
inline void Sizes(benchmark::internal::Benchmark* b) {
    for (int n : {1000, 10000, 100000, 1000000})
        b->Arg(n);
}

// The same and 10,000,000, for building, saving, loading, copying and
// releasing, whose largest trees take a few GB (see README).
inline void SizesToTenMillion(benchmark::internal::Benchmark* b) {
    Sizes(b);
    b->Arg(10000000);
}

// Bytes the allocator holds in blocks in use, their headers included.
inline int64_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return (int64_t)(info.uordblks + info.hblkhd);
}

// The memory of the tree a benchmark makes in each iteration, as the counter
// tree_bytes: the heap's growth from Empty() (before the first tree and after
// each release) to Whole() (once the tree is made). Both belong where the
// timing is paused.
class cTreeMemory {
public:
    void Empty() { m_nBase = HeapInUse(); }
    void Whole() { m_nBytes = HeapInUse() - m_nBase; }
    void Report(benchmark::State& state) const {
        state.counters["tree_bytes"] = benchmark::Counter(
            (double)m_nBytes, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    }

private:
    int64_t m_nBase = HeapInUse();
    int64_t m_nBytes = 0;
};

// Per-event time as a counter: seconds per event over all iterations.
inline benchmark::Counter PerEvent(double nEvents) {
    return benchmark::Counter(nEvents, benchmark::Counter::kIsIterationInvariantRate |
                                           benchmark::Counter::kInvert);
}

}  // namespace bench
