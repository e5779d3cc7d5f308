// The class library's collections: doubly linked lists whose POSITIONs stay
// valid while other nodes come and go (nodes are allocated in blocks), and
// growable arrays. Allocation failure raises CMemoryException and leaves the
// collection as it was.
#pragma once

#include <vector>

#include "framework/object.h"

// A place in a list: opaque to callers, a node's address inside.
typedef struct POSITION__* POSITION;

// Told by a list before one of its nodes is unlinked, so that a cursor that
// stands on it can move away first. pList is the list the observer was added
// to (a CObList, not the CPtrList inside it); pos is still linked during the
// call, so NextPosition and PrevPosition on it are valid. The callback must not
// throw and must not change the list; it may add and remove observers.
struct CListObserver {
    virtual void OnRemovingNode(const void* pList, POSITION pos) = 0;

protected:
    ~CListObserver() = default;
};

// A list of void* elements: the shared implementation of CObList and CPtrList.
// A POSITION is a node's address and stays valid until that node is removed.
// Nodes come from blocks of nBlockSize and go back to a free list when removed;
// the blocks themselves are freed when the list becomes empty.
// A NULL or empty-list argument is harmless: value getters give NULL, the
// reference getters give a scratch slot that holds NULL (writes to it are
// lost), SetAt and RemoveAt do nothing. Every other POSITION argument must be
// a node of this list.
class CPtrList : public CObject {
public:
    static const CRuntimeClass classCPtrList;
    const CRuntimeClass* GetRuntimeClass() const override;

    explicit CPtrList(int nBlockSize = 10);
    ~CPtrList() override;
    CPtrList(const CPtrList&) = delete;
    CPtrList& operator=(const CPtrList&) = delete;

    int GetCount() const { return m_nCount; }
    int GetSize() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }

    void*& GetHead();
    void* GetHead() const;
    void*& GetTail();
    void* GetTail() const;
    // NULL when the list is empty.
    void* RemoveHead();
    void* RemoveTail();
    POSITION AddHead(void* newElement);
    POSITION AddTail(void* newElement);
    void RemoveAll();

    POSITION GetHeadPosition() const;
    POSITION GetTailPosition() const;
    // Return the element at rPosition and move rPosition to the next (previous)
    // node, NULL past the end.
    void*& GetNext(POSITION& rPosition);
    void* GetNext(POSITION& rPosition) const;
    void*& GetPrev(POSITION& rPosition);
    void* GetPrev(POSITION& rPosition) const;
    // The position after (before) pos without reading the element; NULL at the end.
    static POSITION NextPosition(POSITION pos);
    static POSITION PrevPosition(POSITION pos);

    void*& GetAt(POSITION position);
    void* GetAt(POSITION position) const;
    void SetAt(POSITION pos, void* newElement);
    void RemoveAt(POSITION position);
    // A NULL position inserts at the head (InsertBefore) or the tail (InsertAfter).
    POSITION InsertBefore(POSITION position, void* newElement);
    POSITION InsertAfter(POSITION position, void* newElement);

    // The first node after startAfter (from the head when NULL) holding searchValue.
    POSITION Find(void* searchValue, POSITION startAfter = nullptr) const;
    // The node at nIndex counted from the head at 0; NULL out of range.
    POSITION FindIndex(int nIndex) const;
    // Whether pos is a node of this list (a linear walk; pos is not read).
    bool Contains(POSITION pos) const;

    // Observers are told before any node is unlinked, by every removal and by
    // the destructor, once per node; the list holds no ownership of them.
    // Adding one twice registers it once; removing an absent one does nothing.
    void AddObserver(CListObserver* pObserver);
    void RemoveObserver(CListObserver* pObserver);

private:
    friend class CObList;  // names itself as the list its observers hear from

    struct CNode;
    struct CBlock;
    CNode* NewNode(CNode* pPrev, CNode* pNext);
    void FreeNode(CNode* pNode);
    void FreeBlocks();
    void Unlink(CNode* pNode);
    void NotifyRemoving(CNode* pNode);
    void*& Scratch();

    CNode* m_pNodeHead = nullptr;
    CNode* m_pNodeTail = nullptr;
    int m_nCount = 0;
    CNode* m_pNodeFree = nullptr;
    CBlock* m_pBlocks = nullptr;
    int m_nBlockSize;
    std::vector<CListObserver*> m_observers;  // NULL: removed during a notification
    int m_nNotifying = 0;                     // depth of notifications under way
    const void* m_pIdentity = this;           // what observers are told as pList
    void* m_pScratch = nullptr;
};

// A list of CObject pointers; it owns nothing.
class CObList : public CObject {
public:
    static const CRuntimeClass classCObList;
    const CRuntimeClass* GetRuntimeClass() const override;

    explicit CObList(int nBlockSize = 10) : m_list(nBlockSize) { m_list.m_pIdentity = this; }
    CObList(const CObList&) = delete;
    CObList& operator=(const CObList&) = delete;

    int GetCount() const { return m_list.GetCount(); }
    int GetSize() const { return m_list.GetSize(); }
    bool IsEmpty() const { return m_list.IsEmpty(); }

    CObject* GetHead() const { return static_cast<CObject*>(m_list.GetHead()); }
    CObject* GetTail() const { return static_cast<CObject*>(m_list.GetTail()); }
    CObject* RemoveHead() { return static_cast<CObject*>(m_list.RemoveHead()); }
    CObject* RemoveTail() { return static_cast<CObject*>(m_list.RemoveTail()); }
    POSITION AddHead(CObject* newElement) { return m_list.AddHead(newElement); }
    POSITION AddTail(CObject* newElement) { return m_list.AddTail(newElement); }
    void RemoveAll() { m_list.RemoveAll(); }

    POSITION GetHeadPosition() const { return m_list.GetHeadPosition(); }
    POSITION GetTailPosition() const { return m_list.GetTailPosition(); }
    CObject* GetNext(POSITION& rPosition) const {
        return static_cast<CObject*>(m_list.GetNext(rPosition));
    }
    CObject* GetPrev(POSITION& rPosition) const {
        return static_cast<CObject*>(m_list.GetPrev(rPosition));
    }
    CObject* GetAt(POSITION position) const { return static_cast<CObject*>(m_list.GetAt(position)); }
    void SetAt(POSITION pos, CObject* newElement) { m_list.SetAt(pos, newElement); }
    void RemoveAt(POSITION position) { m_list.RemoveAt(position); }
    POSITION InsertBefore(POSITION position, CObject* newElement) {
        return m_list.InsertBefore(position, newElement);
    }
    POSITION InsertAfter(POSITION position, CObject* newElement) {
        return m_list.InsertAfter(position, newElement);
    }
    POSITION Find(CObject* searchValue, POSITION startAfter = nullptr) const {
        return m_list.Find(searchValue, startAfter);
    }
    POSITION FindIndex(int nIndex) const { return m_list.FindIndex(nIndex); }
    bool Contains(POSITION pos) const { return m_list.Contains(pos); }

    void AddObserver(CListObserver* pObserver) { m_list.AddObserver(pObserver); }
    void RemoveObserver(CListObserver* pObserver) { m_list.RemoveObserver(pObserver); }

private:
    CPtrList m_list;
};

// A growable array. InsertAt at or past the end first grows the array with
// empty (zero) places; SetSize grows with empty places or shrinks. A growth
// that runs out of memory raises CMemoryException and leaves the array as it
// was. GetAt, SetAt, ElementAt and operator[] take an index the caller has
// checked; the editing operations ignore a negative index or count, and
// RemoveAt ignores a range that does not lie inside the array.
// Instantiated for CObject* and DWORD in collections.cpp.
template <class T>
class CArrayOf {
public:
    int GetSize() const { return (int)m_data.size(); }
    int GetCount() const { return (int)m_data.size(); }
    bool IsEmpty() const { return m_data.empty(); }
    int GetUpperBound() const { return (int)m_data.size() - 1; }
    T GetAt(int nIndex) const { return m_data[(size_t)nIndex]; }
    void SetAt(int nIndex, T newElement) { m_data[(size_t)nIndex] = newElement; }
    T& ElementAt(int nIndex) { return m_data[(size_t)nIndex]; }
    T operator[](int nIndex) const { return m_data[(size_t)nIndex]; }
    T& operator[](int nIndex) { return m_data[(size_t)nIndex]; }
    const T* GetData() const { return m_data.data(); }
    T* GetData() { return m_data.data(); }

    void SetSize(int nNewSize);
    int Add(T newElement);
    void SetAtGrow(int nIndex, T newElement);
    void InsertAt(int nIndex, T newElement, int nCount = 1);
    void RemoveAt(int nIndex, int nCount = 1);
    void RemoveAll() { m_data.clear(); }

private:
    std::vector<T> m_data;
};

extern template class CArrayOf<CObject*>;
extern template class CArrayOf<DWORD>;

// An array of CObject pointers; it owns nothing.
class CObArray : public CObject, public CArrayOf<CObject*> {
public:
    static const CRuntimeClass classCObArray;
    const CRuntimeClass* GetRuntimeClass() const override;
};

class CDWordArray : public CObject, public CArrayOf<DWORD> {
public:
    static const CRuntimeClass classCDWordArray;
    const CRuntimeClass* GetRuntimeClass() const override;
};
