// Placeholder until its owner implements it; answers E_NOTIMPL.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "cuemark/cuemark_object.h"

HRESULT cCuemark::XCuemark::GetTypeID(GUID* pTypeID) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::SetTypeID(GUID typeID) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::GetID(LONG* plID) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::SetName(BSTR bstrName) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::GetName(BSTR* pbstrName) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::SetDescription(BSTR bstrDescription) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::GetDescription(BSTR* pbstrDescription) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::SetData(const BYTE* pData, ULONG cbData) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::GetData(BYTE* pBuffer, ULONG cbBuffer) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::GetDataSize(ULONG* pcbData) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::GetParent(REFIID riid, void** ppv) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::SetParent(IUnknown* pParent) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::GetStart(VARIANT* pvarStart) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::SetStart(VARIANT* pvarStart) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::GetDuration(VARIANT* pvarDuration) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::SetDuration(VARIANT* pvarDuration) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::GetInheritTiming(LONG* pbInherit) { return E_NOTIMPL; }
HRESULT cCuemark::XCuemark::SetInheritTiming(LONG bInherit) { return E_NOTIMPL; }
