// cCuemark::Serialize: the writer and the reader of a cuemark's record (the
// layout is in persist/record.h). Each step of the writer has its mirror in
// the reader right below it.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "cuemark/client_data.h"
#include "cuemark/com_ptr.h"
#include "cuemark/cuemark_object.h"
#include "errors/exceptions.h"
#include "framework/archive.h"
#include "framework/file.h"
#include "persist/record.h"

namespace {

const UINT kDataChunk = 0x10000;  // growth step for a block of unknown extent

// Raises a failed OLE result as cVelkArchiveException carrying it whole.
[[noreturn]] void ThrowResult(HRESULT hr) {
    cVelkArchiveException* pException = new (std::nothrow) cVelkArchiveException((ULONG)hr);
    if (pException == nullptr)
        AfxThrowMemoryException();
    throw pException;
}

// The stream under the archive; the archive is always made over a stream file.
IStream* StreamOf(CArchive& ar) {
    CFile* pFile = ar.GetFile();
    IStream* pStm = nullptr;
    if (pFile != nullptr && pFile->IsKindOf(RUNTIME_CLASS(COleStreamFile)))
        pStm = static_cast<COleStreamFile*>(pFile)->GetStream();
    if (pStm == nullptr)
        AfxThrowArchiveException(CArchiveException::genericException);
    return pStm;
}

void ReadExactly(CArchive& ar, void* pBuffer, UINT nBytes) {
    if (ar.Read(pBuffer, nBytes) != nBytes)
        AfxThrowArchiveException(CArchiveException::endOfFile);
}

// GUIDs go field by field: DWORD, WORD, WORD, 8 bytes.
void WriteGuid(CArchive& ar, const GUID& guid) {
    ar << (DWORD)guid.Data1 << (WORD)guid.Data2 << (WORD)guid.Data3;
    ar.Write(guid.Data4, sizeof guid.Data4);
}

void ReadGuid(CArchive& ar, GUID& guid) {
    GUID read;
    DWORD dw;
    WORD w2, w3;
    ar >> dw >> w2 >> w3;
    read.Data1 = dw;
    read.Data2 = w2;
    read.Data3 = w3;
    ReadExactly(ar, read.Data4, sizeof read.Data4);
    guid = read;
}

// A new client data block of cb bytes; out of memory when the allocator refuses.
cClientData AllocateDataBlock(DWORD cb) {
    cClientData block;
    if (!block.Allocate(cb))
        AfxThrowMemoryException();
    return block;
}

// cb bytes of the stream in a new client data block. A block larger than one
// step is gathered in steps as the bytes arrive, and only then copied into a
// block of its size: a stream can claim any length, so neither the length
// stored nor the one the stream reports decides what is allocated up front.
cClientData ReadDataBlock(CArchive& ar, DWORD cb) {
    ar.EnsureAvailable(cb);  // refuses a length the stream says it cannot hold
    if (cb <= kDataChunk) {
        cClientData block = AllocateDataBlock(cb);
        ReadExactly(ar, block.Get(), cb);
        return block;
    }
    std::vector<BYTE> bytes;
    while (bytes.size() < cb) {
        size_t nOld = bytes.size();
        UINT nChunk = (UINT)std::min<size_t>(cb - nOld, kDataChunk);
        AfxGuardAlloc([&] { bytes.resize(nOld + nChunk); });
        ReadExactly(ar, bytes.data() + nOld, nChunk);
    }
    cClientData block = AllocateDataBlock(cb);
    std::memcpy(block.Get(), bytes.data(), cb);
    return block;
}

void WriteClientData(cCuemark& c, CArchive& ar) {
    ar << (DWORD)c.Data().Size();
    if (c.Data().Size() != 0)
        ar.Write(c.Data().Get(), c.Data().Size());
}

// The block held so far is replaced only once the new one has been read.
void ReadClientData(cCuemark& c, CArchive& ar) {
    DWORD cb;
    ar >> cb;
    cClientData block;
    if (cb != 0)
        block = ReadDataBlock(ar, cb);
    c.SetDataBlock(std::move(block));
}

// An attached object that cannot be saved (it has no IPersistStream) is left
// out: the flag says 0, so the rest of the record stays readable. A save that
// fails ends the write with the OLE result.
void WriteAttached(cCuemark& c, CArchive& ar) {
    cComPtr<IPersistStream> persist;
    if (c.Rare().pAttached &&
        c.Rare().pAttached->QueryInterface(IID_IPersistStream, (void**)persist.Put()) != S_OK)
        persist.Reset();
    if (!persist) {
        ar << (DWORD)0;
        return;
    }
    ar << (DWORD)1;
    ar.Flush();  // the object's bytes follow the flag directly in the stream
    HRESULT hr = OleSaveToStream(persist.Get(), StreamOf(ar));
    if (!CodeSucceeded(hr))
        ThrowResult(hr);
}

// The object read replaces the one held only when its load succeeds.
void ReadAttached(cCuemark& c, CArchive& ar) {
    IStream* pStm = StreamOf(ar);
    ar.Flush();  // gives back the bytes read ahead: the stream stands after the flag
    cComPtr<IUnknown> object;
    HRESULT hr = OleLoadFromStream(pStm, IID_IUnknown, (void**)object.Put());
    if (!CodeSucceeded(hr))
        ThrowResult(hr);
    AfxGuardAlloc([&]() -> cCuemark::cRareMembers& { return c.EditRare(); }).pAttached =
        std::move(object);
}

// The IDs of the live linked cuemarks, in index order, kept in the pending
// link IDs. A cuemark without its rarely used block has neither.
void WriteLinkIDs(cCuemark& c, CArchive& ar) {
    cCuemark::cRareMembers* pRare = c.RareIfMade();
    if (pRare == nullptr) {
        ar.WriteCount(0);
        return;
    }
    pRare->pendingLinkIDs.RemoveAll();
    for (const cWeakCuemark& link : pRare->links)
        if (const cCuemark* pTarget = link.Get())
            pRare->pendingLinkIDs.Add((DWORD)pTarget->ID());
    ar.WriteCount((DWORD)pRare->pendingLinkIDs.GetSize());
    for (int i = 0; i < pRare->pendingLinkIDs.GetSize(); ++i)
        ar << pRare->pendingLinkIDs[i];
}

void ReadLinkIDs(cCuemark& c, CArchive& ar, cPlaceCounter* pCounter) {
    DWORD nCount = ar.ReadCount();
    ar.EnsureAvailable(4 * (ULONGLONG)nCount);
    if (nCount != 0 && pCounter != nullptr)
        pCounter->NoteLinkIDs();
    if (nCount == 0 && c.RareIfMade() == nullptr)
        return;  // none held, none read
    CDWordArray& pending = AfxGuardAlloc([&]() -> cCuemark::cRareMembers& { return c.EditRare(); })
                               .pendingLinkIDs;
    pending.RemoveAll();
    for (DWORD i = 0; i < nCount; ++i) {
        DWORD dwID;
        ar >> dwID;
        pending.Add(dwID);
    }
}

void WriteChildren(cCuemark& c, CArchive& ar) {
    ar.WriteCount((DWORD)c.Children().GetSize());
    for (int i = 0; i < c.Children().GetSize(); ++i)
        ar.WriteObject(c.Children()[i]);
}

// The children held so far are released and the array takes the stored
// places; it grows as they are read, so a failed read leaves the places read.
void ReadChildren(cCuemark& c, CArchive& ar) {
    DWORD nCount = ar.ReadCount();
    ar.EnsureAvailable(2 * (ULONGLONG)nCount);
    c.Children().RemoveAll();
    for (DWORD i = 0; i < nCount; ++i) {
        if (i == (DWORD)INT_MAX)  // more places than an array can index
            AfxThrowMemoryException();
        c.Children().Add(ReadCuemarkReference(ar));
    }
}

// A time written through its own record form.
void WriteTime(CArchive& ar, cTimecode t) { t.Serialize(ar); }

// A time read through its own record form; out of the record's way on failure.
cTimecode ReadTime(CArchive& ar) {
    cTimecode t;
    t.Serialize(ar);
    return t;
}

void WriteRecord(cCuemark& c, CArchive& ar) {
    ar << kCuemarkRecordVersion << c.ID();
    WriteGuid(ar, c.Type());
    WriteGuid(ar, c.Rare().guidReserved);
    ar << c.Name() << c.Description();
    WriteTime(ar, c.Start());
    WriteTime(ar, c.Duration());
    WriteClientData(c, ar);
    ar << c.IsBoundToParent() << c.InheritsTiming();
    WriteAttached(c, ar);
    WriteLinkIDs(c, ar);
    c.SubEvents().Serialize(ar);
    WriteChildren(c, ar);
}

// The stored version, taken unsigned, decides which fields are present. Each
// field is set as soon as it is read, so that a failed read leaves what was
// read in the cuemark.
void ReadRecord(cCuemark& c, CArchive& ar) {
    cPlaceCounter* pCounter = static_cast<cPlaceCounter*>(ar.m_pUserState);
    if (pCounter != nullptr && ar.m_nDepth > 0)
        pCounter->BeginNew(ar.m_nObjectIndex);
    DWORD nVersion;
    ar >> nVersion;
    c.SetVersion((LONG)nVersion);
    LONG lID;
    ar >> lID;
    c.SetID(lID);  // the root may sit in a list already (the objects below it are new)
    if (nVersion <= 1) {
        WORD wType;
        ar >> wType;
        c.SetType(GUID{0, 0, wType, {0, 0, 0, 0, 0, 0, 0, 0}});
    } else {
        GUID guidType;
        ReadGuid(ar, guidType);
        c.SetType(guidType);
    }
    GUID guidReserved;
    ReadGuid(ar, guidReserved);
    if (c.RareIfMade() != nullptr || !IsEqualGUID(guidReserved, GUID_NULL))
        AfxGuardAlloc([&]() -> cCuemark::cRareMembers& { return c.EditRare(); }).guidReserved =
            guidReserved;
    // A text equal to the one held, as a new cuemark's default texts most
    // often are, keeps the block it shares with the others.
    CString strName = c.Name();
    ar >> strName;
    c.SetNameText(std::move(strName));
    CString strDescription = c.Description();
    ar >> strDescription;
    c.SetDescriptionText(std::move(strDescription));
    const cTimecode tStart = ReadTime(ar);
    c.SetTimes(tStart, c.Duration());
    c.SetTimes(tStart, ReadTime(ar));
    ReadClientData(c, ar);
    BOOL bFlag;
    ar >> bFlag;
    c.SetBoundFlag(bFlag);
    if (nVersion >= 1) {
        ar >> bFlag;
        c.SetInheritFlag(bFlag);
        DWORD dwAttached;
        ar >> dwAttached;
        if (dwAttached != 0)
            ReadAttached(c, ar);
    }
    if (nVersion >= 3)
        ReadLinkIDs(c, ar, pCounter);
    c.SetVersion((LONG)kCuemarkRecordVersion);
    c.SubEvents().Serialize(ar);
    ReadChildren(c, ar);
    if (pCounter != nullptr && ar.m_nDepth > 0)
        pCounter->EndNew();
}

}  // namespace

const ULONGLONG kSaturatedPlaces = 1ull << 62;

void cPlaceCounter::Check() const {
    if (IsBeyondPlaceBound(m_nPlaces, m_nDone + m_open.size()))
        AfxThrowArchiveException(CArchiveException::genericException);
}

void cPlaceCounter::BeginNew(DWORD nIndex) {
    AfxGuardAlloc([&] {
        if (m_counted.size() <= nIndex)
            m_counted.resize((size_t)nIndex + 1, 0);  // grows by doubling
        m_open.push_back(cOpen{nIndex, 0});
    });
    m_nPlaces = std::min(kSaturatedPlaces, m_nPlaces + 1);
    Check();
}

void cPlaceCounter::EndNew() {
    const cOpen done = m_open.back();
    const ULONGLONG n = std::min(kSaturatedPlaces, done.nBelow + 1);
    m_open.pop_back();
    m_counted[done.nIndex] = n;
    ++m_nDone;
    m_open.back().nBelow = std::min(kSaturatedPlaces, m_open.back().nBelow + n);
}

// A cuemark read before has its whole tree read: no stream refers back to
// one still being read.
void cPlaceCounter::AddAgain(DWORD nIndex) {
    m_bMetAgain = true;
    if (nIndex >= m_counted.size() || m_counted[nIndex] == 0)
        return;
    const ULONGLONG n = m_counted[nIndex];
    m_open.back().nBelow = std::min(kSaturatedPlaces, m_open.back().nBelow + n);
    m_nPlaces = std::min(kSaturatedPlaces, m_nPlaces + n);
    Check();
}

// The archive hands a new object over with its creation reference and one
// read before without a reference; the further place gets one of its own.
cComPtr<cCuemark> ReadCuemarkReference(CArchive& ar) {
    cCuemark* pCuemark = static_cast<cCuemark*>(ar.ReadObject(RUNTIME_CLASS(cCuemark)));
    if (pCuemark == nullptr || ar.m_bObjectCreated)
        return AdoptRef(pCuemark);
    cComPtr<cCuemark> held = RetainRef(pCuemark);
    if (ar.m_pUserState != nullptr)
        static_cast<cPlaceCounter*>(ar.m_pUserState)->AddAgain(ar.m_nObjectIndex);
    return held;
}

void cCuemark::Serialize(CArchive& ar) {
    // Each level below the root costs the reader and the writer one recursion.
    if (ar.m_nDepth > kMaxNestingDepth)
        AfxThrowArchiveException(CArchiveException::genericException);
    if (ar.IsStoring())
        WriteRecord(*this, ar);
    else
        ReadRecord(*this, ar);
}
