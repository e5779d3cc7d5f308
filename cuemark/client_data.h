// A cuemark's client data block: opaque bytes on the C heap, allocated behind a
// hook that lets tests make it fail. cClientData is the one owner of a block:
// every block is allocated through the hook and freed with std::free, by the
// owner alone.
#pragma once

#include <windows.h>

#include <cstddef>

// An allocator of client data blocks: cb bytes that std::free can release, or
// NULL when it refuses.
using ClientDataAllocator = void* (*)(size_t cb);

// cb bytes from the current allocator (std::malloc unless replaced); NULL when
// it refuses.
void* AllocateClientData(size_t cb);
// Replaces the allocator and returns the previous one; NULL restores std::malloc.
ClientDataAllocator SetClientDataAllocator(ClientDataAllocator pfnAllocate);

class cClientData {
public:
    cClientData() = default;
    ~cClientData() { Reset(); }
    cClientData(const cClientData&) = delete;
    cClientData& operator=(const cClientData&) = delete;
    cClientData(cClientData&& other) noexcept;
    cClientData& operator=(cClientData&& other) noexcept;

    // Frees the block held and takes a new one of cb bytes, their content
    // unset (cb 0: none). When the allocator refuses, holds none and answers false.
    bool Allocate(ULONG cb);
    // The same, holding a copy of the cb bytes at pData.
    bool Assign(const void* pData, ULONG cb);
    void Reset();

    BYTE* Get() const { return m_pData; }
    ULONG Size() const { return m_cbData; }

private:
    BYTE* m_pData = nullptr;
    ULONG m_cbData = 0;
};
