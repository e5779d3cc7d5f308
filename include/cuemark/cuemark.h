// What hosts include: the interfaces of cuemarks and their enumerator, in COM
// slot order, with their identifiers and the library's result-code values.
//
// Threads: the library takes no lock. A tree of cuemarks (a cuemark with its
// sub-events and children, the enumerators over them, the cuemarks it links
// to) is used by one thread at a time, read-only queries included: the first
// time query (FindAtTime, NextAtTime, NextInRange, NextBoundary) or lookup by
// ID (FindInLevel, and every insertion's ID check) on a list builds that
// list's index, so even two readers at once would race. Different trees may be
// used on different threads at once; the host serialises the calls on each.
#pragma once

#include <windows.h>

#include "cuemark/guids.h"
#include "cuemark/results.h"

struct IEnumCuemark;
class cCuemark;

// The main interface of a cuemark: identity, data, timing, sub-events, copies
// and the attached object. Times are VARIANTs of type VT_R8 holding seconds
// (ticks of 100 ns, written truncated toward zero) and compare to 0.01 s. A NULL
// out-pointer is never written: GetTypeID and GetID answer 1, the others
// 0x804D4003 (CM_E_NULLPOINTER). Test results by their sign bit. Every method
// that hands out an interface gives the caller one reference to release.
struct ICuemark : IUnknown {
    // 0; writes the host's type GUID.
    virtual HRESULT STDMETHODCALLTYPE GetTypeID(GUID* pTypeID) = 0;
    // 0; marks the cuemark modified.
    virtual HRESULT STDMETHODCALLTYPE SetTypeID(GUID typeID) = 0;
    // 0; writes the ID, unique in the process (a loaded cuemark keeps its saved ID).
    virtual HRESULT STDMETHODCALLTYPE GetID(LONG* plID) = 0;
    // 0; stores the text in the ANSI code page: a character it lacks becomes '?'.
    virtual HRESULT STDMETHODCALLTYPE SetName(BSTR bstrName) = 0;
    // 0x004D0000; in-out: a BSTR in *pbstrName is reallocated, NULL gets a new one to free.
    virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* pbstrName) = 0;
    // As SetName, for the description.
    virtual HRESULT STDMETHODCALLTYPE SetDescription(BSTR bstrDescription) = 0;
    // As GetName, for the description.
    virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pbstrDescription) = 0;
    // 0x004D0000; replaces the client bytes (size 0 frees them); 0x804D0008, none kept.
    virtual HRESULT STDMETHODCALLTYPE SetData(const BYTE* pData, ULONG cbData) = 0;
    // 0x004D0000; copies only when cbBuffer is exactly the size, otherwise nothing.
    virtual HRESULT STDMETHODCALLTYPE GetData(BYTE* pBuffer, ULONG cbBuffer) = 0;
    // 0x004D0000; writes the size of the client bytes.
    virtual HRESULT STDMETHODCALLTYPE GetDataSize(ULONG* pcbData) = 0;
    // The parent's QueryInterface result OR 0x004D0000, *ppv holding a reference;
    // 0x804D000E (CM_E_NOPARENT) without a parent.
    virtual HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppv) = 0;
    // 0x004D0000; only names the parent (no reference): moves it into no list or array.
    virtual HRESULT STDMETHODCALLTYPE SetParent(IUnknown* pParent) = 0;
    // 0x004D0000; while inheriting, the parent's own start (0x804D0011 without a parent).
    virtual HRESULT STDMETHODCALLTYPE GetStart(VARIANT* pvarStart) = 0;
    // 0x004D0000, 0x004D0001 unchanged; a bound sub-event moves in its list and resizes
    // its container (0x804D000F when refused); the children move by the same amount.
    virtual HRESULT STDMETHODCALLTYPE SetStart(VARIANT* pvarStart) = 0;
    // As GetStart, for the duration.
    virtual HRESULT STDMETHODCALLTYPE GetDuration(VARIANT* pvarDuration) = 0;
    // As SetStart, for the duration; the children stay where they are.
    virtual HRESULT STDMETHODCALLTYPE SetDuration(VARIANT* pvarDuration) = 0;
    // 0x004D0000; writes whether start and duration are the parent's.
    virtual HRESULT STDMETHODCALLTYPE GetInheritTiming(LONG* pbInherit) = 0;
    // 0x004D0000; not marked modified; while set, SetStart and SetDuration refuse.
    virtual HRESULT STDMETHODCALLTYPE SetInheritTiming(LONG bInherit) = 0;
    // 0x004D0000; a new enumerator (a reference) over the live sub-event lists.
    virtual HRESULT STDMETHODCALLTYPE EnumSubEvents(IEnumCuemark** ppEnum) = 0;
    // S_OK (0) and the new sub-event's IUnknown (a reference); it is bound, so this cuemark
    // resizes to span its sub-events; 0x804D000F when the ordered list has no room for it.
    virtual HRESULT STDMETHODCALLTYPE CreateSubEvent(GUID typeID, BSTR bstrName,
                                                     VARIANT* pvarStart, VARIANT* pvarDuration,
                                                     IUnknown** ppSubEvent) = 0;
    // 0x004D0000; the list takes a reference and becomes the parent (the sub-event stays in
    // any other list it is in); a bound one resizes this cuemark; 0x804D000F when no room;
    // 0x804D0001 for this cuemark itself or one that holds it below (a circle).
    virtual HRESULT STDMETHODCALLTYPE AddSubEvent(IUnknown* pSubEvent) = 0;
    // As AddSubEvent, placed after pAfter; 0x804D000B when pAfter is not in this list.
    virtual HRESULT STDMETHODCALLTYPE InsertSubEventAfter(IUnknown* pSubEvent,
                                                          IUnknown* pAfter) = 0;
    // 0x004D0000 always; releases the list's reference and clears the parent, resizing this
    // cuemark; a cuemark not in the list changes nothing.
    virtual HRESULT STDMETHODCALLTYPE RemoveSubEvent(IUnknown* pSubEvent) = 0;
    // 0; writes whether sub-events may overlap.
    virtual HRESULT STDMETHODCALLTYPE GetSubEventsOverlap(LONG* pbAllow) = 0;
    // 0; applies to later insertions and retimings, not to the sub-events already there.
    virtual HRESULT STDMETHODCALLTYPE SetSubEventsOverlap(LONG bAllow) = 0;
    // 0; writes whether this cuemark is bound to its parent.
    virtual HRESULT STDMETHODCALLTYPE GetBoundToParent(LONG* pbBound) = 0;
    // 0; a bound sub-event retimes through its parent's list, resizing the parent, and is the
    // only kind NextAtTime and NextBoundary see.
    virtual HRESULT STDMETHODCALLTYPE SetBoundToParent(LONG bBound) = 0;
    // 0; writes whether sub-events are kept in start order.
    virtual HRESULT STDMETHODCALLTYPE GetSubEventsOrdered(LONG* pbOrdered) = 0;
    // 0 even when kept: order can be turned off only while overlap is allowed.
    virtual HRESULT STDMETHODCALLTYPE SetSubEventsOrdered(LONG bOrdered) = 0;
    // 0 and a deep copy (a reference) with new IDs and no links; an attached object that
    // could not be copied gives its failure, the copy still delivered.
    virtual HRESULT STDMETHODCALLTYPE Clone(ICuemark** ppClone) = 0;
    // S_OK and the attached object (a reference); E_POINTER, *ppUnk untouched, without one.
    virtual HRESULT STDMETHODCALLTYPE GetAttachedObject(IUnknown** ppUnk) = 0;
    // S_OK; holds a reference on pUnk (NULL clears it); saved with the cuemark.
    virtual HRESULT STDMETHODCALLTYPE SetAttachedObject(IUnknown* pUnk) = 0;
};

// Walks a cuemark's sub-events: depth first, along one level, by identifier,
// by time and by time range. The level is the list the walk stands in: the
// root's own sub-events until Next or NextAtTime enters a sub-event's list.
// Every cuemark handed out in *out carries a reference for the caller; count
// must be 1 (any other count hands out nothing and answers 0); no method
// writes `fetched`. Results are plain: 0 handed out, 1 nothing (more) to hand out.
struct IEnumCuemark : IUnknown {
    // Depth first through every level, each sub-event before its own; 1 when the walk is over.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, ICuemark** out, ULONG* fetched) = 0;
    // As Next, only bound sub-events whose span holds time, both ends included.
    virtual HRESULT STDMETHODCALLTYPE NextAtTime(ULONG count, VARIANT* time, ICuemark** out,
                                                 ULONG* fetched) = 0;
    // The next sub-event of the current level; 1 at its end.
    virtual HRESULT STDMETHODCALLTYPE NextInLevel(ULONG count, ICuemark** out,
                                                  ULONG* fetched) = 0;
    // The next sub-event of the current level that overlaps rangeStart to rangeEnd.
    virtual HRESULT STDMETHODCALLTYPE NextInRange(ULONG count, ICuemark** out, ULONG* fetched,
                                                  VARIANT* rangeStart, VARIANT* rangeEnd) = 0;
    // The previous sub-event of the current level; 1 at its beginning.
    virtual HRESULT STDMETHODCALLTYPE PrevInLevel(ULONG count, ICuemark** out,
                                                  ULONG* fetched) = 0;
    // 0; does nothing.
    virtual HRESULT STDMETHODCALLTYPE Reserved(DWORD dwReserved) = 0;
    // Moves the current level's cursor count places on; 1 when it ran past the end early.
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    // 0; back to the root's first sub-event (nothing to go back to after a finished Next walk).
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    // A copy (a reference) at the same place, walking on independently.
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumCuemark** out) = 0;
    // The sub-event of the current level with this ID; 1 and *out NULL when there is none.
    virtual HRESULT STDMETHODCALLTYPE FindInLevel(LONG lID, ICuemark** out) = 0;
    // The first sub-event of the current level; 1 and *out NULL when it is empty.
    virtual HRESULT STDMETHODCALLTYPE FirstInLevel(ICuemark** out) = 0;
    // The last sub-event of the current level; 1 and *out NULL when it is empty.
    virtual HRESULT STDMETHODCALLTYPE LastInLevel(ICuemark** out) = 0;
    // Resets, then writes the earliest start or end a frame or more after time of a bound
    // sub-event at any depth (or a child of one): 0x004D0000, or 0x004D0001 for none.
    virtual HRESULT STDMETHODCALLTYPE NextBoundary(VARIANT* time) = 0;
    // The first sub-event of the current level with start <= time < end: 0x004D0000, or
    // 0x004D0001 and *out NULL for none.
    virtual HRESULT STDMETHODCALLTYPE FindAtTime(VARIANT* time, ICuemark** out) = 0;
};

// Gives the implementing object of a cuemark of this library; adds no reference.
struct ICuemarkInternal : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCuemark(cCuemark** ppCuemark) = 0;
};

// The indexed array of child cuemarks. Each non-NULL place holds one reference.
// Children are not sub-events: no walk or list sees them, and they move along
// when this cuemark's start changes. None of these methods marks it modified.
struct ICuemarkChildren : IUnknown {
    // 0x004D0000; places from index on move up, past the end NULL places fill the gap;
    // takes a reference and becomes the child's parent. 0x804D0001 for this cuemark
    // itself or one that holds it below, through sub-events or children (a circle).
    virtual HRESULT STDMETHODCALLTYPE InsertChild(LONG index, IUnknown* pChild) = 0;
    // 0x004D0000 and the place removed, its reference released; 0x004D0012 for a NULL place
    // or an index outside.
    virtual HRESULT STDMETHODCALLTYPE RemoveChild(LONG index) = 0;
    // The child's ICuemark (a reference) OR 0x004D0000; 0x004D0012 for a NULL place or outside.
    virtual HRESULT STDMETHODCALLTYPE GetChild(LONG index, void** ppv) = 0;
    // 0x804D4001; does nothing.
    virtual HRESULT STDMETHODCALLTYPE Reserved(DWORD dw1, DWORD dw2) = 0;
    // 0x004D0000; the number of places, NULL ones included.
    virtual HRESULT STDMETHODCALLTYPE GetChildCount(LONG* pCount) = 0;
    // 0x004D0000 and the lowest place holding pChild; 0x004D0001 and -1 when it is none.
    virtual HRESULT STDMETHODCALLTYPE FindChild(IUnknown* pChild, LONG* pIndex) = 0;
    // 0x004D0000; 0x804D0012 for an index outside or i == j, 0x804D0002 for a NULL place.
    virtual HRESULT STDMETHODCALLTYPE SwapChildren(LONG i, LONG j) = 0;
};

// Two-way, non-owning links between cuemarks: a link holds no reference, and a
// target that is destroyed drops out when read. Saved and restored by ID, for the
// cuemarks of the saved sub-event tree (not for children).
struct ICuemarkLinks : IUnknown {
    // 0x004D0000; links pOther at index (NULL places fill a gap) and, unless pOther already
    // links back, links back at the same index.
    virtual HRESULT STDMETHODCALLTYPE InsertLink(LONG index, IUnknown* pOther) = 0;
    // 0x004D0000; as InsertLink, at the end of both arrays.
    virtual HRESULT STDMETHODCALLTYPE AddLink(IUnknown* pOther) = 0;
    // 0x004D0000, removing the target's link back too; 0x004D0012 for a NULL place or outside.
    virtual HRESULT STDMETHODCALLTYPE RemoveLink(LONG index) = 0;
    // The target's ICuemark (a reference) OR 0x004D0000; 0x004D0012 for a NULL place or
    // outside; 0x004D0002 when the target is gone, its place then removed.
    virtual HRESULT STDMETHODCALLTYPE GetLink(LONG index, void** ppv) = 0;
    // 0x004D0000; the number of places, NULL ones included.
    virtual HRESULT STDMETHODCALLTYPE GetLinkCount(LONG* pCount) = 0;
};

// The automation interface DCuemark is an IDispatch with one method.
#define DISPID_CUEMARK_GENERATENEWID 1
