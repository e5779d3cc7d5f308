// Heap bytes and blocks per cuemark, counted through the replaced operator
// new: a default cuemark from the class object, and each event of a tree built
// through CreateSubEvent (its node in the list included). The figures are
// counters; the time is that of making the cuemarks.
#include "bench/bench_support.h"
#include "bench/counting_new.h"

namespace {

using namespace bench;

void Report(benchmark::State& state, cHeapCount before, cHeapCount after, int64_t nEvents) {
    state.counters["bytes_per_cuemark"] = (double)(after.nBytes - before.nBytes) / nEvents;
    state.counters["blocks_per_cuemark"] = (double)(after.nBlocks - before.nBlocks) / nEvents;
}

void BM_HeapOfDefaultCuemarks(benchmark::State& state) {
    const int n = (int)state.range(0);
    std::vector<ICuemark*> cuemarks;
    cuemarks.reserve((size_t)n);
    for (auto _ : state) {
        const cHeapCount before = LiveHeap();
        for (int i = 0; i < n; ++i)
            cuemarks.push_back(NewCuemark());
        const cHeapCount after = LiveHeap();
        state.PauseTiming();
        Report(state, before, after, n);
        for (ICuemark* p : cuemarks)
            p->Release();
        cuemarks.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HeapOfDefaultCuemarks)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A tree built in time order; its events are counted, containers included.
void RunTreeHeap(benchmark::State& state, Shape shape) {
    const int n = (int)state.range(0);
    for (auto _ : state) {
        const cHeapCount before = LiveHeap();
        ICuemark* pRoot = NewCuemark();
        int64_t nMade = BuildTree(pRoot, shape, n, false, BudgetSeconds());
        const cHeapCount after = LiveHeap();
        state.PauseTiming();
        Report(state, before, after, nMade + 1);
        pRoot->Release();
        state.ResumeTiming();
    }
}

void BM_HeapOfFlatTree(benchmark::State& state) { RunTreeHeap(state, Shape::kFlat); }
void BM_HeapOfNestedTree(benchmark::State& state) { RunTreeHeap(state, Shape::kNested); }
BENCHMARK(BM_HeapOfFlatTree)->Arg(10000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeapOfNestedTree)->Arg(10000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
