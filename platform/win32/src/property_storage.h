// The property set storage of a storage, as the storage's QueryInterface and
// StgCreatePropSetStg hand it out.
#pragma once

#include <windows.h>

namespace win32 {

// An IPropertySetStorage over pStorage (which it holds) in *ppv: it shares
// pIdentity's identity (QueryInterface goes there for other interfaces), or
// has its own when pIdentity is null.
HRESULT NewPropertySetStorage(IStorage* pStorage, IUnknown* pIdentity, void** ppv);

}  // namespace win32
