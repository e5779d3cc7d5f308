// cUniqueEventList: a list of cuemarks that never admits a second cuemark with a
// unique ID already in it. It identifies elements by m_lID only, and neither
// takes nor gives up references: insertion adds none, removal releases none.
#pragma once

#include <memory>

#include "cuemark/com_ptr.h"
#include "framework/collections.h"
#include "lists/id_index.h"

class cCuemark;

class cUniqueEventList : public CObList, private CListIndex {
public:
    static const CRuntimeClass classcUniqueEventList;
    const CRuntimeClass* GetRuntimeClass() const override;

    cUniqueEventList();  // empty, nodes in blocks of 10, m_wReserved 0
    ~cUniqueEventList() override;
    // Storing: the count, each element through WriteObject, then m_wReserved.
    // Loading: appends what it reads (tests no IDs), then m_wReserved; each
    // node keeps the reference its element was read with, as the sub-event
    // list's nodes do (a unique list on its own never gives it back).
    void Serialize(CArchive& ar) override;

    // Removes the first element, from the head, with that ID; nothing if none.
    virtual void RemoveByID(LONG lID);
    // The flagged insertions: CheckUniqueID first (FALSE raises code 7), then the
    // list insertion of the same name under the memory-converting frame (code 14).
    virtual POSITION AddHead(cCuemark* pEvent, BOOL bNewIDOnClash);
    virtual POSITION AddTail(cCuemark* pEvent, BOOL bNewIDOnClash);
    virtual POSITION InsertBefore(POSITION pos, cCuemark* pEvent, BOOL bNewIDOnClash);
    virtual POSITION InsertAfter(POSITION pos, cCuemark* pEvent, BOOL bNewIDOnClash);
    using CObList::AddHead;
    using CObList::AddTail;
    using CObList::InsertAfter;
    using CObList::InsertBefore;

    // Every removal takes its nodes out one by one through RemoveAt, so that a
    // derived list can act before each node goes. RemoveHead and RemoveTail
    // give NULL for an empty list.
    virtual void RemoveAt(POSITION pos);
    CObject* RemoveHead();
    CObject* RemoveTail();
    void RemoveAll();

    // Position of the first element from the head whose m_lID is lID; NULL if
    // none. Constant time through the ID index, which the list builds the
    // first time it is asked.
    POSITION FindByID(LONG lID) const;
    // The node holding pEvent itself, the first from the head; NULL if none.
    POSITION FindElement(const cCuemark* pEvent) const;
    // Whether a node other than skip holds an element whose m_lID is lID.
    bool HoldsOtherWithID(LONG lID, POSITION skip) const;
    // TRUE when pEvent may be inserted; with bNewIDOnClash it draws new IDs until
    // its ID is free here. An element that is already in this very list can never
    // be made unique and is refused (FALSE), with its ID unchanged.
    BOOL CheckUniqueID(cCuemark* pEvent, BOOL bNewIDOnClash);

    cCuemark* GetEventAt(POSITION pos) const;
    cCuemark* GetNextEvent(POSITION& pos) const;
    cCuemark* GetPrevEvent(POSITION& pos) const;

protected:
    // The element at pos, taken out through RemoveAt; NULL for a NULL pos.
    CObject* TakeAt(POSITION pos);
    // The framework insertion before (after) pos under the memory-converting
    // frame (code 14), with no ID check; a NULL pos is the head (the tail).
    POSITION Place(POSITION pos, cCuemark* pEvent, bool bAfter);
    // CheckUniqueID (FALSE raises code 7), then Place.
    POSITION CheckAndPlace(POSITION pos, cCuemark* pEvent, BOOL bNewIDOnClash, bool bAfter);
    // At the tail with no test at all; the node takes over the holder's
    // reference once it is in.
    void AppendHeld(cComPtr<cCuemark>&& pEvent);

    // The ID index, ready to answer; NULL for a short list, and when it
    // cannot be had (out of memory): the caller walks.
    const cIDIndex* IDs() const;
    // Has the nodes' list tell this list of its changes; false when that
    // cannot be had (out of memory).
    bool HearChanges() const;
    // Stops keeping the ID index (and hearing of changes): for a list about
    // to be emptied for good.
    void DropIndexes();
    // Told of every element that comes or goes, after the ID index.
    virtual void OnElementLinked(POSITION, void*) noexcept {}
    virtual void OnElementUnlinking(POSITION, void*) noexcept {}

private:
    void OnLinked(POSITION pos, void* element) noexcept override;
    void OnUnlinking(POSITION pos, void* element) noexcept override;

    mutable std::unique_ptr<cIDIndex> m_pIDs;  // made on first use

public:
    // After the index, so that it and the flag below pack into one word with
    // what a derived list adds.
    WORD m_wReserved;

private:
    mutable bool m_bHearing = false;
};
