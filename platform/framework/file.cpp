// COleStreamFile: CFile operations mapped onto IStream calls.
#include "framework/file.h"

IMPLEMENT_DYNAMIC(COleStreamFile, CObject)

namespace {

// Raises the stream's failure as COleException; successes (S_FALSE included) pass.
void CheckStream(HRESULT hr) {
    if (FAILED(hr))
        AfxThrowOleException(hr);
}

// Moves the stream's seek pointer and gives the position it reached; a failed
// call is thrown as an OLE exception.
ULONGLONG SeekStream(IStream* pStream, LONGLONG lOff, DWORD dwOrigin) {
    LARGE_INTEGER move;
    move.QuadPart = lOff;
    ULARGE_INTEGER newPosition;
    newPosition.QuadPart = 0;
    CheckStream(pStream->Seek(move, dwOrigin, &newPosition));
    return newPosition.QuadPart;
}

}  // namespace

COleStreamFile::COleStreamFile(IStream* lpStream) : m_lpStream(lpStream) {}

COleStreamFile::~COleStreamFile() { Close(); }

void COleStreamFile::Attach(IStream* lpStream) {
    // A stream attached before belongs to the file, so it is released, as Close would.
    if (m_lpStream != nullptr && m_lpStream != lpStream)
        m_lpStream->Release();
    m_lpStream = lpStream;
}

IStream* COleStreamFile::Detach() {
    IStream* lpStream = m_lpStream;
    m_lpStream = nullptr;
    return lpStream;
}

BOOL COleStreamFile::CreateMemoryStream(CFileException* pError) {
    IStream* lpStream = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &lpStream);
    if (FAILED(hr) || lpStream == nullptr) {
        if (pError != nullptr) {
            pError->m_cause = CFileException::generic;
            pError->m_lOsError = FAILED(hr) ? hr : E_OUTOFMEMORY;
        }
        return FALSE;
    }
    Attach(lpStream);
    return TRUE;
}

// The stream calls below raise COleException(E_UNEXPECTED) when no stream is attached.
UINT COleStreamFile::Read(void* lpBuf, UINT nCount) {
    if (nCount == 0)
        return 0;
    if (m_lpStream == nullptr)
        AfxThrowOleException(E_UNEXPECTED);
    // A stream may hand out fewer bytes than asked; ask again until the request is
    // met or the stream has nothing more.
    BYTE* pb = static_cast<BYTE*>(lpBuf);
    UINT nTotal = 0;
    while (nTotal < nCount) {
        ULONG nRead = 0;
        CheckStream(m_lpStream->Read(pb + nTotal, nCount - nTotal, &nRead));
        if (nRead == 0)
            break;
        if (nRead > nCount - nTotal)  // a count beyond the request cannot be trusted
            AfxThrowOleException(STG_E_READFAULT);
        nTotal += nRead;
    }
    return nTotal;
}

void COleStreamFile::Write(const void* lpBuf, UINT nCount) {
    if (nCount == 0)
        return;
    if (m_lpStream == nullptr)
        AfxThrowOleException(E_UNEXPECTED);
    // A stream that takes nothing more while reporting success would lose the rest.
    const BYTE* pb = static_cast<const BYTE*>(lpBuf);
    UINT nTotal = 0;
    while (nTotal < nCount) {
        ULONG nWritten = 0;
        CheckStream(m_lpStream->Write(pb + nTotal, nCount - nTotal, &nWritten));
        if (nWritten == 0 || nWritten > nCount - nTotal)
            AfxThrowOleException(STG_E_WRITEFAULT);
        nTotal += nWritten;
    }
}

ULONGLONG COleStreamFile::Seek(LONGLONG lOff, UINT nFrom) {
    if (m_lpStream == nullptr)
        AfxThrowOleException(E_UNEXPECTED);
    if (nFrom > end)
        AfxThrowOleException(STG_E_INVALIDFUNCTION);
    // The origins begin, current and end have the values of STREAM_SEEK_SET, _CUR, _END.
    return SeekStream(m_lpStream, lOff, nFrom);
}

ULONGLONG COleStreamFile::GetPosition() const {
    if (m_lpStream == nullptr)
        AfxThrowOleException(E_UNEXPECTED);
    return SeekStream(m_lpStream, 0, STREAM_SEEK_CUR);
}

ULONGLONG COleStreamFile::GetLength() const {
    if (m_lpStream == nullptr)
        return (ULONGLONG)-1;
    STATSTG stat = {};
    if (FAILED(m_lpStream->Stat(&stat, STATFLAG_NONAME)))
        return (ULONGLONG)-1;
    if (stat.pwcsName != nullptr)  // asked for no name, but free one if given
        CoTaskMemFree(stat.pwcsName);
    return stat.cbSize.QuadPart;
}

void COleStreamFile::Flush() {
    if (m_lpStream == nullptr)
        AfxThrowOleException(E_UNEXPECTED);
    CheckStream(m_lpStream->Commit(STGC_DEFAULT));
}

void COleStreamFile::Close() {
    if (m_lpStream != nullptr) {
        m_lpStream->Release();
        m_lpStream = nullptr;
    }
}
