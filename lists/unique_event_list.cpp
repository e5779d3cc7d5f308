// cUniqueEventList: lookup by unique ID, the ID check and the four flagged
// insertions. The stored form lives with the persistence code.
#include "lists/unique_event_list.h"

#include "cuemark/cuemark_object.h"
#include "errors/frames.h"

#include <new>

const CRuntimeClass cUniqueEventList::classcUniqueEventList = {
    "cUniqueEventList", sizeof(cUniqueEventList), 1 | VERSIONABLE_SCHEMA,
    &CreateObjectOf<cUniqueEventList>, &CObList::classCObList};
const CRuntimeClass* cUniqueEventList::GetRuntimeClass() const { return &classcUniqueEventList; }

namespace {

// An archive that names the class creates it through this record.
const CClassRegistration s_registration(&cUniqueEventList::classcUniqueEventList);

}  // namespace

cUniqueEventList::cUniqueEventList() : CObList(10), m_wReserved(0) {}

// The index goes first: the nodes' list is told of no change once it is gone.
cUniqueEventList::~cUniqueEventList() { SetIndex(nullptr); }

const cIDIndex* cUniqueEventList::IDs() const {
    // A short list is walked: that costs less than keeping the index.
    const int kShortList = 16;
    if (!m_pIDs && GetCount() < kShortList)
        return nullptr;
    if (!m_pIDs) {
        if (!HearChanges())
            return nullptr;
        m_pIDs.reset(new (std::nothrow) cIDIndex);
        if (!m_pIDs)
            return nullptr;
    }
    return m_pIDs->Ready(*this) ? m_pIDs.get() : nullptr;
}

bool cUniqueEventList::HearChanges() const {
    if (m_bHearing)
        return true;
    try {
        const_cast<cUniqueEventList*>(this)->SetIndex(const_cast<cUniqueEventList*>(this));
    } catch (CException* e) {  // the nodes' list could not be made
        e->Delete();
        return false;
    }
    m_bHearing = true;
    return true;
}

void cUniqueEventList::DropIndexes() {
    SetIndex(nullptr);
    m_bHearing = false;
    m_pIDs.reset();
}

void cUniqueEventList::OnLinked(POSITION pos, void* element) noexcept {
    if (m_pIDs)
        m_pIDs->OnLinked(pos, element);
    OnElementLinked(pos, element);
}

void cUniqueEventList::OnUnlinking(POSITION pos, void* element) noexcept {
    if (m_pIDs)
        m_pIDs->OnUnlinking(pos, element);
    OnElementUnlinking(pos, element);
}

namespace {

// The walks the index stands in for, and falls back on.
POSITION WalkForID(const cUniqueEventList& list, LONG lID, POSITION skip) {
    POSITION pos = list.GetHeadPosition();
    while (pos != nullptr) {
        POSITION here = pos;
        if (list.GetNextEvent(pos)->ID() == lID && here != skip)
            return here;
    }
    return nullptr;
}

}  // namespace

POSITION cUniqueEventList::FindByID(LONG lID) const {
    if (const cIDIndex* pIDs = IDs()) {
        POSITION pos = nullptr;
        const int nCount = pIDs->Count(lID, &pos);
        if (nCount == 0)
            return nullptr;
        if (pos != nullptr)
            return pos;
    }
    return WalkForID(*this, lID, nullptr);
}

POSITION cUniqueEventList::FindElement(const cCuemark* pEvent) const {
    if (pEvent == nullptr)
        return nullptr;
    if (const cIDIndex* pIDs = IDs()) {
        // An element of the list carries an ID the index counts.
        POSITION pos = nullptr;
        const int nCount = pIDs->Count(pEvent->ID(), &pos);
        if (nCount == 0)
            return nullptr;
        if (nCount == 1 && pos != nullptr)
            return GetAt(pos) == pEvent ? pos : nullptr;
    }
    return Find(const_cast<cCuemark*>(pEvent));
}

bool cUniqueEventList::HoldsOtherWithID(LONG lID, POSITION skip) const {
    if (const cIDIndex* pIDs = IDs()) {
        POSITION pos = nullptr;
        const int nCount = pIDs->Count(lID, &pos);
        if (nCount == 0)
            return false;
        if (nCount >= 2)
            return true;
        if (pos != nullptr)
            return pos != skip;
    }
    return WalkForID(*this, lID, skip) != nullptr;
}

BOOL cUniqueEventList::CheckUniqueID(cCuemark* pEvent, BOOL bNewIDOnClash) {
    if (FindByID(pEvent->ID()) == nullptr)
        return TRUE;
    if (!bNewIDOnClash)
        return FALSE;
    // The element itself would be found under every ID it draws: refuse it and
    // leave its ID alone.
    if (FindElement(pEvent) != nullptr)
        return FALSE;
    // Ends: the element is not in the list, so some draw gives an ID no element has.
    do {
        pEvent->AssignNewID();
    } while (FindByID(pEvent->ID()) != nullptr);
    return TRUE;
}

void cUniqueEventList::RemoveAt(POSITION pos) { CObList::RemoveAt(pos); }

CObject* cUniqueEventList::TakeAt(POSITION pos) {
    if (pos == nullptr)
        return nullptr;
    CObject* pElement = GetAt(pos);
    RemoveAt(pos);
    return pElement;
}

CObject* cUniqueEventList::RemoveHead() { return TakeAt(GetHeadPosition()); }

CObject* cUniqueEventList::RemoveTail() { return TakeAt(GetTailPosition()); }

// From the head, so that a watcher stepping off a node lands on one that is
// still linked and is told about it in turn.
void cUniqueEventList::RemoveAll() {
    while (!IsEmpty())
        RemoveAt(GetHeadPosition());
    CObList::RemoveAll();  // gives back the node blocks
}

void cUniqueEventList::RemoveByID(LONG lID) {
    POSITION pos = FindByID(lID);
    if (pos != nullptr)
        RemoveAt(pos);
}

POSITION cUniqueEventList::Place(POSITION pos, cCuemark* pEvent, bool bAfter) {
    POSITION added = nullptr;
    MemoryConvertingFrame([&] {
        added = bAfter ? CObList::InsertAfter(pos, pEvent) : CObList::InsertBefore(pos, pEvent);
    });
    return added;
}

void cUniqueEventList::AppendHeld(cComPtr<cCuemark>&& pHeld) {
    CObList::AddTail(pHeld.Get());
    pHeld.Detach();
}

POSITION cUniqueEventList::CheckAndPlace(POSITION pos, cCuemark* pEvent, BOOL bNewIDOnClash,
                                         bool bAfter) {
    if (!CheckUniqueID(pEvent, bNewIDOnClash))
        ThrowCuemarkException(CM_CODE_DUPLICATE_ID);
    return Place(pos, pEvent, bAfter);
}

// A NULL position puts the element at the head (before) or the tail (after).
POSITION cUniqueEventList::AddHead(cCuemark* pEvent, BOOL bNewIDOnClash) {
    return CheckAndPlace(nullptr, pEvent, bNewIDOnClash, false);
}

POSITION cUniqueEventList::AddTail(cCuemark* pEvent, BOOL bNewIDOnClash) {
    return CheckAndPlace(nullptr, pEvent, bNewIDOnClash, true);
}

POSITION cUniqueEventList::InsertBefore(POSITION pos, cCuemark* pEvent, BOOL bNewIDOnClash) {
    return CheckAndPlace(pos, pEvent, bNewIDOnClash, false);
}

POSITION cUniqueEventList::InsertAfter(POSITION pos, cCuemark* pEvent, BOOL bNewIDOnClash) {
    return CheckAndPlace(pos, pEvent, bNewIDOnClash, true);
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
