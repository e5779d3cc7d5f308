// Run-time class records and destructors of the exception family. The
// destructors are defined here so that this file holds the classes' virtual
// tables and type information, which the module exports.
#include "errors/exceptions.h"

#include <atomic>

// Family records: not serializable, not dynamically creatable, chained to the
// base class's record up to CObject's.
const CRuntimeClass cVelkBaseException::classcVelkBaseException = {
    "cVelkBaseException", sizeof(cVelkBaseException), NOT_SERIALIZABLE_SCHEMA, nullptr,
    &CObject::classCObject};
const CRuntimeClass cVelkFileException::classcVelkFileException = {
    "cVelkFileException", sizeof(cVelkFileException), NOT_SERIALIZABLE_SCHEMA, nullptr,
    &cVelkBaseException::classcVelkBaseException};
const CRuntimeClass cVelkResourceException::classcVelkResourceException = {
    "cVelkResourceException", sizeof(cVelkResourceException), NOT_SERIALIZABLE_SCHEMA, nullptr,
    &cVelkBaseException::classcVelkBaseException};
const CRuntimeClass cVelkUserException::classcVelkUserException = {
    "cVelkUserException", sizeof(cVelkUserException), NOT_SERIALIZABLE_SCHEMA, nullptr,
    &cVelkBaseException::classcVelkBaseException};
const CRuntimeClass cVelkDBException::classcVelkDBException = {
    "cVelkDBException", sizeof(cVelkDBException), NOT_SERIALIZABLE_SCHEMA, nullptr,
    &cVelkBaseException::classcVelkBaseException};
const CRuntimeClass cVelkOleException::classcVelkOleException = {
    "cVelkOleException", sizeof(cVelkOleException), NOT_SERIALIZABLE_SCHEMA, nullptr,
    &cVelkBaseException::classcVelkBaseException};
const CRuntimeClass cVelkOleDispatchException::classcVelkOleDispatchException = {
    "cVelkOleDispatchException", sizeof(cVelkOleDispatchException), NOT_SERIALIZABLE_SCHEMA,
    nullptr, &cVelkBaseException::classcVelkBaseException};
const CRuntimeClass cVelkMemoryException::classcVelkMemoryException = {
    "cVelkMemoryException", sizeof(cVelkMemoryException), NOT_SERIALIZABLE_SCHEMA, nullptr,
    &cVelkBaseException::classcVelkBaseException};
const CRuntimeClass cVelkArchiveException::classcVelkArchiveException = {
    "cVelkArchiveException", sizeof(cVelkArchiveException), NOT_SERIALIZABLE_SCHEMA, nullptr,
    &cVelkBaseException::classcVelkBaseException};
const CRuntimeClass cVelkNotSupportedException::classcVelkNotSupportedException = {
    "cVelkNotSupportedException", sizeof(cVelkNotSupportedException), NOT_SERIALIZABLE_SCHEMA,
    nullptr, &cVelkBaseException::classcVelkBaseException};
const CRuntimeClass cCuemarkException::classcCuemarkException = {
    "cCuemarkException", sizeof(cCuemarkException), NOT_SERIALIZABLE_SCHEMA, nullptr,
    &cVelkUserException::classcVelkUserException};

const CRuntimeClass* cVelkBaseException::GetRuntimeClass() const {
    return &classcVelkBaseException;
}
const CRuntimeClass* cVelkFileException::GetRuntimeClass() const {
    return &classcVelkFileException;
}
const CRuntimeClass* cVelkResourceException::GetRuntimeClass() const {
    return &classcVelkResourceException;
}
const CRuntimeClass* cVelkUserException::GetRuntimeClass() const {
    return &classcVelkUserException;
}
const CRuntimeClass* cVelkDBException::GetRuntimeClass() const { return &classcVelkDBException; }
const CRuntimeClass* cVelkOleException::GetRuntimeClass() const {
    return &classcVelkOleException;
}
const CRuntimeClass* cVelkOleDispatchException::GetRuntimeClass() const {
    return &classcVelkOleDispatchException;
}
const CRuntimeClass* cVelkMemoryException::GetRuntimeClass() const {
    return &classcVelkMemoryException;
}
const CRuntimeClass* cVelkArchiveException::GetRuntimeClass() const {
    return &classcVelkArchiveException;
}
const CRuntimeClass* cVelkNotSupportedException::GetRuntimeClass() const {
    return &classcVelkNotSupportedException;
}
const CRuntimeClass* cCuemarkException::GetRuntimeClass() const {
    return &classcCuemarkException;
}

cVelkBaseException::~cVelkBaseException() = default;
cVelkFileException::~cVelkFileException() = default;
cVelkResourceException::~cVelkResourceException() = default;
cVelkUserException::~cVelkUserException() = default;
cVelkDBException::~cVelkDBException() = default;
cVelkOleException::~cVelkOleException() = default;
cVelkOleDispatchException::~cVelkOleDispatchException() = default;
cVelkMemoryException::~cVelkMemoryException() = default;
cVelkArchiveException::~cVelkArchiveException() = default;
cVelkNotSupportedException::~cVelkNotSupportedException() = default;
cCuemarkException::~cCuemarkException() = default;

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
