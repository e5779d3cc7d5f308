// The class library's collections: doubly linked lists whose POSITIONs stay
// valid while other nodes come and go (nodes are allocated in blocks), and
// growable arrays. Allocation failure raises CMemoryException and leaves the
// collection as it was.
#pragma once

#include <memory>
#include <vector>

#include "framework/object.h"

// A place in a list: opaque to callers, a node's address inside.
typedef struct POSITION__* POSITION;

// Told of every change of a list's content, so that an index kept beside the
// list follows it: OnLinked after a node has been linked in (or given a new
// element by SetAt), OnUnlinking before a node is unlinked (or its element
// replaced), the node still linked. The callbacks must not throw and must not
// change the list.
struct CListIndex {
    virtual void OnLinked(POSITION pos, void* element) noexcept = 0;
    virtual void OnUnlinking(POSITION pos, void* element) noexcept = 0;

protected:
    ~CListIndex() = default;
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
    static POSITION NextPosition(POSITION pos) {
        return pos ? reinterpret_cast<POSITION>(reinterpret_cast<CNode*>(pos)->pNext) : nullptr;
    }
    static POSITION PrevPosition(POSITION pos) {
        return pos ? reinterpret_cast<POSITION>(reinterpret_cast<CNode*>(pos)->pPrev) : nullptr;
    }
    // A word kept with each node for an index beside the list, so that the
    // index finds its entry for a node without a table of its own. NULL when
    // the node is linked; the list itself never reads it.
    static void* IndexSlot(POSITION pos) { return reinterpret_cast<CNode*>(pos)->pIndexSlot; }
    static void SetIndexSlot(POSITION pos, void* pEntry) {
        reinterpret_cast<CNode*>(pos)->pIndexSlot = pEntry;
    }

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

    // The one index told of changes (NULL: none); the list does not own it.
    void SetIndex(CListIndex* pIndex) { m_pIndex = pIndex; }

private:
    struct CNode {
        CNode* pNext;  // in the free list: the next free node
        CNode* pPrev;
        void* data;
        void* pIndexSlot;  // the index's entry for the node (IndexSlot)
    };
    struct CBlock;
    CNode* NewNode(CNode* pPrev, CNode* pNext);
    POSITION Linked(CNode* pNode);  // tells the index; returns the node's position
    void FreeNode(CNode* pNode);
    void FreeBlocks();
    void Unlink(CNode* pNode);
    void*& Scratch();

    CNode* m_pNodeHead = nullptr;
    CNode* m_pNodeTail = nullptr;
    int m_nCount = 0;
    CNode* m_pNodeFree = nullptr;
    CBlock* m_pBlocks = nullptr;
    int m_nBlockSize;
    void* m_pScratch = nullptr;
    CListIndex* m_pIndex = nullptr;
};

// A list of CObject pointers; it owns nothing. The nodes live in a CPtrList
// made on first use, so a list that never holds anything costs two words. An empty list answers like an empty CPtrList.
class CObList : public CObject {
public:
    static const CRuntimeClass classCObList;
    const CRuntimeClass* GetRuntimeClass() const override;

    explicit CObList(int nBlockSize = 10) : m_nBlockSize(nBlockSize) {}
    CObList(const CObList&) = delete;
    CObList& operator=(const CObList&) = delete;

    int GetCount() const { return m_pList ? m_pList->GetCount() : 0; }
    int GetSize() const { return GetCount(); }
    bool IsEmpty() const { return GetCount() == 0; }

    CObject* GetHead() const { return m_pList ? Ob(m_pList->GetHead()) : nullptr; }
    CObject* GetTail() const { return m_pList ? Ob(m_pList->GetTail()) : nullptr; }
    CObject* RemoveHead() { return m_pList ? Ob(m_pList->RemoveHead()) : nullptr; }
    CObject* RemoveTail() { return m_pList ? Ob(m_pList->RemoveTail()) : nullptr; }
    POSITION AddHead(CObject* newElement) { return List().AddHead(newElement); }
    POSITION AddTail(CObject* newElement) { return List().AddTail(newElement); }
    void RemoveAll() {
        if (m_pList)
            m_pList->RemoveAll();
    }

    POSITION GetHeadPosition() const { return m_pList ? m_pList->GetHeadPosition() : nullptr; }
    POSITION GetTailPosition() const { return m_pList ? m_pList->GetTailPosition() : nullptr; }
    // A position is a node of the list, so it can only be non-NULL once the
    // nodes exist.
    CObject* GetNext(POSITION& rPosition) const {
        return rPosition ? Ob(m_pList->GetNext(rPosition)) : nullptr;
    }
    CObject* GetPrev(POSITION& rPosition) const {
        return rPosition ? Ob(m_pList->GetPrev(rPosition)) : nullptr;
    }
    CObject* GetAt(POSITION position) const {
        return position ? Ob(m_pList->GetAt(position)) : nullptr;
    }
    void SetAt(POSITION pos, CObject* newElement) {
        if (pos)
            m_pList->SetAt(pos, newElement);
    }
    void RemoveAt(POSITION position) {
        if (position)
            m_pList->RemoveAt(position);
    }
    POSITION InsertBefore(POSITION position, CObject* newElement) {
        return List().InsertBefore(position, newElement);
    }
    POSITION InsertAfter(POSITION position, CObject* newElement) {
        return List().InsertAfter(position, newElement);
    }
    POSITION Find(CObject* searchValue, POSITION startAfter = nullptr) const {
        return m_pList ? m_pList->Find(searchValue, startAfter) : nullptr;
    }
    POSITION FindIndex(int nIndex) const { return m_pList ? m_pList->FindIndex(nIndex) : nullptr; }
    bool Contains(POSITION pos) const { return m_pList && m_pList->Contains(pos); }

    // Makes the nodes' list when pIndex is not NULL.
    void SetIndex(CListIndex* pIndex) {
        if (pIndex != nullptr)
            List().SetIndex(pIndex);
        else if (m_pList)
            m_pList->SetIndex(nullptr);
    }

protected:
    // The index that the nodes' list tells from its first node on (NULL:
    // none until SetIndex names one); asked once, when that list is made.
    virtual CListIndex* IndexOfNodes() { return nullptr; }

private:
    static CObject* Ob(void* p) { return static_cast<CObject*>(p); }
    CPtrList& List();  // makes the nodes' list; CMemoryException when it cannot

    std::unique_ptr<CPtrList> m_pList;
    int m_nBlockSize;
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
    int GetSize() const { return m_pData ? (int)m_pData->size() : 0; }
    int GetCount() const { return GetSize(); }
    bool IsEmpty() const { return GetSize() == 0; }
    int GetUpperBound() const { return GetSize() - 1; }
    T GetAt(int nIndex) const { return (*m_pData)[(size_t)nIndex]; }
    void SetAt(int nIndex, T newElement) { (*m_pData)[(size_t)nIndex] = newElement; }
    T& ElementAt(int nIndex) { return (*m_pData)[(size_t)nIndex]; }
    T operator[](int nIndex) const { return (*m_pData)[(size_t)nIndex]; }
    T& operator[](int nIndex) { return (*m_pData)[(size_t)nIndex]; }
    const T* GetData() const { return m_pData ? m_pData->data() : nullptr; }
    T* GetData() { return m_pData ? m_pData->data() : nullptr; }

    void SetSize(int nNewSize);
    int Add(T newElement);
    void SetAtGrow(int nIndex, T newElement);
    void InsertAt(int nIndex, T newElement, int nCount = 1);
    void RemoveAt(int nIndex, int nCount = 1);
    void RemoveAll() { m_pData.reset(); }

private:
    // The elements, allocated when the first place is made: an array that is
    // never used costs one pointer.
    std::vector<T>& Data();
    std::unique_ptr<std::vector<T>> m_pData;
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
