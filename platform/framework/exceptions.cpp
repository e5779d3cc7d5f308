// The class library's exception classes and throw helpers.
#include "framework/exceptions.h"

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CMemoryException, CException)
IMPLEMENT_DYNAMIC(CNotSupportedException, CException)
IMPLEMENT_DYNAMIC(CResourceException, CException)
IMPLEMENT_DYNAMIC(CUserException, CException)
IMPLEMENT_DYNAMIC(CFileException, CException)
IMPLEMENT_DYNAMIC(CArchiveException, CException)
IMPLEMENT_DYNAMIC(COleException, CException)
IMPLEMENT_DYNAMIC(COleDispatchException, CException)

void CException::Delete() {
    if (m_bAutoDelete > 0)
        delete this;
}

void AfxThrowMemoryException() {
    // Made once, before memory runs short, and never freed.
    static CMemoryException s_memoryException(FALSE);
    throw &s_memoryException;
}

namespace {

// Throws a new auto-deleting exception, or the memory exception when even that
// cannot be allocated.
template <class T, class... Args>
[[noreturn]] void ThrowNew(Args... args) {
    T* pException = new (std::nothrow) T(args...);
    if (pException == nullptr)
        AfxThrowMemoryException();
    throw pException;
}

}  // namespace

void AfxThrowNotSupportedException() { ThrowNew<CNotSupportedException>(); }
void AfxThrowResourceException() { ThrowNew<CResourceException>(); }
void AfxThrowUserException() { ThrowNew<CUserException>(); }
void AfxThrowFileException(int cause, LONG lOsError) {
    ThrowNew<CFileException>(cause, lOsError);
}
void AfxThrowArchiveException(int cause) { ThrowNew<CArchiveException>(cause); }
void AfxThrowOleException(SCODE sc) { ThrowNew<COleException>(sc); }
void AfxThrowOleDispatchException(WORD wCode, SCODE scError) {
    ThrowNew<COleDispatchException>(wCode, scError);
}
