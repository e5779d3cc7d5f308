// cComPtr: the module's holder of one counted reference, on a COM interface or
// on a command target (a cuemark or an enumerator), released when it goes, so
// that an object made in the middle of a method is freed on every early return
// and every exception. Whatever keeps a reference in the module keeps it in a
// holder: the sub-event lists' nodes, the child arrays, the enumerator's
// levels, a load's objects until they have their places.
#pragma once

#include <type_traits>

#include "framework/cmdtarget.h"

// A command target is counted through ExternalAddRef/ExternalRelease, anything
// else through its IUnknown methods. Taking a reference over (Attach) and
// adding one (Retain) are explicit.
template <class T>
class cComPtr {
public:
    cComPtr() = default;
    ~cComPtr() { Reset(); }
    cComPtr(const cComPtr&) = delete;
    cComPtr& operator=(const cComPtr&) = delete;
    cComPtr(cComPtr&& other) noexcept : m_p(other.Detach()) {}
    cComPtr& operator=(cComPtr&& other) noexcept {
        if (this != &other)
            Attach(other.Detach());
        return *this;
    }

    // Adopts a reference the caller holds (such as the creation reference);
    // what was held before is released once p is in place.
    void Attach(T* p) {
        T* pOld = m_p;
        m_p = p;
        if (pOld != nullptr)
            ReleaseOf(pOld);
    }
    // Holds p with a reference of its own.
    void Retain(T* p) {
        if (p != nullptr)
            AddRefOf(p);
        Attach(p);
    }
    // Gives the reference back to the caller; the holder is empty afterwards.
    T* Detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    void Reset() {
        if (T* p = Detach())
            ReleaseOf(p);
    }
    // An out-parameter for a call that hands out a new reference: releases
    // what was held first.
    T** Put() {
        Reset();
        return &m_p;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    static void AddRefOf(T* p) {
        if constexpr (std::is_base_of_v<CCmdTarget, T>)
            p->ExternalAddRef();
        else
            p->AddRef();
    }
    static void ReleaseOf(T* p) {
        if constexpr (std::is_base_of_v<CCmdTarget, T>)
            p->ExternalRelease();
        else
            p->Release();
    }

    T* m_p = nullptr;
};

// A holder that takes over the reference the caller holds on p.
template <class T>
cComPtr<T> AdoptRef(T* p) {
    cComPtr<T> holder;
    holder.Attach(p);
    return holder;
}

// A holder with a reference of its own on p.
template <class T>
cComPtr<T> RetainRef(T* p) {
    cComPtr<T> holder;
    holder.Retain(p);
    return holder;
}
