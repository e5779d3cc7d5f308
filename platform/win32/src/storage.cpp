// Structured storage held in memory, and the structured-storage entry points.
#include <algorithm>
#include <type_traits>

#include "codepage.h"
#include "element_enumerator.h"
#include "file_storage.h"
#include "frames.h"
#include "memory_storage.h"

namespace win32 {

namespace {

constexpr size_t kMaxNameLength = 31;

// A name of 1 to 31 characters without '/', '\\', ':' or '!'.
HRESULT CheckName(const OLECHAR* pwcsName, std::u16string* pName) {
    if (!pwcsName)
        return STG_E_INVALIDPOINTER;
    size_t n = 0;
    while (pwcsName[n] != 0) {
        const OLECHAR c = pwcsName[n];
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!')
            return STG_E_INVALIDNAME;
        if (++n > kMaxNameLength)
            return STG_E_INVALIDNAME;
    }
    if (n == 0)
        return STG_E_INVALIDNAME;
    pName->assign(pwcsName, n);
    return S_OK;
}

using ElementList = std::vector<std::shared_ptr<StorageElement>>;

ElementList::iterator FindSlot(StorageNode& node, const std::u16string& name) {
    return std::lower_bound(node.elements.begin(), node.elements.end(), name,
                            [](const std::shared_ptr<StorageElement>& p, const std::u16string& n) {
                                return CompareElementNames(p->name, n) < 0;
                            });
}

ElementList::iterator Find(StorageNode& node, const std::u16string& name) {
    auto it = FindSlot(node, name);
    return (it != node.elements.end() && CompareElementNames((*it)->name, name) == 0) ? it : node.elements.end();
}

// The start shared by the methods that hand out an object: a null ppOut gives
// STG_E_INVALIDPOINTER; otherwise *ppOut is cleared before a reserved argument
// that is set gives STG_E_INVALIDPARAMETER.
template <class T>
HRESULT ClearOut(T** ppOut, bool bReservedSet) {
    if (!ppOut)
        return STG_E_INVALIDPOINTER;
    *ppOut = nullptr;
    return bReservedSet ? STG_E_INVALIDPARAMETER : S_OK;
}

DWORD AccessOf(DWORD grfMode) { return grfMode & 3; }
DWORD ShareOf(DWORD grfMode) { return grfMode & 0x70; }
bool AllowsWrite(DWORD access) { return access == STGM_WRITE || access == STGM_READWRITE; }

}  // namespace

// Shorter names first, then by upper-case code units.
int CompareElementNames(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        const OLECHAR ca = ToUpperCase(a[i]), cb = ToUpperCase(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return 0;
}

OpenElement::OpenElement(std::shared_ptr<std::mutex> pTreeMutex, std::shared_ptr<StorageElement> pElement)
    : m_pTreeMutex(std::move(pTreeMutex)), m_pElement(std::move(pElement)) {}

OpenElement::~OpenElement() {
    std::lock_guard<std::mutex> lock(*m_pTreeMutex);
    m_pElement->bOpen = false;
}

std::u16string OpenElement::Name() const {
    std::lock_guard<std::mutex> lock(*m_pTreeMutex);
    return m_pElement->name;
}

HRESULT StorageTree::Commit(bool, DWORD) { return S_OK; }

HRESULT StorageTree::Revert(bool) { return S_OK; }

HRESULT MemoryStorage::CreateRoot(std::shared_ptr<StorageTree> pTree, DWORD grfMode, IStorage** ppstg) {
    *ppstg = nullptr;
    return ComFrame([&] {
        if (!pTree)
            pTree = std::make_shared<StorageTree>();
        std::shared_ptr<StorageNode> pNode = pTree->pRoot;
        *ppstg = new MemoryStorage(std::move(pTree), std::move(pNode), grfMode & ~(DWORD)STGM_CREATE, nullptr);
        return S_OK;
    });
}

MemoryStorage::MemoryStorage(std::shared_ptr<StorageTree> pTree, std::shared_ptr<StorageNode> pNode,
                             DWORD grfMode, std::shared_ptr<OpenElement> pOpen)
    : m_pTree(std::move(pTree)), m_pNode(std::move(pNode)), m_grfMode(grfMode), m_pOpen(std::move(pOpen)) {}

MemoryStorage::~MemoryStorage() {
    if (!m_pOpen)
        m_pTree->RootReleased();
}

std::shared_ptr<std::mutex> MemoryStorage::TreeMutex() const {
    return std::shared_ptr<std::mutex>(m_pTree, &m_pTree->mutex);
}

bool MemoryStorage::CanWrite() const { return AllowsWrite(AccessOf(m_grfMode)); }

// Children are opened exclusively (STG_E_INVALIDFLAG otherwise), in direct
// mode, with no more access than this storage has (STG_E_ACCESSDENIED).
HRESULT MemoryStorage::CheckChildMode(DWORD grfMode, bool bCreate) const {
    const DWORD allowed = 3 | 0x70 | (bCreate ? (DWORD)STGM_CREATE : 0);
    if ((grfMode & ~allowed) != 0 || AccessOf(grfMode) == 3 || ShareOf(grfMode) != STGM_SHARE_EXCLUSIVE)
        return STG_E_INVALIDFLAG;
    const DWORD access = AccessOf(m_grfMode);
    if (access != STGM_READWRITE && AccessOf(grfMode) != access)
        return STG_E_ACCESSDENIED;
    if (bCreate && !CanWrite())
        return STG_E_ACCESSDENIED;
    return S_OK;
}

HRESULT MemoryStorage::AddElement(const std::u16string& name, DWORD type, bool bReplace,
                                  std::shared_ptr<StorageElement>* ppElement) {
    auto it = FindSlot(*m_pNode, name);
    const bool bExists = it != m_pNode->elements.end() && CompareElementNames((*it)->name, name) == 0;
    if (bExists && !bReplace)
        return STG_E_FILEALREADYEXISTS;
    if (bExists && (*it)->bOpen)
        return STG_E_ACCESSDENIED;
    auto pElement = std::make_shared<StorageElement>();
    pElement->name = name;
    pElement->type = type;
    if (type == STGTY_STREAM)
        pElement->pBytes = std::make_shared<StreamBytes>();
    else
        pElement->pNode = std::make_shared<StorageNode>();
    if (bExists)
        *it = pElement;
    else
        m_pNode->elements.insert(it, pElement);
    pElement->bOpen = true;
    *ppElement = std::move(pElement);
    return S_OK;
}

HRESULT MemoryStorage::TakeElement(const std::u16string& name, DWORD type,
                                   std::shared_ptr<StorageElement>* ppElement) {
    auto it = Find(*m_pNode, name);
    if (it == m_pNode->elements.end() || (*it)->type != type)
        return STG_E_FILENOTFOUND;
    if ((*it)->bOpen)
        return STG_E_ACCESSDENIED;
    (*it)->bOpen = true;
    *ppElement = *it;
    return S_OK;
}

HRESULT MemoryStorage::ClaimChild(const OLECHAR* pwcsName, DWORD grfMode, DWORD type, bool bCreate,
                                  std::shared_ptr<StorageElement>* ppElement) {
    std::u16string name;
    HRESULT hr = CheckName(pwcsName, &name);
    if (SUCCEEDED(hr))
        hr = CheckChildMode(grfMode, bCreate);
    if (FAILED(hr))
        return hr;
    std::lock_guard<std::mutex> lock(m_pTree->mutex);
    return bCreate ? AddElement(name, type, (grfMode & STGM_CREATE) != 0, ppElement)
                   : TakeElement(name, type, ppElement);
}

// Called without the tree lock, on an element already marked open; the mark
// goes with the last object opened on it (or at once when none can be made).
HRESULT MemoryStorage::OpenOn(std::shared_ptr<StorageElement> pElement, DWORD grfMode, IStream** ppstm) {
    std::shared_ptr<OpenElement> pOpen;
    const HRESULT hr = ComFrame([&] {
        pOpen = std::make_shared<OpenElement>(TreeMutex(), pElement);
        return S_OK;
    });
    if (FAILED(hr)) {
        std::lock_guard<std::mutex> lock(m_pTree->mutex);
        pElement->bOpen = false;
        return hr;
    }
    return MemoryStream::Create(pElement->pBytes, grfMode & ~(DWORD)STGM_CREATE, std::move(pOpen), ppstm);
}

HRESULT MemoryStorage::OpenOn(std::shared_ptr<StorageElement> pElement, DWORD grfMode, IStorage** ppstg) {
    std::shared_ptr<OpenElement> pOpen;
    const HRESULT hr = ComFrame([&] {
        pOpen = std::make_shared<OpenElement>(TreeMutex(), pElement);
        *ppstg = new MemoryStorage(m_pTree, pElement->pNode, grfMode & ~(DWORD)STGM_CREATE, pOpen);
        return S_OK;
    });
    if (FAILED(hr) && !pOpen) {
        std::lock_guard<std::mutex> lock(m_pTree->mutex);
        pElement->bOpen = false;
    }
    return hr;
}

template <class I>
HRESULT MemoryStorage::OpenChild(const OLECHAR* pwcsName, DWORD grfMode, bool bCreate, I** ppOut) {
    constexpr DWORD type = std::is_same_v<I, IStream> ? STGTY_STREAM : STGTY_STORAGE;
    return ComFrame([&] {
        std::shared_ptr<StorageElement> pElement;
        const HRESULT hr = ClaimChild(pwcsName, grfMode, type, bCreate, &pElement);
        return FAILED(hr) ? hr : OpenOn(std::move(pElement), grfMode, ppOut);
    });
}

// STGM_CREATE replaces a closed element of the same name; without it an
// existing name gives STG_E_FILEALREADYEXISTS.
HRESULT MemoryStorage::CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1,
                                    DWORD reserved2, IStream** ppstm) {
    const HRESULT hrOut = ClearOut(ppstm, reserved1 || reserved2);
    if (FAILED(hrOut))
        return hrOut;
    return OpenChild(pwcsName, grfMode, true, ppstm);
}

HRESULT MemoryStorage::OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode,
                                  DWORD reserved2, IStream** ppstm) {
    const HRESULT hrOut = ClearOut(ppstm, reserved1 || reserved2);
    if (FAILED(hrOut))
        return hrOut;
    return OpenChild(pwcsName, grfMode, false, ppstm);
}

HRESULT MemoryStorage::CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1,
                                     DWORD reserved2, IStorage** ppstg) {
    const HRESULT hrOut = ClearOut(ppstg, reserved1 || reserved2);
    if (FAILED(hrOut))
        return hrOut;
    return OpenChild(pwcsName, grfMode, true, ppstg);
}

// Priority opening and exclusion lists are not supported (STG_E_INVALIDFUNCTION).
HRESULT MemoryStorage::OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode,
                                   SNB snbExclude, DWORD reserved, IStorage** ppstg) {
    const HRESULT hrOut = ClearOut(ppstg, reserved);
    if (FAILED(hrOut))
        return hrOut;
    if (pstgPriority || snbExclude)
        return STG_E_INVALIDFUNCTION;
    return OpenChild(pwcsName, grfMode, false, ppstg);
}

HRESULT MemoryStorage::CopyTo(DWORD, const IID*, SNB, IStorage*) { return E_NOTIMPL; }

HRESULT MemoryStorage::MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) {
    return E_NOTIMPL;
}

HRESULT MemoryStorage::Commit(DWORD grfCommitFlags) {
    return ComFrame([&] { return m_pTree->Commit(!m_pOpen, grfCommitFlags); });
}

HRESULT MemoryStorage::Revert() {
    return ComFrame([&] { return m_pTree->Revert(!m_pOpen); });
}

HRESULT MemoryStorage::EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3,
                                    IEnumSTATSTG** ppenum) {
    const HRESULT hrOut = ClearOut(ppenum, reserved1 || reserved2 || reserved3);
    if (FAILED(hrOut))
        return hrOut;
    return ComFrame([&] {
        std::vector<ElementEntry> entries;
        {
            std::lock_guard<std::mutex> lock(m_pTree->mutex);
            entries.reserve(m_pNode->elements.size());
            for (const std::shared_ptr<StorageElement>& p : m_pNode->elements) {
                ElementEntry entry{p->name, p->type, 0, GUID_NULL, 0};
                if (p->pBytes) {
                    std::lock_guard<std::mutex> bytesLock(p->pBytes->mutex);
                    entry.cbSize = p->pBytes->data.size();
                } else {
                    entry.clsid = p->pNode->clsid;
                    entry.grfStateBits = p->pNode->grfStateBits;
                }
                entries.push_back(std::move(entry));
            }
        }
        return ElementEnumerator::Create(std::move(entries), ppenum);
    });
}

// An object still open on the element keeps working on it, though it is no
// longer part of this storage.
HRESULT MemoryStorage::DestroyElement(const OLECHAR* pwcsName) {
    return ComFrame([&] {
        std::u16string name;
        const HRESULT hr = CheckName(pwcsName, &name);
        if (FAILED(hr))
            return hr == STG_E_INVALIDNAME ? STG_E_FILENOTFOUND : hr;
        if (!CanWrite())
            return STG_E_ACCESSDENIED;
        std::lock_guard<std::mutex> lock(m_pTree->mutex);
        auto it = Find(*m_pNode, name);
        if (it == m_pNode->elements.end())
            return STG_E_FILENOTFOUND;
        m_pNode->elements.erase(it);
        return S_OK;
    });
}

// An open element cannot be renamed, nor can a name be taken that another
// element holds (both STG_E_ACCESSDENIED); a change of case alone is allowed.
HRESULT MemoryStorage::RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) {
    return ComFrame([&] {
        std::u16string oldName, newName;
        HRESULT hr = CheckName(pwcsOldName, &oldName);
        if (hr == STG_E_INVALIDNAME)
            hr = STG_E_FILENOTFOUND;
        if (SUCCEEDED(hr))
            hr = CheckName(pwcsNewName, &newName);
        if (FAILED(hr))
            return hr;
        if (!CanWrite())
            return STG_E_ACCESSDENIED;
        std::lock_guard<std::mutex> lock(m_pTree->mutex);
        ElementList& elements = m_pNode->elements;
        auto it = Find(*m_pNode, oldName);
        if (it == elements.end())
            return STG_E_FILENOTFOUND;
        auto itTaken = Find(*m_pNode, newName);
        if ((*it)->bOpen || (itTaken != elements.end() && itTaken != it))
            return STG_E_ACCESSDENIED;
        std::shared_ptr<StorageElement> pElement = *it;
        pElement->name.swap(newName);
        // Erasing leaves room, so the insert cannot fail.
        elements.erase(it);
        elements.insert(FindSlot(*m_pNode, pElement->name), std::move(pElement));
        return S_OK;
    });
}

HRESULT MemoryStorage::SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*) {
    return E_NOTIMPL;
}

HRESULT MemoryStorage::SetClass(REFCLSID clsid) {
    if (!CanWrite())
        return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> lock(m_pTree->mutex);
    m_pNode->clsid = clsid;
    return S_OK;
}

HRESULT MemoryStorage::SetStateBits(DWORD grfStateBits, DWORD grfMask) {
    if (!CanWrite())
        return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> lock(m_pTree->mutex);
    m_pNode->grfStateBits = (m_pNode->grfStateBits & ~grfMask) | (grfStateBits & grfMask);
    return S_OK;
}

namespace {

class FixedName final : public StreamOrigin {
public:
    explicit FixedName(std::u16string name) : m_name(std::move(name)) {}
    std::u16string Name() const override { return m_name; }

private:
    const std::u16string m_name;
};

}  // namespace

// A root storage has its tree's name (empty in memory, the file's name for a
// file); a sub-storage has its element's.
HRESULT MemoryStorage::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
    return ComFrame([&] {
        const FixedName rootName(m_pOpen ? std::u16string() : m_pTree->RootName());
        return StatElement(pstatstg, grfStatFlag, m_pOpen ? (const StreamOrigin*)m_pOpen.get() : &rootName,
                           STGTY_STORAGE, m_grfMode, [&](STATSTG& stat) {
                               std::lock_guard<std::mutex> lock(m_pTree->mutex);
                               stat.clsid = m_pNode->clsid;
                               stat.grfStateBits = m_pNode->grfStateBits;
                               stat.ctime = m_pNode->ctime;
                               stat.mtime = m_pNode->mtime;
                           });
    });
}

}  // namespace win32

namespace win32 {
namespace {

constexpr DWORD kShareModes = 0x70;
// Accepted and without further effect: the whole file is in memory anyway.
constexpr DWORD kIgnoredModes = STGM_NOSCRATCH | STGM_NOSNAPSHOT;

bool IsShareMode(DWORD grfMode) { return (grfMode & kShareModes) <= STGM_SHARE_DENY_NONE; }

}  // namespace
}  // namespace win32

// Without a file name: a new storage in memory, in direct mode. With one: a
// new compound file, direct or transacted. Either must be writable; any
// sharing mode is accepted.
STDAPI StgCreateDocfile(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen) {
    const HRESULT hrOut = win32::ClearOut(ppstgOpen, reserved);
    if (FAILED(hrOut))
        return hrOut;
    DWORD allowed = 3 | win32::kShareModes | STGM_CREATE | STGM_DELETEONRELEASE;
    if (pwcsName)
        allowed |= STGM_TRANSACTED | win32::kIgnoredModes;
    if ((grfMode & ~allowed) != 0 || !win32::AllowsWrite(grfMode & 3) || !win32::IsShareMode(grfMode))
        return STG_E_INVALIDFLAG;
    if (pwcsName)
        return win32::CreateFileStorage(pwcsName, grfMode, ppstgOpen);
    return win32::MemoryStorage::CreateRoot(nullptr, grfMode, ppstgOpen);
}

// Opens a compound file for reading, writing or both, direct or transacted.
// Priority opening and exclusion lists are not supported
// (STG_E_INVALIDFUNCTION).
STDAPI StgOpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                      DWORD reserved, IStorage** ppstgOpen) {
    const HRESULT hrOut = win32::ClearOut(ppstgOpen, reserved);
    if (FAILED(hrOut))
        return hrOut;
    if (!pwcsName)
        return STG_E_INVALIDNAME;
    if (pstgPriority || snbExclude)
        return STG_E_INVALIDFUNCTION;
    const DWORD allowed = 3 | win32::kShareModes | STGM_TRANSACTED | win32::kIgnoredModes;
    if ((grfMode & ~allowed) != 0 || (grfMode & 3) == 3 || !win32::IsShareMode(grfMode))
        return STG_E_INVALIDFLAG;
    return win32::OpenFileStorage(pwcsName, grfMode, ppstgOpen);
}

STDAPI StgIsStorageFile(const OLECHAR* pwcsName) {
    if (!pwcsName)
        return STG_E_INVALIDNAME;
    return win32::IsStorageFile(pwcsName);
}
