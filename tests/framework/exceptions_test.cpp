// The framework's throw helpers: what each throws, and the memory exception
// when the exception object itself cannot be allocated.
#include <functional>

#include <gtest/gtest.h>

#include "support/memory_exception.h"
#include "framework/exceptions.h"

using failing_new::RaisesMemoryException;

namespace {

struct Helper {
    const char* pszClass;
    std::function<void()> fnThrow;
};

const Helper s_helpers[] = {
    {"CNotSupportedException", [] { AfxThrowNotSupportedException(); }},
    {"CResourceException", [] { AfxThrowResourceException(); }},
    {"CUserException", [] { AfxThrowUserException(); }},
    {"CFileException", [] { AfxThrowFileException(CFileException::fileNotFound, 2); }},
    {"CArchiveException", [] { AfxThrowArchiveException(CArchiveException::badClass); }},
    {"COleException", [] { AfxThrowOleException(E_OUTOFMEMORY); }},
    {"COleDispatchException", [] { AfxThrowOleDispatchException(7, E_FAIL); }},
};

}  // namespace

TEST(ThrowHelpers, ThrowANewAutoDeletingExceptionOfTheirClass) {
    for (const Helper& h : s_helpers) {
        SCOPED_TRACE(h.pszClass);
        try {
            h.fnThrow();
            ADD_FAILURE() << "nothing thrown";
        } catch (CException* e) {
            EXPECT_STREQ(e->GetRuntimeClass()->m_lpszClassName, h.pszClass);
            EXPECT_TRUE(e->m_bAutoDelete);
            e->Delete();
        }
    }
}

TEST(ThrowHelpers, RaiseTheMemoryExceptionWhenTheirOwnAllocationFails) {
    for (const Helper& h : s_helpers) {
        SCOPED_TRACE(h.pszClass);
        EXPECT_TRUE(RaisesMemoryException(h.fnThrow));
    }
}

TEST(ThrowHelpers, MemoryExceptionIsOneObjectThatDeleteLeavesAlone) {
    CException* pFirst = nullptr;
    CException* pSecond = nullptr;
    try {
        AfxThrowMemoryException();
    } catch (CException* e) {
        pFirst = e;
        e->Delete();
    }
    try {
        AfxThrowMemoryException();
    } catch (CException* e) {
        pSecond = e;
        e->Delete();
    }
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst, pSecond);
    EXPECT_FALSE(pFirst->m_bAutoDelete);
    EXPECT_TRUE(pFirst->IsKindOf(RUNTIME_CLASS(CMemoryException)));
}
