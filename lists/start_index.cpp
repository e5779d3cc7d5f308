// cStartIndex: a treap in list order. Each node's priority is a mix of its
// address; a node is linked in as its list neighbour's tree
// neighbour and rotated up, and rotated down to a leaf before it goes.
#include "lists/start_index.h"

#include <algorithm>
#include <new>
#include <vector>

struct cStartIndex::cNode {
    cNode* pLeft = nullptr;
    cNode* pRight = nullptr;
    cNode* pParent = nullptr;
    int64_t llStart = 0;
    int64_t llEnd = 0;
    int64_t llMaxEnd = 0;  // the largest end key in this subtree
    POSITION pos = nullptr;
};

namespace {

// A node's priority is a mix of its address: as good as a drawn one for
// keeping the tree balanced in expectation, and stored nowhere.
uint64_t Priority(const cStartIndex::cNode* p) {
    uint64_t n = (uint64_t)(uintptr_t)p;
    n ^= n >> 33;
    n *= 0xFF51AFD7ED558CCDull;
    n ^= n >> 33;
    n *= 0xC4CEB9FE1A85EC53ull;
    n ^= n >> 33;
    return n;
}

}  // namespace

cStartIndex::~cStartIndex() { Clear(); }

// The nodes come from chunks of the index's own, each twice the last up to
// kLargestChunk nodes, and go back to a free list: the tree costs its nodes
// and no allocation apiece, and goes in a few frees.
struct cStartIndex::cChunk {
    cChunk* pNext;
    size_t nNodes;
    cNode* Nodes() { return reinterpret_cast<cNode*>(this + 1); }
};

namespace {

const size_t kFirstChunk = 16;
const size_t kLargestChunk = 4096;

}  // namespace

cStartIndex::cNode* cStartIndex::NewNode() {
    cNode* pNode = m_pFree;
    if (pNode != nullptr) {
        m_pFree = pNode->pLeft;
    } else {
        if (m_nBumpLeft == 0) {
            const size_t nNodes = m_pChunks == nullptr ? kFirstChunk
                                  : std::min(2 * m_pChunks->nNodes, kLargestChunk);
            static_assert(sizeof(cChunk) % alignof(cNode) == 0, "nodes follow the chunk aligned");
            void* p = ::operator new(sizeof(cChunk) + nNodes * sizeof(cNode));  // std::bad_alloc
            m_pChunks = new (p) cChunk{m_pChunks, nNodes};
            m_nBumpLeft = nNodes;
        }
        pNode = m_pChunks->Nodes() + (m_pChunks->nNodes - m_nBumpLeft--);
    }
    return new (pNode) cNode;
}

void cStartIndex::FreeNode(cNode* pNode) noexcept {
    pNode->pLeft = m_pFree;
    m_pFree = pNode;
}

void cStartIndex::Clear() noexcept {
    while (m_pChunks != nullptr) {
        cChunk* pChunk = m_pChunks;
        m_pChunks = pChunk->pNext;
        pChunk->~cChunk();
        ::operator delete(static_cast<void*>(pChunk));
    }
    m_pFree = nullptr;
    m_nBumpLeft = 0;
    m_pRoot = nullptr;
    m_nInversions = 0;
    m_nOverlaps = 0;
    m_nReversed = 0;
    m_bBuilt = false;
}

void cStartIndex::Unbuild() noexcept { Clear(); }

bool cStartIndex::Update(cNode* p) {
    int64_t llMax = p->llEnd;
    if (p->pLeft != nullptr)
        llMax = std::max(llMax, p->pLeft->llMaxEnd);
    if (p->pRight != nullptr)
        llMax = std::max(llMax, p->pRight->llMaxEnd);
    const bool bChanged = p->llMaxEnd != llMax;
    p->llMaxEnd = llMax;
    return bChanged;
}

// Rotates p above its parent, keeping the order.
void cStartIndex::RotateUp(cNode* p) {
    cNode* pParent = p->pParent;
    cNode* pGrand = pParent->pParent;
    if (pParent->pLeft == p) {
        pParent->pLeft = p->pRight;
        if (p->pRight != nullptr)
            p->pRight->pParent = pParent;
        p->pRight = pParent;
    } else {
        pParent->pRight = p->pLeft;
        if (p->pLeft != nullptr)
            p->pLeft->pParent = pParent;
        p->pLeft = pParent;
    }
    pParent->pParent = p;
    p->pParent = pGrand;
    if (pGrand == nullptr)
        m_pRoot = p;
    else if (pGrand->pLeft == pParent)
        pGrand->pLeft = p;
    else
        pGrand->pRight = p;
    Update(pParent);
    Update(p);
}

// While the index is built every linked node names its tree node; a node
// linked while it was not is named by no slot until the index is built again.
cStartIndex::cNode* cStartIndex::NodeAt(POSITION pos) const {
    return static_cast<cNode*>(CPtrList::IndexSlot(pos));
}

cStartIndex::cNode* cStartIndex::BuiltNodeAt(POSITION pos) noexcept {
    if (!m_bBuilt)
        return nullptr;
    cNode* pNode = NodeAt(pos);
    if (pNode == nullptr)
        Unbuild();
    return pNode;
}

int64_t cStartIndex::StartKeyAt(POSITION pos) const { return NodeAt(pos)->llStart; }

int64_t cStartIndex::EndKeyAt(POSITION pos) const { return NodeAt(pos)->llEnd; }

int64_t cStartIndex::MaxEndKey() const { return m_pRoot->llMaxEnd; }

bool cStartIndex::Build(const CObList& list, KeysFn keys) noexcept {
    Clear();
    m_pList = &list;
    m_keys = keys;
    try {
        // A treap built in one pass: the right spine on a stack, each new node
        // taking over the part of the spine with lower priorities as its left.
        std::vector<cNode*> spine;
        POSITION previous = nullptr;
        for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
            POSITION here = pos;
            const void* element = list.GetNext(pos);
            cNode* pNode = NewNode();
            CPtrList::SetIndexSlot(here, pNode);
            pNode->pos = here;
            keys(element, &pNode->llStart, &pNode->llEnd);
            pNode->llMaxEnd = pNode->llEnd;
            CountSpan(pNode, +1);
            cNode* pLast = nullptr;
            while (!spine.empty() && Priority(spine.back()) < Priority(pNode)) {
                pLast = spine.back();
                spine.pop_back();
                Update(pLast);
            }
            pNode->pLeft = pLast;
            if (pLast != nullptr)
                pLast->pParent = pNode;
            if (!spine.empty()) {
                spine.back()->pRight = pNode;
                pNode->pParent = spine.back();
            } else {
                m_pRoot = pNode;
            }
            spine.push_back(pNode);
            CountPair(previous, here, +1);
            previous = here;
        }
        while (!spine.empty()) {
            Update(spine.back());
            spine.pop_back();
        }
    } catch (...) {
        Clear();
        return false;
    }
    m_bBuilt = true;
    return true;
}

void cStartIndex::CountSpan(const cNode* p, int nSign) {
    m_nReversed += nSign * (p->llEnd < p->llStart ? 1 : 0);
}

void cStartIndex::CountPair(POSITION before, POSITION after, int nSign) {
    if (before == nullptr || after == nullptr)
        return;
    const cNode* pBefore = NodeAt(before);
    const cNode* pAfter = NodeAt(after);
    m_nInversions += nSign * (pAfter->llStart < pBefore->llStart ? 1 : 0);
    m_nOverlaps += nSign * (pAfter->llStart < pBefore->llEnd ? 1 : 0);
}

void cStartIndex::AddPairs(POSITION pos, int nSign) {
    CountPair(CPtrList::PrevPosition(pos), pos, nSign);
    CountPair(pos, CPtrList::NextPosition(pos), nSign);
}

void cStartIndex::Linked(POSITION pos, const void* element) noexcept {
    if (!m_bBuilt)
        return;
    cNode* pNode = nullptr;
    try {
        pNode = NewNode();
    } catch (const std::bad_alloc&) {
        Unbuild();
        return;
    }
    CPtrList::SetIndexSlot(pos, pNode);
    pNode->pos = pos;
    m_keys(element, &pNode->llStart, &pNode->llEnd);
    pNode->llMaxEnd = pNode->llEnd;
    CountSpan(pNode, +1);

    // The pair of neighbours it comes between is a pair no more.
    const POSITION prev = CPtrList::PrevPosition(pos);
    const POSITION next = CPtrList::NextPosition(pos);
    CountPair(prev, next, -1);

    // As the tree neighbour of its list neighbour: the right child of the
    // previous node, or the left child of the leftmost node of that right
    // subtree; at the head, the left child of the first node.
    if (m_pRoot == nullptr) {
        m_pRoot = pNode;
    } else if (prev != nullptr) {
        cNode* p = NodeAt(prev);
        if (p->pRight == nullptr) {
            p->pRight = pNode;
        } else {
            p = p->pRight;
            while (p->pLeft != nullptr)
                p = p->pLeft;
            p->pLeft = pNode;
        }
        pNode->pParent = p;
    } else {
        cNode* p = NodeAt(next);
        while (p->pLeft != nullptr)
            p = p->pLeft;
        p->pLeft = pNode;
        pNode->pParent = p;
    }
    // Only the new end can raise the largest ends above it.
    for (cNode* p = pNode->pParent; p != nullptr && p->llMaxEnd < pNode->llEnd; p = p->pParent)
        p->llMaxEnd = pNode->llEnd;
    while (pNode->pParent != nullptr && Priority(pNode->pParent) < Priority(pNode))
        RotateUp(pNode);
    AddPairs(pos, +1);
}

void cStartIndex::Unlinking(POSITION pos) noexcept {
    cNode* pNode = BuiltNodeAt(pos);
    if (pNode == nullptr)
        return;
    AddPairs(pos, -1);
    CountPair(CPtrList::PrevPosition(pos), CPtrList::NextPosition(pos), +1);
    CountSpan(pNode, -1);
    // Down to a leaf, always under the child of higher priority.
    while (pNode->pLeft != nullptr || pNode->pRight != nullptr) {
        cNode* pChild = pNode->pLeft == nullptr ? pNode->pRight
                        : pNode->pRight == nullptr ? pNode->pLeft
                        : Priority(pNode->pLeft) > Priority(pNode->pRight) ? pNode->pLeft
                                                                              : pNode->pRight;
        RotateUp(pChild);
    }
    cNode* pParent = pNode->pParent;
    if (pParent == nullptr)
        m_pRoot = nullptr;
    else if (pParent->pLeft == pNode)
        pParent->pLeft = nullptr;
    else
        pParent->pRight = nullptr;
    for (cNode* p = pParent; p != nullptr; p = p->pParent)
        if (!Update(p))
            break;  // the largest ends above stay as they are
    CPtrList::SetIndexSlot(pos, nullptr);
    FreeNode(pNode);
}

void cStartIndex::Retime(POSITION pos, const void* element) noexcept {
    cNode* pNode = BuiltNodeAt(pos);
    if (pNode == nullptr)
        return;
    AddPairs(pos, -1);
    CountSpan(pNode, -1);
    const int64_t llOldEnd = pNode->llEnd;
    m_keys(element, &pNode->llStart, &pNode->llEnd);
    CountSpan(pNode, +1);
    AddPairs(pos, +1);
    if (pNode->llEnd >= llOldEnd) {
        // A later end raises the largest ends below it and no others.
        for (cNode* p = pNode; p != nullptr && p->llMaxEnd < pNode->llEnd; p = p->pParent)
            p->llMaxEnd = pNode->llEnd;
        return;
    }
    for (cNode* p = pNode; p != nullptr; p = p->pParent)
        if (!Update(p))
            break;  // the largest ends above stay as they are
}

POSITION cStartIndex::FirstStartFrom(int64_t llKey) const {
    POSITION found = nullptr;
    for (cNode* p = m_pRoot; p != nullptr;) {
        if (p->llStart >= llKey) {
            found = p->pos;
            p = p->pLeft;
        } else {
            p = p->pRight;
        }
    }
    return found;
}

// The leftmost node of p's subtree whose end key is above llKey.
cStartIndex::cNode* cStartIndex::LeftmostEndAbove(cNode* p, int64_t llKey) {
    if (p == nullptr || p->llMaxEnd <= llKey)
        return nullptr;
    for (;;) {
        if (p->pLeft != nullptr && p->pLeft->llMaxEnd > llKey)
            p = p->pLeft;
        else if (p->llEnd > llKey)
            return p;
        else
            p = p->pRight;  // holds the maximum, so it is there
    }
}

POSITION cStartIndex::FirstEndAbove(POSITION pos, int64_t llKey) const {
    if (pos == nullptr || CPtrList::PrevPosition(pos) == nullptr) {  // from the head: one descent
        cNode* pFound = LeftmostEndAbove(m_pRoot, llKey);
        return pFound != nullptr ? pFound->pos : nullptr;
    }
    // The node itself, its right subtree, then each ancestor it lies left of
    // with that ancestor's right subtree: the nodes after it, in order.
    cNode* p = NodeAt(pos);
    if (p->llEnd > llKey)
        return p->pos;
    if (cNode* pFound = LeftmostEndAbove(p->pRight, llKey))
        return pFound->pos;
    for (; p->pParent != nullptr; p = p->pParent) {
        cNode* pParent = p->pParent;
        if (pParent->pLeft != p)
            continue;
        if (pParent->llEnd > llKey)
            return pParent->pos;
        if (cNode* pFound = LeftmostEndAbove(pParent->pRight, llKey))
            return pFound->pos;
    }
    return nullptr;
}
