// cIDIndex: beside a sub-event list, the unique IDs of its elements with how
// many elements carry each and, for an ID that one element carries, where it
// stands. It answers FindByID as the walk from the head would, in constant
// time: an ID carried by no element gives NULL, by one element its position,
// by several (only a loaded list can hold them) the walk decides.
//
// The list tells it of every element that comes or goes (CListIndex). An
// element's ID can also change while it sits in the list (a new ID drawn for
// it, a record loaded into it); every such change moves the process-wide ID
// epoch on, and an index built under an older epoch is built again before it
// answers. An index that ran out of memory answers nothing until it has been
// built again; the list then walks.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/collections.h"
#include "framework/flat_map.h"

class cCuemark;

class cIDIndex final : public CListIndex {
public:
    // Moves the epoch on: call after an ID changed on a cuemark that may be in
    // a list. Any thread.
    static void IDsChanged() { s_nEpoch.fetch_add(1, std::memory_order_relaxed); }

    // Makes the index answer for list (building it when it is out of date);
    // false when it cannot (out of memory), and the caller walks.
    bool Ready(const CObList& list) noexcept;
    // How many elements carry lID; *pPos is where the one stands when that is
    // known (count 1), NULL otherwise.
    int Count(LONG lID, POSITION* pPos) const;

    void OnLinked(POSITION pos, void* element) noexcept override;
    void OnUnlinking(POSITION pos, void* element) noexcept override;

private:
    struct cEntry {
        int nCount;
        POSITION pos;  // of the one element while nCount is 1
    };
    void Add(POSITION pos, const cCuemark* pEvent);  // CMemoryException when full

    static std::atomic<uint32_t> s_nEpoch;

    CFlatMap<LONG, cEntry> m_ids;
    uint32_t m_nEpoch = 0;
    bool m_bBuilt = false;
};
