// cTargetRef: holds one counted reference on a command target (a cuemark or an
// enumerator) and releases it when it goes out of scope, so that an object made
// in the middle of a method is freed on every early return and every exception.
#pragma once

#include "framework/cmdtarget.h"

template <class T>
class cTargetRef {
public:
    cTargetRef() = default;
    ~cTargetRef() { Reset(); }
    cTargetRef(const cTargetRef&) = delete;
    cTargetRef& operator=(const cTargetRef&) = delete;

    // Adopts a reference the caller holds (such as the creation reference).
    static cTargetRef Attach(T* p) {
        cTargetRef ref;
        ref.m_p = p;
        return ref;
    }
    // Adds a reference of its own.
    static cTargetRef Retain(T* p) {
        if (p != nullptr)
            p->ExternalAddRef();
        return Attach(p);
    }
    cTargetRef(cTargetRef&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    cTargetRef& operator=(cTargetRef&& other) noexcept {
        if (this != &other) {
            Reset();
            m_p = other.Detach();
        }
        return *this;
    }

    // Gives the reference back to the caller; the holder is empty afterwards.
    T* Detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    void Reset() {
        T* p = Detach();
        if (p != nullptr)
            p->ExternalRelease();
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};
