// The C++ face's failures and references: Error, the exception that carries a
// failed result and where it happened; Check, which raises it; and Ref, the
// handle that holds one reference on an interface. Part of cuemark.hpp.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "cuemark/cuemark.h"
#include "cuemark/result_meaning.h"

namespace cuemark {

// A failed result, with where it happened: what() reads
// "SetStart: 0x804D000F CM_E_NOROOM: no room: ...".
class Error : public std::runtime_error {
public:
    Error(HRESULT hr, const std::string& where)
        : std::runtime_error(where + ": " + DescribeResult(hr)), m_hr(hr) {}
    HRESULT Result() const noexcept { return m_hr; }
    std::string Meaning() const { return ResultMeaning(m_hr); }

private:
    HRESULT m_hr;
};

// Throws Error for a result with the failure bit; returns the result otherwise.
inline HRESULT Check(HRESULT hr, const char* where) {
    if (FAILED(hr))
        throw Error(hr, where);
    return hr;
}
inline HRESULT Check(HRESULT hr, const std::string& where) {
    if (FAILED(hr))
        throw Error(hr, where);
    return hr;
}

// The interface identifier of each interface a handle can hold.
inline const IID& IidOf(IUnknown*) { return IID_IUnknown; }
inline const IID& IidOf(ICuemark*) { return IID_ICuemark; }
inline const IID& IidOf(IEnumCuemark*) { return IID_IEnumCuemark; }
inline const IID& IidOf(ICuemarkChildren*) { return IID_ICuemarkChildren; }
inline const IID& IidOf(ICuemarkLinks*) { return IID_ICuemarkLinks; }
inline const IID& IidOf(IPersistStream*) { return IID_IPersistStream; }
inline const IID& IidOf(IPersistStorage*) { return IID_IPersistStorage; }
inline const IID& IidOf(IStream*) { return IID_IStream; }
inline const IID& IidOf(IStorage*) { return IID_IStorage; }
inline const IID& IidOf(IClassFactory*) { return IID_IClassFactory; }
inline const IID& IidOf(IDispatch*) { return IID_IDispatch; }

// Holds one reference on an interface and releases it at the end. Attach adopts
// a reference the caller already owns; Retain adds one.
template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref& other) noexcept : m_p(other.m_p) {
        if (m_p)
            m_p->AddRef();
    }
    Ref(Ref&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~Ref() { Reset(); }

    static Ref Attach(T* p) noexcept {
        Ref ref;
        ref.m_p = p;
        return ref;
    }
    static Ref Retain(T* p) noexcept {
        if (p)
            p->AddRef();
        return Attach(p);
    }

    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    // Releases what it held and gives the place for an out-parameter.
    T** Put() noexcept {
        Reset();
        return &m_p;
    }
    void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }
    // Gives up the reference without releasing it.
    T* Detach() noexcept { return std::exchange(m_p, nullptr); }
    void Reset() noexcept {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }

    // QueryInterface for U: an empty handle when the object does not have it.
    template <class U>
    Ref<U> TryAs() const noexcept {
        Ref<U> out;
        if (m_p)
            m_p->QueryInterface(IidOf(static_cast<U*>(nullptr)), out.PutVoid());
        return out;
    }
    // QueryInterface for U; throws Error when the object does not have it.
    template <class U>
    Ref<U> As() const {
        Ref<U> out;
        HRESULT hr =
            m_p ? m_p->QueryInterface(IidOf(static_cast<U*>(nullptr)), out.PutVoid()) : E_POINTER;
        if (FAILED(hr) || !out)
            throw Error(FAILED(hr) ? hr : E_NOINTERFACE, "QueryInterface");
        return out;
    }

private:
    T* m_p = nullptr;
};

}  // namespace cuemark
