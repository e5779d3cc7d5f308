// The class and interface of the small in-process server the runtime tests
// load through the registry.
#pragma once

#include <windows.h>

const CLSID CLSID_TestServerObject = {0x7A2B9C40, 0x1D3E, 0x4F50,
                                      {0x8A, 0x61, 0x0B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};
const IID IID_ITestValue = {0x7A2B9C41, 0x1D3E, 0x4F50,
                            {0x8A, 0x61, 0x0B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};

// The server's objects answer 42.
struct ITestValue : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetValue(LONG* plValue) = 0;
};
