// The read-only time queries on a sub-event list that serve the enumerator:
// the elements running at a time, and the next start or end anywhere below.
#pragma once

#include <windows.h>

#include "lists/cuemark_list.h"
#include "timecode/timecode.h"

// The next element of list from pos on whose span (both ends included)
// contains tAt; pos moves to the node after it. NULL, and pos NULL, when there
// is none.
cCuemark* FindNextAt(const cCuemarkList& list, POSITION& pos, const cTimecode& tAt);

// The next element of list from pos on whose span shares time with the range
// from a to b (cCuemarkList::FindOverlapping); pos moves to the node after it.
// NULL, and pos NULL, when there is none.
cCuemark* FindNextInRange(const cCuemarkList& list, POSITION& pos, const cTimecode& a,
                          const cTimecode& b);

// Merges into *pResult the earliest start or end later than tAfter among the
// bound, not yet ended elements of list at any depth and the children of
// those; returns the found flag. Any depth is searched; out of memory for the
// walk raises the framework's memory exception.
BOOL FindNextBoundary(const cCuemarkList& list, const cTimecode& tAfter, cTimecode* pResult,
                      BOOL* pFound);
