// IPersist, IPersistStream and IPersistStorage in the standard slot order, and
// the OLE helpers that save and load an object with its class identifier.
#pragma once

#include "win32/storage.h"

extern "C" const IID IID_IPersist;
extern "C" const IID IID_IPersistStream;
extern "C" const IID IID_IPersistStorage;

struct IPersist : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) = 0;
};

struct IPersistStream : IPersist {
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IStream* pStm) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL fClearDirty) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;
};
typedef IPersistStream* LPPERSISTSTREAM;

struct IPersistStorage : IPersist {
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE InitNew(IStorage* pStg) = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IStorage* pStg) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(IStorage* pStgSave, BOOL fSameAsLoad) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage* pStgNew) = 0;
    virtual HRESULT STDMETHODCALLTYPE HandsOffStorage() = 0;
};

STDAPI ReadClassStm(LPSTREAM pStm, CLSID* pclsid);
STDAPI WriteClassStm(LPSTREAM pStm, REFCLSID rclsid);
// Writes the object's class identifier, then calls its IPersistStream::Save.
STDAPI OleSaveToStream(LPPERSISTSTREAM pPStm, LPSTREAM pStm);
// Reads a class identifier, creates that object, asks it for iidInterface and
// calls its IPersistStream::Load; each step's failure is returned as it is.
STDAPI OleLoadFromStream(LPSTREAM pStm, REFIID iidInterface, void** ppvObj);
