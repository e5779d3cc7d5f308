// The indexed array of child cuemarks: moving the children with their parent's
// start, restoring their parent pointers after loading, and ICuemarkChildren.
//
// Each non-NULL place holds one reference to its child; a place may be NULL and
// a cuemark may stand in several places, each with its own reference, but never
// below itself (cuemark/place_check.h). No method
// of the interface marks the cuemark modified. A NULL pointer argument is never
// read or written through: the method answers 0x804D4003 and changes nothing.
#include <new>
#include <unordered_set>
#include <vector>

#include "cuemark/cuemark_object.h"
#include "cuemark/place_check.h"
#include "errors/frames.h"

namespace {

// The array never grows past this many places: a larger index is answered as
// out of memory (0x804D000E), as a request the heap cannot meet, instead of
// committing gigabytes of empty places.
const LONG kMaxChildPlaces = 1 << 24;

cCuemark* ChildAt(const CObArray& children, int nIndex) {
    return static_cast<cCuemark*>(children[nIndex]);
}

bool IsPlace(const CObArray& children, LONG index) {
    return index >= 0 && index < children.GetSize();
}

// Whether pChild also stands in a place before nIndex.
bool HeldEarlier(const CObArray& children, int nIndex, const cCuemark* pChild) {
    for (int i = 0; i < nIndex; ++i)
        if (ChildAt(children, i) == pChild)
            return true;
    return false;
}

}  // namespace

// Each distinct child moves once, however many places it holds, and the
// cuemark itself is never moved as its own child: its start was just set. The
// children already moved are kept in a set; when memory for the set runs out,
// the earlier places are scanned instead, so the shift never fails.
LONG cCuemark::ShiftChildren(cTimecode delta, int nWhich) {
    if (nWhich != 0)
        return 0;
    const int nPlaces = m_children.GetSize();
    std::unordered_set<const cCuemark*> moved;
    bool bUseSet = true;
    try {
        moved.reserve((size_t)nPlaces);
    } catch (const std::bad_alloc&) {
        bUseSet = false;
    }
    for (int i = 0; i < nPlaces; ++i) {
        cCuemark* pChild = ChildAt(m_children, i);
        if (pChild == nullptr || pChild == this)
            continue;
        if (bUseSet) {
            try {
                if (!moved.insert(pChild).second)
                    continue;
            } catch (const std::bad_alloc&) {
                bUseSet = false;
            }
        }
        if (!bUseSet && HeldEarlier(m_children, i, pChild))
            continue;
        pChild->m_tcStart += delta;
        pChild->TimesChanged();
    }
    return 0;
}

void cCuemark::RestoreChildParents() { RestoreParents(true); }

// Inserts at index, moving the places from index on up by one; an index at or
// past the end first grows the array with NULL places. The child gains one
// reference and this cuemark as its parent. A negative index is refused with
// 0x804D0012, a child that is this cuemark or holds it below with 0x804D0001
// (the circle could not be saved and loaded back). On failure the array, the
// child's references and its parent are as they were.
HRESULT cCuemark::XChildren::InsertChild(LONG index, IUnknown* pChild) {
    const cRecognised child = RecogniseCuemark(pChild);
    cCuemark* pCuemark = child.pCuemark;
    if (pCuemark == nullptr)
        return ComposeResult(true, (uint32_t)child.hr);
    CObArray& children = GetOwner()->m_children;
    if (index < 0)
        return CM_E_BADINDEX;
    const LONGLONG nPlaces = (LONGLONG)(index > children.GetSize() ? index : children.GetSize()) + 1;
    if (nPlaces > kMaxChildPlaces)
        return CM_E_OUTOFMEMORY;
    const HRESULT hrPlace = CheckNewPlace(GetOwner(), pCuemark);
    if (FAILED(hrPlace))
        return hrPlace;
    return InterfaceFrame([&] {
        children.InsertAt(index, pCuemark);
        pChild->AddRef();
        pCuemark->SetParentCuemark(GetOwner());
    });
}

// A NULL place cannot be removed (0x004D0012). The child keeps this cuemark as
// its parent, which reads as none once this cuemark is gone.
HRESULT cCuemark::XChildren::RemoveChild(LONG index) {
    CObArray& children = GetOwner()->m_children;
    if (!IsPlace(children, index) || children[index] == nullptr)
        return CM_S_NOTATINDEX;
    cCuemark* pChild = ChildAt(children, index);
    children.RemoveAt(index);
    // Releasing may destroy the child, and with it whatever held this cuemark.
    pChild->ExternalRelease();
    return CM_S_OK;
}

// The child's ICuemark with a reference for the caller, or 0x004D0012 for an
// index outside the array or a NULL place, *ppv then untouched.
HRESULT cCuemark::XChildren::GetChild(LONG index, void** ppv) {
    if (ppv == nullptr)
        return CM_E_NULLPOINTER;
    const CObArray& children = GetOwner()->m_children;
    if (!IsPlace(children, index) || children[index] == nullptr)
        return CM_S_NOTATINDEX;
    return ComposeResult(
        false, (uint32_t)ChildAt(children, index)->ExternalQueryInterface(&IID_ICuemark, ppv));
}

HRESULT cCuemark::XChildren::Reserved(DWORD /*dw1*/, DWORD /*dw2*/) { return CM_E_NOTIMPL; }

// The number of places, NULL places included.
HRESULT cCuemark::XChildren::GetChildCount(LONG* pCount) {
    if (pCount == nullptr)
        return CM_E_NULLPOINTER;
    *pCount = GetOwner()->m_children.GetSize();
    return CM_S_OK;
}

// The lowest index holding pChild (0x004D0000), or -1 and 0x004D0001 when no
// place does. An object that is not a cuemark of this module gives -1 and the
// failed query's result with the facility (0x804D4002).
HRESULT cCuemark::XChildren::FindChild(IUnknown* pChild, LONG* pIndex) {
    if (pIndex == nullptr)
        return CM_E_NULLPOINTER;
    *pIndex = -1;
    const cRecognised child = RecogniseCuemark(pChild);
    cCuemark* pCuemark = child.pCuemark;
    if (pCuemark == nullptr)
        return ComposeResult(false, (uint32_t)child.hr);
    const CObArray& children = GetOwner()->m_children;
    for (int i = 0; i < children.GetSize(); ++i) {
        if (ChildAt(children, i) == pCuemark) {
            *pIndex = i;
            return CM_S_OK;
        }
    }
    return CM_S_UNCHANGED;
}

// Exchanges two places; references and parents stay. 0x804D0012 for an index
// outside the array or i equal to j, 0x804D0002 when either place is NULL.
HRESULT cCuemark::XChildren::SwapChildren(LONG i, LONG j) {
    CObArray& children = GetOwner()->m_children;
    if (!IsPlace(children, i) || !IsPlace(children, j) || i == j)
        return CM_E_BADINDEX;
    if (children[i] == nullptr || children[j] == nullptr)
        return CM_E_EMPTYPLACE;
    CObject* pFirst = children[i];
    children[i] = children[j];
    children[j] = pFirst;
    return CM_S_OK;
}
