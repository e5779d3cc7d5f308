// The growable memory stream and CreateStreamOnHGlobal.
#include <algorithm>
#include <cstring>
#include <limits>

#include "frames.h"
#include "global_memory.h"
#include "memory_stream.h"

namespace win32 {

namespace {

constexpr ULONGLONG kMaxPosition = (ULONGLONG)std::numeric_limits<LONGLONG>::max();
// A stream of a memory block answers as the block's 32-bit offsets allow.
constexpr ULONGLONG kMaxGlobalPosition = 0xFFFFFFFFu;
constexpr size_t kCopyChunk = 64 * 1024;

DWORD AccessOf(DWORD grfMode) { return grfMode & 3; }

}  // namespace

LPOLESTR DuplicateTaskString(const std::u16string& text) {
    auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (p) {
        std::memcpy(p, text.data(), text.size() * sizeof(OLECHAR));
        p[text.size()] = 0;
    }
    return p;
}

// {6F1C2D4A-93B7-4E05-8A61-2C9D0E7B5F38}
const IID kIID_MemoryStream = {0x6F1C2D4A, 0x93B7, 0x4E05, {0x8A, 0x61, 0x2C, 0x9D, 0x0E, 0x7B, 0x5F, 0x38}};

HRESULT MemoryStream::Create(std::shared_ptr<StreamBytes> pBytes, DWORD grfMode,
                             std::shared_ptr<StreamOrigin> pOrigin, IStream** ppstm) {
    *ppstm = nullptr;
    return ComFrame([&] {
        *ppstm = new MemoryStream(std::move(pBytes), grfMode, std::move(pOrigin), false, 0);
        return S_OK;
    });
}

HRESULT MemoryStream::CreateOnGlobal(std::shared_ptr<StreamBytes> pBytes,
                                     std::shared_ptr<StreamOrigin> pOrigin, IStream** ppstm) {
    *ppstm = nullptr;
    return ComFrame([&] {
        *ppstm = new MemoryStream(std::move(pBytes), STGM_READWRITE, std::move(pOrigin), true, 0);
        return S_OK;
    });
}

MemoryStream* MemoryStream::FromInterface(IStream* pstm) {
    void* pv = nullptr;
    if (!pstm || FAILED(pstm->QueryInterface(kIID_MemoryStream, &pv)) || !pv)
        return nullptr;
    auto* pStream = static_cast<MemoryStream*>(static_cast<IStream*>(pv));
    pStream->Release();  // pstm holds it still
    return pStream;
}

MemoryStream::MemoryStream(std::shared_ptr<StreamBytes> pBytes, DWORD grfMode,
                           std::shared_ptr<StreamOrigin> pOrigin, bool bGlobal, ULONGLONG uPosition)
    : m_pBytes(std::move(pBytes)), m_grfMode(grfMode), m_pOrigin(std::move(pOrigin)),
      m_bGlobal(bGlobal), m_uPosition(uPosition) {}

bool MemoryStream::CanRead() const { return AccessOf(m_grfMode) != STGM_WRITE; }
bool MemoryStream::CanWrite() const {
    return AccessOf(m_grfMode) == STGM_WRITE || AccessOf(m_grfMode) == STGM_READWRITE;
}

// A read that reaches the end gives what there is, S_OK, and the count.
HRESULT MemoryStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    if (pcbRead)
        *pcbRead = 0;
    if (const HRESULT hrAdmit = Admit(false); FAILED(hrAdmit))
        return hrAdmit;
    if (!pv && cb > 0)
        return STG_E_INVALIDPOINTER;
    if (!CanRead())
        return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> lock(m_pBytes->mutex);
    const std::vector<BYTE>& data = m_pBytes->data;
    ULONG cbRead = 0;
    if (m_uPosition < data.size())
        cbRead = (ULONG)std::min<ULONGLONG>(cb, data.size() - m_uPosition);
    if (cbRead > 0)
        std::memcpy(pv, data.data() + m_uPosition, cbRead);
    m_uPosition += cbRead;
    if (pcbRead)
        *pcbRead = cbRead;
    return S_OK;
}

// Writing past the end fills the gap with zero bytes.
HRESULT MemoryStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    if (pcbWritten)
        *pcbWritten = 0;
    if (const HRESULT hrAdmit = Admit(true); FAILED(hrAdmit))
        return hrAdmit;
    if (!pv && cb > 0)
        return STG_E_INVALIDPOINTER;
    if (!CanWrite())
        return STG_E_ACCESSDENIED;
    if (cb == 0)
        return S_OK;
    std::lock_guard<std::mutex> lock(m_pBytes->mutex);
    std::vector<BYTE>& data = m_pBytes->data;
    if (m_uPosition > kMaxSize || cb > kMaxSize - m_uPosition)
        return STG_E_MEDIUMFULL;
    const ULONGLONG uEnd = m_uPosition + cb;
    if (uEnd > data.size() && KeepsItsSize())
        return STG_E_INVALIDFUNCTION;
    const BYTE* pb = static_cast<const BYTE*>(pv);
    const bool bAppending = m_uPosition == data.size();
    const HRESULT hr = Guarded<HRESULT>(STG_E_MEDIUMFULL, STG_E_MEDIUMFULL, [&] {
        if (uEnd > data.size() && !m_pBytes->MakeRoom((size_t)uEnd))
            return STG_E_MEDIUMFULL;
        if (bAppending)  // one pass over the new bytes, no zero fill first
            data.insert(data.end(), pb, pb + cb);
        else if (uEnd > data.size())
            data.resize((size_t)uEnd);
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    if (!bAppending)
        std::memcpy(data.data() + m_uPosition, pb, cb);
    m_uPosition = uEnd;
    if (pcbWritten)
        *pcbWritten = cb;
    return S_OK;
}

// An unknown origin gives STG_E_INVALIDFUNCTION; a position that would come
// out negative STG_E_INVALIDFUNCTION, or for a stream of a memory block
// STG_E_SEEKERROR, as does a position of 4 GB or more there; one past the end
// of a stream that keeps its size STG_E_INVALIDFUNCTION. A failed seek
// leaves the position where it was.
HRESULT MemoryStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
    if (const HRESULT hrAdmit = Admit(false); FAILED(hrAdmit))
        return hrAdmit;
    std::lock_guard<std::mutex> lock(m_pBytes->mutex);
    ULONGLONG uBase;
    switch (dwOrigin) {
    case STREAM_SEEK_SET: uBase = 0; break;
    case STREAM_SEEK_CUR: uBase = m_uPosition; break;
    case STREAM_SEEK_END: uBase = m_pBytes->data.size(); break;
    default: return STG_E_INVALIDFUNCTION;
    }
    const LONGLONG move = dlibMove.QuadPart;
    const HRESULT hrOutside = m_bGlobal ? STG_E_SEEKERROR : STG_E_INVALIDFUNCTION;
    const ULONGLONG uMax = m_bGlobal ? kMaxGlobalPosition : kMaxPosition;
    ULONGLONG uNew;
    if (move < 0) {
        const ULONGLONG uBack = (ULONGLONG)(-(move + 1)) + 1;
        if (uBack > uBase)
            return hrOutside;
        uNew = uBase - uBack;
    } else {
        if (uBase > uMax || (ULONGLONG)move > uMax - uBase)
            return hrOutside;
        uNew = uBase + (ULONGLONG)move;
    }
    if (uNew > m_pBytes->data.size() && KeepsItsSize())
        return STG_E_INVALIDFUNCTION;
    m_uPosition = uNew;
    if (plibNewPosition)
        plibNewPosition->QuadPart = uNew;
    return S_OK;
}

// Growing fills with zero bytes; the position does not move. A size of 4 GB
// or more gives STG_E_INVALIDFUNCTION, as streams have 32-bit sizes here.
HRESULT MemoryStream::SetSize(ULARGE_INTEGER libNewSize) {
    if (const HRESULT hrAdmit = Admit(true); FAILED(hrAdmit))
        return hrAdmit;
    if (!CanWrite())
        return STG_E_ACCESSDENIED;
    if (libNewSize.HighPart != 0)
        return STG_E_INVALIDFUNCTION;
    std::lock_guard<std::mutex> lock(m_pBytes->mutex);
    std::vector<BYTE>& data = m_pBytes->data;
    const size_t cb = libNewSize.LowPart;
    if (cb != data.size() && KeepsItsSize())
        return STG_E_INVALIDFUNCTION;
    return Guarded<HRESULT>(STG_E_MEDIUMFULL, STG_E_MEDIUMFULL, [&] {
        if (cb > data.size() && !m_pBytes->MakeRoom(cb))
            return STG_E_MEDIUMFULL;
        const bool bShrinking = cb < data.size();
        data.resize(cb);
        if (bShrinking)
            m_pBytes->Trim();
        return S_OK;
    });
}

// Copies in chunks without holding this stream's lock while the target writes,
// so the target may be this stream or one of its clones. A target that takes
// fewer bytes than a chunk ends the copy with S_OK and the counts; this
// position moves past every byte read, even those the target did not take.
HRESULT MemoryStream::CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                             ULARGE_INTEGER* pcbWritten) {
    if (pcbRead)
        pcbRead->QuadPart = 0;
    if (pcbWritten)
        pcbWritten->QuadPart = 0;
    if (const HRESULT hrAdmit = Admit(false); FAILED(hrAdmit))
        return hrAdmit;
    if (!pstm)
        return STG_E_INVALIDPOINTER;
    if (SimpleMode() != StreamOrigin::Simple::kNo)
        return STG_E_INVALIDFUNCTION;
    if (!CanRead())
        return STG_E_ACCESSDENIED;
    return ComFrame([&] {
        std::vector<BYTE> chunk;
        ULONGLONG uLeft = cb.QuadPart;
        ULONGLONG uRead = 0, uWritten = 0;
        HRESULT hr = S_OK;
        while (uLeft > 0) {
            {
                std::lock_guard<std::mutex> lock(m_pBytes->mutex);
                const std::vector<BYTE>& data = m_pBytes->data;
                const ULONGLONG uAvailable = m_uPosition < data.size() ? data.size() - m_uPosition : 0;
                const size_t n = (size_t)std::min<ULONGLONG>({uLeft, uAvailable, kCopyChunk});
                chunk.assign(data.begin() + (ptrdiff_t)m_uPosition,
                             data.begin() + (ptrdiff_t)(m_uPosition + n));
                m_uPosition += n;
            }
            if (chunk.empty())
                break;
            uRead += chunk.size();
            uLeft -= chunk.size();
            ULONG cbWritten = 0;
            hr = pstm->Write(chunk.data(), (ULONG)chunk.size(), &cbWritten);
            uWritten += cbWritten;
            if (FAILED(hr))
                break;
            if (cbWritten < chunk.size())
                break;
        }
        if (pcbRead)
            pcbRead->QuadPart = uRead;
        if (pcbWritten)
            pcbWritten->QuadPart = uWritten;
        return hr;
    });
}

HRESULT MemoryStream::Commit(DWORD) { return Admit(false); }

HRESULT MemoryStream::Revert() { return Admit(false); }

HRESULT MemoryStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    const HRESULT hr = Admit(false);
    return FAILED(hr) ? hr : STG_E_INVALIDFUNCTION;
}

HRESULT MemoryStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    const HRESULT hr = Admit(false);
    return FAILED(hr) ? hr : STG_E_INVALIDFUNCTION;
}

// The name is the element's for a stream of a storage, empty otherwise; a
// simple-mode stream gives none (STG_E_INVALIDFLAG without STATFLAG_NONAME).
HRESULT MemoryStream::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
    if (const HRESULT hrAdmit = Admit(false); FAILED(hrAdmit))
        return hrAdmit;
    if (pstatstg && grfStatFlag != STATFLAG_NONAME && SimpleMode() != StreamOrigin::Simple::kNo)
        return STG_E_INVALIDFLAG;
    return StatElement(pstatstg, grfStatFlag, m_pOrigin.get(), STGTY_STREAM, m_grfMode,
                       [&](STATSTG& stat) {
                           std::lock_guard<std::mutex> lock(m_pBytes->mutex);
                           stat.cbSize.QuadPart = m_pBytes->data.size();
                       });
}

// The clone shares the bytes and starts at this stream's position.
HRESULT MemoryStream::Clone(IStream** ppstm) {
    if (!ppstm)
        return STG_E_INVALIDPOINTER;
    *ppstm = nullptr;
    if (const HRESULT hrAdmit = Admit(false); FAILED(hrAdmit))
        return hrAdmit;
    if (SimpleMode() != StreamOrigin::Simple::kNo)
        return STG_E_INVALIDFUNCTION;
    return ComFrame([&] {
        ULONGLONG uPosition;
        {
            std::lock_guard<std::mutex> lock(m_pBytes->mutex);
            uPosition = m_uPosition;
        }
        *ppstm = new MemoryStream(m_pBytes, m_grfMode, m_pOrigin, m_bGlobal, uPosition);
        return S_OK;
    });
}

}  // namespace win32

STDAPI CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
    if (!ppstm)
        return E_INVALIDARG;
    *ppstm = nullptr;
    return win32::MakeOnGlobal(hGlobal, fDeleteOnRelease, [&](std::shared_ptr<win32::GlobalOwner> pOwner) {
        std::shared_ptr<win32::GlobalBytes> pBytes = pOwner->Bytes();
        return win32::MemoryStream::CreateOnGlobal(std::move(pBytes), std::move(pOwner), ppstm);
    });
}

STDAPI GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal) {
    if (!phglobal)
        return E_INVALIDARG;
    *phglobal = nullptr;
    win32::MemoryStream* pStream = win32::MemoryStream::FromInterface(pstm);
    auto* pOwner = pStream ? dynamic_cast<const win32::GlobalOwner*>(pStream->Origin()) : nullptr;
    if (!pOwner)
        return E_INVALIDARG;
    *phglobal = pOwner->Handle();
    return S_OK;
}
