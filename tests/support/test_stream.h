// An in-memory IStream for tests, with verbs that damage its bytes, hide its
// length or make its calls fail or fall short.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

// An IStream over a byte vector. A stream made on the stack (or as a member)
// belongs to the test, which holds its first reference and checks that every
// other one is given back; one made with Create belongs to its references and
// deletes itself at the last Release.
class cTestStream final : public IStream {
public:
    cTestStream() = default;
    explicit cTestStream(std::vector<BYTE> bytes) : m_bytes(std::move(bytes)) {}
    cTestStream(const cTestStream&) = delete;
    cTestStream& operator=(const cTestStream&) = delete;

    // A new stream with one reference, positioned at 0.
    static cTestStream* Create(std::vector<BYTE> bytes = {}) {
        cTestStream* p = new cTestStream(std::move(bytes));
        p->m_bDeleteAtLastRelease = true;
        return p;
    }

    // Verbs.
    void SetBytes(std::vector<BYTE> bytes) {
        m_bytes = std::move(bytes);
        m_nPos = 0;
    }
    void Append(const std::vector<BYTE>& bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    void Truncate(size_t n) { m_bytes.resize(std::min(n, m_bytes.size())); }
    void CorruptByte(size_t i) { m_bytes.at(i) ^= 0xFF; }
    void CorruptByte(size_t i, BYTE value) { m_bytes.at(i) = value; }
    void Rewind() { m_nPos = 0; }
    // Stat fails with STG_E_INVALIDFUNCTION.
    void FailStat() { m_hrStat = STG_E_INVALIDFUNCTION; }
    // Stat fails with E_NOTIMPL while bHide holds: the length cannot be told.
    void HideLength(bool bHide = true) { m_hrStat = bHide ? E_NOTIMPL : S_OK; }
    // Every later call of that kind fails with hr (S_OK: succeeds again).
    void FailReads(HRESULT hr) { m_hrRead = hr; }
    void FailWrites(HRESULT hr) { m_hrWrite = hr; }
    void FailSeeks(HRESULT hr) { m_hrSeek = hr; }
    void FailCommits(HRESULT hr) { m_hrCommit = hr; }
    // Stat reports n bytes, whatever the stream holds.
    void ClaimLength(ULONGLONG n) { m_nClaimedLength = n; }
    // Read call number nCall from now (0 for the next) fails with hr, or with
    // S_OK hands out nothing; the calls before and after it work.
    void FailReadCall(int nCall, HRESULT hr) {
        m_nReadCallsToFailure = nCall;
        m_hrReadCall = hr;
    }
    // Each Read hands out at most n bytes.
    void LimitEachReadTo(ULONG n) { m_nReadLimit = n; }
    // Writes succeed but store nothing and report 0 bytes written.
    void WriteNothing() { m_bWriteNothing = true; }

    // Observations.
    std::vector<BYTE>& Data() { return m_bytes; }
    const std::vector<BYTE>& Data() const { return m_bytes; }
    size_t Position() const { return m_nPos; }
    ULONG References() const { return m_nRefs; }
    int Commits() const { return m_nCommits; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRefs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --m_nRefs;
        if (n == 0 && m_bDeleteAtLastRelease)
            delete this;
        return n;
    }

    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead != nullptr)
            *pcbRead = 0;
        if (FAILED(m_hrRead))
            return m_hrRead;
        if (m_nReadCallsToFailure >= 0 && m_nReadCallsToFailure-- == 0)
            return m_hrReadCall;
        size_t nLeft = m_nPos < m_bytes.size() ? m_bytes.size() - m_nPos : 0;
        ULONG n = (ULONG)std::min<size_t>({cb, nLeft, m_nReadLimit});
        if (n != 0)
            std::memcpy(pv, m_bytes.data() + m_nPos, n);
        m_nPos += n;
        if (pcbRead != nullptr)
            *pcbRead = n;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten != nullptr)
            *pcbWritten = 0;
        if (FAILED(m_hrWrite))
            return m_hrWrite;
        if (m_bWriteNothing)
            return S_OK;
        if (m_bytes.size() < m_nPos + cb)
            m_bytes.resize(m_nPos + cb);
        if (cb != 0)
            std::memcpy(m_bytes.data() + m_nPos, pv, cb);
        m_nPos += cb;
        if (pcbWritten != nullptr)
            *pcbWritten = cb;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                   ULARGE_INTEGER* plibNewPosition) override {
        if (FAILED(m_hrSeek))
            return m_hrSeek;
        LONGLONG base = dwOrigin == STREAM_SEEK_SET   ? 0
                        : dwOrigin == STREAM_SEEK_CUR ? (LONGLONG)m_nPos
                                                      : (LONGLONG)m_bytes.size();
        if (dwOrigin > STREAM_SEEK_END || base + dlibMove.QuadPart < 0)
            return STG_E_INVALIDFUNCTION;
        m_nPos = (size_t)(base + dlibMove.QuadPart);
        if (plibNewPosition != nullptr)
            plibNewPosition->QuadPart = m_nPos;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) override {
        m_bytes.resize((size_t)libNewSize.QuadPart);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                     ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
        ++m_nCommits;
        return m_hrCommit;
    }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD) override {
        if (FAILED(m_hrStat))
            return m_hrStat;
        std::memset(pstatstg, 0, sizeof *pstatstg);
        pstatstg->type = STGTY_STREAM;
        pstatstg->cbSize.QuadPart = m_nClaimedLength != (ULONGLONG)-1 ? m_nClaimedLength : m_bytes.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override {
        if (ppstm != nullptr)
            *ppstm = nullptr;
        return E_NOTIMPL;
    }

private:
    std::vector<BYTE> m_bytes;
    size_t m_nPos = 0;
    ULONG m_nRefs = 1;  // the first: the test's own, or the creator's
    bool m_bDeleteAtLastRelease = false;
    int m_nCommits = 0;
    ULONG m_nReadLimit = 0xFFFFFFFF;
    ULONGLONG m_nClaimedLength = (ULONGLONG)-1;  // -1: the true length
    int m_nReadCallsToFailure = -1;                // -1: none
    HRESULT m_hrReadCall = S_OK;
    bool m_bWriteNothing = false;
    HRESULT m_hrStat = S_OK;
    HRESULT m_hrRead = S_OK;
    HRESULT m_hrWrite = S_OK;
    HRESULT m_hrSeek = S_OK;
    HRESULT m_hrCommit = S_OK;
};
