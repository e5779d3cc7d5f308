// cIDIndex: beside a sub-event list, the unique IDs of its elements with how
// many elements carry each and, for an ID that one element carries, where it
// stands. It answers FindByID as the walk from the head would, in constant
// time: an ID carried by no element gives NULL, by one element its position,
// by several (only a loaded list can hold them) the walk decides.
//
// The list keeps it in step through its channel of changes: every element
// that comes or goes, and every element whose ID changes while it stands in
// the list. An index that ran out of memory answers nothing until it has been
// built again; the list then walks.
#pragma once

#include <cstdint>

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
    void Add(POSITION pos, LONG lID);  // CMemoryException when full

    CFlatMap<LONG, cEntry> m_ids;
    bool m_bBuilt = false;
};
