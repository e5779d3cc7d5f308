// CArchive: the buffer, the little-endian fields, strings, counts and the
// class and object table behind WriteObject and ReadObject.
#include "framework/archive.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "framework/cmdtarget.h"

namespace {

const UINT kMinBufSize = 64;            // room for the widest field many times over
const DWORD kMaxMapCount = 0x3FFFFFFE;  // the first index that is never entered
const WORD kNullTag = 0x0000;
const WORD kBigTag = 0x7FFF;         // a DWORD tag follows
const WORD kNewClassTag = 0xFFFF;    // a class record follows
const DWORD kClassTag = 0x80000000;  // the class-index flag of a full tag
const WORD kWideMarker = 0xFFFE;     // in a string prefix: UTF-16 characters follow
const UINT kMaxClassName = 64;       // class names are shorter than this
const UINT kReadChunk = 0x10000;     // growth step when the file cannot tell its length
// The buffer holds at least this much, so that the file is read and written in
// large blocks whatever buffer size the archive is opened with.
const UINT kMinBlock = 0x10000;

// Runs work; when it raises, runs cleanup and lets the exception go on.
template <class Work, class Cleanup>
auto RunOrCleanUp(Work&& work, Cleanup&& cleanup) -> decltype(work()) {
    try {
        return work();
    } catch (...) {
        cleanup();
        throw;
    }
}

// Runs work and drops whatever it raises; for destructors.
template <class Work>
void RunDroppingErrors(Work&& work) noexcept {
    try {
        work();
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
}

// Frees an object that ReadObject made and cannot hand out: a command target
// gives up the reference its creation gave, any other object is deleted.
void DisposeReadObject(CObject* pOb) {
    if (CCmdTarget* pTarget = dynamic_cast<CCmdTarget*>(pOb))
        pTarget->ExternalRelease();
    else
        delete pOb;
}

}  // namespace

CArchive::CArchive(CFile* pFile, UINT nMode, int nBufSize) : m_pFile(pFile), m_nMode(nMode) {
    if (pFile == nullptr)
        AfxThrowArchiveException(CArchiveException::genericException);
    UINT nSize = std::max(nBufSize > (int)kMinBufSize ? (UINT)nBufSize : kMinBufSize, kMinBlock);
    AfxGuardAlloc([&] {
        m_buffer.resize(nSize);
        if (IsLoading())
            m_loadArray.push_back(LoadEntry{nullptr, false, false, 0});
    });
    if (IsStoring())
        m_nStoreRoom = nSize;
}

CArchive::~CArchive() {
    if (!m_bDone && (m_nMode & bNoFlushOnDelete) == 0)
        RunDroppingErrors([&] { Close(); });
}

void CArchive::CheckMode(bool bLoading) const {
    if (m_bDone)
        AfxThrowArchiveException(CArchiveException::genericException);
    if (bLoading && IsStoring())
        AfxThrowArchiveException(CArchiveException::writeOnly);
    if (!bLoading && IsLoading())
        AfxThrowArchiveException(CArchiveException::readOnly);
}

void CArchive::Flush() {
    if (m_bDone)
        return;
    if (IsStoring()) {
        // The buffer is emptied first, so a write that fails is not tried again.
        UINT nBytes = m_nBufCur;
        m_nBufCur = 0;
        if (nBytes != 0)
            m_pFile->Write(m_buffer.data(), nBytes);
    } else {
        UINT nAhead = m_nBufMax - m_nBufCur;
        m_nBufCur = m_nBufMax = 0;
        if (nAhead != 0)
            m_pFile->Seek(-(LONGLONG)nAhead, CFile::current);
    }
}

void CArchive::Close() {
    if (m_bDone)
        return;
    RunOrCleanUp([&] { Flush(); }, [&] { Finish(); });
    Finish();
}

void CArchive::Abort() { Finish(); }

void CArchive::Finish() {
    m_bDone = true;
    m_nStoreRoom = 0;
    m_nBufCur = m_nBufMax = 0;
}

UINT CArchive::FillBuffer(UINT nBytesNeeded) {
    UINT nHeld = m_nBufMax - m_nBufCur;
    if (nHeld >= nBytesNeeded)
        return nHeld;
    if (m_nBufCur != 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_nBufCur, nHeld);
        m_nBufCur = 0;
        m_nBufMax = nHeld;
    }
    const UINT nSize = (UINT)m_buffer.size();
    while (m_nBufMax < nBytesNeeded && m_nBufMax < nSize) {
        UINT nRead = m_pFile->Read(m_buffer.data() + m_nBufMax, nSize - m_nBufMax);
        if (nRead == 0)
            break;
        m_nBufMax += nRead;
    }
    return m_nBufMax;
}

UINT CArchive::ReadThrough(void* lpBuf, UINT nMax) {
    CheckMode(true);
    BYTE* pb = static_cast<BYTE*>(lpBuf);
    UINT nDone = 0;
    while (nDone < nMax) {
        UINT nHeld = m_nBufMax - m_nBufCur;
        if (nHeld == 0) {
            UINT nLeft = nMax - nDone;
            if (nLeft >= m_buffer.size())  // large reads bypass the buffer
                return nDone + m_pFile->Read(pb + nDone, nLeft);
            if (FillBuffer(nLeft) == 0)
                break;
            continue;
        }
        UINT nTake = std::min(nHeld, nMax - nDone);
        std::memcpy(pb + nDone, m_buffer.data() + m_nBufCur, nTake);
        m_nBufCur += nTake;
        nDone += nTake;
    }
    return nDone;
}

void CArchive::WriteThrough(const void* lpBuf, UINT nMax) {
    CheckMode(false);
    const BYTE* pb = static_cast<const BYTE*>(lpBuf);
    const UINT nSize = (UINT)m_buffer.size();
    if (nMax > nSize - m_nBufCur) {
        Flush();
        if (nMax >= nSize) {  // large writes bypass the buffer
            m_pFile->Write(pb, nMax);
            return;
        }
    }
    std::memcpy(m_buffer.data() + m_nBufCur, pb, nMax);
    m_nBufCur += nMax;
}

ULONGLONG CArchive::GetRemaining() {
    if (IsStoring() || m_bDone)
        return (ULONGLONG)-1;
    ULONGLONG nHeld = m_nBufMax - m_nBufCur;
    ULONGLONG nLength = m_pFile->GetLength();
    if (nLength == (ULONGLONG)-1)
        return (ULONGLONG)-1;
    ULONGLONG nPosition = m_pFile->GetPosition();
    return nHeld + (nPosition < nLength ? nLength - nPosition : 0);
}

void CArchive::EnsureAvailable(ULONGLONG nBytes) {
    if (IsLoading() && !m_bDone && m_nBufMax - m_nBufCur >= nBytes)
        return;
    ULONGLONG nRemaining = GetRemaining();
    if (nRemaining != (ULONGLONG)-1 && nRemaining < nBytes)
        AfxThrowArchiveException(CArchiveException::endOfFile);
}

void CArchive::WriteLittleEndian(ULONGLONG value, UINT nBytes) {
    CheckMode(false);
    if (m_buffer.size() - m_nBufCur < nBytes)
        Flush();
    StoreLittleEndian(m_buffer.data() + m_nBufCur, value, nBytes);
    m_nBufCur += nBytes;
}

ULONGLONG CArchive::ReadLittleEndian(UINT nBytes) {
    CheckMode(true);
    if (FillBuffer(nBytes) < nBytes)
        AfxThrowArchiveException(CArchiveException::endOfFile);
    const ULONGLONG value = LoadLittleEndian(m_buffer.data() + m_nBufCur, nBytes);
    m_nBufCur += nBytes;
    return value;
}

CArchive& CArchive::WriteString(const CString& str) {
    DWORD n = (DWORD)str.GetLength();
    if (n < 0xFF) {
        *this << (BYTE)n;
    } else if (n < 0xFFFE) {
        *this << (BYTE)0xFF << (WORD)n;
    } else {
        *this << (BYTE)0xFF << (WORD)0xFFFF << n;
    }
    Write(str.GetString(), n);
    return *this;
}

DWORD CArchive::ReadStringLength(bool* pbWide) {
    *pbWide = false;
    for (;;) {
        BYTE by;
        *this >> by;
        if (by < 0xFF)
            return by;
        WORD w;
        *this >> w;
        if (w == 0xFFFF) {
            DWORD dw;
            *this >> dw;
            return dw;
        }
        if (w != kWideMarker)
            return w;
        if (*pbWide)  // the marker announces one length prefix, not another marker
            AfxThrowArchiveException(CArchiveException::genericException);
        *pbWide = true;
    }
}

void CArchive::ReadExactly(std::string& out, ULONGLONG nBytes, ULONGLONG nMaxBytes) {
    // Grows by chunks as the bytes arrive, so a length the file could not check
    // in advance costs no more memory than the file really holds.
    out.clear();
    while (out.size() < nBytes) {
        size_t nOld = out.size();
        UINT nChunk = (UINT)std::min<ULONGLONG>(nBytes - nOld, kReadChunk);
        if (nOld + nChunk > nMaxBytes)
            AfxThrowMemoryException();
        AfxGuardAlloc([&] { out.resize(nOld + nChunk); });
        UINT nRead = Read(&out[nOld], nChunk);
        if (nRead < nChunk)
            AfxThrowArchiveException(CArchiveException::endOfFile);
    }
}

CArchive& CArchive::operator>>(CString& str) {
    bool bWide = false;
    DWORD nChars = ReadStringLength(&bWide);
    ULONGLONG nBytes = bWide ? 2 * (ULONGLONG)nChars : nChars;
    if (!bWide && m_nBufMax - m_nBufCur >= nBytes) {  // the common case: no copy between
        // A string that holds these very bytes keeps them, and the block it
        // may share with others.
        const char* pch = (const char*)m_buffer.data() + m_nBufCur;
        if ((ULONGLONG)str.GetLength() != nBytes || std::memcmp(str.GetString(), pch, nBytes) != 0)
            str.SetBytes(pch, nBytes);
        m_nBufCur += nChars;
        return *this;
    }
    EnsureAvailable(nBytes);
    // A string holds at most INT_MAX characters; more is a memory failure, but
    // only once the file has shown that it really holds them.
    std::string bytes;
    ReadExactly(bytes, nBytes, bWide ? 2 * (ULONGLONG)INT_MAX : (ULONGLONG)INT_MAX);
    if (!bWide) {
        str.SetBytes(bytes.data(), bytes.size());
        return *this;
    }
    if (nChars == 0) {
        str.Empty();
        return *this;
    }
    std::basic_string<WCHAR> wide;
    AfxGuardAlloc([&] { wide.resize(nChars); });
    for (DWORD i = 0; i < nChars; ++i)
        wide[i] = (WCHAR)((BYTE)bytes[2 * i] | ((BYTE)bytes[2 * i + 1] << 8));
    bytes.clear();
    int nAnsi =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), (int)nChars, nullptr, 0, nullptr, nullptr);
    if (nAnsi <= 0)
        AfxThrowArchiveException(CArchiveException::genericException);
    AfxGuardAlloc([&] { bytes.resize((size_t)nAnsi); });
    nAnsi = WideCharToMultiByte(CP_ACP, 0, wide.data(), (int)nChars, &bytes[0], nAnsi, nullptr,
                                nullptr);
    if (nAnsi <= 0)
        AfxThrowArchiveException(CArchiveException::genericException);
    str.SetBytes(bytes.data(), (size_t)nAnsi);
    return *this;
}

DWORD CArchive::MapObject(const void* p, bool bIsClass, UINT nSchema) {
    if (m_nMapCount >= kMaxMapCount)
        AfxThrowArchiveException(CArchiveException::badIndex);
    AfxGuardAlloc([&] {
        if (IsStoring()) {
            if (bIsClass || !m_bEachObjectOnce)
                m_storeMap.InsertNew(p, m_nMapCount);  // only new objects and classes come here
        } else {
            m_loadArray.push_back(LoadEntry{p, bIsClass, !bIsClass, nSchema});
        }
    });
    return m_nMapCount++;
}

void CArchive::ForgetObjectsFrom(DWORD nIndex) {
    // Entries from nIndex on were made inside the failed object's record, so
    // they belong to its subtree, which is gone with it. Classes stay valid.
    for (size_t i = nIndex; i < m_loadArray.size(); ++i)
        if (!m_loadArray[i].bIsClass) {
            m_loadArray[i].p = nullptr;
            m_loadArray[i].bInProgress = true;
        }
}

void CArchive::WriteClass(const CRuntimeClass* pClassRef) {
    if (pClassRef->GetSchema() == NOT_SERIALIZABLE_SCHEMA)
        AfxThrowArchiveException(CArchiveException::badClass);
    // A run of objects of one class finds its index without a lookup.
    const DWORD* pIndex = pClassRef == m_pLastClass ? &m_nLastClassIndex : m_storeMap.Find(pClassRef);
    if (pIndex != nullptr) {
        const DWORD nIndex = *pIndex;
        m_pLastClass = pClassRef;
        m_nLastClassIndex = nIndex;
        if (nIndex < kBigTag) {
            *this << (WORD)(0x8000 | nIndex);
        } else {
            *this << kBigTag << (DWORD)(kClassTag | nIndex);
        }
        return;
    }
    size_t nLength = std::strlen(pClassRef->m_lpszClassName);
    if (nLength >= kMaxClassName)  // a reader would refuse it
        AfxThrowArchiveException(CArchiveException::badClass);
    *this << kNewClassTag << (WORD)pClassRef->GetSchema() << (WORD)nLength;
    Write(pClassRef->m_lpszClassName, (UINT)nLength);
    MapObject(pClassRef, true);
}

void CArchive::WriteObject(const CObject* pOb) {
    CheckMode(false);
    if (pOb == nullptr) {
        *this << kNullTag;
        return;
    }
    if (const DWORD* pIndex = m_bEachObjectOnce ? nullptr : m_storeMap.Find(pOb)) {
        const DWORD nIndex = *pIndex;
        if (nIndex < kBigTag) {
            *this << (WORD)nIndex;
        } else {
            *this << kBigTag << nIndex;
        }
        return;
    }
    WriteClass(pOb->GetRuntimeClass());
    // Entered before its record, so that references from inside it resolve.
    MapObject(pOb, false);
    ++m_nDepth;
    RunOrCleanUp([&] { const_cast<CObject*>(pOb)->Serialize(*this); }, [&] { --m_nDepth; });
    --m_nDepth;
}

const CRuntimeClass* CArchive::ReadClass(const CRuntimeClass* pClassRefRequested, UINT* pSchema,
                                         DWORD* pObTag) {
    WORD wTag;
    *this >> wTag;
    DWORD dwTag;
    if (wTag == kBigTag) {
        *this >> dwTag;
    } else {
        dwTag = ((DWORD)(wTag & 0x8000) << 16) | (wTag & 0x7FFF);
    }
    if ((dwTag & kClassTag) == 0) {
        *pObTag = dwTag;
        return nullptr;
    }

    const CRuntimeClass* pClass = nullptr;
    UINT nSchema = 0;
    if (wTag == kNewClassTag) {
        WORD wSchema, wLength;
        *this >> wSchema >> wLength;
        char name[kMaxClassName];
        if (wLength >= kMaxClassName || Read(name, wLength) != wLength)
            AfxThrowArchiveException(CArchiveException::badClass);
        pClass = CRuntimeClass::FromName(name, wLength);
        if (pClass == nullptr || pClass->GetSchema() == NOT_SERIALIZABLE_SCHEMA)
            AfxThrowArchiveException(CArchiveException::badClass);
        if (wSchema != pClass->GetSchema() && !pClass->IsVersionable())
            AfxThrowArchiveException(CArchiveException::badSchema);
        nSchema = wSchema;
        MapObject(pClass, true, nSchema);
    } else {
        DWORD nIndex = dwTag & ~kClassTag;
        if (nIndex == 0 || nIndex >= m_loadArray.size())
            AfxThrowArchiveException(CArchiveException::badIndex);
        const LoadEntry& entry = m_loadArray[nIndex];
        if (!entry.bIsClass)
            AfxThrowArchiveException(CArchiveException::badClass);
        pClass = static_cast<const CRuntimeClass*>(entry.p);
        nSchema = entry.nSchema;
    }
    if (pClassRefRequested != nullptr && !pClass->IsDerivedFrom(pClassRefRequested))
        AfxThrowArchiveException(CArchiveException::badClass);
    if (pClass->m_pfnCreateObject == nullptr)
        AfxThrowArchiveException(CArchiveException::badClass);
    *pSchema = nSchema;
    return pClass;
}

CObject* CArchive::ReadObject(const CRuntimeClass* pClassRefRequested) {
    CheckMode(true);
    m_bObjectCreated = FALSE;
    UINT nSchema = 0;
    DWORD nObIndex = 0;
    const CRuntimeClass* pClass = ReadClass(pClassRefRequested, &nSchema, &nObIndex);
    if (pClass == nullptr) {
        m_nObjectIndex = 0;
        if (nObIndex == 0)
            return nullptr;
        if (nObIndex >= m_loadArray.size())
            AfxThrowArchiveException(CArchiveException::badIndex);
        const LoadEntry& entry = m_loadArray[nObIndex];
        if (entry.bIsClass)
            AfxThrowArchiveException(CArchiveException::badClass);
        // An object still being read would become its own ancestor.
        if (entry.bInProgress || entry.p == nullptr)
            AfxThrowArchiveException(CArchiveException::badIndex);
        CObject* pOb = static_cast<CObject*>(const_cast<void*>(entry.p));
        if (pClassRefRequested != nullptr && !pOb->IsKindOf(pClassRefRequested))
            AfxThrowArchiveException(CArchiveException::badClass);
        m_nObjectIndex = nObIndex;
        return pOb;
    }

    CObject* pOb = pClass->CreateObject();
    if (pOb == nullptr)
        AfxThrowArchiveException(CArchiveException::badClass);
    DWORD nIndex =
        RunOrCleanUp([&] { return MapObject(pOb, false); }, [&] { DisposeReadObject(pOb); });
    // The schema and depth are the new object's while its Serialize runs, then
    // the enclosing object's again.
    const UINT nOuterSchema = m_nObjectSchema;
    m_nObjectSchema = nSchema;
    m_nObjectIndex = nIndex;
    ++m_nDepth;
    RunOrCleanUp([&] { pOb->Serialize(*this); },
                 [&] {
                     m_nObjectSchema = nOuterSchema;
                     --m_nDepth;
                     ForgetObjectsFrom(nIndex);
                     DisposeReadObject(pOb);
                 });
    m_nObjectSchema = nOuterSchema;
    --m_nDepth;
    m_loadArray[nIndex].bInProgress = false;
    m_bObjectCreated = TRUE;
    m_nObjectIndex = nIndex;
    return pOb;
}
