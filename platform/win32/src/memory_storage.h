// MemoryStorage: an IStorage over a tree of elements held in memory, and the
// tree it works on. It is the storage of StgCreateDocfile without a file name
// and, over a tree a file keeps, of every compound file.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "counted_object.h"
#include "memory_stream.h"

namespace win32 {

struct StorageNode;
class OpenElement;

// One named element of a storage: a stream (pBytes) or a storage (pNode).
struct StorageElement {
    std::u16string name;
    DWORD type;  // STGTY_STREAM or STGTY_STORAGE
    std::shared_ptr<StreamBytes> pBytes;
    std::shared_ptr<StorageNode> pNode;
    OpenElement* pOpen = nullptr;  // the object open on it, under the tree lock
};

// The contents of a storage, its elements in the order ElementBefore gives.
struct StorageNode {
    CLSID clsid = GUID_NULL;
    DWORD grfStateBits = 0;
    FILETIME ctime = {0, 0};  // as a file gave them or SetElementTimes set them
    FILETIME mtime = {0, 0};
    std::vector<std::shared_ptr<StorageElement>> elements;
};

// A copy of node and everything below it that shares nothing with it; each
// stream's bytes are copied under their mutex. The caller holds the tree lock.
// May throw std::bad_alloc.
std::shared_ptr<StorageNode> CopyNode(const StorageNode& node);

// Compound-file order of names: negative when a comes before b, zero when the
// two are the same name (which compares without regard to case).
int CompareElementNames(const std::u16string& a, const std::u16string& b);

// The order of the elements in a storage: compound-file order, then, for two
// names it holds to be one (which only a file can bring, written by a tool of
// a narrower upper case, such as "\u017Fa" beside "SA"), their code units.
bool ElementBefore(const std::u16string& a, const std::u16string& b);

// The element a name finds in node: the one of that very name, otherwise the
// first whose name compound-file order holds to be the same; the count of
// elements when there is none.
size_t FindElement(const StorageNode& node, const std::u16string& name);

// What a tree of storages is kept in: memory alone here, a file for the
// storages of a compound file. Every storage object of the tree holds it, and
// every stream opened in it through its open mark, so it lives as long as the
// last of them. The virtual methods are called without the tree lock.
class StorageTree {
public:
    virtual ~StorageTree() = default;

    // The root's Commit. A transacted root publishes what pRoot holds (in
    // memory: keeps a copy for Revert); a direct one flushes.
    virtual HRESULT Commit(DWORD grfCommitFlags);
    // Fills pFresh, which is empty, with what the root held at its last
    // commit (for the Revert of a transacted root).
    virtual HRESULT LoadCommitted(StorageNode* pFresh);
    // The root storage's last reference went, after everything open in the
    // tree lost its element.
    virtual void RootReleased() {}
    // The root storage's name for Stat: empty in memory.
    virtual std::u16string RootName() const { return std::u16string(); }
    // S_OK when the tree may be changed now; STG_E_ACCESSDENIED for a root
    // opened as the single writer (STGM_DIRECT_SWMR) that does not hold its
    // write access.
    HRESULT CheckChange() const;
    // Taking and giving back the write access of the single writer: S_OK,
    // S_FALSE when held already, STG_E_INUSE after dwTimeout milliseconds.
    // In memory there are no readers, so it is had at once.
    virtual HRESULT WaitForWriteAccess(DWORD dwTimeout);
    virtual HRESULT ReleaseWriteAccess();
    bool HaveWriteAccess() const { return m_bWriteAccess.load(); }

    std::mutex mutex;  // guards the nodes and elements of the tree
    const std::shared_ptr<StorageNode> pRoot = std::make_shared<StorageNode>();
    DWORD grfRootMode = 0;  // the root's mode, set when the root is made
    bool bCreated = false;  // the root was created, not opened; set before

protected:
    std::atomic<bool> m_bWriteAccess{false};

private:
    std::shared_ptr<StorageNode> m_pCommitted;  // a transacted root's last commit
};

// The mark of an object open on an element (or, without an element, on a
// root): the storage or the stream and its clones hold it. While it lives the
// element cannot be opened again. Once the element is replaced, destroyed,
// reverted or its parent released, the mark is reverted and every call on
// the objects but Release gives STG_E_REVERTED.
class OpenElement final : public StreamOrigin {
public:
    OpenElement(std::shared_ptr<StorageTree> pTree, std::shared_ptr<StorageElement> pElement);
    ~OpenElement() override;
    std::u16string Name() const override;
    HRESULT Admit(bool bChange) const override;
    Simple SimpleMode() const override;

    bool Reverted() const { return m_bReverted.load(std::memory_order_acquire); }
    // Under the tree lock: marks the objects reverted and frees the element.
    void Revert();

    const std::shared_ptr<StorageTree> pTree;
    const std::shared_ptr<StorageElement> pElement;  // null for a root
    // Under the tree lock: the node a storage object works on (its own copy
    // when it is transacted); null for a stream.
    std::shared_ptr<StorageNode> pWork;

private:
    std::atomic<bool> m_bReverted{false};
};

// Under the tree lock: reverts every object open below node, however deep.
void RevertOpenBelow(StorageNode& node);

// Answered by QueryInterface of a MemoryStorage alone, with the object itself.
extern const IID kIID_MemoryStorage;

// A storage of a tree. One mutex guards the whole tree. A direct storage
// works on the tree itself; a transacted sub-storage on a copy of its element
// that Commit puts in the parent's view and Revert takes again; a transacted
// root on the tree, which the tree's keeper publishes and restores. Streams
// and sub-storages are opened exclusively, one object per element.
class MemoryStorage final
    : public CountedObject<MemoryStorage, IStorage, &IID_IStorage, &kIID_MemoryStorage> {
public:
    // A new root storage of pTree (a new tree in memory when null) with one
    // reference in *ppstg; grfMode has been checked.
    static HRESULT CreateRoot(std::shared_ptr<StorageTree> pTree, DWORD grfMode, IStorage** ppstg);
    // The storage behind pstg when it is one of these, with a reference added
    // (null otherwise).
    static MemoryStorage* FromInterface(IUnknown* pUnknown);

    // Also answers IID_IPropertySetStorage, with a property set storage that
    // shares this storage's identity.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1,
                                           DWORD reserved2, IStream** ppstm) override;
    HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode,
                                         DWORD reserved2, IStream** ppstm) override;
    HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1,
                                            DWORD reserved2, IStorage** ppstg) override;
    HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority,
                                          DWORD grfMode, SNB snbExclude, DWORD reserved,
                                          IStorage** ppstg) override;
    HRESULT STDMETHODCALLTYPE CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude,
                                     IStorage* pstgDest) override;
    HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest,
                                            const OLECHAR* pwcsNewName, DWORD grfFlags) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) override;
    HRESULT STDMETHODCALLTYPE Revert() override;
    HRESULT STDMETHODCALLTYPE EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3,
                                           IEnumSTATSTG** ppenum) override;
    HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR* pwcsName) override;
    HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR* pwcsOldName,
                                            const OLECHAR* pwcsNewName) override;
    HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR* pwcsName, const FILETIME* pctime,
                                              const FILETIME* patime, const FILETIME* pmtime) override;
    HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) override;
    HRESULT STDMETHODCALLTYPE SetStateBits(DWORD grfStateBits, DWORD grfMask) override;
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;

    // For the enumerator: the first element whose name comes after *pAfter
    // (the first of all when pAfter is null) into *pName and *pStat (without a
    // name). S_OK, S_FALSE when none is left, STG_E_REVERTED.
    HRESULT EntryAfter(const std::u16string* pAfter, std::u16string* pName, STATSTG* pStat);
    // Makes a root lose its file at once, though references remain (for a
    // root passed to StgOpenStorage as the priority storage); a sub-storage
    // is left alone.
    void RevertRoot();

private:
    MemoryStorage(std::shared_ptr<StorageTree> pTree, DWORD grfMode, std::shared_ptr<OpenElement> pOpen);
    ~MemoryStorage();
    friend CountedObject;
    class WriterLock;

    bool IsRoot() const { return !m_pOpen->pElement; }
    bool IsTransacted() const { return (m_grfMode & STGM_TRANSACTED) != 0; }
    bool IsSimple() const { return (m_grfMode & STGM_SIMPLE) != 0; }
    // The node this storage works on; under the tree lock.
    StorageNode& Node() const { return *m_pOpen->pWork; }
    // STG_E_REVERTED once the element is lost; with bChange, also
    // STG_E_ACCESSDENIED when this storage or its tree may not change.
    HRESULT Admit(bool bChange) const;
    // The checks of a child's name and mode, in the order the results rank.
    HRESULT CheckChild(const OLECHAR* pwcsName, DWORD grfMode, DWORD type, bool bCreate,
                       std::u16string* pName) const;
    // Under the tree lock: makes or takes the element of a child to open,
    // marked open by a new mark in *ppOpen.
    HRESULT ClaimChild(const std::u16string& name, DWORD grfMode, DWORD type, bool bCreate,
                       std::shared_ptr<OpenElement>* ppOpen);
    template <class I>
    HRESULT OpenChild(const OLECHAR* pwcsName, DWORD grfMode, bool bCreate, I** ppOut);
    // Under the tree lock: whether node is this storage's node or lies below it.
    bool HoldsNode(const StorageNode* pNode) const;

    const std::shared_ptr<StorageTree> m_pTree;
    const DWORD m_grfMode;
    const std::shared_ptr<OpenElement> m_pOpen;
};

}  // namespace win32
