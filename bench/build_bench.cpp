// Building trees through CreateSubEvent, deep copies through Clone, and the
// release of a whole tree. Each build or copy stops once it has run past the
// time budget (bench_support.h) and then reports the events it made, with a
// "stopped" counter of 1.
#include "bench/bench_support.h"

namespace {

using namespace bench;

void RunBuild(benchmark::State& state, Shape shape, bool bRandom) {
    const int n = (int)state.range(0);
    int64_t nMade = 0;
    bool bStopped = false;
    for (auto _ : state) {
        ICuemark* pRoot = NewCuemark();
        int64_t nThis = BuildTree(pRoot, shape, n, bRandom, BudgetSeconds());
        nMade += nThis;
        state.PauseTiming();
        pRoot->Release();
        state.ResumeTiming();
        if (nThis < (shape == Shape::kFlat ? n : n + n / kPerContainer))
            bStopped = true;
    }
    state.counters["per_event"] = benchmark::Counter(
        (double)nMade, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["events"] = (double)nMade;
    state.counters["stopped"] = bStopped ? 1 : 0;
}

void BM_BuildFlatInTimeOrder(benchmark::State& state) { RunBuild(state, Shape::kFlat, false); }
void BM_BuildFlatInRandomOrder(benchmark::State& state) { RunBuild(state, Shape::kFlat, true); }
void BM_BuildNestedInTimeOrder(benchmark::State& state) { RunBuild(state, Shape::kNested, false); }
void BM_BuildNestedInRandomOrder(benchmark::State& state) {
    RunBuild(state, Shape::kNested, true);
}
BENCHMARK(BM_BuildFlatInTimeOrder)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildFlatInRandomOrder)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildNestedInTimeOrder)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildNestedInRandomOrder)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// Clone of a loaded tree; the copy's release is not timed.
void RunCopy(benchmark::State& state, Shape shape) {
    const int n = (int)state.range(0);
    ICuemark* pRoot = cTreeImage(shape, n).Load();
    for (auto _ : state) {
        ICuemark* pClone = nullptr;
        pRoot->Clone(&pClone);
        state.PauseTiming();
        pClone->Release();
        state.ResumeTiming();
    }
    state.counters["per_event"] = PerEvent(n);
    pRoot->Release();
}

void BM_CopyFlat(benchmark::State& state) { RunCopy(state, Shape::kFlat); }
void BM_CopyNested(benchmark::State& state) { RunCopy(state, Shape::kNested); }
BENCHMARK(BM_CopyFlat)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyNested)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// The last Release of a loaded tree.
void RunRelease(benchmark::State& state, Shape shape) {
    const int n = (int)state.range(0);
    const cTreeImage image(shape, n);
    for (auto _ : state) {
        state.PauseTiming();
        ICuemark* pRoot = image.Load();
        state.ResumeTiming();
        pRoot->Release();
    }
    state.counters["per_event"] = PerEvent(n);
}

void BM_ReleaseFlat(benchmark::State& state) { RunRelease(state, Shape::kFlat); }
void BM_ReleaseNested(benchmark::State& state) { RunRelease(state, Shape::kNested); }
BENCHMARK(BM_ReleaseFlat)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseNested)->Apply(Sizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
