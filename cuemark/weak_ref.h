// A weak reference to a cuemark: a small counted block that the cuemark marks
// dead when it is destroyed, so a parent pointer or a link never follows a
// cuemark that is gone. A dead reference reads as NULL.
#pragma once

#include <atomic>
#include <utility>

class cCuemark;

// The block a cuemark shares with every weak reference to it; the cuemark
// holds one count on it and each reference one more. The last to let go
// frees it.
struct cCuemarkLife {
    cCuemark* pCuemark;
    std::atomic<long> nRefs;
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

    // A fresh block naming pCuemark, for the cuemark's own hold on it; out of
    // memory raises std::bad_alloc.
    static cWeakCuemark NewLife(cCuemark* pCuemark) {
        return cWeakCuemark(new cCuemarkLife{pCuemark, {0}});
    }
    // Every reference to the block reads NULL from now on.
    void MarkDead() noexcept {
        if (m_pLife != nullptr)
            m_pLife->pCuemark = nullptr;
    }

    // The cuemark, or NULL when the reference is empty or the cuemark is gone.
    cCuemark* Get() const { return m_pLife != nullptr ? m_pLife->pCuemark : nullptr; }
    // An empty reference (a NULL place), as opposed to one whose target died.
    bool IsEmpty() const { return m_pLife == nullptr; }
    void Reset() noexcept {
        cCuemarkLife* pLife = std::exchange(m_pLife, nullptr);
        if (pLife != nullptr && pLife->nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete pLife;
    }

private:
    void Retain() noexcept {
        if (m_pLife != nullptr)
            m_pLife->nRefs.fetch_add(1, std::memory_order_relaxed);
    }

    cCuemarkLife* m_pLife = nullptr;
};
