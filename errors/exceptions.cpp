// Run-time class records of the exception family. GetRuntimeClass is each
// class's first virtual function defined out of line, so this file holds the
// classes' virtual tables and type information, which the module exports.
#include "errors/exceptions.h"

#include <atomic>

IMPLEMENT_DYNAMIC(cVelkBaseException, CObject)
IMPLEMENT_DYNAMIC(cVelkFileException, cVelkBaseException)
IMPLEMENT_DYNAMIC(cVelkResourceException, cVelkBaseException)
IMPLEMENT_DYNAMIC(cVelkUserException, cVelkBaseException)
IMPLEMENT_DYNAMIC(cVelkDBException, cVelkBaseException)
IMPLEMENT_DYNAMIC(cVelkOleException, cVelkBaseException)
IMPLEMENT_DYNAMIC(cVelkOleDispatchException, cVelkBaseException)
IMPLEMENT_DYNAMIC(cVelkMemoryException, cVelkBaseException)
IMPLEMENT_DYNAMIC(cVelkArchiveException, cVelkBaseException)
IMPLEMENT_DYNAMIC(cVelkNotSupportedException, cVelkBaseException)
IMPLEMENT_DYNAMIC(cCuemarkException, cVelkUserException)

namespace {

// The memory exceptions kept in reserve: raw storage, constructed when handed
// out, each with a flag that tells whether it is in flight.
const int kReservedMemoryExceptions = 8;
alignas(cVelkMemoryException) unsigned char
    s_reserve[kReservedMemoryExceptions][sizeof(cVelkMemoryException)];
std::atomic<bool> s_bReserveInUse[kReservedMemoryExceptions];

int ReserveSlotOf(const void* p) {
    for (int i = 0; i < kReservedMemoryExceptions; ++i)
        if (p == s_reserve[i])
            return i;
    return -1;
}

}  // namespace

void* cVelkMemoryException::operator new(size_t nSize) { return ::operator new(nSize); }

void* cVelkMemoryException::operator new(size_t nSize, const std::nothrow_t&) noexcept {
    return ::operator new(nSize, std::nothrow);
}

void cVelkMemoryException::operator delete(void* p) noexcept {
    const int nSlot = ReserveSlotOf(p);
    if (nSlot >= 0)
        s_bReserveInUse[nSlot].store(false);
    else
        ::operator delete(p);
}

void ThrowOutOfMemory() {
    cVelkMemoryException* pException = new (std::nothrow) cVelkMemoryException();
    for (int i = 0; pException == nullptr && i < kReservedMemoryExceptions; ++i)
        if (!s_bReserveInUse[i].exchange(true))
            pException = new (static_cast<void*>(s_reserve[i])) cVelkMemoryException();
    if (pException == nullptr)
        throw std::bad_alloc();
    throw pException;
}
