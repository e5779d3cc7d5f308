// Structured storage held in memory, and the structured-storage entry points.
#include <algorithm>
#include <type_traits>

#include "codepage.h"
#include "element_enumerator.h"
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

// Compound-file order: shorter names first, then by upper-case code units.
int CompareNames(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        const OLECHAR ca = ToUpperCase(a[i]), cb = ToUpperCase(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return 0;
}

using ElementList = std::vector<std::shared_ptr<StorageElement>>;

ElementList::iterator FindSlot(StorageNode& node, const std::u16string& name) {
    return std::lower_bound(node.elements.begin(), node.elements.end(), name,
                            [](const std::shared_ptr<StorageElement>& p, const std::u16string& n) {
                                return CompareNames(p->name, n) < 0;
                            });
}

ElementList::iterator Find(StorageNode& node, const std::u16string& name) {
    auto it = FindSlot(node, name);
    return (it != node.elements.end() && CompareNames((*it)->name, name) == 0) ? it : node.elements.end();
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

HRESULT MemoryStorage::CreateRoot(DWORD grfMode, IStorage** ppstg) {
    *ppstg = nullptr;
    return ComFrame([&] {
        *ppstg = new MemoryStorage(std::make_shared<std::mutex>(), std::make_shared<StorageNode>(),
                                   grfMode & ~(DWORD)STGM_CREATE, nullptr);
        return S_OK;
    });
}

MemoryStorage::MemoryStorage(std::shared_ptr<std::mutex> pTreeMutex, std::shared_ptr<StorageNode> pNode,
                             DWORD grfMode, std::shared_ptr<OpenElement> pOpen)
    : m_pTreeMutex(std::move(pTreeMutex)), m_pNode(std::move(pNode)), m_grfMode(grfMode),
      m_pOpen(std::move(pOpen)) {}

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
    const bool bExists = it != m_pNode->elements.end() && CompareNames((*it)->name, name) == 0;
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
    std::lock_guard<std::mutex> lock(*m_pTreeMutex);
    return bCreate ? AddElement(name, type, (grfMode & STGM_CREATE) != 0, ppElement)
                   : TakeElement(name, type, ppElement);
}

// Called without the tree lock, on an element already marked open; the mark
// goes with the last object opened on it (or at once when none can be made).
HRESULT MemoryStorage::OpenOn(std::shared_ptr<StorageElement> pElement, DWORD grfMode, IStream** ppstm) {
    std::shared_ptr<OpenElement> pOpen;
    const HRESULT hr = ComFrame([&] {
        pOpen = std::make_shared<OpenElement>(m_pTreeMutex, pElement);
        return S_OK;
    });
    if (FAILED(hr)) {
        std::lock_guard<std::mutex> lock(*m_pTreeMutex);
        pElement->bOpen = false;
        return hr;
    }
    return MemoryStream::Create(pElement->pBytes, grfMode & ~(DWORD)STGM_CREATE, std::move(pOpen), ppstm);
}

HRESULT MemoryStorage::OpenOn(std::shared_ptr<StorageElement> pElement, DWORD grfMode, IStorage** ppstg) {
    std::shared_ptr<OpenElement> pOpen;
    const HRESULT hr = ComFrame([&] {
        pOpen = std::make_shared<OpenElement>(m_pTreeMutex, pElement);
        *ppstg = new MemoryStorage(m_pTreeMutex, pElement->pNode, grfMode & ~(DWORD)STGM_CREATE, pOpen);
        return S_OK;
    });
    if (FAILED(hr) && !pOpen) {
        std::lock_guard<std::mutex> lock(*m_pTreeMutex);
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

HRESULT MemoryStorage::Commit(DWORD) { return S_OK; }

HRESULT MemoryStorage::Revert() { return S_OK; }

HRESULT MemoryStorage::EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3,
                                    IEnumSTATSTG** ppenum) {
    const HRESULT hrOut = ClearOut(ppenum, reserved1 || reserved2 || reserved3);
    if (FAILED(hrOut))
        return hrOut;
    return ComFrame([&] {
        std::vector<ElementEntry> entries;
        {
            std::lock_guard<std::mutex> lock(*m_pTreeMutex);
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
        std::lock_guard<std::mutex> lock(*m_pTreeMutex);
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
        std::lock_guard<std::mutex> lock(*m_pTreeMutex);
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
    std::lock_guard<std::mutex> lock(*m_pTreeMutex);
    m_pNode->clsid = clsid;
    return S_OK;
}

HRESULT MemoryStorage::SetStateBits(DWORD grfStateBits, DWORD grfMask) {
    if (!CanWrite())
        return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> lock(*m_pTreeMutex);
    m_pNode->grfStateBits = (m_pNode->grfStateBits & ~grfMask) | (grfStateBits & grfMask);
    return S_OK;
}

// A root storage in memory has an empty name; a sub-storage has its element's.
HRESULT MemoryStorage::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
    return StatElement(pstatstg, grfStatFlag, m_pOpen.get(), STGTY_STORAGE, m_grfMode,
                       [&](STATSTG& stat) {
                           std::lock_guard<std::mutex> lock(*m_pTreeMutex);
                           stat.clsid = m_pNode->clsid;
                           stat.grfStateBits = m_pNode->grfStateBits;
                       });
}

}  // namespace win32

// Without a file name: a new storage in memory. It must be writable; any
// sharing mode is accepted, in direct mode. Files on disk are not supported
// yet (STG_E_INVALIDFUNCTION).
STDAPI StgCreateDocfile(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen) {
    const HRESULT hrOut = win32::ClearOut(ppstgOpen, reserved);
    if (FAILED(hrOut))
        return hrOut;
    if (pwcsName)
        return STG_E_INVALIDFUNCTION;
    const DWORD allowed = 3 | 0x70 | STGM_CREATE | STGM_DELETEONRELEASE;
    const DWORD share = grfMode & 0x70;
    if ((grfMode & ~allowed) != 0 || !win32::AllowsWrite(grfMode & 3) || share > STGM_SHARE_DENY_NONE)
        return STG_E_INVALIDFLAG;
    return win32::MemoryStorage::CreateRoot(grfMode, ppstgOpen);
}

// Storages in files are not supported yet: STG_E_INVALIDFUNCTION for any name.
STDAPI StgOpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                      DWORD reserved, IStorage** ppstgOpen) {
    (void)pstgPriority;
    (void)grfMode;
    (void)snbExclude;
    const HRESULT hrOut = win32::ClearOut(ppstgOpen, reserved);
    if (FAILED(hrOut))
        return hrOut;
    if (!pwcsName)
        return STG_E_INVALIDNAME;
    return STG_E_INVALIDFUNCTION;
}
