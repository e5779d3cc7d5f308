// cCuemarkState: what a cuemark holds, every member private behind the narrow
// interface below, which the core, the layers above it and the tests all use.
// The writers keep every index true by themselves: SetTimes is the one way to
// set the start and the duration and tells the lists that hold the cuemark,
// SetID the one way to set the ID and tells their ID indexes, and
// SetParentCuemark the one way to name the parent. The sub-event list and the
// child array keep their own rules (the references of their places among
// them), so they are handed out whole.
#pragma once

#include <windows.h>

#include <memory>
#include <utility>
#include <vector>

#include "cuemark/child_array.h"
#include "cuemark/client_data.h"
#include "cuemark/com_ptr.h"
#include "cuemark/weak_ref.h"
#include "framework/collections.h"
#include "framework/flat_map.h"
#include "framework/string.h"
#include "lists/cuemark_list.h"
#include "timecode/timecode.h"

class cCuemark;

class cCuemarkState {
public:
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
        // The places in lists beyond the first, by node: a node belongs to one list.
        CFlatMap<POSITION, cUniqueEventList*> morePlaces;
    };

    cCuemarkState(const cCuemarkState&) = delete;
    cCuemarkState& operator=(const cCuemarkState&) = delete;

    // Identity. The ID is unique within a sub-event list that tests it; a
    // changed one reaches the ID index of every list holding the cuemark.
    LONG ID() const { return m_lID; }
    void SetID(LONG lID) noexcept {
        const LONG lOldID = m_lID;
        m_lID = lID;
        if (HasPlaces())
            TellRenamed(lOldID);
    }
    // Draws the next ID of the process-wide counter, seeded with the clock
    // (seconds since 1970) whenever it stands at 0, and sets it.
    void AssignNewID() noexcept;
    static LONG PeekNextID();  // the ID the next draw would give (0: not seeded)
    // The version of the record last read; 3 otherwise.
    LONG Version() const { return m_nVersion; }
    void SetVersion(LONG nVersion) { m_nVersion = nVersion; }
    const GUID& Type() const { return m_guidType; }
    void SetType(const GUID& guidType) { m_guidType = guidType; }

    // Texts, in the ANSI code page (copies of a CString share its characters).
    const CString& Name() const { return m_strName; }
    void SetNameText(const CString& strName) noexcept { m_strName = strName; }
    void SetNameText(CString&& strName) noexcept { m_strName = std::move(strName); }
    const CString& Description() const { return m_strDescription; }
    void SetDescriptionText(const CString& strDescription) noexcept {
        m_strDescription = strDescription;
    }
    void SetDescriptionText(CString&& strDescription) noexcept {
        m_strDescription = std::move(strDescription);
    }

    // Times. SetTimes stores both and tells the lists that hold the cuemark;
    // a list that retimes its element checks and moves it first.
    cTimecode Start() const { return cTimecode(m_llStart); }
    cTimecode Duration() const { return cTimecode(m_llDuration); }
    cTimecode GetEnd() const { return Start() + Duration(); }
    void SetTimes(const cTimecode& tStart, const cTimecode& tDuration) noexcept {
        m_llStart = tStart.GetTicks();
        m_llDuration = tDuration.GetTicks();
        if (HasPlaces())
            TellRetimed();
    }

    // Flags, stored as given: any non-zero value is set.
    BOOL InheritsTiming() const { return m_bInheritTiming; }
    void SetInheritFlag(BOOL bInherit) { m_bInheritTiming = bInherit; }
    BOOL IsBoundToParent() const { return m_bBoundToParent; }
    void SetBoundFlag(BOOL bBound) { m_bBoundToParent = bBound; }
    // Modified since it was made or loaded; nothing in the module clears it.
    BOOL IsModified() const { return m_bDirty; }
    void SetModified(BOOL bDirty = TRUE) { m_bDirty = bDirty; }
    // The outcome of the copy that filled this cuemark (0: all was copied).
    HRESULT CopyOutcome() const { return m_hrCopy; }
    void SetCopyOutcome(HRESULT hr) { m_hrCopy = hr; }

    // The client data block; a new one replaces the block held.
    const cClientData& Data() const { return m_data; }
    void SetDataBlock(cClientData&& block) noexcept { m_data = std::move(block); }

    // The cuemark in whose sub-event list or child array this one sits; NULL
    // when there is none or it has been destroyed. Setting it moves the
    // cuemark into no list or array.
    cCuemark* GetParentCuemark() const { return m_pParent.Get(); }
    void SetParentCuemark(cCuemark* pParent) noexcept;

    // The places of the cuemark in lists, which the lists themselves record
    // as they link and unlink it (cListKey). AddPlace answers false when the
    // place cannot be recorded for want of memory, RemovePlace when it was not.
    bool AddPlace(const cListKey& key, cUniqueEventList* pList, POSITION pos) noexcept {
        if (m_firstPlace.pList != nullptr)
            return AddMorePlace(key, pList, pos);
        m_firstPlace = cListPlace{pList, pos};
        return true;
    }
    // Makes room to record one more place, so that AddPlace cannot fail; out
    // of memory raises std::bad_alloc.
    void ReservePlace(const cListKey& key) {
        if (m_firstPlace.pList != nullptr)
            ReserveMorePlace(key);
    }
    bool RemovePlace(const cListKey& key, const cUniqueEventList* pList, POSITION pos) noexcept {
        if (m_firstPlace.pList != pList || m_firstPlace.pos != pos)
            return RemoveMorePlace(key, pList, pos);
        m_firstPlace = cListPlace{nullptr, nullptr};
        return true;
    }
    // Calls visit(place) for each place of the cuemark in a list; visit must
    // not link or unlink the cuemark anywhere.
    template <class Visit>
    void VisitPlaces(Visit visit) const {
        if (m_firstPlace.pList != nullptr)
            visit(m_firstPlace);
        if (m_pRare)
            m_pRare->morePlaces.ForEach(
                [&](POSITION pos, cUniqueEventList* pList) { visit(cListPlace{pList, pos}); });
    }
    // How many places the cuemark has in pList; *pPos is the node of the
    // first of them found (NULL for none).
    int PlacesIn(const cUniqueEventList* pList, POSITION* pPos) const noexcept;

    // The sub-event list and the child array.
    const cCuemarkList& SubEvents() const { return m_subEvents; }
    cCuemarkList& SubEvents() { return m_subEvents; }
    const cChildArray& Children() const { return m_children; }
    cChildArray& Children() { return m_children; }

    const cRareMembers& Rare() const { return m_pRare ? *m_pRare : s_rareDefaults; }
    // The block when it has been made, NULL otherwise.
    cRareMembers* RareIfMade() const { return m_pRare.get(); }
    // Makes the block when there is none; out of memory raises std::bad_alloc.
    cRareMembers& EditRare() {
        if (!m_pRare)
            m_pRare.reset(new cRareMembers);
        return *m_pRare;
    }

protected:
    cCuemarkState();  // version 3, no ID, GUID_NULL, bound, empty texts, times 0
    ~cCuemarkState() = default;

    // Draws an ID for a cuemark that is in no list yet.
    void DrawID() noexcept;

private:
    bool HasPlaces() const { return m_firstPlace.pList != nullptr || m_pRare; }
    void TellRetimed() const noexcept;
    void TellRenamed(LONG lOldID) const noexcept;
    // The places beyond the first, in the rarely used block.
    bool AddMorePlace(const cListKey&, cUniqueEventList* pList, POSITION pos) noexcept;
    void ReserveMorePlace(const cListKey&);
    bool RemoveMorePlace(const cListKey&, const cUniqueEventList* pList, POSITION pos) noexcept;

    // Laid out without gaps: eight-byte members, and four-byte ones in pairs.
    LONG m_nVersion;
    LONG m_lID;
    GUID m_guidType;
    CString m_strName;
    CString m_strDescription;
    LONGLONG m_llStart = 0;     // the ticks of the start
    LONGLONG m_llDuration = 0;  // and of the duration
    BOOL m_bInheritTiming;
    BOOL m_bBoundToParent;
    cClientData m_data;      // the client data block and its size
    cWeakCuemark m_pParent;  // no reference
    cListPlace m_firstPlace{nullptr, nullptr};  // the first place in a list (NULL: none)
    cCuemarkList m_subEvents;
    BOOL m_bDirty;
    HRESULT m_hrCopy;
    cChildArray m_children;
    std::unique_ptr<cRareMembers> m_pRare;

    static const cRareMembers s_rareDefaults;
};
