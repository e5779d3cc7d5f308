// cUniqueEventList: lookup by unique ID, the ID check and the four flagged
// insertions. The stored form lives with the persistence code.
#include "lists/unique_event_list.h"

#include "cuemark/cuemark_object.h"
#include "errors/frames.h"

const CRuntimeClass cUniqueEventList::classcUniqueEventList = {
    "cUniqueEventList", sizeof(cUniqueEventList), 1 | VERSIONABLE_SCHEMA,
    &CreateObjectOf<cUniqueEventList>, &CObList::classCObList};
const CRuntimeClass* cUniqueEventList::GetRuntimeClass() const { return &classcUniqueEventList; }

namespace {

// An archive that names the class creates it through this record.
const CClassRegistration s_registration(&cUniqueEventList::classcUniqueEventList);

}  // namespace

cUniqueEventList::cUniqueEventList() : CObList(10), m_wReserved(0) {}

cUniqueEventList::~cUniqueEventList() = default;

POSITION cUniqueEventList::FindByID(LONG lID) const {
    POSITION pos = GetHeadPosition();
    while (pos != nullptr) {
        POSITION here = pos;
        if (GetNextEvent(pos)->m_lID == lID)
            return here;
    }
    return nullptr;
}

BOOL cUniqueEventList::CheckUniqueID(cCuemark* pEvent, BOOL bNewIDOnClash) {
    if (FindByID(pEvent->m_lID) == nullptr)
        return TRUE;
    if (!bNewIDOnClash)
        return FALSE;
    // The element itself would be found under every ID it draws: refuse it and
    // leave its ID alone.
    if (Find(pEvent) != nullptr)
        return FALSE;
    // Ends: the element is not in the list, so some draw gives an ID no element has.
    do {
        pEvent->AssignNewID();
    } while (FindByID(pEvent->m_lID) != nullptr);
    return TRUE;
}

void cUniqueEventList::RemoveByID(LONG lID) {
    POSITION pos = FindByID(lID);
    if (pos != nullptr)
        RemoveAt(pos);
}

POSITION cUniqueEventList::AddHead(cCuemark* pEvent, BOOL bNewIDOnClash) {
    if (!CheckUniqueID(pEvent, bNewIDOnClash))
        ThrowCuemarkException(CM_CODE_DUPLICATE_ID);
    POSITION pos = nullptr;
    MemoryConvertingFrame([&] { pos = CObList::AddHead(pEvent); });
    return pos;
}

POSITION cUniqueEventList::AddTail(cCuemark* pEvent, BOOL bNewIDOnClash) {
    if (!CheckUniqueID(pEvent, bNewIDOnClash))
        ThrowCuemarkException(CM_CODE_DUPLICATE_ID);
    POSITION pos = nullptr;
    MemoryConvertingFrame([&] { pos = CObList::AddTail(pEvent); });
    return pos;
}

POSITION cUniqueEventList::InsertBefore(POSITION pos, cCuemark* pEvent, BOOL bNewIDOnClash) {
    if (!CheckUniqueID(pEvent, bNewIDOnClash))
        ThrowCuemarkException(CM_CODE_DUPLICATE_ID);
    POSITION added = nullptr;
    MemoryConvertingFrame([&] { added = CObList::InsertBefore(pos, pEvent); });
    return added;
}

POSITION cUniqueEventList::InsertAfter(POSITION pos, cCuemark* pEvent, BOOL bNewIDOnClash) {
    if (!CheckUniqueID(pEvent, bNewIDOnClash))
        ThrowCuemarkException(CM_CODE_DUPLICATE_ID);
    POSITION added = nullptr;
    MemoryConvertingFrame([&] { added = CObList::InsertAfter(pos, pEvent); });
    return added;
}

cCuemark* cUniqueEventList::GetEventAt(POSITION pos) const {
    return static_cast<cCuemark*>(GetAt(pos));
}

cCuemark* cUniqueEventList::GetNextEvent(POSITION& pos) const {
    return static_cast<cCuemark*>(GetNext(pos));
}

cCuemark* cUniqueEventList::GetPrevEvent(POSITION& pos) const {
    return static_cast<cCuemark*>(GetPrev(pos));
}
