// LockBytesTree: the keeper of a storage tree that lives in a byte array, and
// the entry points of storages on byte arrays.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "com_ptr.h"
#include "compound_file.h"
#include "frames.h"
#include "memory_storage.h"
#include "storage_modes.h"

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

// The keeper of a tree kept in a byte array: the array is read whole when the
// root is made and written whole when the tree is saved.
class LockBytesTree final : public StorageTree {
public:
    LockBytesTree(ILockBytes* pBytes, DWORD grfMode)
        : m_bWritable(AllowsWrite(AccessOf(grfMode))), m_bTransacted((grfMode & STGM_TRANSACTED) != 0) {
        m_pBytes.Retain(pBytes);
    }

    // A new tree: empty, or with the array's bytes as the stream "CONTENTS".
    // A direct tree reaches the array at once; a transacted one at its first
    // Commit, and until then Revert goes back to the new tree.
    HRESULT Create(bool bConvert) {
        bCreated = true;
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
        if (!m_bTransacted)
            return m_bWritable ? Save() : S_OK;
        m_pUncommitted = CopyNode(*pRoot);
        return S_OK;
    }

    HRESULT Open() {
        HRESULT hr = Load(pRoot.get(), &m_layout.cbSector);
        if (SUCCEEDED(hr) && m_bWritable) {
            std::vector<BYTE> bytes;
            hr = WriteCompoundFile(*pRoot, m_layout, &bytes);
            m_saved = WrittenOf(bytes);
        }
        return hr;
    }

    HRESULT Commit(DWORD) override { return m_bWritable ? Save() : S_OK; }

    HRESULT LoadCommitted(StorageNode* pFresh) override {
        std::lock_guard<std::mutex> lock(m_arrayMutex);
        if (m_pUncommitted) {
            *pFresh = *CopyNode(*m_pUncommitted);
            return S_OK;
        }
        return Load(pFresh, nullptr);
    }

    // A direct writer's last changes reach the array; a failure has no one to
    // go to, and the array keeps what it held.
    void RootReleased() override {
        if (m_bWritable && !m_bTransacted)
            (void)Guarded<HRESULT>(E_OUTOFMEMORY, E_UNEXPECTED, [&] { return Save(); });
    }

private:
    // Bytes that are no compound file give STG_E_FILEALREADYEXISTS, as for a
    // file.
    HRESULT Load(StorageNode* pNode, size_t* pcbSector) const {
        std::vector<BYTE> bytes;
        HRESULT hr = ReadArray(m_pBytes.Get(), &bytes);
        if (SUCCEEDED(hr))
            hr = ReadCompoundFile(bytes.data(), bytes.size(), pNode, pcbSector);
        return hr == STG_E_INVALIDHEADER ? STG_E_FILEALREADYEXISTS : hr;
    }

    HRESULT Save() {
        std::lock_guard<std::mutex> arrayLock(m_arrayMutex);
        std::vector<BYTE> bytes;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const HRESULT hr = WriteCompoundFile(*pRoot, m_layout, &bytes);
            if (FAILED(hr))
                return hr;
        }
        const Written written = WrittenOf(bytes);
        if (written == m_saved)
            return S_OK;
        const HRESULT hr = WriteArray(m_pBytes.Get(), bytes);
        m_saved = SUCCEEDED(hr) ? written : Written();
        if (SUCCEEDED(hr))
            m_pUncommitted.reset();
        return hr;
    }

    ComPtr<ILockBytes> m_pBytes;
    const bool m_bWritable;
    const bool m_bTransacted;
    CompoundLayout m_layout;  // set before the root is made: an array's version is kept
    std::mutex m_arrayMutex;                      // taken before the tree's mutex, never after it
    Written m_saved;                              // under m_arrayMutex: what the array holds, in our writing
    std::shared_ptr<StorageNode> m_pUncommitted;  // under m_arrayMutex: a new transacted tree, until committed
};

// What a byte array's root may not have beyond the rules of files: a single
// writer and deleting on release want a file (STG_E_INVALIDFLAG).
constexpr DWORD kFileOnlyModes = STGM_DIRECT_SWMR | STGM_DELETEONRELEASE;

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

// A byte array has no simple mode: STGM_SIMPLE is passed over.
STDAPI StgCreateDocfileOnILockBytes(ILockBytes* plkbyt, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen) {
    HRESULT hr = win32::CheckArguments(plkbyt, reserved, ppstgOpen);
    if (FAILED(hr))
        return hr;
    grfMode &= ~(DWORD)STGM_SIMPLE;
    const bool bCreate = (grfMode & STGM_CREATE) != 0, bConvert = (grfMode & STGM_CONVERT) != 0;
    hr = win32::CheckRootMode(grfMode & ~(DWORD)STGM_CONVERT, true);
    if (SUCCEEDED(hr) && ((grfMode & win32::kFileOnlyModes) != 0 || (bCreate && bConvert)))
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
    grfMode &= ~(DWORD)STGM_SIMPLE;
    hr = win32::CheckRootMode(grfMode, false);
    if (SUCCEEDED(hr) && (grfMode & win32::kFileOnlyModes) != 0)
        hr = STG_E_INVALIDFLAG;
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
