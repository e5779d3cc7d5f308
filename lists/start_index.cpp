// cStartIndex: a B+ tree in list order. Leaves hold up to kFan entries of
// the list's nodes, inner nodes up to kFan children with the largest start
// and end below each. A full node splits in two, or, when the newcomer goes
// at its end, leaves its entries where they are and starts a node with the
// newcomer alone, so that a list built from the front fills its leaves. An
// emptied node goes; a short leaf takes its neighbours' entries when they fit.
#include "lists/start_index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

const int kFan = 32;
const int64_t kNone = std::numeric_limits<int64_t>::min();  // the extremes of nothing

}  // namespace

struct cStartIndex::cNode {
    cInner* pParent = nullptr;
    int nCount = 0;
    bool bLeaf = false;
};

struct cStartIndex::cLeaf : cNode {
    cEntry entries[kFan];
};

struct cStartIndex::cInner : cNode {
    cNode* children[kFan];
    int64_t llMaxStart[kFan];
    int64_t llMaxEnd[kFan];
};

namespace {

// Where pChild stands among the children of pInner, looked for from the end,
// where a list built from the front adds.
template <class Inner, class Node>
int IndexIn(const Inner* pInner, const Node* pChild) {
    for (int j = pInner->nCount - 1; j >= 0; --j)
        if (pInner->children[j] == pChild)
            return j;
    return -1;
}

// Asks for every line of the node at once, so that a descent waits for the
// memory once per level rather than once per line it reads.
void Prefetch(const void* pNode, size_t cb) {
    for (size_t off = 0; off < cb; off += 64)
        __builtin_prefetch(static_cast<const char*>(pNode) + off);
}

}  // namespace

cStartIndex::~cStartIndex() { Clear(); }

void cStartIndex::FreeTree(cNode* pNode) noexcept {
    if (pNode == nullptr)
        return;
    if (pNode->bLeaf) {
        delete static_cast<cLeaf*>(pNode);
        return;
    }
    cInner* pInner = static_cast<cInner*>(pNode);
    for (int j = 0; j < pInner->nCount; ++j)
        FreeTree(pInner->children[j]);  // as deep as the tree: a few levels
    delete pInner;
}

void cStartIndex::Clear() noexcept {
    FreeTree(m_pRoot);
    m_pRoot = nullptr;
    delete m_pSpareLeaf;
    m_pSpareLeaf = nullptr;
    while (m_pSpareInners != nullptr) {
        cInner* pNext = static_cast<cInner*>(m_pSpareInners->children[0]);
        delete m_pSpareInners;
        m_pSpareInners = pNext;
    }
    m_nInversions = 0;
    m_nReversed = 0;
    m_bBuilt = false;
}

void cStartIndex::Unbuild() noexcept { Clear(); }

void cStartIndex::ReserveNodes(int nLeaves, int nInners) {
    if (nLeaves > 0 && m_pSpareLeaf == nullptr)
        m_pSpareLeaf = new cLeaf;
    int nHave = 0;
    for (cInner* p = m_pSpareInners; p != nullptr; p = static_cast<cInner*>(p->children[0]))
        ++nHave;
    for (; nHave < nInners; ++nHave) {
        cInner* pInner = new cInner;
        pInner->children[0] = m_pSpareInners;
        m_pSpareInners = pInner;
    }
}

cStartIndex::cLeaf* cStartIndex::TakeLeaf() noexcept {
    cLeaf* pLeaf = m_pSpareLeaf;
    m_pSpareLeaf = nullptr;
    pLeaf->pParent = nullptr;
    pLeaf->nCount = 0;
    pLeaf->bLeaf = true;
    return pLeaf;
}

cStartIndex::cInner* cStartIndex::TakeInner() noexcept {
    cInner* pInner = m_pSpareInners;
    m_pSpareInners = static_cast<cInner*>(pInner->children[0]);
    pInner->pParent = nullptr;
    pInner->nCount = 0;
    pInner->bLeaf = false;
    return pInner;
}

void cStartIndex::Extremes(const cNode* pNode, int64_t* pllStart, int64_t* pllEnd) {
    int64_t llStart = kNone;
    int64_t llEnd = kNone;
    if (pNode->bLeaf) {
        const cLeaf* pLeaf = static_cast<const cLeaf*>(pNode);
        for (int k = 0; k < pLeaf->nCount; ++k) {
            llStart = std::max(llStart, pLeaf->entries[k].llStart);
            llEnd = std::max(llEnd, pLeaf->entries[k].llEnd);
        }
    } else {
        const cInner* pInner = static_cast<const cInner*>(pNode);
        for (int k = 0; k < pInner->nCount; ++k) {
            llStart = std::max(llStart, pInner->llMaxStart[k]);
            llEnd = std::max(llEnd, pInner->llMaxEnd[k]);
        }
    }
    *pllStart = llStart;
    *pllEnd = llEnd;
}

void cStartIndex::Propagate(cNode* pNode) noexcept {
    while (cInner* pParent = pNode->pParent) {
        const int j = IndexIn(pParent, pNode);
        int64_t llStart, llEnd;
        Extremes(pNode, &llStart, &llEnd);
        if (pParent->llMaxStart[j] == llStart && pParent->llMaxEnd[j] == llEnd)
            return;  // the extremes above stay as they are
        pParent->llMaxStart[j] = llStart;
        pParent->llMaxEnd[j] = llEnd;
        pNode = pParent;
    }
}

// A key that only came or grew raises the extremes above it and no others.
void cStartIndex::Raise(cNode* pNode, int64_t llStart, int64_t llEnd) noexcept {
    while (cInner* pParent = pNode->pParent) {
        const int j = IndexIn(pParent, pNode);
        if (pParent->llMaxStart[j] >= llStart && pParent->llMaxEnd[j] >= llEnd)
            return;
        pParent->llMaxStart[j] = std::max(pParent->llMaxStart[j], llStart);
        pParent->llMaxEnd[j] = std::max(pParent->llMaxEnd[j], llEnd);
        pNode = pParent;
    }
}

const cStartIndex::cEntry* cStartIndex::EntryAt(POSITION pos) const {
    const cLeaf* pLeaf = LeafOf(pos);
    if (pLeaf == nullptr)
        return nullptr;
    for (int k = pLeaf->nCount - 1; k >= 0; --k)
        if (pLeaf->entries[k].pos == pos)
            return &pLeaf->entries[k];
    return nullptr;
}

cStartIndex::cEntry* cStartIndex::BuiltEntryAt(POSITION pos, cLeaf** ppLeaf, int* pnAt) noexcept {
    if (!m_bBuilt)
        return nullptr;
    cLeaf* pLeaf = LeafOf(pos);
    if (pLeaf != nullptr)
        for (int k = pLeaf->nCount - 1; k >= 0; --k)
            if (pLeaf->entries[k].pos == pos) {
                *ppLeaf = pLeaf;
                *pnAt = k;
                return &pLeaf->entries[k];
            }
    Unbuild();  // out of step: built again when next asked
    return nullptr;
}

int64_t cStartIndex::StartKeyAt(POSITION pos) const { return EntryAt(pos)->llStart; }

int64_t cStartIndex::EndKeyAt(POSITION pos) const { return EntryAt(pos)->llEnd; }

int64_t cStartIndex::MaxEndKey() const {
    int64_t llStart, llEnd;
    Extremes(m_pRoot, &llStart, &llEnd);
    return llEnd;
}

void cStartIndex::NewRootAbove(cNode* pOld, cNode* pNew) {
    cInner* pRoot = TakeInner();
    pRoot->children[0] = pOld;
    pRoot->children[1] = pNew;
    Extremes(pOld, &pRoot->llMaxStart[0], &pRoot->llMaxEnd[0]);
    Extremes(pNew, &pRoot->llMaxStart[1], &pRoot->llMaxEnd[1]);
    pRoot->nCount = 2;
    pOld->pParent = pRoot;
    pNew->pParent = pRoot;
    m_pRoot = pRoot;
}

void cStartIndex::InsertChild(cInner* pInner, int nAt, cNode* pChild) {
    if (pInner->nCount < kFan) {
        const int nMove = pInner->nCount - nAt;
        std::memmove(&pInner->children[nAt + 1], &pInner->children[nAt], nMove * sizeof(cNode*));
        std::memmove(&pInner->llMaxStart[nAt + 1], &pInner->llMaxStart[nAt],
                     nMove * sizeof(int64_t));
        std::memmove(&pInner->llMaxEnd[nAt + 1], &pInner->llMaxEnd[nAt], nMove * sizeof(int64_t));
        pInner->children[nAt] = pChild;
        Extremes(pChild, &pInner->llMaxStart[nAt], &pInner->llMaxEnd[nAt]);
        ++pInner->nCount;
        pChild->pParent = pInner;
        Raise(pInner, pInner->llMaxStart[nAt], pInner->llMaxEnd[nAt]);
        return;
    }
    cInner* pSplit = TakeInner();
    const int nKeep = nAt == kFan ? kFan : kFan / 2;
    for (int k = nKeep; k < kFan; ++k) {
        const int n = k - nKeep;
        pSplit->children[n] = pInner->children[k];
        pSplit->llMaxStart[n] = pInner->llMaxStart[k];
        pSplit->llMaxEnd[n] = pInner->llMaxEnd[k];
        pSplit->children[n]->pParent = pSplit;
    }
    pSplit->nCount = kFan - nKeep;
    pInner->nCount = nKeep;
    if (pInner->pParent == nullptr)
        NewRootAbove(pInner, pSplit);
    else
        InsertChild(pInner->pParent, IndexIn(pInner->pParent, pInner) + 1, pSplit);
    Propagate(pInner);
    if (nAt <= nKeep && nAt < kFan)
        InsertChild(pInner, nAt, pChild);
    else
        InsertChild(pSplit, nAt - nKeep, pChild);
}

void cStartIndex::InsertEntry(cLeaf* pLeaf, int nAt, const cEntry& entry) {
    if (pLeaf->nCount == kFan) {
        // The nodes the splits up the tree take, made before anything moves.
        int nInners = 0;
        for (cNode* p = pLeaf; p->nCount == kFan; p = p->pParent) {
            if (p->pParent == nullptr || p->pParent->nCount == kFan)
                ++nInners;
            if (p->pParent == nullptr)
                break;
        }
        ReserveNodes(1, nInners);
        cLeaf* pSplit = TakeLeaf();
        const int nKeep = nAt == kFan ? kFan : kFan / 2;
        for (int k = nKeep; k < kFan; ++k) {
            pSplit->entries[k - nKeep] = pLeaf->entries[k];
            CPtrList::SetIndexSlot(pLeaf->entries[k].pos, pSplit);
        }
        pSplit->nCount = kFan - nKeep;
        pLeaf->nCount = nKeep;
        if (pLeaf->pParent == nullptr)
            NewRootAbove(pLeaf, pSplit);
        else
            InsertChild(pLeaf->pParent, IndexIn(pLeaf->pParent, pLeaf) + 1, pSplit);
        Propagate(pLeaf);
        if (nAt > nKeep || nAt == kFan) {
            pLeaf = pSplit;
            nAt -= nKeep;
        }
    }
    std::memmove(&pLeaf->entries[nAt + 1], &pLeaf->entries[nAt],
                 (pLeaf->nCount - nAt) * sizeof(cEntry));
    pLeaf->entries[nAt] = entry;
    ++pLeaf->nCount;
    CPtrList::SetIndexSlot(entry.pos, pLeaf);
    Raise(pLeaf, entry.llStart, entry.llEnd);
}

void cStartIndex::RemoveChild(cInner* pInner, int nAt) noexcept {
    const int nMove = pInner->nCount - nAt - 1;
    std::memmove(&pInner->children[nAt], &pInner->children[nAt + 1], nMove * sizeof(cNode*));
    std::memmove(&pInner->llMaxStart[nAt], &pInner->llMaxStart[nAt + 1], nMove * sizeof(int64_t));
    std::memmove(&pInner->llMaxEnd[nAt], &pInner->llMaxEnd[nAt + 1], nMove * sizeof(int64_t));
    --pInner->nCount;
    if (pInner->nCount > 0) {
        Propagate(pInner);
        // A root with one child gives way to it.
        while (m_pRoot != nullptr && !m_pRoot->bLeaf && m_pRoot->nCount == 1) {
            cInner* pOld = static_cast<cInner*>(m_pRoot);
            m_pRoot = pOld->children[0];
            m_pRoot->pParent = nullptr;
            delete pOld;
        }
        return;
    }
    cInner* pParent = pInner->pParent;
    if (pParent == nullptr)
        m_pRoot = nullptr;
    else
        RemoveChild(pParent, IndexIn(pParent, pInner));
    delete pInner;
}

bool cStartIndex::Build(const CObList& list, KeysFn keys) noexcept {
    Clear();
    m_pList = &list;
    m_keys = keys;
    try {
        POSITION previous = nullptr;
        for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
            POSITION here = pos;
            cEntry entry{here, 0, 0};
            keys(list.GetNext(pos), &entry.llStart, &entry.llEnd);
            if (m_pRoot == nullptr) {
                ReserveNodes(1, 0);
                m_pRoot = TakeLeaf();
                InsertEntry(static_cast<cLeaf*>(m_pRoot), 0, entry);
            } else {
                cLeaf* pLast = LeafOf(previous);
                InsertEntry(pLast, pLast->nCount, entry);
            }
            CountSpan(entry, +1);
            CountPair(previous, here, +1);
            previous = here;
        }
    } catch (...) {
        Clear();
        return false;
    }
    m_bBuilt = true;
    return true;
}

void cStartIndex::CountSpan(const cEntry& entry, int nSign) {
    m_nReversed += nSign * (entry.llEnd < entry.llStart ? 1 : 0);
}

void cStartIndex::CountPair(POSITION before, POSITION after, int nSign) {
    if (before == nullptr || after == nullptr)
        return;
    const cEntry* pBefore = EntryAt(before);
    const cEntry* pAfter = EntryAt(after);
    m_nInversions += nSign * (pAfter->llStart < pBefore->llStart ? 1 : 0);
}

void cStartIndex::AddPairs(POSITION pos, int nSign) {
    CountPair(CPtrList::PrevPosition(pos), pos, nSign);
    CountPair(pos, CPtrList::NextPosition(pos), nSign);
}

// Linked in before the next node's entry, whose leaf a place found by start
// has just read, or after the previous node's at the tail; the keys of both
// neighbours come from that leaf where they stand in it.
void cStartIndex::Linked(POSITION pos, const void* element) noexcept {
    if (!m_bBuilt)
        return;
    cEntry entry{pos, 0, 0};
    m_keys(element, &entry.llStart, &entry.llEnd);
    const POSITION prev = CPtrList::PrevPosition(pos);
    const POSITION next = CPtrList::NextPosition(pos);
    cLeaf* pLeaf = nullptr;
    int nAt = 0;
    if (next != nullptr || prev != nullptr) {
        if (BuiltEntryAt(next != nullptr ? next : prev, &pLeaf, &nAt) == nullptr)
            return;  // out of step: unbuilt
        if (next == nullptr)
            ++nAt;
    } else if (m_pRoot != nullptr) {
        Unbuild();  // entries with no node in the list
        return;
    }
    int64_t llPrevStart = 0;
    int64_t llNextStart = 0;
    if (next != nullptr)
        llNextStart = pLeaf->entries[nAt].llStart;
    if (prev != nullptr) {
        const cEntry* pPrev = nAt > 0 ? &pLeaf->entries[nAt - 1] : EntryAt(prev);
        if (pPrev == nullptr) {
            Unbuild();
            return;
        }
        llPrevStart = pPrev->llStart;
    }
    try {
        if (pLeaf == nullptr) {
            ReserveNodes(1, 0);
            pLeaf = TakeLeaf();
            m_pRoot = pLeaf;
        }
        InsertEntry(pLeaf, nAt, entry);
    } catch (const std::bad_alloc&) {
        Unbuild();
        return;
    }
    CountSpan(entry, +1);
    // The pair it comes between is a pair no more; it makes one with each.
    if (prev != nullptr && next != nullptr)
        m_nInversions -= llNextStart < llPrevStart ? 1 : 0;
    if (prev != nullptr)
        m_nInversions += entry.llStart < llPrevStart ? 1 : 0;
    if (next != nullptr)
        m_nInversions += llNextStart < entry.llStart ? 1 : 0;
}

// A short leaf takes the entries of a neighbour under the same parent when
// both fit in half a leaf, so that removals leave no trail of nearly empty
// leaves.
void cStartIndex::Unlinking(POSITION pos) noexcept {
    cLeaf* pLeaf = nullptr;
    int nAt = 0;
    cEntry* pEntry = BuiltEntryAt(pos, &pLeaf, &nAt);
    if (pEntry == nullptr)
        return;
    AddPairs(pos, -1);
    CountPair(CPtrList::PrevPosition(pos), CPtrList::NextPosition(pos), +1);
    CountSpan(*pEntry, -1);
    std::memmove(&pLeaf->entries[nAt], &pLeaf->entries[nAt + 1],
                 (pLeaf->nCount - nAt - 1) * sizeof(cEntry));
    --pLeaf->nCount;
    CPtrList::SetIndexSlot(pos, nullptr);
    cInner* pParent = pLeaf->pParent;
    if (pLeaf->nCount == 0) {
        if (pParent == nullptr)
            m_pRoot = nullptr;
        else
            RemoveChild(pParent, IndexIn(pParent, pLeaf));
        delete pLeaf;
        return;
    }
    if (pParent != nullptr && pLeaf->nCount < kFan / 4) {
        const int j = IndexIn(pParent, pLeaf);
        for (int nOther : {j + 1, j - 1}) {
            if (nOther < 0 || nOther >= pParent->nCount)
                continue;
            cLeaf* pOther = static_cast<cLeaf*>(pParent->children[nOther]);
            if (pOther->nCount + pLeaf->nCount > kFan / 2)
                continue;
            // Into the earlier of the two, which keeps its place.
            cLeaf* pInto = nOther < j ? pOther : pLeaf;
            cLeaf* pFrom = nOther < j ? pLeaf : pOther;
            for (int k = 0; k < pFrom->nCount; ++k) {
                pInto->entries[pInto->nCount + k] = pFrom->entries[k];
                CPtrList::SetIndexSlot(pFrom->entries[k].pos, pInto);
            }
            pInto->nCount += pFrom->nCount;
            pFrom->nCount = 0;
            Propagate(pInto);
            RemoveChild(pParent, IndexIn(pParent, pFrom));
            delete pFrom;
            return;
        }
    }
    Propagate(pLeaf);
}

void cStartIndex::Retime(POSITION pos, const void* element) noexcept {
    cLeaf* pLeaf = nullptr;
    int nAt = 0;
    cEntry* pEntry = BuiltEntryAt(pos, &pLeaf, &nAt);
    if (pEntry == nullptr)
        return;
    AddPairs(pos, -1);
    CountSpan(*pEntry, -1);
    const cEntry old = *pEntry;
    m_keys(element, &pEntry->llStart, &pEntry->llEnd);
    CountSpan(*pEntry, +1);
    AddPairs(pos, +1);
    if (pEntry->llStart >= old.llStart && pEntry->llEnd >= old.llEnd)
        Raise(pLeaf, pEntry->llStart, pEntry->llEnd);
    else
        Propagate(pLeaf);
}

POSITION cStartIndex::FirstStartFrom(int64_t llKey) const {
    int64_t llEndBefore;
    return FirstStartFrom(llKey, &llEndBefore);
}

// The children passed over on the way down hold the elements in front of
// the one found.
POSITION cStartIndex::FirstStartFrom(int64_t llKey, int64_t* pllEndBefore) const {
    int64_t llEndBefore = kNone;
    *pllEndBefore = kNone;
    const cNode* p = m_pRoot;
    if (p == nullptr)
        return nullptr;
    while (!p->bLeaf) {
        const cInner* pInner = static_cast<const cInner*>(p);
        int j = 0;
        for (; j < pInner->nCount && pInner->llMaxStart[j] < llKey; ++j)
            llEndBefore = std::max(llEndBefore, pInner->llMaxEnd[j]);
        if (j == pInner->nCount) {
            *pllEndBefore = llEndBefore;
            return nullptr;
        }
        p = pInner->children[j];
        Prefetch(p, sizeof(cLeaf) > sizeof(cInner) ? sizeof(cLeaf) : sizeof(cInner));
    }
    const cLeaf* pLeaf = static_cast<const cLeaf*>(p);
    for (int k = 0; k < pLeaf->nCount; ++k) {
        if (pLeaf->entries[k].llStart >= llKey) {
            *pllEndBefore = llEndBefore;
            return pLeaf->entries[k].pos;
        }
        llEndBefore = std::max(llEndBefore, pLeaf->entries[k].llEnd);
    }
    *pllEndBefore = llEndBefore;
    return nullptr;
}

// The first entry below pNode whose end key is above llKey.
POSITION cStartIndex::LeftmostEndAbove(const cNode* pNode, int64_t llKey) {
    while (!pNode->bLeaf) {
        const cInner* pInner = static_cast<const cInner*>(pNode);
        int j = 0;
        while (j < pInner->nCount && pInner->llMaxEnd[j] <= llKey)
            ++j;
        if (j == pInner->nCount)
            return nullptr;
        pNode = pInner->children[j];
        Prefetch(pNode, sizeof(cLeaf) > sizeof(cInner) ? sizeof(cLeaf) : sizeof(cInner));
    }
    const cLeaf* pLeaf = static_cast<const cLeaf*>(pNode);
    for (int k = 0; k < pLeaf->nCount; ++k)
        if (pLeaf->entries[k].llEnd > llKey)
            return pLeaf->entries[k].pos;
    return nullptr;
}

POSITION cStartIndex::FirstEndAbove(POSITION pos, int64_t llKey) const {
    if (m_pRoot == nullptr)
        return nullptr;
    if (pos == nullptr || CPtrList::PrevPosition(pos) == nullptr)  // from the head: one descent
        return LeftmostEndAbove(m_pRoot, llKey);
    // The rest of pos's leaf, then, level by level up, the later siblings.
    const cLeaf* pLeaf = LeafOf(pos);
    int k = pLeaf->nCount - 1;
    while (k > 0 && pLeaf->entries[k].pos != pos)
        --k;
    for (; k < pLeaf->nCount; ++k)
        if (pLeaf->entries[k].llEnd > llKey)
            return pLeaf->entries[k].pos;
    for (const cNode* p = pLeaf; p->pParent != nullptr; p = p->pParent) {
        const cInner* pParent = p->pParent;
        for (int j = IndexIn(pParent, p) + 1; j < pParent->nCount; ++j)
            if (pParent->llMaxEnd[j] > llKey)
                return LeftmostEndAbove(pParent->children[j], llKey);
    }
    return nullptr;
}
