// Saving and loading a cuemark tree through IPersistStream on a memory stream:
// bytes per second for a flat list of N sub-events each holding one child.
#include <benchmark/benchmark.h>

#include "cuemark/cuemark_object.h"

namespace {

cCuemark* BuildTree(int n) {
    cCuemark* pRoot = new cCuemark;
    for (int i = 0; i < n; ++i) {
        cCuemark* pSub = new cCuemark;
        pSub->m_tcStart = cTimecode::FromSeconds(i * 2.0);
        pSub->m_tcDuration = cTimecode::FromSeconds(1.0);
        cCuemark* pChild = new cCuemark;
        pSub->m_children.Add(pChild);
        pChild->SetParentCuemark(pSub);
        pRoot->InsertSubEvent(pSub, nullptr);
    }
    return pRoot;
}

IStream* SaveToMemory(cCuemark* pRoot) {
    IStream* pStream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &pStream);
    pRoot->m_xPersistStream.Save(pStream, FALSE);
    return pStream;
}

ULONGLONG SizeOf(IStream* pStream) {
    STATSTG stat = {};
    pStream->Stat(&stat, STATFLAG_NONAME);
    return stat.cbSize.QuadPart;
}

void BM_SaveTree(benchmark::State& state) {
    cCuemark* pRoot = BuildTree((int)state.range(0));
    ULONGLONG cb = 0;
    for (auto _ : state) {
        IStream* pStream = SaveToMemory(pRoot);
        cb = SizeOf(pStream);
        pStream->Release();
    }
    state.SetBytesProcessed((int64_t)(cb * state.iterations()));
    pRoot->ExternalRelease();
}
BENCHMARK(BM_SaveTree)->RangeMultiplier(8)->Range(8, 4096);

void BM_LoadTree(benchmark::State& state) {
    cCuemark* pRoot = BuildTree((int)state.range(0));
    IStream* pStream = SaveToMemory(pRoot);
    pRoot->ExternalRelease();
    const ULONGLONG cb = SizeOf(pStream);
    for (auto _ : state) {
        LARGE_INTEGER zero = {};
        pStream->Seek(zero, STREAM_SEEK_SET, nullptr);
        cCuemark* pCopy = new cCuemark;
        benchmark::DoNotOptimize(pCopy->m_xPersistStream.Load(pStream));
        pCopy->ExternalRelease();
    }
    state.SetBytesProcessed((int64_t)(cb * state.iterations()));
    pStream->Release();
}
BENCHMARK(BM_LoadTree)->RangeMultiplier(8)->Range(8, 4096);

}  // namespace

BENCHMARK_MAIN();
