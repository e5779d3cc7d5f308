// FileTree: the keeper of a storage tree that lives in a compound file.
#include "file_storage.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <string_view>

#include <unistd.h>

#include "compound_file.h"
#include "compound_layout.h"
#include "frames.h"
#include "locked_file.h"
#include "memory_storage.h"
#include "storage_modes.h"

namespace win32 {

namespace {

// What identifies some bytes, to tell whether a write would change the file
// and whether the file is as it was.
struct Fingerprint {
    size_t cb = SIZE_MAX;  // matches no file
    ULONGLONG hash = 0;
    bool operator==(const Fingerprint& other) const { return cb == other.cb && hash == other.hash; }
};

// The library's string hash reads eight bytes at a time, several times
// faster than a byte-wise one over the megabytes of a file.
Fingerprint FingerprintOf(const std::vector<BYTE>& bytes) {
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return Fingerprint{bytes.size(), (ULONGLONG)std::hash<std::string_view>()(view)};
}

bool IsSurrogate(OLECHAR c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsHighSurrogate(OLECHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(OLECHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::u16string Utf16Of(const std::string& text) {
    const int cch = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::u16string wide((size_t)(cch > 0 ? cch : 0), u'\0');
    if (cch > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &wide[0], cch);
    return wide;
}

// The full path of a name as the system gives it: the current folder before
// a relative name, then "." and ".." taken out and separators folded, by the
// text alone (links are not followed).
std::u16string FullPathOf(const std::u16string& name) {
    std::u16string path = name;
    if (path.empty() || path[0] != u'/') {
        std::string folder(PATH_MAX, '\0');
        if (::getcwd(&folder[0], folder.size()))
            path = Utf16Of(folder.c_str()) + u"/" + path;
    }
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(u'/', start);
        if (end == std::u16string::npos)
            end = path.size();
        const std::u16string part = path.substr(start, end - start);
        if (part == u"..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::u16string full;
    for (const std::u16string& part : parts)
        full += u"/" + part;
    return full.empty() ? u"/" : full;
}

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

// Empties the named elements of root: streams to no bytes, storages to no
// elements. Names that are not there are passed over.
void Exclude(StorageNode& root, SNB snbExclude) {
    for (; snbExclude && *snbExclude; ++snbExclude) {
        const size_t i = FindElement(root, std::u16string(*snbExclude));
        if (i == root.elements.size())
            continue;
        StorageElement& element = *root.elements[i];
        if (element.pBytes)
            element.pBytes->data.clear();
        else
            element.pNode->elements.clear();
    }
}

// The locks an open of grfMode takes.
FileShare FileShareOf(DWORD grfMode) {
    FileShare share;
    const DWORD access = AccessOf(grfMode), sharing = ShareOf(grfMode);
    share.bPriority = (grfMode & STGM_PRIORITY) != 0;
    share.bRead = AllowsRead(access);
    share.bWrite = AllowsWrite(access);
    share.bDenyRead = DeniesRead(sharing);
    share.bDenyWrite = DeniesWrite(sharing);
    return share;
}

class FileTree final : public StorageTree {
public:
    FileTree(std::u16string name, DWORD grfMode, size_t cbSector)
        : m_name(std::move(name)),
          m_share(FileShareOf(grfMode)),
          m_bWritable(AllowsWrite(AccessOf(grfMode))),
          m_bTransacted((grfMode & STGM_TRANSACTED) != 0),
          m_bDeleteOnRelease((grfMode & STGM_DELETEONRELEASE) != 0),
          m_bSingleWriter((grfMode & STGM_DIRECT_SWMR) != 0 && m_bWritable),
          m_bSimple((grfMode & STGM_SIMPLE) != 0),
          m_cbSector(cbSector) {}

    // A new file holds an empty storage at once, and so does an old one
    // replaced in direct mode; transacted, an old one keeps its content until
    // the first Commit. A failure leaves no new file behind.
    HRESULT Create(const std::string& path, bool bReplace) {
        bool bExisted = false;
        HRESULT hr = m_file.Create(path, bReplace, m_bWritable, m_share, &bExisted);
        if (FAILED(hr))
            return hr;
        bCreated = true;
        m_bCommittedEmpty = m_bTransacted && bExisted;
        if (!m_bCommittedEmpty) {
            std::lock_guard<std::mutex> lock(m_fileMutex);
            hr = SaveLocked(0, true);
        }
        if (FAILED(hr) && !bExisted)
            m_file.Remove();
        return hr;
    }

    HRESULT Open(const std::string& path, SNB snbExclude) {
        std::vector<BYTE> bytes;
        HRESULT hr = m_file.Open(path, m_bWritable, m_share, &bytes);
        if (SUCCEEDED(hr))
            hr = Load(bytes, pRoot.get(), &m_cbSector);
        if (SUCCEEDED(hr) && m_bSimple && HasStorages(*pRoot))
            hr = STG_E_NOTSIMPLEFORMAT;
        if (FAILED(hr))
            return hr;
        m_onDisk = FingerprintOf(bytes);
        if (m_bWritable) {
            std::vector<BYTE> written;
            hr = WriteCompoundFile(*pRoot, Layout(), &written);
            m_saved = FingerprintOf(written);
        }
        Exclude(*pRoot, snbExclude);
        return hr;
    }

    HRESULT Commit(DWORD grfCommitFlags) override {
        if (!m_bWritable || (m_bSingleWriter && !m_bWriteAccess.load()))
            return S_OK;
        std::lock_guard<std::mutex> lock(m_fileMutex);
        return SaveLocked(grfCommitFlags, false);
    }

    HRESULT LoadCommitted(StorageNode* pFresh) override {
        if (m_bCommittedEmpty)
            return S_OK;
        std::vector<BYTE> bytes;
        std::lock_guard<std::mutex> lock(m_fileMutex);
        HRESULT hr = m_file.ReadAgain(&bytes);
        return FAILED(hr) ? hr : Load(bytes, pFresh, nullptr);
    }

    // Writes a direct writer's last changes, then lets go of the file. A
    // failure has no one to go to: the file stays as it was.
    void RootReleased() override {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        if (m_bDeleteOnRelease)
            m_file.Remove();
        else if (m_bWritable && !m_bTransacted && (!m_bSingleWriter || m_bWriteAccess.load()))
            (void)Guarded<HRESULT>(E_OUTOFMEMORY, E_UNEXPECTED, [&] { return SaveLocked(0, false); });
        m_file.Close();
    }

    std::u16string RootName() const override { return m_name; }

    HRESULT WaitForWriteAccess(DWORD dwTimeout) override {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        const HRESULT hr = m_file.TakeWriteAccess(dwTimeout);
        if (hr == S_OK)
            m_bWriteAccess.store(true);
        return hr;
    }

    HRESULT ReleaseWriteAccess() override {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        if (!m_bWriteAccess.load())
            return S_OK;
        const HRESULT hr = SaveLocked(0, false);
        m_file.ReleaseWriteAccess();
        m_bWriteAccess.store(false);
        return hr;
    }

private:
    CompoundLayout Layout() const {
        CompoundLayout layout;
        layout.cbSector = m_cbSector;
        return layout;
    }

    static bool HasStorages(const StorageNode& node) {
        for (const std::shared_ptr<StorageElement>& pElement : node.elements)
            if (pElement->type == STGTY_STORAGE)
                return true;
        return false;
    }

    // Reads bytes into pNode (and their sector size into *pcbSector, when
    // given); bytes that are not a compound file give STG_E_FILEALREADYEXISTS,
    // as the system reports it.
    static HRESULT Load(const std::vector<BYTE>& bytes, StorageNode* pNode, size_t* pcbSector) {
        const HRESULT hr = ReadCompoundFile(bytes.data(), bytes.size(), pNode, pcbSector);
        return hr == STG_E_INVALIDHEADER ? STG_E_FILEALREADYEXISTS : hr;
    }

    // Writes the tree to the file unless the file would stay as it is. With
    // STGC_ONLYIFCURRENT, a file that another open changed since this one
    // read or wrote it gives STG_E_NOTCURRENT. Under m_fileMutex.
    HRESULT SaveLocked(DWORD grfCommitFlags, bool bNew) {
        std::vector<BYTE> bytes;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const HRESULT hr = WriteCompoundFile(*pRoot, Layout(), &bytes);
            if (FAILED(hr))
                return hr;
        }
        const Fingerprint fingerprint = FingerprintOf(bytes);
        const bool bOnlyIfCurrent = (grfCommitFlags & STGC_ONLYIFCURRENT) != 0 && !bNew && !m_bCommittedEmpty;
        // STGC_CONSOLIDATE writes a file that is not as this open would
        // write it (one that shared saves spread out, or another tool wrote).
        const bool bConsolidate = (grfCommitFlags & STGC_CONSOLIDATE) != 0 && !(m_onDisk == fingerprint);
        if (fingerprint == m_saved && !bOnlyIfCurrent && !bConsolidate)
            return S_OK;
        std::function<bool(const std::vector<BYTE>&)> isCurrent;
        if (bOnlyIfCurrent)
            isCurrent = [&](const std::vector<BYTE>& present) { return FingerprintOf(present) == m_onDisk; };
        Fingerprint saved = fingerprint, onDisk = fingerprint;
        const HRESULT hr = m_file.Replace(bytes, isCurrent, [&](const std::vector<BYTE>& present, InPlaceSave* pSave) {
            return PlanInPlace(bytes, present, pSave, &saved, &onDisk);
        });
        if (SUCCEEDED(hr)) {
            m_saved = saved;
            m_onDisk = onDisk;
            m_bCommittedEmpty = false;
        }
        return hr;
    }

    // The save of the tree while other opens share the file (InPlaceSave):
    // the new content goes before the first sector the present content uses
    // when it fits there (the file is then cut after it, and holds what a
    // save alone would have written); otherwise past the file's end, its own
    // sectors numbered from there and those before it free. Sectors the
    // present content left free are taken again this way, so shared saves
    // keep a file within a few times its content; a save alone writes it
    // compact. A version-3 file that would grow past 2 GB so gives
    // STG_E_MEDIUMFULL. *pSaved and *pOnDisk get the fingerprints of the tree
    // as written and of the file's bytes afterwards. Under m_fileMutex; takes
    // the tree's mutex.
    HRESULT PlanInPlace(const std::vector<BYTE>& compact, const std::vector<BYTE>& present, InPlaceSave* pSave,
                        Fingerprint* pSaved, Fingerprint* pOnDisk) {
        constexpr size_t kHead = 512;  // the header proper: one block, written last
        // A version-3 file stays below 2 GB, where the lock bytes begin.
        constexpr ULONGLONG kMaxVersion3File = 0x7FFFFF00;
        ULONGLONG firstLive = 0, endLive = 0;
        if (FAILED(FindLiveExtent(present.data(), present.size(), &firstLive, &endLive))) {
            firstLive = kHead;  // a file this one cannot read: all of it stays
            endLive = present.size();
        }
        if (compact.size() <= firstLive) {
            // The body starts right after the header proper: the rest of the
            // header sector is zeros.
            pSave->head.assign(compact.begin(), compact.begin() + kHead);
            pSave->body.assign(compact.begin() + kHead, compact.end());
            pSave->bodyAt = kHead;
            pSave->cbFinal = compact.size();
            *pOnDisk = *pSaved;  // the file is the compact one
            return S_OK;
        }
        const ULONGLONG cbOld = std::max<ULONGLONG>(present.size(), endLive);
        CompoundLayout layout = Layout();
        layout.firstSector =
            (DWORD)std::min<ULONGLONG>((cbOld + m_cbSector - 1) / m_cbSector - 1, cfb::kMaxRegularSector);
        std::vector<BYTE> image, written;
        {
            std::lock_guard<std::mutex> lock(mutex);
            HRESULT hr = WriteCompoundFile(*pRoot, layout, &image);
            if (SUCCEEDED(hr) && layout.firstSector > 0)
                hr = WriteCompoundFile(*pRoot, Layout(), &written);
            if (FAILED(hr))
                return hr;
        }
        *pSaved = FingerprintOf(layout.firstSector > 0 ? written : image);
        pSave->head.assign(image.begin(), image.begin() + kHead);
        pSave->body.assign(image.begin() + (ptrdiff_t)m_cbSector, image.end());
        pSave->bodyAt = ((ULONGLONG)layout.firstSector + 1) * m_cbSector;
        pSave->cbFinal = pSave->bodyAt + pSave->body.size();
        if (m_cbSector == kVersion3Sector && pSave->cbFinal > kMaxVersion3File)
            return STG_E_MEDIUMFULL;
        // The rest of the header sector is zeros; where it holds bytes of the
        // present content (of smaller sectors), it is cleared once the head
        // is written.
        const size_t cbRest = std::min(present.size(), m_cbSector);
        if (cbRest > kHead &&
            std::any_of(present.begin() + kHead, present.begin() + (ptrdiff_t)cbRest, [](BYTE b) { return b != 0; })) {
            pSave->after.assign(cbRest - kHead, 0);
            pSave->afterAt = kHead;
        }
        // What the file holds afterwards, for the fingerprint.
        std::vector<BYTE> after = present;
        after.resize((size_t)pSave->cbFinal, 0);
        std::copy(pSave->body.begin(), pSave->body.end(), after.begin() + (ptrdiff_t)pSave->bodyAt);
        std::copy(pSave->head.begin(), pSave->head.end(), after.begin());
        std::copy(pSave->after.begin(), pSave->after.end(), after.begin() + (ptrdiff_t)pSave->afterAt);
        *pOnDisk = FingerprintOf(after);
        return S_OK;
    }

    const std::u16string m_name;
    const FileShare m_share;
    const bool m_bWritable;
    const bool m_bTransacted;
    const bool m_bDeleteOnRelease;
    const bool m_bSingleWriter;
    const bool m_bSimple;
    size_t m_cbSector;       // set before the root is made: the file's version is kept
    std::mutex m_fileMutex;  // taken before the tree's mutex, never after it
    LockedFile m_file;       // under m_fileMutex once the root is made
    Fingerprint m_saved;     // under m_fileMutex: of what the file holds, in our own writing
    Fingerprint m_onDisk;    // under m_fileMutex: of the file's bytes as last read or written
    bool m_bCommittedEmpty = false;  // under m_fileMutex: created over a file, not yet committed
};

// The root storage of the file pwcsName once attach (creating or opening the
// file) has succeeded on its tree.
template <class Attach>
HRESULT FileRoot(const OLECHAR* pwcsName, DWORD grfMode, size_t cbSector, IStorage** ppstg, Attach&& attach) {
    return ComFrame([&] {
        std::u16string name;
        std::string path;
        HRESULT hr = PathOf(pwcsName, &name, &path);
        if (FAILED(hr))
            return hr;
        auto pTree = std::make_shared<FileTree>(FullPathOf(name), grfMode, cbSector);
        hr = attach(*pTree, path);
        if (FAILED(hr))
            return hr;
        return MemoryStorage::CreateRoot(std::move(pTree), grfMode, ppstg);
    });
}

}  // namespace

HRESULT CreateFileStorage(const OLECHAR* pwcsName, DWORD grfMode, size_t cbSector, IStorage** ppstg) {
    return FileRoot(pwcsName, grfMode, cbSector, ppstg, [&](FileTree& tree, const std::string& path) {
        return tree.Create(path, (grfMode & STGM_CREATE) != 0);
    });
}

HRESULT OpenFileStorage(const OLECHAR* pwcsName, DWORD grfMode, SNB snbExclude, IStorage** ppstg) {
    return FileRoot(pwcsName, grfMode, kVersion3Sector, ppstg, [&](FileTree& tree, const std::string& path) {
        return tree.Open(path, snbExclude);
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
