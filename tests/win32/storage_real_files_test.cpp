// Compound files that other tools wrote: the enumerator reports of each
// element what the element's own Stat reports, and a copy into memory holds
// the same tree.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

constexpr DWORD kRead = STGM_SHARE_DENY_WRITE | STGM_READ;
constexpr DWORD kChildRead = STGM_SHARE_EXCLUSIVE | STGM_READ;

std::vector<std::string> SampleFiles() {
    std::vector<std::string> files;
    const std::filesystem::path samples = std::filesystem::path(REAL_CFB_DIR) / "samples";
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(samples, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file() && it->path().extension() != ".zip")
            files.push_back(it->path().string());
    }
    return files;
}

std::u16string Utf16(const std::string& text) {
    std::u16string out(text.size() + 1, u'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], (int)out.size());
    out.resize(n > 0 ? (size_t)n - 1 : 0);
    return out;
}

std::string Hex(ULONGLONG value) {
    char text[20];
    std::snprintf(text, sizeof text, "%llx", (unsigned long long)value);
    return text;
}

struct Walk {
    bool bCheckTimes = false;
    size_t cTimedStorages = 0;  // storages whose file gave them a time
};

// The tree below pStorage as text: each element's name, type, class and
// state bits (storages), size and a hash of the bytes (streams).
std::string TreeText(IStorage* pStorage, Walk* pWalk) {
    std::string text;
    IEnumSTATSTG* pEnum = nullptr;
    EXPECT_EQ(pStorage->EnumElements(0, nullptr, 0, &pEnum), S_OK);
    if (!pEnum)
        return "<no enumerator>";
    STATSTG stats[3];
    ULONG cFetched = 0;
    HRESULT hrNext;
    do {
        hrNext = pEnum->Next(3, stats, &cFetched);
        EXPECT_TRUE(hrNext == S_OK || hrNext == S_FALSE) << hrNext;
        for (ULONG i = cFetched; hrNext == S_FALSE && i < 3; ++i)
            EXPECT_TRUE(stats[i].pwcsName == nullptr && stats[i].type == 0);
        for (ULONG i = 0; i < cFetched; ++i) {
            const STATSTG& entry = stats[i];
            const std::u16string name(entry.pwcsName);
            text += std::string(name.begin(), name.end()) + ":";
            if (entry.type == STGTY_STORAGE) {
                IStorage* pSub = nullptr;
                EXPECT_EQ(pStorage->OpenStorage(entry.pwcsName, nullptr, kChildRead, nullptr, 0, &pSub), S_OK);
                STATSTG own;
                if (pSub && pSub->Stat(&own, STATFLAG_NONAME) == S_OK && pWalk->bCheckTimes) {
                    EXPECT_EQ(entry.ctime.dwLowDateTime, own.ctime.dwLowDateTime);
                    EXPECT_EQ(entry.ctime.dwHighDateTime, own.ctime.dwHighDateTime);
                    EXPECT_EQ(entry.mtime.dwLowDateTime, own.mtime.dwLowDateTime);
                    EXPECT_EQ(entry.mtime.dwHighDateTime, own.mtime.dwHighDateTime);
                    EXPECT_TRUE(IsEqualCLSID(entry.clsid, own.clsid));
                    EXPECT_EQ(entry.grfStateBits, own.grfStateBits);
                    if (own.mtime.dwHighDateTime != 0 || own.ctime.dwHighDateTime != 0)
                        ++pWalk->cTimedStorages;
                }
                OLECHAR clsid[40];
                StringFromGUID2(entry.clsid, clsid, 40);
                const std::u16string clsidText(clsid);
                text += "S " + std::string(clsidText.begin(), clsidText.end()) + " " + Hex(entry.grfStateBits) +
                        " {" + (pSub ? TreeText(pSub, pWalk) : std::string("<not opened>")) + "} ";
                if (pSub)
                    pSub->Release();
            } else {
                IStream* pStream = nullptr;
                EXPECT_EQ(pStorage->OpenStream(entry.pwcsName, nullptr, kChildRead, 0, &pStream), S_OK);
                ULONGLONG hash = 0xCBF29CE484222325ull, cb = 0;
                BYTE chunk[65536];
                ULONG cbRead = 0;
                while (pStream && pStream->Read(chunk, sizeof chunk, &cbRead) == S_OK && cbRead > 0) {
                    for (ULONG j = 0; j < cbRead; ++j)
                        hash = (hash ^ chunk[j]) * 0x100000001B3ull;
                    cb += cbRead;
                }
                if (pStream)
                    pStream->Release();
                EXPECT_EQ(cb, entry.cbSize.QuadPart);
                text += "F " + Hex(cb) + " " + Hex(hash) + " ";
            }
            CoTaskMemFree(entry.pwcsName);
        }
    } while (hrNext == S_OK);
    pEnum->Release();
    return text;
}

}  // namespace

TEST(RealCompoundFiles, EnumeratorAgreesWithStatAndACopyHoldsTheSameTree) {
    const std::vector<std::string> files = SampleFiles();
    if (files.empty())
        GTEST_SKIP() << "NO REAL COMPOUND FILES: " << REAL_CFB_DIR << "/samples is missing; this test did not run";
    size_t cOpened = 0;
    Walk walk;
    walk.bCheckTimes = true;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::u16string name = Utf16(file);
        if (StgIsStorageFile(name.c_str()) != S_OK)
            continue;
        IStorage* pRoot = nullptr;
        const HRESULT hr = StgOpenStorage(name.c_str(), nullptr, kRead, nullptr, 0, &pRoot);
        if (hr == STG_E_DOCFILECORRUPT && file.find("FatChainLoop") != std::string::npos)
            continue;  // damaged on purpose
        ASSERT_EQ(hr, S_OK);
        ++cOpened;
        const std::string tree = TreeText(pRoot, &walk);
        IStorage* pCopy = nullptr;
        ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &pCopy), S_OK);
        EXPECT_EQ(pRoot->CopyTo(0, nullptr, nullptr, pCopy), S_OK);
        Walk copyWalk;
        EXPECT_TRUE(TreeText(pCopy, &copyWalk) == tree);
        EXPECT_EQ(pCopy->Release(), 0u);
        EXPECT_EQ(pRoot->Release(), 0u);
    }
    EXPECT_GT(cOpened, 200u);
    EXPECT_GT(walk.cTimedStorages, 0u) << "no file gave a storage a time";
}
