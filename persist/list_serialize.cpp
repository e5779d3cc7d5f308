// The stored form of the sub-event list (fields 16 to 20 of the record in
// persist/record.h): the count, every element as an object reference, the
// reserved WORD, then the list's three flags.
#include "cuemark/cuemark_object.h"
#include "framework/archive.h"
#include "persist/record.h"

// Loading appends after the elements already held and tests no IDs. Each
// element must be a cuemark: NULL or another class raises badClass.
void cUniqueEventList::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteCount((DWORD)GetCount());
        POSITION pos = GetHeadPosition();
        while (pos != nullptr)
            ar.WriteObject(GetNext(pos));
        ar << m_wReserved;
        return;
    }
    DWORD nCount = ar.ReadCount();
    ar.EnsureAvailable(2 * (ULONGLONG)nCount);  // a reference takes at least a WORD
    for (DWORD i = 0; i < nCount; ++i) {
        cComPtr<cCuemark> pEvent = ReadCuemarkReference(ar);
        if (!pEvent)
            AfxThrowArchiveException(CArchiveException::badClass);
        AppendHeld(std::move(pEvent));
    }
    ar >> m_wReserved;
}

void cCuemarkList::Serialize(CArchive& ar) {
    cUniqueEventList::Serialize(ar);
    if (ar.IsStoring()) {
        ar << m_bLoaded << m_bAllowOverlap << m_bOrdered;
        return;
    }
    ar >> m_bLoaded >> m_bAllowOverlap >> m_bOrdered;
    m_bLoaded = TRUE;
}
