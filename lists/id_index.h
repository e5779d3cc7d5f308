// cIDIndex: beside a sub-event list, the unique IDs of its elements with how
// many elements carry each and, for an ID that one element carries, where it
// stands. It answers FindByID as the walk from the head would, in constant
// time: an ID carried by no element gives NULL, by one element its position,
// by several (only a loaded list can hold them) the walk decides.
//
// IDs are drawn from a rising counter, so most come above every ID the list
// has had: those are appended to an ascending run, with no lookup at all, and
// an ID above the run's last is known to be in no element. The others, and
// every ID that two elements carry, are counted in a hash table beside it.
//
// The list keeps it in step through its channel of changes: every element
// that comes or goes, and every element whose ID changes while it stands in
// the list. An index that ran out of memory answers nothing until it has been
// built again; the list then walks.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/collections.h"
#include "framework/flat_map.h"

class cIDIndex final {
public:
    using IDFn = LONG (*)(const void* element);

    bool IsBuilt() const { return m_bBuilt; }
    // Builds the index from the list, id(element) giving each ID; false (and
    // unbuilt) when out of memory.
    bool Build(const CObList& list, IDFn id) noexcept;
    void Clear() noexcept;
    // How many elements carry lID; *pPos is where the one stands when that is
    // known (count 1), NULL otherwise.
    int Count(LONG lID, POSITION* pPos) const;

    // Kept in step with the list (only while built). A failure unbuilds it.
    void Linked(POSITION pos, LONG lID) noexcept;
    void Unlinking(POSITION pos, LONG lID) noexcept;

private:
    struct cEntry {
        int nCount;
        POSITION pos;  // of the one element while nCount is 1
    };
    // An ID of the run: carried by the one element at pos, or by none of the
    // run's (pos NULL), in which case the table may count it.
    struct cRunEntry {
        LONG lID;
        POSITION pos;
    };
    // Out of memory raises CMemoryException or std::bad_alloc.
    void Add(POSITION pos, LONG lID);
    bool AboveRun(LONG lID) const { return m_run.empty() || lID > m_run.back().lID; }
    cRunEntry* FindInRun(LONG lID);
    const cRunEntry* FindInRun(LONG lID) const {
        return const_cast<cIDIndex*>(this)->FindInRun(lID);
    }
    void DropRunHoles();

    std::vector<cRunEntry> m_run;  // ascending IDs
    size_t m_nRunHoles = 0;        // entries of the run whose pos is NULL
    CFlatMap<LONG, cEntry> m_others;
    bool m_bBuilt = false;
};
