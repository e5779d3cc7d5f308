// cUniqueEventList: a list of cuemarks that never admits a second cuemark with a
// unique ID already in it. It identifies elements by their ID only, and neither
// takes nor gives up references: insertion adds none, removal releases none.
//
// It holds the one channel of changes of the sub-event lists (list_change.h):
// from its first node on, every node linked or unlinked reaches Notify, which
// keeps the element's record of its places, the ID index, the start index that
// a cuemark list keeps, and the followers. An element tells the lists that
// hold it when its times or its ID change (ElementRetimed, ElementRenamed).
// Until every element's places are recorded (an element whose place could
// not be recorded for want of memory has left), the indexes stay unbuilt and
// the list walks.
#pragma once

#include <cstdint>
#include <memory>

#include "cuemark/com_ptr.h"
#include "framework/collections.h"
#include "lists/id_index.h"
#include "lists/list_change.h"
#include "lists/start_index.h"

class cCuemark;
class cSubtreeBound;

class cUniqueEventList : public CObList, private CListIndex {
public:
    static const CRuntimeClass classcUniqueEventList;
    const CRuntimeClass* GetRuntimeClass() const override;

    cUniqueEventList();  // empty, nodes in blocks of 10, m_wReserved 0
    // Takes every node out (the followers are told), releasing nothing.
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

    // Position of the first element from the head whose ID is lID; NULL if
    // none. Constant time through the ID index, which the list builds the
    // first time it is asked.
    POSITION FindByID(LONG lID) const;
    // The node holding pEvent itself, the first from the head; NULL if none.
    // Found from pEvent's places when it stands once in the list.
    POSITION FindElement(const cCuemark* pEvent) const;
    // Whether a node other than skip holds an element whose ID is lID.
    bool HoldsOtherWithID(LONG lID, POSITION skip) const;
    // TRUE when pEvent may be inserted; with bNewIDOnClash it draws new IDs until
    // its ID is free here. An element that is already in this very list can never
    // be made unique and is refused (FALSE), with its ID unchanged.
    BOOL CheckUniqueID(cCuemark* pEvent, BOOL bNewIDOnClash);

    cCuemark* GetEventAt(POSITION pos) const;
    cCuemark* GetNextEvent(POSITION& pos) const;
    cCuemark* GetPrevEvent(POSITION& pos) const;

    // Followers are told of every change (list_change.h), by every removal and
    // by the destructor too, once per node; the list holds no ownership of
    // them. One needs no memory; adding a second can raise the framework's
    // memory exception and then registers nothing. Adding one twice registers
    // it once; removing an absent one does nothing.
    void AddFollower(cListFollower* pFollower);
    void RemoveFollower(cListFollower* pFollower);

    // What an element tells the list about its node at pos (one of its places).
    void ElementRetimed(POSITION pos, const cCuemark* pEvent) noexcept;
    void ElementRenamed(POSITION pos, const cCuemark* pEvent, LONG lOldID) noexcept;

    // The bound over the elements' subtrees (subtree_bound.h), beside the
    // indexes: NULL when it has not been made; MakeBound makes room for it
    // (NULL when out of memory). A watched list is one whose owner's bound
    // stands in a list above: its changes go up through the owner.
    cSubtreeBound* Bound() const;
    cSubtreeBound* MakeBound() const;
    bool IsWatched() const { return m_bWatched; }
    void SetWatched(bool bWatched) const { m_bWatched = bWatched; }

protected:
    // The element at pos, taken out through RemoveAt; NULL for a NULL pos.
    CObject* TakeAt(POSITION pos);
    // The framework insertion before (after) pos, a NULL pos being the head
    // (the tail), once the element has room to record the place: memory
    // running out raises the framework's memory exception and links nothing.
    POSITION Link(POSITION pos, cCuemark* pEvent, bool bAfter);
    // Links pEvent, which stands at from, once more before the node at before
    // (at the tail when NULL), for a move whose old node goes next: the place
    // passes to the new node, so that the move needs no memory for a second
    // one. Raises as Link does and then leaves everything as it was.
    POSITION LinkAgain(POSITION from, POSITION before, cCuemark* pEvent);
    // The framework insertion before (after) pos under the memory-converting
    // frame (code 14), with no ID check; a NULL pos is the head (the tail).
    POSITION Place(POSITION pos, cCuemark* pEvent, bool bAfter);
    // CheckUniqueID (FALSE raises code 7), then Place.
    POSITION CheckAndPlace(POSITION pos, cCuemark* pEvent, BOOL bNewIDOnClash, bool bAfter);
    // At the tail with no test at all; the node takes over the holder's
    // reference once it is in.
    void AppendHeld(cComPtr<cCuemark>&& pEvent);

    // The ID index, ready to answer; NULL for a short list, when the indexes
    // cannot follow every element, and when it cannot be had (out of memory):
    // the caller walks.
    const cIDIndex* IDs() const;
    // The start index the same way, built from the element keys given: the
    // list walks below kShortList elements.
    const cStartIndex* BuiltStarts(cStartIndex::KeysFn keys) const;
    // Frees the indexes: for a list about to be emptied for good.
    void DropIndexes();

private:
    struct cIndexes;
    struct cMoreFollowers;

    void OnLinked(POSITION pos, void* element) noexcept override;
    void OnUnlinking(POSITION pos, void* element) noexcept override;
    CListIndex* IndexOfNodes() override { return this; }
    // The one channel: every change of the list, told as list_change.h says.
    void Notify(const cListChange& change) noexcept;
    void TellFollowers(const cListChange& change) noexcept;
    // Whether every element's places are recorded, so that indexes can follow.
    bool Followable() const { return m_nUntracked == 0; }

    // The one follower, while there is one; two or more, in the order of
    // their registration, sit in a block made when the second comes, named
    // with the low bit set.
    cListFollower* SoleFollower() const {
        return (m_followers & 1) == 0 ? reinterpret_cast<cListFollower*>(m_followers) : nullptr;
    }
    cMoreFollowers* MoreFollowers() const {
        return (m_followers & 1) != 0 ? reinterpret_cast<cMoreFollowers*>(m_followers - 1)
                                      : nullptr;
    }
    // Whether lID is above every ID an element has had while in the list, so
    // that no element carries it: known while every place is recorded.
    bool AboveEveryID(LONG lID) const { return Followable() && lID > m_lHighestID; }

    uintptr_t m_followers = 0;
    mutable std::unique_ptr<cIndexes> m_pIndexes;  // made on first use
    int m_nUntracked = 0;  // nodes whose element could not record the place
    LONG m_lHighestID;     // the highest ID linked or given in the list (the lowest: none)

public:
    // Packs with what a derived list adds.
    WORD m_wReserved;

private:
    mutable bool m_bWatched = false;  // in the padding after m_wReserved
};
