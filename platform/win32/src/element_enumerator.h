// ElementEnumerator: the IEnumSTATSTG of a storage's elements.
#pragma once

#include <mutex>
#include <string>

#include <windows.h>

#include "com_ptr.h"
#include "counted_object.h"

namespace win32 {

class MemoryStorage;

// Walks the elements of a storage, which it holds, as they are at each call:
// it hands out, in compound-file order, the elements whose names come after
// the last one it handed out, so it sees elements made and destroyed after
// it was. Clones keep their own position. Names are CoTaskMemAlloc'ed for the
// caller to free. Once the storage lost its element, Next and Skip give
// STG_E_REVERTED.
class ElementEnumerator final
    : public CountedObject<ElementEnumerator, IEnumSTATSTG, &IID_IEnumSTATSTG> {
public:
    static HRESULT Create(MemoryStorage* pStorage, IEnumSTATSTG** ppenum);

    HRESULT STDMETHODCALLTYPE Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumSTATSTG** ppenum) override;

private:
    ElementEnumerator(MemoryStorage* pStorage, bool bStarted, std::u16string last);
    ~ElementEnumerator() = default;
    friend CountedObject;

    ComPtr<MemoryStorage> m_storage;
    std::mutex m_mutex;
    bool m_bStarted;       // guarded by m_mutex: something was handed out
    std::u16string m_last;  // guarded by m_mutex: the name handed out last
};

}  // namespace win32
