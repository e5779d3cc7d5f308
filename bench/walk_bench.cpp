// The enumerator over loaded trees: a full depth-first walk that reads the
// duration of each event, and the time
// queries FindAtTime, NextAtTime, NextInRange and NextBoundary at times spread
// over the whole timeline.
#include "bench/bench_support.h"

namespace {

using namespace bench;

// The tree of the shape and size, loaded on first use; one tree is kept at a
// time (the benchmarks of one shape and size run one after another).
ICuemark* TreeOf(Shape shape, int n) {
    static ICuemark* s_pTree = nullptr;
    static std::pair<Shape, int> s_key;
    if (s_pTree != nullptr && s_key == std::make_pair(shape, n))
        return s_pTree;
    if (s_pTree != nullptr)
        s_pTree->Release();
    s_pTree = cTreeImage(shape, n).Load();
    s_key = {shape, n};
    return s_pTree;
}

// Query times: fixed pseudo-random points over the tree's span, inside
// events and in the gaps between them.
std::vector<double> QueryTimes(int n) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> span(0.0, n * 2.0);
    std::vector<double> times(1024);
    for (double& t : times)
        t = span(random);
    return times;
}

IEnumCuemark* EnumOf(ICuemark* pRoot) {
    IEnumCuemark* pEnum = nullptr;
    pRoot->EnumSubEvents(&pEnum);
    return pEnum;
}

void RunWalk(benchmark::State& state, Shape shape) {
    const int n = (int)state.range(0);
    ICuemark* pRoot = TreeOf(shape, n);
    int64_t nHanded = 0;
    double dTotal = 0;
    for (auto _ : state) {
        IEnumCuemark* pEnum = EnumOf(pRoot);
        ICuemark* pEvent = nullptr;
        while (pEnum->Next(1, &pEvent, nullptr) == S_OK) {
            VARIANT duration = {};
            pEvent->GetDuration(&duration);
            dTotal += duration.dblVal;
            pEvent->Release();
            ++nHanded;
        }
        pEnum->Release();
    }
    benchmark::DoNotOptimize(dTotal);
    state.counters["per_event"] =
        benchmark::Counter((double)nHanded, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WalkFlat(benchmark::State& state) { RunWalk(state, Shape::kFlat); }
void BM_WalkNested(benchmark::State& state) { RunWalk(state, Shape::kNested); }
BENCHMARK(BM_WalkFlat)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkNested)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// One query per iteration, cycling through the query times on one enumerator.
void RunQueries(benchmark::State& state, Shape shape, int (*query)(IEnumCuemark*, double)) {
    const int n = (int)state.range(0);
    ICuemark* pRoot = TreeOf(shape, n);
    const std::vector<double> times = QueryTimes(n);
    IEnumCuemark* pEnum = EnumOf(pRoot);
    size_t i = 0;
    int64_t nFound = 0;
    for (auto _ : state) {
        nFound += query(pEnum, times[i]);
        i = (i + 1) % times.size();
    }
    pEnum->Release();
    state.counters["found_per_query"] =
        benchmark::Counter((double)nFound, benchmark::Counter::kAvgIterations);
}

// Queries that need an enumerator of their own each time.
void RunRootQueries(benchmark::State& state, Shape shape, int (*query)(ICuemark*, double)) {
    const int n = (int)state.range(0);
    ICuemark* pRoot = TreeOf(shape, n);
    const std::vector<double> times = QueryTimes(n);
    size_t i = 0;
    int64_t nFound = 0;
    for (auto _ : state) {
        nFound += query(pRoot, times[i]);
        i = (i + 1) % times.size();
    }
    state.counters["found_per_query"] =
        benchmark::Counter((double)nFound, benchmark::Counter::kAvgIterations);
}

// The top-level event at t.
int FindAtTime(IEnumCuemark* pEnum, double t) {
    VARIANT time = Seconds(t);
    ICuemark* pEvent = nullptr;
    if (pEnum->FindAtTime(&time, &pEvent) != 0x004D0000)
        return 0;
    pEvent->Release();
    return 1;
}

// Every event at t, at any depth. The walk pops its root when it ends, so
// each query takes a new enumerator from the root.
int AllAtTime(ICuemark* pRoot, double t) {
    IEnumCuemark* pEnum = EnumOf(pRoot);
    VARIANT time = Seconds(t);
    ICuemark* pEvent = nullptr;
    int nFound = 0;
    while (pEnum->NextAtTime(1, &time, &pEvent, nullptr) == S_OK) {
        pEvent->Release();
        ++nFound;
    }
    pEnum->Release();
    return nFound;
}

// Every top-level event overlapping a 10-second range, from the level's head.
int AllInRange(IEnumCuemark* pEnum, double t) {
    pEnum->Reset();
    VARIANT from = Seconds(t), to = Seconds(t + 10.0);
    ICuemark* pEvent = nullptr;
    int nFound = 0;
    while (pEnum->NextInRange(1, &pEvent, nullptr, &from, &to) == S_OK) {
        pEvent->Release();
        ++nFound;
    }
    return nFound;
}

int NextBoundary(IEnumCuemark* pEnum, double t) {
    VARIANT time = Seconds(t);
    return pEnum->NextBoundary(&time) == 0x004D0000 ? 1 : 0;
}

void BM_FindAtTimeFlat(benchmark::State& state) { RunQueries(state, Shape::kFlat, FindAtTime); }
void BM_NextAtTimeFlat(benchmark::State& state) { RunRootQueries(state, Shape::kFlat, AllAtTime); }
void BM_NextAtTimeNested(benchmark::State& state) {
    RunRootQueries(state, Shape::kNested, AllAtTime);
}
void BM_NextInRangeFlat(benchmark::State& state) { RunQueries(state, Shape::kFlat, AllInRange); }
void BM_NextBoundaryFlat(benchmark::State& state) {
    RunQueries(state, Shape::kFlat, NextBoundary);
}
void BM_NextBoundaryNested(benchmark::State& state) {
    RunQueries(state, Shape::kNested, NextBoundary);
}
// The first search of a freshly loaded tree, which also makes the bounds
// that the later searches go by; loading and releasing are not timed.
void BM_NextBoundaryNestedFirst(benchmark::State& state) {
    const int n = (int)state.range(0);
    const cTreeImage image(Shape::kNested, n);
    for (auto _ : state) {
        state.PauseTiming();
        ICuemark* pRoot = image.Load();
        IEnumCuemark* pEnum = EnumOf(pRoot);
        state.ResumeTiming();
        benchmark::DoNotOptimize(NextBoundary(pEnum, n));
        state.PauseTiming();
        pEnum->Release();
        pRoot->Release();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FindAtTimeFlat)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NextAtTimeFlat)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NextAtTimeNested)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NextInRangeFlat)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NextBoundaryFlat)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NextBoundaryNested)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NextBoundaryNestedFirst)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
