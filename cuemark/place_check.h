// The check every edit that gives a cuemark a new place (a sub-event or a
// child) makes before it changes anything, so that each tree the interfaces
// build saves to a record that loads back as the same tree.
#pragma once

#include <windows.h>

class cCuemark;

// CM_S_OK when pHolder may hold pCandidate at a new place. A place that would
// close a circle is refused with CM_E_OTHERFAILURE: pCandidate is pHolder, or
// holds it somewhere below, through sub-events or children. Such a record
// cannot be read back (a cuemark would be its own ancestor), the time queries
// would go round it, and its references would keep the circle alive for ever.
// CM_E_OUTOFMEMORY when memory for the search runs out. Changes nothing.
HRESULT CheckNewPlace(const cCuemark* pHolder, const cCuemark* pCandidate);
