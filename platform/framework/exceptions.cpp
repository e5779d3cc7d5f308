// The class library's exception classes and throw helpers.
#include "framework/exceptions.h"

#define FRAMEWORK_EXCEPTION_CLASS(name, base)                                                 \
    const CRuntimeClass name::class##name = {#name, sizeof(name), NOT_SERIALIZABLE_SCHEMA,     \
                                             nullptr, &base::class##base};                    \
    const CRuntimeClass* name::GetRuntimeClass() const { return &class##name; }

FRAMEWORK_EXCEPTION_CLASS(CException, CObject)
FRAMEWORK_EXCEPTION_CLASS(CMemoryException, CException)
FRAMEWORK_EXCEPTION_CLASS(CNotSupportedException, CException)
FRAMEWORK_EXCEPTION_CLASS(CResourceException, CException)
FRAMEWORK_EXCEPTION_CLASS(CUserException, CException)
FRAMEWORK_EXCEPTION_CLASS(CFileException, CException)
FRAMEWORK_EXCEPTION_CLASS(CArchiveException, CException)
FRAMEWORK_EXCEPTION_CLASS(COleException, CException)
FRAMEWORK_EXCEPTION_CLASS(COleDispatchException, CException)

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
