// The class table, the registry, server loading, BSTR allocation, shared
// stream bytes, storages and the opens of one file used from several threads
// at once: a short, bounded stress.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/com_objects.h"
#include "win32/test_server.h"

namespace {

constexpr int kThreads = 8;

// Runs work(thread index) on kThreads threads and waits for all of them.
void RunOnThreads(const std::function<void(int)>& work) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(work, i);
    for (std::thread& t : threads)
        t.join();
}

// Holds each thread until all of them have arrived; reusable.
class Barrier {
public:
    explicit Barrier(int nThreads) : m_nThreads(nThreads) {}
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int nGeneration = m_nGeneration;
        if (++m_nArrived == m_nThreads) {
            m_nArrived = 0;
            ++m_nGeneration;
            m_arrived.notify_all();
        } else {
            m_arrived.wait(lock, [&] { return nGeneration != m_nGeneration; });
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    const int m_nThreads;
    int m_nArrived = 0;
    int m_nGeneration = 0;
};

CLSID ClassOfThread(int n) {
    return CLSID{0x7A2B9D00u + (uint32_t)n, 0x1D3E, 0x4F50, {0x8A, 0x61, 0x0B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};
}

using SharedFactory = test_com::cTestFactory<test_com::cPlainObject>;

}  // namespace

TEST(Concurrency, ClassTableServesRegistersAndRevokesFromManyThreads) {
    SharedFactory shared, own;
    const CLSID sharedClass = ClassOfThread(99);
    DWORD dwSharedCookie = 0;
    ASSERT_EQ(CoRegisterClassObject(sharedClass, &shared, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &dwSharedCookie), S_OK);
    std::atomic<int> cFailures{0};
    RunOnThreads([&](int n) {
        for (int i = 0; i < 200; ++i) {
            DWORD dwCookie = 0;
            if (CoRegisterClassObject(ClassOfThread(n), &own, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                      &dwCookie) != S_OK)
                ++cFailures;
            for (const CLSID& clsid : {ClassOfThread(n), sharedClass}) {
                IUnknown* pUnk = nullptr;
                if (CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&pUnk)) != S_OK)
                    ++cFailures;
                else
                    pUnk->Release();
            }
            if (CoRevokeClassObject(dwCookie) != S_OK)
                ++cFailures;
        }
    });
    EXPECT_EQ(cFailures, 0);
    EXPECT_EQ(shared.m_cCreated, kThreads * 200);
    EXPECT_EQ(own.m_cCreated, kThreads * 200);
    EXPECT_EQ(own.m_cRef, 1u);
    ASSERT_EQ(CoRevokeClassObject(dwSharedCookie), S_OK);
    EXPECT_EQ(shared.m_cRef, 1u);
}

TEST(Concurrency, RegistryKeepsEveryThreadsKeysAndValues) {
    HKEY hParent = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "ConcurrencyStress", &hParent), ERROR_SUCCESS);
    std::atomic<int> cFailures{0};
    RunOnThreads([&](int n) {
        const std::string own = "T" + std::to_string(n);
        for (int i = 0; i < 100; ++i) {
            const std::string path = own + "\\K" + std::to_string(i);
            const std::string value = path + " value";
            if (RegSetValueA(hParent, path.c_str(), REG_SZ, value.c_str(), 0) != ERROR_SUCCESS)
                ++cFailures;
            char text[64] = {};
            LONG cb = sizeof text;
            if (RegQueryValueA(hParent, path.c_str(), text, &cb) != ERROR_SUCCESS || value != text)
                ++cFailures;
            char name[16];
            DWORD cch = sizeof name;
            for (DWORD k = 0; RegEnumKeyExA(hParent, k, name, &cch, nullptr, nullptr, nullptr, nullptr) ==
                              ERROR_SUCCESS; ++k)
                cch = sizeof name;
            if (i % 2 == 0 && RegDeleteKeyA(hParent, path.c_str()) != ERROR_SUCCESS)
                ++cFailures;
        }
        HKEY hOwn = nullptr;
        if (RegOpenKeyA(hParent, own.c_str(), &hOwn) != ERROR_SUCCESS) {
            ++cFailures;
            return;
        }
        char name[16];
        DWORD cch = sizeof name;
        int cLeft = 0;
        while (RegEnumKeyExA(hOwn, 0, name, &cch, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
            ++cLeft;
            RegDeleteKeyA(hOwn, name);
            cch = sizeof name;
        }
        if (cLeft != 50)
            ++cFailures;
        RegCloseKey(hOwn);
        RegDeleteKeyA(hParent, own.c_str());
    });
    EXPECT_EQ(cFailures, 0);
    char name[16];
    DWORD cch = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(hParent, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(hParent);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "ConcurrencyStress"), ERROR_SUCCESS);
}

// Unloading races only with code still running in the library after an object's
// last Release, which no runtime can see; so releases and unloads take turns,
// while creation (which pins the library) runs alongside the unloads.
TEST(Concurrency, ServerLibraryLoadsAndUnloadsWhileOtherThreadsCreate) {
    OLECHAR wide[39];
    StringFromGUID2(CLSID_TestServerObject, wide, 39);
    const std::string key = "CLSID\\" + std::string(wide, wide + 38) + "\\InprocServer32";
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, TEST_SERVER_PATH, 0), ERROR_SUCCESS);
    std::atomic<int> cFailures{0};
    Barrier barrier(kThreads);
    RunOnThreads([&](int n) {
        for (int i = 0; i < 50; ++i) {
            ITestValue* pValue = nullptr;
            if (n == 0) {
                CoFreeUnusedLibraries();  // while the others create
            } else if (CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_ITestValue, reinterpret_cast<void**>(&pValue)) != S_OK) {
                ++cFailures;
            } else {
                LONG lValue = 0;
                if (pValue->GetValue(&lValue) != S_OK || lValue != 42)
                    ++cFailures;
            }
            barrier.Wait();
            if (pValue != nullptr)
                pValue->Release();
            barrier.Wait();
        }
    });
    EXPECT_EQ(cFailures, 0);
    RegDeleteKeyA(HKEY_CLASSES_ROOT, key.c_str());
    RegDeleteKeyA(HKEY_CLASSES_ROOT, ("CLSID\\" + std::string(wide, wide + 38)).c_str());
}

TEST(Concurrency, BstrAllocationFromManyThreadsKeepsEachString) {
    std::atomic<int> cFailures{0};
    RunOnThreads([&](int n) {
        const std::u16string text(16 + n, (char16_t)(u'a' + n));
        for (int i = 0; i < 1000; ++i) {
            BSTR b = SysAllocString(text.c_str());
            if (!b || SysStringLen(b) != text.size()) {
                ++cFailures;
                SysFreeString(b);
                continue;
            }
            if (!SysReAllocStringLen(&b, b + 1, (UINT)text.size() - 1) || std::u16string(b) != text.substr(1))
                ++cFailures;
            SysFreeString(b);
        }
    });
    EXPECT_EQ(cFailures, 0);
}

TEST(Concurrency, ClonesWriteTheirOwnRangesOfSharedBytes) {
    IStream* pStream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &pStream), S_OK);
    constexpr int kBlock = 4096;
    std::vector<IStream*> clones(kThreads);
    for (IStream*& pClone : clones)
        ASSERT_EQ(pStream->Clone(&pClone), S_OK);
    RunOnThreads([&](int n) {
        LARGE_INTEGER at;
        at.QuadPart = (LONGLONG)n * kBlock;
        clones[n]->Seek(at, STREAM_SEEK_SET, nullptr);
        const std::string block(kBlock, (char)('A' + n));
        for (int i = 0; i < kBlock; i += 64)
            clones[n]->Write(block.data() + i, 64, nullptr);
        clones[n]->Release();
    });
    std::string all(kThreads * kBlock, '\0');
    ULONG cb = 0;
    ASSERT_EQ(pStream->Read(&all[0], (ULONG)all.size(), &cb), S_OK);
    ASSERT_EQ(cb, all.size());
    for (int n = 0; n < kThreads; ++n)
        EXPECT_EQ(all.substr((size_t)n * kBlock, kBlock), std::string(kBlock, (char)('A' + n))) << n;
    EXPECT_EQ(pStream->Release(), 0u);
}

// Threads open, replace, destroy, enumerate and commit elements of one
// storage at once: objects lose their elements while others use them, and
// every call answers a result, never a crash or a race.
TEST(Concurrency, StorageObjectsLoseTheirElementsWhileOtherThreadsUseThem) {
    constexpr DWORD kCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
    IStorage* pRoot = nullptr;
    ASSERT_EQ(StgCreateDocfile(nullptr, kCreate, 0, &pRoot), S_OK);
    std::atomic<int> cUnexpected{0};
    auto expect = [&](HRESULT hr, std::initializer_list<HRESULT> allowed) {
        for (HRESULT ok : allowed)
            if (hr == ok)
                return;
        ++cUnexpected;
    };
    RunOnThreads([&](int n) {
        const char16_t name[] = {u'E', (char16_t)(u'0' + n % 2), 0};
        for (int i = 0; i < 200; ++i) {
            switch ((n + i) % 4) {
            case 0: {  // a stream, replaced by the others while written
                IStream* pStream = nullptr;
                HRESULT hr = pRoot->CreateStream(name, kCreate, 0, 0, &pStream);
                expect(hr, {S_OK, STG_E_ACCESSDENIED});
                if (pStream) {
                    expect(pStream->Write("abc", 3, nullptr), {S_OK, STG_E_REVERTED});
                    pStream->Release();
                }
                break;
            }
            case 1: {  // a transacted storage, committed and reverted
                IStorage* pSub = nullptr;
                HRESULT hr = pRoot->CreateStorage(name, kCreate | STGM_TRANSACTED, 0, 0, &pSub);
                expect(hr, {S_OK, STG_E_ACCESSDENIED});
                if (pSub) {
                    IStream* pStream = nullptr;
                    expect(pSub->CreateStream(u"inner", kCreate, 0, 0, &pStream), {S_OK, STG_E_REVERTED});
                    if (pStream) {
                        expect(pStream->Write("x", 1, nullptr), {S_OK, STG_E_REVERTED});
                        pStream->Release();
                    }
                    expect(pSub->Commit(STGC_DEFAULT), {S_OK, STG_E_REVERTED});
                    expect(pSub->Revert(), {S_OK, STG_E_REVERTED});
                    pSub->Release();
                }
                break;
            }
            case 2:
                expect(pRoot->DestroyElement(name), {S_OK, STG_E_FILENOTFOUND});
                break;
            default: {  // a walk of what is there now
                IEnumSTATSTG* pEnum = nullptr;
                expect(pRoot->EnumElements(0, nullptr, 0, &pEnum), {S_OK});
                STATSTG stat;
                while (pEnum && pEnum->Next(1, &stat, nullptr) == S_OK)
                    CoTaskMemFree(stat.pwcsName);
                if (pEnum)
                    pEnum->Release();
                break;
            }
            }
        }
    });
    EXPECT_EQ(cUnexpected.load(), 0);
    EXPECT_EQ(pRoot->Release(), 0u);
}

// Several opens of one file in one process, each with a thread, commit their
// transactions at once: the saves take turns, and the file is always whole.
TEST(Concurrency, SharedOpensOfOneFileCommitInTurn) {
    std::string folder = testing::TempDir() + "concurrency_XXXXXX";
    ASSERT_NE(mkdtemp(&folder[0]), nullptr);
    const std::string path = folder + "/shared.cfb";
    const std::u16string name(path.begin(), path.end());
    constexpr DWORD kShared = STGM_SHARE_DENY_NONE | STGM_READWRITE | STGM_TRANSACTED;
    constexpr DWORD kChild = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
    IStorage* pNew = nullptr;
    ASSERT_EQ(StgCreateDocfile(name.c_str(), kChild, 0, &pNew), S_OK);
    pNew->Release();
    std::atomic<int> cFailures{0};
    RunOnThreads([&](int n) {
        IStorage* pRoot = nullptr;
        if (StgOpenStorage(name.c_str(), nullptr, kShared, nullptr, 0, &pRoot) != S_OK) {
            ++cFailures;
            return;
        }
        for (int i = 0; i < 10; ++i) {
            IStream* pStream = nullptr;
            const char16_t streamName[] = {u'S', (char16_t)(u'0' + n), 0};
            if (pRoot->CreateStream(streamName, kChild, 0, 0, &pStream) == S_OK) {
                pStream->Write(&i, sizeof i, nullptr);
                pStream->Release();
            }
            if (pRoot->Commit(STGC_DEFAULT) != S_OK || pRoot->Revert() != S_OK)
                ++cFailures;
        }
        pRoot->Release();
    });
    EXPECT_EQ(cFailures.load(), 0);
    IStorage* pRoot = nullptr;
    EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &pRoot), S_OK);
    if (pRoot)
        pRoot->Release();
    const std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// Blocks of each thread's own, and one block that all lock and read while a
// stream on it grows: an address taken under a lock stays readable.
TEST(Concurrency, GlobalBlocksAndAStreamOnAShared) {
    std::atomic<int> cFailures{0};
    IStream* pStream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &pStream), S_OK);
    ASSERT_EQ(pStream->Write("head", 4, nullptr), S_OK);
    HGLOBAL hShared = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(pStream, &hShared), S_OK);
    RunOnThreads([&](int n) {
        for (int i = 0; i < 300; ++i) {
            if (n == 0) {
                const std::string chunk(257, 'x');
                if (pStream->Write(chunk.data(), (ULONG)chunk.size(), nullptr) != S_OK)
                    ++cFailures;
                continue;
            }
            HGLOBAL h = GlobalAlloc(n % 2 ? GMEM_MOVEABLE : GMEM_FIXED, (SIZE_T)(16 + i));
            char* p = static_cast<char*>(GlobalLock(h));
            if (!p || GlobalSize(h) != (SIZE_T)(16 + i))
                ++cFailures;
            else
                p[0] = (char)n;
            GlobalUnlock(h);
            h = GlobalReAlloc(h, (SIZE_T)(4096 + i), GMEM_MOVEABLE);
            p = static_cast<char*>(GlobalLock(h));
            if (!p || p[0] != (char)n)
                ++cFailures;
            GlobalUnlock(h);
            if (GlobalFree(h) != nullptr)
                ++cFailures;
            const char* pShared = static_cast<const char*>(GlobalLock(hShared));
            if (!pShared || std::string(pShared, 4) != "head")
                ++cFailures;
            GlobalUnlock(hShared);
        }
    });
    EXPECT_EQ(cFailures, 0);
    EXPECT_EQ(GlobalSize(hShared), 4u + 300u * 257u);
    EXPECT_EQ(pStream->Release(), 0u);
}

TEST(Concurrency, OnePropertySetWrittenAndReadFromManyThreads) {
    IStorage* pStorage = nullptr;
    ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &pStorage), S_OK);
    IPropertySetStorage* pSets = nullptr;
    ASSERT_EQ(pStorage->QueryInterface(IID_IPropertySetStorage, reinterpret_cast<void**>(&pSets)), S_OK);
    IPropertyStorage* pSet = nullptr;
    ASSERT_EQ(pSets->Create(FMTID_SummaryInformation, nullptr, 0, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &pSet),
              S_OK);
    std::atomic<int> cFailures{0};
    RunOnThreads([&](int n) {
        PROPSPEC propSpec;
        propSpec.ulKind = PRSPEC_PROPID;
        propSpec.propid = PID_FIRST_USABLE + (PROPID)n;
        for (int i = 0; i < 200; ++i) {
            PROPVARIANT v;
            PropVariantInit(&v);
            v.vt = VT_I4;
            v.lVal = i;
            if (pSet->WriteMultiple(1, &propSpec, &v, PID_FIRST_USABLE) != S_OK)
                ++cFailures;
            PROPVARIANT read;
            if (pSet->ReadMultiple(1, &propSpec, &read) != S_OK || read.lVal != i)
                ++cFailures;
            if (i % 50 == 0 && pSet->Commit(STGC_DEFAULT) != S_OK)
                ++cFailures;
        }
    });
    EXPECT_EQ(cFailures, 0);
    pSet->Release();
    pSets->Release();
    EXPECT_EQ(pStorage->Release(), 0u);
}
