// Calls as a host makes them, through the class object and the interfaces
// only, for the fuzz targets, the seed writer and the reliability tests. A
// broken promise of the protocol ends the process with a message
// (std::abort), which libFuzzer, the replay test and CTest all report.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <cuemark/cuemark.h>

#include "support/host_values.h"

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
extern "C" HRESULT DllCanUnloadNow();

namespace host {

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
    cRef(cRef&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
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

inline IClassFactory* CuemarkClassObject() {
    IClassFactory* pFactory = nullptr;
    HRESULT hr = DllGetClassObject(CLSID_Cuemark, IID_IClassFactory, (void**)&pFactory);
    if (FAILED(hr))
        Fail("no class object", hr);
    return pFactory;
}

// A new cuemark through the class object; NULL only when memory ran out. The
// first call registers the class object with the COM runtime, as the host of
// a registered server finds it, so that an attached cuemark loads back.
inline ICuemark* NewCuemark() {
    static const DWORD s_dwRegistration = [] {
        // The system's runtime takes class objects from initialised threads
        // only: this one joins the process's multithreaded apartment for good.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        cRef<IClassFactory> factory(CuemarkClassObject());
        DWORD dw = 0;
        HRESULT hr = CoRegisterClassObject(CLSID_Cuemark, factory.Get(), CLSCTX_INPROC_SERVER,
                                           REGCLS_MULTIPLEUSE, &dw);
        if (FAILED(hr))
            Fail("CoRegisterClassObject", hr);
        return dw;
    }();
    (void)s_dwRegistration;
    cRef<IClassFactory> factory(CuemarkClassObject());
    ICuemark* p = nullptr;
    HRESULT hr = factory->CreateInstance(nullptr, IID_ICuemark, reinterpret_cast<void**>(&p));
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

// Everything a host can read of p and the tree below it except the IDs: the
// fields, the data, the flags, whether an object is attached, the links (by
// their targets' names), the children and the sub-events in order. Trees with
// the same description differ at most in their IDs. A copy has no links: its
// description leaves them out with bLinks false. With pTimes, the starts and
// durations go there instead of into the text (a save and a load may move a
// time by a tick: seconds are stored, ticks held).
inline std::string Describe(ICuemark* p, bool bLinks = true,
                            std::vector<double>* pTimes = nullptr, int nDepth = 0) {
    if (nDepth > 300)
        Fail("a tree deeper than any that can be saved");
    std::string s = "{";
    auto text = [&](HRESULT (STDMETHODCALLTYPE ICuemark::*get)(BSTR*)) {
        BSTR b = nullptr;
        HRESULT hr = (p->*get)(&b);
        if (b != nullptr)
            s.append(reinterpret_cast<const char*>(b), SysStringByteLen(b));
        SysFreeString(b);
        s += "|" + std::to_string(hr) + ";";
    };
    text(&ICuemark::GetName);
    text(&ICuemark::GetDescription);
    GUID type = GUID_NULL;
    p->GetTypeID(&type);
    s.append(reinterpret_cast<const char*>(&type), sizeof type);
    VARIANT v;
    VariantInit(&v);
    for (auto get : {&ICuemark::GetStart, &ICuemark::GetDuration}) {
        v.dblVal = 0;
        (p->*get)(&v);
        if (pTimes != nullptr)
            pTimes->push_back(v.dblVal);
        else
            s += std::to_string(v.dblVal) + ";";
    }
    ULONG cb = 0;
    p->GetDataSize(&cb);
    std::string data(cb, '\0');
    if (cb != 0)
        p->GetData(reinterpret_cast<BYTE*>(&data[0]), cb);
    s += std::to_string(cb) + ":" + data + ";";
    LONG flags[4] = {0, 0, 0, 0};
    p->GetInheritTiming(&flags[0]);
    p->GetSubEventsOverlap(&flags[1]);
    p->GetBoundToParent(&flags[2]);
    p->GetSubEventsOrdered(&flags[3]);
    for (LONG f : flags)
        s += f != 0 ? "1" : "0";
    {
        cRef<IUnknown> attached;
        s += p->GetAttachedObject(attached.Put()) == S_OK ? "@;" : ";";
    }
    if (bLinks) {
        cRef<ICuemarkLinks> links(Query<ICuemarkLinks>(p, IID_ICuemarkLinks));
        LONG nCount = 0;
        links->GetLinkCount(&nCount);
        s += "links " + std::to_string(nCount) + ":";
        for (LONG i = 0; i < nCount; ++i) {
            cRef<ICuemark> target;
            HRESULT hr = links->GetLink(i, target.PutVoid());
            BSTR b = nullptr;
            if (target)
                target->GetName(&b);
            s += std::to_string(hr) + (b != nullptr ? "=" : "");
            if (b != nullptr)
                s.append(reinterpret_cast<const char*>(b), SysStringByteLen(b));
            SysFreeString(b);
            s += ",";
        }
    }
    {
        cRef<IEnumCuemark> e;
        if (p->EnumSubEvents(e.Put()) == CM_S_OK) {
            s += " subs:";
            for (int i = 0; i < 10000; ++i) {
                cRef<ICuemark> sub;
                if (e->NextInLevel(1, sub.Put(), nullptr) != S_OK || !sub)
                    break;
                s += Describe(sub.Get(), bLinks, pTimes, nDepth + 1);
            }
        }
    }
    {
        cRef<ICuemarkChildren> children(Query<ICuemarkChildren>(p, IID_ICuemarkChildren));
        LONG nCount = 0;
        children->GetChildCount(&nCount);
        s += " children " + std::to_string(nCount) + ":";
        for (LONG i = 0; i < nCount; ++i) {
            cRef<ICuemark> child;
            children->GetChild(i, child.PutVoid());
            s += child ? Describe(child.Get(), bLinks, pTimes, nDepth + 1) : "NULL";
        }
    }
    return s + "}";
}

// Whether the trees below a and b have the same description, their times
// within a millionth (of a second, or of their size when larger).
inline bool SameTree(ICuemark* a, ICuemark* b, bool bLinks = true) {
    std::vector<double> timesA, timesB;
    if (Describe(a, bLinks, &timesA) != Describe(b, bLinks, &timesB))
        return false;
    for (size_t i = 0; i < timesA.size(); ++i) {
        const double d = timesA[i] - timesB[i];
        const double dScale = std::max(1.0, std::max(std::abs(timesA[i]), std::abs(timesB[i])));
        const bool bBothNaN = std::isnan(timesA[i]) && std::isnan(timesB[i]);
        if (!(std::abs(d) <= 1e-6 * dScale) && timesA[i] != timesB[i] && !bBothNaN)
            return false;
    }
    return true;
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

}  // namespace host
