// COM objects that tests attach to cuemarks: one with nothing but IUnknown,
// and one that saves a value through IPersistStream, with a class object that
// the COM runtime can create it from. Both count their live instances.
#pragma once

#include <windows.h>

#include <cstring>

#include "support/com_objects.h"

inline constexpr CLSID CLSID_TestValueObject = {
    0x5A0E11B4, 0x33C1, 0x4C5E, {0x8B, 0x2D, 0x61, 0x0F, 0x7E, 0x90, 0x12, 0xAB}};

class cTestObject {
public:
    static int s_nLive;
};
inline int cTestObject::s_nLive = 0;

// Answers IUnknown only.
class cPlainObject : public IUnknown, public cTestObject {
public:
    cPlainObject() { ++s_nLive; }
    virtual ~cPlainObject() { --s_nLive; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRef; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --m_nRef;
        if (n == 0)
            delete this;
        return n;
    }
    ULONG m_nRef = 1;
};

// Saves m_lValue as 4 bytes; Save answers m_hrSave when that is a failure.
class cValueObject : public IPersistStream, public cTestObject {
public:
    cValueObject() { ++s_nLive; }
    virtual ~cValueObject() { --s_nLive; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IPersistStream) {
            *ppv = static_cast<IPersistStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRef; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --m_nRef;
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override {
        *pClassID = CLSID_TestValueObject;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(IStream* pStm) override {
        ULONG cbRead = 0;
        HRESULT hr = pStm->Read(&m_lValue, sizeof m_lValue, &cbRead);
        return FAILED(hr) ? hr : cbRead == sizeof m_lValue ? S_OK : STG_E_READFAULT;
    }
    HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL) override {
        if (FAILED(m_hrSave))
            return m_hrSave;
        return pStm->Write(&m_lValue, sizeof m_lValue, nullptr);
    }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pcbSize) override {
        pcbSize->QuadPart = sizeof m_lValue;
        return S_OK;
    }
    ULONG m_nRef = 1;
    LONG m_lValue = 0;
    HRESULT m_hrSave = S_OK;
};

// Makes cValueObjects.
using cValueObjectFactory = test_com::cTestFactory<cValueObject>;
