// The growable memory stream and CreateStreamOnHGlobal.
#include <algorithm>
#include <cstring>
#include <limits>

#include "frames.h"
#include "memory_stream.h"

namespace win32 {

namespace {

constexpr ULONGLONG kMaxPosition = (ULONGLONG)std::numeric_limits<LONGLONG>::max();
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

HRESULT MemoryStream::Create(std::shared_ptr<StreamBytes> pBytes, DWORD grfMode,
                             std::shared_ptr<StreamOrigin> pOrigin, IStream** ppstm) {
    *ppstm = nullptr;
    return ComFrame([&] {
        *ppstm = new MemoryStream(std::move(pBytes), grfMode, std::move(pOrigin), 0);
        return S_OK;
    });
}

MemoryStream::MemoryStream(std::shared_ptr<StreamBytes> pBytes, DWORD grfMode,
                           std::shared_ptr<StreamOrigin> pOrigin, ULONGLONG uPosition)
    : m_pBytes(std::move(pBytes)), m_grfMode(grfMode), m_pOrigin(std::move(pOrigin)),
      m_uPosition(uPosition) {}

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
    const BYTE* pb = static_cast<const BYTE*>(pv);
    const bool bAppending = m_uPosition == data.size();
    const HRESULT hr = Guarded<HRESULT>(STG_E_MEDIUMFULL, STG_E_MEDIUMFULL, [&] {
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

// A position that would come out negative, and an unknown origin, give
// STG_E_INVALIDFUNCTION and leave the position where it was.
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
    ULONGLONG uNew;
    if (move < 0) {
        const ULONGLONG uBack = (ULONGLONG)(-(move + 1)) + 1;
        if (uBack > uBase)
            return STG_E_INVALIDFUNCTION;
        uNew = uBase - uBack;
    } else {
        if ((ULONGLONG)move > kMaxPosition - uBase)
            return STG_E_INVALIDFUNCTION;
        uNew = uBase + (ULONGLONG)move;
    }
    m_uPosition = uNew;
    if (plibNewPosition)
        plibNewPosition->QuadPart = uNew;
    return S_OK;
}

// Growing fills with zero bytes; the position does not move.
HRESULT MemoryStream::SetSize(ULARGE_INTEGER libNewSize) {
    if (const HRESULT hrAdmit = Admit(true); FAILED(hrAdmit))
        return hrAdmit;
    if (!CanWrite())
        return STG_E_ACCESSDENIED;
    if (libNewSize.QuadPart > kMaxSize)
        return STG_E_MEDIUMFULL;
    std::lock_guard<std::mutex> lock(m_pBytes->mutex);
    return Guarded<HRESULT>(STG_E_MEDIUMFULL, STG_E_MEDIUMFULL, [&] {
        m_pBytes->data.resize((size_t)libNewSize.QuadPart);
        m_pBytes->data.shrink_to_fit();
        return S_OK;
    });
}

// Copies in chunks without holding this stream's lock while the target writes,
// so the target may be this stream or one of its clones. This position moves
// past every byte read, even when the target takes fewer.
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
            if (cbWritten < chunk.size()) {
                hr = STG_E_MEDIUMFULL;
                break;
            }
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

// The name is the element's for a stream of a storage, empty otherwise.
HRESULT MemoryStream::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
    if (const HRESULT hrAdmit = Admit(false); FAILED(hrAdmit))
        return hrAdmit;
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
    return ComFrame([&] {
        ULONGLONG uPosition;
        {
            std::lock_guard<std::mutex> lock(m_pBytes->mutex);
            uPosition = m_uPosition;
        }
        *ppstm = new MemoryStream(m_pBytes, m_grfMode, m_pOrigin, uPosition);
        return S_OK;
    });
}

}  // namespace win32

STDAPI CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
    (void)fDeleteOnRelease;
    if (!ppstm)
        return E_INVALIDARG;
    *ppstm = nullptr;
    if (hGlobal)
        return E_INVALIDARG;
    return win32::ComFrame([&] {
        return win32::MemoryStream::Create(std::make_shared<win32::StreamBytes>(), STGM_READWRITE,
                                           nullptr, ppstm);
    });
}
