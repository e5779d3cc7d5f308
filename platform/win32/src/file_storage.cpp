// FileTree: the keeper of a storage tree that lives in a compound file.
#include "file_storage.h"

#include "compound_file.h"
#include "frames.h"
#include "locked_file.h"
#include "memory_storage.h"

namespace win32 {

namespace {

// What identifies the bytes last written or read, to tell whether a write
// would change the file.
struct Fingerprint {
    size_t cb = SIZE_MAX;  // matches no file
    ULONGLONG hash = 0;
    bool operator==(const Fingerprint& other) const { return cb == other.cb && hash == other.hash; }
};

Fingerprint FingerprintOf(const std::vector<BYTE>& bytes) {
    ULONGLONG hash = 0xCBF29CE484222325ull;  // 64-bit FNV-1a
    for (BYTE b : bytes)
        hash = (hash ^ b) * 0x100000001B3ull;
    return Fingerprint{bytes.size(), hash};
}

bool IsSurrogate(OLECHAR c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsHighSurrogate(OLECHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(OLECHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The file name in UTF-8; STG_E_INVALIDNAME for an empty name or an unpaired
// surrogate, which no file name on disk can hold.
HRESULT PathOf(const OLECHAR* pwcsName, std::u16string* pName, std::string* pPath) {
    if (!pwcsName || pwcsName[0] == 0)
        return STG_E_INVALIDNAME;
    pName->assign(pwcsName);
    const std::u16string& name = *pName;
    for (size_t i = 0; i < name.size(); ++i) {
        if (IsHighSurrogate(name[i]) && i + 1 < name.size() && IsLowSurrogate(name[i + 1]))
            ++i;
        else if (IsSurrogate(name[i]))
            return STG_E_INVALIDNAME;
    }
    const int cb = WideCharToMultiByte(CP_UTF8, 0, name.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (cb <= 0)
        return STG_E_INVALIDNAME;
    pPath->resize((size_t)cb);
    WideCharToMultiByte(CP_UTF8, 0, name.c_str(), -1, &(*pPath)[0], cb, nullptr, nullptr);
    pPath->resize((size_t)cb - 1);
    return S_OK;
}

// Makes node hold what fresh holds, keeping the element objects of the
// elements that have the same name and type in both, so that what is open
// on them (and shares their bytes) sees the fresh content. Both lists are in
// name order.
void MergeInto(StorageNode& rootNode, StorageNode& rootFresh) {
    std::vector<std::pair<StorageNode*, StorageNode*>> pending{{&rootNode, &rootFresh}};
    while (!pending.empty()) {
        StorageNode& node = *pending.back().first;
        StorageNode& fresh = *pending.back().second;
        pending.pop_back();
        node.clsid = fresh.clsid;
        node.grfStateBits = fresh.grfStateBits;
        node.ctime = fresh.ctime;
        node.mtime = fresh.mtime;
        std::vector<std::shared_ptr<StorageElement>> merged;
        merged.reserve(fresh.elements.size());
        auto itOld = node.elements.begin();
        for (std::shared_ptr<StorageElement>& pFresh : fresh.elements) {
            while (itOld != node.elements.end() && CompareElementNames((*itOld)->name, pFresh->name) < 0)
                ++itOld;
            const bool bKeep = itOld != node.elements.end() &&
                               CompareElementNames((*itOld)->name, pFresh->name) == 0 &&
                               (*itOld)->type == pFresh->type;
            if (!bKeep) {
                merged.push_back(std::move(pFresh));
                continue;
            }
            std::shared_ptr<StorageElement> pOld = *itOld;
            pOld->name = pFresh->name;
            if (pOld->type == STGTY_STREAM) {
                std::lock_guard<std::mutex> lock(pOld->pBytes->mutex);
                pOld->pBytes->data.swap(pFresh->pBytes->data);
            } else {
                pending.push_back({pOld->pNode.get(), pFresh->pNode.get()});
            }
            merged.push_back(std::move(pOld));
        }
        // The fresh nodes still pending stay alive in rootFresh's tree.
        node.elements.swap(merged);
    }
}

class FileTree final : public StorageTree {
public:
    FileTree(std::u16string name, DWORD grfMode)
        : m_name(std::move(name)),
          m_bWritable((grfMode & 3) == STGM_WRITE || (grfMode & 3) == STGM_READWRITE),
          m_bTransacted((grfMode & STGM_TRANSACTED) != 0),
          m_bDeleteOnRelease((grfMode & STGM_DELETEONRELEASE) != 0) {}

    // A tree that failed to open or be created leaves the file alone.
    ~FileTree() override {
        if (!m_bReady)
            return;
        if (m_bDeleteOnRelease)
            m_file.Remove();
        else if (m_bWritable && !m_bTransacted)
            (void)Save();
    }

    HRESULT Create(const std::string& path, bool bReplace) {
        HRESULT hr = m_file.Create(path, bReplace);
        if (FAILED(hr))
            return hr;
        hr = Save();
        if (FAILED(hr) && !bReplace)
            m_file.Remove();
        m_bReady = SUCCEEDED(hr);
        return hr;
    }

    HRESULT Open(const std::string& path, bool bExclusive) {
        HRESULT hr = m_file.Open(path, m_bWritable, bExclusive);
        if (SUCCEEDED(hr))
            hr = Load(pRoot.get());
        if (SUCCEEDED(hr) && m_bWritable) {
            std::vector<BYTE> bytes;
            hr = WriteCompoundFile(*pRoot, &bytes);
            m_saved = FingerprintOf(bytes);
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
            MergeInto(*pRoot, fresh);
        return hr;
    }

    void RootReleased() override {
        if (m_bWritable && !m_bTransacted && !m_bDeleteOnRelease)
            (void)Save();
    }

    std::u16string RootName() const override { return m_name; }

private:
    // Reads the file into pNode; a file that is not a compound file gives
    // STG_E_FILEALREADYEXISTS, as the system reports it.
    HRESULT Load(StorageNode* pNode) const {
        std::vector<BYTE> bytes;
        HRESULT hr = m_file.ReadAll(&bytes);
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
        const Fingerprint fingerprint = FingerprintOf(bytes);
        if (fingerprint == m_saved)
            return S_OK;
        hr = m_file.Replace(bytes);
        if (SUCCEEDED(hr))
            m_saved = fingerprint;
        return hr;
    }

    const std::u16string m_name;
    const bool m_bWritable;
    const bool m_bTransacted;
    const bool m_bDeleteOnRelease;
    bool m_bReady = false;  // opened or created
    LockedFile m_file;     // used under the tree's mutex once the root is made
    Fingerprint m_saved;  // of what the file holds, in our own writing
};

// The root storage of the file pwcsName once attach (creating or opening the
// file) has succeeded on its tree.
template <class Attach>
HRESULT FileRoot(const OLECHAR* pwcsName, DWORD grfMode, IStorage** ppstg, Attach&& attach) {
    return ComFrame([&] {
        std::u16string name;
        std::string path;
        HRESULT hr = PathOf(pwcsName, &name, &path);
        if (FAILED(hr))
            return hr;
        auto pTree = std::make_shared<FileTree>(std::move(name), grfMode);
        hr = attach(*pTree, path);
        if (FAILED(hr))
            return hr;
        return MemoryStorage::CreateRoot(std::move(pTree), grfMode, ppstg);
    });
}

}  // namespace

HRESULT CreateFileStorage(const OLECHAR* pwcsName, DWORD grfMode, IStorage** ppstg) {
    return FileRoot(pwcsName, grfMode, ppstg, [&](FileTree& tree, const std::string& path) {
        return tree.Create(path, (grfMode & STGM_CREATE) != 0);
    });
}

// A writer locks the file exclusively; so does a reader that denies reading
// to others. Other readers share.
HRESULT OpenFileStorage(const OLECHAR* pwcsName, DWORD grfMode, IStorage** ppstg) {
    const DWORD share = grfMode & 0x70;
    const bool bExclusive =
        (grfMode & 3) != STGM_READ || share == STGM_SHARE_EXCLUSIVE || share == STGM_SHARE_DENY_READ;
    return FileRoot(pwcsName, grfMode, ppstg, [&](FileTree& tree, const std::string& path) {
        return tree.Open(path, bExclusive);
    });
}

HRESULT IsStorageFile(const OLECHAR* pwcsName) {
    return ComFrame([&] {
        std::u16string name;
        std::string path;
        HRESULT hr = PathOf(pwcsName, &name, &path);
        if (FAILED(hr))
            return hr;
        BYTE header[512];
        size_t cb = 0;
        hr = LockedFile::ReadHead(path, header, sizeof header, &cb);
        if (FAILED(hr))
            return hr;
        return cb == sizeof header && HasCompoundSignature(header, cb) ? S_OK : S_FALSE;
    });
}

}  // namespace win32

namespace win32 {

void MergeTree(StorageNode& node, StorageNode& fresh) { MergeInto(node, fresh); }

}  // namespace win32
