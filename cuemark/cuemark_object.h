// cCuemark: one event on a timeline, the module's central object. It has a
// unique ID, a type GUID, a name and a description, a start and a duration, a
// client data block and an optional attached object; it holds ordered
// sub-events, indexed children and two-way links. All its interfaces share one
// reference count; the last Release destroys it together with the references
// it holds.
//
// The members are open to the core subsystems (lists, enumerator, relations,
// persistence), which work on them directly; hosts only ever see interfaces.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <cuemark/cuemark.h>

#include "cuemark/client_data.h"
#include "cuemark/com_ptr.h"
#include "cuemark/weak_ref.h"
#include "framework/cmdtarget.h"
#include "framework/collections.h"
#include "framework/string.h"
#include "lists/cuemark_list.h"
#include "timecode/timecode.h"

class cCuemark : public CCmdTarget {
public:
    static const CRuntimeClass classcCuemark;
    const CRuntimeClass* GetRuntimeClass() const override;

    cCuemark();            // reference count 1; counted among the live objects
    ~cCuemark() override;  // releases data, attached object, sub-events, children, storage
    void Serialize(CArchive& ar) override;
    const INTERFACE_ENTRY* GetInterfaceMap() const override;
    const DISPATCH_ENTRY* GetDispatchMap() const override;

    // Identity. Draws the next ID of the process-wide counter, seeded with the
    // clock (seconds since 1970) whenever it stands at 0.
    void AssignNewID();
    static LONG PeekNextID();  // the ID the next draw would give (0: not seeded)

    // The cuemark in whose sub-event list or child array this one sits; NULL
    // when there is none or it has been destroyed.
    cCuemark* GetParentCuemark() const { return m_pParent.Get(); }
    // The end of the event: its start plus its duration.
    cTimecode GetEnd() const { return m_tcStart + m_tcDuration; }
    // A parent that no longer names this cuemark hears of it: its sub-event
    // list follows only the elements that name it.
    void SetParentCuemark(cCuemark* pParent);
    // Tells the parent's sub-event list that this cuemark's start or duration
    // changed; every change of them made outside that list calls it.
    void TimesChanged() const noexcept {
        if (cCuemark* pParent = GetParentCuemark())
            pParent->m_subEvents.OnTimesChanged(this);
    }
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
    LONG InsertSubEvent(cCuemark* pSub, cCuemark* pAfter);
    LONG DetachSubEvent(cCuemark* pSub);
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

    // Children and links.
    LONG ShiftChildren(cTimecode delta, int nWhich);
    // After a load: every child's parent becomes the cuemark whose array holds
    // it (sub-events keep theirs); marks as RestoreSubEventParents does.
    void RestoreChildParents();
    // Both: a cuemark held in several places gets the holder that a recursive
    // walk (children in index order, then sub-events) sets last.
    void RestoreParents(bool bChildPlaces);
    LONG FindLinkIndex(LONG lID) const;
    void ResolveLinks();

    // The places of the tree below this cuemark, itself included: a sub-event
    // or child counts at every place it stands in, however it is shared, and
    // a cuemark below itself not again (a copy leaves it out). Each cuemark's
    // count is worked out once, so a small tree of shared cuemarks costs its
    // size, not its places. *pnDistinct receives how many cuemarks there are.
    // Saturates at 2^62. Out of memory raises the framework's memory exception.
    ULONGLONG CountPlaces(size_t* pnDistinct) const;

    // Deep copy into a freshly constructed cuemark; records its outcome in m_hrCopy.
    cCuemark& CopyFrom(const cCuemark& src);

    // What most cuemarks never use, in a block made the first time one of
    // its members is set; until then Rare() reads the defaults.
    struct cRareMembers {
        GUID guidReserved = GUID_NULL;
        cComPtr<IUnknown> pAttached;  // one counted reference
        // Linked cuemarks, no references; an empty reference is a NULL place,
        // a dead one a target that has been destroyed.
        std::vector<cWeakCuemark> links;
        CDWordArray pendingLinkIDs;
        cComPtr<IStorage> pStorage;
        cComPtr<IStream> pStream;
        LONG nStorageState = 0;  // 0 uninitialized, 1 normal, 2 no-scribble, 3 hands-off
    };
    const cRareMembers& Rare() const { return m_pRare ? *m_pRare : s_rareDefaults; }
    // Makes the block when there is none; out of memory raises std::bad_alloc.
    cRareMembers& EditRare() {
        if (!m_pRare)
            m_pRare.reset(new cRareMembers);
        return *m_pRare;
    }

    // Members, laid out without gaps: eight-byte members, and four-byte ones
    // in pairs.
    LONG m_nVersion;
    LONG m_lID;
    GUID m_guidType;
    CString m_strName;
    CString m_strDescription;
    cTimecode m_tcStart;
    cTimecode m_tcDuration;
    BOOL m_bInheritTiming;
    BOOL m_bBoundToParent;
    cClientData m_data;      // the client data block and its size
    cWeakCuemark m_pParent;  // no reference
    cCuemarkList m_subEvents;
    BOOL m_bDirty;
    HRESULT m_hrCopy;
    CObArray m_children;  // cCuemark*, one reference per non-NULL place
    std::unique_ptr<cRareMembers> m_pRare;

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
    void DrawID();  // AssignNewID for a cuemark that is in no list
    cWeakCuemark m_life;  // the cuemark's own hold on its block
    static const cRareMembers s_rareDefaults;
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
