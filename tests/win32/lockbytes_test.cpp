// Byte arrays: the one over a global memory block, and compound files kept
// in a byte array.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

namespace {

constexpr DWORD kCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kWrite = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kRead = STGM_SHARE_DENY_WRITE | STGM_READ;
constexpr DWORD kChild = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

ULARGE_INTEGER At(ULONGLONG n) {
    ULARGE_INTEGER li;
    li.QuadPart = n;
    return li;
}

std::string Text(HGLOBAL h) {
    const SIZE_T cb = GlobalSize(h);
    if (cb == 0)
        return std::string();
    std::string text(static_cast<const char*>(GlobalLock(h)), cb);
    GlobalUnlock(h);
    return text;
}

HGLOBAL Block(const std::string& text) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, text.size());
    if (!text.empty()) {
        std::memcpy(GlobalLock(h), text.data(), text.size());
        GlobalUnlock(h);
    }
    return h;
}

std::string ReadStream(IStorage* pStorage, const char16_t* pwcsName) {
    IStream* pStream = nullptr;
    EXPECT_EQ(pStorage->OpenStream(pwcsName, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, &pStream), S_OK);
    if (!pStream)
        return "<none>";
    std::string text(256, '\0');
    ULONG cb = 0;
    EXPECT_EQ(pStream->Read(&text[0], (ULONG)text.size(), &cb), S_OK);
    pStream->Release();
    text.resize(cb);
    return text;
}

void WriteStream(IStorage* pStorage, const char16_t* pwcsName, const std::string& text) {
    IStream* pStream = nullptr;
    ASSERT_EQ(pStorage->CreateStream(pwcsName, STGM_CREATE | kChild, 0, 0, &pStream), S_OK);
    ULONG cb = 0;
    ASSERT_EQ(pStream->Write(text.data(), (ULONG)text.size(), &cb), S_OK);
    pStream->Release();
}

// A tree of a stream, a sub-storage with a stream, and a class.
void Fill(IStorage* pRoot) {
    const CLSID clsid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(pRoot->SetClass(clsid), S_OK);
    WriteStream(pRoot, u"top", "top bytes");
    IStorage* pSub = nullptr;
    ASSERT_EQ(pRoot->CreateStorage(u"sub", STGM_CREATE | kChild, 0, 0, &pSub), S_OK);
    WriteStream(pSub, u"inner", std::string(5000, 'x'));
    pSub->Release();
}

// A byte array that fails WriteAt when told to, over one on a block.
class FailingArray final : public ILockBytes {
public:
    FailingArray() { EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &m_pInner), S_OK); }
    ~FailingArray() { m_pInner->Release(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ILockBytes)) ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_cRef; }
    HRESULT STDMETHODCALLTYPE ReadAt(ULARGE_INTEGER o, void* pv, ULONG cb, ULONG* pcb) override {
        return m_pInner->ReadAt(o, pv, cb, pcb);
    }
    HRESULT STDMETHODCALLTYPE WriteAt(ULARGE_INTEGER o, const void* pv, ULONG cb, ULONG* pcb) override {
        return m_bFail ? STG_E_WRITEFAULT : m_pInner->WriteAt(o, pv, cb, pcb);
    }
    HRESULT STDMETHODCALLTYPE Flush() override { return m_pInner->Flush(); }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER cb) override { return m_pInner->SetSize(cb); }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* p, DWORD f) override { return m_pInner->Stat(p, f); }

    ILockBytes* m_pInner = nullptr;
    bool m_bFail = false;
    ULONG m_cRef = 1;
};

}  // namespace

TEST(CreateILockBytesOnHGlobal, ReadsAndWritesTheBlockAtAnyOffset) {
    HGLOBAL h = Block("abc");
    ILockBytes* pBytes = nullptr;
    ASSERT_EQ(CreateILockBytesOnHGlobal(h, FALSE, &pBytes), S_OK);
    HGLOBAL hOfBytes = nullptr;
    ASSERT_EQ(GetHGlobalFromILockBytes(pBytes, &hOfBytes), S_OK);
    EXPECT_EQ(hOfBytes, h);
    ULONG cb = 0;
    ASSERT_EQ(pBytes->WriteAt(At(5), "XY", 2, &cb), S_OK);
    EXPECT_EQ(cb, 2u);
    EXPECT_EQ(Text(h), std::string("abc\0\0XY", 7));
    char buffer[8] = {};
    ASSERT_EQ(pBytes->ReadAt(At(4), buffer, sizeof buffer, &cb), S_OK);
    EXPECT_EQ(std::string(buffer, cb), std::string("\0XY", 3));
    ASSERT_EQ(pBytes->ReadAt(At(100), buffer, sizeof buffer, &cb), S_OK);
    EXPECT_EQ(cb, 0u);
    ASSERT_EQ(pBytes->SetSize(At(2)), S_OK);
    EXPECT_EQ(Text(h), "ab");
    STATSTG stat;
    ASSERT_EQ(pBytes->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.type, (DWORD)STGTY_LOCKBYTES);
    EXPECT_EQ(stat.cbSize.QuadPart, 2u);
    EXPECT_EQ(pBytes->Flush(), S_OK);
    EXPECT_EQ(pBytes->LockRegion(At(0), At(1), LOCK_ONLYONCE), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(pBytes->UnlockRegion(At(0), At(1), LOCK_ONLYONCE), STG_E_INVALIDFUNCTION);

    // Offsets and sizes stay below 4 GB.
    EXPECT_EQ(pBytes->WriteAt(At(0xFFFFFFFFull), "x", 1, &cb), STG_E_MEDIUMFULL);
    EXPECT_EQ(pBytes->WriteAt(At(1ull << 32), "x", 1, &cb), STG_E_MEDIUMFULL);
    ASSERT_EQ(pBytes->ReadAt(At(1ull << 32), buffer, 1, &cb), S_OK);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(pBytes->SetSize(At(1ull << 32)), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(Text(h), "ab");
    EXPECT_EQ(pBytes->Release(), 0u);
    EXPECT_EQ(Text(h), "ab");
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(CreateILockBytesOnHGlobal, RefusalsAndOwnership) {
    ILockBytes* pBytes = nullptr;
    int notABlock = 0;
    EXPECT_EQ(CreateILockBytesOnHGlobal(&notABlock, TRUE, &pBytes), E_INVALIDARG);
    EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &pBytes), S_OK);
    HGLOBAL h = nullptr;
    ASSERT_EQ(GetHGlobalFromILockBytes(pBytes, &h), S_OK);
    EXPECT_EQ(GlobalSize(h), 0u);
    pBytes->Release();
    EXPECT_EQ(GlobalFlags(h), (UINT)GMEM_INVALID_HANDLE);

    FailingArray other;
    EXPECT_EQ(GetHGlobalFromILockBytes(&other, &h), E_INVALIDARG);
    EXPECT_EQ(h, nullptr);
}

// The array holds what a file holds for the same tree, and opens again.
TEST(StgCreateDocfileOnILockBytes, TheArrayHoldsTheCompoundFile) {
    ILockBytes* pBytes = nullptr;
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &pBytes), S_OK);
    IStorage* pRoot = nullptr;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(pBytes, kCreate, 0, &pRoot), S_OK);
    EXPECT_EQ(StgIsStorageILockBytes(pBytes), S_OK);  // direct: there at once
    Fill(pRoot);
    EXPECT_EQ(pRoot->Release(), 0u);

    const std::string path = testing::TempDir() + "lockbytes_" + std::to_string(getpid()) + ".cfb";
    const std::u16string name(path.begin(), path.end());
    ASSERT_EQ(StgCreateDocfile(name.c_str(), kCreate, 0, &pRoot), S_OK);
    Fill(pRoot);
    pRoot->Release();
    std::ifstream file(path, std::ios::binary);
    const std::string fileBytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    HGLOBAL h = nullptr;
    ASSERT_EQ(GetHGlobalFromILockBytes(pBytes, &h), S_OK);
    EXPECT_EQ(Text(h), fileBytes);

    ASSERT_EQ(StgOpenStorageOnILockBytes(pBytes, nullptr, kRead, nullptr, 0, &pRoot), S_OK);
    EXPECT_EQ(ReadStream(pRoot, u"top"), "top bytes");
    STATSTG stat;
    ASSERT_EQ(pRoot->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.clsid.Data1, 0x12345678u);
    EXPECT_EQ(stat.grfMode, kRead);
    EXPECT_EQ(pRoot->Release(), 0u);
    EXPECT_EQ(pBytes->Release(), 0u);
}

TEST(StgCreateDocfileOnILockBytes, ModesAndTheirResults) {
    struct Case { DWORD grfMode; HRESULT hr; };
    for (const Case& c : {Case{kWrite, STG_E_FILEALREADYEXISTS},  // an array always exists
                          Case{kCreate, S_OK},
                          Case{kCreate | STGM_TRANSACTED, S_OK},
                          Case{STGM_CREATE | STGM_READWRITE | STGM_SHARE_DENY_WRITE | STGM_TRANSACTED, S_OK},
                          Case{STGM_CREATE | STGM_READWRITE | STGM_SHARE_DENY_WRITE, STG_E_INVALIDFLAG},
                          Case{STGM_CREATE | STGM_READ | STGM_SHARE_EXCLUSIVE, STG_E_INVALIDFLAG},
                          Case{STGM_CREATE | 3 | STGM_SHARE_EXCLUSIVE, STG_E_INVALIDFLAG},
                          Case{kCreate | STGM_CONVERT, STG_E_INVALIDFLAG},
                          Case{kCreate | STGM_DELETEONRELEASE, STG_E_INVALIDFLAG},
                          Case{kCreate | STGM_DIRECT_SWMR, STG_E_INVALIDFLAG},
                          Case{kCreate | STGM_NOSCRATCH, STG_E_INVALIDFLAG},
                          Case{kCreate | STGM_TRANSACTED | STGM_NOSCRATCH, S_OK},
                          Case{kCreate | STGM_SIMPLE, S_OK}}) {  // simple mode passed over
        SCOPED_TRACE(testing::Message() << std::hex << c.grfMode);
        ILockBytes* pBytes = nullptr;
        ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &pBytes), S_OK);
        IStorage* pRoot = reinterpret_cast<IStorage*>(pBytes);
        EXPECT_EQ(StgCreateDocfileOnILockBytes(pBytes, c.grfMode, 0, &pRoot), c.hr);
        EXPECT_EQ(pRoot != nullptr, c.hr == S_OK);
        if (pRoot)
            pRoot->Release();
        EXPECT_EQ(pBytes->Release(), 0u);
    }
    IStorage* pRoot = nullptr;
    EXPECT_EQ(StgCreateDocfileOnILockBytes(nullptr, kCreate, 0, &pRoot), STG_E_INVALIDPOINTER);
    FailingArray array;
    EXPECT_EQ(StgCreateDocfileOnILockBytes(&array, kCreate, 1, &pRoot), STG_E_INVALIDPARAMETER);
    EXPECT_EQ(StgCreateDocfileOnILockBytes(&array, kCreate, 0, nullptr), STG_E_INVALIDPOINTER);
}

TEST(StgCreateDocfileOnILockBytes, ConvertKeepsTheOldBytesAsContents) {
    for (DWORD transacted : {0u, (DWORD)STGM_TRANSACTED}) {
        SCOPED_TRACE(transacted);
        HGLOBAL h = Block("plain old bytes");
        ILockBytes* pBytes = nullptr;
        ASSERT_EQ(CreateILockBytesOnHGlobal(h, TRUE, &pBytes), S_OK);
        IStorage* pRoot = nullptr;
        ASSERT_EQ(StgCreateDocfileOnILockBytes(pBytes, STGM_CONVERT | kWrite | transacted, 0, &pRoot),
                  STG_S_CONVERTED);
        EXPECT_EQ(ReadStream(pRoot, u"CONTENTS"), "plain old bytes");
        EXPECT_EQ(StgIsStorageILockBytes(pBytes), transacted ? S_FALSE : S_OK);
        ASSERT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
        EXPECT_EQ(StgIsStorageILockBytes(pBytes), S_OK);
        pRoot->Release();
        ASSERT_EQ(StgOpenStorageOnILockBytes(pBytes, nullptr, kRead, nullptr, 0, &pRoot), S_OK);
        EXPECT_EQ(ReadStream(pRoot, u"CONTENTS"), "plain old bytes");
        pRoot->Release();
        pBytes->Release();
    }
}

TEST(StgOpenStorageOnILockBytes, WhatTheArrayHoldsAndTheModes) {
    ILockBytes* pBytes = nullptr;
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &pBytes), S_OK);
    IStorage* pRoot = nullptr;
    EXPECT_EQ(StgOpenStorageOnILockBytes(pBytes, nullptr, kRead, nullptr, 0, &pRoot), STG_E_FILEALREADYEXISTS);
    ULONG cb = 0;
    ASSERT_EQ(pBytes->WriteAt(At(0), "no compound file", 16, &cb), S_OK);
    EXPECT_EQ(StgIsStorageILockBytes(pBytes), S_FALSE);
    EXPECT_EQ(StgOpenStorageOnILockBytes(pBytes, nullptr, kRead, nullptr, 0, &pRoot), STG_E_FILEALREADYEXISTS);
    ASSERT_EQ(StgCreateDocfileOnILockBytes(pBytes, kCreate, 0, &pRoot), S_OK);
    Fill(pRoot);
    pRoot->Release();

    struct Case { DWORD grfMode; HRESULT hr; };
    for (const Case& c : {Case{kRead, S_OK}, Case{kWrite, S_OK}, Case{STGM_READ | STGM_SHARE_DENY_NONE, STG_E_INVALIDFLAG},
                          Case{STGM_READ | STGM_SHARE_DENY_NONE | STGM_TRANSACTED, S_OK},
                          Case{STGM_READ | STGM_PRIORITY, S_OK},
                          Case{STGM_READWRITE | STGM_SHARE_DENY_NONE | STGM_TRANSACTED, S_OK},
                          Case{STGM_READWRITE | STGM_SHARE_DENY_NONE, STG_E_INVALIDFLAG},
                          Case{kWrite | STGM_CREATE, STG_E_INVALIDFLAG},
                          Case{3 | STGM_SHARE_EXCLUSIVE, STG_E_INVALIDFLAG}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.grfMode);
        EXPECT_EQ(StgOpenStorageOnILockBytes(pBytes, nullptr, c.grfMode, nullptr, 0, &pRoot), c.hr);
        if (pRoot) {
            EXPECT_EQ(ReadStream(pRoot, u"top"), "top bytes");
            pRoot->Release();
        }
    }
    IStorage* pOther = nullptr;
    ASSERT_EQ(StgCreateDocfile(nullptr, kCreate, 0, &pOther), S_OK);
    EXPECT_EQ(StgOpenStorageOnILockBytes(pBytes, pOther, kRead, nullptr, 0, &pRoot), STG_E_INVALIDFUNCTION);
    pOther->Release();
    EXPECT_EQ(StgOpenStorageOnILockBytes(pBytes, nullptr, kRead, nullptr, 1, &pRoot), STG_E_INVALIDPARAMETER);
    EXPECT_EQ(StgOpenStorageOnILockBytes(nullptr, nullptr, kRead, nullptr, 0, &pRoot), STG_E_INVALIDPOINTER);

    // A compound file cut short is damaged.
    HGLOBAL h = nullptr;
    ASSERT_EQ(GetHGlobalFromILockBytes(pBytes, &h), S_OK);
    ASSERT_EQ(pBytes->SetSize(At(GlobalSize(h) - 600)), S_OK);
    EXPECT_EQ(StgOpenStorageOnILockBytes(pBytes, nullptr, kRead, nullptr, 0, &pRoot), STG_E_DOCFILECORRUPT);
    EXPECT_EQ(StgIsStorageILockBytes(nullptr), STG_E_INVALIDPOINTER);
    pBytes->Release();
}

TEST(StgOpenStorageOnILockBytes, TransactedChangesReachTheArrayOnlyOnCommit) {
    ILockBytes* pBytes = nullptr;
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &pBytes), S_OK);
    IStorage* pRoot = nullptr;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(pBytes, kCreate, 0, &pRoot), S_OK);
    WriteStream(pRoot, u"s", "first");
    pRoot->Release();
    HGLOBAL h = nullptr;
    ASSERT_EQ(GetHGlobalFromILockBytes(pBytes, &h), S_OK);
    const std::string committed = Text(h);

    ASSERT_EQ(StgOpenStorageOnILockBytes(pBytes, nullptr, kWrite | STGM_TRANSACTED, nullptr, 0, &pRoot), S_OK);
    WriteStream(pRoot, u"s", "second");
    EXPECT_EQ(Text(h), committed);
    ASSERT_EQ(pRoot->Revert(), S_OK);
    EXPECT_EQ(ReadStream(pRoot, u"s"), "first");
    WriteStream(pRoot, u"s", "third");
    ASSERT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
    EXPECT_NE(Text(h), committed);
    WriteStream(pRoot, u"s", "fourth");
    pRoot->Release();  // without a commit: discarded
    ASSERT_EQ(StgOpenStorageOnILockBytes(pBytes, nullptr, kRead, nullptr, 0, &pRoot), S_OK);
    EXPECT_EQ(ReadStream(pRoot, u"s"), "third");
    pRoot->Release();
    pBytes->Release();
}

TEST(StgOpenStorageOnILockBytes, AnArrayThatRefusesWritesFailsTheCommitAndKeepsItsBytes) {
    FailingArray array;
    IStorage* pRoot = nullptr;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(&array, kCreate, 0, &pRoot), S_OK);
    WriteStream(pRoot, u"s", "kept");
    ASSERT_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
    HGLOBAL h = nullptr;
    ASSERT_EQ(GetHGlobalFromILockBytes(array.m_pInner, &h), S_OK);
    const std::string before = Text(h);
    array.m_bFail = true;
    WriteStream(pRoot, u"s", "lost");
    EXPECT_EQ(pRoot->Commit(STGC_DEFAULT), STG_E_WRITEFAULT);
    pRoot->Release();
    EXPECT_EQ(Text(h), before);
    EXPECT_EQ(array.m_cRef, 1u);  // the storage let its array go
}
