// What the fuzz targets, their replay and the seed writer share: they act as a
// host does, through the class object and the interfaces only. A broken
// promise ends the process with a message (std::abort), which libFuzzer and
// the replay test both report with the input that caused it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <cuemark/cuemark.h>

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
extern "C" HRESULT DllCanUnloadNow();

namespace fuzz_host {

using Bytes = std::vector<BYTE>;

[[noreturn]] inline void Fail(const char* what, HRESULT hr = S_OK) {
    std::fprintf(stderr, "fuzz target: %s (0x%08X)\n", what, (unsigned)hr);
    std::abort();
}

// Holds one interface reference and gives it back at its end.
template <class T>
class cRef {
public:
    cRef() = default;
    explicit cRef(T* p) : m_p(p) {}
    cRef(const cRef&) = delete;
    cRef& operator=(const cRef&) = delete;
    ~cRef() { Reset(); }
    void Reset() {
        if (m_p != nullptr)
            m_p->Release();
        m_p = nullptr;
    }
    T** Put() {
        Reset();
        return &m_p;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

// A new cuemark through the class object; NULL only when memory ran out.
inline ICuemark* NewCuemark() {
    cRef<IClassFactory> factory;
    HRESULT hr = DllGetClassObject(CLSID_Cuemark, IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr))
        Fail("no class object", hr);
    ICuemark* p = nullptr;
    hr = factory->CreateInstance(nullptr, IID_ICuemark, reinterpret_cast<void**>(&p));
    if (FAILED(hr) && hr != E_OUTOFMEMORY)
        Fail("CreateInstance", hr);
    return p;
}

template <class T>
T* Query(IUnknown* p, REFIID riid) {
    T* pResult = nullptr;
    HRESULT hr = p->QueryInterface(riid, reinterpret_cast<void**>(&pResult));
    if (hr != S_OK || pResult == nullptr)
        Fail("QueryInterface of an interface every cuemark answers", hr);
    return pResult;
}

// Moves to the start, the end or nowhere (STREAM_SEEK_SET, _END, _CUR) and
// returns the position reached.
inline size_t SeekTo(IStream* pStm, DWORD dwOrigin) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    ULARGE_INTEGER pos;
    pos.QuadPart = 0;
    pStm->Seek(zero, dwOrigin, &pos);
    return (size_t)pos.QuadPart;
}

// A memory stream holding the bytes, positioned at 0.
inline IStream* StreamOn(const BYTE* pData, size_t nSize) {
    IStream* pStm = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &pStm)))
        Fail("no memory stream");
    ULONG nWritten = 0;
    if (nSize != 0 && (FAILED(pStm->Write(pData, (ULONG)nSize, &nWritten)) || nWritten != nSize))
        Fail("memory stream write");
    SeekTo(pStm, STREAM_SEEK_SET);
    return pStm;
}

// The stream's whole content; its position is left at the end.
inline Bytes StreamBytes(IStream* pStm) {
    Bytes bytes(SeekTo(pStm, STREAM_SEEK_END));
    SeekTo(pStm, STREAM_SEEK_SET);
    ULONG nRead = 0;
    if (!bytes.empty() && (FAILED(pStm->Read(bytes.data(), (ULONG)bytes.size(), &nRead)) ||
                           nRead != bytes.size()))
        Fail("memory stream read");
    return bytes;
}

// The record of p through IPersistStream, or an empty vector when the save
// reports a failure (a tree deeper than the format allows, an attached object
// that cannot save itself). Any other answer breaks the protocol.
inline Bytes SaveBytes(IUnknown* p, HRESULT* phr = nullptr) {
    cRef<IPersistStream> persist(Query<IPersistStream>(p, IID_IPersistStream));
    cRef<IStream> stm(StreamOn(nullptr, 0));
    HRESULT hr = persist->Save(stm.Get(), FALSE);
    if (phr != nullptr)
        *phr = hr;
    if (hr != S_OK && !FAILED(hr))
        Fail("IPersistStream::Save gave a success other than S_OK", hr);
    return hr == S_OK ? StreamBytes(stm.Get()) : Bytes();
}

// Loads pStm into p through IPersistStream: S_OK or a failure, nothing else.
inline HRESULT LoadFrom(IUnknown* p, IStream* pStm) {
    cRef<IPersistStream> persist(Query<IPersistStream>(p, IID_IPersistStream));
    HRESULT hr = persist->Load(pStm);
    if (hr != S_OK && !FAILED(hr))
        Fail("IPersistStream::Load gave a success other than S_OK", hr);
    return hr;
}

// Once every reference is given back, the module holds no cuemark and no
// enumerator: it may unload.
inline void CheckNothingAlive() {
    if (DllCanUnloadNow() != S_OK)
        Fail("a cuemark or an enumerator outlived its last reference");
}

inline VARIANT Seconds(double dSeconds) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = dSeconds;
    return v;
}

// A stream of a few bytes the targets read their choices from; zeros once the
// bytes run out.
class cChoices {
public:
    cChoices(const BYTE* p, size_t n) : m_p(p), m_n(n) {}
    BYTE Byte() { return m_i < m_n ? m_p[m_i++] : 0; }
    ULONG Below(ULONG nLimit) { return nLimit == 0 ? 0 : Byte() % nLimit; }
    bool Empty() const { return m_i >= m_n; }

private:
    const BYTE* m_p;
    size_t m_n;
    size_t m_i = 0;
};

}  // namespace fuzz_host
