// ICuemarkChildren: the indexed array of child cuemarks.
//
// Each non-NULL place holds one reference to its child; a place may be NULL and
// a cuemark may stand in several places, each with its own reference, but never
// below itself (cuemark/place_check.h). No method
// of the interface marks the cuemark modified. A NULL pointer argument is never
// read or written through: the method answers 0x804D4003 and changes nothing.
#include "cuemark/cuemark_object.h"
#include "cuemark/place_check.h"
#include "errors/frames.h"

namespace {

// The array never grows past this many places: a larger index is answered as
// out of memory (0x804D000E), as a request the heap cannot meet, instead of
// committing gigabytes of empty places.
const LONG kMaxChildPlaces = 1 << 24;

bool IsPlace(const cChildArray& children, LONG index) {
    return index >= 0 && index < children.GetSize();
}


}  // namespace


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
    cChildArray& children = GetOwner()->Children();
    if (index < 0)
        return CM_E_BADINDEX;
    const LONGLONG nPlaces = (LONGLONG)(index > children.GetSize() ? index : children.GetSize()) + 1;
    if (nPlaces > kMaxChildPlaces)
        return CM_E_OUTOFMEMORY;
    const HRESULT hrPlace = CheckNewPlace(GetOwner(), pCuemark);
    if (FAILED(hrPlace))
        return hrPlace;
    return InterfaceFrame([&] {
        children.InsertAt(index, RetainRef(pCuemark));
        pCuemark->SetParentCuemark(GetOwner());
    });
}

// A NULL place cannot be removed (0x004D0012). The child keeps this cuemark as
// its parent, which reads as none once this cuemark is gone.
HRESULT cCuemark::XChildren::RemoveChild(LONG index) {
    cChildArray& children = GetOwner()->Children();
    if (!IsPlace(children, index) || children[index] == nullptr)
        return CM_S_NOTATINDEX;
    // Released once the place is gone: that may destroy the child, and with it
    // whatever held this cuemark.
    children.RemoveAt(index);
    return CM_S_OK;
}

// The child's ICuemark with a reference for the caller, or 0x004D0012 for an
// index outside the array or a NULL place, *ppv then untouched.
HRESULT cCuemark::XChildren::GetChild(LONG index, void** ppv) {
    if (ppv == nullptr)
        return CM_E_NULLPOINTER;
    const cChildArray& children = GetOwner()->Children();
    if (!IsPlace(children, index) || children[index] == nullptr)
        return CM_S_NOTATINDEX;
    return ComposeResult(false,
                         (uint32_t)children[index]->ExternalQueryInterface(&IID_ICuemark, ppv));
}

HRESULT cCuemark::XChildren::Reserved(DWORD /*dw1*/, DWORD /*dw2*/) { return CM_E_NOTIMPL; }

// The number of places, NULL places included.
HRESULT cCuemark::XChildren::GetChildCount(LONG* pCount) {
    if (pCount == nullptr)
        return CM_E_NULLPOINTER;
    *pCount = GetOwner()->Children().GetSize();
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
    const cChildArray& children = GetOwner()->Children();
    for (int i = 0; i < children.GetSize(); ++i) {
        if (children[i] == pCuemark) {
            *pIndex = i;
            return CM_S_OK;
        }
    }
    return CM_S_UNCHANGED;
}

// Exchanges two places; references and parents stay. 0x804D0012 for an index
// outside the array or i equal to j, 0x804D0002 when either place is NULL.
HRESULT cCuemark::XChildren::SwapChildren(LONG i, LONG j) {
    cChildArray& children = GetOwner()->Children();
    if (!IsPlace(children, i) || !IsPlace(children, j) || i == j)
        return CM_E_BADINDEX;
    if (children[i] == nullptr || children[j] == nullptr)
        return CM_E_EMPTYPLACE;
    children.Swap(i, j);
    return CM_S_OK;
}
