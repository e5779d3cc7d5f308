// cChildArray: the indexed child places of a cuemark. Each place is empty or
// holds one counted reference on its child; a child may stand in several
// places, each with a reference of its own. The array is the one owner of
// those references: an insertion takes over the reference handed in, a
// removal hands it back, and what the array still holds it releases when it
// is emptied or destroyed. Growth that runs out of memory raises the
// framework's memory exception and leaves the array as it was.
#pragma once

#include <memory>
#include <vector>

#include "cuemark/com_ptr.h"

class cCuemark;

class cChildArray {
public:
    cChildArray() = default;
    ~cChildArray();  // releases every child
    cChildArray(const cChildArray&) = delete;
    cChildArray& operator=(const cChildArray&) = delete;

    int GetSize() const { return m_pPlaces ? (int)m_pPlaces->size() : 0; }
    // The child at a place of the array; NULL for an empty place.
    cCuemark* At(int nIndex) const { return (*m_pPlaces)[(size_t)nIndex].Get(); }
    cCuemark* operator[](int nIndex) const { return At(nIndex); }

    // Inserts at nIndex (not negative), moving the places from there on up by
    // one; at or past the end the array first grows with empty places. The
    // place takes over the reference of pChild (an empty holder makes an empty
    // place), and only once it is in.
    void InsertAt(int nIndex, cComPtr<cCuemark>&& pChild);
    void Add(cComPtr<cCuemark>&& pChild) { InsertAt(GetSize(), std::move(pChild)); }
    // At least nSize places: the array grows with empty places.
    void GrowTo(int nSize);
    // Takes place nIndex out, moving the later places down by one, and hands
    // its reference to the caller (empty for an empty place).
    cComPtr<cCuemark> RemoveAt(int nIndex);
    // Exchanges two places; the references stay with their children.
    void Swap(int i, int j);
    // Releases every child, from the first place on; no place is left.
    void RemoveAll();
    // Takes every place out and hands their references to the caller, in
    // the array's order; no place is left.
    std::vector<cComPtr<cCuemark>> TakeAll();

private:
    // The places, allocated when the first is made: an array that is never
    // used costs one pointer.
    std::unique_ptr<std::vector<cComPtr<cCuemark>>> m_pPlaces;
};
