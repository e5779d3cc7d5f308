// cIDIndex: counting IDs as elements come and go.
#include "lists/id_index.h"

#include <algorithm>
#include <new>

bool cIDIndex::Build(const CObList& list, IDFn id) noexcept {
    Clear();
    try {
        m_run.reserve((size_t)list.GetCount());
        for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
            POSITION here = pos;
            Add(here, id(list.GetNext(pos)));
        }
    } catch (CException* e) {
        e->Delete();
        Clear();
        return false;
    } catch (const std::bad_alloc&) {
        Clear();
        return false;
    }
    m_bBuilt = true;
    return true;
}

void cIDIndex::Clear() noexcept {
    std::vector<cRunEntry>().swap(m_run);
    m_nRunHoles = 0;
    m_others.RemoveAll();
    m_bBuilt = false;
}

cIDIndex::cRunEntry* cIDIndex::FindInRun(LONG lID) {
    if (AboveRun(lID))
        return nullptr;
    auto it = std::lower_bound(m_run.begin(), m_run.end(), lID,
                               [](const cRunEntry& entry, LONG l) { return entry.lID < l; });
    return it != m_run.end() && it->lID == lID ? &*it : nullptr;
}

int cIDIndex::Count(LONG lID, POSITION* pPos) const {
    *pPos = nullptr;
    if (AboveRun(lID))
        return 0;  // neither the run nor the table has had an ID this high
    const cRunEntry* pRun = FindInRun(lID);
    if (pRun != nullptr && pRun->pos != nullptr) {
        *pPos = pRun->pos;
        return 1;
    }
    const cEntry* pEntry = m_others.Find(lID);
    if (pEntry == nullptr)
        return 0;
    if (pEntry->nCount == 1)
        *pPos = pEntry->pos;
    return pEntry->nCount;
}

// An ID the run holds for an element goes to the table once a second element
// carries it; an ID whose run entry is empty takes it again unless the table
// counts it.
void cIDIndex::Add(POSITION pos, LONG lID) {
    if (AboveRun(lID)) {
        // Grown by half again rather than doubled: a large list's run costs
        // a quarter more than its entries on average, not half.
        if (m_run.size() == m_run.capacity())
            m_run.reserve(m_run.size() + m_run.size() / 2 + 16);
        m_run.push_back(cRunEntry{lID, pos});
        return;
    }
    cRunEntry* pRun = FindInRun(lID);
    if (pRun != nullptr && pRun->pos != nullptr) {
        m_others.InsertNew(lID, cEntry{2, nullptr});
        pRun->pos = nullptr;
        ++m_nRunHoles;
        return;
    }
    if (pRun != nullptr && m_others.Find(lID) == nullptr) {
        pRun->pos = pos;
        --m_nRunHoles;
        return;
    }
    cEntry& entry = m_others.FindOrInsert(lID, cEntry{0, nullptr});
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
    } catch (const std::bad_alloc&) {
        Clear();
    }
}

void cIDIndex::Unlinking(POSITION pos, LONG lID) noexcept {
    if (!m_bBuilt)
        return;
    cRunEntry* pRun = FindInRun(lID);
    if (pRun != nullptr && pRun->pos != nullptr) {
        if (pRun->pos != pos) {  // out of step: build again
            Clear();
            return;
        }
        pRun->pos = nullptr;
        if (++m_nRunHoles > m_run.size() / 2)
            DropRunHoles();
        return;
    }
    cEntry* pEntry = m_others.Find(lID);
    if (pEntry == nullptr || pEntry->nCount <= 0) {  // out of step: build again
        Clear();
        return;
    }
    if (--pEntry->nCount == 0)
        m_others.Remove(lID);
    else if (pEntry->pos == pos)
        pEntry->pos = nullptr;  // the walk finds the one left
}

// Empty entries go once they are half the run, so that the run stays within
// twice the elements it stands for. Those the table counts go too: the table
// alone answers for an ID that is in no run entry.
void cIDIndex::DropRunHoles() {
    const LONG lLast = m_run.back().lID;
    auto end = std::remove_if(m_run.begin(), m_run.end(),
                              [](const cRunEntry& entry) { return entry.pos == nullptr; });
    const bool bLastKept = end != m_run.begin() && (end - 1)->lID == lLast;
    m_run.erase(end, m_run.end());
    m_nRunHoles = 0;
    // The last ID stays, in an empty entry when it went: IDs at or below it
    // may be in the table, and the run's last bounds them.
    if (!bLastKept) {
        m_run.push_back(cRunEntry{lLast, nullptr});  // within the capacity
        m_nRunHoles = 1;
    }
}
