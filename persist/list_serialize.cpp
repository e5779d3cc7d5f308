// The stored form of the sub-event list (fields 16 to 20 of the record in
// persist/record.h): the count, every element as an object reference, the
// reserved WORD, then the list's three flags.
#include "cuemark/cuemark_object.h"
#include "framework/archive.h"
#include "persist/record.h"

namespace {

// The writer asks for the lines of the element kWholeAhead nodes on, and for
// the texts of the one kTextsAhead nodes on, whose own lines have come by
// then: each record reads its whole cuemark and both texts, which lie
// anywhere in memory.
const int kWholeAhead = 8;
const int kTextsAhead = 3;

void PrefetchWhole(const cCuemark* p) {
    const char* pb = reinterpret_cast<const char*>(p);
    for (size_t i = 0; i < sizeof(cCuemark); i += 64)
        __builtin_prefetch(pb + i);
}

void PrefetchTexts(const cCuemark* p) {
    __builtin_prefetch(p->Name().GetString());
    __builtin_prefetch(p->Description().GetString());
}

// A position n nodes on (NULL past the tail), each element on the way given to fn.
template <class Fn>
POSITION Ahead(const cUniqueEventList& list, POSITION pos, int n, Fn&& fn) {
    for (int i = 0; i < n && pos != nullptr; ++i)
        if (const cCuemark* p = list.GetNextEvent(pos))
            fn(p);
    return pos;
}

}  // namespace

// Loading appends after the elements already held and tests no IDs. Each
// element must be a cuemark: NULL or another class raises badClass.
void cUniqueEventList::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteCount((DWORD)GetCount());
        POSITION pos = GetHeadPosition();
        POSITION whole = Ahead(*this, pos, kWholeAhead, PrefetchWhole);
        POSITION texts = Ahead(*this, pos, kTextsAhead, [](const cCuemark*) {});
        while (pos != nullptr) {
            whole = Ahead(*this, whole, 1, PrefetchWhole);
            texts = Ahead(*this, texts, 1, PrefetchTexts);
            ar.WriteObject(GetNext(pos));
        }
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
