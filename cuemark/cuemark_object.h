// cCuemark: one event on a timeline, the module's central object. It has a
// unique ID, a type GUID, a name and a description, a start and a duration, a
// client data block and an optional attached object; it holds ordered
// sub-events, indexed children and two-way links. All its interfaces share one
// reference count; the last Release destroys it together with the references
// it holds.
//
// What it holds is private to cCuemarkState (cuemark/cuemark_state.h), whose
// accessors and writers every subsystem uses; hosts only ever see interfaces.
#pragma once

#include <cstddef>
#include <memory>

#include <cuemark/cuemark.h>

#include "cuemark/com_ptr.h"
#include "cuemark/cuemark_parts.h"
#include "cuemark/cuemark_state.h"
#include "cuemark/weak_ref.h"
#include "framework/cmdtarget.h"
#include "timecode/timecode.h"

class cCuemark : public CCmdTarget,
                 public cCuemarkState,
                 public cuemark_parts::XCuemark,
                 public cuemark_parts::XInternal,
                 public cuemark_parts::XChildren,
                 public cuemark_parts::XLinks,
                 public cuemark_parts::XPersistStorage,
                 public cuemark_parts::XPersistStream {
public:
    // The interface parts, by the names their methods are defined with.
    using XCuemark = cuemark_parts::XCuemark;
    using XInternal = cuemark_parts::XInternal;
    using XChildren = cuemark_parts::XChildren;
    using XLinks = cuemark_parts::XLinks;
    using XPersistStorage = cuemark_parts::XPersistStorage;
    using XPersistStream = cuemark_parts::XPersistStream;

    static const CRuntimeClass classcCuemark;
    const CRuntimeClass* GetRuntimeClass() const override;

    cCuemark();            // reference count 1; counted among the live objects
    ~cCuemark() override;  // releases data, attached object, sub-events, children, storage
    // Deletes the cuemark, or, when its last reference went inside the
    // destruction of another cuemark that is itself being destroyed by
    // another, leaves that to the outermost destruction of the thread: a tree
    // of any depth is released in a loop, not one stack frame per level.
    void OnFinalRelease() override;
    void Serialize(CArchive& ar) override;
    const INTERFACE_ENTRY* GetInterfaceMap() const override;
    const DISPATCH_ENTRY* GetDispatchMap() const override;

    // Each cuemark is made with its weak references' block in front of it;
    // the memory goes once the cuemark and every weak reference to it have.
    static void* operator new(size_t cb);
    static void operator delete(void* p) noexcept;

    // A weak reference to this cuemark.
    cWeakCuemark GetWeakRef() const { return cWeakCuemark(Life()); }
    // The cuemark implementing pUnk, or NULL when pUnk is not a cuemark of this
    // module (see RecogniseCuemark). Adds no reference.
    static cCuemark* FromUnknown(IUnknown* pUnk);
    // The cuemark's interfaces, no reference added.
    IUnknown* GetUnknown() { return static_cast<CCmdTarget::XDispatch*>(this); }
    ICuemark* GetICuemark() { return static_cast<XCuemark*>(this); }
    ICuemarkChildren* GetIChildren() { return static_cast<XChildren*>(this); }
    ICuemarkLinks* GetILinks() { return static_cast<XLinks*>(this); }
    IPersistStorage* GetIPersistStorage() { return static_cast<XPersistStorage*>(this); }
    IPersistStream* GetIPersistStream() { return static_cast<XPersistStream*>(this); }

    // Sub-events. Each returns 0 or the program code of the failure.
    LONG RecalcExtent();
    LONG ChangeSubEventTime(cCuemark* pSub, const cTimecode& t, int nWhich);
    // Puts the held cuemark into the sub-event list (after pAfter when not
    // NULL); the list takes over the holder's reference when it took the cuemark.
    LONG InsertSubEvent(cComPtr<cCuemark>&& pSub, cCuemark* pAfter);
    // Takes one place of pSub out of the sub-event list and clears pSub's
    // parent; taken receives the reference of that place (empty when pSub was
    // not in the list).
    LONG DetachSubEvent(cCuemark* pSub, cComPtr<cCuemark>& taken);
    // After a load: every sub-event's parent becomes the container whose list
    // holds it, wherever it stands in the tree (children keep theirs), and
    // every cuemark of the tree is marked modified. Out of memory raises the
    // framework's memory exception.
    void RestoreSubEventParents();
    // Whether pOther is this cuemark or lies anywhere below it (sub-events and
    // children, cycles tolerated): giving pOther this cuemark as a sub-event or
    // a child would close a circle (cuemark/place_check.h). Out of memory
    // raises the framework's memory exception.
    bool ContainsInTree(const cCuemark* pOther) const;

    // Children. A new start (nWhich 0) moves each child by delta, once however
    // many places it holds; the cuemark itself, as its own child, is not moved.
    // Returns 0.
    LONG ShiftChildren(cTimecode delta, int nWhich);
    // After a load: every child's parent becomes the cuemark whose array holds
    // it (sub-events keep theirs); marks as RestoreSubEventParents does.
    void RestoreChildParents();
    // Both: a cuemark held in several places gets the holder that a recursive
    // walk (children in index order, then sub-events) sets last.
    void RestoreParents(bool bChildPlaces);

    // Links, defined with ICuemarkLinks (relations/): the index of the first
    // live link to a cuemark with that ID, -1 for none.
    LONG FindLinkIndex(LONG lID) const;
    // Defined with the load (persist/): the link IDs read into the sub-event
    // tree below this cuemark become links to the cuemarks of the tree that
    // carry them.
    void ResolveLinks();

    // The places of the tree below this cuemark, itself included: a sub-event
    // or child counts at every place it stands in, however it is shared, and
    // a cuemark below itself not again (a copy leaves it out). Each cuemark's
    // count is worked out once, so a small tree of shared cuemarks costs its
    // size, not its places. *pnDistinct receives how many cuemarks there are.
    // Saturates at 2^62. Out of memory raises the framework's memory exception.
    ULONGLONG CountPlaces(size_t* pnDistinct) const;

    // Deep copy into a freshly constructed cuemark; records its outcome as
    // its copy outcome.
    cCuemark& CopyFrom(const cCuemark& src);

    // The room the block takes in front of the cuemark, which stays as
    // aligned as the allocation gives it.
    static constexpr size_t LifeRoom() {
        return (sizeof(cCuemarkLife) + alignof(cCuemark) - 1) / alignof(cCuemark) *
               alignof(cCuemark);
    }

private:
    cCuemarkLife* Life() const {
        return reinterpret_cast<cCuemarkLife*>(
            reinterpret_cast<char*>(const_cast<cCuemark*>(this)) - LifeRoom());
    }
};

// Each interface part costs the cuemark its table pointer alone, and on 64-bit
// targets nothing lies between the bases.
static_assert(sizeof(cuemark_parts::XCuemark) == sizeof(void*) &&
                  sizeof(cuemark_parts::XInternal) == sizeof(void*) &&
                  sizeof(cuemark_parts::XChildren) == sizeof(void*) &&
                  sizeof(cuemark_parts::XLinks) == sizeof(void*) &&
                  sizeof(cuemark_parts::XPersistStorage) == sizeof(void*) &&
                  sizeof(cuemark_parts::XPersistStream) == sizeof(void*),
              "an interface part holds more than its table pointer");
static_assert(sizeof(void*) != 8 || sizeof(cCuemark) == sizeof(CCmdTarget) +
                                                            sizeof(cCuemarkState) +
                                                            6 * sizeof(void*),
              "a gap between the parts of cCuemark");

// What recognising an IUnknown as a cuemark of this module gives. pCuemark is
// the cuemark (no reference added) when the query for ICuemarkInternal and
// GetCuemark both succeeded; hr is the query's result then. Otherwise pCuemark
// is NULL and hr says why: E_POINTER for a NULL pUnk, the query's result when
// its low 16 bits are not 0 or it handed out no pointer (E_NOINTERFACE in
// place of S_OK), GetCuemark's failed result (E_NOINTERFACE when it named no
// cuemark). Callers compose hr as their methods answer.
struct cRecognised {
    HRESULT hr;
    cCuemark* pCuemark;
};
cRecognised RecogniseCuemark(IUnknown* pUnk);

// Whether a tree of nPlaces places made of nDistinct cuemarks is beyond what
// a copy or a load may make of it: more than 1,000,000 places and more than
// four for each distinct cuemark. Below either, whatever a host does with the
// tree costs in proportion to what it was made of.
bool IsBeyondPlaceBound(ULONGLONG nPlaces, size_t nDistinct);

// Reads a VARIANT's 8-byte value as seconds (its type is not examined).
cTimecode TimecodeFromVariant(const VARIANT* pvar);
// Writes VT_R8 seconds into *pvar without reading or clearing what it held.
void TimecodeToVariant(const cTimecode& tc, VARIANT* pvar);
