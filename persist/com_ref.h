// cComRef: holds one counted reference to a COM interface and releases it when
// it goes. Taking a reference over (Attach) and adding one (Retain) are
// explicit; Out() releases what is held and lends the slot to a call that
// hands out a new reference.
#pragma once

template <class T>
class cComRef {
public:
    cComRef() = default;
    ~cComRef() { Reset(); }
    cComRef(const cComRef&) = delete;
    cComRef& operator=(const cComRef&) = delete;

    void Attach(T* p) {  // takes over p's reference
        Reset();
        m_p = p;
    }
    void Retain(T* p) {  // adds a reference of its own
        if (p != nullptr)
            p->AddRef();
        Reset();
        m_p = p;
    }
    T* Detach() {  // gives the reference to the caller
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    void Reset() {
        T* p = m_p;
        m_p = nullptr;
        if (p != nullptr)
            p->Release();
    }
    T** Out() {
        Reset();
        return &m_p;
    }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};
