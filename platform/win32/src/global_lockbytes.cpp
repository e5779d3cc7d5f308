// The byte array over a global memory block: CreateILockBytesOnHGlobal.
#include <algorithm>
#include <cstring>

#include "counted_object.h"
#include "frames.h"
#include "global_memory.h"

extern "C" WIN32API const IID IID_ILockBytes = {0x0000000A, 0x0000, 0x0000,
                                                {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace win32 {

namespace {

// {2B8E7C51-0D64-4F3A-B1E9-7A5C3F02D8E6}
const IID kIID_GlobalLockBytes = {0x2B8E7C51, 0x0D64, 0x4F3A, {0xB1, 0xE9, 0x7A, 0x5C, 0x3F, 0x02, 0xD8, 0xE6}};

constexpr ULONGLONG kMaxOffset = 0xFFFFFFFFu;

// Every method may be called from any thread; the block's mutex guards the
// bytes.
class GlobalLockBytes final
    : public CountedObject<GlobalLockBytes, ILockBytes, &IID_ILockBytes, &kIID_GlobalLockBytes> {
public:
    explicit GlobalLockBytes(std::shared_ptr<GlobalOwner> pOwner) : m_pOwner(std::move(pOwner)) {}

    HRESULT STDMETHODCALLTYPE ReadAt(ULARGE_INTEGER ulOffset, void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead)
            *pcbRead = 0;
        if (!pv && cb > 0)
            return STG_E_INVALIDPOINTER;
        GlobalBytes& bytes = *m_pOwner->Bytes();
        std::lock_guard<std::mutex> lock(bytes.mutex);
        ULONG cbRead = 0;
        if (ulOffset.QuadPart < bytes.data.size())
            cbRead = (ULONG)std::min<ULONGLONG>(cb, bytes.data.size() - ulOffset.QuadPart);
        if (cbRead > 0)
            std::memcpy(pv, bytes.data.data() + ulOffset.QuadPart, cbRead);
        if (pcbRead)
            *pcbRead = cbRead;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE WriteAt(ULARGE_INTEGER ulOffset, const void* pv, ULONG cb,
                                      ULONG* pcbWritten) override {
        if (pcbWritten)
            *pcbWritten = 0;
        if (!pv && cb > 0)
            return STG_E_INVALIDPOINTER;
        if (cb == 0)
            return S_OK;
        if (ulOffset.QuadPart > kMaxOffset || cb > kMaxOffset - ulOffset.QuadPart)
            return STG_E_MEDIUMFULL;
        const size_t offset = (size_t)ulOffset.QuadPart, end = offset + cb;
        GlobalBytes& bytes = *m_pOwner->Bytes();
        std::lock_guard<std::mutex> lock(bytes.mutex);
        const HRESULT hr = Guarded<HRESULT>(STG_E_MEDIUMFULL, STG_E_MEDIUMFULL, [&] {
            if (end > bytes.data.size()) {
                if (!bytes.MakeRoom(end))
                    return STG_E_MEDIUMFULL;
                bytes.data.resize(end);
            }
            return S_OK;
        });
        if (FAILED(hr))
            return hr;
        std::memcpy(bytes.data.data() + offset, pv, cb);
        if (pcbWritten)
            *pcbWritten = cb;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Flush() override { return S_OK; }

    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER cb) override {
        if (cb.HighPart != 0)
            return STG_E_INVALIDFUNCTION;
        GlobalBytes& bytes = *m_pOwner->Bytes();
        std::lock_guard<std::mutex> lock(bytes.mutex);
        return Guarded<HRESULT>(STG_E_MEDIUMFULL, STG_E_MEDIUMFULL, [&] {
            if (cb.LowPart > bytes.data.size() && !bytes.MakeRoom(cb.LowPart))
                return STG_E_MEDIUMFULL;
            const bool bShrinking = cb.LowPart < bytes.data.size();
            bytes.data.resize(cb.LowPart);
            if (bShrinking)
                bytes.Trim();
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }

    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
        return StatElement(pstatstg, grfStatFlag, m_pOwner.get(), STGTY_LOCKBYTES, STGM_READWRITE,
                           [&](STATSTG& stat) {
                               GlobalBytes& bytes = *m_pOwner->Bytes();
                               std::lock_guard<std::mutex> lock(bytes.mutex);
                               stat.cbSize.QuadPart = bytes.data.size();
                           });
    }

    const GlobalOwner& Owner() const { return *m_pOwner; }

private:
    ~GlobalLockBytes() = default;
    friend CountedObject;

    const std::shared_ptr<GlobalOwner> m_pOwner;
};

}  // namespace

}  // namespace win32

STDAPI CreateILockBytesOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPLOCKBYTES* pplkbyt) {
    if (!pplkbyt)
        return E_INVALIDARG;
    *pplkbyt = nullptr;
    return win32::MakeOnGlobal(hGlobal, fDeleteOnRelease, [&](std::shared_ptr<win32::GlobalOwner> pOwner) {
        *pplkbyt = new win32::GlobalLockBytes(std::move(pOwner));
        return S_OK;
    });
}

STDAPI GetHGlobalFromILockBytes(LPLOCKBYTES plkbyt, HGLOBAL* phglobal) {
    if (!phglobal)
        return E_INVALIDARG;
    *phglobal = nullptr;
    void* pv = nullptr;
    if (!plkbyt || FAILED(plkbyt->QueryInterface(win32::kIID_GlobalLockBytes, &pv)) || !pv)
        return E_INVALIDARG;
    auto* pBytes = static_cast<win32::GlobalLockBytes*>(static_cast<ILockBytes*>(pv));
    *phglobal = pBytes->Owner().Handle();
    pBytes->Release();
    return S_OK;
}
