// Building trees through CreateSubEvent, deep copies through Clone, and the
// release of a whole tree, each with the memory of the tree it makes or
// releases (tree_bytes). A build stops once it has run past the time budget
// (bench_support.h) and then reports the events it made, with a "stopped"
// counter of 1.
#include "bench/bench_support.h"

namespace {

using namespace bench;

void RunBuild(benchmark::State& state, Shape shape, bool bRandom) {
    const int n = (int)state.range(0);
    int64_t nMade = 0;
    bool bStopped = false;
    cTreeMemory memory;
    for (auto _ : state) {
        ICuemark* pRoot = NewCuemark();
        int64_t nThis = BuildTree(pRoot, shape, n, bRandom, BudgetSeconds());
        nMade += nThis;
        state.PauseTiming();
        memory.Whole();
        pRoot->Release();
        memory.Empty();
        state.ResumeTiming();
        if (nThis < (shape == Shape::kFlat ? n : n + n / kPerContainer))
            bStopped = true;
    }
    state.counters["per_event"] = benchmark::Counter(
        (double)nMade, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["events"] = (double)nMade;
    state.counters["stopped"] = bStopped ? 1 : 0;
    memory.Report(state);
}

void BM_BuildFlatInTimeOrder(benchmark::State& state) { RunBuild(state, Shape::kFlat, false); }
void BM_BuildFlatInRandomOrder(benchmark::State& state) { RunBuild(state, Shape::kFlat, true); }
void BM_BuildNestedInTimeOrder(benchmark::State& state) { RunBuild(state, Shape::kNested, false); }
void BM_BuildNestedInRandomOrder(benchmark::State& state) {
    RunBuild(state, Shape::kNested, true);
}
BENCHMARK(BM_BuildFlatInTimeOrder)->Apply(SizesToTenMillion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildFlatInRandomOrder)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildNestedInTimeOrder)->Apply(SizesToTenMillion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildNestedInRandomOrder)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// Clone of a loaded tree; the copy's release is not timed.
void RunCopy(benchmark::State& state, Shape shape) {
    const int n = (int)state.range(0);
    ICuemark* pRoot = cTreeImage(shape, n).Load();
    cTreeMemory memory;
    for (auto _ : state) {
        ICuemark* pClone = nullptr;
        pRoot->Clone(&pClone);
        state.PauseTiming();
        memory.Whole();
        pClone->Release();
        memory.Empty();
        state.ResumeTiming();
    }
    state.counters["per_event"] = PerEvent(n);
    memory.Report(state);
    pRoot->Release();
}

void BM_CopyFlat(benchmark::State& state) { RunCopy(state, Shape::kFlat); }
void BM_CopyNested(benchmark::State& state) { RunCopy(state, Shape::kNested); }
BENCHMARK(BM_CopyFlat)->Apply(SizesToTenMillion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyNested)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// The last Release of a tree made before it and not timed: loaded from saved
// bytes, or built through CreateSubEvent in time order (its lists' indexes
// then grown one insertion at a time, as a host's are).
void RunRelease(benchmark::State& state, Shape shape, bool bBuilt) {
    const int n = (int)state.range(0);
    IStream* pSaved = bBuilt ? nullptr : cTreeImage(shape, n).NewStream();
    int64_t nReleased = 0;
    cTreeMemory memory;
    for (auto _ : state) {
        state.PauseTiming();
        memory.Empty();
        ICuemark* pRoot = bBuilt ? NewCuemark() : LoadFrom(pSaved);
        nReleased += bBuilt ? BuildTree(pRoot, shape, n, false, BudgetSeconds()) : n;
        memory.Whole();
        state.ResumeTiming();
        pRoot->Release();
    }
    if (pSaved != nullptr)
        pSaved->Release();
    state.counters["per_event"] = benchmark::Counter(
        (double)nReleased, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    memory.Report(state);
}

void BM_ReleaseFlat(benchmark::State& state) { RunRelease(state, Shape::kFlat, false); }
void BM_ReleaseNested(benchmark::State& state) { RunRelease(state, Shape::kNested, false); }
void BM_ReleaseBuiltFlat(benchmark::State& state) { RunRelease(state, Shape::kFlat, true); }
BENCHMARK(BM_ReleaseFlat)->Apply(SizesToTenMillion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseNested)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseBuiltFlat)->Apply(SizesToTenMillion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
