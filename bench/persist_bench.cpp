// Saving a loaded tree into a new memory stream and loading it back through
// IPersistStream, each beside a memcpy of as many bytes in the same run. The
// counter x_memcpy is the operation's time over the memcpy's: 4 means a
// quarter of memcpy's bandwidth. The load also saves each tree it loaded
// (not timed) and gives its time over that save's as x_save, and the loaded
// tree's memory as tree_bytes. The composed bytes are let go once they are
// in a tree or a stream, which the largest size needs.
#include <memory>

#include "bench/bench_support.h"

namespace {

using namespace bench;

// Seconds for nTimes copies of cb bytes into a buffer already in memory.
double MemcpySeconds(size_t cb, int64_t nTimes) {
    std::vector<BYTE> source(cb, 1), target(cb);
    std::memcpy(target.data(), source.data(), cb);
    cStopwatch watch;
    for (int64_t i = 0; i < nTimes; ++i) {
        std::memcpy(target.data(), source.data(), cb);
        benchmark::ClobberMemory();
    }
    return watch.Elapsed();
}

void ReportAgainstMemcpy(benchmark::State& state, size_t cb, double dSeconds, int n) {
    state.SetBytesProcessed((int64_t)cb * state.iterations());
    state.counters["per_event"] = PerEvent(n);
    state.counters["x_memcpy"] = dSeconds / MemcpySeconds(cb, state.iterations());
}

// Seconds to save pRoot into a new memory stream and release the stream.
double SaveSeconds(ICuemark* pRoot) {
    cStopwatch watch;
    IStream* pStream = NewMemoryStream();
    SaveInto(pRoot, pStream);
    pStream->Release();
    return watch.Elapsed();
}

void RunSave(benchmark::State& state, Shape shape) {
    const int n = (int)state.range(0);
    std::unique_ptr<cTreeImage> pImage(new cTreeImage(shape, n));
    const size_t cb = pImage->Bytes().size();
    ICuemark* pRoot = pImage->Load();
    pImage.reset();
    double dSeconds = 0;
    for (auto _ : state)
        dSeconds += SaveSeconds(pRoot);
    pRoot->Release();
    ReportAgainstMemcpy(state, cb, dSeconds, n);
}

void RunLoad(benchmark::State& state, Shape shape) {
    const int n = (int)state.range(0);
    std::unique_ptr<cTreeImage> pImage(new cTreeImage(shape, n));
    const size_t cb = pImage->Bytes().size();
    IStream* pStream = pImage->NewStream();
    pImage.reset();
    double dSeconds = 0, dSaveSeconds = 0;
    cTreeMemory memory;
    for (auto _ : state) {
        cStopwatch watch;
        ICuemark* pRoot = LoadFrom(pStream);
        dSeconds += watch.Elapsed();
        state.PauseTiming();
        memory.Whole();
        dSaveSeconds += SaveSeconds(pRoot);
        pRoot->Release();
        memory.Empty();
        state.ResumeTiming();
    }
    pStream->Release();
    ReportAgainstMemcpy(state, cb, dSeconds, n);
    state.counters["x_save"] = dSeconds / dSaveSeconds;
    memory.Report(state);
}

void BM_SaveFlat(benchmark::State& state) { RunSave(state, Shape::kFlat); }
void BM_SaveNested(benchmark::State& state) { RunSave(state, Shape::kNested); }
void BM_LoadFlat(benchmark::State& state) { RunLoad(state, Shape::kFlat); }
void BM_LoadNested(benchmark::State& state) { RunLoad(state, Shape::kNested); }
BENCHMARK(BM_SaveFlat)->Apply(SizesToTenMillion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveNested)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFlat)->Apply(SizesToTenMillion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadNested)->Apply(Sizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
