// The cost of the sub-event list's edits and time queries as lists grow: every
// edit walks from the head, so adding N events in time order is quadratic.
#include <benchmark/benchmark.h>

#include <vector>

#include "cuemark/cuemark_object.h"

namespace {

cCuemark* NewEvent(double dStart, double dDuration) {
    cCuemark* pEvent = new cCuemark;
    pEvent->m_tcStart = cTimecode::FromSeconds(dStart);
    pEvent->m_tcDuration = cTimecode::FromSeconds(dDuration);
    return pEvent;
}

// Adds N back-to-back sub-events to an ordered list that refuses overlap.
void BM_AddEventInTimeOrder(benchmark::State& state) {
    const int n = (int)state.range(0);
    for (auto _ : state) {
        cCuemark* pRoot = new cCuemark;
        for (int i = 0; i < n; ++i)
            pRoot->InsertSubEvent(NewEvent(i * 2.0, 1.0), nullptr);
        benchmark::DoNotOptimize(pRoot->m_subEvents.GetCount());
        pRoot->ExternalRelease();
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_AddEventInTimeOrder)->RangeMultiplier(4)->Range(16, 1024)->Complexity();

// Finds every sub-event running at one time in a list of N.
void BM_FindNextAtOverList(benchmark::State& state) {
    const int n = (int)state.range(0);
    cCuemark* pRoot = new cCuemark;
    for (int i = 0; i < n; ++i)
        pRoot->InsertSubEvent(NewEvent(i * 2.0, 1.5), nullptr);
    const cTimecode tAt = cTimecode::FromSeconds(n * 1.0 + 0.5);
    for (auto _ : state) {
        POSITION pos = pRoot->m_subEvents.GetHeadPosition();
        int nFound = 0;
        while (pRoot->m_subEvents.FindNextAt(pos, tAt) != nullptr)
            ++nFound;
        benchmark::DoNotOptimize(nFound);
    }
    pRoot->ExternalRelease();
    state.SetComplexityN(n);
}
BENCHMARK(BM_FindNextAtOverList)->RangeMultiplier(4)->Range(16, 4096)->Complexity();

// The next boundary after a time over a two-level tree of N x 8 sub-events.
void BM_FindNextBoundaryTwoLevels(benchmark::State& state) {
    const int n = (int)state.range(0);
    cCuemark* pRoot = new cCuemark;
    pRoot->m_subEvents.m_bAllowOverlap = TRUE;
    for (int i = 0; i < n; ++i) {
        cCuemark* pGroup = NewEvent(i * 10.0, 10.0);
        for (int j = 0; j < 8; ++j)
            pGroup->InsertSubEvent(NewEvent(i * 10.0 + j, 1.0), nullptr);
        pRoot->InsertSubEvent(pGroup, nullptr);
    }
    const cTimecode tAfter = cTimecode::FromSeconds(n * 5.0);
    for (auto _ : state) {
        cTimecode tResult;
        BOOL bFound = FALSE;
        benchmark::DoNotOptimize(pRoot->m_subEvents.FindNextBoundary(tAfter, &tResult, &bFound));
    }
    pRoot->ExternalRelease();
    state.SetComplexityN(n);
}
BENCHMARK(BM_FindNextBoundaryTwoLevels)->RangeMultiplier(4)->Range(16, 1024)->Complexity();

}  // namespace

BENCHMARK_MAIN();
