// libFuzzer target: opens whatever bytes it is given as a compound file with
// StgOpenStorage and reads every storage and stream in it. A file that opens
// is changed and written back, shared with another open and then alone, and
// what was written must open again. Every call must end in a result, never a
// crash, a hang or a leak: once everything is released, the file opens for
// exclusive use (no storage of it is left alive to hold it) and the module has
// no live object.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <windows.h>

#include "support/host.h"

namespace {

constexpr DWORD kChildRead = STGM_SHARE_EXCLUSIVE | STGM_READ;

// The file the inputs go through, removed at exit.
struct TempFile {
    TempFile() {
        path = (std::filesystem::temp_directory_path() / "fuzz_storage_file_XXXXXX").string();
        const int fd = mkstemp(&path[0]);
        if (fd < 0)
            std::abort();
        close(fd);
    }
    ~TempFile() { unlink(path.c_str()); }
    std::string path;
};

const std::string& FilePath() {
    static const TempFile file;
    return file.path;
}

std::u16string FileName() {
    const std::string& path = FilePath();
    return std::u16string(path.begin(), path.end());
}

void ReadStream(IStream* pStream) {
    BYTE chunk[4096];
    ULONG cb = 0;
    while (pStream->Read(chunk, sizeof chunk, &cb) == S_OK && cb > 0) {
    }
    STATSTG stat;
    if (pStream->Stat(&stat, STATFLAG_DEFAULT) == S_OK)
        CoTaskMemFree(stat.pwcsName);
}

void ReadStorage(IStorage* pStorage) {
    IEnumSTATSTG* pEnum = nullptr;
    if (pStorage->EnumElements(0, nullptr, 0, &pEnum) != S_OK)
        return;
    STATSTG stat;
    while (pEnum->Next(1, &stat, nullptr) == S_OK) {
        if (stat.type == STGTY_STORAGE) {
            IStorage* pSub = nullptr;
            if (pStorage->OpenStorage(stat.pwcsName, nullptr, kChildRead, nullptr, 0, &pSub) != S_OK)
                std::abort();  // listed, so it must open
            ReadStorage(pSub);
            pSub->Release();
        } else {
            IStream* pStream = nullptr;
            if (pStorage->OpenStream(stat.pwcsName, nullptr, kChildRead, 0, &pStream) != S_OK)
                std::abort();
            ReadStream(pStream);
            pStream->Release();
        }
        CoTaskMemFree(stat.pwcsName);
    }
    pEnum->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    FILE* pFile = std::fopen(FilePath().c_str(), "wb");
    if (!pFile)
        return 0;
    std::fwrite(pData, 1, nSize, pFile);
    std::fclose(pFile);

    const std::u16string name = FileName();
    IStorage* pRoot = nullptr;
    HRESULT hr = StgOpenStorage(name.c_str(), nullptr, STGM_SHARE_DENY_WRITE | STGM_READ, nullptr, 0, &pRoot);
    if (FAILED(hr)) {
        host::CheckNothingAlive();
        return 0;
    }
    if (hr != S_OK)
        std::abort();  // an open reports S_OK or a failure
    ReadStorage(pRoot);
    pRoot->Release();

    // Changed and written back while another open holds the file (in the
    // file itself, beside what the input uses), then alone (a new file), the
    // tree opens again each time.
    for (const DWORD grfMode : {(DWORD)(STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READWRITE),
                                (DWORD)(STGM_SHARE_EXCLUSIVE | STGM_READWRITE)}) {
        const bool bShared = (grfMode & STGM_TRANSACTED) != 0;
        IStorage* pOther = nullptr;
        if (bShared && StgOpenStorage(name.c_str(), nullptr, STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READ,
                                      nullptr, 0, &pOther) != S_OK)
            std::abort();
        hr = StgOpenStorage(name.c_str(), nullptr, grfMode, nullptr, 0, &pRoot);
        if (hr != S_OK)
            std::abort();
        IStream* pStream = nullptr;
        if (pRoot->CreateStream(bShared ? u"fuzz shared" : u"fuzz added",
                                STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &pStream) == S_OK) {
            pStream->Write("x", 1, nullptr);
            pStream->Release();
        }
        if (pRoot->Commit(STGC_DEFAULT) != S_OK)
            std::abort();
        pRoot->Release();
        if (pOther)
            pOther->Release();
        hr = StgOpenStorage(name.c_str(), nullptr, STGM_SHARE_DENY_WRITE | STGM_READ, nullptr, 0, &pRoot);
        if (hr != S_OK)
            std::abort();
        ReadStorage(pRoot);
        pRoot->Release();
    }

    hr = StgOpenStorage(name.c_str(), nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, nullptr, 0, &pRoot);
    if (hr != S_OK)
        host::Fail("a storage of the file outlived its last reference", hr);
    pRoot->Release();
    host::CheckNothingAlive();
    return 0;
}
