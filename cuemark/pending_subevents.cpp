// Placeholder until its owner implements it; answers E_NOTIMPL.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "cuemark/cuemark_object.h"

LONG cCuemark::RecalcExtent() { return 1; }
LONG cCuemark::ChangeSubEventTime(cCuemark*, const cTimecode&, int) { return 1; }
LONG cCuemark::InsertSubEvent(cCuemark*, cCuemark*) { return 1; }
LONG cCuemark::DetachSubEvent(cCuemark*) { return 1; }
void cCuemark::RestoreSubEventParents() {}
bool cCuemark::ContainsInTree(const cCuemark*) const { return false; }
