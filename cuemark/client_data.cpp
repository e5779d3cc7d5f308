// The allocation hook of client data blocks and their owner.
#include "cuemark/client_data.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

void* MallocClientData(size_t cb) { return std::malloc(cb); }

std::atomic<ClientDataAllocator> s_pfnAllocate{&MallocClientData};

}  // namespace

void* AllocateClientData(size_t cb) { return s_pfnAllocate.load()(cb); }

ClientDataAllocator SetClientDataAllocator(ClientDataAllocator pfnAllocate) {
    return s_pfnAllocate.exchange(pfnAllocate != nullptr ? pfnAllocate : &MallocClientData);
}

cClientData::cClientData(cClientData&& other) noexcept
    : m_pData(std::exchange(other.m_pData, nullptr)), m_cbData(std::exchange(other.m_cbData, 0)) {}

cClientData& cClientData::operator=(cClientData&& other) noexcept {
    if (this != &other) {
        Reset();
        m_pData = std::exchange(other.m_pData, nullptr);
        m_cbData = std::exchange(other.m_cbData, 0);
    }
    return *this;
}

bool cClientData::Allocate(ULONG cb) {
    Reset();
    if (cb == 0)
        return true;
    m_pData = static_cast<BYTE*>(AllocateClientData(cb));
    if (m_pData == nullptr)
        return false;
    m_cbData = cb;
    return true;
}

bool cClientData::Assign(const void* pData, ULONG cb) {
    if (!Allocate(cb))
        return false;
    if (cb != 0)
        std::memcpy(m_pData, pData, cb);
    return true;
}

void cClientData::Reset() {
    std::free(m_pData);
    m_pData = nullptr;
    m_cbData = 0;
}
