// LockBytesTree: the keeper of a storage tree that lives in a byte array, and
// the entry points of storages on byte arrays.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "com_ptr.h"
#include "compound_file.h"
#include "file_storage.h"
#include "frames.h"
#include "memory_storage.h"

namespace win32 {

namespace {

constexpr ULONG kChunk = 1u << 20;

// What identifies the bytes last written or read, to tell whether a write
// would change the array.
struct Written {
    size_t cb = SIZE_MAX;  // matches no array
    size_t hash = 0;
    bool operator==(const Written& other) const { return cb == other.cb && hash == other.hash; }
};

Written WrittenOf(const std::vector<BYTE>& bytes) {
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return Written{bytes.size(), std::hash<std::string_view>()(view)};
}

bool Writes(DWORD grfMode) { return (grfMode & 3) == STGM_WRITE || (grfMode & 3) == STGM_READWRITE; }

// Reads the whole array, chunk by chunk, so that memory follows what the
// array really gives and not what its Stat claims.
HRESULT ReadArray(ILockBytes* pBytes, std::vector<BYTE>* pData) {
    STATSTG stat;
    std::memset(&stat, 0, sizeof stat);
    HRESULT hr = pBytes->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr))
        return hr;
    CoTaskMemFree(stat.pwcsName);
    pData->clear();
    while (pData->size() < stat.cbSize.QuadPart) {
        const size_t cbAt = pData->size();
        const ULONG cb = (ULONG)std::min<ULONGLONG>(kChunk, stat.cbSize.QuadPart - cbAt);
        pData->resize(cbAt + cb);
        ULARGE_INTEGER offset;
        offset.QuadPart = cbAt;
        ULONG cbRead = 0;
        hr = pBytes->ReadAt(offset, pData->data() + cbAt, cb, &cbRead);
        if (FAILED(hr))
            return hr;
        pData->resize(cbAt + std::min(cbRead, cb));
        if (cbRead < cb)
            break;
    }
    return S_OK;
}

// Writes data from offset 0 and cuts the array to its size.
HRESULT WriteArray(ILockBytes* pBytes, const std::vector<BYTE>& data) {
    for (size_t cbAt = 0; cbAt < data.size();) {
        const ULONG cb = (ULONG)std::min<size_t>(kChunk, data.size() - cbAt);
        ULARGE_INTEGER offset;
        offset.QuadPart = cbAt;
        ULONG cbWritten = 0;
        const HRESULT hr = pBytes->WriteAt(offset, data.data() + cbAt, cb, &cbWritten);
        if (FAILED(hr))
            return hr;
        if (cbWritten < cb)
            return STG_E_MEDIUMFULL;
        cbAt += cb;
    }
    ULARGE_INTEGER size;
    size.QuadPart = data.size();
    const HRESULT hr = pBytes->SetSize(size);
    return FAILED(hr) ? hr : pBytes->Flush();
}

class LockBytesTree final : public StorageTree {
public:
    LockBytesTree(ILockBytes* pBytes, DWORD grfMode)
        : m_bWritable(Writes(grfMode)), m_bTransacted((grfMode & STGM_TRANSACTED) != 0) {
        m_pBytes.Retain(pBytes);
    }

    // A direct tree that may write writes what changed once more at the end.
    ~LockBytesTree() override {
        if (m_bReady && m_bWritable && !m_bTransacted)
            (void)Save();
    }

    // A new tree: empty, or with the array's bytes as the stream "CONTENTS".
    // A direct tree reaches the array at once, a transacted one at Commit.
    HRESULT Create(bool bConvert) {
        if (bConvert) {
            auto pElement = std::make_shared<StorageElement>();
            pElement->name = u"CONTENTS";
            pElement->type = STGTY_STREAM;
            pElement->pBytes = std::make_shared<StreamBytes>();
            const HRESULT hr = ReadArray(m_pBytes.Get(), &pElement->pBytes->data);
            if (FAILED(hr))
                return hr;
            pRoot->elements.push_back(std::move(pElement));
        }
        const HRESULT hr = m_bTransacted ? S_OK : Save();
        m_bReady = SUCCEEDED(hr);
        return hr;
    }

    HRESULT Open() {
        HRESULT hr = Load(pRoot.get());
        if (SUCCEEDED(hr) && m_bWritable) {
            std::vector<BYTE> bytes;
            hr = WriteCompoundFile(*pRoot, &bytes);
            m_saved = WrittenOf(bytes);
        }
        m_bReady = SUCCEEDED(hr);
        return hr;
    }

    HRESULT Commit(bool bRoot, DWORD) override {
        if (!m_bWritable || (m_bTransacted && !bRoot))
            return S_OK;
        return Save();
    }

    HRESULT Revert(bool bRoot) override {
        if (!m_bTransacted || !bRoot)
            return S_OK;
        StorageNode fresh;
        std::lock_guard<std::mutex> lock(mutex);
        const HRESULT hr = Load(&fresh);
        if (SUCCEEDED(hr))
            MergeTree(*pRoot, fresh);
        return hr;
    }

    void RootReleased() override {
        if (m_bWritable && !m_bTransacted)
            (void)Save();
    }

private:
    // Bytes that are no compound file give STG_E_FILEALREADYEXISTS, as for a
    // file.
    HRESULT Load(StorageNode* pNode) const {
        std::vector<BYTE> bytes;
        HRESULT hr = ReadArray(m_pBytes.Get(), &bytes);
        if (SUCCEEDED(hr))
            hr = ReadCompoundFile(bytes.data(), bytes.size(), pNode);
        return hr == STG_E_INVALIDHEADER ? STG_E_FILEALREADYEXISTS : hr;
    }

    HRESULT Save() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<BYTE> bytes;
        HRESULT hr = WriteCompoundFile(*pRoot, &bytes);
        if (FAILED(hr))
            return hr;
        const Written written = WrittenOf(bytes);
        if (written == m_saved)
            return S_OK;
        hr = WriteArray(m_pBytes.Get(), bytes);
        m_saved = SUCCEEDED(hr) ? written : Written();
        return hr;
    }

    ComPtr<ILockBytes> m_pBytes;
    const bool m_bWritable;
    const bool m_bTransacted;
    bool m_bReady = false;  // opened or created
    Written m_saved;        // of what the array holds, in our own writing; guarded by mutex
};

constexpr DWORD kShareModes = 0x70;
// Accepted and without further effect.
constexpr DWORD kIgnoredModes = STGM_NOSCRATCH | STGM_NOSNAPSHOT | STGM_SIMPLE;

// One access mode, and a direct root that may write opened exclusively
// (STG_E_INVALIDFLAG otherwise).
HRESULT CheckRootMode(DWORD grfMode, DWORD allowed) {
    const DWORD share = grfMode & kShareModes;
    if ((grfMode & ~allowed) != 0 || (grfMode & 3) == 3 || share > STGM_SHARE_DENY_NONE)
        return STG_E_INVALIDFLAG;
    if (Writes(grfMode) && (grfMode & STGM_TRANSACTED) == 0 && share != STGM_SHARE_EXCLUSIVE)
        return STG_E_INVALIDFLAG;
    return S_OK;
}

// The checks both entry points start with: *ppstgOpen cleared.
HRESULT CheckArguments(ILockBytes* plkbyt, DWORD reserved, IStorage** ppstgOpen) {
    if (!ppstgOpen)
        return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (!plkbyt)
        return STG_E_INVALIDPOINTER;
    return reserved ? STG_E_INVALIDPARAMETER : S_OK;
}

// The root storage of a tree on plkbyt once attach has succeeded on it.
template <class Attach>
HRESULT LockBytesRoot(ILockBytes* plkbyt, DWORD grfMode, IStorage** ppstg, Attach&& attach) {
    return ComFrame([&] {
        auto pTree = std::make_shared<LockBytesTree>(plkbyt, grfMode);
        const HRESULT hr = attach(*pTree);
        if (FAILED(hr))
            return hr;
        const HRESULT hrRoot =
            MemoryStorage::CreateRoot(std::move(pTree), grfMode & ~(DWORD)STGM_CONVERT, ppstg);
        return FAILED(hrRoot) ? hrRoot : hr;
    });
}

}  // namespace

}  // namespace win32

STDAPI StgCreateDocfileOnILockBytes(ILockBytes* plkbyt, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen) {
    HRESULT hr = win32::CheckArguments(plkbyt, reserved, ppstgOpen);
    if (FAILED(hr))
        return hr;
    const DWORD allowed = 3 | win32::kShareModes | STGM_CREATE | STGM_CONVERT | STGM_TRANSACTED |
                          win32::kIgnoredModes;
    hr = win32::CheckRootMode(grfMode, allowed);
    const bool bCreate = (grfMode & STGM_CREATE) != 0, bConvert = (grfMode & STGM_CONVERT) != 0;
    if (SUCCEEDED(hr) && (!win32::Writes(grfMode) || (bCreate && bConvert)))
        hr = STG_E_INVALIDFLAG;
    if (FAILED(hr))
        return hr;
    if (!bCreate && !bConvert)
        return STG_E_FILEALREADYEXISTS;  // a byte array always exists
    return win32::LockBytesRoot(plkbyt, grfMode, ppstgOpen, [&](win32::LockBytesTree& tree) {
        const HRESULT hrCreate = tree.Create(bConvert);
        return SUCCEEDED(hrCreate) && bConvert ? STG_S_CONVERTED : hrCreate;
    });
}

STDAPI StgOpenStorageOnILockBytes(ILockBytes* plkbyt, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                                  DWORD reserved, IStorage** ppstgOpen) {
    HRESULT hr = win32::CheckArguments(plkbyt, reserved, ppstgOpen);
    if (FAILED(hr))
        return hr;
    if (pstgPriority || snbExclude)
        return STG_E_INVALIDFUNCTION;
    hr = win32::CheckRootMode(grfMode, 3 | win32::kShareModes | STGM_TRANSACTED | win32::kIgnoredModes);
    if (FAILED(hr))
        return hr;
    return win32::LockBytesRoot(plkbyt, grfMode, ppstgOpen,
                                [&](win32::LockBytesTree& tree) { return tree.Open(); });
}

STDAPI StgIsStorageILockBytes(ILockBytes* plkbyt) {
    if (!plkbyt)
        return STG_E_INVALIDPOINTER;
    BYTE header[512];
    ULARGE_INTEGER offset;
    offset.QuadPart = 0;
    ULONG cb = 0;
    const HRESULT hr = plkbyt->ReadAt(offset, header, sizeof header, &cb);
    if (FAILED(hr))
        return hr;
    return cb == sizeof header && win32::HasCompoundSignature(header, cb) ? S_OK : S_FALSE;
}
