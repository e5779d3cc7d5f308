// ICuemark, slots 3 to 20: identity, name and description, the client data
// block, the parent, and the start and duration with the timing flag, which
// the children follow.
//
// A NULL pointer argument is never read or written through: GetTypeID and GetID
// answer S_FALSE, every other method 0x804D4003 (E_POINTER with the failure
// flag and the facility), and nothing changes.
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "cuemark/cuemark_object.h"
#include "errors/frames.h"

namespace {

// Whether pChild also stands in a place before nIndex.
bool HeldEarlier(const cChildArray& children, int nIndex, const cCuemark* pChild) {
    for (int i = 0; i < nIndex; ++i)
        if (children[i] == pChild)
            return true;
    return false;
}

// Stores the text of bstr with the setter (the name's or the description's)
// and marks the cuemark modified. Answers 0, or the frame's failure code (the
// text then unchanged) when memory runs out.
HRESULT SetText(cCuemark* pThis, void (cCuemarkState::*pfnSet)(CString&&), BSTR bstr) {
    return ResultFrame([&] {
        (pThis->*pfnSet)(AnsiFromBstr(bstr));
        pThis->SetModified();
        return S_OK;
    });
}

// Hands the text back in the caller's in-out BSTR: one already there is
// reallocated in place, a NULL one replaced by a new BSTR. On failure the
// variable keeps what it held.
HRESULT GetText(const CString& str, BSTR* pbstr) {
    if (pbstr == nullptr)
        return CM_E_NULLPOINTER;
    return InterfaceFrame([&] { AnsiToBstr(str, pbstr); });
}

cTimecode TimeOf(const cCuemark* pCuemark, int nWhich) {
    return nWhich == 0 ? pCuemark->Start() : pCuemark->Duration();
}

// GetStart (nWhich 0) and GetDuration (1): this cuemark's time, or its
// parent's own when inheriting (one level: the parent's flag is not followed).
HRESULT GetTime(cCuemark* pThis, VARIANT* pvar, int nWhich) {
    if (pvar == nullptr)
        return CM_E_NULLPOINTER;
    cCuemark* pSource = pThis;
    if (pThis->InheritsTiming()) {
        pSource = pThis->GetParentCuemark();
        if (pSource == nullptr)
            return CM_E_NOPARENTTIMING;
    }
    return InterfaceFrame([&] { TimecodeToVariant(TimeOf(pSource, nWhich), pvar); });
}

// SetStart (nWhich 0) and SetDuration (1). A bound cuemark with a parent is
// retimed through the parent's sub-event list, which may refuse; the children
// follow a changed start (ShiftChildren with nWhich). A refused change still
// marks the cuemark modified; an unchanged one does not.
HRESULT SetTime(cCuemark* pThis, VARIANT* pvar, int nWhich) {
    if (pvar == nullptr)
        return CM_E_NULLPOINTER;
    if (pThis->InheritsTiming())
        return CM_S_UNCHANGED;
    bool bUnchanged = false;
    LONG lCode = 0;
    const HRESULT hr = InterfaceFrame([&] {
        const cTimecode t = TimecodeFromVariant(pvar);
        const cTimecode current = TimeOf(pThis, nWhich);
        if (t == current) {
            bUnchanged = true;
            return;
        }
        const cTimecode delta = t - current;
        cCuemark* pParent = pThis->GetParentCuemark();
        if (pParent != nullptr && pThis->IsBoundToParent())
            lCode = pParent->ChangeSubEventTime(pThis, t, nWhich);
        else if (nWhich == 0)
            pThis->SetTimes(t, pThis->Duration());
        else
            pThis->SetTimes(pThis->Start(), t);
        if (CodeSucceeded(lCode))
            lCode = pThis->ShiftChildren(delta, nWhich);
        pThis->SetModified();
    });
    if (!CodeSucceeded(hr))
        return hr;
    if (bUnchanged)
        return CM_S_UNCHANGED;
    return CodeSucceeded(lCode) ? CM_S_OK : ComposeResult(true, (uint32_t)lCode);
}

}  // namespace

// Each distinct child moves once, however many places it holds, and the
// cuemark itself is never moved as its own child: its start was just set. The
// children already moved are kept in a set; when memory for the set runs out,
// the earlier places are scanned instead, so the shift never fails.
LONG cCuemark::ShiftChildren(cTimecode delta, int nWhich) {
    if (nWhich != 0)
        return 0;
    const cChildArray& children = Children();
    const int nPlaces = children.GetSize();
    std::unordered_set<const cCuemark*> moved;
    bool bUseSet = true;
    try {
        moved.reserve((size_t)nPlaces);
    } catch (const std::bad_alloc&) {
        bUseSet = false;
    }
    for (int i = 0; i < nPlaces; ++i) {
        cCuemark* pChild = children[i];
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
        if (!bUseSet && HeldEarlier(children, i, pChild))
            continue;
        cTimecode tStart = pChild->Start();
        tStart += delta;
        pChild->SetTimes(tStart, pChild->Duration());
    }
    return 0;
}

HRESULT cCuemark::XCuemark::GetTypeID(GUID* pTypeID) {
    if (pTypeID == nullptr)
        return S_FALSE;
    *pTypeID = GetOwner()->Type();
    return S_OK;
}

HRESULT cCuemark::XCuemark::SetTypeID(GUID typeID) {
    GetOwner()->SetType(typeID);
    GetOwner()->SetModified();
    return S_OK;
}

HRESULT cCuemark::XCuemark::GetID(LONG* plID) {
    if (plID == nullptr)
        return S_FALSE;
    *plID = GetOwner()->ID();
    return S_OK;
}

HRESULT cCuemark::XCuemark::SetName(BSTR bstrName) {
    return SetText(GetOwner(), &cCuemarkState::SetNameText, bstrName);
}

HRESULT cCuemark::XCuemark::GetName(BSTR* pbstrName) {
    return GetText(GetOwner()->Name(), pbstrName);
}

HRESULT cCuemark::XCuemark::SetDescription(BSTR bstrDescription) {
    return SetText(GetOwner(), &cCuemarkState::SetDescriptionText, bstrDescription);
}

HRESULT cCuemark::XCuemark::GetDescription(BSTR* pbstrDescription) {
    return GetText(GetOwner()->Description(), pbstrDescription);
}

// The new block replaces the old one once it is allocated and filled; when it
// cannot be allocated the cuemark keeps the block it held and the answer is
// 0x804D0008, the failure flag set. Either way the cuemark is marked modified.
HRESULT cCuemark::XCuemark::SetData(const BYTE* pData, ULONG cbData) {
    cCuemark* pThis = GetOwner();
    if (pData == nullptr && cbData != 0)
        return CM_E_NULLPOINTER;
    pThis->SetModified();
    cClientData block;
    if (!block.Assign(pData, cbData))
        return CM_E_NOMEMORYDATA;
    pThis->SetDataBlock(std::move(block));
    return CM_S_OK;
}

// Copies only into a buffer of exactly the block's size; any other size copies
// nothing and still answers 0x004D0000.
HRESULT cCuemark::XCuemark::GetData(BYTE* pBuffer, ULONG cbBuffer) {
    cCuemark* pThis = GetOwner();
    if (cbBuffer != pThis->Data().Size() || cbBuffer == 0)
        return CM_S_OK;
    if (pBuffer == nullptr)
        return CM_E_NULLPOINTER;
    std::memcpy(pBuffer, pThis->Data().Get(), cbBuffer);
    return CM_S_OK;
}

HRESULT cCuemark::XCuemark::GetDataSize(ULONG* pcbData) {
    if (pcbData == nullptr)
        return CM_E_NULLPOINTER;
    *pcbData = GetOwner()->Data().Size();
    return CM_S_OK;
}

// The parent's answer to riid, OR-ed with the facility: 0x804D4002 when it does
// not implement riid. Without a parent (or once it is gone) *ppv is untouched.
HRESULT cCuemark::XCuemark::GetParent(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return CM_E_NULLPOINTER;
    cCuemark* pParent = GetOwner()->GetParentCuemark();
    if (pParent == nullptr)
        return CM_E_NOPARENT;
    return ComposeResult(false, (uint32_t)pParent->ExternalQueryInterface(&riid, ppv));
}

// Only the pointer changes (no reference is taken): the cuemark is neither put
// into the new parent's sub-events or children nor taken out of the old one's.
HRESULT cCuemark::XCuemark::SetParent(IUnknown* pParent) {
    const cRecognised parent = RecogniseCuemark(pParent);
    if (parent.pCuemark == nullptr)
        return ComposeResult(true, (uint32_t)parent.hr);
    GetOwner()->SetParentCuemark(parent.pCuemark);
    GetOwner()->SetModified();
    return CM_S_OK;
}

HRESULT cCuemark::XCuemark::GetStart(VARIANT* pvarStart) {
    return GetTime(GetOwner(), pvarStart, 0);
}

HRESULT cCuemark::XCuemark::SetStart(VARIANT* pvarStart) {
    return SetTime(GetOwner(), pvarStart, 0);
}

HRESULT cCuemark::XCuemark::GetDuration(VARIANT* pvarDuration) {
    return GetTime(GetOwner(), pvarDuration, 1);
}

HRESULT cCuemark::XCuemark::SetDuration(VARIANT* pvarDuration) {
    return SetTime(GetOwner(), pvarDuration, 1);
}

HRESULT cCuemark::XCuemark::GetInheritTiming(LONG* pbInherit) {
    if (pbInherit == nullptr)
        return CM_E_NULLPOINTER;
    *pbInherit = GetOwner()->InheritsTiming();
    return CM_S_OK;
}

// Stored as given (any non-zero value inherits); not a modification.
HRESULT cCuemark::XCuemark::SetInheritTiming(LONG bInherit) {
    GetOwner()->SetInheritFlag(bInherit);
    return CM_S_OK;
}
