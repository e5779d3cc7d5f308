// cIDIndex: counting IDs as elements come and go.
#include "lists/id_index.h"

bool cIDIndex::Build(const CObList& list, IDFn id) noexcept {
    Clear();
    try {
        for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
            POSITION here = pos;
            Add(here, id(list.GetNext(pos)));
        }
    } catch (CException* e) {
        e->Delete();
        Clear();
        return false;
    }
    m_bBuilt = true;
    return true;
}

void cIDIndex::Clear() noexcept {
    m_ids.RemoveAll();
    m_bBuilt = false;
}

int cIDIndex::Count(LONG lID, POSITION* pPos) const {
    const cEntry* pEntry = m_ids.Find(lID);
    *pPos = pEntry != nullptr && pEntry->nCount == 1 ? pEntry->pos : nullptr;
    return pEntry != nullptr ? pEntry->nCount : 0;
}

void cIDIndex::Add(POSITION pos, LONG lID) {
    cEntry& entry = m_ids.FindOrInsert(lID, cEntry{0, nullptr});
    if (++entry.nCount == 1)
        entry.pos = pos;
}

void cIDIndex::Linked(POSITION pos, LONG lID) noexcept {
    if (!m_bBuilt)
        return;
    try {
        Add(pos, lID);
    } catch (CException* e) {
        e->Delete();
        Clear();  // built again, or walked, when next asked
    }
}

void cIDIndex::Unlinking(POSITION pos, LONG lID) noexcept {
    if (!m_bBuilt)
        return;
    cEntry* pEntry = m_ids.Find(lID);
    if (pEntry == nullptr || pEntry->nCount <= 0) {  // out of step: build again
        Clear();
        return;
    }
    if (--pEntry->nCount == 0)
        m_ids.Remove(lID);
    else if (pEntry->pos == pos)
        pEntry->pos = nullptr;  // the walk finds the one left
}
