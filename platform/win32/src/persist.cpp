// Class identifiers in streams, and saving and loading an object together with
// its class identifier.
#include "com_ptr.h"
#include "frames.h"

namespace {

using win32::ComPtr;

// The 16 bytes of a GUID as it lies in memory: Data1, Data2 and Data3
// little-endian, then Data4.
void GuidToBytes(REFCLSID guid, BYTE bytes[16]) {
    for (int i = 0; i < 4; ++i)
        bytes[i] = (BYTE)(guid.Data1 >> (8 * i));
    bytes[4] = (BYTE)guid.Data2;
    bytes[5] = (BYTE)(guid.Data2 >> 8);
    bytes[6] = (BYTE)guid.Data3;
    bytes[7] = (BYTE)(guid.Data3 >> 8);
    for (int i = 0; i < 8; ++i)
        bytes[8 + i] = guid.Data4[i];
}

CLSID GuidFromBytes(const BYTE bytes[16]) {
    CLSID guid;
    guid.Data1 = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
                 (uint32_t)bytes[3] << 24;
    guid.Data2 = (uint16_t)(bytes[4] | bytes[5] << 8);
    guid.Data3 = (uint16_t)(bytes[6] | bytes[7] << 8);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = bytes[8 + i];
    return guid;
}

}  // namespace

// A write that takes fewer than 16 bytes gives STG_E_MEDIUMFULL.
STDAPI WriteClassStm(LPSTREAM pStm, REFCLSID rclsid) {
    if (!pStm)
        return E_INVALIDARG;
    BYTE bytes[16];
    GuidToBytes(rclsid, bytes);
    ULONG cbWritten = 0;
    const HRESULT hr = pStm->Write(bytes, sizeof bytes, &cbWritten);
    if (FAILED(hr))
        return hr;
    return cbWritten == sizeof bytes ? S_OK : STG_E_MEDIUMFULL;
}

// A read that finds fewer than 16 bytes gives STG_E_READFAULT; on any
// failure *pclsid is CLSID_NULL.
STDAPI ReadClassStm(LPSTREAM pStm, CLSID* pclsid) {
    if (!pStm || !pclsid)
        return E_INVALIDARG;
    BYTE bytes[16];
    ULONG cbRead = 0;
    const HRESULT hr = pStm->Read(bytes, sizeof bytes, &cbRead);
    if (FAILED(hr) || cbRead != sizeof bytes) {
        *pclsid = CLSID_NULL;
        return FAILED(hr) ? hr : STG_E_READFAULT;
    }
    *pclsid = GuidFromBytes(bytes);
    return S_OK;
}

// Without an object, CLSID_NULL is written alone.
STDAPI OleSaveToStream(LPPERSISTSTREAM pPStm, LPSTREAM pStm) {
    if (!pStm)
        return E_INVALIDARG;
    if (!pPStm)
        return WriteClassStm(pStm, CLSID_NULL);
    CLSID clsid;
    HRESULT hr = pPStm->GetClassID(&clsid);
    if (FAILED(hr))
        return hr;
    hr = WriteClassStm(pStm, clsid);
    if (FAILED(hr))
        return hr;
    return pPStm->Save(pStm, TRUE);
}

// The object is made in process (CLSCTX_INPROC_SERVER); what was made is
// released again when a later step fails.
STDAPI OleLoadFromStream(LPSTREAM pStm, REFIID iidInterface, void** ppvObj) {
    if (!ppvObj)
        return E_INVALIDARG;
    *ppvObj = nullptr;
    if (!pStm)
        return E_INVALIDARG;
    return win32::ComFrame([&] {
        CLSID clsid;
        HRESULT hr = ReadClassStm(pStm, &clsid);
        if (FAILED(hr))
            return hr;
        ComPtr<IUnknown> pObject;
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, pObject.PutVoid());
        if (FAILED(hr))
            return hr;
        ComPtr<IUnknown> pAsked;
        hr = pObject->QueryInterface(iidInterface, pAsked.PutVoid());
        if (FAILED(hr))
            return hr;
        ComPtr<IPersistStream> pPersist;
        hr = pObject->QueryInterface(IID_IPersistStream, pPersist.PutVoid());
        if (FAILED(hr))
            return hr;
        hr = pPersist->Load(pStm);
        if (FAILED(hr))
            return hr;
        *ppvObj = pAsked.Detach();
        return S_OK;
    });
}
