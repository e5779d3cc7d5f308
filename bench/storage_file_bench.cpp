// Saving a cuemark tree into a compound file with IPersistStorage and opening
// and loading it again: time per file and the file's size (counter
// "file_bytes") for a flat list of N sub-events, in the folder for temporary
// files.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "cuemark/cuemark_object.h"

namespace {

constexpr DWORD kCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kWrite = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

// Built from the end, so that each sub-event goes in first place.
cCuemark* BuildTree(int n) {
    cCuemark* pRoot = new cCuemark;
    for (int i = n - 1; i >= 0; --i) {
        cCuemark* pSub = new cCuemark;
        pSub->SetTimes(cTimecode::FromSeconds(i * 2.0), cTimecode::FromSeconds(1.0));
        pRoot->InsertSubEvent(AdoptRef(pSub), nullptr);
    }
    return pRoot;
}

std::string FileName() {
    const std::string name = "storage_file_bench_" + std::to_string(getpid()) + ".cfb";
    return (std::filesystem::temp_directory_path() / name).string();
}

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The tree of n sub-events, built once (building is slow for large n) and
// kept ready to save: initialized on a storage in memory.
cCuemark* TreeOf(int n) {
    static std::map<int, cCuemark*> trees;
    cCuemark*& pRoot = trees[n];
    if (!pRoot) {
        pRoot = BuildTree(n);
        IStorage* pMemory = nullptr;
        StgCreateDocfile(nullptr, kCreate, 0, &pMemory);
        pRoot->GetIPersistStorage()->InitNew(pMemory);
        pMemory->Release();
    }
    return pRoot;
}

// Saves into a new file in direct mode; Commit writes the file. The cuemark
// keeps the storage (and the file locked) until it is saved elsewhere.
bool SaveToFile(cCuemark* pRoot, const std::u16string& name) {
    IStorage* pStorage = nullptr;
    if (StgCreateDocfile(name.c_str(), kCreate, 0, &pStorage) != S_OK)
        return false;
    IPersistStorage& persist = *pRoot->GetIPersistStorage();
    const bool bSaved = SUCCEEDED(persist.Save(pStorage, FALSE)) && persist.SaveCompleted(nullptr) == S_OK &&
                        pStorage->Commit(STGC_DEFAULT) == S_OK;
    pStorage->Release();
    return bSaved;
}

// Saves into two files in turn: the cuemark holds the one saved last.
void BM_SaveFile(benchmark::State& state) {
    const std::string paths[2] = {FileName() + ".a", FileName() + ".b"};
    const std::u16string names[2] = {Utf16(paths[0]), Utf16(paths[1])};
    cCuemark* pRoot = TreeOf((int)state.range(0));
    int turn = 0;
    for (auto _ : state) {
        if (!SaveToFile(pRoot, names[turn ^= 1]))
            state.SkipWithError("save failed");
    }
    struct stat st = {};
    stat(paths[turn].c_str(), &st);
    state.counters["file_bytes"] = (double)st.st_size;
    for (const std::string& path : paths)
        unlink(path.c_str());
}
BENCHMARK(BM_SaveFile)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_OpenFile(benchmark::State& state) {
    const std::string path = FileName();
    const std::u16string name = Utf16(path);
    cCuemark* pRoot = TreeOf((int)state.range(0));
    const bool bSaved = SaveToFile(pRoot, name);
    // Saved once more into memory, the cuemark lets the file go.
    IStorage* pMemory = nullptr;
    StgCreateDocfile(nullptr, kCreate, 0, &pMemory);
    pRoot->GetIPersistStorage()->Save(pMemory, FALSE);
    pRoot->GetIPersistStorage()->SaveCompleted(nullptr);
    pMemory->Release();
    if (!bSaved)
        state.SkipWithError("save failed");
    for (auto _ : state) {
        IStorage* pStorage = nullptr;
        if (StgOpenStorage(name.c_str(), nullptr, kWrite, nullptr, 0, &pStorage) != S_OK) {
            state.SkipWithError("open failed");
            break;
        }
        cCuemark* pCopy = new cCuemark;
        benchmark::DoNotOptimize(pCopy->GetIPersistStorage()->Load(pStorage));
        pCopy->GetIPersistStorage()->HandsOffStorage();
        pStorage->Release();
        state.PauseTiming();
        pCopy->ExternalRelease();
        state.ResumeTiming();
    }
    struct stat st = {};
    stat(path.c_str(), &st);
    state.counters["file_bytes"] = (double)st.st_size;
    unlink(path.c_str());
}
BENCHMARK(BM_OpenFile)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
