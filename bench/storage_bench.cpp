// The structured storage itself: opening a compound file under its share
// locks while another open shares it, a transacted sub-storage's open and
// commit (a copy of what it holds each), and CopyTo, each over N streams of
// 1 KB.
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

void BM_OpenSharedFile(benchmark::State& state) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("storage_bench_" + std::to_string(getpid()) + ".cfb")).string();
    const std::u16string name(path.begin(), path.end());
    IStorage* pRoot = nullptr;
    if (StgCreateDocfile(name.c_str(), kCreate, 0, &pRoot) != S_OK) {
        state.SkipWithError("create failed");
        return;
    }
    Fill(pRoot, (int)state.range(0));
    pRoot->Release();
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

}  // namespace

BENCHMARK_MAIN();
