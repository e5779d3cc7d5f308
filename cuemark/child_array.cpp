// cChildArray: the child places and the references they own.
#include "cuemark/child_array.h"

#include <climits>

#include "cuemark/cuemark_object.h"
#include "framework/exceptions.h"
#include "lists/subtree_bound.h"

namespace {

// A size beyond what an int index can reach cannot be allocated.
size_t CheckedSize(long long nSize) {
    if (nSize > INT_MAX)
        AfxThrowMemoryException();
    return (size_t)nSize;
}

}  // namespace

cChildArray::~cChildArray() { RemoveAll(); }

// Vector growth either succeeds or changes nothing, so the array is left as it
// was when memory runs out (an empty array may keep its new, empty vector).
void cChildArray::InsertAt(int nIndex, cComPtr<cCuemark>&& pChild) {
    if (nIndex < 0)
        return;
    // The first place reaches the bounds that the cuemark's elements stand in.
    struct cFirstPlace {
        const cChildArray& array;
        const bool bFirst = array.GetSize() == 0;
        ~cFirstPlace() {
            if (bFirst && array.GetSize() > 0)
                cSubtreeBound::ChildrenAppeared(array);
        }
    } first{*this};
    if (!m_pPlaces)
        m_pPlaces.reset(AfxGuardAlloc([] { return new std::vector<cComPtr<cCuemark>>; }));
    std::vector<cComPtr<cCuemark>>& places = *m_pPlaces;
    if ((size_t)nIndex >= places.size()) {
        const size_t nNewSize = CheckedSize((long long)nIndex + 1);
        AfxGuardAlloc([&] { places.resize(nNewSize); });
        places[(size_t)nIndex] = std::move(pChild);
        return;
    }
    CheckedSize((long long)places.size() + 1);
    AfxGuardAlloc([&] { places.insert(places.begin() + nIndex, std::move(pChild)); });
}

void cChildArray::GrowTo(int nSize) {
    if (nSize <= GetSize())
        return;
    const bool bFirst = GetSize() == 0;
    if (!m_pPlaces)
        m_pPlaces.reset(AfxGuardAlloc([] { return new std::vector<cComPtr<cCuemark>>; }));
    AfxGuardAlloc([&] { m_pPlaces->resize((size_t)nSize); });
    if (bFirst)
        cSubtreeBound::ChildrenAppeared(*this);
}

cComPtr<cCuemark> cChildArray::RemoveAt(int nIndex) {
    if (nIndex < 0 || nIndex >= GetSize())
        return cComPtr<cCuemark>();
    std::vector<cComPtr<cCuemark>>& places = *m_pPlaces;
    cComPtr<cCuemark> taken = std::move(places[(size_t)nIndex]);
    places.erase(places.begin() + nIndex);
    return taken;
}

void cChildArray::Swap(int i, int j) {
    std::vector<cComPtr<cCuemark>>& places = *m_pPlaces;
    std::swap(places[(size_t)i], places[(size_t)j]);
}

std::vector<cComPtr<cCuemark>> cChildArray::TakeAll() {
    std::vector<cComPtr<cCuemark>> taken;
    if (m_pPlaces) {
        taken = std::move(*m_pPlaces);
        m_pPlaces.reset();
    }
    return taken;
}

// The places leave the array before their references go, so that whatever a
// release sets off never meets them here again.
void cChildArray::RemoveAll() {
    std::unique_ptr<std::vector<cComPtr<cCuemark>>> pTaken = std::move(m_pPlaces);
    if (pTaken)
        for (cComPtr<cCuemark>& place : *pTaken)
            place.Reset();
}
