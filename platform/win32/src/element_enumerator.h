// ElementEnumerator: the IEnumSTATSTG of a storage's elements.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include "counted_object.h"

namespace win32 {

// What the enumerator reports of one element.
struct ElementEntry {
    std::u16string name;
    DWORD type;
    ULONGLONG cbSize;
    CLSID clsid;
    DWORD grfStateBits;
};

// Walks the elements as they were when the enumerator was made; clones share
// that list and keep their own position. Names are CoTaskMemAlloc'ed for the
// caller to free.
class ElementEnumerator final
    : public CountedObject<ElementEnumerator, IEnumSTATSTG, &IID_IEnumSTATSTG> {
public:
    static HRESULT Create(std::vector<ElementEntry> entries, IEnumSTATSTG** ppenum);

    HRESULT STDMETHODCALLTYPE Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumSTATSTG** ppenum) override;

private:
    ElementEnumerator(std::shared_ptr<const std::vector<ElementEntry>> pEntries, size_t nPosition);
    ~ElementEnumerator() = default;
    friend CountedObject;

    const std::shared_ptr<const std::vector<ElementEntry>> m_pEntries;
    std::mutex m_mutex;
    size_t m_nPosition;  // guarded by m_mutex
};

}  // namespace win32
