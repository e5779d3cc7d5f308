// The error model: the exception family, the translators, CHECK_FAILURE, the
// frames, the release of framework exceptions and the family's passage into a
// sibling library.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "errors/frames.h"
#include "errors/translate.h"
#include "framework/exceptions.h"
#include "support/failing_new.h"
#include "support/library.h"

namespace {

// Makes the next nCount nothrow allocations fail while it lives.
class NothrowFailure {
public:
    // A count of 1 lets the second allocation succeed, which is how the tests reach the first
    // fallback. The tests that want no memory at all call FailNothrow(-1) directly.
    explicit NothrowFailure(int nCount) { failing_new::FailNothrow(nCount); }
    // Also runs when an exception leaves the scope, so that a failure still pending cannot hit a
    // later test.
    ~NothrowFailure() { failing_new::Stop(); }
};

const char kCannotFail[] = "nothrow allocations cannot be made to fail here";

// The family exception that work raises, now owned by the caller; NULL when it
// raises none.
std::unique_ptr<cVelkBaseException> Raised(const std::function<void()>& work) {
    try {
        // Only pointers to the family are caught. Anything else that work throws leaves Raised and
        // fails the calling test.
        work();
    } catch (cVelkBaseException* e) {
        return std::unique_ptr<cVelkBaseException>(e);
    }
    return nullptr;
}

// A framework exception of a kind that the translators do not know.
class CUnlistedException : public CException {
public:
    static const CRuntimeClass classCUnlistedException;
    const CRuntimeClass* GetRuntimeClass() const override { return &classCUnlistedException; }
};
// Filled in by hand: name, size, schema, no create function, and CException as the base. IsKindOf
// therefore accepts it as a framework exception but as none of the listed kinds.
const CRuntimeClass CUnlistedException::classCUnlistedException = {
    "CUnlistedException", sizeof(CUnlistedException), NOT_SERIALIZABLE_SCHEMA, nullptr,
    &CException::classCException};

// Framework exceptions that count their destruction.
int g_nDestroyed = 0;
// Does not override GetRuntimeClass, so a counted object passes for its Base at run time and the
// handlers treat it as the real kind.
template <class Base>
class Counted : public Base {
public:
    ~Counted() override { ++g_nDestroyed; }
};
template <class Base>
CException* MakeCounted() {
    // Returned as CException*, so throwing the result throws that static type. Handlers can tell
    // the kind only from the runtime class, not from the type in a catch clause.
    return new Counted<Base>();
}

// The result for failures that carry no code: those whose code is 0 and those that cannot be
// translated at all.
const HRESULT kFrameFailure = (HRESULT)0x804D0000;

}  // namespace

TEST(ExceptionFamily, ConstructorsStoreTheirCodes) {
    struct Case {
        const char* name;
        // Built on demand and owned by the loop, so each exception is freed before the next one is
        // made.
        std::function<cVelkBaseException*()> make;
        LONG code;
    };
    const Case cases[] = {
        {"base", [] { return new cVelkBaseException(); }, 0},
        {"base with code", [] { return new cVelkBaseException(5); }, 5},
        {"file", [] { return new cVelkFileException(); }, 0},
        {"resource", [] { return new cVelkResourceException(); }, 1812},
        {"user", [] { return new cVelkUserException(); }, 1003},
        {"user with code", [] { return new cVelkUserException(9); }, 9},
        {"database", [] { return new cVelkDBException(); }, 0},
        {"OLE", [] { return new cVelkOleException((LONG)0x8007000E); }, (LONG)0x8007000E},
        {"OLE dispatch", [] { return new cVelkOleDispatchException(); }, 0},
        {"memory", [] { return new cVelkMemoryException(); }, 14},
        {"archive", [] { return new cVelkArchiveException(); }, 0},
        {"archive with result", [] { return new cVelkArchiveException(0x80030002u); },
         (LONG)0x80030002},
        {"not supported", [] { return new cVelkNotSupportedException(); }, 0},
        {"cuemark", [] { return new cCuemarkException(11); }, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<cVelkBaseException> e(c.make());
        EXPECT_EQ(e->GetCode(), c.code);
    }
    // The code is signed, so a failed result given to the constructor stays negative and still
    // reads as a failure.
    EXPECT_LT(cVelkOleException((LONG)0x8007000E).GetCode(), 0);
}

TEST(ExceptionFamily, RunTimeClassesChainUpToCObject) {
    struct Case {
        std::shared_ptr<cVelkBaseException> e;
        const char* name;
        const CRuntimeClass* base;
    };
    const CRuntimeClass* root = RUNTIME_CLASS(cVelkBaseException);
    const Case cases[] = {
        {std::make_shared<cVelkBaseException>(), "cVelkBaseException", RUNTIME_CLASS(CObject)},
        {std::make_shared<cVelkFileException>(), "cVelkFileException", root},
        {std::make_shared<cVelkResourceException>(), "cVelkResourceException", root},
        {std::make_shared<cVelkUserException>(), "cVelkUserException", root},
        {std::make_shared<cVelkDBException>(), "cVelkDBException", root},
        {std::make_shared<cVelkOleException>(0), "cVelkOleException", root},
        {std::make_shared<cVelkOleDispatchException>(), "cVelkOleDispatchException", root},
        {std::make_shared<cVelkMemoryException>(), "cVelkMemoryException", root},
        {std::make_shared<cVelkArchiveException>(), "cVelkArchiveException", root},
        {std::make_shared<cVelkNotSupportedException>(), "cVelkNotSupportedException", root},
        {std::make_shared<cCuemarkException>(7), "cCuemarkException",
         RUNTIME_CLASS(cVelkUserException)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CRuntimeClass* pClass = c.e->GetRuntimeClass();
        EXPECT_STREQ(pClass->m_lpszClassName, c.name);
        EXPECT_EQ(pClass->m_pBaseClass, c.base);
        // This schema together with the missing create function means that the classes can be
        // recognised at run time but neither serialized nor created by name.
        EXPECT_EQ(pClass->m_wSchema, 0xFFFFu);
        EXPECT_EQ(pClass->m_pfnCreateObject, nullptr);
        // Every member is as large as the base, so none may add data. Kind and code are all that
        // an exception of the family carries.
        EXPECT_EQ(pClass->m_nObjectSize, (int)sizeof(cVelkBaseException));
        EXPECT_TRUE(c.e->IsKindOf(root));
        // The family hangs directly below CObject, beside CException and not under it. A check for
        // framework exceptions must not take in its members.
        EXPECT_FALSE(c.e->IsKindOf(RUNTIME_CLASS(CException)));
    }
    // The cuemark exception sits one step deeper than the rest, under the user exception, so a
    // test for that kind accepts both.
    const CRuntimeClass* pUser = RUNTIME_CLASS(cCuemarkException)->m_pBaseClass;
    EXPECT_EQ(pUser->m_pBaseClass, root);
    EXPECT_EQ(root->m_pBaseClass, RUNTIME_CLASS(CObject));
}

TEST(ExceptionFamily, CuemarkExceptionIsCaughtAsItsBasesButNotAsAFrameworkException) {
    // The argument serves only for its type, which becomes the type of the inner catch clause; its
    // null value is never used. A throw that this clause does not take ends in the outer
    // catch-all. Neither handler frees the object, so it is deleted afterwards.
    auto caughtAs = [](auto tag) {
        using Catch = decltype(tag);
        cCuemarkException* pThrown = new cCuemarkException(7);
        bool bCaught = false;
        try {
            try {
                throw pThrown;
            } catch (Catch) {
                bCaught = true;
            }
        } catch (...) {
        }
        delete pThrown;
        return bCaught;
    };
    // A thrown pointer is caught by a clause for any public base and also by void*. The two
    // clauses expected to miss name an unrelated framework class and a sibling in the family.
    EXPECT_TRUE(caughtAs((cVelkBaseException*)nullptr));
    EXPECT_TRUE(caughtAs((cVelkUserException*)nullptr));
    EXPECT_TRUE(caughtAs((CObject*)nullptr));
    EXPECT_TRUE(caughtAs((void*)nullptr));
    EXPECT_FALSE(caughtAs((CException*)nullptr));
    EXPECT_FALSE(caughtAs((cVelkMemoryException*)nullptr));
}

// Some codes survive and others do not. The OLE result arrives whole, while the OLE dispatch and
// archive exceptions lose their details and give 0. A null pointer raises the plain base class
// with code 0, unlike the file and archive translators, which return on null.
TEST(TranslateException, RaisesTheFamilyMemberOfEachFrameworkKind) {
    struct Case {
        const char* name;
        std::function<CException*()> make;
        const CRuntimeClass* raised;
        LONG code;
    };
    const Case cases[] = {
        {"file", [] { return new CFileException(CFileException::fileNotFound); },
         RUNTIME_CLASS(cVelkFileException), 2},
        {"resource", [] { return new CResourceException; }, RUNTIME_CLASS(cVelkResourceException),
         1812},
        {"user", [] { return new CUserException; }, RUNTIME_CLASS(cVelkUserException), 1003},
        {"OLE", [] { return new COleException(E_OUTOFMEMORY); }, RUNTIME_CLASS(cVelkOleException),
         (LONG)0x8007000E},
        {"OLE dispatch", [] { return new COleDispatchException(5, E_FAIL); },
         RUNTIME_CLASS(cVelkOleDispatchException), 0},
        {"memory", [] { return new CMemoryException; }, RUNTIME_CLASS(cVelkMemoryException), 14},
        {"archive", [] { return new CArchiveException(CArchiveException::badClass); },
         RUNTIME_CLASS(cVelkArchiveException), 0},
        {"not supported", [] { return new CNotSupportedException; },
         RUNTIME_CLASS(cVelkNotSupportedException), 0},
        {"null", [] { return nullptr; }, RUNTIME_CLASS(cVelkBaseException), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CException* e = c.make();
        // The framework exception is left to the translator, and the test frees only the one that
        // is raised in its place.
        std::unique_ptr<cVelkBaseException> raised = Raised([&] { TranslateException(e); });
        ASSERT_NE(raised, nullptr);
        EXPECT_EQ(raised->GetRuntimeClass(), c.raised);
        EXPECT_EQ(raised->GetCode(), c.code);
    }
}

TEST(TranslateException, ReturnsForAnUnlistedKindAndLeavesItAlone) {
    g_nDestroyed = 0;
    CException* e = MakeCounted<CUnlistedException>();
    // For a kind it does not know, the translator returns instead of throwing. The caller then
    // still owns the exception and has to dispose of it, as the Delete below does.
    EXPECT_EQ(Raised([&] { TranslateException(e); }), nullptr);
    EXPECT_EQ(g_nDestroyed, 0);
    e->Delete();
    EXPECT_EQ(g_nDestroyed, 1);
}

TEST(TranslateFileException, RaisesTheSystemErrorOfEachCause) {
    struct Case {
        int cause;
        LONG code;
    };
    // The table covers every cause from 0 to 14 and one value on each side of it. Causes 0 and 1
    // have no code of their own and give 0, and so do 15 and -1, which must not be used to index
    // past a table.
    for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{2, 2}, Case{3, 161}, Case{4, 4},
                          Case{5, 5}, Case{6, 192}, Case{7, 145}, Case{8, 62}, Case{9, 25},
                          Case{10, 1117}, Case{11, 32}, Case{12, 33}, Case{13, 39},
                          Case{14, 38}, Case{15, 0}, Case{-1, 0}}) {
        SCOPED_TRACE(c.cause);
        // The second argument is the system error stored in the exception. 1234 never shows up in
        // the result, so the code comes from the cause alone.
        CFileException* e = new CFileException(c.cause, 1234);
        std::unique_ptr<cVelkBaseException> raised = Raised([&] { TranslateFileException(e); });
        ASSERT_NE(raised, nullptr);
        EXPECT_EQ(raised->GetRuntimeClass(), RUNTIME_CLASS(cVelkFileException));
        EXPECT_EQ(raised->GetCode(), c.code);
    }
}

TEST(TranslateArchiveException, RaisesCodeZeroWhateverTheCause) {
    // The cause does not survive the translation, so even 99, which lies outside the run from 0 to
    // 7, needs no special case.
    for (int nCause : {0, 1, 2, 3, 4, 5, 6, 7, 99}) {
        SCOPED_TRACE(nCause);
        CArchiveException* e = new CArchiveException(nCause);
        std::unique_ptr<cVelkBaseException> raised = Raised([&] { TranslateArchiveException(e); });
        ASSERT_NE(raised, nullptr);
        EXPECT_EQ(raised->GetRuntimeClass(), RUNTIME_CLASS(cVelkArchiveException));
        EXPECT_EQ(raised->GetCode(), 0);
    }
}

TEST(Translators, FileAndArchiveTranslatorsGivenNullReturn) {
    EXPECT_EQ(Raised([] { TranslateFileException(nullptr); }), nullptr);
    EXPECT_EQ(Raised([] { TranslateArchiveException(nullptr); }), nullptr);
}

TEST(Translators, AReplacementThatCannotBeAllocatedRaisesOutOfMemory) {
    if (!failing_new::CanFail())
        GTEST_SKIP() << kCannotFail;
    const std::function<void(CException*)> translators[] = {
        [](CException* e) { TranslateException(e); },
        [](CException* e) { TranslateFileException(static_cast<CFileException*>(e)); },
        [](CException* e) { TranslateArchiveException(static_cast<CArchiveException*>(e)); },
    };
    // Paired by index with the translators, whose static_casts depend on it: entry 1 must make a
    // file exception and entry 2 an archive exception.
    const std::function<CException*()> makers[] = {
        [] { return new CFileException(CFileException::diskFull); },
        [] { return new CFileException(CFileException::badPath); },
        [] { return new CArchiveException(CArchiveException::endOfFile); },
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        CException* e = makers[i]();
        std::unique_ptr<cVelkBaseException> raised;
        {
            // Only the first allocation, that of the proper replacement, fails. The second one
            // succeeds and gives a plain base exception with the out-of-memory result. The scope
            // ends before the assertions.
            NothrowFailure failure(1);
            raised = Raised([&] { translators[i](e); });
        }
        ASSERT_NE(raised, nullptr);
        EXPECT_EQ(raised->GetRuntimeClass(), RUNTIME_CLASS(cVelkBaseException));
        EXPECT_EQ(raised->GetCode(), (LONG)0x8007000E);
    }
    CException* e = new CUserException;
    HRESULT hr;
    {
        NothrowFailure failure(1);
        hr = InterfaceFrame([&] { throw e; });
    }
    // The frame puts 0x8007000E into its own base: 0x804D0000 | 0x8007000E = 0x804F000E. The user
    // code 1003 is gone, since the replacement that would have carried it was never made.
    EXPECT_EQ(hr, (HRESULT)0x804F000E);
}

TEST(CheckFailure, ReturnsForResultsThatAreNotNegative) {
    // Success codes other than 0 have to pass as well. The last value is the largest LONG, right
    // below the point where the sign bit makes a result a failure.
    for (LONG lResult : {0, 1, 0x004D0012, 0x7FFFFFFF}) {
        SCOPED_TRACE(lResult);
        EXPECT_EQ(Raised([&] { CHECK_FAILURE(lResult); }), nullptr);
    }
}

TEST(CheckFailure, RaisesTheFailedResultWhole) {
    // Covers both ends of the negative range, 0x80000000 and -1. Nothing is masked off or shifted,
    // so the code can be compared with the original result.
    for (LONG lResult : {(LONG)0x804D0002, (LONG)0x80000000, (LONG)E_OUTOFMEMORY, (LONG)-1}) {
        SCOPED_TRACE(lResult);
        std::unique_ptr<cVelkBaseException> raised = Raised([&] { CHECK_FAILURE(lResult); });
        ASSERT_NE(raised, nullptr);
        EXPECT_EQ(raised->GetRuntimeClass(), RUNTIME_CLASS(cVelkBaseException));
        EXPECT_EQ(raised->GetCode(), lResult);
    }
    // The bits of 0x804D0000 are already set in this result, so the frame gives it back unchanged.
    EXPECT_EQ(InterfaceFrame([] { CHECK_FAILURE((LONG)0x804D0002); }), (HRESULT)0x804D0002);
}

namespace {

// The last-resort text: the platform's message for E_OUTOFMEMORY, as a pattern.
std::string OutOfMemoryTextPattern() {
    char szText[520];
    DWORD nLength = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, (DWORD)E_OUTOFMEMORY,
                                   GetUserDefaultLCID(), szText, sizeof szText, nullptr);
    // FormatMessageA returns 0 on failure, which gives an empty text here and an empty pattern in
    // the end. The caller has to check for that.
    std::string text(szText, nLength);
    // System messages end in a line break. Without it the pattern does not depend on how the
    // output ends its lines.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::string pattern;
    for (char ch : text) {
        // The text is matched as a regular expression, so a full stop has to become an escaped one
        // to stand for itself.
        if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos)
            pattern += '\\';
        pattern += ch;
    }
    return pattern;
}

}  // namespace

TEST(CheckFailureDeathTest, EndsTheProcessWhenNoExceptionCanBeAllocated) {
    if (!failing_new::CanFail())
        GTEST_SKIP() << kCannotFail;
    std::string pattern = OutOfMemoryTextPattern();
    // An empty pattern matches any output, so a failed lookup of the message would otherwise pass
    // unnoticed.
    ASSERT_FALSE(pattern.empty());
#ifdef _WIN32
    // The system's message box shows the text on the screen (or, without one,
    // returns at once), never on standard error; the status is exit's -1 whole.
    pattern.clear();
    const int kStatus = -1;
#else
    // POSIX hands on only the low eight bits of an exit status: -1 & 0xFF is 255.
    const int kStatus = 255;
#endif
    // The block runs in a child process. The failure without limit that it switches on ends with
    // that process and needs no Stop here.
    EXPECT_EXIT(
        {
            failing_new::FailNothrow(-1);
            CHECK_FAILURE(E_FAIL);
        },
        testing::ExitedWithCode(kStatus), pattern);
}

// Translators run inside interface methods, which must answer out of memory
// rather than end the host: with no memory left they raise a memory exception
// kept in reserve, which the handler deletes as any other.
TEST(TranslateException, RaisesAReservedMemoryExceptionWhenNothingCanBeAllocated) {
    if (!failing_new::CanFail())
        GTEST_SKIP() << kCannotFail;
    for (int i = 0; i < 20; ++i) {  // more than are kept: each goes back when deleted
        // Made while allocation still works, so that only what the translator allocates itself can
        // fail.
        CException* e = new CUserException;
        failing_new::FailNothrow(-1);
        LONG lCode = 0;
        try {
            TranslateException(e);
        } catch (cVelkMemoryException* p) {
            // The code is read before the delete, which returns the object to the reserve. If
            // nothing is raised, lCode keeps its 0 and the comparison with 14 fails.
            lCode = p->GetCode();
            delete p;
        }
        // Memory is restored before the expectation, which may allocate when it reports.
        failing_new::Stop();
        EXPECT_EQ(lCode, 14);
    }
}

// Each expected failure equals the code of the translated exception ORed into 0x804D0000. Code
// 1003 is 0x3EB and gives 0x804D03EB, and disk full, code 39, gives 0x804D0027. A code that is
// itself a result mixes its upper half in, so 0x8007000E becomes 0x804F000E. Completed work gives
// 0x004D0000 and not S_OK, so callers should test for success rather than compare with zero.
TEST(InterfaceFrame, ComposesTheResultOfEachFailure) {
    struct Case {
        const char* name;
        std::function<void()> work;
        HRESULT hr;
    };
    const Case cases[] = {
        {"completes", [] {}, (HRESULT)0x004D0000},
        {"file not found", [] { AfxThrowFileException(CFileException::fileNotFound); },
         (HRESULT)0x804D0002},
        {"disk full", [] { AfxThrowFileException(CFileException::diskFull); },
         (HRESULT)0x804D0027},
        {"file generic", [] { AfxThrowFileException(CFileException::generic); }, kFrameFailure},
        {"archive end of file", [] { AfxThrowArchiveException(CArchiveException::endOfFile); },
         kFrameFailure},
        {"archive bad schema", [] { AfxThrowArchiveException(CArchiveException::badSchema); },
         kFrameFailure},
        {"framework memory", [] { AfxThrowMemoryException(); }, (HRESULT)0x804D000E},
        {"framework user", [] { AfxThrowUserException(); }, (HRESULT)0x804D03EB},
        {"framework resource", [] { AfxThrowResourceException(); }, (HRESULT)0x804D0714},
        {"not supported", [] { AfxThrowNotSupportedException(); }, kFrameFailure},
        {"OLE result", [] { AfxThrowOleException(E_OUTOFMEMORY); }, (HRESULT)0x804F000E},
        {"OLE dispatch", [] { AfxThrowOleDispatchException(3, E_FAIL); }, kFrameFailure},
        {"null framework exception", [] { throw (CException*)nullptr; }, kFrameFailure},
        {"cuemark code 11", [] { ThrowCuemarkException(11); }, (HRESULT)0x804D000B},
        {"failed result", [] { CHECK_FAILURE(E_OUTOFMEMORY); }, (HRESULT)0x804F000E},
        {"bad_alloc", [] { throw std::bad_alloc(); }, (HRESULT)0x804D000E},
        {"unlisted framework kind", [] { throw MakeCounted<CUnlistedException>(); },
         kFrameFailure},
        {"standard exception", [] { throw std::runtime_error("x"); }, kFrameFailure},
        {"int", [] { throw 5; }, kFrameFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InterfaceFrame(c.work), c.hr);
    }
}

// Codes come back as they are, without the composition of InterfaceFrame. Since 0 means that the
// work completed, a failure whose code is 0 has to be reported as E_FAIL, and so is one that has
// no code.
TEST(CodeFrame, ReturnsTheWorksCodeOrTheFailures) {
    struct Case {
        const char* name;
        // Work that only throws has no return statement to deduce a type from, hence the explicit
        // LONG on those lambdas.
        std::function<LONG()> work;
        LONG code;
    };
    const Case cases[] = {
        {"completes", [] { return 0; }, 0},
        {"completes with a code", [] { return 17; }, 17},
        {"cuemark code 10", []() -> LONG { ThrowCuemarkException(10); }, 10},
        {"file not found",
         []() -> LONG { AfxThrowFileException(CFileException::fileNotFound); }, 2},
        {"framework memory", []() -> LONG { AfxThrowMemoryException(); }, 14},
        {"bad_alloc", []() -> LONG { throw std::bad_alloc(); }, 14},
        {"failed result", []() -> LONG { CHECK_FAILURE(E_OUTOFMEMORY); return 0; },
         (LONG)0x8007000E},
        {"failure with code 0", []() -> LONG { AfxThrowNotSupportedException(); }, E_FAIL},
        {"unlisted framework kind", []() -> LONG { throw MakeCounted<CUnlistedException>(); },
         E_FAIL},
        {"standard exception", []() -> LONG { throw std::runtime_error("x"); }, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodeFrame(c.work), c.code);
    }
}

namespace {

struct ConversionCase {
    const char* name;
    std::function<void()> work;
    // Compared by address, so it names the exact class. A user exception does not pass for the
    // cuemark exception derived from it.
    const CRuntimeClass* raised;
    LONG code;
};

// Runs work under frame and checks the family exception that leaves it.
template <class Frame>
void ExpectConversions(Frame frame, const std::vector<ConversionCase>& cases) {
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The frame throws what it converts to, and Raised takes that over. Work that left the
        // frame without an exception gives null and stops the test at the assertion.
        std::unique_ptr<cVelkBaseException> raised = Raised([&] { frame(c.work); });
        ASSERT_NE(raised, nullptr);
        EXPECT_EQ(raised->GetRuntimeClass(), c.raised);
        EXPECT_EQ(raised->GetCode(), c.code);
    }
}

}  // namespace

// The kind decides, not the code. CHECK_FAILURE(E_OUTOFMEMORY) raises a plain base exception and
// so leaves as 1, although its code speaks of memory. Even a cuemark exception loses its own code:
// 7 becomes 1.
TEST(FullyConvertingFrame, MemoryLeavesAs14AndEveryOtherFailureAs1) {
    const CRuntimeClass* cuemark = RUNTIME_CLASS(cCuemarkException);
    ExpectConversions([](const std::function<void()>& work) { FullyConvertingFrame(work); },
                      {
                          {"cuemark code 7", [] { ThrowCuemarkException(7); }, cuemark, 1},
                          {"family memory", [] { throw new cVelkMemoryException(); }, cuemark,
                           14},
                          {"framework memory", [] { AfxThrowMemoryException(); }, cuemark, 14},
                          {"bad_alloc", [] { throw std::bad_alloc(); }, cuemark, 14},
                          {"framework file",
                           [] { AfxThrowFileException(CFileException::fileNotFound); }, cuemark,
                           1},
                          {"failed result", [] { CHECK_FAILURE(E_OUTOFMEMORY); }, cuemark, 1},
                          {"unlisted framework kind",
                           [] { throw MakeCounted<CUnlistedException>(); }, cuemark, 1},
                      });
}

// Three outcomes exist besides memory. Family members keep class and code, so 7 stays 7. Listed
// framework exceptions leave as their family counterparts, for example the file exception with
// code 2. An unlisted kind has no counterpart and becomes a cuemark exception with code 1.
TEST(MemoryConvertingFrame, OnlyMemoryExhaustionIsConverted) {
    const CRuntimeClass* cuemark = RUNTIME_CLASS(cCuemarkException);
    ExpectConversions([](const std::function<void()>& work) { MemoryConvertingFrame(work); },
                      {
                          {"cuemark code 7", [] { ThrowCuemarkException(7); }, cuemark, 7},
                          {"family memory", [] { throw new cVelkMemoryException(); }, cuemark,
                           14},
                          {"framework memory", [] { AfxThrowMemoryException(); }, cuemark, 14},
                          {"bad_alloc", [] { throw std::bad_alloc(); }, cuemark, 14},
                          {"framework user", [] { AfxThrowUserException(); },
                           RUNTIME_CLASS(cVelkUserException), 1003},
                          {"framework file",
                           [] { AfxThrowFileException(CFileException::fileNotFound); },
                           RUNTIME_CLASS(cVelkFileException), 2},
                          {"unlisted framework kind",
                           [] { throw MakeCounted<CUnlistedException>(); }, cuemark, 1},
                      });
}

TEST(MemoryConvertingFrame, PassesOtherFamilyMembersThroughUnchanged) {
    cCuemarkException* pThrown = new cCuemarkException(7);
    std::unique_ptr<cVelkBaseException> raised =
        Raised([&] { MemoryConvertingFrame([&] { throw pThrown; }); });
    // The same pointer comes out, not an equal copy, so the frame may neither free nor wrap it.
    // From here on raised owns the object.
    EXPECT_EQ(raised.get(), pThrown);
}

TEST(ConversionFrames, ReturnWhatTheWorkReturns) {
    EXPECT_EQ(MemoryConvertingFrame([] { return 42; }), 42);
    EXPECT_EQ(FullyConvertingFrame([] { return 43; }), 43);
}

TEST(ThrowCuemarkException, RaisesANewCuemarkExceptionWithTheCode) {
    std::unique_ptr<cVelkBaseException> raised = Raised([] { ThrowCuemarkException(15); });
    ASSERT_NE(raised, nullptr);
    EXPECT_EQ(raised->GetRuntimeClass(), RUNTIME_CLASS(cCuemarkException));
    EXPECT_EQ(raised->GetCode(), 15);
}

TEST(ThrowCuemarkException, RaisesTheFrameworksMemoryExceptionWhenNoObjectCanBeMade) {
    if (!failing_new::CanFail())
        GTEST_SKIP() << kCannotFail;
    // The single failure hits the cuemark exception itself, so the function has to fall back on an
    // exception that needs no new object.
    NothrowFailure failure(1);
    CMemoryException* pMemory = nullptr;
    try {
        ThrowCuemarkException(15);
    } catch (CMemoryException* e) {
        pMemory = e;
    } catch (cVelkBaseException* e) {
        // Reached only when the wrong kind is raised. Freeing it leaves pMemory null, which fails
        // the assertion below.
        delete e;
    }
    ASSERT_NE(pMemory, nullptr);
    EXPECT_FALSE(pMemory->m_bAutoDelete);
    // Delete honours m_bAutoDelete, so on the framework's shared object it frees nothing and the
    // next memory exception can use it again.
    pMemory->Delete();
}

namespace {

// Each handler that takes framework exceptions, around work that raises e.
const std::pair<const char*, void (*)(CException*)> kHandlers[] = {
    {"InterfaceFrame", [](CException* e) { InterfaceFrame([&] { throw e; }); }},
    {"CodeFrame", [](CException* e) { CodeFrame([&]() -> LONG { throw e; }); }},
    {"MemoryConvertingFrame",
     [](CException* e) { Raised([&] { MemoryConvertingFrame([&] { throw e; }); }); }},
    {"FullyConvertingFrame",
     [](CException* e) { Raised([&] { FullyConvertingFrame([&] { throw e; }); }); }},
};

// Each entry makes a new auto-deleting object per call, so one can be spent on every handler. The
// name "unlisted" is also compared as text further down and has to change in both places.
const std::pair<const char*, CException* (*)()> kFrameworkKinds[] = {
    {"file", MakeCounted<CFileException>},
    {"archive", MakeCounted<CArchiveException>},
    {"memory", MakeCounted<CMemoryException>},
    {"user", MakeCounted<CUserException>},
    {"resource", MakeCounted<CResourceException>},
    {"OLE", MakeCounted<COleException>},
    {"OLE dispatch", MakeCounted<COleDispatchException>},
    {"not supported", MakeCounted<CNotSupportedException>},
    {"unlisted", MakeCounted<CUnlistedException>},
};

}  // namespace

TEST(FrameworkRelease, EveryHandlerReleasesAnAutoDeletingExceptionOnce) {
    for (const auto& handler : kHandlers) {
        for (const auto& kind : kFrameworkKinds) {
            SCOPED_TRACE(testing::Message() << handler.first << ", " << kind.first);
            g_nDestroyed = 0;
            handler.second(kind.second());
            // 0 would mean that the handler leaked the exception, and 2 that the handler and the
            // translator below it both freed it.
            EXPECT_EQ(g_nDestroyed, 1);
        }
    }
}

TEST(FrameworkRelease, AnExceptionThatIsNotAutoDeletingIsNeverFreed) {
    auto translate = [](CException* e) { Raised([&] { TranslateException(e); }); };
    for (const auto& handler : kHandlers) {
        for (const auto& kind : kFrameworkKinds) {
            SCOPED_TRACE(testing::Message() << handler.first << ", " << kind.first);
            g_nDestroyed = 0;
            CException* e = kind.second();
            // With the flag off, Delete leaves the object alone. A handler that used the delete
            // operator instead would show up in the count.
            e->m_bAutoDelete = FALSE;
            handler.second(e);
            // The same object goes through the translator too, which shows that the handler left
            // it usable. The unlisted kind is passed over, since the translator raises nothing for
            // it.
            if (std::string(kind.first) != "unlisted")
                translate(e);
            EXPECT_EQ(g_nDestroyed, 0);
            // The test owns the object and frees it, but not when a handler already has: after a
            // failed expectation that would be a second delete.
            if (g_nDestroyed == 0)
                delete e;
        }
    }
}

TEST(FrameworkRelease, TheFrameworksMemoryExceptionSurvivesEveryHandler) {
    CMemoryException* pStatic = nullptr;
    try {
        AfxThrowMemoryException();
    } catch (CMemoryException* e) {
        // Points to the one object that the framework throws for every memory failure. It is not
        // auto-deleting, so the pointer may be kept and thrown again.
        pStatic = e;
    }
    for (const auto& handler : kHandlers) {
        SCOPED_TRACE(handler.first);
        handler.second(pStatic);
        Raised([&] { TranslateException(pStatic); });
        // A fresh throw after each handler shows that the object still works. 14 is 0xE, hence
        // 0x804D000E.
        EXPECT_EQ(InterfaceFrame([] { AfxThrowMemoryException(); }), (HRESULT)0x804D000E);
    }
    try {
        AfxThrowMemoryException();
    } catch (CMemoryException* e) {
        // Still the same object with its flag unchanged. The IsKindOf call goes through its
        // virtual table and so would notice a destroyed object.
        EXPECT_EQ(e, pStatic);
        EXPECT_FALSE(e->m_bAutoDelete);
        EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CMemoryException)));
    }
}

TEST(SiblingLibrary, CatchesTheFamilyThatTheModulesTranslatorsRaise) {
    test_library::cLibrary sibling(CUEMARK_SIBLING_PATH);
    ASSERT_TRUE(sibling.IsLoaded()) << sibling.Error();
    // Must equal what the sibling returns when nothing reaches its handler. None of the codes
    // expected below has this value, so a caught 0 can be told from no exception.
    const LONG kNothingCaught = 0x7FFFFFFF;
    auto translateFileCause = sibling.Function<LONG (*)(int)>("SiblingTranslateFileCause");
    auto checkFailure = sibling.Function<LONG (*)(LONG)>("SiblingCheckFailure");
    ASSERT_NE(translateFileCause, nullptr);
    ASSERT_NE(checkFailure, nullptr);

    // The translator that the sibling reaches is the module's.
#ifdef _WIN32
    // The sibling imports it from CUEMARK.dll, which its load brought in.
    EXPECT_NE(GetModuleHandleA("CUEMARK.dll"), nullptr);
#else
    Dl_info info = {};
    // dladdr names the library that contains the function. It has to be the module: if the sibling
    // had a translator of its own, the calls below would not cross a library boundary.
    ASSERT_NE(dladdr(sibling.Function<void*>("TranslateException"), &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("libcuemark.so"), std::string::npos);
#endif

    // The code is right only if the sibling's catch clause recognises a type thrown by the module,
    // so both have to agree on the type information of the family.
    EXPECT_EQ(translateFileCause(CFileException::fileNotFound), 2);
    EXPECT_EQ(translateFileCause(CFileException::badPath), 161);
    // A cause without a code still raises an exception, and the sibling answers 0 for it rather
    // than the value for nothing caught.
    EXPECT_EQ(translateFileCause(CFileException::generic), 0);
    EXPECT_EQ(checkFailure((LONG)0x804D0002), (LONG)0x804D0002);
    EXPECT_EQ(checkFailure((LONG)0x004D0012), kNothingCaught);
    // Left loaded: the class registry of the module's framework copy is made
    // once and never freed, and would read as a leak once the module is unmapped.
    sibling.Keep();
}
