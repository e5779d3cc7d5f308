// The allocation hook of client data blocks.
#include "cuemark/client_data.h"

#include <atomic>
#include <cstdlib>

namespace {

void* MallocClientData(size_t cb) { return std::malloc(cb); }

std::atomic<ClientDataAllocator> s_pfnAllocate{&MallocClientData};

}  // namespace

void* AllocateClientData(size_t cb) { return s_pfnAllocate.load()(cb); }

ClientDataAllocator SetClientDataAllocator(ClientDataAllocator pfnAllocate) {
    return s_pfnAllocate.exchange(pfnAllocate != nullptr ? pfnAllocate : &MallocClientData);
}
