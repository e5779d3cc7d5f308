// The one channel of changes of a sub-event list. Every change goes through
// cUniqueEventList's Notify: a node linked or about to be unlinked (whatever
// links or unlinks it, the framework's insertions too), and an element
// retimed or renamed in place, which the element tells each list that holds
// it (it knows its places, cListPlace). The list keeps the element's record
// of its places and tells its indexes and then its followers, the
// enumerators' cursors, through cListFollower.
#pragma once

#include <windows.h>

#include "framework/collections.h"

class cCuemark;
class cUniqueEventList;

struct cListChange {
    enum Kind : unsigned char {
        kLinked,     // the node at pos has just been linked in
        kUnlinking,  // the node at pos is about to be unlinked; it is still linked
        kRetimed,    // the element at pos has new times
        kRenamed,    // the element at pos has a new ID; lOldID is the one it had
    };
    Kind kind;
    POSITION pos;
    const cCuemark* pElement;
    LONG lOldID;
};

// Told of every change of a list it follows, in the order of registration,
// after the list's own indexes for a node linked, an element retimed or
// renamed, and before them for a node about to be unlinked, so that the
// indexes always agree with the nodes a follower can see. A follower must not
// throw and must not change the list; it may add and remove followers.
struct cListFollower {
    virtual void OnListChange(const cUniqueEventList& list, const cListChange& change) noexcept = 0;

protected:
    ~cListFollower() = default;
};

// Where an element stands: a list and the node in it.
struct cListPlace {
    cUniqueEventList* pList;
    POSITION pos;
};

// What lets a list keep an element's record of its places; only a list can
// make one.
class cListKey {
    friend class cUniqueEventList;
    cListKey() = default;
};
