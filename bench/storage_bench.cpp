// The structured storage itself: opening a compound file under its share
// locks while another open shares it, a transacted sub-storage's open and
// commit (a copy of what it holds each), CopyTo, and a root's commit alone
// and shared, each over N streams of 1 KB.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include <windows.h>

namespace {

constexpr DWORD kCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kChild = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kReader = STGM_SHARE_DENY_WRITE | STGM_READ;

// N streams of 1 KB in pStorage.
void Fill(IStorage* pStorage, int n) {
    const std::string bytes(1024, 'x');
    for (int i = 0; i < n; ++i) {
        const std::string text = "s" + std::to_string(i);
        const std::u16string name(text.begin(), text.end());
        IStream* pStream = nullptr;
        if (pStorage->CreateStream(name.c_str(), kCreate, 0, 0, &pStream) == S_OK) {
            pStream->Write(bytes.data(), (ULONG)bytes.size(), nullptr);
            pStream->Release();
        }
    }
}

// A compound file of the benchmark's own in the temporary folder, filled with
// state.range(0) streams and closed; false (the run marked) when it cannot be made.
bool MakeFilledFile(benchmark::State& state, const char* prefix, std::string* pPath,
                    std::u16string* pName) {
    *pPath = (std::filesystem::temp_directory_path() /
              (prefix + std::to_string(getpid()) + ".cfb"))
                 .string();
    *pName = std::u16string(pPath->begin(), pPath->end());
    IStorage* pRoot = nullptr;
    if (StgCreateDocfile(pName->c_str(), kCreate, 0, &pRoot) != S_OK) {
        state.SkipWithError("create failed");
        return false;
    }
    Fill(pRoot, (int)state.range(0));
    pRoot->Release();
    return true;
}

void BM_OpenSharedFile(benchmark::State& state) {
    std::string path;
    std::u16string name;
    if (!MakeFilledFile(state, "storage_bench_", &path, &name))
        return;
    IStorage* pHeld = nullptr;
    StgOpenStorage(name.c_str(), nullptr, kReader, nullptr, 0, &pHeld);
    for (auto _ : state) {
        IStorage* pStorage = nullptr;
        if (StgOpenStorage(name.c_str(), nullptr, kReader, nullptr, 0, &pStorage) != S_OK) {
            state.SkipWithError("open failed");
            break;
        }
        pStorage->Release();
    }
    if (pHeld)
        pHeld->Release();
    unlink(path.c_str());
}
BENCHMARK(BM_OpenSharedFile)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_TransactedSubStorage(benchmark::State& state) {
    IStorage* pRoot = nullptr;
    StgCreateDocfile(nullptr, kCreate, 0, &pRoot);
    IStorage* pSub = nullptr;
    pRoot->CreateStorage(u"Sub", kCreate, 0, 0, &pSub);
    Fill(pSub, (int)state.range(0));
    pSub->Release();
    for (auto _ : state) {
        if (pRoot->OpenStorage(u"Sub", nullptr, kChild | STGM_TRANSACTED, nullptr, 0, &pSub) != S_OK ||
            pSub->Commit(STGC_DEFAULT) != S_OK) {
            state.SkipWithError("transaction failed");
            break;
        }
        pSub->Release();
    }
    pRoot->Release();
}
BENCHMARK(BM_TransactedSubStorage)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_CopyTo(benchmark::State& state) {
    IStorage* pSource = nullptr;
    StgCreateDocfile(nullptr, kCreate, 0, &pSource);
    Fill(pSource, (int)state.range(0));
    for (auto _ : state) {
        IStorage* pDest = nullptr;
        StgCreateDocfile(nullptr, kCreate, 0, &pDest);
        if (pSource->CopyTo(0, nullptr, nullptr, pDest) != S_OK)
            state.SkipWithError("copy failed");
        pDest->Release();
    }
    pSource->Release();
}
BENCHMARK(BM_CopyTo)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A commit that changes one stream of N, alone on the file (a new file
// renamed over it) or while another open holds it (written in the file
// beside the old content, the header last).
void BM_Commit(benchmark::State& state) {
    const bool bShared = state.range(1) != 0;
    std::string path;
    std::u16string name;
    if (!MakeFilledFile(state, "storage_commit_", &path, &name))
        return;
    constexpr DWORD kShared = STGM_TRANSACTED | STGM_SHARE_DENY_NONE;
    IStorage* pRoot = nullptr;
    IStorage* pHeld = nullptr;
    if (bShared)
        StgOpenStorage(name.c_str(), nullptr, kShared | STGM_READ, nullptr, 0, &pHeld);
    StgOpenStorage(name.c_str(), nullptr, bShared ? kShared | STGM_READWRITE : kCreate & ~(DWORD)STGM_CREATE,
                   nullptr, 0, &pRoot);
    unsigned generation = 0;
    for (auto _ : state) {
        const std::string text = std::to_string(++generation);
        IStream* pStream = nullptr;
        if (!pRoot || pRoot->CreateStream(u"s0", kCreate, 0, 0, &pStream) != S_OK) {
            state.SkipWithError("open failed");
            break;
        }
        pStream->Write(text.data(), (ULONG)text.size(), nullptr);
        pStream->Release();
        if (pRoot->Commit(STGC_DEFAULT) != S_OK) {
            state.SkipWithError("commit failed");
            break;
        }
    }
    if (pRoot)
        pRoot->Release();
    if (pHeld)
        pHeld->Release();
    unlink(path.c_str());
}
BENCHMARK(BM_Commit)->ArgsProduct({{10, 1000}, {0, 1}})->ArgNames({"streams", "shared"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
