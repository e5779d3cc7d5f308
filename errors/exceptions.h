// The library's exception family: a root that carries one signed 32-bit code,
// one member for each kind of class-library exception, and cCuemarkException
// for the event lists' own failures.
//
// Family objects are made with new and thrown as pointers to their own class
// (`throw new cVelkMemoryException()`); the handler that ends the flight reads
// GetCode and deletes the object. The family does not derive from CException:
// a handler for CException pointers never sees a family object.
//
// Every class is visible outside the module so that its type information can
// be exported: sibling libraries catch cVelkBaseException pointers raised by
// the module's translators.
#pragma once

#include <windows.h>

#include <cstddef>
#include <new>

#include "framework/object.h"

class __attribute__((visibility("default"))) cVelkBaseException : public CObject {
public:
    static const CRuntimeClass classcVelkBaseException;
    const CRuntimeClass* GetRuntimeClass() const override;

    cVelkBaseException() noexcept : m_lCode(0) {}
    explicit cVelkBaseException(LONG lCode) noexcept : m_lCode(lCode) {}
    ~cVelkBaseException() override;

    // A small system error number, or a whole COM result (negative) where one
    // is carried, such as 0x8007000E.
    LONG GetCode() const { return m_lCode; }

private:
    LONG m_lCode;
};

class __attribute__((visibility("default"))) cVelkFileException : public cVelkBaseException {
public:
    static const CRuntimeClass classcVelkFileException;
    const CRuntimeClass* GetRuntimeClass() const override;

    cVelkFileException() noexcept = default;
    explicit cVelkFileException(LONG lCode) noexcept : cVelkBaseException(lCode) {}
    ~cVelkFileException() override;
};

// Code 1812, ERROR_RESOURCE_DATA_NOT_FOUND.
class __attribute__((visibility("default"))) cVelkResourceException : public cVelkBaseException {
public:
    static const CRuntimeClass classcVelkResourceException;
    const CRuntimeClass* GetRuntimeClass() const override;

    cVelkResourceException() noexcept : cVelkBaseException(ERROR_RESOURCE_DATA_NOT_FOUND) {}
    ~cVelkResourceException() override;
};

// Code 1003, ERROR_CAN_NOT_COMPLETE, unless given one.
class __attribute__((visibility("default"))) cVelkUserException : public cVelkBaseException {
public:
    static const CRuntimeClass classcVelkUserException;
    const CRuntimeClass* GetRuntimeClass() const override;

    cVelkUserException() noexcept : cVelkBaseException(ERROR_CAN_NOT_COMPLETE) {}
    explicit cVelkUserException(LONG lCode) noexcept : cVelkBaseException(lCode) {}
    ~cVelkUserException() override;
};

// Database failures; nothing in this library raises it.
class __attribute__((visibility("default"))) cVelkDBException : public cVelkBaseException {
public:
    static const CRuntimeClass classcVelkDBException;
    const CRuntimeClass* GetRuntimeClass() const override;

    cVelkDBException() noexcept = default;
    explicit cVelkDBException(LONG lCode) noexcept : cVelkBaseException(lCode) {}
    ~cVelkDBException() override;
};

// Carries the framework exception's status code whole.
class __attribute__((visibility("default"))) cVelkOleException : public cVelkBaseException {
public:
    static const CRuntimeClass classcVelkOleException;
    const CRuntimeClass* GetRuntimeClass() const override;

    explicit cVelkOleException(LONG lCode) noexcept : cVelkBaseException(lCode) {}
    ~cVelkOleException() override;
};

class __attribute__((visibility("default"))) cVelkOleDispatchException
    : public cVelkBaseException {
public:
    static const CRuntimeClass classcVelkOleDispatchException;
    const CRuntimeClass* GetRuntimeClass() const override;

    cVelkOleDispatchException() noexcept = default;
    ~cVelkOleDispatchException() override;
};

// Code 14, ERROR_OUTOFMEMORY.
class __attribute__((visibility("default"))) cVelkMemoryException : public cVelkBaseException {
public:
    static const CRuntimeClass classcVelkMemoryException;
    const CRuntimeClass* GetRuntimeClass() const override;

    cVelkMemoryException() noexcept : cVelkBaseException(ERROR_OUTOFMEMORY) {}
    ~cVelkMemoryException() override;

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

class __attribute__((visibility("default"))) cVelkArchiveException : public cVelkBaseException {
public:
    static const CRuntimeClass classcVelkArchiveException;
    const CRuntimeClass* GetRuntimeClass() const override;

    cVelkArchiveException() noexcept = default;
    // A failed load result, kept whole (it reads back as a negative code).
    explicit cVelkArchiveException(ULONG ulCode) noexcept : cVelkBaseException((LONG)ulCode) {}
    ~cVelkArchiveException() override;
};

class __attribute__((visibility("default"))) cVelkNotSupportedException
    : public cVelkBaseException {
public:
    static const CRuntimeClass classcVelkNotSupportedException;
    const CRuntimeClass* GetRuntimeClass() const override;

    cVelkNotSupportedException() noexcept = default;
    ~cVelkNotSupportedException() override;
};

// The event lists' own failures, with the codes of cuemark/results.h
// (CM_CODE_*). Caught as a cVelkUserException too.
class __attribute__((visibility("default"))) cCuemarkException : public cVelkUserException {
public:
    static const CRuntimeClass classcCuemarkException;
    const CRuntimeClass* GetRuntimeClass() const override;

    explicit cCuemarkException(LONG lCode) noexcept : cVelkUserException(lCode) {}
    ~cCuemarkException() override;
};
