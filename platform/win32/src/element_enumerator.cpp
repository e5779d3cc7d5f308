// The enumerator of a storage's elements.
#include "element_enumerator.h"

#include <cstring>

#include "frames.h"
#include "memory_stream.h"

namespace win32 {

HRESULT ElementEnumerator::Create(std::vector<ElementEntry> entries, IEnumSTATSTG** ppenum) {
    *ppenum = nullptr;
    return ComFrame([&] {
        auto pEntries = std::make_shared<const std::vector<ElementEntry>>(std::move(entries));
        *ppenum = new ElementEnumerator(std::move(pEntries), 0);
        return S_OK;
    });
}

ElementEnumerator::ElementEnumerator(std::shared_ptr<const std::vector<ElementEntry>> pEntries,
                                     size_t nPosition)
    : m_pEntries(std::move(pEntries)), m_nPosition(nPosition) {}

// S_OK when celt elements came, S_FALSE when fewer were left. When a name
// cannot be allocated nothing is handed out and the position stays.
HRESULT ElementEnumerator::Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) {
    if (pceltFetched)
        *pceltFetched = 0;
    if (!rgelt && celt > 0)
        return STG_E_INVALIDPOINTER;
    if (celt > 1 && !pceltFetched)
        return STG_E_INVALIDPARAMETER;
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::vector<ElementEntry>& entries = *m_pEntries;
    ULONG cFetched = 0;
    while (cFetched < celt && m_nPosition + cFetched < entries.size()) {
        const ElementEntry& entry = entries[m_nPosition + cFetched];
        STATSTG& stat = rgelt[cFetched];
        std::memset(&stat, 0, sizeof stat);
        stat.pwcsName = Guarded<LPOLESTR>(nullptr, nullptr, [&] { return DuplicateTaskString(entry.name); });
        if (!stat.pwcsName) {
            for (ULONG i = 0; i < cFetched; ++i) {
                CoTaskMemFree(rgelt[i].pwcsName);
                rgelt[i].pwcsName = nullptr;
            }
            return E_OUTOFMEMORY;
        }
        stat.type = entry.type;
        stat.cbSize.QuadPart = entry.cbSize;
        stat.clsid = entry.clsid;
        stat.grfStateBits = entry.grfStateBits;
        ++cFetched;
    }
    m_nPosition += cFetched;
    if (pceltFetched)
        *pceltFetched = cFetched;
    return cFetched == celt ? S_OK : S_FALSE;
}

HRESULT ElementEnumerator::Skip(ULONG celt) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t nLeft = m_pEntries->size() - m_nPosition;
    if (celt > nLeft) {
        m_nPosition = m_pEntries->size();
        return S_FALSE;
    }
    m_nPosition += celt;
    return S_OK;
}

HRESULT ElementEnumerator::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nPosition = 0;
    return S_OK;
}

HRESULT ElementEnumerator::Clone(IEnumSTATSTG** ppenum) {
    if (!ppenum)
        return STG_E_INVALIDPOINTER;
    *ppenum = nullptr;
    return ComFrame([&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        *ppenum = new ElementEnumerator(m_pEntries, m_nPosition);
        return S_OK;
    });
}

}  // namespace win32
