// cCuemarkState: construction, the process-wide ID counter and the writers
// that tell the lists holding the cuemark.
#include "cuemark/cuemark_state.h"

#include <atomic>
#include <cstdint>
#include <ctime>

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
      m_hrCopy(0) {}

void cCuemarkState::DrawID() noexcept { m_lID = DrawFromCounter(); }

void cCuemarkState::AssignNewID() noexcept { SetID(DrawFromCounter()); }

LONG cCuemarkState::PeekNextID() { return s_lNextID.load(); }

// The lists' ID indexes learn of the change through the epoch.
void cCuemarkState::SetID(LONG lID) noexcept {
    m_lID = lID;
    cIDIndex::IDsChanged();
}

void cCuemarkState::SetTimes(const cTimecode& tStart, const cTimecode& tDuration) noexcept {
    m_tcStart = tStart;
    m_tcDuration = tDuration;
    TellTimesChanged();
}

void cCuemarkState::TellTimesChanged() const noexcept {
    if (cCuemark* pParent = GetParentCuemark())
        pParent->SubEvents().OnTimesChanged(static_cast<const cCuemark*>(this));
}

// A parent that no longer names this cuemark hears of it: its sub-event list
// follows only the elements that name it.
void cCuemarkState::SetParentCuemark(cCuemark* pParent) {
    cCuemark* pOld = GetParentCuemark();
    if (pOld != nullptr && pOld != pParent)
        pOld->SubEvents().OnParentLeaving(static_cast<const cCuemark*>(this));
    m_pParent = pParent != nullptr ? pParent->GetWeakRef() : cWeakCuemark();
}
