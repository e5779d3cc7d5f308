// CPtrList with its node blocks and observers, the array template, and the
// run-time class records of the collections.
#include "framework/collections.h"

#include <climits>
#include <memory>

#include "framework/exceptions.h"

const CRuntimeClass CPtrList::classCPtrList = {"CPtrList", sizeof(CPtrList),
                                               NOT_SERIALIZABLE_SCHEMA, nullptr,
                                               &CObject::classCObject};
const CRuntimeClass CObList::classCObList = {"CObList", sizeof(CObList), NOT_SERIALIZABLE_SCHEMA,
                                             nullptr, &CObject::classCObject};
const CRuntimeClass CObArray::classCObArray = {"CObArray", sizeof(CObArray),
                                               NOT_SERIALIZABLE_SCHEMA, nullptr,
                                               &CObject::classCObject};
const CRuntimeClass CDWordArray::classCDWordArray = {"CDWordArray", sizeof(CDWordArray),
                                                     NOT_SERIALIZABLE_SCHEMA, nullptr,
                                                     &CObject::classCObject};

const CRuntimeClass* CPtrList::GetRuntimeClass() const { return &classCPtrList; }
const CRuntimeClass* CObList::GetRuntimeClass() const { return &classCObList; }
const CRuntimeClass* CObArray::GetRuntimeClass() const { return &classCObArray; }
const CRuntimeClass* CDWordArray::GetRuntimeClass() const { return &classCDWordArray; }

// ---------------------------------------------------------------------------
// CPtrList

struct CPtrList::CBlock {
    CBlock* pNext = nullptr;
    std::unique_ptr<CNode[]> nodes;
};

namespace {

POSITION ToPosition(const void* pNode) {
    return reinterpret_cast<POSITION>(const_cast<void*>(pNode));
}

}  // namespace

CPtrList::CPtrList(int nBlockSize) : m_nBlockSize(nBlockSize > 0 ? nBlockSize : 1) {}

CPtrList::~CPtrList() { RemoveAll(); }

void*& CPtrList::Scratch() {
    m_pScratch = nullptr;
    return m_pScratch;
}

void*& CPtrList::GetHead() { return m_pNodeHead ? m_pNodeHead->data : Scratch(); }
void* CPtrList::GetHead() const { return m_pNodeHead ? m_pNodeHead->data : nullptr; }
void*& CPtrList::GetTail() { return m_pNodeTail ? m_pNodeTail->data : Scratch(); }
void* CPtrList::GetTail() const { return m_pNodeTail ? m_pNodeTail->data : nullptr; }

POSITION CPtrList::GetHeadPosition() const { return ToPosition(m_pNodeHead); }
POSITION CPtrList::GetTailPosition() const { return ToPosition(m_pNodeTail); }

void*& CPtrList::GetNext(POSITION& rPosition) {
    CNode* pNode = reinterpret_cast<CNode*>(rPosition);
    if (pNode == nullptr)
        return Scratch();
    rPosition = ToPosition(pNode->pNext);
    return pNode->data;
}

void* CPtrList::GetNext(POSITION& rPosition) const {
    const CNode* pNode = reinterpret_cast<const CNode*>(rPosition);
    if (pNode == nullptr)
        return nullptr;
    rPosition = ToPosition(pNode->pNext);
    return pNode->data;
}

void*& CPtrList::GetPrev(POSITION& rPosition) {
    CNode* pNode = reinterpret_cast<CNode*>(rPosition);
    if (pNode == nullptr)
        return Scratch();
    rPosition = ToPosition(pNode->pPrev);
    return pNode->data;
}

void* CPtrList::GetPrev(POSITION& rPosition) const {
    const CNode* pNode = reinterpret_cast<const CNode*>(rPosition);
    if (pNode == nullptr)
        return nullptr;
    rPosition = ToPosition(pNode->pPrev);
    return pNode->data;
}

void*& CPtrList::GetAt(POSITION position) {
    CNode* pNode = reinterpret_cast<CNode*>(position);
    return pNode ? pNode->data : Scratch();
}

void* CPtrList::GetAt(POSITION position) const {
    const CNode* pNode = reinterpret_cast<const CNode*>(position);
    return pNode ? pNode->data : nullptr;
}

void CPtrList::SetAt(POSITION pos, void* newElement) {
    if (CNode* pNode = reinterpret_cast<CNode*>(pos)) {
        if (m_pIndex != nullptr)
            m_pIndex->OnUnlinking(pos, pNode->data);
        pNode->data = newElement;
        Linked(pNode);
    }
}

POSITION CPtrList::Linked(CNode* pNode) {
    if (m_pIndex != nullptr)
        m_pIndex->OnLinked(ToPosition(pNode), pNode->data);
    return ToPosition(pNode);
}

// Takes a node from the free list, allocating a new block first when the free
// list is empty; nothing changes when that allocation fails.
CPtrList::CNode* CPtrList::NewNode(CNode* pPrev, CNode* pNext) {
    if (m_pNodeFree == nullptr) {
        CBlock* pBlock = AfxGuardAlloc([&] {
            std::unique_ptr<CBlock> block(new CBlock);
            block->nodes.reset(new CNode[(size_t)m_nBlockSize]);
            return block.release();
        });
        pBlock->pNext = m_pBlocks;
        m_pBlocks = pBlock;
        // Chained so that the block's nodes are handed out in address order.
        for (int i = m_nBlockSize - 1; i >= 0; --i) {
            CNode& node = pBlock->nodes[(size_t)i];
            node.pNext = m_pNodeFree;
            node.pPrev = nullptr;
            node.data = nullptr;
            node.pIndexSlot = nullptr;
            m_pNodeFree = &node;
        }
    }
    CNode* pNode = m_pNodeFree;
    m_pNodeFree = pNode->pNext;
    pNode->pPrev = pPrev;
    pNode->pNext = pNext;
    pNode->data = nullptr;
    pNode->pIndexSlot = nullptr;
    ++m_nCount;
    return pNode;
}

void CPtrList::FreeNode(CNode* pNode) {
    pNode->pPrev = nullptr;
    pNode->data = nullptr;
    pNode->pNext = m_pNodeFree;
    m_pNodeFree = pNode;
    if (--m_nCount == 0)
        FreeBlocks();
}

void CPtrList::FreeBlocks() {
    while (m_pBlocks != nullptr) {
        CBlock* pBlock = m_pBlocks;
        m_pBlocks = pBlock->pNext;
        delete pBlock;
    }
    m_pNodeFree = nullptr;
}

POSITION CPtrList::AddHead(void* newElement) {
    CNode* pNode = NewNode(nullptr, m_pNodeHead);
    pNode->data = newElement;
    if (m_pNodeHead != nullptr)
        m_pNodeHead->pPrev = pNode;
    else
        m_pNodeTail = pNode;
    m_pNodeHead = pNode;
    return Linked(pNode);
}

POSITION CPtrList::AddTail(void* newElement) {
    CNode* pNode = NewNode(m_pNodeTail, nullptr);
    pNode->data = newElement;
    if (m_pNodeTail != nullptr)
        m_pNodeTail->pNext = pNode;
    else
        m_pNodeHead = pNode;
    m_pNodeTail = pNode;
    return Linked(pNode);
}

POSITION CPtrList::InsertBefore(POSITION position, void* newElement) {
    CNode* pOld = reinterpret_cast<CNode*>(position);
    if (pOld == nullptr)
        return AddHead(newElement);
    CNode* pNode = NewNode(pOld->pPrev, pOld);
    pNode->data = newElement;
    if (pOld->pPrev != nullptr)
        pOld->pPrev->pNext = pNode;
    else
        m_pNodeHead = pNode;
    pOld->pPrev = pNode;
    return Linked(pNode);
}

POSITION CPtrList::InsertAfter(POSITION position, void* newElement) {
    CNode* pOld = reinterpret_cast<CNode*>(position);
    if (pOld == nullptr)
        return AddTail(newElement);
    CNode* pNode = NewNode(pOld, pOld->pNext);
    pNode->data = newElement;
    if (pOld->pNext != nullptr)
        pOld->pNext->pPrev = pNode;
    else
        m_pNodeTail = pNode;
    pOld->pNext = pNode;
    return Linked(pNode);
}

// Tells the observers, then takes the node out of the chain and frees it.
void CPtrList::Unlink(CNode* pNode) {
    if (m_pIndex != nullptr)
        m_pIndex->OnUnlinking(ToPosition(pNode), pNode->data);
    if (pNode->pPrev != nullptr)
        pNode->pPrev->pNext = pNode->pNext;
    else
        m_pNodeHead = pNode->pNext;
    if (pNode->pNext != nullptr)
        pNode->pNext->pPrev = pNode->pPrev;
    else
        m_pNodeTail = pNode->pPrev;
    FreeNode(pNode);
}

void* CPtrList::RemoveHead() {
    CNode* pNode = m_pNodeHead;
    if (pNode == nullptr)
        return nullptr;
    void* element = pNode->data;
    Unlink(pNode);
    return element;
}

void* CPtrList::RemoveTail() {
    CNode* pNode = m_pNodeTail;
    if (pNode == nullptr)
        return nullptr;
    void* element = pNode->data;
    Unlink(pNode);
    return element;
}

void CPtrList::RemoveAt(POSITION position) {
    if (CNode* pNode = reinterpret_cast<CNode*>(position))
        Unlink(pNode);
}

// Node by node from the head, so that an observer that steps off a node lands
// on one that is still linked and is told about it in turn.
void CPtrList::RemoveAll() {
    while (m_pNodeHead != nullptr)
        Unlink(m_pNodeHead);
    FreeBlocks();
}

POSITION CPtrList::Find(void* searchValue, POSITION startAfter) const {
    const CNode* pNode = startAfter ? reinterpret_cast<const CNode*>(startAfter)->pNext
                                    : m_pNodeHead;
    for (; pNode != nullptr; pNode = pNode->pNext)
        if (pNode->data == searchValue)
            return ToPosition(pNode);
    return nullptr;
}

POSITION CPtrList::FindIndex(int nIndex) const {
    if (nIndex < 0 || nIndex >= m_nCount)
        return nullptr;
    const CNode* pNode = m_pNodeHead;
    while (nIndex-- > 0)
        pNode = pNode->pNext;
    return ToPosition(pNode);
}

bool CPtrList::Contains(POSITION pos) const {
    if (pos == nullptr)
        return false;
    for (const CNode* pNode = m_pNodeHead; pNode != nullptr; pNode = pNode->pNext)
        if (ToPosition(pNode) == pos)
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// CObList

CPtrList& CObList::List() {
    if (!m_pList) {
        m_pList.reset(AfxGuardAlloc([&] { return new CPtrList(m_nBlockSize); }));
        m_pList->SetIndex(IndexOfNodes());
    }
    return *m_pList;
}

// ---------------------------------------------------------------------------
// CArrayOf

namespace {

// A size beyond what an int index can reach cannot be allocated.
int CheckedSize(long long nSize) {
    if (nSize > INT_MAX)
        AfxThrowMemoryException();
    return (int)nSize;
}

}  // namespace

template <class T>
std::vector<T>& CArrayOf<T>::Data() {
    if (!m_pData)
        m_pData.reset(AfxGuardAlloc([] { return new std::vector<T>; }));
    return *m_pData;
}

template <class T>
void CArrayOf<T>::SetSize(int nNewSize) {
    if (nNewSize < 0 || (nNewSize == 0 && !m_pData))
        return;
    std::vector<T>& data = Data();
    AfxGuardAlloc([&] { data.resize((size_t)nNewSize, T()); });
}

template <class T>
int CArrayOf<T>::Add(T newElement) {
    CheckedSize((long long)GetSize() + 1);
    std::vector<T>& data = Data();
    AfxGuardAlloc([&] { data.push_back(newElement); });
    return (int)data.size() - 1;
}

template <class T>
void CArrayOf<T>::SetAtGrow(int nIndex, T newElement) {
    if (nIndex < 0)
        return;
    std::vector<T>& data = Data();
    if ((size_t)nIndex >= data.size()) {
        const int nNewSize = CheckedSize((long long)nIndex + 1);
        AfxGuardAlloc([&] { data.resize((size_t)nNewSize, T()); });
    }
    data[(size_t)nIndex] = newElement;
}

// Vector growth either succeeds or changes nothing, so the array is left as it
// was when memory runs out (an empty array may keep its new, empty vector).
template <class T>
void CArrayOf<T>::InsertAt(int nIndex, T newElement, int nCount) {
    if (nIndex < 0 || nCount <= 0)
        return;
    std::vector<T>& data = Data();
    if ((size_t)nIndex >= data.size()) {
        const int nNewSize = CheckedSize((long long)nIndex + nCount);
        AfxGuardAlloc([&] { data.resize((size_t)nNewSize, T()); });
        for (int i = nIndex; i < nNewSize; ++i)
            data[(size_t)i] = newElement;
        return;
    }
    CheckedSize((long long)data.size() + nCount);
    AfxGuardAlloc([&] { data.insert(data.begin() + nIndex, (size_t)nCount, newElement); });
}

template <class T>
void CArrayOf<T>::RemoveAt(int nIndex, int nCount) {
    if (nIndex < 0 || nCount <= 0 || (long long)nIndex + nCount > (long long)GetSize())
        return;
    m_pData->erase(m_pData->begin() + nIndex, m_pData->begin() + nIndex + nCount);
}

template class CArrayOf<CObject*>;
template class CArrayOf<DWORD>;
