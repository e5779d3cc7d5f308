// cEnumCuemark: walks a cuemark's sub-events through positions in the live
// lists, keeping a stack of levels (the root at the bottom, one level for each
// sub-event the depth-first walk has entered). Each level holds one reference
// on its cuemark, in its holder; the elements at the cursors are not
// referenced (their lists hold them). A cursor never stands on a removed
// element: the enumerator follows each level's list and steps its cursor off
// a node before the node is unlinked.
//
// A sub-event the walk enters while its own list is empty (a leaf, most of
// them) gets no level of its own: it stands above the levels as the leaf,
// whose cursor is before the first element of its list as that list is at
// the next call. A call that finds the list still empty answers as for an
// empty level; one that finds elements in it enters it as a level then, so an
// element added while the walk stands there is not passed over.
#pragma once

#include <cstdint>
#include <vector>

#include <cuemark/cuemark.h>

#include "cuemark/com_ptr.h"
#include "framework/cmdtarget.h"
#include "framework/flat_map.h"
#include "lists/cuemark_list.h"

class cCuemark;

class cEnumCuemark : public CCmdTarget, public cListFollower {
public:
    static const CRuntimeClass classcEnumCuemark;
    const CRuntimeClass* GetRuntimeClass() const override;

    cEnumCuemark();            // no level; counted among the live objects
    ~cEnumCuemark() override;  // pops every level
    const INTERFACE_ENTRY* GetInterfaceMap() const override;

    // Adds a reference on pCuemark; the new cursor stands on the head of its
    // sub-events. Out of memory raises and pushes nothing.
    void PushLevel(cCuemark* pCuemark);
    // Pops the top level: the leaf when there is one.
    void PopLevel();
    // The levels, the leaf among them.
    int GetLevelCount() const { return (int)m_levels.size() + (m_pLeaf != nullptr ? 1 : 0); }

    void OnListChange(const cUniqueEventList& list, const cListChange& change) noexcept override;

    struct XEnumCuemark : CInterfacePart<IEnumCuemark, cEnumCuemark> {
        using CInterfacePart::CInterfacePart;
        HRESULT STDMETHODCALLTYPE Next(ULONG count, ICuemark** out, ULONG* fetched) override;
        HRESULT STDMETHODCALLTYPE NextAtTime(ULONG count, VARIANT* time, ICuemark** out,
                                             ULONG* fetched) override;
        HRESULT STDMETHODCALLTYPE NextInLevel(ULONG count, ICuemark** out,
                                              ULONG* fetched) override;
        HRESULT STDMETHODCALLTYPE NextInRange(ULONG count, ICuemark** out, ULONG* fetched,
                                              VARIANT* rangeStart, VARIANT* rangeEnd) override;
        HRESULT STDMETHODCALLTYPE PrevInLevel(ULONG count, ICuemark** out,
                                              ULONG* fetched) override;
        HRESULT STDMETHODCALLTYPE Reserved(DWORD dwReserved) override;
        HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
        HRESULT STDMETHODCALLTYPE Reset() override;
        HRESULT STDMETHODCALLTYPE Clone(IEnumCuemark** out) override;
        HRESULT STDMETHODCALLTYPE FindInLevel(LONG lID, ICuemark** out) override;
        HRESULT STDMETHODCALLTYPE FirstInLevel(ICuemark** out) override;
        HRESULT STDMETHODCALLTYPE LastInLevel(ICuemark** out) override;
        HRESULT STDMETHODCALLTYPE NextBoundary(VARIANT* time) override;
        HRESULT STDMETHODCALLTYPE FindAtTime(VARIANT* time, ICuemark** out) override;
    } m_xEnumCuemark{this};

    // One level of the walk: the cuemark whose sub-events it walks (one
    // reference) and the cursor in that list (NULL: past an end).
    struct cLevel {
        cComPtr<cCuemark> pCuemark;
        POSITION cursor;
    };
    std::vector<cLevel> m_levels;  // the root first
    LONG m_nDirection = 0;         // 0 after creation and Reset, 1 forward, -1 backward
    // The level whose cursor made the last backward move (the top level, after
    // PrevInLevel or LastInLevel); -1 once that cursor moves forward or its
    // level goes. Only this cursor steps backward off a removed node.
    int m_nBackwardLevel = -1;
    // How many levels walk each cuemark's list: the enumerator follows a list
    // while at least one level does.
    CFlatMap<const cCuemark*, int> m_levelsPerList;
    // The leaf above the top level (NULL: none): the element the walk handed
    // out last from the top level's list and entered while its sub-events were
    // empty. A node of that list holds it, and the enumerator follows that
    // list: when such a node is about to go, m_leafHold takes a reference, so
    // that the leaf lives as long as it stands here.
    cCuemark* m_pLeaf = nullptr;
    cComPtr<cCuemark> m_leafHold;
    // Where the depth-first walk found the element it handed out last (an
    // address only, never read through): the stride its prefetch guesses from.
    uintptr_t m_lastHandedAt = 0;
};
