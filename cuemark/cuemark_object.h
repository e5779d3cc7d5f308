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
#include "cuemark/cuemark_state.h"
#include "cuemark/weak_ref.h"
#include "framework/cmdtarget.h"
#include "timecode/timecode.h"

class cCuemark : public CCmdTarget, public cCuemarkState {
public:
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

    // A weak reference to this cuemark.
    cWeakCuemark GetWeakRef() const { return m_life; }
    // The cuemark implementing pUnk, or NULL when pUnk is not a cuemark of this
    // module (see RecogniseCuemark). Adds no reference.
    static cCuemark* FromUnknown(IUnknown* pUnk);
    IUnknown* GetUnknown() { return &m_xDispatch; }
    ICuemark* GetICuemark() { return &m_xCuemark; }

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
    // children, cycles tolerated): adding such a cuemark as a sub-event would
    // make a reference cycle. Out of memory raises the framework's memory exception.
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

    // Interface parts. Each finds its cuemark from its own place in it (OwnerOf).
    struct XCuemark : CEmbeddedPart<ICuemark, cCuemark, XCuemark> {
        HRESULT STDMETHODCALLTYPE GetTypeID(GUID* pTypeID) override;
        HRESULT STDMETHODCALLTYPE SetTypeID(GUID typeID) override;
        HRESULT STDMETHODCALLTYPE GetID(LONG* plID) override;
        HRESULT STDMETHODCALLTYPE SetName(BSTR bstrName) override;
        HRESULT STDMETHODCALLTYPE GetName(BSTR* pbstrName) override;
        HRESULT STDMETHODCALLTYPE SetDescription(BSTR bstrDescription) override;
        HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pbstrDescription) override;
        HRESULT STDMETHODCALLTYPE SetData(const BYTE* pData, ULONG cbData) override;
        HRESULT STDMETHODCALLTYPE GetData(BYTE* pBuffer, ULONG cbBuffer) override;
        HRESULT STDMETHODCALLTYPE GetDataSize(ULONG* pcbData) override;
        HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppv) override;
        HRESULT STDMETHODCALLTYPE SetParent(IUnknown* pParent) override;
        HRESULT STDMETHODCALLTYPE GetStart(VARIANT* pvarStart) override;
        HRESULT STDMETHODCALLTYPE SetStart(VARIANT* pvarStart) override;
        HRESULT STDMETHODCALLTYPE GetDuration(VARIANT* pvarDuration) override;
        HRESULT STDMETHODCALLTYPE SetDuration(VARIANT* pvarDuration) override;
        HRESULT STDMETHODCALLTYPE GetInheritTiming(LONG* pbInherit) override;
        HRESULT STDMETHODCALLTYPE SetInheritTiming(LONG bInherit) override;
        HRESULT STDMETHODCALLTYPE EnumSubEvents(IEnumCuemark** ppEnum) override;
        HRESULT STDMETHODCALLTYPE CreateSubEvent(GUID typeID, BSTR bstrName, VARIANT* pvarStart,
                                                 VARIANT* pvarDuration,
                                                 IUnknown** ppSubEvent) override;
        HRESULT STDMETHODCALLTYPE AddSubEvent(IUnknown* pSubEvent) override;
        HRESULT STDMETHODCALLTYPE InsertSubEventAfter(IUnknown* pSubEvent,
                                                      IUnknown* pAfter) override;
        HRESULT STDMETHODCALLTYPE RemoveSubEvent(IUnknown* pSubEvent) override;
        HRESULT STDMETHODCALLTYPE GetSubEventsOverlap(LONG* pbAllow) override;
        HRESULT STDMETHODCALLTYPE SetSubEventsOverlap(LONG bAllow) override;
        HRESULT STDMETHODCALLTYPE GetBoundToParent(LONG* pbBound) override;
        HRESULT STDMETHODCALLTYPE SetBoundToParent(LONG bBound) override;
        HRESULT STDMETHODCALLTYPE GetSubEventsOrdered(LONG* pbOrdered) override;
        HRESULT STDMETHODCALLTYPE SetSubEventsOrdered(LONG bOrdered) override;
        HRESULT STDMETHODCALLTYPE Clone(ICuemark** ppClone) override;
        HRESULT STDMETHODCALLTYPE GetAttachedObject(IUnknown** ppUnk) override;
        HRESULT STDMETHODCALLTYPE SetAttachedObject(IUnknown* pUnk) override;
    } m_xCuemark;

    struct XInternal : CEmbeddedPart<ICuemarkInternal, cCuemark, XInternal> {
        HRESULT STDMETHODCALLTYPE GetCuemark(cCuemark** ppCuemark) override;
    } m_xInternal;

    struct XChildren : CEmbeddedPart<ICuemarkChildren, cCuemark, XChildren> {
        HRESULT STDMETHODCALLTYPE InsertChild(LONG index, IUnknown* pChild) override;
        HRESULT STDMETHODCALLTYPE RemoveChild(LONG index) override;
        HRESULT STDMETHODCALLTYPE GetChild(LONG index, void** ppv) override;
        HRESULT STDMETHODCALLTYPE Reserved(DWORD dw1, DWORD dw2) override;
        HRESULT STDMETHODCALLTYPE GetChildCount(LONG* pCount) override;
        HRESULT STDMETHODCALLTYPE FindChild(IUnknown* pChild, LONG* pIndex) override;
        HRESULT STDMETHODCALLTYPE SwapChildren(LONG i, LONG j) override;
    } m_xChildren;

    struct XLinks : CEmbeddedPart<ICuemarkLinks, cCuemark, XLinks> {
        HRESULT STDMETHODCALLTYPE InsertLink(LONG index, IUnknown* pOther) override;
        HRESULT STDMETHODCALLTYPE AddLink(IUnknown* pOther) override;
        HRESULT STDMETHODCALLTYPE RemoveLink(LONG index) override;
        HRESULT STDMETHODCALLTYPE GetLink(LONG index, void** ppv) override;
        HRESULT STDMETHODCALLTYPE GetLinkCount(LONG* pCount) override;
    } m_xLinks;

    struct XPersistStorage : CEmbeddedPart<IPersistStorage, cCuemark, XPersistStorage> {
        HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
        HRESULT STDMETHODCALLTYPE IsDirty() override;
        HRESULT STDMETHODCALLTYPE InitNew(IStorage* pStg) override;
        HRESULT STDMETHODCALLTYPE Load(IStorage* pStg) override;
        HRESULT STDMETHODCALLTYPE Save(IStorage* pStgSave, BOOL fSameAsLoad) override;
        HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage* pStgNew) override;
        HRESULT STDMETHODCALLTYPE HandsOffStorage() override;
    } m_xPersistStorage;

    struct XPersistStream : CEmbeddedPart<IPersistStream, cCuemark, XPersistStream> {
        HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
        HRESULT STDMETHODCALLTYPE IsDirty() override;
        HRESULT STDMETHODCALLTYPE Load(IStream* pStm) override;
        HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL fClearDirty) override;
        HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pcbSize) override;
    } m_xPersistStream;

    static cCuemark* OwnerOf(const XCuemark* pPart);
    static cCuemark* OwnerOf(const XInternal* pPart);
    static cCuemark* OwnerOf(const XChildren* pPart);
    static cCuemark* OwnerOf(const XLinks* pPart);
    static cCuemark* OwnerOf(const XPersistStorage* pPart);
    static cCuemark* OwnerOf(const XPersistStream* pPart);

private:
    cWeakCuemark m_life;  // the cuemark's own hold on its block
};

// A part's cuemark lies the part's offset before it. The class is not of
// standard layout, but it has no virtual base, so the offsets are fixed.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
#define CUEMARK_OWNER_OF(Part, member)                                                  \
    inline cCuemark* cCuemark::OwnerOf(const Part* pPart) {                            \
        return reinterpret_cast<cCuemark*>(                                             \
            const_cast<char*>(reinterpret_cast<const char*>(pPart)) - offsetof(cCuemark, member)); \
    }
CUEMARK_OWNER_OF(XCuemark, m_xCuemark)
CUEMARK_OWNER_OF(XInternal, m_xInternal)
CUEMARK_OWNER_OF(XChildren, m_xChildren)
CUEMARK_OWNER_OF(XLinks, m_xLinks)
CUEMARK_OWNER_OF(XPersistStorage, m_xPersistStorage)
CUEMARK_OWNER_OF(XPersistStream, m_xPersistStream)
#undef CUEMARK_OWNER_OF
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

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
