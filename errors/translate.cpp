// The exported translators and CHECK_FAILURE.
#include "errors/translate.h"

#include <cstdlib>
#include <new>

namespace {

// Receives the system's message text on the last-resort path. Shared by every
// call and not locked: two threads that run out of memory together share it.
char s_szMessage[520];

// Nothing can be raised: tell the user, then end the process.
[[noreturn]] void EndProcessOutOfMemory() {
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, (DWORD)E_OUTOFMEMORY,
                       GetUserDefaultLCID(), s_szMessage, sizeof s_szMessage, nullptr) == 0)
        s_szMessage[0] = '\0';
    MessageBoxA(nullptr, s_szMessage, nullptr, MB_SYSTEMMODAL | MB_OK);
    std::exit(-1);
}

// CHECK_FAILURE's raising half, for a negative result.
[[noreturn]] void RaiseFailedResult(LONG lResult) {
    cVelkBaseException* pFailure = new (std::nothrow) cVelkBaseException(lResult);
    if (pFailure == nullptr)
        EndProcessOutOfMemory();
    throw pFailure;
}

// Raises a new T made from args; when it cannot be allocated, raises
// E_OUTOFMEMORY as CHECK_FAILURE does, and when not even that can be, a memory
// exception from the reserve: a translator runs inside interface methods,
// which must answer out of memory rather than end the host.
template <class T, class... Args>
[[noreturn]] void Raise(Args... args) {
    T* pReplacement = new (std::nothrow) T(args...);
    if (pReplacement == nullptr) {
        cVelkBaseException* pFailure = new (std::nothrow) cVelkBaseException(E_OUTOFMEMORY);
        if (pFailure == nullptr)
            ThrowOutOfMemory();
        throw pFailure;
    }
    throw pReplacement;
}

// Releases e (by the framework's rule: a static exception survives), then
// raises its replacement. The allocation comes after the release so that the
// memory e held is already free.
template <class T, class... Args>
[[noreturn]] void Replace(CException* e, Args... args) {
    e->Delete();
    Raise<T>(args...);
}

// The system error number raised for a file exception's cause.
LONG FileCauseCode(int nCause) {
    switch (nCause) {
    case CFileException::fileNotFound: return 2;        // ERROR_FILE_NOT_FOUND
    case CFileException::badPath: return 161;           // ERROR_BAD_PATHNAME
    case CFileException::tooManyOpenFiles: return 4;    // ERROR_TOO_MANY_OPEN_FILES
    case CFileException::accessDenied: return 5;        // ERROR_ACCESS_DENIED
    case CFileException::invalidFile: return 192;       // ERROR_EXE_MARKED_INVALID
    case CFileException::removeCurrentDir: return 145;  // ERROR_DIR_NOT_EMPTY
    case CFileException::directoryFull: return 62;      // ERROR_NO_SPOOL_SPACE
    case CFileException::badSeek: return 25;            // ERROR_SEEK
    case CFileException::hardIO: return 1117;           // ERROR_IO_DEVICE
    case CFileException::sharingViolation: return 32;   // ERROR_SHARING_VIOLATION
    case CFileException::lockViolation: return 33;      // ERROR_LOCK_VIOLATION
    case CFileException::diskFull: return 39;           // ERROR_HANDLE_DISK_FULL
    case CFileException::endOfFile: return 38;          // ERROR_HANDLE_EOF
    default: return 0;                                  // none, generic, unknown
    }
}

}  // namespace

void TranslateException(CException* e) {
    if (e == nullptr)
        Raise<cVelkBaseException>((LONG)0);
    if (e->IsKindOf(RUNTIME_CLASS(CFileException)))
        TranslateFileException(static_cast<CFileException*>(e));
    else if (e->IsKindOf(RUNTIME_CLASS(CResourceException)))
        Replace<cVelkResourceException>(e);
    else if (e->IsKindOf(RUNTIME_CLASS(CUserException)))
        Replace<cVelkUserException>(e);
    else if (e->IsKindOf(RUNTIME_CLASS(COleException)))
        Replace<cVelkOleException>(e, (LONG) static_cast<COleException*>(e)->m_sc);
    else if (e->IsKindOf(RUNTIME_CLASS(COleDispatchException)))
        Replace<cVelkOleDispatchException>(e);
    else if (e->IsKindOf(RUNTIME_CLASS(CMemoryException)))
        Replace<cVelkMemoryException>(e);
    else if (e->IsKindOf(RUNTIME_CLASS(CArchiveException)))
        TranslateArchiveException(static_cast<CArchiveException*>(e));
    else if (e->IsKindOf(RUNTIME_CLASS(CNotSupportedException)))
        Replace<cVelkNotSupportedException>(e);
}

void TranslateFileException(CFileException* e) {
    if (e == nullptr)
        return;
    LONG lCode = FileCauseCode(e->m_cause);
    Replace<cVelkFileException>(e, lCode);
}

void TranslateArchiveException(CArchiveException* e) {
    if (e == nullptr)
        return;
    Replace<cVelkArchiveException>(e);
}

void CHECK_FAILURE(LONG lResult) {
    if (lResult >= 0)
        return;
    RaiseFailedResult(lResult);
}
