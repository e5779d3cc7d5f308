// Structured storage held in memory: the storage objects, their open marks,
// transactions, copies and moves of elements.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "codepage.h"
#include "com_ptr.h"
#include "element_enumerator.h"
#include "frames.h"
#include "memory_storage.h"
#include "property_storage.h"
#include "storage_modes.h"

extern "C" WIN32API const IID IID_IDirectWriterLock = {
    0x0E6D4D92, 0x6738, 0x11CF, {0x96, 0x08, 0x00, 0xAA, 0x00, 0x68, 0x0D, 0xB4}};

namespace win32 {

// {6A5B0C1E-2F4D-4E0B-9C3A-7D1E5F20A4B9}: private to the stand-in.
const IID kIID_MemoryStorage = {0x6A5B0C1E, 0x2F4D, 0x4E0B, {0x9C, 0x3A, 0x7D, 0x1E, 0x5F, 0x20, 0xA4, 0xB9}};

namespace {

constexpr size_t kMaxNameLength = 31;
// A stream of a storage made in simple mode is at least this long once released.
constexpr size_t kSimpleStreamMinimum = 4096;
constexpr ULONG kCopyChunk = 64 * 1024;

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

// The name of an element to find: a name no element can have is not found.
HRESULT CheckExistingName(const OLECHAR* pwcsName, std::u16string* pName) {
    const HRESULT hr = CheckName(pwcsName, pName);
    return hr == STG_E_INVALIDNAME ? STG_E_FILENOTFOUND : hr;
}

using ElementList = std::vector<std::shared_ptr<StorageElement>>;

// Where an element of name goes among node's elements.
ElementList::iterator FindSlot(StorageNode& node, const std::u16string& name) {
    return std::lower_bound(node.elements.begin(), node.elements.end(), name,
                            [](const std::shared_ptr<StorageElement>& p, const std::u16string& n) {
                                return ElementBefore(p->name, n);
                            });
}

ElementList::iterator Find(StorageNode& node, const std::u16string& name) {
    return node.elements.begin() + (ptrdiff_t)FindElement(node, name);
}

// Whether another element than it has a name the order holds to be name.
bool NameTaken(StorageNode& node, const std::u16string& name, ElementList::iterator it) {
    for (auto at = node.elements.begin(); at != node.elements.end(); ++at)
        if (at != it && CompareElementNames((*at)->name, name) == 0)
            return true;
    return false;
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

// Visits the mark of every object open below node, a child's before its
// parent's: a storage object's children lie in the node it works on. The
// walk allocates nothing (it runs in destructors); it goes as deep as
// storages are open inside each other.
template <class Visit>
void ForEachOpenBelow(StorageNode& node, Visit&& visit) {
    for (const std::shared_ptr<StorageElement>& pElement : node.elements) {
        OpenElement* pOpen = pElement->pOpen;
        if (!pOpen)
            continue;
        if (pOpen->pWork)
            ForEachOpenBelow(*pOpen->pWork, visit);
        visit(*pOpen);
    }
}

// Under the tree lock: reverts the object open on element, if any, and
// everything open below it.
void RevertElement(StorageElement& element) {
    OpenElement* pOpen = element.pOpen;
    if (!pOpen)
        return;
    if (pOpen->pWork)
        RevertOpenBelow(*pOpen->pWork);
    pOpen->Revert();
}

// Copies the bytes of a stream into pstm, which is at its start.
HRESULT WriteBytes(IStream* pstm, const std::vector<BYTE>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ULONG cb = (ULONG)std::min<size_t>(bytes.size() - done, kCopyChunk);
        ULONG cbWritten = 0;
        const HRESULT hr = pstm->Write(bytes.data() + done, cb, &cbWritten);
        if (FAILED(hr))
            return hr;
        if (cbWritten != cb)
            return STG_E_MEDIUMFULL;
        done += cb;
    }
    return S_OK;
}

struct CopyFilter {
    bool bStreams = true;
    bool bStorages = true;
    SNB snbExclude = nullptr;  // names of node's own elements left out
};

// Whether a name of snb finds element i of node.
bool IsExcluded(SNB snb, const StorageNode& node, size_t i) {
    for (; snb && *snb; ++snb) {
        std::u16string excluded;
        if (SUCCEEDED(CheckName(*snb, &excluded)) && FindElement(node, excluded) == i)
            return true;
    }
    return false;
}

// Whether node, or a storage below it, holds two elements that the order
// holds to be of one name; only the elements filter wants count at the top.
// No storage can take both (the second would replace the first), so such a
// node is not copied.
bool HoldsANameTwice(const StorageNode& node, const CopyFilter& filter) {
    std::vector<const StorageNode*> pending;
    const StorageElement* pLast = nullptr;
    for (size_t i = 0; i < node.elements.size(); ++i) {
        const StorageElement& element = *node.elements[i];
        const bool bWanted = element.type == STGTY_STREAM ? filter.bStreams : filter.bStorages;
        if (!bWanted || IsExcluded(filter.snbExclude, node, i))
            continue;
        if (pLast && CompareElementNames(pLast->name, element.name) == 0)
            return true;
        pLast = &element;
        if (element.pNode)
            pending.push_back(element.pNode.get());
    }
    while (!pending.empty()) {
        const StorageNode& at = *pending.back();
        pending.pop_back();
        for (size_t i = 0; i < at.elements.size(); ++i) {
            if (i > 0 && CompareElementNames(at.elements[i - 1]->name, at.elements[i]->name) == 0)
                return true;
            if (at.elements[i]->pNode)
                pending.push_back(at.elements[i]->pNode.get());
        }
    }
    return false;
}

HRESULT CopyNodeInto(const StorageNode& node, IStorage* pDest, const CopyFilter& filter);

// Writes one element into pDest under name: a stream replaces what has that
// name; a storage merges into a storage of that name (bMerge) or is created,
// replacing a stream (STGM_CREATE) or failing on any element (without).
HRESULT CopyElementInto(const StorageElement& element, const std::u16string& name, IStorage* pDest,
                        bool bReplace) {
    constexpr DWORD kShare = STGM_SHARE_EXCLUSIVE;
    const DWORD create = bReplace ? (DWORD)STGM_CREATE : 0;
    if (element.type == STGTY_STREAM) {
        ComPtr<IStream> stream;
        HRESULT hr = pDest->CreateStream(name.c_str(), create | STGM_WRITE | kShare, 0, 0, stream.Put());
        return FAILED(hr) ? hr : WriteBytes(stream.Get(), element.pBytes->data);
    }
    ComPtr<IStorage> storage;
    HRESULT hr = STG_E_FILENOTFOUND;
    if (bReplace)
        hr = pDest->OpenStorage(name.c_str(), nullptr, STGM_READWRITE | kShare, nullptr, 0, storage.Put());
    if (hr == STG_E_FILENOTFOUND)
        hr = pDest->CreateStorage(name.c_str(), create | STGM_READWRITE | kShare, 0, 0, storage.Put());
    return FAILED(hr) ? hr : CopyNodeInto(*element.pNode, storage.Get(), CopyFilter());
}

// Writes node's elements into pDest through its public methods alone, so
// that pDest may be any storage; a class and state bits that are set are
// written too. node is a copy no other object sees, read without a lock.
HRESULT CopyNodeInto(const StorageNode& node, IStorage* pDest, const CopyFilter& filter) {
    HRESULT hr = IsEqualCLSID(node.clsid, GUID_NULL) ? S_OK : pDest->SetClass(node.clsid);
    if (SUCCEEDED(hr) && node.grfStateBits != 0)
        hr = pDest->SetStateBits(node.grfStateBits, node.grfStateBits);
    for (size_t i = 0; i < node.elements.size() && SUCCEEDED(hr); ++i) {
        const StorageElement& element = *node.elements[i];
        const bool bWanted = element.type == STGTY_STREAM ? filter.bStreams : filter.bStorages;
        if (bWanted && !IsExcluded(filter.snbExclude, node, i))
            hr = CopyElementInto(element, element.name, pDest, true);
    }
    return hr;
}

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

bool ElementBefore(const std::u16string& a, const std::u16string& b) {
    const int order = CompareElementNames(a, b);
    return order != 0 ? order < 0 : a < b;
}

size_t FindElement(const StorageNode& node, const std::u16string& name) {
    const ElementList& elements = node.elements;
    auto it = std::lower_bound(elements.begin(), elements.end(), name,
                               [](const std::shared_ptr<StorageElement>& p, const std::u16string& n) {
                                   return CompareElementNames(p->name, n) < 0;
                               });
    const auto first = it;
    for (; it != elements.end() && CompareElementNames((*it)->name, name) == 0; ++it) {
        if ((*it)->name == name)
            return (size_t)(it - elements.begin());
    }
    return first != it ? (size_t)(first - elements.begin()) : elements.size();
}

std::shared_ptr<StorageNode> CopyNode(const StorageNode& node) {
    auto pCopy = std::make_shared<StorageNode>();
    std::vector<std::pair<const StorageNode*, StorageNode*>> pending{{&node, pCopy.get()}};
    while (!pending.empty()) {
        const StorageNode& from = *pending.back().first;
        StorageNode& to = *pending.back().second;
        pending.pop_back();
        to.clsid = from.clsid;
        to.grfStateBits = from.grfStateBits;
        to.ctime = from.ctime;
        to.mtime = from.mtime;
        to.elements.reserve(from.elements.size());
        for (const std::shared_ptr<StorageElement>& pFrom : from.elements) {
            auto pTo = std::make_shared<StorageElement>();
            pTo->name = pFrom->name;
            pTo->type = pFrom->type;
            if (pFrom->type == STGTY_STREAM) {
                pTo->pBytes = std::make_shared<StreamBytes>();
                std::lock_guard<std::mutex> lock(pFrom->pBytes->mutex);
                pTo->pBytes->data = pFrom->pBytes->data;
            } else {
                pTo->pNode = std::make_shared<StorageNode>();
                pending.push_back({pFrom->pNode.get(), pTo->pNode.get()});
            }
            to.elements.push_back(std::move(pTo));
        }
    }
    return pCopy;
}

void RevertOpenBelow(StorageNode& node) {
    ForEachOpenBelow(node, [](OpenElement& open) { open.Revert(); });
}

// --- the tree in memory ---

HRESULT StorageTree::Commit(DWORD) {
    if ((grfRootMode & STGM_TRANSACTED) == 0)
        return S_OK;
    std::lock_guard<std::mutex> lock(mutex);
    m_pCommitted = CopyNode(*pRoot);
    return S_OK;
}

HRESULT StorageTree::LoadCommitted(StorageNode* pFresh) {
    std::lock_guard<std::mutex> lock(mutex);
    if (m_pCommitted)
        *pFresh = *CopyNode(*m_pCommitted);
    return S_OK;
}

HRESULT StorageTree::CheckChange() const {
    const bool bSingleWriter = (grfRootMode & STGM_DIRECT_SWMR) != 0 && AllowsWrite(AccessOf(grfRootMode));
    return bSingleWriter && !m_bWriteAccess.load() ? STG_E_ACCESSDENIED : S_OK;
}

HRESULT StorageTree::WaitForWriteAccess(DWORD) { return m_bWriteAccess.exchange(true) ? S_FALSE : S_OK; }

HRESULT StorageTree::ReleaseWriteAccess() {
    m_bWriteAccess.store(false);
    return S_OK;
}

// --- open marks ---

OpenElement::OpenElement(std::shared_ptr<StorageTree> pTreeIn, std::shared_ptr<StorageElement> pElementIn)
    : pTree(std::move(pTreeIn)), pElement(std::move(pElementIn)) {}

// A stream made in a simple-mode storage grows to its minimum size when its
// last object goes.
OpenElement::~OpenElement() {
    if (!pElement)
        return;
    std::lock_guard<std::mutex> lock(pTree->mutex);
    if (pElement->pOpen != this)
        return;
    pElement->pOpen = nullptr;
    if (pElement->type == STGTY_STREAM && (pTree->grfRootMode & STGM_SIMPLE) != 0) {
        std::lock_guard<std::mutex> bytesLock(pElement->pBytes->mutex);
        std::vector<BYTE>& data = pElement->pBytes->data;
        if (data.size() < kSimpleStreamMinimum)
            (void)Guarded<bool>(false, false, [&] {
                data.resize(kSimpleStreamMinimum);
                return true;
            });
    }
}

std::u16string OpenElement::Name() const {
    if (!pElement)
        return pTree->RootName();
    std::lock_guard<std::mutex> lock(pTree->mutex);
    return pElement->name;
}

HRESULT OpenElement::Admit(bool bChange) const {
    if (Reverted())
        return STG_E_REVERTED;
    return bChange ? pTree->CheckChange() : S_OK;
}

// Streams are made in a simple-mode root that was created, opened in one
// that was opened.
StreamOrigin::Simple OpenElement::SimpleMode() const {
    if ((pTree->grfRootMode & STGM_SIMPLE) == 0)
        return Simple::kNo;
    return pTree->bCreated ? Simple::kMade : Simple::kOpened;
}

void OpenElement::Revert() {
    m_bReverted.store(true, std::memory_order_release);
    if (pElement && pElement->pOpen == this)
        pElement->pOpen = nullptr;
}

// --- the storage objects ---

// The IDirectWriterLock of a root opened for single-writer, multiple-reader
// access: it holds the storage for as long as it lives.
class MemoryStorage::WriterLock final : public IDirectWriterLock {
public:
    explicit WriterLock(MemoryStorage* pStorage) { m_storage.Retain(pStorage); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        return m_storage->QueryInterface(riid, ppvObject);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG cRef = --m_cRef;
        if (cRef == 0)
            delete this;
        return cRef;
    }
    // S_OK once no reader holds the file, S_FALSE when it was held already,
    // STG_E_INUSE when readers stayed for dwTimeout milliseconds.
    HRESULT STDMETHODCALLTYPE WaitForWriteAccess(DWORD dwTimeout) override {
        const HRESULT hr = m_storage->Admit(false);
        return FAILED(hr) ? hr : ComFrame([&] { return m_storage->m_pTree->WaitForWriteAccess(dwTimeout); });
    }
    // Writes what changed to the file, then lets readers in again.
    HRESULT STDMETHODCALLTYPE ReleaseWriteAccess() override {
        const HRESULT hr = m_storage->Admit(false);
        return FAILED(hr) ? hr : ComFrame([&] { return m_storage->m_pTree->ReleaseWriteAccess(); });
    }
    // S_OK while the access is held, S_FALSE otherwise.
    HRESULT STDMETHODCALLTYPE HaveWriteAccess() override {
        const HRESULT hr = m_storage->Admit(false);
        return FAILED(hr) ? hr : (m_storage->m_pTree->HaveWriteAccess() ? S_OK : S_FALSE);
    }

private:
    ~WriterLock() = default;
    ComPtr<MemoryStorage> m_storage;
    std::atomic<ULONG> m_cRef{1};
};

HRESULT MemoryStorage::CreateRoot(std::shared_ptr<StorageTree> pTree, DWORD grfMode, IStorage** ppstg) {
    *ppstg = nullptr;
    return ComFrame([&] {
        if (!pTree) {
            pTree = std::make_shared<StorageTree>();
            pTree->bCreated = true;
        }
        pTree->grfRootMode = grfMode;
        auto pOpen = std::make_shared<OpenElement>(pTree, nullptr);
        pOpen->pWork = pTree->pRoot;
        *ppstg = new MemoryStorage(std::move(pTree), grfMode & ~(DWORD)(STGM_CREATE | STGM_DELETEONRELEASE),
                                   std::move(pOpen));
        return S_OK;
    });
}

MemoryStorage* MemoryStorage::FromInterface(IUnknown* pUnknown) {
    void* pv = nullptr;
    if (!pUnknown || FAILED(pUnknown->QueryInterface(kIID_MemoryStorage, &pv)))
        return nullptr;
    return static_cast<MemoryStorage*>(static_cast<IStorage*>(pv));
}

MemoryStorage::MemoryStorage(std::shared_ptr<StorageTree> pTree, DWORD grfMode, std::shared_ptr<OpenElement> pOpen)
    : m_pTree(std::move(pTree)), m_grfMode(grfMode), m_pOpen(std::move(pOpen)) {}

// Everything opened from this storage loses its element with it; a root then
// lets its keeper write and close the file.
MemoryStorage::~MemoryStorage() {
    bool bWasLive;
    {
        std::lock_guard<std::mutex> lock(m_pTree->mutex);
        bWasLive = !m_pOpen->Reverted();
        if (bWasLive)
            RevertOpenBelow(Node());
        if (IsRoot())
            m_pOpen->Revert();
    }
    if (IsRoot() && bWasLive)
        m_pTree->RootReleased();
}

HRESULT MemoryStorage::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject && IsEqualIID(riid, IID_IPropertySetStorage))
        return NewPropertySetStorage(this, static_cast<IStorage*>(this), ppvObject);
    if (ppvObject && IsEqualIID(riid, IID_IDirectWriterLock) && IsRoot() && (m_grfMode & STGM_DIRECT_SWMR) != 0 &&
        AllowsWrite(AccessOf(m_grfMode))) {
        *ppvObject = nullptr;
        return ComFrame([&] {
            *ppvObject = static_cast<IDirectWriterLock*>(new WriterLock(this));
            return S_OK;
        });
    }
    return CountedObject::QueryInterface(riid, ppvObject);
}

HRESULT MemoryStorage::Admit(bool bChange) const {
    if (m_pOpen->Reverted())
        return STG_E_REVERTED;
    if (!bChange)
        return S_OK;
    // A transacted storage keeps its changes to itself until its Commit,
    // which alone needs the access.
    if (!IsTransacted() && !AllowsWrite(AccessOf(m_grfMode)))
        return STG_E_ACCESSDENIED;
    return m_pTree->CheckChange();
}

// Children are opened exclusively, one object per element. Streams are
// direct; a storage may be transacted.
HRESULT MemoryStorage::CheckChild(const OLECHAR* pwcsName, DWORD grfMode, DWORD type, bool bCreate,
                                  std::u16string* pName) const {
    HRESULT hr = CheckName(pwcsName, pName);
    if (SUCCEEDED(hr))
        hr = CheckChildMode(grfMode, type == STGTY_STORAGE, bCreate);
    if (FAILED(hr))
        return hr;
    if (IsSimple()) {
        if (type == STGTY_STORAGE || bCreate != m_pTree->bCreated)
            return STG_E_INVALIDFUNCTION;
    }
    return S_OK;
}

// Existence comes first, then whether the element is free, then access: a
// child has no more access than this storage, unless this storage is
// transacted and keeps the child's changes to itself.
HRESULT MemoryStorage::ClaimChild(const std::u16string& name, DWORD grfMode, DWORD type, bool bCreate,
                                  std::shared_ptr<OpenElement>* ppOpen) {
    if (m_pOpen->Reverted())
        return STG_E_REVERTED;
    StorageNode& node = Node();
    auto it = Find(node, name);
    const bool bExists = it != node.elements.end();
    const bool bReplace = (grfMode & STGM_CREATE) != 0;
    if (!bCreate && (!bExists || (*it)->type != type))
        return STG_E_FILENOTFOUND;
    if (bCreate && bExists && !bReplace)
        return STG_E_FILEALREADYEXISTS;
    if (!bCreate && (*it)->pOpen)
        return STG_E_ACCESSDENIED;
    const DWORD access = AccessOf(m_grfMode);
    if (!IsTransacted() && access != STGM_READWRITE && AccessOf(grfMode) != access)
        return STG_E_ACCESSDENIED;
    if (bCreate) {
        const HRESULT hr = Admit(true);
        if (FAILED(hr))
            return hr;
    }
    if (IsSimple()) {
        for (const std::shared_ptr<StorageElement>& p : node.elements)
            if (p->pOpen)
                return STG_E_INVALIDFUNCTION;  // one stream at a time
    }
    // Whatever can fail comes before the mark, which must not go under the
    // tree lock.
    std::shared_ptr<StorageElement> pElement;
    if (bCreate) {
        pElement = std::make_shared<StorageElement>();
        pElement->name = name;
        pElement->type = type;
        if (type == STGTY_STREAM)
            pElement->pBytes = std::make_shared<StreamBytes>();
        else
            pElement->pNode = std::make_shared<StorageNode>();
        if (!bExists)
            node.elements.reserve(node.elements.size() + 1);
    } else {
        pElement = *it;
    }
    std::shared_ptr<StorageNode> pWork;
    if (type == STGTY_STORAGE)
        pWork = (grfMode & STGM_TRANSACTED) != 0 ? CopyNode(*pElement->pNode) : pElement->pNode;
    auto pOpen = std::make_shared<OpenElement>(m_pTree, pElement);
    pOpen->pWork = std::move(pWork);
    // The element goes in, and what it replaces loses its objects; it may
    // take another place, its name differing from the old one in case. An
    // erase leaves room, so the insert cannot fail.
    if (bCreate && bExists) {
        RevertElement(**it);
        node.elements.erase(it);
    }
    if (bCreate)
        node.elements.insert(FindSlot(node, name), pElement);
    pElement->pOpen = pOpen.get();
    *ppOpen = std::move(pOpen);
    return S_OK;
}

template <class I>
HRESULT MemoryStorage::OpenChild(const OLECHAR* pwcsName, DWORD grfMode, bool bCreate, I** ppOut) {
    constexpr DWORD type = std::is_same_v<I, IStream> ? STGTY_STREAM : STGTY_STORAGE;
    const HRESULT hr = Admit(false);
    if (FAILED(hr))
        return hr;
    return ComFrame([&] {
        std::u16string name;
        const HRESULT hrCheck = CheckChild(pwcsName, grfMode, type, bCreate, &name);
        if (FAILED(hrCheck))
            return hrCheck;
        std::shared_ptr<OpenElement> pOpen;
        {
            std::lock_guard<std::mutex> lock(m_pTree->mutex);
            const HRESULT hrClaim = ClaimChild(name, grfMode, type, bCreate, &pOpen);
            if (FAILED(hrClaim))
                return hrClaim;
        }
        // Should the object not be made, the mark goes at once.
        const DWORD grfOpenMode = grfMode & ~(DWORD)STGM_CREATE;
        if constexpr (type == STGTY_STREAM) {
            std::shared_ptr<StreamBytes> pBytes = pOpen->pElement->pBytes;
            return MemoryStream::Create(std::move(pBytes), grfOpenMode, std::move(pOpen), ppOut);
        } else {
            *ppOut = new MemoryStorage(m_pTree, grfOpenMode, std::move(pOpen));
            return S_OK;
        }
    });
}

// STGM_CREATE replaces an element of the same name, whose objects are
// reverted; without it an existing name gives STG_E_FILEALREADYEXISTS.
HRESULT MemoryStorage::CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1,
                                    DWORD reserved2, IStream** ppstm) {
    const HRESULT hrOut = ClearOut(ppstm, reserved1 || reserved2);
    return FAILED(hrOut) ? hrOut : OpenChild(pwcsName, grfMode, true, ppstm);
}

HRESULT MemoryStorage::OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode,
                                  DWORD reserved2, IStream** ppstm) {
    const HRESULT hrOut = ClearOut(ppstm, reserved1 || reserved2);
    return FAILED(hrOut) ? hrOut : OpenChild(pwcsName, grfMode, false, ppstm);
}

HRESULT MemoryStorage::CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1,
                                     DWORD reserved2, IStorage** ppstg) {
    const HRESULT hrOut = ClearOut(ppstg, reserved1 || reserved2);
    return FAILED(hrOut) ? hrOut : OpenChild(pwcsName, grfMode, true, ppstg);
}

// A priority storage and an exclusion list belong to root opens alone.
HRESULT MemoryStorage::OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode,
                                   SNB snbExclude, DWORD reserved, IStorage** ppstg) {
    const HRESULT hrOut = ClearOut(ppstg, reserved || pstgPriority || snbExclude);
    return FAILED(hrOut) ? hrOut : OpenChild(pwcsName, grfMode, false, ppstg);
}

bool MemoryStorage::HoldsNode(const StorageNode* pNode) const {
    bool bHolds = pNode == &Node();
    ForEachOpenBelow(Node(), [&](OpenElement& open) { bHolds = bHolds || open.pWork.get() == pNode; });
    return bHolds;
}

// The elements are read as they are now, then written into pstgDest through
// its public methods: streams replace streams of the same name, storages
// merge into storages of the same name. A destination that is this storage
// or lies below it gives STG_E_ACCESSDENIED.
HRESULT MemoryStorage::CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest) {
    HRESULT hr = Admit(false);
    if (FAILED(hr))
        return hr;
    if (!pstgDest)
        return STG_E_INVALIDPOINTER;
    if (IsSimple())
        return STG_E_INVALIDFUNCTION;
    CopyFilter filter;
    for (DWORD i = 0; rgiidExclude && i < ciidExclude; ++i) {
        filter.bStreams = filter.bStreams && !IsEqualIID(rgiidExclude[i], IID_IStream);
        filter.bStorages = filter.bStorages && !IsEqualIID(rgiidExclude[i], IID_IStorage);
    }
    filter.snbExclude = filter.bStorages ? snbExclude : nullptr;
    return ComFrame([&] {
        ComPtr<MemoryStorage> dest;
        dest.Attach(FromInterface(pstgDest));
        std::shared_ptr<StorageNode> pSnapshot;
        {
            std::lock_guard<std::mutex> lock(m_pTree->mutex);
            if (dest && dest->m_pTree == m_pTree && !dest->m_pOpen->Reverted() && HoldsNode(&dest->Node()))
                return STG_E_ACCESSDENIED;
            pSnapshot = CopyNode(Node());
        }
        if (HoldsANameTwice(*pSnapshot, filter))
            return STG_E_FILEALREADYEXISTS;
        return CopyNodeInto(*pSnapshot, pstgDest, filter);
    });
}

// Copies the closed element into pstgDest under its new name (an element of
// that name there gives STG_E_FILEALREADYEXISTS), then, for STGMOVE_MOVE,
// destroys it here.
HRESULT MemoryStorage::MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest, const OLECHAR* pwcsNewName,
                                     DWORD grfFlags) {
    return ComFrame([&] {
        HRESULT hr = Admit(false);
        std::u16string name, newName;
        if (SUCCEEDED(hr))
            hr = CheckName(pwcsName, &name);
        if (SUCCEEDED(hr))
            hr = CheckName(pwcsNewName, &newName);
        if (SUCCEEDED(hr) && !pstgDest)
            hr = STG_E_INVALIDPOINTER;
        if (SUCCEEDED(hr) && grfFlags != STGMOVE_MOVE && grfFlags != STGMOVE_COPY)
            hr = STG_E_INVALIDFLAG;
        if (SUCCEEDED(hr) && IsSimple())
            hr = STG_E_INVALIDFUNCTION;
        if (FAILED(hr))
            return hr;
        const bool bMove = grfFlags == STGMOVE_MOVE;
        return ComFrame([&] {
            ComPtr<MemoryStorage> dest;
            dest.Attach(FromInterface(pstgDest));
            std::shared_ptr<StorageElement> pCopy;
            {
                std::lock_guard<std::mutex> lock(m_pTree->mutex);
                auto it = Find(Node(), name);
                if (it == Node().elements.end())
                    return STG_E_FILENOTFOUND;
                const StorageElement& element = **it;
                if (element.pOpen)
                    return STG_E_ACCESSDENIED;
                if (bMove) {
                    const HRESULT hrChange = Admit(true);
                    if (FAILED(hrChange))
                        return hrChange;
                }
                // A closed storage has nothing open below it, so the destination
                // cannot lie inside the element; it can be the element itself.
                if (dest && dest->m_pTree == m_pTree && !dest->m_pOpen->Reverted() && &dest->Node() == &Node() &&
                    Find(Node(), newName) == it)
                    return STG_E_ACCESSDENIED;
                StorageNode holder;
                holder.elements.push_back(*it);
                std::shared_ptr<StorageNode> pHolder = CopyNode(holder);
                if (HoldsANameTwice(*pHolder, CopyFilter()))
                    return STG_E_FILEALREADYEXISTS;
                pCopy = pHolder->elements.front();
            }
            HRESULT hrCopy = CopyElementInto(*pCopy, newName, pstgDest, false);
            if (FAILED(hrCopy) || !bMove)
                return hrCopy;
            std::lock_guard<std::mutex> lock(m_pTree->mutex);
            auto it = Find(Node(), name);
            if (it != Node().elements.end()) {
                RevertElement(**it);
                Node().elements.erase(it);
            }
            return S_OK;
        });
    });
}

// A transacted storage puts what it holds in its parent's view (a root: in
// its file, or its copy in memory); a direct sub-storage has nothing to do,
// a direct root flushes. Open children stay valid.
HRESULT MemoryStorage::Commit(DWORD grfCommitFlags) {
    HRESULT hr = Admit(false);
    if (FAILED(hr))
        return hr;
    if ((grfCommitFlags & ~(DWORD)kCommitFlags) != 0)
        return STG_E_INVALIDFLAG;
    if (IsTransacted() && !AllowsWrite(AccessOf(m_grfMode)))
        return STG_E_ACCESSDENIED;
    if (IsRoot())
        return ComFrame([&] { return m_pTree->Commit(grfCommitFlags); });
    if (!IsTransacted())
        return S_OK;
    hr = m_pTree->CheckChange();
    if (FAILED(hr))
        return hr;
    return ComFrame([&] {
        std::lock_guard<std::mutex> lock(m_pTree->mutex);
        if (m_pOpen->Reverted())
            return STG_E_REVERTED;
        std::shared_ptr<StorageNode> pCopy = CopyNode(Node());
        m_pOpen->pElement->pNode = std::move(pCopy);
        return S_OK;
    });
}

// A transacted storage goes back to its last commit; everything opened from
// it is reverted. In direct mode nothing happens.
HRESULT MemoryStorage::Revert() {
    HRESULT hr = Admit(false);
    if (FAILED(hr) || !IsTransacted())
        return hr;
    return ComFrame([&] {
        if (IsRoot()) {
            StorageNode fresh;
            const HRESULT hrLoad = m_pTree->LoadCommitted(&fresh);
            if (FAILED(hrLoad))
                return hrLoad;
            std::lock_guard<std::mutex> lock(m_pTree->mutex);
            if (m_pOpen->Reverted())
                return STG_E_REVERTED;
            RevertOpenBelow(Node());
            std::swap(Node(), fresh);
            return S_OK;
        }
        std::lock_guard<std::mutex> lock(m_pTree->mutex);
        if (m_pOpen->Reverted())
            return STG_E_REVERTED;
        std::shared_ptr<StorageNode> pCopy = CopyNode(*m_pOpen->pElement->pNode);
        RevertOpenBelow(Node());
        m_pOpen->pWork = std::move(pCopy);
        return S_OK;
    });
}

// The enumerator holds this storage and walks its elements as they are when
// it is asked.
HRESULT MemoryStorage::EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) {
    HRESULT hr = ClearOut(ppenum, reserved1 || reserved2 || reserved3);
    if (SUCCEEDED(hr))
        hr = Admit(false);
    if (SUCCEEDED(hr) && IsSimple())
        hr = STG_E_INVALIDFUNCTION;
    return FAILED(hr) ? hr : ElementEnumerator::Create(this, ppenum);
}

HRESULT MemoryStorage::EntryAfter(const std::u16string* pAfter, std::u16string* pName, STATSTG* pStat) {
    return ComFrame([&] {
        std::lock_guard<std::mutex> lock(m_pTree->mutex);
        if (m_pOpen->Reverted())
            return STG_E_REVERTED;
        const ElementList& elements = Node().elements;
        auto it = elements.begin();
        if (pAfter)
            it = std::upper_bound(elements.begin(), elements.end(), *pAfter,
                                  [](const std::u16string& n, const std::shared_ptr<StorageElement>& p) {
                                      return ElementBefore(n, p->name);
                                  });
        if (it == elements.end())
            return S_FALSE;
        const StorageElement& element = **it;
        *pName = element.name;
        std::memset(pStat, 0, sizeof *pStat);
        pStat->type = element.type;
        if (element.type == STGTY_STREAM) {
            std::lock_guard<std::mutex> bytesLock(element.pBytes->mutex);
            pStat->cbSize.QuadPart = element.pBytes->data.size();
        } else {
            const StorageNode& node = *element.pNode;
            pStat->clsid = node.clsid;
            pStat->grfStateBits = node.grfStateBits;
            pStat->ctime = node.ctime;
            pStat->mtime = node.mtime;
        }
        return S_OK;
    });
}

// Objects open on the element, and below it, are reverted.
HRESULT MemoryStorage::DestroyElement(const OLECHAR* pwcsName) {
    return ComFrame([&] {
        std::u16string name;
        HRESULT hr = CheckExistingName(pwcsName, &name);
        if (SUCCEEDED(hr))
            hr = Admit(false);
        if (SUCCEEDED(hr) && IsSimple())
            hr = STG_E_INVALIDFUNCTION;
        if (FAILED(hr))
            return hr;
        std::lock_guard<std::mutex> lock(m_pTree->mutex);
        auto it = Find(Node(), name);
        if (it == Node().elements.end())
            return STG_E_FILENOTFOUND;
        hr = Admit(true);
        if (FAILED(hr))
            return hr;
        RevertElement(**it);
        Node().elements.erase(it);
        return S_OK;
    });
}

// An open element cannot be renamed (STG_E_ACCESSDENIED), nor can a name be
// taken that another element holds (STG_E_FILEALREADYEXISTS); a change of
// case alone is allowed.
HRESULT MemoryStorage::RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) {
    return ComFrame([&] {
        std::u16string oldName, newName;
        HRESULT hr = CheckExistingName(pwcsOldName, &oldName);
        if (SUCCEEDED(hr))
            hr = CheckName(pwcsNewName, &newName);
        if (SUCCEEDED(hr))
            hr = Admit(false);
        if (SUCCEEDED(hr) && IsSimple())
            hr = STG_E_INVALIDFUNCTION;
        if (FAILED(hr))
            return hr;
        return ComFrame([&] {
            std::lock_guard<std::mutex> lock(m_pTree->mutex);
            ElementList& elements = Node().elements;
            auto it = Find(Node(), oldName);
            if (it == elements.end())
                return STG_E_FILENOTFOUND;
            const HRESULT hrChange = Admit(true);
            if (FAILED(hrChange))
                return hrChange;
            if (NameTaken(Node(), newName, it))
                return STG_E_FILEALREADYEXISTS;
            if ((*it)->pOpen)
                return STG_E_ACCESSDENIED;
            std::shared_ptr<StorageElement> pElement = *it;
            pElement->name.swap(newName);
            // Erasing leaves room, so the insert cannot fail.
            elements.erase(it);
            elements.insert(FindSlot(Node(), pElement->name), std::move(pElement));
            return S_OK;
        });
    });
}

// A storage keeps its creation and modification times (NULL: this storage's
// own); the access time, and any time of a stream, are not kept.
HRESULT MemoryStorage::SetElementTimes(const OLECHAR* pwcsName, const FILETIME* pctime, const FILETIME* patime,
                                       const FILETIME* pmtime) {
    return ComFrame([&] {
        (void)patime;
        std::u16string name;
        HRESULT hr = pwcsName ? CheckExistingName(pwcsName, &name) : S_OK;
        if (SUCCEEDED(hr))
            hr = Admit(false);
        if (SUCCEEDED(hr) && IsSimple())
            hr = STG_E_INVALIDFUNCTION;
        if (FAILED(hr))
            return hr;
        std::lock_guard<std::mutex> lock(m_pTree->mutex);
        std::vector<StorageNode*> nodes;
        if (!pwcsName) {
            nodes.push_back(&Node());
        } else {
            auto it = Find(Node(), name);
            if (it == Node().elements.end())
                return STG_E_FILENOTFOUND;
            const StorageElement& element = **it;
            if (element.pNode)
                nodes.push_back(element.pNode.get());
            if (element.pOpen && element.pOpen->pWork && element.pOpen->pWork != element.pNode)
                nodes.push_back(element.pOpen->pWork.get());
        }
        hr = Admit(true);
        if (FAILED(hr))
            return hr;
        for (StorageNode* pNode : nodes) {
            if (pctime)
                pNode->ctime = *pctime;
            if (pmtime)
                pNode->mtime = *pmtime;
        }
        return S_OK;
    });
}

HRESULT MemoryStorage::SetClass(REFCLSID clsid) {
    const HRESULT hr = Admit(true);
    if (FAILED(hr))
        return hr;
    std::lock_guard<std::mutex> lock(m_pTree->mutex);
    Node().clsid = clsid;
    return S_OK;
}

HRESULT MemoryStorage::SetStateBits(DWORD grfStateBits, DWORD grfMask) {
    HRESULT hr = IsSimple() ? STG_E_INVALIDFUNCTION : Admit(true);
    if (FAILED(hr))
        return hr;
    std::lock_guard<std::mutex> lock(m_pTree->mutex);
    Node().grfStateBits = (Node().grfStateBits & ~grfMask) | (grfStateBits & grfMask);
    return S_OK;
}

// A root storage has its tree's name (empty in memory, the file's full path
// for a file); a sub-storage has its element's.
HRESULT MemoryStorage::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
    const HRESULT hr = Admit(false);
    if (FAILED(hr))
        return hr;
    return ComFrame([&] {
        return StatElement(pstatstg, grfStatFlag, m_pOpen.get(), STGTY_STORAGE, m_grfMode, [&](STATSTG& stat) {
            std::lock_guard<std::mutex> lock(m_pTree->mutex);
            stat.clsid = Node().clsid;
            stat.grfStateBits = Node().grfStateBits;
            stat.ctime = Node().ctime;
            stat.mtime = Node().mtime;
        });
    });
}

void MemoryStorage::RevertRoot() {
    if (!IsRoot())
        return;
    {
        std::lock_guard<std::mutex> lock(m_pTree->mutex);
        if (m_pOpen->Reverted())
            return;
        RevertOpenBelow(Node());
        m_pOpen->Revert();
    }
    m_pTree->RootReleased();
}

}  // namespace win32
