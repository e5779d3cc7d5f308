// The class library's exception classes, thrown as pointers. An exception made
// with new is auto-deleting; one the library keeps as a static object (the
// memory exception) is not, and Delete leaves it alone.
#pragma once

#include <new>

#include "framework/object.h"

class CException : public CObject {
    DECLARE_DYNAMIC(CException)

    explicit CException(BOOL bAutoDelete = TRUE) : m_bAutoDelete(bAutoDelete) {}
    // Frees the exception when it is auto-deleting; otherwise does nothing.
    void Delete();

    BOOL m_bAutoDelete;
};

class CMemoryException : public CException {
    DECLARE_DYNAMIC(CMemoryException)
    using CException::CException;
};

class CNotSupportedException : public CException {
    DECLARE_DYNAMIC(CNotSupportedException)
    using CException::CException;
};

class CResourceException : public CException {
    DECLARE_DYNAMIC(CResourceException)
    using CException::CException;
};

class CUserException : public CException {
    DECLARE_DYNAMIC(CUserException)
    using CException::CException;
};

class CFileException : public CException {
    DECLARE_DYNAMIC(CFileException)

    enum {
        none = 0,
        generic = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };
    explicit CFileException(int cause = none, LONG lOsError = -1)
        : m_cause(cause), m_lOsError(lOsError) {}

    int m_cause;
    LONG m_lOsError;
};

class CArchiveException : public CException {
    DECLARE_DYNAMIC(CArchiveException)

    enum {
        none = 0,
        genericException = 1,
        readOnly = 2,
        endOfFile = 3,
        writeOnly = 4,
        badIndex = 5,
        badClass = 6,
        badSchema = 7,
    };
    explicit CArchiveException(int cause = none) : m_cause(cause) {}

    int m_cause;
};

class COleException : public CException {
    DECLARE_DYNAMIC(COleException)
    explicit COleException(SCODE sc = S_OK) : m_sc(sc) {}

    SCODE m_sc;
};

class COleDispatchException : public CException {
    DECLARE_DYNAMIC(COleDispatchException)
    explicit COleDispatchException(WORD wCode = 0, SCODE scError = S_OK)
        : m_wCode(wCode), m_scError(scError) {}

    WORD m_wCode;
    SCODE m_scError;
};

// The library's throw helpers. The memory exception is one static object that
// is not auto-deleting; every other helper throws a new auto-deleting one.
[[noreturn]] void AfxThrowMemoryException();
[[noreturn]] void AfxThrowNotSupportedException();
[[noreturn]] void AfxThrowResourceException();
[[noreturn]] void AfxThrowUserException();
[[noreturn]] void AfxThrowFileException(int cause, LONG lOsError = -1);
[[noreturn]] void AfxThrowArchiveException(int cause);
[[noreturn]] void AfxThrowOleException(SCODE sc);
[[noreturn]] void AfxThrowOleDispatchException(WORD wCode, SCODE scError = S_OK);

// Runs fn, turning an allocation failure of the C++ runtime (std::bad_alloc)
// into the library's memory exception. Framework code that allocates uses it.
template <class Fn>
auto AfxGuardAlloc(Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        AfxThrowMemoryException();
    }
}
