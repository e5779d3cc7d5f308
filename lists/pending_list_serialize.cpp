// Placeholder until its owner implements it.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "cuemark/cuemark_object.h"

void cUniqueEventList::Serialize(CArchive& ar) {}
void cCuemarkList::Serialize(CArchive& ar) {}
