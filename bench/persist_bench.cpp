// Saving a loaded tree into a new memory stream and loading it back through
// IPersistStream, each beside a memcpy of the same bytes in the same run. The
// counter x_memcpy is the operation's time over the memcpy's: 4 means a
// quarter of memcpy's bandwidth.
#include "bench/bench_support.h"

namespace {

using namespace bench;

// Seconds for nTimes copies of the bytes into a buffer already in memory.
double MemcpySeconds(const std::vector<BYTE>& bytes, int64_t nTimes) {
    std::vector<BYTE> target(bytes.size());
    std::memcpy(target.data(), bytes.data(), bytes.size());
    cStopwatch watch;
    for (int64_t i = 0; i < nTimes; ++i) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    return watch.Elapsed();
}

void ReportAgainstMemcpy(benchmark::State& state, const std::vector<BYTE>& bytes,
                         double dSeconds, int n) {
    state.SetBytesProcessed((int64_t)bytes.size() * state.iterations());
    state.counters["per_event"] = PerEvent(n);
    state.counters["x_memcpy"] = dSeconds / MemcpySeconds(bytes, state.iterations());
}

void RunSave(benchmark::State& state, Shape shape) {
    const int n = (int)state.range(0);
    const cTreeImage image(shape, n);
    ICuemark* pRoot = image.Load();
    double dSeconds = 0;
    for (auto _ : state) {
        cStopwatch watch;
        IStream* pStream = NewMemoryStream();
        SaveInto(pRoot, pStream);
        pStream->Release();
        dSeconds += watch.Elapsed();
    }
    ReportAgainstMemcpy(state, image.Bytes(), dSeconds, n);
    pRoot->Release();
}

void RunLoad(benchmark::State& state, Shape shape) {
    const int n = (int)state.range(0);
    const cTreeImage image(shape, n);
    IStream* pStream = image.NewStream();
    double dSeconds = 0;
    for (auto _ : state) {
        cStopwatch watch;
        Rewind(pStream);
        ICuemark* pRoot = NewCuemark();
        IPersistStream* pPersist = PersistOf(pRoot);
        if (FAILED(pPersist->Load(pStream)))
            std::abort();
        pPersist->Release();
        dSeconds += watch.Elapsed();
        state.PauseTiming();
        pRoot->Release();
        state.ResumeTiming();
    }
    pStream->Release();
    ReportAgainstMemcpy(state, image.Bytes(), dSeconds, n);
}

void BM_SaveFlat(benchmark::State& state) { RunSave(state, Shape::kFlat); }
void BM_SaveNested(benchmark::State& state) { RunSave(state, Shape::kNested); }
void BM_LoadFlat(benchmark::State& state) { RunLoad(state, Shape::kFlat); }
void BM_LoadNested(benchmark::State& state) { RunLoad(state, Shape::kNested); }
BENCHMARK(BM_SaveFlat)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveNested)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFlat)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadNested)->Apply(Sizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
