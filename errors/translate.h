// The module's exported translators: they re-raise a class-library exception as
// the matching member of the exception family, and CHECK_FAILURE raises a
// failed result. Sibling libraries of the host tool call them too.
//
// These are the only exported functions that let an exception out: each raises
// a new family object for the caller to catch as a cVelkBaseException pointer.
// A framework exception that a translator replaces is released with Delete, so
// one the framework keeps as a static object (the memory exception) survives;
// the caller must not touch a released exception afterwards.
#pragma once

#include <windows.h>

#include "cuemark/export.h"
#include "errors/exceptions.h"
#include "framework/exceptions.h"

extern "C" {

// Raises the family member of e's kind:
//   NULL                     cVelkBaseException          0
//   CFileException           see TranslateFileException
//   CResourceException       cVelkResourceException      1812
//   CUserException           cVelkUserException          1003
//   COleException            cVelkOleException           e->m_sc, whole
//   COleDispatchException    cVelkOleDispatchException   0
//   CMemoryException         cVelkMemoryException        14
//   CArchiveException        see TranslateArchiveException
//   CNotSupportedException   cVelkNotSupportedException  0
// Returns, leaving e untouched, only for a kind outside this list.
CUEMARK_EXPORT void TranslateException(CException* e);

// Releases e and raises cVelkFileException with the system error number of
// its cause: fileNotFound 2, badPath 161, tooManyOpenFiles 4, accessDenied 5,
// invalidFile 192, removeCurrentDir 145, directoryFull 62, badSeek 25,
// hardIO 1117, sharingViolation 32, lockViolation 33, diskFull 39,
// endOfFile 38, any other cause 0. Returns only when e is NULL.
CUEMARK_EXPORT void TranslateFileException(CFileException* e);

// Releases e and raises cVelkArchiveException with code 0, whatever the
// cause. Returns only when e is NULL.
CUEMARK_EXPORT void TranslateArchiveException(CArchiveException* e);

}  // extern "C"

// Returns when lResult is zero or positive; otherwise raises cVelkBaseException
// carrying lResult whole. When even that object cannot be allocated, shows the
// system's out-of-memory text in a message box and ends the process with
// status -1.
CUEMARK_EXPORT void CHECK_FAILURE(LONG lResult);
