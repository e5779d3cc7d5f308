// ICuemark as a host sees it: identity, interface identities, names and
// descriptions, the client data block, the parent, and the start and duration.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "cuemark/client_data.h"
#include "cuemark/cuemark_object.h"
#include "support/com_objects.h"
#include "support/cuemark_fixture.h"
#include "support/failing_new.h"
#include "support/host_values.h"

namespace {

// The first ID drawn in this process, recorded before any test runs.
struct FirstDraw {
    bool bCounterWasUnseeded = false;
    LONG lID = 0;
    std::time_t before = 0;
    std::time_t after = 0;
} g_firstDraw;

class FirstDrawRecorder : public ::testing::Environment {
public:
    void SetUp() override {
        g_firstDraw.bCounterWasUnseeded = cCuemark::PeekNextID() == 0;
        g_firstDraw.before = std::time(nullptr);
        cCuemark* pCuemark = new cCuemark;
        g_firstDraw.after = std::time(nullptr);
        g_firstDraw.lID = pCuemark->ID();
        pCuemark->ExternalRelease();
    }
};

::testing::Environment* const g_pRecorder =
    ::testing::AddGlobalTestEnvironment(new FirstDrawRecorder);

// Text as BSTRs hold it.
using OleString = std::basic_string<OLECHAR>;

// A BSTR that the test owns and frees.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const OleString& text)
        : m_bstr(SysAllocStringLen(text.data(), (UINT)text.size())) {}
    ~Bstr() { SysFreeString(m_bstr); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    BSTR Get() const { return m_bstr; }
    BSTR* Out() { return &m_bstr; }
    OleString Text() const { return OleString(m_bstr, SysStringLen(m_bstr)); }

private:
    BSTR m_bstr = nullptr;
};

using test_com::RefCount;

// A COM object that is not a cuemark: it answers IUnknown only.
using test_com::cPlainObject;

// Makes every client data allocation fail while it lives.
class RefusedDataAllocations {
public:
    RefusedDataAllocations()
        : m_pfnPrevious(SetClientDataAllocator([](size_t) -> void* { return nullptr; })) {}
    ~RefusedDataAllocations() { SetClientDataAllocator(m_pfnPrevious); }

private:
    ClientDataAllocator m_pfnPrevious;
};

using TextGetter = HRESULT (STDMETHODCALLTYPE ICuemark::*)(BSTR*);
using TextSetter = HRESULT (STDMETHODCALLTYPE ICuemark::*)(BSTR);

struct TextField {
    const char* pszName;
    TextGetter pfnGet;
    TextSetter pfnSet;
    OleString strDefault;
};

const TextField kTextFields[] = {
    {"name", &ICuemark::GetName, &ICuemark::SetName, OLESTR("No Name!")},
    {"description", &ICuemark::GetDescription, &ICuemark::SetDescription, OLESTR("No Description!")},
};

class CuemarkData : public cOwnedCuemarkTest {
protected:
    static cCuemark* Impl(ICuemark* pCuemark) { return cCuemark::FromUnknown(pCuemark); }

    static double StartOf(ICuemark* pCuemark) { return TimeOf(pCuemark, &ICuemark::GetStart); }
    static double DurationOf(ICuemark* pCuemark) {
        return TimeOf(pCuemark, &ICuemark::GetDuration);
    }
    static double TimeOf(ICuemark* pCuemark, HRESULT (STDMETHODCALLTYPE ICuemark::*pfn)(VARIANT*)) {
        VARIANT v;
        VariantInit(&v);
        EXPECT_EQ((pCuemark->*pfn)(&v), CM_S_OK);
        EXPECT_EQ(v.vt, VT_R8);
        return v.dblVal;
    }
    static HRESULT SetStartTo(ICuemark* pCuemark, double dSeconds) {
        VARIANT v = Seconds(dSeconds);
        return pCuemark->SetStart(&v);
    }
    static HRESULT SetDurationTo(ICuemark* pCuemark, double dSeconds) {
        VARIANT v = Seconds(dSeconds);
        return pCuemark->SetDuration(&v);
    }
    static LONGLONG StartTicks(ICuemark* pCuemark) { return Impl(pCuemark)->Start().GetTicks(); }

    // Appends pChild to the child array of pParent.
    static void AppendChild(ICuemark* pParent, ICuemark* pChild) {
        ICuemarkChildren* pChildren = nullptr;
        ASSERT_EQ(pParent->QueryInterface(IID_ICuemarkChildren, (void**)&pChildren), S_OK);
        LONG nCount = 0;
        pChildren->GetChildCount(&nCount);
        EXPECT_EQ(pChildren->InsertChild(nCount, pChild), CM_S_OK);
        pChildren->Release();
    }
    // A sub-event placed by pContainer's list, which holds its only reference.
    static ICuemark* AddSubEventAt(ICuemark* pContainer, double dStart, double dDuration) {
        cComPtr<cCuemark> sub = AdoptRef(new cCuemark);
        cCuemark* pSub = sub.Get();
        pSub->SetTimes(cTimecode::FromSeconds(dStart), cTimecode::FromSeconds(dDuration));
        const LONG code = Impl(pContainer)->InsertSubEvent(std::move(sub), nullptr);
        EXPECT_EQ(code, 0);
        if (code != 0)
            return nullptr;
        return pSub->GetICuemark();
    }
    // Empties the child array of pParent, releasing each child.
    static void RemoveChildren(ICuemark* pParent) {
        ICuemarkChildren* pChildren = nullptr;
        ASSERT_EQ(pParent->QueryInterface(IID_ICuemarkChildren, (void**)&pChildren), S_OK);
        LONG nCount = 0;
        pChildren->GetChildCount(&nCount);
        for (LONG i = nCount - 1; i >= 0; --i)
            pChildren->RemoveChild(i);
        pChildren->Release();
    }
};

TEST_F(CuemarkData, NewCuemarkHasTheDefaults) {
    ICuemark* pCuemark = NewCuemark();
    cCuemark* pImpl = Impl(pCuemark);
    for (const TextField& field : kTextFields) {
        SCOPED_TRACE(field.pszName);
        Bstr text;
        EXPECT_EQ((pCuemark->*field.pfnGet)(text.Out()), CM_S_OK);
        EXPECT_EQ(text.Text(), field.strDefault);
    }
    EXPECT_EQ(StartOf(pCuemark), 0.0);
    EXPECT_EQ(DurationOf(pCuemark), 0.0);
    GUID type = IID_ICuemark;
    EXPECT_EQ(pCuemark->GetTypeID(&type), S_OK);
    EXPECT_TRUE(IsEqualGUID(type, GUID_NULL));
    ULONG cbData = 99;
    EXPECT_EQ(pCuemark->GetDataSize(&cbData), CM_S_OK);
    EXPECT_EQ(cbData, 0u);
    LONG bInherit = 99;
    EXPECT_EQ(pCuemark->GetInheritTiming(&bInherit), CM_S_OK);
    EXPECT_EQ(bInherit, FALSE);
    void* pParent = nullptr;
    EXPECT_EQ(pCuemark->GetParent(IID_ICuemark, &pParent), CM_E_NOPARENT);
    EXPECT_TRUE(pImpl->SubEvents().m_bOrdered);
    EXPECT_FALSE(pImpl->SubEvents().m_bAllowOverlap);
    EXPECT_TRUE(pImpl->SubEvents().IsEmpty());
    EXPECT_TRUE(pImpl->IsBoundToParent());
    EXPECT_FALSE(pImpl->IsModified());
    EXPECT_EQ(pImpl->Version(), 3);
}

TEST_F(CuemarkData, TheFirstCuemarkOfTheProcessTakesTheClockAsItsID) {
    ASSERT_TRUE(g_firstDraw.bCounterWasUnseeded);
    EXPECT_GE(g_firstDraw.lID, (LONG)g_firstDraw.before);
    EXPECT_LE(g_firstDraw.lID, (LONG)g_firstDraw.after);
}

TEST_F(CuemarkData, CuemarksCreatedInTurnGetConsecutiveIDs) {
    LONG lFirst = 0, lSecond = 0, lThird = 0;
    EXPECT_EQ(NewCuemark()->GetID(&lFirst), S_OK);
    EXPECT_EQ(NewCuemark()->GetID(&lSecond), S_OK);
    EXPECT_EQ(NewCuemark()->GetID(&lThird), S_OK);
    EXPECT_EQ(lSecond, lFirst + 1);
    EXPECT_EQ(lThird, lSecond + 1);
}

TEST_F(CuemarkData, GenerateNewIDThroughAutomationDrawsTheNextIDOfTheProcess) {
    ICuemark* pOlder = NewCuemark();
    LONG lLatest = 0;
    NewCuemark()->GetID(&lLatest);

    IDispatch* pDispatch = nullptr;
    ASSERT_EQ(pOlder->QueryInterface(IID_IDispatch, (void**)&pDispatch), S_OK);
    OLECHAR szName[] = OLESTR("generatenewid");
    LPOLESTR names[] = {szName};
    DISPID dispid = 0;
    EXPECT_EQ(pDispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid), S_OK);
    EXPECT_EQ(dispid, 1);
    DISPPARAMS noArgs = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(pDispatch->Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &noArgs, &result, nullptr,
                                nullptr),
              S_OK);
    pDispatch->Release();

    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, lLatest + 1);
    LONG lNow = 0;
    pOlder->GetID(&lNow);
    EXPECT_EQ(lNow, lLatest + 1);
}

TEST_F(CuemarkData, UnknownDispatchAndDCuemarkAreOnePointerAndIPersistIsRefused) {
    ICuemark* pCuemark = NewCuemark();
    IUnknown* pUnknown = nullptr;
    IDispatch* pDispatch = nullptr;
    IUnknown* pDCuemark = nullptr;
    ASSERT_EQ(pCuemark->QueryInterface(IID_IUnknown, (void**)&pUnknown), S_OK);
    ASSERT_EQ(pCuemark->QueryInterface(IID_IDispatch, (void**)&pDispatch), S_OK);
    ASSERT_EQ(pCuemark->QueryInterface(IID_DCuemark, (void**)&pDCuemark), S_OK);
    EXPECT_EQ((void*)pUnknown, (void*)pDispatch);
    EXPECT_EQ((void*)pUnknown, (void*)pDCuemark);
    EXPECT_EQ(RefCount(pCuemark), 4u);
    pUnknown->Release();
    pDispatch->Release();
    pDCuemark->Release();

    void* pPersist = pCuemark;
    EXPECT_EQ(pCuemark->QueryInterface(IID_IPersist, &pPersist), E_NOINTERFACE);
    EXPECT_EQ(pPersist, nullptr);
}

TEST_F(CuemarkData, AddRefAndReleaseAnswerTheSharedCount) {
    ICuemark* pCuemark = NewCuemark();
    EXPECT_EQ(pCuemark->AddRef(), 2u);
    ICuemarkChildren* pChildren = nullptr;
    ASSERT_EQ(pCuemark->QueryInterface(IID_ICuemarkChildren, (void**)&pChildren), S_OK);
    EXPECT_EQ(pChildren->AddRef(), 4u);
    EXPECT_EQ(pChildren->Release(), 3u);
    EXPECT_EQ(pChildren->Release(), 2u);
    EXPECT_EQ(pCuemark->Release(), 1u);
}

TEST_F(CuemarkData, GetCuemarkGivesTheObjectAndKeepsTheCount) {
    ICuemark* pCuemark = NewCuemark();
    ICuemarkInternal* pInternal = nullptr;
    ASSERT_EQ(pCuemark->QueryInterface(IID_ICuemarkInternal, (void**)&pInternal), S_OK);
    const ULONG nBefore = RefCount(pCuemark);
    cCuemark* pImpl = nullptr;
    EXPECT_EQ(pInternal->GetCuemark(&pImpl), S_OK);
    EXPECT_EQ(RefCount(pCuemark), nBefore);
    EXPECT_EQ(pImpl->GetICuemark(), pCuemark);
    pInternal->Release();
}

TEST_F(CuemarkData, TypeIDIsStoredAndMarksTheCuemarkModified) {
    ICuemark* pCuemark = NewCuemark();
    EXPECT_EQ(pCuemark->SetTypeID(IID_ICuemarkLinks), S_OK);
    EXPECT_TRUE(Impl(pCuemark)->IsModified());
    GUID type = GUID_NULL;
    EXPECT_EQ(pCuemark->GetTypeID(&type), S_OK);
    EXPECT_TRUE(IsEqualGUID(type, IID_ICuemarkLinks));
}

TEST_F(CuemarkData, TextComesBackInANewBstrOrInTheOneAlreadyHeld) {
    for (const TextField& field : kTextFields) {
        SCOPED_TRACE(field.pszName);
        ICuemark* pCuemark = NewCuemark();
        Bstr fresh;
        EXPECT_EQ((pCuemark->*field.pfnGet)(fresh.Out()), CM_S_OK);
        EXPECT_EQ(fresh.Text(), field.strDefault);
        for (const OleString& held : {OleString(OLESTR("x")), OleString(40, OLESTR('y'))}) {
            Bstr existing(held);
            EXPECT_EQ((pCuemark->*field.pfnGet)(existing.Out()), CM_S_OK);
            EXPECT_EQ(existing.Text(), field.strDefault);
        }
        EXPECT_FALSE(Impl(pCuemark)->IsModified());
    }
}

TEST_F(CuemarkData, SettingTextMarksModifiedAndANullBstrEmptiesIt) {
    for (const TextField& field : kTextFields) {
        SCOPED_TRACE(field.pszName);
        ICuemark* pCuemark = NewCuemark();
        EXPECT_EQ((pCuemark->*field.pfnSet)(nullptr), S_OK);
        EXPECT_TRUE(Impl(pCuemark)->IsModified());
        Bstr text;
        EXPECT_EQ((pCuemark->*field.pfnGet)(text.Out()), CM_S_OK);
        ASSERT_NE(text.Get(), nullptr);
        EXPECT_EQ(SysStringLen(text.Get()), 0u);
    }
}

TEST_F(CuemarkData, TextsOfAnyLengthComeBackWhole) {
    for (const TextField& field : kTextFields) {
        for (size_t cch : {259u, 260u, 261u, 1000u, 70000u}) {
            SCOPED_TRACE(std::string(field.pszName) + " of " + std::to_string(cch));
            ICuemark* pCuemark = NewCuemark();
            OleString text(cch, OLESTR('a'));
            for (size_t i = 0; i < cch; i += 7)
                text[i] = (OLECHAR)('A' + i % 26);
            text.back() = OLESTR('Z');
            Bstr in(text);
            EXPECT_EQ((pCuemark->*field.pfnSet)(in.Get()), S_OK);
            Bstr fresh;
            EXPECT_EQ((pCuemark->*field.pfnGet)(fresh.Out()), CM_S_OK);
            EXPECT_EQ(fresh.Text(), text);
            Bstr existing(OLESTR("short"));
            EXPECT_EQ((pCuemark->*field.pfnGet)(existing.Out()), CM_S_OK);
            EXPECT_EQ(existing.Text(), text);
        }
    }
}

TEST_F(CuemarkData, TextCrossesAsTheAnsiCodePage) {
    ICuemark* pCuemark = NewCuemark();
    Bstr in(OLESTR("Caf\u00E9 \u20AC5 \u4E2D"));
    EXPECT_EQ(pCuemark->SetName(in.Get()), S_OK);
    EXPECT_STREQ(Impl(pCuemark)->Name().GetString(), "Caf\xE9 \x80" "5 ?");
    Bstr out;
    EXPECT_EQ(pCuemark->GetName(out.Out()), CM_S_OK);
    EXPECT_EQ(out.Text(), OLESTR("Caf\u00E9 \u20AC5 ?"));
}

TEST_F(CuemarkData, TextLengthIsTakenFromTheBstrPrefix) {
    ICuemark* pCuemark = NewCuemark();
    const OleString text(OLESTR("ab\0cd"), 5);
    Bstr in(text);
    EXPECT_EQ(pCuemark->SetDescription(in.Get()), S_OK);
    EXPECT_EQ(Impl(pCuemark)->Description().GetLength(), 5);
    Bstr out;
    EXPECT_EQ(pCuemark->GetDescription(out.Out()), CM_S_OK);
    EXPECT_EQ(out.Text(), text);
}

// Each allocation in turn fails once; a setter then fails with the frame's
// out-of-memory code and keeps the old text.
TEST_F(CuemarkData, SettingTextWhenMemoryRunsOutKeepsTheOldText) {
    const OleString text(300, OLESTR('n'));
    Bstr in(text);
    int nFailed = 0;
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        ICuemark* pCuemark = NewCuemark();
        failing_new::FailOnce(n - 1);
        const HRESULT hr = pCuemark->SetName(in.Get());
        failing_new::Stop();
        Bstr out;
        ASSERT_EQ(pCuemark->GetName(out.Out()), CM_S_OK);
        if (hr == S_OK) {
            EXPECT_EQ(out.Text(), text);
            continue;
        }
        ++nFailed;
        EXPECT_EQ(hr, CM_E_OUTOFMEMORY);
        EXPECT_EQ(out.Text(), OLESTR("No Name!"));
        EXPECT_FALSE(Impl(pCuemark)->IsModified());
    }
    EXPECT_GE(nFailed, 1);
}

TEST_F(CuemarkData, GettingTextWhenMemoryRunsOutLeavesTheVariable) {
    ICuemark* pCuemark = NewCuemark();
    Bstr in(OleString(300, OLESTR('d')));
    ASSERT_EQ(pCuemark->SetDescription(in.Get()), S_OK);

    Bstr fresh;
    failing_new::FailOnce(0);
    EXPECT_EQ(pCuemark->GetDescription(fresh.Out()), CM_E_OUTOFMEMORY);
    failing_new::Stop();
    EXPECT_EQ(fresh.Get(), nullptr);

    Bstr existing(OLESTR("old"));
    const BSTR before = existing.Get();
    failing_new::FailOnce(0);
    EXPECT_EQ(pCuemark->GetDescription(existing.Out()), CM_E_OUTOFMEMORY);
    failing_new::Stop();
    EXPECT_EQ(existing.Get(), before);
    EXPECT_EQ(existing.Text(), OLESTR("old"));
}

TEST_F(CuemarkData, DataIsCopiedOnlyIntoABufferOfExactlyItsSize) {
    ICuemark* pCuemark = NewCuemark();
    BYTE source[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(pCuemark->SetData(source, sizeof source), CM_S_OK);
    EXPECT_TRUE(Impl(pCuemark)->IsModified());
    source[0] = 9;  // the cuemark holds its own copy
    ULONG cbData = 0;
    EXPECT_EQ(pCuemark->GetDataSize(&cbData), CM_S_OK);
    EXPECT_EQ(cbData, 5u);

    struct Case {
        ULONG cbBuffer;
        bool bCopied;
    };
    for (const Case& c : {Case{4, false}, Case{5, true}, Case{6, false}}) {
        SCOPED_TRACE(c.cbBuffer);
        BYTE buffer[6];
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(pCuemark->GetData(buffer, c.cbBuffer), CM_S_OK);
        const BYTE expected[6] = {1, 2, 3, 4, 5, 0xEE};
        const BYTE untouched[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(std::memcmp(buffer, c.bCopied ? expected : untouched, sizeof buffer), 0);
    }
}

TEST_F(CuemarkData, SettingEmptyDataFreesTheBlock) {
    ICuemark* pCuemark = NewCuemark();
    const BYTE source[3] = {7, 8, 9};
    ASSERT_EQ(pCuemark->SetData(source, sizeof source), CM_S_OK);
    EXPECT_EQ(pCuemark->SetData(source, 0), CM_S_OK);
    ULONG cbData = 99;
    EXPECT_EQ(pCuemark->GetDataSize(&cbData), CM_S_OK);
    EXPECT_EQ(cbData, 0u);
    EXPECT_EQ(Impl(pCuemark)->Data().Get(), nullptr);
    BYTE buffer[1] = {0xEE};
    EXPECT_EQ(pCuemark->GetData(buffer, 0), CM_S_OK);
    EXPECT_EQ(buffer[0], 0xEE);
}

TEST_F(CuemarkData, DataThatCannotBeAllocatedIsReportedAsAFailureAndKeepsTheBlock) {
    ICuemark* pCuemark = NewCuemark();
    const BYTE source[4] = {1, 2, 3, 4};
    ASSERT_EQ(pCuemark->SetData(source, sizeof source), CM_S_OK);
    Impl(pCuemark)->SetModified(FALSE);
    {
        RefusedDataAllocations refused;
        const BYTE replacement[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(pCuemark->SetData(replacement, sizeof replacement), (HRESULT)0x804D0008);
    }
    ULONG cbData = 99;
    pCuemark->GetDataSize(&cbData);
    ASSERT_EQ(cbData, 4u);
    EXPECT_EQ(std::memcmp(Impl(pCuemark)->Data().Get(), source, 4), 0);
    EXPECT_TRUE(Impl(pCuemark)->IsModified());
}

TEST_F(CuemarkData, NullDataWithASizeIsRefusedAndKeepsTheBlock) {
    ICuemark* pCuemark = NewCuemark();
    const BYTE source[2] = {5, 6};
    ASSERT_EQ(pCuemark->SetData(source, sizeof source), CM_S_OK);
    Impl(pCuemark)->SetModified(FALSE);
    EXPECT_EQ(pCuemark->SetData(nullptr, 2), CM_E_NULLPOINTER);
    BYTE buffer[2] = {0, 0};
    EXPECT_EQ(pCuemark->GetData(buffer, 2), CM_S_OK);
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(buffer[1], 6);
    EXPECT_FALSE(Impl(pCuemark)->IsModified());
}

TEST_F(CuemarkData, ParentIsAskedForTheInterfaceAndAddsAReference) {
    ICuemark* pParent = NewCuemark();
    ICuemark* pCuemark = NewCuemark();
    EXPECT_EQ(pCuemark->SetParent(pParent), CM_S_OK);
    EXPECT_TRUE(Impl(pCuemark)->IsModified());
    EXPECT_FALSE(Impl(pParent)->IsModified());
    const ULONG nBefore = RefCount(pParent);

    ICuemark* pGot = nullptr;
    EXPECT_EQ(pCuemark->GetParent(IID_ICuemark, (void**)&pGot), CM_S_OK);
    EXPECT_EQ(pGot, pParent);
    EXPECT_EQ(RefCount(pParent), nBefore + 1);
    pGot->Release();

    void* pPersist = pCuemark;
    EXPECT_EQ(pCuemark->GetParent(IID_IPersist, &pPersist), CM_E_NOINTERFACE);
    EXPECT_EQ(RefCount(pParent), nBefore);
    EXPECT_TRUE(Impl(pParent)->SubEvents().IsEmpty());
    EXPECT_EQ(Impl(pParent)->Children().GetSize(), 0);
}

TEST_F(CuemarkData, WithoutAParentTheOutPointerIsUntouched) {
    ICuemark* pCuemark = NewCuemark();
    void* pSentinel = &pCuemark;
    void* pGot = pSentinel;
    EXPECT_EQ(pCuemark->GetParent(IID_ICuemark, &pGot), CM_E_NOPARENT);
    EXPECT_EQ(pGot, pSentinel);
}

TEST_F(CuemarkData, AnObjectThatIsNotACuemarkIsRefusedAsParent) {
    ICuemark* pParent = NewCuemark();
    ICuemark* pCuemark = NewCuemark();
    ASSERT_EQ(pCuemark->SetParent(pParent), CM_S_OK);
    Impl(pCuemark)->SetModified(FALSE);
    cPlainObject plain;
    EXPECT_EQ(pCuemark->SetParent(&plain), CM_E_NOINTERFACE);
    EXPECT_EQ(pCuemark->SetParent(nullptr), CM_E_NULLPOINTER);
    EXPECT_EQ(plain.m_nRefs, 1u);
    EXPECT_EQ(Impl(pCuemark)->GetParentCuemark(), Impl(pParent));
    EXPECT_FALSE(Impl(pCuemark)->IsModified());
}

TEST_F(CuemarkData, AParentThatIsGoneReadsAsNoParent) {
    ICuemark* pCuemark = NewCuemark();
    ICuemark* pParent = (new cCuemark)->GetICuemark();
    ASSERT_EQ(pCuemark->SetParent(pParent), CM_S_OK);
    pParent->Release();
    void* pGot = nullptr;
    EXPECT_EQ(pCuemark->GetParent(IID_ICuemark, &pGot), CM_E_NOPARENT);
    EXPECT_EQ(pGot, nullptr);
    pCuemark->SetInheritTiming(TRUE);
    VARIANT v = Seconds(3.0);
    EXPECT_EQ(pCuemark->GetStart(&v), CM_E_NOPARENTTIMING);
    EXPECT_EQ(v.dblVal, 3.0);
}

TEST_F(CuemarkData, TimesComeBackAsSecondsOverwritingTheVariant) {
    ICuemark* pCuemark = NewCuemark();
    ASSERT_EQ(SetStartTo(pCuemark, 1.5), CM_S_OK);
    ASSERT_EQ(SetDurationTo(pCuemark, 2.25), CM_S_OK);
    Bstr held(OLESTR("kept by the caller"));
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = held.Get();  // overwritten, never freed by the cuemark
    EXPECT_EQ(pCuemark->GetStart(&v), CM_S_OK);
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_EQ(v.dblVal, 1.5);
    EXPECT_EQ(DurationOf(pCuemark), 2.25);
}

TEST_F(CuemarkData, WrittenSecondsAreTruncatedToTicksWhateverTheVariantType) {
    struct Case {
        VARTYPE vt;
        double dSeconds;
        LONGLONG llTicks;
    };
    for (const Case& c : {Case{VT_R8, 0.12345678, 1234567}, Case{VT_R8, -0.12345678, -1234567},
                          Case{VT_EMPTY, 2.5, 25000000}, Case{VT_I4, 7.0, 70000000}}) {
        SCOPED_TRACE(c.dSeconds);
        ICuemark* pCuemark = NewCuemark();
        VARIANT v = Seconds(c.dSeconds);
        v.vt = c.vt;
        EXPECT_EQ(pCuemark->SetStart(&v), CM_S_OK);
        EXPECT_EQ(StartTicks(pCuemark), c.llTicks);
    }
}

TEST_F(CuemarkData, ChangesWithinAHundredthOfASecondAreRefusedUnmodified) {
    struct Case {
        double dFrom;
        double dTo;
        HRESULT hr;
        bool bDirty;
    };
    const Case cases[] = {
        {0.0, 0.005, CM_S_UNCHANGED, false}, {0.0, 0.02, CM_S_OK, true},
        {10.0, 10.005, CM_S_UNCHANGED, false}, {10.0, 9.995, CM_S_UNCHANGED, false},
        {10.0, 10.02, CM_S_OK, true},          {10.0, 9.98, CM_S_OK, true},
    };
    for (int nWhich = 0; nWhich < 2; ++nWhich) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(nWhich) + ": " + std::to_string(c.dFrom) + " to " +
                         std::to_string(c.dTo));
            ICuemark* pCuemark = NewCuemark();
            cCuemark* pImpl = Impl(pCuemark);
            const cTimecode tFrom = cTimecode::FromSeconds(c.dFrom);
            if (nWhich == 0)
                pImpl->SetTimes(tFrom, pImpl->Duration());
            else
                pImpl->SetTimes(pImpl->Start(), tFrom);
            const HRESULT hr =
                nWhich == 0 ? SetStartTo(pCuemark, c.dTo) : SetDurationTo(pCuemark, c.dTo);
            EXPECT_EQ(hr, c.hr);
            EXPECT_EQ(Impl(pCuemark)->IsModified() != FALSE, c.bDirty);
            const double dNow = nWhich == 0 ? StartOf(pCuemark) : DurationOf(pCuemark);
            EXPECT_NEAR(dNow, c.hr == CM_S_OK ? c.dTo : c.dFrom, 1e-6);
        }
    }
}

TEST_F(CuemarkData, InheritingReportsTheParentsOwnTimesAndRefusesChanges) {
    ICuemark* pGrandparent = NewCuemark();
    ICuemark* pParent = NewCuemark();
    ICuemark* pCuemark = NewCuemark();
    ASSERT_EQ(SetStartTo(pGrandparent, 7.0), CM_S_OK);
    ASSERT_EQ(SetStartTo(pParent, 5.0), CM_S_OK);
    ASSERT_EQ(SetDurationTo(pParent, 3.0), CM_S_OK);
    ASSERT_EQ(pParent->SetParent(pGrandparent), CM_S_OK);
    ASSERT_EQ(pCuemark->SetParent(pParent), CM_S_OK);
    EXPECT_EQ(pParent->SetInheritTiming(TRUE), CM_S_OK);
    EXPECT_EQ(pCuemark->SetInheritTiming(TRUE), CM_S_OK);

    EXPECT_EQ(StartOf(pParent), 7.0);
    EXPECT_EQ(StartOf(pCuemark), 5.0);  // the parent's own start: one level only
    EXPECT_EQ(DurationOf(pCuemark), 3.0);
    EXPECT_EQ(SetStartTo(pCuemark, 9.0), CM_S_UNCHANGED);
    EXPECT_EQ(SetDurationTo(pCuemark, 9.0), CM_S_UNCHANGED);
    EXPECT_EQ(StartTicks(pCuemark), 0);
    EXPECT_EQ(Impl(pCuemark)->Duration().GetTicks(), 0);
}

TEST_F(CuemarkData, InheritingWithoutAParentFailsAndLeavesTheVariant) {
    ICuemark* pCuemark = NewCuemark();
    EXPECT_EQ(pCuemark->SetInheritTiming(2), CM_S_OK);
    LONG bInherit = 0;
    EXPECT_EQ(pCuemark->GetInheritTiming(&bInherit), CM_S_OK);
    EXPECT_EQ(bInherit, 2);  // stored as given
    EXPECT_FALSE(Impl(pCuemark)->IsModified());
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 7;
    EXPECT_EQ(pCuemark->GetStart(&v), CM_E_NOPARENTTIMING);
    EXPECT_EQ(pCuemark->GetDuration(&v), CM_E_NOPARENTTIMING);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 7);
    EXPECT_EQ(SetStartTo(pCuemark, 4.0), CM_S_UNCHANGED);
    EXPECT_FALSE(Impl(pCuemark)->IsModified());
}

TEST_F(CuemarkData, AChangedStartMovesTheDirectChildrenAndADurationNone) {
    ICuemark* pRoot = NewCuemark();
    ICuemark* pFirst = NewCuemark();
    ICuemark* pSecond = NewCuemark();
    ICuemark* pGrandchild = NewCuemark();
    // Children stay unbound here so that their own times are set directly.
    for (ICuemark* p : {pFirst, pSecond, pGrandchild})
        Impl(p)->SetBoundFlag(FALSE);
    ASSERT_EQ(SetStartTo(pFirst, 1.0), CM_S_OK);
    ASSERT_EQ(SetStartTo(pSecond, 3.0), CM_S_OK);
    ASSERT_EQ(SetStartTo(pGrandchild, 4.0), CM_S_OK);
    AppendChild(pRoot, pFirst);
    AppendChild(pRoot, pSecond);
    AppendChild(pFirst, pGrandchild);

    EXPECT_EQ(SetStartTo(pRoot, 2.0), CM_S_OK);
    EXPECT_EQ(StartOf(pFirst), 3.0);
    EXPECT_EQ(StartOf(pSecond), 5.0);
    EXPECT_EQ(StartOf(pGrandchild), 4.0);

    EXPECT_EQ(SetStartTo(pRoot, 0.5), CM_S_OK);
    EXPECT_EQ(StartOf(pFirst), 1.5);
    EXPECT_EQ(StartOf(pSecond), 3.5);

    EXPECT_EQ(SetDurationTo(pRoot, 10.0), CM_S_OK);
    EXPECT_EQ(StartOf(pFirst), 1.5);
    EXPECT_EQ(StartOf(pSecond), 3.5);
    EXPECT_EQ(DurationOf(pFirst), 0.0);
}

TEST_F(CuemarkData, AChildHeldTwiceOrTheCuemarkItselfMovesOnce) {
    ICuemark* pRoot = NewCuemark();
    ICuemark* pChild = NewCuemark();
    AppendChild(pRoot, pChild);
    AppendChild(pRoot, pChild);
    // No edit makes a cuemark its own child; put in place without the check,
    // it still moves once.
    Impl(pRoot)->Children().Add(RetainRef(Impl(pRoot)));
    Impl(pRoot)->SetParentCuemark(Impl(pRoot));
    Impl(pRoot)->SetBoundFlag(FALSE);  // its own parent now: set its start directly

    EXPECT_EQ(SetStartTo(pRoot, 2.0), CM_S_OK);
    EXPECT_EQ(StartOf(pRoot), 2.0);
    EXPECT_EQ(StartOf(pChild), 2.0);
    RemoveChildren(pRoot);
}

TEST_F(CuemarkData, ChildrenFollowTheStartEvenWhenMemoryRunsOut) {
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        ICuemark* pRoot = NewCuemark();
        ICuemark* pTwice = NewCuemark();
        ICuemark* pOnce = NewCuemark();
        AppendChild(pRoot, pTwice);
        AppendChild(pRoot, pOnce);
        AppendChild(pRoot, pTwice);
        failing_new::FailOnce(n - 1);
        const HRESULT hr = SetStartTo(pRoot, 2.0);
        failing_new::Stop();
        EXPECT_EQ(hr, CM_S_OK);
        EXPECT_EQ(StartOf(pTwice), 2.0);
        EXPECT_EQ(StartOf(pOnce), 2.0);
    }
}

TEST_F(CuemarkData, ASubEventIsRetimedThroughItsParentsList) {
    ICuemark* pContainer = NewCuemark();
    ICuemark* pFirst = AddSubEventAt(pContainer, 10.0, 5.0);
    ICuemark* pSecond = AddSubEventAt(pContainer, 20.0, 5.0);
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pSecond, nullptr);
    ICuemark* pChild = NewCuemark();
    Impl(pChild)->SetTimes(cTimecode::FromSeconds(21.0), Impl(pChild)->Duration());
    AppendChild(pSecond, pChild);
    EXPECT_EQ(StartOf(pContainer), 10.0);
    EXPECT_EQ(DurationOf(pContainer), 15.0);
    Impl(pContainer)->SetModified(FALSE);

    EXPECT_EQ(SetStartTo(pSecond, 16.0), CM_S_OK);
    EXPECT_EQ(StartOf(pSecond), 16.0);
    EXPECT_EQ(StartOf(pChild), 17.0);
    EXPECT_EQ(StartOf(pContainer), 10.0);
    EXPECT_EQ(DurationOf(pContainer), 11.0);
    EXPECT_TRUE(Impl(pContainer)->IsModified());
    EXPECT_TRUE(Impl(pSecond)->IsModified());

    EXPECT_EQ(SetDurationTo(pSecond, 3.0), CM_S_OK);
    EXPECT_EQ(DurationOf(pSecond), 3.0);
    EXPECT_EQ(StartOf(pChild), 17.0);
    EXPECT_EQ(DurationOf(pContainer), 9.0);
}

TEST_F(CuemarkData, ARetimingThatTheParentsListRefusesFailsButMarksTheSubEvent) {
    ICuemark* pContainer = NewCuemark();
    ICuemark* pFirst = AddSubEventAt(pContainer, 10.0, 5.0);
    ICuemark* pSecond = AddSubEventAt(pContainer, 20.0, 5.0);
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pSecond, nullptr);
    ICuemark* pChild = NewCuemark();
    Impl(pChild)->SetTimes(cTimecode::FromSeconds(21.0), Impl(pChild)->Duration());
    AppendChild(pSecond, pChild);

    EXPECT_EQ(SetStartTo(pSecond, 12.0), (HRESULT)0x804D000F);
    EXPECT_TRUE(Impl(pSecond)->IsModified());
    EXPECT_EQ(StartOf(pSecond), 20.0);
    EXPECT_EQ(StartOf(pChild), 21.0);

    EXPECT_EQ(SetDurationTo(pFirst, 12.0), (HRESULT)0x804D000F);
    EXPECT_TRUE(Impl(pFirst)->IsModified());
    EXPECT_EQ(DurationOf(pFirst), 5.0);
    EXPECT_EQ(StartOf(pContainer), 10.0);
    EXPECT_EQ(DurationOf(pContainer), 15.0);
}

// A parent pointer alone (SetParent, or a place in a child array) does not put
// the cuemark into the parent's list: while bound, its list refuses the change.
TEST_F(CuemarkData, ABoundCuemarkOutsideItsParentsListIsRetimedOnlyOnceUnbound) {
    ICuemark* pParent = NewCuemark();
    ICuemark* pPointed = NewCuemark();
    ICuemark* pChild = NewCuemark();
    ASSERT_EQ(pPointed->SetParent(pParent), CM_S_OK);
    AppendChild(pParent, pChild);
    for (ICuemark* pCuemark : {pPointed, pChild}) {
        Impl(pCuemark)->SetModified(FALSE);
        EXPECT_EQ(SetStartTo(pCuemark, 3.0), (HRESULT)0x804D000B);
        EXPECT_EQ(StartOf(pCuemark), 0.0);
        EXPECT_TRUE(Impl(pCuemark)->IsModified());
        Impl(pCuemark)->SetBoundFlag(FALSE);
        EXPECT_EQ(SetStartTo(pCuemark, 3.0), CM_S_OK);
        EXPECT_EQ(StartOf(pCuemark), 3.0);
    }
}

TEST_F(CuemarkData, NullPointersAreNeverWrittenThrough) {
    ICuemark* pCuemark = NewCuemark();
    struct Case {
        const char* pszCall;
        std::function<HRESULT()> call;
        HRESULT hr;
    };
    const Case cases[] = {
        {"GetTypeID", [&] { return pCuemark->GetTypeID(nullptr); }, S_FALSE},
        {"GetID", [&] { return pCuemark->GetID(nullptr); }, S_FALSE},
        {"GetName", [&] { return pCuemark->GetName(nullptr); }, CM_E_NULLPOINTER},
        {"GetDescription", [&] { return pCuemark->GetDescription(nullptr); }, CM_E_NULLPOINTER},
        {"SetData", [&] { return pCuemark->SetData(nullptr, 4); }, CM_E_NULLPOINTER},
        {"GetData", [&] { return pCuemark->GetData(nullptr, 2); }, CM_E_NULLPOINTER},
        {"GetDataSize", [&] { return pCuemark->GetDataSize(nullptr); }, CM_E_NULLPOINTER},
        {"GetParent", [&] { return pCuemark->GetParent(IID_ICuemark, nullptr); }, CM_E_NULLPOINTER},
        {"SetParent", [&] { return pCuemark->SetParent(nullptr); }, CM_E_NULLPOINTER},
        {"GetStart", [&] { return pCuemark->GetStart(nullptr); }, CM_E_NULLPOINTER},
        {"SetStart", [&] { return pCuemark->SetStart(nullptr); }, CM_E_NULLPOINTER},
        {"GetDuration", [&] { return pCuemark->GetDuration(nullptr); }, CM_E_NULLPOINTER},
        {"SetDuration", [&] { return pCuemark->SetDuration(nullptr); }, CM_E_NULLPOINTER},
        {"GetInheritTiming", [&] { return pCuemark->GetInheritTiming(nullptr); }, CM_E_NULLPOINTER},
    };
    const BYTE source[2] = {1, 2};
    ASSERT_EQ(pCuemark->SetData(source, sizeof source), CM_S_OK);
    Impl(pCuemark)->SetModified(FALSE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCall);
        EXPECT_EQ(c.call(), c.hr);
    }
    EXPECT_FALSE(Impl(pCuemark)->IsModified());
    EXPECT_EQ(Impl(pCuemark)->Data().Size(), 2u);
}

}  // namespace
