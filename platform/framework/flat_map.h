// CFlatMap: a hash table from keys that are integers or pointers to small
// values, in one array (open addressing with linear probing, at most half
// full), for the tables the library keeps beside its lists and archives. A
// removal moves the entries behind it back, so the table needs no tombstones.
// Growth raises CMemoryException and leaves the table as it was.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "framework/exceptions.h"

template <class Key, class Value>
class CFlatMap {
public:
    size_t GetCount() const { return m_nUsed; }

    // The value entered for key; NULL when there is none. Valid until the next
    // insertion or removal.
    Value* Find(Key key) {
        if (m_slots.empty())
            return nullptr;
        for (size_t i = Slot(key);; i = Next(i)) {
            if (!m_slots[i].bUsed)
                return nullptr;
            if (m_slots[i].key == key)
                return &m_slots[i].value;
        }
    }
    const Value* Find(Key key) const { return const_cast<CFlatMap*>(this)->Find(key); }

    // The value entered for key, entered as value first when there is none.
    Value& FindOrInsert(Key key, const Value& value) {
        if (Value* pFound = Find(key))
            return *pFound;
        return InsertNew(key, value);
    }

    // Enters value for a key that has no entry (the caller knows it has
    // none), without looking for one first.
    Value& InsertNew(Key key, const Value& value) {
        if (2 * (m_nUsed + 1) > m_slots.size())
            Grow();
        size_t i = Slot(key);
        while (m_slots[i].bUsed)
            i = Next(i);
        m_slots[i] = Entry{key, value, true};
        ++m_nUsed;
        return m_slots[i].value;
    }

    // Enters value for key when key has no entry; whether it did.
    bool Insert(Key key, const Value& value) {
        const size_t nBefore = m_nUsed;
        FindOrInsert(key, value);
        return m_nUsed != nBefore;
    }

    // Removes key's entry, if there is one.
    void Remove(Key key) {
        if (m_slots.empty())
            return;
        size_t i = Slot(key);
        for (;; i = Next(i)) {
            if (!m_slots[i].bUsed)
                return;
            if (m_slots[i].key == key)
                break;
        }
        // Each later entry of the run moves into the hole unless its own slot
        // lies cyclically after the hole (it would no longer be found).
        size_t nHole = i;
        for (size_t j = Next(i); m_slots[j].bUsed; j = Next(j)) {
            const size_t nHome = Slot(m_slots[j].key);
            const bool bStays = nHole <= j ? (nHole < nHome && nHome <= j)
                                           : (nHole < nHome || nHome <= j);
            if (!bStays) {
                m_slots[nHole] = m_slots[j];
                nHole = j;
            }
        }
        m_slots[nHole] = Entry{};
        --m_nUsed;
    }

    // Room for nCount entries in all, so that insertions up to that count
    // cannot raise.
    void Reserve(size_t nCount) {
        while (2 * nCount > m_slots.size())
            Grow();
    }

    // fn(key, value) for every entry, in no order; fn must not change the map.
    template <class Fn>
    void ForEach(Fn&& fn) const {
        for (const Entry& entry : m_slots)
            if (entry.bUsed)
                fn(entry.key, entry.value);
    }

    void RemoveAll() {
        m_slots.clear();
        m_slots.shrink_to_fit();
        m_nUsed = 0;
        m_nShift = 64;
    }

private:
    struct Entry {
        Key key{};
        Value value{};
        bool bUsed = false;
    };

    // Fibonacci hashing: the high bits of the product mix every bit of the
    // key, so keys at a regular stride do not crowd a few slots.
    size_t Slot(Key key) const {
        return (size_t)(((uint64_t)(uintptr_t)key * 0x9E3779B97F4A7C15ull) >> m_nShift);
    }
    size_t Next(size_t i) const { return (i + 1) & (m_slots.size() - 1); }

    void Grow() {
        std::vector<Entry> old;
        AfxGuardAlloc([&] { old.resize(m_slots.empty() ? 16 : 2 * m_slots.size()); });
        old.swap(m_slots);
        m_nShift = 64;
        for (size_t n = m_slots.size(); n > 1; n >>= 1)
            --m_nShift;
        for (const Entry& entry : old)
            if (entry.bUsed) {
                size_t i = Slot(entry.key);
                while (m_slots[i].bUsed)
                    i = Next(i);
                m_slots[i] = entry;
            }
    }

    std::vector<Entry> m_slots;  // a power of 2 in size, or empty
    size_t m_nUsed = 0;
    unsigned m_nShift = 64;      // 64 - log2 of the size
};
