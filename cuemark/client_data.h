// Allocation of a cuemark's client data block on the C heap, behind a hook that
// lets tests make it fail. The block is freed with std::free.
#pragma once

#include <cstddef>

// An allocator of client data blocks: cb bytes that std::free can release, or
// NULL when it refuses.
using ClientDataAllocator = void* (*)(size_t cb);

// cb bytes from the current allocator (std::malloc unless replaced); NULL when
// it refuses.
void* AllocateClientData(size_t cb);
// Replaces the allocator and returns the previous one; NULL restores std::malloc.
ClientDataAllocator SetClientDataAllocator(ClientDataAllocator pfnAllocate);
