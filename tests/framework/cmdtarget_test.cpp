// Command targets (interface table, shared count, dispatch map), class objects
// (creation, server locks, registration list, registry entries) and the
// application object.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/factory.h"

namespace {

// The four interface IDs differ only in their first field, so Data1 alone is enough to name the
// failing one in a trace.
const IID IID_ITestFirst = {0x5E1F0001, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
const IID IID_ITestSecond = {0x5E1F0002, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
const IID IID_ITestNever = {0x5E1F0003, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
const IID IID_ITestUnlisted = {0x5E1F0004, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
const CLSID CLSID_TestTarget = {0x5E1F00A1, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
// Must stay the text form of CLSID_TestTarget: the registry tests look keys up by this string
// while the class object is built from the binary value. The first two bytes of the last field, 8F
// and 90, form the fourth group.
const char kTestClsidText[] = "{5E1F00A1-2B3C-4D5E-8F90-A1B2C3D4E5F6}";
const char kTestProgID[] = "Test Target Engine";

struct ITestFirst : IUnknown {
    virtual LONG STDMETHODCALLTYPE First() = 0;
};
struct ITestSecond : IUnknown {
    virtual LONG STDMETHODCALLTYPE Second() = 0;
};

// Two interface parts, the second available only on request, an entry that never
// answers, and a dispatch map of methods with VT_I4, BSTR, failing and throwing results.
class CTestTarget : public CCmdTarget {
public:
    static const CRuntimeClass classCTestTarget;
    const CRuntimeClass* GetRuntimeClass() const override { return &classCTestTarget; }
    // Counts constructions minus destructions across every target, including those made by a class
    // object, so a test can see that an object is gone without touching its memory.
    static int s_nLive;

    // Automation is switched on here, before any query, because GetIDispatch gives null until
    // EnableAutomation has run and the IID_IDispatch entry would then answer nothing.
    CTestTarget() {
        ++s_nLive;
        EnableAutomation();
    }
    ~CTestTarget() override { --s_nLive; }

    const INTERFACE_ENTRY* GetInterfaceMap() const override {
        // Order matters: a query for IID_IUnknown gets the first entry whose function returns
        // non-null. With the second part unavailable that is the ITestFirst part, and once it is
        // available it is the ITestSecond part. The null pair ends the table.
        static const INTERFACE_ENTRY map[] = {
            {&IID_ITestSecond, [](CCmdTarget* p) -> IUnknown* { return Self(p)->SecondPart(); }},
            {&IID_ITestFirst, [](CCmdTarget* p) -> IUnknown* { return &Self(p)->m_xFirst; }},
            {&IID_IDispatch, [](CCmdTarget* p) -> IUnknown* { return p->GetIDispatch(); }},
            {&IID_ITestNever, [](CCmdTarget*) -> IUnknown* { return nullptr; }},
            {nullptr, nullptr},
        };
        return map;
    }

    const DISPATCH_ENTRY* GetDispatchMap() const override {
        // Each entry holds the name, the DISPID and the function that Invoke runs. The tests use
        // the numbers 1 to 5 directly, so renumbering an entry means changing them too. The null
        // entry ends the table.
        static const DISPATCH_ENTRY map[] = {
            {"GenerateNewID", 1,
             [](CCmdTarget* p, VARIANT* pResult) -> HRESULT {
                 pResult->vt = VT_I4;
                 // Pre-increment, so the first call on a new target returns 42.
                 pResult->lVal = ++Self(p)->m_lLastID;
                 return S_OK;
             }},
            {"Label", 2,
             [](CCmdTarget* p, VARIANT* pResult) -> HRESULT {
                 ++Self(p)->m_nCalls;
                 pResult->vt = VT_BSTR;
                 // The string is allocated for the result, so whoever ends up with the VARIANT has
                 // to free it.
                 pResult->bstrVal = SysAllocString(OLESTR("label"));
                 return S_OK;
             }},
            {"Fail", 3,
             [](CCmdTarget* p, VARIANT* pResult) -> HRESULT {
                 ++Self(p)->m_nCalls;
                 pResult->vt = VT_BSTR;  // left behind by the failing method
                 pResult->bstrVal = SysAllocString(OLESTR("partial"));
                 return E_FAIL;
             }},
            {"RunOutOfMemory", 4,
             [](CCmdTarget*, VARIANT*) -> HRESULT { AfxThrowMemoryException(); }},
            {"ThrowOther", 5,
             [](CCmdTarget*, VARIANT*) -> HRESULT { throw std::runtime_error("other"); }},
            {nullptr, 0, nullptr},
        };
        return map;
    }

    // Evaluated at each query, which lets a test change the answer during the object's life by
    // setting the flag.
    IUnknown* SecondPart() { return m_bSecondAvailable ? &m_xSecond : nullptr; }

    // The part is a member of the target and is given its address, so it lives exactly as long as
    // the target. AddRef, Release and QueryInterface on it act on the target's single count and
    // interface table.
    struct XFirst : CInterfacePart<ITestFirst, CTestTarget> {
        using CInterfacePart::CInterfacePart;
        LONG STDMETHODCALLTYPE First() override { return 1; }
    } m_xFirst{this};
    struct XSecond : CInterfacePart<ITestSecond, CTestTarget> {
        using CInterfacePart::CInterfacePart;
        LONG STDMETHODCALLTYPE Second() override { return 2; }
    } m_xSecond{this};

    // Starts false so that the first table entry is there but gives nothing, the case in which a
    // lookup has to go on to the next entry.
    bool m_bSecondAvailable = false;
    LONG m_lLastID = 41;
    // Raised by Label and Fail only. Tests that check it against zero must therefore call one of
    // those two.
    int m_nCalls = 0;

private:
    // The downcast holds because these tables are returned only by this class's own overrides, so
    // the pointer handed to their functions is a CTestTarget.
    static CTestTarget* Self(CCmdTarget* p) { return static_cast<CTestTarget*>(p); }
};

int CTestTarget::s_nLive = 0;
// The creation function lets a class object make targets from this record, and the link to the
// CCmdTarget record marks the class as a command target.
const CRuntimeClass CTestTarget::classCTestTarget = {
    "CTestTarget", sizeof(CTestTarget), NOT_SERIALIZABLE_SCHEMA, &CreateObjectOf<CTestTarget>,
    &CCmdTarget::classCCmdTarget};

// Live-object check: no test leaves a CTestTarget behind.
class CmdTargetTest : public ::testing::Test {
protected:
    // The counter is static and is not reset between tests, so one leaked target also fails the
    // tests that follow it in the same process.
    void TearDown() override { EXPECT_EQ(CTestTarget::s_nLive, 0); }

    // A new target held by the test's one reference.
    CTestTarget* MakeTarget() { return new CTestTarget; }
    // A successful query adds a reference that the caller has to release. The failure check does
    // not stop the test, and a null pointer is returned in that case.
    static void* Query(CCmdTarget* pTarget, REFIID riid) {
        void* pv = nullptr;
        EXPECT_EQ(pTarget->ExternalQueryInterface(&riid, &pv), S_OK);
        return pv;
    }
};

TEST_F(CmdTargetTest, QueryInterfaceReturnsTheListedPartsWithAReference) {
    CTestTarget* pTarget = MakeTarget();
    EXPECT_EQ(Query(pTarget, IID_ITestFirst), static_cast<ITestFirst*>(&pTarget->m_xFirst));
    EXPECT_EQ(Query(pTarget, IID_IDispatch), pTarget->GetIDispatch());
    pTarget->m_bSecondAvailable = true;
    EXPECT_EQ(Query(pTarget, IID_ITestSecond), static_cast<ITestSecond*>(&pTarget->m_xSecond));
    // One reference from construction plus one from each of the three queries makes four, which
    // the loop below gives back. The fourth release deletes the target.
    EXPECT_EQ(pTarget->GetRefCount(), 4u);
    for (int i = 0; i < 4; ++i)
        pTarget->ExternalRelease();
}

TEST_F(CmdTargetTest, IUnknownIsTheFirstAvailableEntryFromEveryInterface) {
    CTestTarget* pTarget = MakeTarget();
    ITestFirst* pFirst = &pTarget->m_xFirst;
    IUnknown* pFromFirst = nullptr;
    IUnknown* pFromDispatch = nullptr;
    ASSERT_EQ(pFirst->QueryInterface(IID_IUnknown, (void**)&pFromFirst), S_OK);
    ASSERT_EQ(pTarget->GetIDispatch()->QueryInterface(IID_IUnknown, (void**)&pFromDispatch), S_OK);
    EXPECT_EQ(pFromFirst, static_cast<IUnknown*>(pFirst));  // the unavailable first entry is passed
    EXPECT_EQ(pFromDispatch, pFromFirst);

    // Making the earlier entry available changes which pointer stands for IUnknown, since the
    // table is searched again on every query.
    pTarget->m_bSecondAvailable = true;
    IUnknown* pNow = nullptr;
    ASSERT_EQ(pFirst->QueryInterface(IID_IUnknown, (void**)&pNow), S_OK);
    EXPECT_EQ(pNow, static_cast<IUnknown*>(&pTarget->m_xSecond));
    pNow->Release();
    pFromDispatch->Release();
    pFromFirst->Release();
    // This gives back the construction reference. Three queries brought the count to four, and the
    // releases may go through any interface because they share that count. The target is deleted
    // here.
    pFirst->Release();
}

TEST_F(CmdTargetTest, UnlistedOrUnavailableInterfaceGivesNoInterfaceAndNull) {
    CTestTarget* pTarget = MakeTarget();
    // The four IDs fail in different ways: listed but currently unavailable, listed but answering
    // null, and two that are not in the table.
    for (const IID* piid : {&IID_ITestSecond, &IID_ITestNever, &IID_ITestUnlisted, &IID_IClassFactory}) {
        SCOPED_TRACE(piid->Data1);
        void* pv = pTarget;  // any stale value must be cleared
        EXPECT_EQ(pTarget->m_xFirst.QueryInterface(*piid, &pv), E_NOINTERFACE);
        EXPECT_EQ(pv, nullptr);
    }
    // A refused query must not add a reference; otherwise the single release below would leave the
    // target alive.
    EXPECT_EQ(pTarget->GetRefCount(), 1u);
    pTarget->ExternalRelease();
}

TEST_F(CmdTargetTest, QueryInterfaceWithoutOutPointerGivesEPointer) {
    CTestTarget* pTarget = MakeTarget();
    EXPECT_EQ(pTarget->m_xFirst.QueryInterface(IID_ITestFirst, nullptr), E_POINTER);
    EXPECT_EQ(pTarget->GetRefCount(), 1u);
    pTarget->ExternalRelease();
}

TEST_F(CmdTargetTest, AllInterfacesShareOneCountAndTheLastReleaseDeletes) {
    CTestTarget* pTarget = MakeTarget();
    // GetIDispatch adds no reference, as the next AddRef still returns 2. The pointer is valid
    // only while some other reference holds the target.
    IDispatch* pDispatch = pTarget->GetIDispatch();
    EXPECT_EQ(pTarget->m_xFirst.AddRef(), 2u);
    EXPECT_EQ(pDispatch->AddRef(), 3u);
    EXPECT_EQ(pTarget->ExternalAddRef(), 4u);
    EXPECT_EQ(pDispatch->Release(), 3u);
    EXPECT_EQ(pTarget->m_xFirst.Release(), 2u);
    EXPECT_EQ(pTarget->ExternalRelease(), 1u);
    EXPECT_EQ(CTestTarget::s_nLive, 1);
    // Any interface may carry the last release. The target and all its parts are gone after this
    // line, so only the static counter is read.
    EXPECT_EQ(pDispatch->Release(), 0u);
    EXPECT_EQ(CTestTarget::s_nLive, 0);
}

TEST_F(CmdTargetTest, DefaultMapAnswersIDispatchOnlyWithAutomation) {
    // A plain CCmdTarget is not counted by s_nLive, so the final release returning 0 is what shows
    // that it was freed.
    CCmdTarget* pTarget = new CCmdTarget;
    void* pv = nullptr;
    EXPECT_EQ(pTarget->GetIDispatch(), nullptr);
    EXPECT_EQ(pTarget->ExternalQueryInterface(&IID_IDispatch, &pv), E_NOINTERFACE);
    // With automation off the default table has nothing to offer, so even IUnknown is refused.
    EXPECT_EQ(pTarget->ExternalQueryInterface(&IID_IUnknown, &pv), E_NOINTERFACE);

    pTarget->EnableAutomation();
    ASSERT_EQ(pTarget->ExternalQueryInterface(&IID_IDispatch, &pv), S_OK);
    EXPECT_EQ(pv, pTarget->GetIDispatch());
    void* pUnk = nullptr;
    ASSERT_EQ(pTarget->ExternalQueryInterface(&IID_IUnknown, &pUnk), S_OK);
    // IDispatch is the first available entry here, so it also serves as IUnknown. Both queries
    // added a reference, and the count runs 3, 2, 1, 0 through the releases.
    EXPECT_EQ(pUnk, pv);
    EXPECT_EQ(pTarget->ExternalRelease(), 2u);
    EXPECT_EQ(pTarget->ExternalRelease(), 1u);
    EXPECT_EQ(pTarget->ExternalRelease(), 0u);
}

// The dispatch part of a target held for the test.
class CmdTargetDispatchTest : public CmdTargetTest {
protected:
    void SetUp() override { m_pTarget = MakeTarget(); }
    // The release has to come before the base check, which would otherwise still count this target
    // as live.
    void TearDown() override {
        m_pTarget->ExternalRelease();
        CmdTargetTest::TearDown();
    }

    // Takes at most four names, the size of the local array, and rgDispId needs one slot for each
    // name. The cast is needed because GetIDsOfNames is declared with non-const strings.
    HRESULT IDsOf(std::initializer_list<const OLECHAR*> names, DISPID* rgDispId) {
        LPOLESTR rgszNames[4] = {};
        UINT n = 0;
        for (const OLECHAR* p : names)
            rgszNames[n++] = const_cast<LPOLESTR>(p);
        return Dispatch()->GetIDsOfNames(IID_NULL, rgszNames, n, 0, rgDispId);
    }
    // Invokes with an empty argument list. pResult may be null for a caller that does not want the
    // value.
    HRESULT Call(DISPID dispid, VARIANT* pResult, WORD wFlags = DISPATCH_METHOD) {
        DISPPARAMS params = {nullptr, nullptr, 0, 0};
        return Dispatch()->Invoke(dispid, IID_NULL, 0, wFlags, &params, pResult, nullptr, nullptr);
    }
    IDispatch* Dispatch() { return m_pTarget->GetIDispatch(); }

    CTestTarget* m_pTarget = nullptr;
};

TEST_F(CmdTargetDispatchTest, GetIDsOfNamesMatchesWithoutRegardToCase) {
    for (const OLECHAR* pszName : {OLESTR("GenerateNewID"), OLESTR("generatenewid"),
                                   OLESTR("GENERATENEWID"), OLESTR("gEnErAtEnEwId")}) {
        // Reset on every pass, so an ID left from the previous spelling cannot satisfy the check.
        DISPID dispid = 0;
        EXPECT_EQ(IDsOf({pszName}, &dispid), S_OK);
        EXPECT_EQ(dispid, 1);
    }
    DISPID dispid = 0;
    EXPECT_EQ(IDsOf({OLESTR("fail")}, &dispid), S_OK);
    EXPECT_EQ(dispid, 3);
}

TEST_F(CmdTargetDispatchTest, UnknownNameGivesUnknownNameAndDispidUnknown) {
    // One character too many, one too few, an empty name, and an accented letter inserted in the
    // middle: neither prefixes nor names with a foreign character skipped may match. The 7 shows
    // whether the output was written.
    for (const OLECHAR* pszName : {OLESTR("GenerateNewIDs"), OLESTR("GenerateNewI"), OLESTR(""),
                                   OLESTR("Generate\u00C9NewID")}) {
        DISPID dispid = 7;
        EXPECT_EQ(IDsOf({pszName}, &dispid), DISP_E_UNKNOWNNAME);
        EXPECT_EQ(dispid, DISPID_UNKNOWN);
    }
}

TEST_F(CmdTargetDispatchTest, ParameterNamesAreUnknown) {
    DISPID rgDispId[3] = {7, 7, 7};
    // Only the first name is looked up as a member; the rest count as its parameter names. "label"
    // would match DISPID 2 if it came first, yet in third place it is unknown. The member's own ID
    // is still filled in although the call as a whole fails.
    EXPECT_EQ(IDsOf({OLESTR("GenerateNewID"), OLESTR("count"), OLESTR("label")}, rgDispId),
              DISP_E_UNKNOWNNAME);
    EXPECT_EQ(rgDispId[0], 1);
    EXPECT_EQ(rgDispId[1], DISPID_UNKNOWN);
    EXPECT_EQ(rgDispId[2], DISPID_UNKNOWN);
}

TEST_F(CmdTargetDispatchTest, GetIDsOfNamesRefusesBadArguments) {
    LPOLESTR rgszNames[1] = {const_cast<LPOLESTR>(OLESTR("GenerateNewID"))};
    DISPID dispid = 7;
    EXPECT_EQ(Dispatch()->GetIDsOfNames(IID_ITestFirst, rgszNames, 1, 0, &dispid),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(Dispatch()->GetIDsOfNames(IID_NULL, rgszNames, 0, 0, &dispid), E_INVALIDARG);
    EXPECT_EQ(Dispatch()->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &dispid), E_POINTER);
    EXPECT_EQ(Dispatch()->GetIDsOfNames(IID_NULL, rgszNames, 1, 0, nullptr), E_POINTER);
    // Calls refused for their arguments leave the output as it was, unlike an unknown name, which
    // stores DISPID_UNKNOWN.
    EXPECT_EQ(dispid, 7);
}

TEST_F(CmdTargetDispatchTest, ThereIsNoTypeInformation) {
    UINT nCount = 9;
    EXPECT_EQ(Dispatch()->GetTypeInfoCount(&nCount), S_OK);
    EXPECT_EQ(nCount, 0u);
    EXPECT_EQ(Dispatch()->GetTypeInfoCount(nullptr), E_POINTER);
    // An arbitrary non-null value that is never dereferenced. It is there to show that the failing
    // call sets the output to null.
    ITypeInfo* pInfo = reinterpret_cast<ITypeInfo*>(this);
    EXPECT_EQ(Dispatch()->GetTypeInfo(0, 0, &pInfo), DISP_E_BADINDEX);
    EXPECT_EQ(pInfo, nullptr);
}

TEST_F(CmdTargetDispatchTest, InvokeReturnsTheMethodResultAsVtI4) {
    // A method without arguments may be invoked as a method, as a property read, or with both
    // flags set, as some automation clients do.
    for (WORD wFlags : {DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_METHOD | DISPATCH_PROPERTYGET}) {
        VARIANT result;
        VariantInit(&result);
        LONG lExpected = m_pTarget->m_lLastID + 1;
        ASSERT_EQ(Call(1, &result, wFlags), S_OK);
        EXPECT_EQ(result.vt, VT_I4);
        EXPECT_EQ(result.lVal, lExpected);
    }
    // Started at 41 and called three times, so each Invoke ran the method exactly once.
    EXPECT_EQ(m_pTarget->m_lLastID, 44);
}

TEST_F(CmdTargetDispatchTest, InvokeHandsOverOrDiscardsAnOwnedResult) {
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(Call(2, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(std::basic_string<OLECHAR>(result.bstrVal), OLESTR("label"));
    // The caller owns the returned BSTR, and VariantClear frees it.
    VariantClear(&result);
    EXPECT_EQ(Call(2, nullptr), S_OK);  // the BSTR is freed, not leaked
    // The second call ran as well, even though nobody took its result.
    EXPECT_EQ(m_pTarget->m_nCalls, 2);
}

TEST_F(CmdTargetDispatchTest, InvokeErrorsLeaveTheResultAndDoNotCall) {
    DISPPARAMS noArgs = {nullptr, nullptr, 0, 0};
    VARIANT arg;
    VariantInit(&arg);
    DISPID named = 0;
    DISPPARAMS oneArg = {&arg, nullptr, 1, 0};
    // No argument values but a named-argument count of 1, so this case is caught by the named
    // count and not by the argument count.
    DISPPARAMS namedOnly = {nullptr, &named, 0, 1};
    struct Case {
        const char* what;
        DISPID dispid;
        const IID* piid;
        WORD wFlags;
        DISPPARAMS* pParams;
        HRESULT hr;
    };
    // Apart from the unknown DISPID, each case aims at Label, which raises m_nCalls when it runs.
    // A count of zero at the end thus proves that the refusal came before the call.
    for (const Case& c : {
             Case{"unknown dispid", 99, &IID_NULL, DISPATCH_METHOD, &noArgs, DISP_E_MEMBERNOTFOUND},
             Case{"riid not null", 2, &IID_ITestFirst, DISPATCH_METHOD, &noArgs, DISP_E_UNKNOWNINTERFACE},
             Case{"property put", 2, &IID_NULL, DISPATCH_PROPERTYPUT, &noArgs, DISP_E_MEMBERNOTFOUND},
             Case{"no flags", 2, &IID_NULL, 0, &noArgs, DISP_E_MEMBERNOTFOUND},
             Case{"no parameters", 2, &IID_NULL, DISPATCH_METHOD, nullptr, E_INVALIDARG},
             Case{"an argument", 2, &IID_NULL, DISPATCH_METHOD, &oneArg, DISP_E_BADPARAMCOUNT},
             Case{"named argument", 2, &IID_NULL, DISPATCH_METHOD, &namedOnly, DISP_E_NONAMEDARGS},
         }) {
        SCOPED_TRACE(c.what);
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(Dispatch()->Invoke(c.dispid, *c.piid, 0, c.wFlags, c.pParams, &result, nullptr,
                                     nullptr),
                  c.hr);
        EXPECT_EQ(result.vt, VT_EMPTY);
    }
    EXPECT_EQ(m_pTarget->m_nCalls, 0);
}

TEST_F(CmdTargetDispatchTest, FailingOrThrowingMethodGivesItsResultAndNoValue) {
    struct Case {
        DISPID dispid;
        HRESULT hr;
    };
    // A failing HRESULT passes through as it is, the framework's memory exception becomes
    // E_OUTOFMEMORY, and any other exception tried here becomes E_UNEXPECTED. No C++ exception may
    // leave Invoke, as its caller sees only HRESULTs.
    for (const Case& c : {Case{3, E_FAIL}, Case{4, E_OUTOFMEMORY}, Case{5, E_UNEXPECTED}}) {
        SCOPED_TRACE(c.dispid);
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(Call(c.dispid, &result), c.hr);
        EXPECT_EQ(result.vt, VT_EMPTY);  // the failing method's partial BSTR is freed
    }
}

// A creatable class that is not a command target, and ones whose construction fails.
class CPlainObject : public CObject {
public:
    static const CRuntimeClass classCPlainObject;
    const CRuntimeClass* GetRuntimeClass() const override { return &classCPlainObject; }
};
// Has a working creation function but descends from CObject directly, so an object can be made
// that is still no command target.
const CRuntimeClass CPlainObject::classCPlainObject = {
    "CPlainObject", sizeof(CPlainObject), NOT_SERIALIZABLE_SCHEMA, &CreateObjectOf<CPlainObject>,
    &CObject::classCObject};

// Two creation functions that throw instead of returning, one with the standard library's
// exception and one with the framework's, since CreateInstance has to turn both into a result
// code.
CObject* CreateFailingWithBadAlloc() { throw std::bad_alloc(); }
CObject* CreateFailingWithMemoryException() { AfxThrowMemoryException(); }
// Both failing records name CCmdTarget as their base, so the class's kind cannot be the cause of
// the failure; only the throwing creation function can.
const CRuntimeClass classBadAllocTarget = {"CBadAllocTarget", sizeof(CTestTarget),
                                           NOT_SERIALIZABLE_SCHEMA, &CreateFailingWithBadAlloc,
                                           &CCmdTarget::classCCmdTarget};
const CRuntimeClass classMemoryExceptionTarget = {
    "CMemoryExceptionTarget", sizeof(CTestTarget), NOT_SERIALIZABLE_SCHEMA,
    &CreateFailingWithMemoryException, &CCmdTarget::classCCmdTarget};

// A class object for CTestTarget, reached through its IClassFactory.
class FactoryTest : public CmdTargetTest {
protected:
    IClassFactory* ClassFactory() { return &m_factory.m_xClassFactory; }
    HRESULT Create(REFIID riid, void** ppv) { return ClassFactory()->CreateInstance(nullptr, riid, ppv); }

    // Built anew for each test and destroyed with the fixture. While it lives it is on the static
    // list that RegisterAll and UpdateRegistryAll go through.
    COleObjectFactory m_factory{CLSID_TestTarget, RUNTIME_CLASS(CTestTarget), FALSE, kTestProgID};
};

TEST_F(FactoryTest, CreateInstanceLeavesTheCallerTheOnlyReference) {
    ITestFirst* pFirst = nullptr;
    ASSERT_EQ(Create(IID_ITestFirst, (void**)&pFirst), S_OK);
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst->First(), 1);
    EXPECT_EQ(CTestTarget::s_nLive, 1);
    // AddRef returning 2 shows that the count was 1: the reference from construction was given up
    // once the query had added the caller's own.
    EXPECT_EQ(pFirst->AddRef(), 2u);
    EXPECT_EQ(pFirst->Release(), 1u);
    EXPECT_EQ(pFirst->Release(), 0u);
}

TEST_F(FactoryTest, CreateInstanceRefusesAggregationAndAMissingOutPointer) {
    void* pv = this;
    // The class object serves only as some non-null outer pointer. IID_IUnknown is requested so
    // that the refusal comes from aggregation and not from the interface asked for.
    EXPECT_EQ(ClassFactory()->CreateInstance(ClassFactory(), IID_IUnknown, &pv),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(ClassFactory()->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(CTestTarget::s_nLive, 0);
}

TEST_F(FactoryTest, FailedQueryDestroysTheNewObject) {
    void* pv = this;
    // The target is constructed first and only then asked for the interface. Its table entry
    // answers null, so the creation reference must be dropped or the object would stay alive.
    EXPECT_EQ(Create(IID_ITestNever, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(CTestTarget::s_nLive, 0);
}

TEST_F(FactoryTest, ObjectThatCannotBeMadeGivesOutOfMemory) {
    // CCmdTarget itself is in the list because a plain one without automation would answer
    // IUnknown with E_NOINTERFACE. Getting E_OUTOFMEMORY shows that the failure happens before any
    // query.
    for (const CRuntimeClass* pClass : {RUNTIME_CLASS(CPlainObject), RUNTIME_CLASS(CCmdTarget),
                                        &classBadAllocTarget, &classMemoryExceptionTarget}) {
        SCOPED_TRACE(pClass->m_lpszClassName);
        COleObjectFactory factory(CLSID_TestTarget, pClass, FALSE, kTestProgID);
        void* pv = this;
        EXPECT_EQ(factory.m_xClassFactory.CreateInstance(nullptr, IID_IUnknown, &pv), E_OUTOFMEMORY);
        EXPECT_EQ(pv, nullptr);
    }
}

TEST_F(FactoryTest, AnswersClassFactoryAsIUnknownAndNeverFreesItself) {
    IUnknown* pUnk = nullptr;
    ASSERT_EQ(ClassFactory()->QueryInterface(IID_IUnknown, (void**)&pUnk), S_OK);
    EXPECT_EQ(pUnk, static_cast<IUnknown*>(ClassFactory()));
    void* pv = this;
    EXPECT_EQ(ClassFactory()->QueryInterface(IID_IDispatch, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    // Surplus releases of a static class object stop at zero and free nothing.
    EXPECT_EQ(pUnk->Release(), 1u);
    // The class object's own count starts at 1: the query made it 2, and the releases give 1, 0
    // and again 0. It is a member of the fixture, so its lifetime does not depend on the count,
    // and it can still create objects below.
    EXPECT_EQ(pUnk->Release(), 0u);
    EXPECT_EQ(pUnk->Release(), 0u);
    ITestFirst* pFirst = nullptr;
    ASSERT_EQ(Create(IID_ITestFirst, (void**)&pFirst), S_OK);
    pFirst->Release();
}

TEST_F(FactoryTest, LockServerCountsLocksAndNeverGoesBelowZero) {
    // The lock count belongs to the process, not to one class object. The test relies on starting
    // at zero and has to bring it back there.
    ASSERT_EQ(AfxOleGetLockCount(), 0);
    EXPECT_EQ(ClassFactory()->LockServer(TRUE), S_OK);
    EXPECT_EQ(ClassFactory()->LockServer(TRUE), S_OK);
    EXPECT_EQ(AfxOleGetLockCount(), 2);
    EXPECT_EQ(ClassFactory()->LockServer(FALSE), S_OK);
    EXPECT_EQ(AfxOleGetLockCount(), 1);
    EXPECT_EQ(ClassFactory()->LockServer(FALSE), S_OK);
    // A third unlock for two locks. It still succeeds, and the count stays at zero instead of
    // going negative.
    EXPECT_EQ(ClassFactory()->LockServer(FALSE), S_OK);
    EXPECT_EQ(AfxOleGetLockCount(), 0);
}

TEST_F(FactoryTest, FindRegisteredSeesOnlyClassObjectsMarkedByRegisterAll) {
    // The three IDs differ only in their last byte, so the lookup has to compare the whole CLSID.
    const CLSID clsidA = {1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xA}};
    const CLSID clsidB = {1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xB}};
    const CLSID clsidC = {1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xC}};
    COleObjectFactory a(clsidA, RUNTIME_CLASS(CTestTarget), FALSE, "A");
    // Held by pointer so that it can be destroyed halfway through the test, while class objects
    // made before and after it are still listed.
    auto b = std::make_unique<COleObjectFactory>(clsidB, RUNTIME_CLASS(CTestTarget), FALSE, "B");
    EXPECT_EQ(COleObjectFactory::FindRegistered(CLSID_TestTarget), nullptr);
    EXPECT_EQ(COleObjectFactory::FindRegistered(clsidA), nullptr);

    EXPECT_TRUE(COleObjectFactory::RegisterAll());
    COleObjectFactory c(clsidC, RUNTIME_CLASS(CTestTarget), FALSE, "C");
    EXPECT_EQ(COleObjectFactory::FindRegistered(CLSID_TestTarget), &m_factory);
    EXPECT_EQ(COleObjectFactory::FindRegistered(clsidA), &a);
    EXPECT_EQ(COleObjectFactory::FindRegistered(clsidB), b.get());
    EXPECT_EQ(COleObjectFactory::FindRegistered(clsidC), nullptr);  // made after RegisterAll

    b.reset();  // unlinks itself from the middle of the list
    EXPECT_EQ(COleObjectFactory::FindRegistered(clsidB), nullptr);
    EXPECT_EQ(COleObjectFactory::FindRegistered(clsidA), &a);
    EXPECT_EQ(COleObjectFactory::FindRegistered(CLSID_TestTarget), &m_factory);

    // Clears the registered marks while the class objects live on; they can no longer be found,
    // although they still exist.
    COleObjectFactory::RevokeAll();
    EXPECT_EQ(COleObjectFactory::FindRegistered(clsidA), nullptr);
    EXPECT_FALSE(m_factory.IsRegistered());
}

// The file of this executable, links resolved.
std::string ThisExecutable() {
#ifdef _WIN32
    char szPath[MAX_PATH];
    DWORD cch = GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    // On truncation GetModuleFileNameA returns the buffer size, so a result equal to MAX_PATH
    // counts as a failure and gives an empty string.
    return cch > 0 && cch < MAX_PATH ? std::string(szPath, cch) : std::string();
#else
    // With a null buffer realpath allocates the result with malloc, hence free as the deleter. The
    // returned std::string copies the text before it is freed.
    std::unique_ptr<char, decltype(&std::free)> pExe(realpath("/proc/self/exe", nullptr),
                                                     &std::free);
    return pExe ? pExe.get() : "";
#endif
}

// Reads and clears the keys that the test class object's registration writes.
// On Windows HKEY_CLASSES_ROOT is the system's: the test gives it a key of its
// own in the user's part for its duration, and deletes that key at the end.
class RegistryTest : public FactoryTest {
protected:
    void SetUp() override {
#ifdef _WIN32
        m_strOwnRoot = "Software\\cuemark test classes " + std::to_string(GetCurrentProcessId());
        ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, m_strOwnRoot.c_str(), &m_hOwnRoot),
                  ERROR_SUCCESS);
        // From here on every use of HKEY_CLASSES_ROOT in this process, by the framework as well as
        // by the helpers below, goes to the test's own key.
        ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, m_hOwnRoot), ERROR_SUCCESS);
#endif
        // Clears whatever an interrupted earlier run may have left, since several tests check that
        // keys are absent or keep their present values.
        RemoveEntries();
    }
    void TearDown() override {
        // Has to run while the redirection is still in force; after the next step
        // HKEY_CLASSES_ROOT is the system's again.
        RemoveEntries();
#ifdef _WIN32
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        // TearDown runs even when an assertion ended SetUp early, so the key may never have been
        // opened.
        if (m_hOwnRoot != nullptr)
            RegCloseKey(m_hOwnRoot);
        DeleteTree(HKEY_CURRENT_USER, m_strOwnRoot.c_str());
#endif
        FactoryTest::TearDown();
    }
#ifdef _WIN32
    std::string m_strOwnRoot;  // one for each process, as tests run side by side
    HKEY m_hOwnRoot = nullptr;
#endif

    static std::string ClsidKey() { return std::string("CLSID\\") + kTestClsidText; }
    // Removes only the two trees of the test class and leaves the common CLSID parent key in
    // place.
    static void RemoveEntries() {
        DeleteTree(HKEY_CLASSES_ROOT, kTestProgID);
        DeleteTree(HKEY_CLASSES_ROOT, ClsidKey().c_str());
    }
    static void DeleteTree(HKEY hParent, const char* lpszKey) {
        HKEY hKey = nullptr;
        if (RegOpenKeyA(hParent, lpszKey, &hKey) != ERROR_SUCCESS)
            return;
        // The subkey names are collected in full before anything is deleted, because removing keys
        // during an enumeration by index would shift the rest and skip some. Children go first, as
        // RegDeleteKeyA on Windows refuses a key that still has subkeys.
        for (const std::string& strSub : Subkeys(hKey))
            DeleteTree(hKey, strSub.c_str());
        RegCloseKey(hKey);
        RegDeleteKeyA(hParent, lpszKey);
    }
    static std::set<std::string> Subkeys(HKEY hKey) {
        std::set<std::string> names;
        char szName[256];
        for (DWORD i = 0;; ++i) {
            // The call overwrites this with the length of the name found, so it must be set back
            // to the full buffer size on each pass.
            DWORD cchName = sizeof szName;
            if (RegEnumKeyExA(hKey, i, szName, &cchName, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                return names;
            names.insert(szName);
        }
    }
    // Gives the marker "<absent>" for a key that cannot be opened, so that a key without subkeys,
    // which gives an empty set, can be told apart from no key at all.
    static std::set<std::string> Subkeys(const std::string& strKey) {
        HKEY hKey = nullptr;
        if (RegOpenKeyA(HKEY_CLASSES_ROOT, strKey.c_str(), &hKey) != ERROR_SUCCESS)
            return {"<absent>"};
        std::set<std::string> names = Subkeys(hKey);
        RegCloseKey(hKey);
        return names;
    }
    static std::string DefaultValue(const std::string& strKey) {
        char szValue[4096] = {};
        LONG cbValue = sizeof szValue;
        if (RegQueryValueA(HKEY_CLASSES_ROOT, strKey.c_str(), szValue, &cbValue) != ERROR_SUCCESS)
            return "<absent>";
        return szValue;
    }
    // Also creates the key when it is not there, which lets a test plant values before any
    // registration. A failed assertion leaves only this helper, not the test that called it.
    static void SetDefaultValue(const std::string& strKey, const char* lpszValue) {
        ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, strKey.c_str(), REG_SZ, lpszValue,
                               (DWORD)std::strlen(lpszValue)),
                  ERROR_SUCCESS);
    }
};

TEST_F(RegistryTest, UpdateRegistryAllWritesExactlyTheFiveKeys) {
    EXPECT_TRUE(COleObjectFactory::UpdateRegistryAll(TRUE));
    EXPECT_EQ(DefaultValue(kTestProgID), kTestProgID);
    EXPECT_EQ(DefaultValue(std::string(kTestProgID) + "\\CLSID"), kTestClsidText);
    EXPECT_EQ(DefaultValue(ClsidKey()), kTestProgID);
    EXPECT_EQ(DefaultValue(ClsidKey() + "\\ProgID"), kTestProgID);
    EXPECT_EQ(DefaultValue(ClsidKey() + "\\InprocServer32"), ThisExecutable());

    // The values above show that the five keys are there; the subkey sets show that there are no
    // others. The last one covers all of CLSID, so a second class object alive at this point would
    // break it.
    EXPECT_EQ(Subkeys(kTestProgID), (std::set<std::string>{"CLSID"}));
    EXPECT_EQ(Subkeys(std::string(kTestProgID) + "\\CLSID"), std::set<std::string>{});
    EXPECT_EQ(Subkeys(ClsidKey()), (std::set<std::string>{"InprocServer32", "ProgID"}));
    EXPECT_EQ(Subkeys("CLSID"), (std::set<std::string>{kTestClsidText}));
}

TEST_F(RegistryTest, PresentDefaultValuesAreKeptAndTheOthersRewritten) {
    // Two plain names and two links are planted. The names survive, since a user may have changed
    // them, while the stale CLSID and server path are replaced so that the class can still be
    // found.
    SetDefaultValue(kTestProgID, "Earlier Name");
    SetDefaultValue(ClsidKey(), "Earlier Class");
    SetDefaultValue(std::string(kTestProgID) + "\\CLSID", "{stale}");
    SetDefaultValue(ClsidKey() + "\\InprocServer32", "/elsewhere/libold.so");
    EXPECT_TRUE(COleObjectFactory::UpdateRegistryAll(TRUE));
    EXPECT_EQ(DefaultValue(kTestProgID), "Earlier Name");
    EXPECT_EQ(DefaultValue(ClsidKey()), "Earlier Class");
    EXPECT_EQ(DefaultValue(std::string(kTestProgID) + "\\CLSID"), kTestClsidText);
    EXPECT_EQ(DefaultValue(ClsidKey() + "\\ProgID"), kTestProgID);
    EXPECT_EQ(DefaultValue(ClsidKey() + "\\InprocServer32"), ThisExecutable());
}

TEST_F(RegistryTest, RegistryErrorOnAKeptKeyWritesNoMoreForThatClassObject) {
    // A ProgID longer than a key name may be (255 characters) makes the
    // registry refuse it.
    const CLSID clsidBad = {0x5E1F00A2, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
    const std::string strBadKey = "CLSID\\{5E1F00A2-2B3C-4D5E-8F90-A1B2C3D4E5F6}";
    const std::string strLongProgID(300, 'P');
    // The 300-character name is declared before the class object, which gets only a pointer to it,
    // so the text outlives its user.
    COleObjectFactory bad(clsidBad, RUNTIME_CLASS(CTestTarget), FALSE, strLongProgID.c_str());
    EXPECT_FALSE(COleObjectFactory::UpdateRegistryAll(TRUE));
    // The ProgID key comes first, so its refusal stops this class object before anything is
    // written under CLSID.
    EXPECT_EQ(Subkeys(strBadKey), std::set<std::string>{"<absent>"});
    // The other class object is registered all the same.
    EXPECT_EQ(DefaultValue(ClsidKey() + "\\InprocServer32"), ThisExecutable());
}

TEST_F(RegistryTest, UpdateRegistryAllFalseWritesAndRemovesNothing) {
    EXPECT_TRUE(COleObjectFactory::UpdateRegistryAll(FALSE));
    EXPECT_EQ(Subkeys(kTestProgID), std::set<std::string>{"<absent>"});
    ASSERT_TRUE(COleObjectFactory::UpdateRegistryAll(TRUE));
    // FALSE does not unregister: the entries just written must still be there afterwards.
    EXPECT_TRUE(COleObjectFactory::UpdateRegistryAll(FALSE));
    EXPECT_EQ(DefaultValue(ClsidKey() + "\\InprocServer32"), ThisExecutable());
}

TEST(ModuleFileName, IsTheResolvedPathOfTheExecutableHoldingTheFramework) {
    const std::string strExe = ThisExecutable();
    // Without this check, two failed lookups that both gave an empty path would compare equal
    // below.
    ASSERT_FALSE(strExe.empty());
    EXPECT_STREQ(AfxGetModuleFileName().GetString(), strExe.c_str());
}

TEST(WinApp, AfxGetAppIsTheLastConstructedUntilItIsDestroyed) {
    // Holds only if no application object exists in the process yet, so this executable must not
    // define a global CWinApp.
    EXPECT_EQ(AfxGetApp(), nullptr);
    auto pFirst = std::make_unique<CWinApp>("first");
    EXPECT_EQ(AfxGetApp(), pFirst.get());
    auto pSecond = std::make_unique<CWinApp>("second");
    EXPECT_EQ(AfxGetApp(), pSecond.get());
    pFirst.reset();  // not the current one: the pointer stays
    EXPECT_EQ(AfxGetApp(), pSecond.get());
    EXPECT_STREQ(AfxGetApp()->m_pszAppName, "second");
    // Destroying the current application object clears the pointer.
    pSecond.reset();
    EXPECT_EQ(AfxGetApp(), nullptr);
}

}  // namespace
