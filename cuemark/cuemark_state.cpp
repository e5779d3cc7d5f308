// cCuemarkState: construction, the process-wide ID counter and the writers
// that tell the lists holding the cuemark.
#include "cuemark/cuemark_state.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <new>
#include <vector>

#include "cuemark/cuemark_object.h"

const cCuemarkState::cRareMembers cCuemarkState::s_rareDefaults;

namespace {

// The process-wide ID counter; 0 until the first draw seeds it with the clock.
std::atomic<LONG> s_lNextID{0};

LONG DrawFromCounter() noexcept {
    LONG lCurrent = s_lNextID.load();
    for (;;) {
        LONG lID = lCurrent != 0 ? lCurrent : (LONG)std::time(nullptr);
        LONG lNext = (LONG)((uint32_t)lID + 1u);  // wraps; 0 seeds again at the next draw
        if (s_lNextID.compare_exchange_weak(lCurrent, lNext))
            return lID;
    }
}

}  // namespace

cCuemarkState::cCuemarkState()
    : m_nVersion(3),
      m_lID(0),
      m_guidType(GUID_NULL),
      m_bInheritTiming(FALSE),
      m_bBoundToParent(TRUE),
      m_bDirty(FALSE),
      m_hrCopy(0) {
    // The members are laid out without gaps (on 64-bit targets, where the
    // pinned size per cuemark is measured): their sizes add up to the whole.
    static_assert(sizeof(void*) != 8 ||
                      sizeof(cCuemarkState) ==
                          sizeof(m_nVersion) + sizeof(m_lID) + sizeof(m_guidType) +
                              sizeof(m_strName) + sizeof(m_strDescription) + sizeof(m_llStart) +
                              sizeof(m_llDuration) + sizeof(m_bInheritTiming) +
                              sizeof(m_bBoundToParent) + sizeof(m_data) + sizeof(m_pParent) +
                              sizeof(m_firstPlace) + sizeof(m_subEvents) + sizeof(m_bDirty) +
                              sizeof(m_hrCopy) + sizeof(m_children) + sizeof(m_pRare),
                  "a gap between the members of cCuemarkState");
}

void cCuemarkState::DrawID() noexcept { m_lID = DrawFromCounter(); }

void cCuemarkState::AssignNewID() noexcept { SetID(DrawFromCounter()); }

LONG cCuemarkState::PeekNextID() { return s_lNextID.load(); }

namespace {

// Each place of a cuemark: the first, then those of the rarely used block.
template <class Tell>
void ForEachPlace(const cListPlace& first, const cCuemarkState::cRareMembers* pRare, Tell tell) {
    if (first.pList != nullptr)
        tell(first);
    if (pRare != nullptr)
        pRare->morePlaces.ForEach([&](POSITION pos, cUniqueEventList* pList) {
            tell(cListPlace{pList, pos});
        });
}

}  // namespace

// The lists that hold the cuemark hear of the change at each of its places.
void cCuemarkState::TellRenamed(LONG lOldID) const noexcept {
    const cCuemark* pThis = static_cast<const cCuemark*>(this);
    ForEachPlace(m_firstPlace, RareIfMade(), [&](const cListPlace& place) {
        place.pList->ElementRenamed(place.pos, pThis, lOldID);
    });
}

void cCuemarkState::TellRetimed() const noexcept {
    const cCuemark* pThis = static_cast<const cCuemark*>(this);
    ForEachPlace(m_firstPlace, RareIfMade(), [&](const cListPlace& place) {
        place.pList->ElementRetimed(place.pos, pThis);
    });
}

void cCuemarkState::SetParentCuemark(cCuemark* pParent) noexcept {
    m_pParent = pParent != nullptr ? pParent->GetWeakRef() : cWeakCuemark();
}

// The first place is kept in the cuemark itself; the others, as a cuemark
// loaded into several places or added to several lists has them, in the
// rarely used block, found by their node however many there are.
bool cCuemarkState::AddMorePlace(const cListKey&, cUniqueEventList* pList,
                                 POSITION pos) noexcept {
    try {
        EditRare().morePlaces.Insert(pos, pList);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (CException* e) {
        e->Delete();
        return false;
    }
    return true;
}

void cCuemarkState::ReserveMorePlace(const cListKey&) {
    CFlatMap<POSITION, cUniqueEventList*>& more = EditRare().morePlaces;
    try {
        more.Reserve(more.GetCount() + 1);
    } catch (CException* e) {
        e->Delete();
        throw std::bad_alloc();
    }
}

bool cCuemarkState::RemoveMorePlace(const cListKey&, const cUniqueEventList* pList,
                                    POSITION pos) noexcept {
    if (!m_pRare)
        return false;
    cUniqueEventList* const* ppList = m_pRare->morePlaces.Find(pos);
    if (ppList == nullptr || *ppList != pList)
        return false;
    m_pRare->morePlaces.Remove(pos);
    return true;
}

int cCuemarkState::PlacesIn(const cUniqueEventList* pList, POSITION* pPos) const noexcept {
    int nPlaces = 0;
    *pPos = nullptr;
    ForEachPlace(m_firstPlace, RareIfMade(), [&](const cListPlace& place) {
        if (place.pList == pList && nPlaces++ == 0)
            *pPos = place.pos;
    });
    return nPlaces;
}
