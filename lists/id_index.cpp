// cIDIndex: counting IDs as elements come and go.
#include "lists/id_index.h"

#include "cuemark/cuemark_object.h"

std::atomic<uint32_t> cIDIndex::s_nEpoch{0};

bool cIDIndex::Ready(const CObList& list) noexcept {
    const uint32_t nEpoch = s_nEpoch.load(std::memory_order_relaxed);
    if (m_bBuilt && m_nEpoch == nEpoch)
        return true;
    m_bBuilt = false;
    m_ids.RemoveAll();
    try {
        for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
            POSITION here = pos;
            Add(here, static_cast<const cCuemark*>(list.GetNext(pos)));
        }
    } catch (CException* e) {
        e->Delete();
        m_ids.RemoveAll();
        return false;
    }
    m_nEpoch = nEpoch;
    m_bBuilt = true;
    return true;
}

int cIDIndex::Count(LONG lID, POSITION* pPos) const {
    const cEntry* pEntry = m_ids.Find(lID);
    *pPos = pEntry != nullptr && pEntry->nCount == 1 ? pEntry->pos : nullptr;
    return pEntry != nullptr ? pEntry->nCount : 0;
}

void cIDIndex::Add(POSITION pos, const cCuemark* pEvent) {
    cEntry& entry = m_ids.FindOrInsert(pEvent->ID(), cEntry{0, nullptr});
    if (++entry.nCount == 1)
        entry.pos = pos;
}

void cIDIndex::OnLinked(POSITION pos, void* element) noexcept {
    if (!m_bBuilt)
        return;
    try {
        Add(pos, static_cast<const cCuemark*>(static_cast<CObject*>(element)));
    } catch (CException* e) {
        e->Delete();
        m_bBuilt = false;  // built again, or walked, when next asked
        m_ids.RemoveAll();
    }
}

void cIDIndex::OnUnlinking(POSITION pos, void* element) noexcept {
    if (!m_bBuilt)
        return;
    const LONG lID = static_cast<const cCuemark*>(static_cast<CObject*>(element))->ID();
    cEntry* pEntry = m_ids.Find(lID);
    if (pEntry == nullptr || pEntry->nCount <= 0) {  // the ID changed unseen: rebuild
        m_bBuilt = false;
        return;
    }
    if (--pEntry->nCount == 0)
        m_ids.Remove(lID);
    else if (pEntry->pos == pos)
        pEntry->pos = nullptr;  // the walk finds the one left
}
