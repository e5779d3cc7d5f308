// Placeholder until its owner implements it.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "cuemark/cuemark_object.h"

const CRuntimeClass cUniqueEventList::classcUniqueEventList = {
    "cUniqueEventList", sizeof(cUniqueEventList), 1 | VERSIONABLE_SCHEMA,
    &CreateObjectOf<cUniqueEventList>, &CObList::classCObList};
const CRuntimeClass* cUniqueEventList::GetRuntimeClass() const { return &classcUniqueEventList; }
cUniqueEventList::cUniqueEventList() : CObList(10), m_wReserved(0) {}
cUniqueEventList::~cUniqueEventList() = default;
void cUniqueEventList::Serialize(CArchive& ar) {}
void cUniqueEventList::RemoveByID(LONG lID) {}
POSITION cUniqueEventList::AddHead(cCuemark* pEvent, BOOL b) { return nullptr; }
POSITION cUniqueEventList::AddTail(cCuemark* pEvent, BOOL b) { return nullptr; }
POSITION cUniqueEventList::InsertBefore(POSITION pos, cCuemark* pEvent, BOOL b) { return nullptr; }
POSITION cUniqueEventList::InsertAfter(POSITION pos, cCuemark* pEvent, BOOL b) { return nullptr; }
POSITION cUniqueEventList::FindByID(LONG lID) const { return nullptr; }
BOOL cUniqueEventList::CheckUniqueID(cCuemark* pEvent, BOOL b) { return FALSE; }
cCuemark* cUniqueEventList::GetEventAt(POSITION pos) const {
    return static_cast<cCuemark*>(GetAt(pos));
}
cCuemark* cUniqueEventList::GetNextEvent(POSITION& pos) const {
    return static_cast<cCuemark*>(GetNext(pos));
}
cCuemark* cUniqueEventList::GetPrevEvent(POSITION& pos) const {
    return static_cast<cCuemark*>(GetPrev(pos));
}

const CRuntimeClass cCuemarkList::classcCuemarkList = {
    "cCuemarkList", sizeof(cCuemarkList), 1 | VERSIONABLE_SCHEMA, &CreateObjectOf<cCuemarkList>,
    &cUniqueEventList::classcUniqueEventList};
const CRuntimeClass* cCuemarkList::GetRuntimeClass() const { return &classcCuemarkList; }
cCuemarkList::cCuemarkList() : m_bLoaded(FALSE), m_bAllowOverlap(FALSE), m_bOrdered(TRUE) {}
cCuemarkList::~cCuemarkList() = default;
void cCuemarkList::Serialize(CArchive& ar) {}
void cCuemarkList::SetOrdered(BOOL bOrdered) {}
POSITION cCuemarkList::FindInsertPosition(const cTimecode& tStart) { return nullptr; }
void cCuemarkList::AddEvent(cCuemark* pEvent, BOOL b) {}
POSITION cCuemarkList::InsertEventAfter(cCuemark* pEvent, cCuemark* pAfter, BOOL b) {
    return nullptr;
}
void cCuemarkList::SetEventTime(cCuemark* pEvent, const cTimecode& tValue, int nWhich) {}
void cCuemarkList::RemoveEvent(cCuemark* pEvent) {}
cCuemark* cCuemarkList::FindNextAt(POSITION& pos, const cTimecode& tAt) const { return nullptr; }
BOOL cCuemarkList::FindNextBoundary(const cTimecode& tAfter, cTimecode* pResult,
                                    BOOL* pFound) const {
    return FALSE;
}
