// A weak reference to a cuemark: a small counted block that the cuemark marks
// dead when it is destroyed, so a parent pointer or a link never follows a
// cuemark that is gone. A dead reference reads as NULL.
#pragma once

#include <atomic>
#include <new>
#include <utility>

class cCuemark;

// The block a cuemark shares with every weak reference to it. It sits in
// front of the cuemark, in the one allocation both are made in
// (cCuemark::operator new): the cuemark's memory holds one count and each
// reference one more, and the last to let go frees the allocation, so the
// memory of a destroyed cuemark stays until its last weak reference goes.
struct cCuemarkLife {
    cCuemark* pCuemark;
    std::atomic<long> nRefs;

    void Retain() noexcept { nRefs.fetch_add(1, std::memory_order_relaxed); }
    // Takes one count away; the last frees the allocation.
    void Drop() noexcept {
        if (nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            this->~cCuemarkLife();
            ::operator delete(static_cast<void*>(this));
        }
    }
};

class cWeakCuemark {
public:
    cWeakCuemark() = default;
    // Adds a count on pLife (NULL: an empty reference).
    explicit cWeakCuemark(cCuemarkLife* pLife) noexcept : m_pLife(pLife) { Retain(); }
    cWeakCuemark(const cWeakCuemark& other) noexcept : m_pLife(other.m_pLife) { Retain(); }
    cWeakCuemark(cWeakCuemark&& other) noexcept : m_pLife(std::exchange(other.m_pLife, nullptr)) {}
    cWeakCuemark& operator=(cWeakCuemark other) noexcept {
        std::swap(m_pLife, other.m_pLife);
        return *this;
    }
    ~cWeakCuemark() { Reset(); }

    // The cuemark, or NULL when the reference is empty or the cuemark is gone.
    cCuemark* Get() const { return m_pLife != nullptr ? m_pLife->pCuemark : nullptr; }
    // An empty reference (a NULL place), as opposed to one whose target died.
    bool IsEmpty() const { return m_pLife == nullptr; }
    void Reset() noexcept {
        cCuemarkLife* pLife = std::exchange(m_pLife, nullptr);
        if (pLife != nullptr)
            pLife->Drop();
    }

private:
    void Retain() noexcept {
        if (m_pLife != nullptr)
            m_pLife->Retain();
    }

    cCuemarkLife* m_pLife = nullptr;
};
