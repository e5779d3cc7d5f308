// MemoryStorage: an IStorage held in memory, with the tree of elements it
// works on. It is the storage of StgCreateDocfile without a file name.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "counted_object.h"
#include "memory_stream.h"

namespace win32 {

struct StorageNode;

// One named element of a storage: a stream (pBytes) or a storage (pNode).
struct StorageElement {
    std::u16string name;
    DWORD type;  // STGTY_STREAM or STGTY_STORAGE
    std::shared_ptr<StreamBytes> pBytes;
    std::shared_ptr<StorageNode> pNode;
    bool bOpen = false;  // an object is open on it
};

// The contents of a storage, its elements in compound-file order (shorter
// names first, then by upper-case code units).
struct StorageNode {
    CLSID clsid = GUID_NULL;
    DWORD grfStateBits = 0;
    FILETIME ctime = {0, 0};  // as a file gave them; zero for a storage made here
    FILETIME mtime = {0, 0};
    std::vector<std::shared_ptr<StorageElement>> elements;
};

// What a tree of storages is kept in: memory alone here, a file for the
// storages of FileTree. Every storage object of the tree holds it, and every
// stream opened in it through its open mark, so it lives as long as the last
// of them. The methods are called without the tree lock.
class StorageTree {
public:
    virtual ~StorageTree() = default;
    // Commit and Revert of a storage of the tree (bRoot: of its root).
    virtual HRESULT Commit(bool bRoot, DWORD grfCommitFlags);
    virtual HRESULT Revert(bool bRoot);
    // The root storage's last reference went.
    virtual void RootReleased() {}
    // The root storage's name for Stat: empty in memory.
    virtual std::u16string RootName() const { return std::u16string(); }

    std::mutex mutex;  // guards the nodes and elements of the tree
    const std::shared_ptr<StorageNode> pRoot = std::make_shared<StorageNode>();
};

// Compound-file order of names: negative when a comes before b, zero when the
// two are the same name (which compares without regard to case).
int CompareElementNames(const std::u16string& a, const std::u16string& b);

// Keeps an element marked open for as long as it lives; the stream or storage
// object opened on the element holds it.
class OpenElement final : public StreamOrigin {
public:
    OpenElement(std::shared_ptr<std::mutex> pTreeMutex, std::shared_ptr<StorageElement> pElement);
    ~OpenElement() override;
    std::u16string Name() const override;

private:
    const std::shared_ptr<std::mutex> m_pTreeMutex;
    const std::shared_ptr<StorageElement> m_pElement;
};

// Every change is made in the tree at once; Commit and Revert go to the
// tree's keeper (in memory they do nothing). One mutex guards a whole tree;
// streams keep working after their storage is released, and sub-storages
// after their parent is.
class MemoryStorage final : public CountedObject<MemoryStorage, IStorage, &IID_IStorage> {
public:
    // A new root storage of pTree (a new tree in memory when null) with one
    // reference in *ppstg.
    static HRESULT CreateRoot(std::shared_ptr<StorageTree> pTree, DWORD grfMode, IStorage** ppstg);

    // Answers IID_IPropertySetStorage too, with a property set storage that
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

private:
    MemoryStorage(std::shared_ptr<StorageTree> pTree, std::shared_ptr<StorageNode> pNode,
                  DWORD grfMode, std::shared_ptr<OpenElement> pOpen);
    ~MemoryStorage();
    friend CountedObject;

    bool CanWrite() const;
    // The tree's mutex, holding the tree.
    std::shared_ptr<std::mutex> TreeMutex() const;
    // The checks CreateStream/CreateStorage/OpenStream/OpenStorage share.
    HRESULT CheckChildMode(DWORD grfMode, bool bCreate) const;
    // Makes a new element of type in place of any closed one of that name
    // (with bReplace), marked open. Under the tree lock.
    HRESULT AddElement(const std::u16string& name, DWORD type, bool bReplace,
                       std::shared_ptr<StorageElement>* ppElement);
    // Finds an element of type that is not open and marks it open. Under the
    // tree lock.
    HRESULT TakeElement(const std::u16string& name, DWORD type,
                        std::shared_ptr<StorageElement>* ppElement);
    // Checks the name and mode of a child to create or open, then adds
    // (bCreate) or takes the element of type, marked open.
    HRESULT ClaimChild(const OLECHAR* pwcsName, DWORD grfMode, DWORD type, bool bCreate,
                       std::shared_ptr<StorageElement>* ppElement);
    // Opens a stream or a storage on an element ClaimChild marked open.
    HRESULT OpenOn(std::shared_ptr<StorageElement> pElement, DWORD grfMode, IStream** ppstm);
    HRESULT OpenOn(std::shared_ptr<StorageElement> pElement, DWORD grfMode, IStorage** ppstg);
    // Claims the child stream (I = IStream) or storage (I = IStorage) and opens
    // it into *ppOut, which the caller has cleared.
    template <class I>
    HRESULT OpenChild(const OLECHAR* pwcsName, DWORD grfMode, bool bCreate, I** ppOut);

    const std::shared_ptr<StorageTree> m_pTree;
    const std::shared_ptr<StorageNode> m_pNode;
    const DWORD m_grfMode;
    const std::shared_ptr<OpenElement> m_pOpen;  // null for a root
};

}  // namespace win32
