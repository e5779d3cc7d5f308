// The C++ face's ranges over a cuemark: the depth-first walk of its sub-events
// (WalkRange), and its child and link arrays (ChildList, LinkList) with their
// iterator. Part of cuemark.hpp.
#pragma once

#include <cstddef>
#include <iterator>
#include <vector>

#include "cuemark/event.hpp"

namespace cuemark {

// One step of a depth-first walk: the sub-event and its level (1 for a direct
// sub-event of the walk's root).
struct Visit {
    Event event;
    int depth = 0;
};

// A depth-first walk over the live sub-event lists, usable in a range-for:
//     for (const auto& [event, depth] : root.Walk()) ...
// A cuemark that is its own ancestor is handed out but not entered again.
class WalkRange {
    struct State {
        std::vector<Ref<IEnumCuemark>> levels;
        std::vector<Event> path;
        int nMaxDepth = 0;
        Visit current;

        bool OnPath(const Event& event) const {
            for (const Event& ancestor : path)
                if (ancestor.Get() == event.Get())
                    return true;
            return false;
        }
        // Enters the current sub-event if allowed, then hands out the next one.
        bool Advance() {
            if (current.event && (nMaxDepth <= 0 || current.depth < nMaxDepth) &&
                !OnPath(current.event)) {
                levels.push_back(current.event.Enumerator());
                path.push_back(current.event);
            }
            while (!levels.empty()) {
                Ref<ICuemark> p;
                const HRESULT hr =
                    Check(levels.back()->NextInLevel(1, p.Put(), nullptr), "NextInLevel");
                if (hr == S_OK && p) {
                    current = Visit{Event(std::move(p)), (int)levels.size()};
                    return true;
                }
                levels.pop_back();
                path.pop_back();
            }
            current = Visit{};
            return false;
        }
    };

public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Visit;
        using difference_type = std::ptrdiff_t;
        using pointer = const Visit*;
        using reference = const Visit&;

        iterator() = default;
        const Visit& operator*() const { return m_pState->current; }
        const Visit* operator->() const { return &m_pState->current; }
        iterator& operator++() {
            if (!m_pState->Advance())
                m_pState.reset();
            return *this;
        }
        friend bool operator==(const iterator& a, const iterator& b) {
            return a.m_pState == b.m_pState;
        }
        friend bool operator!=(const iterator& a, const iterator& b) { return !(a == b); }

    private:
        friend class WalkRange;
        std::shared_ptr<State> m_pState;
    };

    WalkRange(Event root, int nMaxDepth) : m_root(std::move(root)), m_nMaxDepth(nMaxDepth) {}
    iterator begin() const {
        iterator it;
        it.m_pState = std::make_shared<State>();
        it.m_pState->nMaxDepth = m_nMaxDepth;
        it.m_pState->levels.push_back(m_root.Enumerator());
        it.m_pState->path.push_back(m_root);
        if (!it.m_pState->Advance())
            it.m_pState.reset();
        return it;
    }
    iterator end() const { return iterator(); }

private:
    Event m_root;
    int m_nMaxDepth;
};

inline WalkRange Event::Walk(int maxDepth) const { return WalkRange(*this, maxDepth); }

inline std::vector<Event> Event::SubEvents() const {
    std::vector<Event> events;
    for (const Visit& visit : Walk(1))
        events.push_back(visit.event);
    return events;
}

// Iterates the places of a child or link array in index order; an empty place
// gives an empty Event. List::Fetch(i, out) fills place i (moving i past places
// that vanish while read) and answers false past the end.
template <class List>
class PlaceIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Event;
    using difference_type = std::ptrdiff_t;
    using pointer = const Event*;
    using reference = const Event&;

    PlaceIterator() = default;
    PlaceIterator(const List* pList, LONG index) : m_pList(pList), m_index(index) { Load(); }
    const Event& operator*() const { return m_current; }
    const Event* operator->() const { return &m_current; }
    PlaceIterator& operator++() {
        ++m_index;
        Load();
        return *this;
    }
    friend bool operator==(const PlaceIterator& a, const PlaceIterator& b) {
        return a.m_index == b.m_index;
    }
    friend bool operator!=(const PlaceIterator& a, const PlaceIterator& b) { return !(a == b); }

private:
    void Load() {
        if (m_pList && !m_pList->Fetch(m_index, m_current))
            m_index = -1;
    }
    const List* m_pList = nullptr;
    LONG m_index = -1;
    Event m_current;
};

// The indexed array of child cuemarks; each non-empty place holds a reference.
class ChildList {
public:
    explicit ChildList(Ref<ICuemarkChildren> p) : m_p(std::move(p)) {}
    ICuemarkChildren* Get() const noexcept { return m_p.Get(); }

    // Places, empty ones included.
    LONG Count() const {
        LONG n = 0;
        Check(m_p->GetChildCount(&n), "GetChildCount");
        return n;
    }
    // The child at a place; empty for an empty place or an index outside.
    Event At(LONG index) const {
        Ref<ICuemark> p;
        Check(m_p->GetChild(index, p.PutVoid()), "GetChild");
        return Event(std::move(p));
    }
    // Inserts at index, moving later places up; past the end the gap fills with
    // empty places. Sets the child's parent.
    void Insert(LONG index, const Event& child) const {
        Check(m_p->InsertChild(index, child.Get()), "InsertChild");
    }
    void Append(const Event& child) const { Insert(Count(), child); }
    // Removes a non-empty place; false when there was nothing at index.
    bool Remove(LONG index) const {
        return Check(m_p->RemoveChild(index), "RemoveChild") != CM_S_NOTATINDEX;
    }
    // The lowest place holding the cuemark.
    std::optional<LONG> Find(const Event& child) const {
        LONG index = -1;
        if (Check(m_p->FindChild(child.Get(), &index), "FindChild") != CM_S_OK)
            return std::nullopt;
        return index;
    }
    // Exchanges two non-empty places.
    void Swap(LONG i, LONG j) const { Check(m_p->SwapChildren(i, j), "SwapChildren"); }

    PlaceIterator<ChildList> begin() const { return PlaceIterator<ChildList>(this, 0); }
    PlaceIterator<ChildList> end() const { return PlaceIterator<ChildList>(); }
    bool Fetch(LONG& index, Event& out) const {
        if (index >= Count())
            return false;
        out = At(index);
        return true;
    }

private:
    Ref<ICuemarkChildren> m_p;
};

// The two-way links of a cuemark; links hold no references. A link whose target
// was destroyed is dropped when read, and its place goes with it.
class LinkList {
public:
    explicit LinkList(Ref<ICuemarkLinks> p) : m_p(std::move(p)) {}
    ICuemarkLinks* Get() const noexcept { return m_p.Get(); }

    LONG Count() const {
        LONG n = 0;
        Check(m_p->GetLinkCount(&n), "GetLinkCount");
        return n;
    }
    // The target at a place; empty for an empty place, an index outside, or a
    // target that no longer exists (that place is then removed).
    Event At(LONG index) const {
        Ref<ICuemark> p;
        Check(m_p->GetLink(index, p.PutVoid()), "GetLink");
        return Event(std::move(p));
    }
    // Links at index (or at the end) and, unless the other already links back to
    // this cuemark, links it back at the same place.
    void Insert(LONG index, const Event& other) const {
        Check(m_p->InsertLink(index, other.Get()), "InsertLink");
    }
    void Add(const Event& other) const { Check(m_p->AddLink(other.Get()), "AddLink"); }
    // Removes a non-empty place and the target's link back; false when there was
    // nothing at index.
    bool Remove(LONG index) const {
        return Check(m_p->RemoveLink(index), "RemoveLink") != CM_S_NOTATINDEX;
    }

    PlaceIterator<LinkList> begin() const { return PlaceIterator<LinkList>(this, 0); }
    PlaceIterator<LinkList> end() const { return PlaceIterator<LinkList>(); }
    bool Fetch(LONG& index, Event& out) const {
        for (;;) {
            if (index >= Count())
                return false;
            Ref<ICuemark> p;
            const HRESULT hr = Check(m_p->GetLink(index, p.PutVoid()), "GetLink");
            if (hr == CM_S_TARGETGONE)
                continue;
            out = Event(std::move(p));
            return true;
        }
    }

private:
    Ref<ICuemarkLinks> m_p;
};

inline ChildList Event::Children() const { return ChildList(As<ICuemarkChildren>()); }
inline LinkList Event::Links() const { return LinkList(As<ICuemarkLinks>()); }

}  // namespace cuemark
