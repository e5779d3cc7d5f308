// A weak reference to a cuemark: a small shared block that the cuemark marks
// dead when it is destroyed, so a parent pointer or a link never follows a
// cuemark that is gone. A dead reference reads as NULL.
#pragma once

#include <memory>

class cCuemark;

// The block a cuemark shares with every weak reference to it.
struct cCuemarkLife {
    cCuemark* pCuemark;
};

class cWeakCuemark {
public:
    cWeakCuemark() = default;
    explicit cWeakCuemark(const std::shared_ptr<cCuemarkLife>& life) : m_life(life) {}

    // The cuemark, or NULL when the reference is empty or the cuemark is gone.
    cCuemark* Get() const { return m_life ? m_life->pCuemark : nullptr; }
    // An empty reference (a NULL place), as opposed to one whose target died.
    bool IsEmpty() const { return !m_life; }
    void Reset() { m_life.reset(); }

private:
    std::shared_ptr<cCuemarkLife> m_life;
};
