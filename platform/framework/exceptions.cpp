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

void AfxThrowNotSupportedException() { throw new CNotSupportedException; }
void AfxThrowResourceException() { throw new CResourceException; }
void AfxThrowUserException() { throw new CUserException; }
void AfxThrowFileException(int cause, LONG lOsError) { throw new CFileException(cause, lOsError); }
void AfxThrowArchiveException(int cause) { throw new CArchiveException(cause); }
void AfxThrowOleException(SCODE sc) { throw new COleException(sc); }
void AfxThrowOleDispatchException(WORD wCode, SCODE scError) {
    throw new COleDispatchException(wCode, scError);
}
