// The library's exception family: a root that carries one signed 32-bit code,
// one member for each kind of class-library exception, and cCuemarkException
// for the event lists' own failures.
//
// Family objects are made with new and thrown as pointers to their own class
// (`throw new cVelkMemoryException()`); the handler that ends the flight reads
// GetCode and deletes the object. The family does not derive from CException:
// a handler for CException pointers never sees a family object.
//
// Every class is exported, so that sibling libraries can catch the
// cVelkBaseException pointers raised by the module's translators. Each has a
// run-time class record (not serializable, chained to its base's) and adds no
// field: every member has the size of the root.
#pragma once

#include <windows.h>

#include <cstddef>
#include <new>

#include "cuemark/export.h"
#include "framework/object.h"

class CUEMARK_EXPORT cVelkBaseException : public CObject {
    DECLARE_DYNAMIC(cVelkBaseException)

    cVelkBaseException() noexcept : m_lCode(0) {}
    explicit cVelkBaseException(LONG lCode) noexcept : m_lCode(lCode) {}

    // A small system error number, or a whole COM result (negative) where one
    // is carried, such as 0x8007000E.
    LONG GetCode() const { return m_lCode; }

private:
    LONG m_lCode;
};

class CUEMARK_EXPORT cVelkFileException : public cVelkBaseException {
    DECLARE_DYNAMIC(cVelkFileException)
    using cVelkBaseException::cVelkBaseException;  // 0, or the code given
};

// Code 1812, ERROR_RESOURCE_DATA_NOT_FOUND.
class CUEMARK_EXPORT cVelkResourceException : public cVelkBaseException {
    DECLARE_DYNAMIC(cVelkResourceException)
    cVelkResourceException() noexcept : cVelkBaseException(ERROR_RESOURCE_DATA_NOT_FOUND) {}
};

// Code 1003, ERROR_CAN_NOT_COMPLETE, unless given one.
class CUEMARK_EXPORT cVelkUserException : public cVelkBaseException {
    DECLARE_DYNAMIC(cVelkUserException)
    cVelkUserException() noexcept : cVelkBaseException(ERROR_CAN_NOT_COMPLETE) {}
    explicit cVelkUserException(LONG lCode) noexcept : cVelkBaseException(lCode) {}
};

// Database failures; nothing in this library raises it.
class CUEMARK_EXPORT cVelkDBException : public cVelkBaseException {
    DECLARE_DYNAMIC(cVelkDBException)
    using cVelkBaseException::cVelkBaseException;  // 0, or the code given
};

// Carries the framework exception's status code whole.
class CUEMARK_EXPORT cVelkOleException : public cVelkBaseException {
    DECLARE_DYNAMIC(cVelkOleException)
    explicit cVelkOleException(LONG lCode) noexcept : cVelkBaseException(lCode) {}
};

class CUEMARK_EXPORT cVelkOleDispatchException : public cVelkBaseException {
    DECLARE_DYNAMIC(cVelkOleDispatchException)
    cVelkOleDispatchException() noexcept = default;
};

// Code 14, ERROR_OUTOFMEMORY.
class CUEMARK_EXPORT cVelkMemoryException : public cVelkBaseException {
    DECLARE_DYNAMIC(cVelkMemoryException)
    cVelkMemoryException() noexcept : cVelkBaseException(ERROR_OUTOFMEMORY) {}

    // A few objects are kept in reserve for when memory has run out (see
    // ThrowOutOfMemory); deleting one of them puts it back.
    static void* operator new(size_t nSize);
    static void* operator new(size_t nSize, const std::nothrow_t&) noexcept;
    static void* operator new(size_t nSize, void* pPlace) noexcept { (void)nSize; return pPlace; }
    static void operator delete(void* p) noexcept;
};

// Raises a new cVelkMemoryException; when not even that can be allocated, one
// of the objects kept in reserve, so that memory exhaustion always reaches the
// handlers as the family's memory exception. Should every reserved object be in
// flight at once, raises std::bad_alloc, which every frame also takes as
// memory exhaustion. Never ends the process.
[[noreturn]] void ThrowOutOfMemory();

class CUEMARK_EXPORT cVelkArchiveException : public cVelkBaseException {
    DECLARE_DYNAMIC(cVelkArchiveException)
    cVelkArchiveException() noexcept = default;
    // A failed load result, kept whole (it reads back as a negative code).
    explicit cVelkArchiveException(ULONG ulCode) noexcept : cVelkBaseException((LONG)ulCode) {}
};

class CUEMARK_EXPORT cVelkNotSupportedException : public cVelkBaseException {
    DECLARE_DYNAMIC(cVelkNotSupportedException)
    cVelkNotSupportedException() noexcept = default;
};

// The event lists' own failures, with the codes of cuemark/results.h
// (CM_CODE_*). Caught as a cVelkUserException too.
class CUEMARK_EXPORT cCuemarkException : public cVelkUserException {
    DECLARE_DYNAMIC(cCuemarkException)
    explicit cCuemarkException(LONG lCode) noexcept : cVelkUserException(lCode) {}
};
