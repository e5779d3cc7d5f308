// The enumerator of a storage's elements.
#include "element_enumerator.h"

#include <cstring>

#include "frames.h"
#include "memory_storage.h"

namespace win32 {

HRESULT ElementEnumerator::Create(MemoryStorage* pStorage, IEnumSTATSTG** ppenum) {
    *ppenum = nullptr;
    return ComFrame([&] {
        *ppenum = new ElementEnumerator(pStorage, false, std::u16string());
        return S_OK;
    });
}

ElementEnumerator::ElementEnumerator(MemoryStorage* pStorage, bool bStarted, std::u16string last)
    : m_bStarted(bStarted), m_last(std::move(last)) {
    m_storage.Retain(pStorage);
}

// S_OK when celt elements came, S_FALSE when fewer were left; the STATSTGs
// not filled are zeroed. On a failure nothing is handed out and the position
// stays.
HRESULT ElementEnumerator::Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) {
    if (pceltFetched)
        *pceltFetched = 0;
    if (!rgelt && celt > 0)
        return STG_E_INVALIDPOINTER;
    if (celt > 1 && !pceltFetched)
        return STG_E_INVALIDPARAMETER;
    std::lock_guard<std::mutex> lock(m_mutex);
    HRESULT hr = S_OK;
    ULONG cFetched = 0;
    const HRESULT hrFrame = ComFrame([&] {
        bool bStarted = m_bStarted;
        std::u16string last = m_last;
        while (cFetched < celt) {
            STATSTG& stat = rgelt[cFetched];
            std::u16string name;
            hr = m_storage->EntryAfter(bStarted ? &last : nullptr, &name, &stat);
            if (hr != S_OK)
                break;
            stat.pwcsName = DuplicateTaskString(name);
            if (!stat.pwcsName) {
                hr = E_OUTOFMEMORY;
                break;
            }
            ++cFetched;
            last.swap(name);
            bStarted = true;
        }
        if (SUCCEEDED(hr)) {
            m_last.swap(last);
            m_bStarted = bStarted;
        }
        return S_OK;
    });
    if (FAILED(hrFrame))
        hr = hrFrame;
    if (FAILED(hr)) {
        for (ULONG i = 0; i < cFetched; ++i)
            CoTaskMemFree(rgelt[i].pwcsName);
        cFetched = 0;
    }
    for (ULONG i = cFetched; i < celt; ++i)
        std::memset(&rgelt[i], 0, sizeof rgelt[i]);
    if (FAILED(hr))
        return hr;
    if (pceltFetched)
        *pceltFetched = cFetched;
    return cFetched == celt ? S_OK : S_FALSE;
}

HRESULT ElementEnumerator::Skip(ULONG celt) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return ComFrame([&] {
        for (ULONG i = 0; i < celt; ++i) {
            std::u16string name;
            STATSTG stat;
            const HRESULT hr = m_storage->EntryAfter(m_bStarted ? &m_last : nullptr, &name, &stat);
            if (hr != S_OK)
                return hr;
            m_last.swap(name);
            m_bStarted = true;
        }
        return S_OK;
    });
}

HRESULT ElementEnumerator::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStarted = false;
    m_last.clear();
    return S_OK;
}

HRESULT ElementEnumerator::Clone(IEnumSTATSTG** ppenum) {
    if (!ppenum)
        return STG_E_INVALIDPOINTER;
    *ppenum = nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    return ComFrame([&] {
        *ppenum = new ElementEnumerator(m_storage.Get(), m_bStarted, m_last);
        return S_OK;
    });
}

}  // namespace win32
