// ComPtr: the counted interface reference used inside the Win32 stand-in.
#pragma once

#include <windows.h>

namespace win32 {

// Holds one reference on an interface and releases it when it goes. Taking over
// a reference (Attach) and adding one (Retain) are explicit.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : m_p(other.Detach()) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other)
            Attach(other.Detach());
        return *this;
    }
    ~ComPtr() { Reset(); }

    // Adopts p's reference: no AddRef.
    void Attach(T* p) {
        Reset();
        m_p = p;
    }
    // Holds p with a reference of its own: AddRef.
    void Retain(T* p) {
        if (p)
            p->AddRef();
        Attach(p);
    }
    // Gives the reference away; the holder is left empty.
    T* Detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    void Reset() {
        if (T* p = Detach())
            p->Release();
    }
    // An out-parameter: releases what was held first.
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

}  // namespace win32
