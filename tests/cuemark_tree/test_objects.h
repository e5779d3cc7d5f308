// A COM object that tests attach to cuemarks and that saves a value through
// IPersistStream, with a class object that the COM runtime can create it from.
// Objects with nothing but IUnknown are test_com::cPlainObject.
#pragma once

#include <windows.h>

#include "support/com_objects.h"

inline constexpr CLSID CLSID_TestValueObject = {
    0x5A0E11B4, 0x33C1, 0x4C5E, {0x8B, 0x2D, 0x61, 0x0F, 0x7E, 0x90, 0x12, 0xAB}};

// Saves m_lValue as 4 bytes; Save answers m_hrSave when that is a failure.
class cValueObject : public test_com::cCountedObject<IPersistStream> {
public:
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
    LONG m_lValue = 0;
    HRESULT m_hrSave = S_OK;

protected:
    bool Answers(REFIID riid) const override {
        return riid == IID_IPersist || riid == IID_IPersistStream;
    }
};

// Makes cValueObjects.
using cValueObjectFactory = test_com::cTestFactory<cValueObject>;
