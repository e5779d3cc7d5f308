// ICuemark slots 21 to 34 as a host sees them: creating, adding, inserting and
// removing sub-events with their references and parents, the list modes and
// the bound flag, the attached object, deep copies, the refusals that keep a
// tree free of reference cycles, and allocation failures.
#include <gtest/gtest.h>

#include <cstring>

#include "cuemark_tree/test_objects.h"
#include "support/failing_new.h"
#include "support/tree_fixture.h"

namespace {

using test_com::cPlainObject;

const GUID kTypeA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// Adds a class object from which the COM runtime makes cValueObjects (the
// system's runtime takes class objects from initialised threads only).
class CuemarkTree : public cTreeTest {
public:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(CoRegisterClassObject(CLSID_TestValueObject, &m_factory, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &m_dwRegister),
                  S_OK);
    }
    void TearDown() override {
        cTreeTest::TearDown();
        CoRevokeClassObject(m_dwRegister);
        CoUninitialize();
    }

    ICuemark* Child(ICuemark* parent, LONG index) {
        ICuemark* p = nullptr;
        ICuemarkChildren* pChildren = ChildrenOf(parent);
        HRESULT hr = pChildren->GetChild(index, reinterpret_cast<void**>(&p));
        pChildren->Release();
        if (!CodeSucceeded(hr) || hr == CM_E_BADINDEX)
            return nullptr;
        Hold(p);
        return p;
    }
    ICuemarkChildren* ChildrenOf(ICuemark* p) {
        ICuemarkChildren* pChildren = nullptr;
        EXPECT_EQ(p->QueryInterface(IID_ICuemarkChildren, reinterpret_cast<void**>(&pChildren)),
                  S_OK);
        return pChildren;
    }
    HRESULT InsertChild(ICuemark* parent, LONG index, ICuemark* child) {
        ICuemarkChildren* pChildren = ChildrenOf(parent);
        HRESULT hr = pChildren->InsertChild(index, child);
        pChildren->Release();
        return hr;
    }
    HRESULT RemoveChild(ICuemark* parent, LONG index) {
        ICuemarkChildren* pChildren = ChildrenOf(parent);
        HRESULT hr = pChildren->RemoveChild(index);
        pChildren->Release();
        return hr;
    }
    static int CountOf(ICuemark* p) { return Impl(p)->SubEvents().GetCount(); }
    static cCuemark* SubAt(ICuemark* p, int i) {
        const cCuemarkList& list = Impl(p)->SubEvents();
        return list.GetEventAt(list.FindIndex(i));
    }

    cValueObjectFactory m_factory;
    DWORD m_dwRegister = 0;
};

TEST_F(CuemarkTree, CreateSubEventSetsItsFieldsAndTheContainersExtent) {
    ICuemark* root = MakeCuemark("root");
    VARIANT start = Seconds(2);
    VARIANT duration = Seconds(3);
    BSTR name = SysAllocString(OLESTR("Intro"));
    IUnknown* pSub = nullptr;
    EXPECT_EQ(root->CreateSubEvent(kTypeA, name, &start, &duration, &pSub), S_OK);
    SysFreeString(name);
    ASSERT_NE(pSub, nullptr);
    Hold(pSub);

    EXPECT_DOUBLE_EQ(StartOf(root), 2.0);
    EXPECT_DOUBLE_EQ(DurationOf(root), 3.0);
    EXPECT_TRUE(Impl(root)->IsModified());
    cCuemark* sub = Impl(pSub);
    EXPECT_EQ(sub->Type(), kTypeA);
    EXPECT_EQ(sub->Name(), "Intro");
    EXPECT_EQ(sub->Description(), "No Description!");
    EXPECT_EQ(sub->GetParentCuemark(), Impl(root));
    EXPECT_EQ(sub->GetRefCount(), 2u);  // the list's and the caller's
    EXPECT_EQ(SubAt(root, 0), sub);
}

TEST_F(CuemarkTree, RefusedCreateSubEventDestroysTheNewCuemarkAndChangesNothing) {
    ICuemark* root = MakeCuemark("root");
    CreateSub(root, "a", 10, 5);
    const LONG nLive = LiveCuemarks();
    VARIANT start = Seconds(12);
    VARIANT duration = Seconds(1);
    IUnknown* pSub = nullptr;
    EXPECT_EQ(root->CreateSubEvent(kTypeA, nullptr, &start, &duration, &pSub), CM_E_NOROOM);
    EXPECT_EQ(pSub, nullptr);
    EXPECT_EQ(LiveCuemarks(), nLive);
    EXPECT_EQ(CountOf(root), 1);
    EXPECT_DOUBLE_EQ(StartOf(root), 10.0);
    EXPECT_DOUBLE_EQ(DurationOf(root), 5.0);
}

TEST_F(CuemarkTree, AddThenRemoveLeavesTheReferenceCountAndParentAsTheyWere) {
    ICuemark* root = MakeCuemark("root");
    ICuemark* x = MakeCuemark("x");
    EXPECT_EQ(root->AddSubEvent(x), CM_S_OK);
    EXPECT_EQ(RefCount(x), 2u);
    EXPECT_EQ(Impl(x)->GetParentCuemark(), Impl(root));
    EXPECT_FALSE(Impl(root)->IsModified());  // adding does not mark the container

    EXPECT_EQ(root->RemoveSubEvent(x), CM_S_OK);
    EXPECT_EQ(RefCount(x), 1u);
    EXPECT_EQ(Impl(x)->GetParentCuemark(), nullptr);
    EXPECT_EQ(CountOf(root), 0);
    EXPECT_TRUE(Impl(root)->IsModified());
}

TEST_F(CuemarkTree, ObjectsThatAreNotCuemarksAreRefusedOrIgnored) {
    ICuemark* root = MakeCuemark("root");
    ICuemark* x = CreateSub(root, "x", 0, 1);
    cPlainObject* pPlain = test_com::New<cPlainObject>();
    EXPECT_EQ(root->AddSubEvent(pPlain), CM_E_NOINTERFACE);
    EXPECT_EQ(root->InsertSubEventAfter(pPlain, x), CM_E_NOINTERFACE);
    EXPECT_EQ(root->InsertSubEventAfter(x, pPlain), CM_E_NOINTERFACE);
    Impl(root)->SetModified(FALSE);
    EXPECT_EQ(root->RemoveSubEvent(pPlain), CM_S_OK);
    EXPECT_FALSE(Impl(root)->IsModified());
    EXPECT_EQ(pPlain->m_nRefs, 1u);
    pPlain->Release();
    EXPECT_EQ(CountOf(root), 1);
}

// Answers every query for ICuemarkInternal with m_hrQuery and no pointer.
class cOddQueryObject : public cPlainObject {
public:
    explicit cOddQueryObject(HRESULT hr) : m_hrQuery(hr) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv != nullptr && riid == IID_ICuemarkInternal) {
            *ppv = nullptr;
            return m_hrQuery;
        }
        return cPlainObject::QueryInterface(riid, ppv);
    }
    HRESULT m_hrQuery;
};

// Any query result other than 0 is a refusal, reported in whole.
TEST_F(CuemarkTree, AddSubEventReportsAnyNonZeroQueryResultInWhole) {
    ICuemark* root = MakeCuemark("root");
    const struct {
        HRESULT hrQuery;
        HRESULT hrExpected;
    } cases[] = {
        {(HRESULT)0x80040000, (HRESULT)0x804D0000},
        {(HRESULT)0x00030000, (HRESULT)0x804F0000},
        {S_FALSE, (HRESULT)0x804D0001},
    };
    for (const auto& c : cases) {
        cOddQueryObject* pOdd = test_com::New<cOddQueryObject>(c.hrQuery);
        EXPECT_EQ(root->AddSubEvent(pOdd), c.hrExpected) << std::hex << c.hrQuery;
        EXPECT_EQ(pOdd->m_nRefs, 1u);
        pOdd->Release();
    }
    EXPECT_EQ(CountOf(root), 0);
}

TEST_F(CuemarkTree, InsertSubEventAfterPlacesItRightAfterTheNamedSibling) {
    ICuemark* root = MakeCuemark("root");
    ICuemark* x = CreateSub(root, "x", 0, 1);
    ICuemark* z = CreateSub(root, "z", 5, 1);
    ICuemark* y = MakeCuemark("y");
    VARIANT duration = Seconds(1);
    Impl(y)->SetTimes(Impl(y)->Start(), TimecodeFromVariant(&duration));
    EXPECT_EQ(root->InsertSubEventAfter(y, x), CM_S_OK);
    EXPECT_EQ(SubAt(root, 0), Impl(x));
    EXPECT_EQ(SubAt(root, 1), Impl(y));
    EXPECT_EQ(SubAt(root, 2), Impl(z));
    EXPECT_EQ(RefCount(y), 2u);
    EXPECT_EQ(Impl(y)->GetParentCuemark(), Impl(root));
}

TEST_F(CuemarkTree, InsertSubEventAfterAnElementOfNoListIsRefusedAndTakesNothing) {
    ICuemark* root = MakeCuemark("root");
    ICuemark* other = MakeCuemark("other");
    ICuemark* stranger = CreateSub(other, "stranger", 0, 1);
    ICuemark* y = CreateSub(other, "y", 2, 1);
    EXPECT_EQ(root->InsertSubEventAfter(y, stranger), CM_E_NOTINLIST);
    EXPECT_EQ(RefCount(y), 2u);
    EXPECT_EQ(Impl(y)->GetParentCuemark(), Impl(other));
    EXPECT_EQ(CountOf(root), 0);
}

TEST_F(CuemarkTree, ACuemarkAlreadyInTheListIsRefusedByItsID) {
    ICuemark* root = MakeCuemark("root");
    ICuemark* x = CreateSub(root, "x", 0, 1);
    ICuemark* y = CreateSub(root, "y", 5, 1);
    const LONG lID = Impl(x)->ID();
    EXPECT_EQ(root->AddSubEvent(x), CM_E_IDINLIST);
    EXPECT_EQ(root->InsertSubEventAfter(x, y), CM_E_IDINLIST);
    EXPECT_EQ(Impl(x)->ID(), lID);
    EXPECT_EQ(RefCount(x), 2u);
    EXPECT_EQ(CountOf(root), 2);
}

TEST_F(CuemarkTree, RemovingACuemarkOfAnotherListReleasesNothing) {
    ICuemark* root = MakeCuemark("root");
    ICuemark* other = MakeCuemark("other");
    ICuemark* x = CreateSub(other, "x", 0, 1);
    EXPECT_EQ(root->RemoveSubEvent(x), CM_S_OK);
    EXPECT_EQ(RefCount(x), 2u);
    EXPECT_EQ(Impl(x)->GetParentCuemark(), Impl(other));
    EXPECT_EQ(CountOf(other), 1);
}

// Removing a cuemark that is not in the list still recomputes the extent: a
// container left stale by an unbound sub-event's move follows it afterwards.
TEST_F(CuemarkTree, RemovingACuemarkOfAnotherListRecomputesTheExtent) {
    ICuemark* root = MakeCuemark("root");
    ICuemark* x = CreateSub(root, "x", 2, 3);
    ASSERT_EQ(x->SetBoundToParent(FALSE), S_OK);
    VARIANT start = Seconds(10);
    ASSERT_EQ(x->SetStart(&start), CM_S_OK);
    ASSERT_DOUBLE_EQ(StartOf(root), 2.0);  // not followed: x is not bound

    ICuemark* other = MakeCuemark("other");
    ICuemark* y = CreateSub(other, "y", 0, 1);
    EXPECT_EQ(root->RemoveSubEvent(y), CM_S_OK);
    EXPECT_DOUBLE_EQ(StartOf(root), 10.0);
    EXPECT_DOUBLE_EQ(DurationOf(root), 3.0);
    EXPECT_EQ(Impl(y)->GetParentCuemark(), Impl(other));
    EXPECT_EQ(CountOf(root), 1);
}

// A loaded list may hold two cuemarks with one ID: each is still found as
// itself, not as the first element with its ID.
TEST_F(CuemarkTree, TwinsWithOneIDAreRemovedAndNamedAsThemselves) {
    ICuemark* root = MakeCuemark("root");
    ICuemark* x = CreateSub(root, "x", 0, 1);
    ICuemark* twin = CreateSub(root, "twin", 5, 1);
    Impl(twin)->SetID(Impl(x)->ID());
    ICuemark* y = MakeCuemark("y");
    VARIANT start = Seconds(7);
    VARIANT duration = Seconds(1);
    Impl(y)->SetTimes(TimecodeFromVariant(&start), TimecodeFromVariant(&duration));

    EXPECT_EQ(root->InsertSubEventAfter(y, twin), CM_S_OK);
    ASSERT_EQ(CountOf(root), 3);
    EXPECT_EQ(SubAt(root, 2), Impl(y));
    EXPECT_EQ(RefCount(y), 2u);

    EXPECT_EQ(root->RemoveSubEvent(twin), CM_S_OK);
    ASSERT_EQ(CountOf(root), 2);
    EXPECT_EQ(SubAt(root, 0), Impl(x));
    EXPECT_EQ(SubAt(root, 1), Impl(y));
    EXPECT_EQ(RefCount(twin), 1u);
    EXPECT_EQ(RefCount(x), 2u);
    EXPECT_EQ(Impl(twin)->GetParentCuemark(), nullptr);
}

TEST_F(CuemarkTree, ACuemarkIsNeverTakenIntoItsOwnTree) {
    ICuemark* root = MakeCuemark("root");
    ICuemark* sub = CreateSub(root, "sub", 0, 4);
    ICuemark* leaf = CreateSub(sub, "leaf", 0, 1);
    ICuemark* child = MakeCuemark("child");
    ASSERT_EQ(InsertChild(root, 0, child), CM_S_OK);

    EXPECT_EQ(root->AddSubEvent(root), CM_E_OTHERFAILURE);
    EXPECT_EQ(sub->AddSubEvent(root), CM_E_OTHERFAILURE);
    EXPECT_EQ(leaf->InsertSubEventAfter(root, leaf), CM_E_OTHERFAILURE);
    EXPECT_EQ(child->AddSubEvent(root), CM_E_OTHERFAILURE);  // through the child array
    EXPECT_EQ(RefCount(root), 1u);
    EXPECT_EQ(Impl(root)->GetParentCuemark(), nullptr);
    EXPECT_EQ(RemoveChild(root, 0), CM_S_OK);
}

TEST_F(CuemarkTree, ListModesAndTheBoundFlagReadBackAsStored) {
    ICuemark* root = MakeCuemark("root");
    LONG b = -1;
    EXPECT_EQ(root->SetSubEventsOrdered(FALSE), S_OK);  // refused while overlap is refused
    EXPECT_EQ(root->GetSubEventsOrdered(&b), S_OK);
    EXPECT_EQ(b, TRUE);
    EXPECT_TRUE(Impl(root)->IsModified());
    EXPECT_EQ(root->SetSubEventsOverlap(TRUE), S_OK);
    EXPECT_EQ(root->SetSubEventsOrdered(FALSE), S_OK);
    EXPECT_EQ(root->GetSubEventsOrdered(&b), S_OK);
    EXPECT_EQ(b, FALSE);
    EXPECT_EQ(root->GetSubEventsOverlap(&b), S_OK);
    EXPECT_EQ(b, TRUE);

    EXPECT_EQ(root->GetBoundToParent(&b), S_OK);
    EXPECT_EQ(b, TRUE);
    EXPECT_EQ(root->SetBoundToParent(7), S_OK);
    EXPECT_EQ(root->GetBoundToParent(&b), S_OK);
    EXPECT_EQ(b, 7);

    EXPECT_EQ(root->GetSubEventsOrdered(nullptr), S_FALSE);
    EXPECT_EQ(root->GetSubEventsOverlap(nullptr), S_FALSE);
    EXPECT_EQ(root->GetBoundToParent(nullptr), S_FALSE);
}

TEST_F(CuemarkTree, AttachedObjectIsHeldWithOneReference) {
    ICuemark* root = MakeCuemark("root");
    IUnknown* out = nullptr;
    EXPECT_EQ(root->GetAttachedObject(&out), E_POINTER);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(root->GetAttachedObject(nullptr), E_POINTER);

    cPlainObject* pPlain = test_com::New<cPlainObject>();
    EXPECT_EQ(root->SetAttachedObject(pPlain), S_OK);
    EXPECT_EQ(root->SetAttachedObject(pPlain), S_OK);  // setting it again keeps it alive
    EXPECT_EQ(pPlain->m_nRefs, 2u);
    EXPECT_EQ(root->GetAttachedObject(&out), S_OK);
    EXPECT_EQ(out, pPlain);
    EXPECT_EQ(pPlain->m_nRefs, 3u);
    out->Release();
    EXPECT_EQ(root->SetAttachedObject(nullptr), S_OK);
    EXPECT_EQ(pPlain->m_nRefs, 1u);
    pPlain->Release();
}

TEST_F(CuemarkTree, EnumSubEventsAnswersWithTheFacilityAndNeedsAnOutPointer) {
    ICuemark* root = MakeCuemark("root");
    IEnumCuemark* e = nullptr;
    EXPECT_EQ(root->EnumSubEvents(&e), CM_S_OK);
    ASSERT_NE(e, nullptr);
    Hold(e);
    EXPECT_EQ(RefCount(root), 2u);  // the enumerator's level
    EXPECT_EQ(root->EnumSubEvents(nullptr), CM_E_NULLPOINTER);
    EXPECT_EQ(LiveEnumerators(), 1);
}

TEST_F(CuemarkTree, NullArgumentsAreRefusedWithoutEffect) {
    ICuemark* root = MakeCuemark("root");
    VARIANT t = Seconds(1);
    IUnknown* pSub = nullptr;
    EXPECT_EQ(root->CreateSubEvent(kTypeA, nullptr, nullptr, &t, &pSub), CM_E_NULLPOINTER);
    EXPECT_EQ(root->CreateSubEvent(kTypeA, nullptr, &t, nullptr, &pSub), CM_E_NULLPOINTER);
    EXPECT_EQ(root->CreateSubEvent(kTypeA, nullptr, &t, &t, nullptr), CM_E_NULLPOINTER);
    EXPECT_EQ(root->AddSubEvent(nullptr), CM_E_NULLPOINTER);
    EXPECT_EQ(root->InsertSubEventAfter(nullptr, root), CM_E_NULLPOINTER);
    EXPECT_EQ(root->InsertSubEventAfter(root, nullptr), CM_E_NULLPOINTER);
    EXPECT_EQ(root->RemoveSubEvent(nullptr), CM_S_OK);
    EXPECT_EQ(root->Clone(nullptr), E_POINTER);
    EXPECT_EQ(CountOf(root), 0);
    EXPECT_EQ(LiveCuemarks(), 1);
}

// A tree with two sub-events, a child, client data and an attached object
// that saves itself through IPersistStream.
class CuemarkClone : public CuemarkTree {
public:
    void SetUp() override {
        CuemarkTree::SetUp();
        root = MakeCuemark("root");
        BSTR name = SysAllocString(OLESTR("Scene"));
        BSTR description = SysAllocString(OLESTR("Opening scene"));
        EXPECT_EQ(root->SetName(name), S_OK);
        EXPECT_EQ(root->SetDescription(description), S_OK);
        SysFreeString(name);
        SysFreeString(description);
        EXPECT_EQ(root->SetTypeID(kTypeA), S_OK);
        const BYTE data[] = {1, 2, 3, 4, 5};
        EXPECT_EQ(root->SetData(data, sizeof data), CM_S_OK);
        EXPECT_EQ(root->SetBoundToParent(FALSE), S_OK);
        EXPECT_EQ(root->SetSubEventsOverlap(TRUE), S_OK);
        s1 = CreateSub(root, "s1", 1, 2);
        s2 = CreateSub(root, "s2", 4, 2);
        child = MakeCuemark("child");
        EXPECT_EQ(InsertChild(root, 0, child), CM_S_OK);
        value = test_com::New<cValueObject>();
        value->m_lValue = 42;
        EXPECT_EQ(root->SetAttachedObject(value), S_OK);
        value->Release();  // the cuemark holds it now
    }

    // Clones root and hands the clone to the fixture.
    ICuemark* CloneOf(ICuemark* p, HRESULT expected) {
        ICuemark* pClone = nullptr;
        EXPECT_EQ(p->Clone(&pClone), expected);
        if (pClone != nullptr)
            Hold(pClone);
        return pClone;
    }

    ICuemark *root = nullptr, *s1 = nullptr, *s2 = nullptr, *child = nullptr;
    cValueObject* value = nullptr;
};

TEST_F(CuemarkClone, CopiesTheWholeTreeWithNewIDsAndTheCopyAsParent) {
    ICuemark* clone = CloneOf(root, S_OK);
    ASSERT_NE(clone, nullptr);
    cCuemark* src = Impl(root);
    cCuemark* copy = Impl(clone);
    EXPECT_NE(copy->ID(), src->ID());
    EXPECT_EQ(copy->Type(), kTypeA);
    EXPECT_EQ(copy->Name(), "Scene");
    EXPECT_EQ(copy->Description(), "Opening scene");
    EXPECT_DOUBLE_EQ(StartOf(clone), 1.0);
    EXPECT_DOUBLE_EQ(DurationOf(clone), 5.0);
    ASSERT_EQ(copy->Data().Size(), 5u);
    EXPECT_EQ(std::memcmp(copy->Data().Get(), src->Data().Get(), 5), 0);
    EXPECT_NE(copy->Data().Get(), src->Data().Get());
    EXPECT_FALSE(copy->IsBoundToParent());
    EXPECT_TRUE(copy->SubEvents().m_bAllowOverlap);
    EXPECT_FALSE(copy->IsModified());
    EXPECT_EQ(copy->CopyOutcome(), S_OK);
    EXPECT_TRUE(copy->Rare().links.empty());
    EXPECT_EQ(copy->GetParentCuemark(), nullptr);

    ASSERT_EQ(CountOf(clone), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        cCuemark* sub = SubAt(clone, i);
        cCuemark* original = SubAt(root, i);
        EXPECT_NE(sub, original);
        EXPECT_NE(sub->ID(), original->ID());
        EXPECT_EQ(sub->Start(), original->Start());
        EXPECT_EQ(sub->GetParentCuemark(), copy);
        EXPECT_EQ(sub->GetRefCount(), 1u);
    }
    ASSERT_EQ(copy->Children().GetSize(), 1);
    cCuemark* childCopy = static_cast<cCuemark*>(copy->Children()[0]);
    EXPECT_NE(childCopy, Impl(child));
    EXPECT_NE(childCopy->ID(), Impl(child)->ID());
    EXPECT_EQ(childCopy->GetParentCuemark(), copy);

    ASSERT_NE(copy->Rare().pAttached.Get(), nullptr);
    EXPECT_NE(copy->Rare().pAttached.Get(), src->Rare().pAttached.Get());
    cValueObject* valueCopy = dynamic_cast<cValueObject*>(copy->Rare().pAttached.Get());
    ASSERT_NE(valueCopy, nullptr);
    EXPECT_EQ(valueCopy->m_lValue, 42);
    EXPECT_EQ(valueCopy->m_nRefs, 1u);
    EXPECT_EQ(test_com::LiveObjects(), 2);
}

// The copy's block comes through the same allocator as every other: refused,
// the copy holds no data, says so in its outcome (the data setter's result)
// and is complete otherwise.
TEST_F(CuemarkClone, ACopyWhoseDataBlockIsRefusedHoldsNoDataAndSaysSo) {
    const ClientDataAllocator pfnOld = SetClientDataAllocator([](size_t) -> void* { return nullptr; });
    ICuemark* clone = CloneOf(root, CM_E_NOMEMORYDATA);
    SetClientDataAllocator(pfnOld);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(Impl(clone)->Data().Size(), 0u);
    EXPECT_EQ(Impl(clone)->Data().Get(), nullptr);
    EXPECT_EQ(Impl(clone)->CopyOutcome(), CM_E_NOMEMORYDATA);
    EXPECT_EQ(Impl(clone)->Name(), "Scene");
}

TEST_F(CuemarkClone, AnAttachedObjectWithoutIPersistStreamIsShared) {
    cPlainObject* pPlain = test_com::New<cPlainObject>();
    EXPECT_EQ(s1->SetAttachedObject(pPlain), S_OK);
    ICuemark* clone = CloneOf(root, E_NOINTERFACE);
    ASSERT_NE(clone, nullptr);
    cCuemark* s1Copy = SubAt(clone, 0);
    EXPECT_EQ(s1Copy->Rare().pAttached.Get(), static_cast<IUnknown*>(pPlain));
    EXPECT_EQ(s1Copy->CopyOutcome(), E_NOINTERFACE);
    EXPECT_EQ(Impl(clone)->CopyOutcome(), E_NOINTERFACE);
    EXPECT_EQ(pPlain->m_nRefs, 3u);
    EXPECT_EQ(CountOf(clone), 2);  // complete otherwise
    pPlain->Release();
}

TEST_F(CuemarkClone, AnAttachedObjectThatCannotBeSavedOrMadeAgainIsLeftOut) {
    value->m_hrSave = STG_E_WRITEFAULT;
    ICuemark* clone = CloneOf(root, STG_E_WRITEFAULT);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(Impl(clone)->Rare().pAttached.Get(), nullptr);

    value->m_hrSave = S_OK;
    CoRevokeClassObject(m_dwRegister);
    ICuemark* unmade = CloneOf(root, REGDB_E_CLASSNOTREG);
    ASSERT_NE(unmade, nullptr);
    EXPECT_EQ(Impl(unmade)->Rare().pAttached.Get(), nullptr);
    EXPECT_EQ(CountOf(unmade), 2);
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestValueObject, &m_factory, CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &m_dwRegister),
              S_OK);
}

// No edit makes such a tree; put in place without the check, its copy ends.
// A cuemark in several places, met only once part of the tree is copied, is
// copied at each place: every copy stands in one place, under its holder's copy.
TEST_F(CuemarkTree, ACuemarkInSeveralPlacesIsCopiedAtEach) {
    ICuemark* root = MakeCuemark("root");
    ICuemark* a = CreateSub(root, "a", 1, 1);
    ICuemark* b = CreateSub(root, "b", 3, 1);
    ICuemark* s = CreateSub(a, "s", 1, 1);
    ASSERT_EQ(b->AddSubEvent(s), CM_S_OK);
    ASSERT_EQ(InsertChild(root, 0, s), CM_S_OK);
    ICuemark* clone = nullptr;
    ASSERT_EQ(root->Clone(&clone), S_OK);
    Hold(clone);

    cCuemark* copy = Impl(clone);
    ASSERT_EQ(CountOf(clone), 2);
    cCuemark* placed[3] = {nullptr, nullptr, nullptr};
    cCuemark* holders[3] = {SubAt(clone, 0), SubAt(clone, 1), copy};
    for (int i = 0; i < 2; ++i) {
        const cCuemarkList& list = holders[i]->SubEvents();
        ASSERT_EQ(list.GetCount(), 1);
        placed[i] = list.GetEventAt(list.GetHeadPosition());
    }
    ASSERT_EQ(copy->Children().GetSize(), 1);
    placed[2] = copy->Children()[0];
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(placed[i], nullptr);
        EXPECT_NE(placed[i], Impl(s));
        EXPECT_EQ(placed[i]->Start(), Impl(s)->Start());
        EXPECT_EQ(placed[i]->GetParentCuemark(), holders[i]);
        EXPECT_EQ(placed[i]->GetRefCount(), 1u);
        EXPECT_NE(placed[i], placed[(i + 1) % 3]);
    }
    EXPECT_EQ(RemoveChild(root, 0), CM_S_OK);
    EXPECT_EQ(b->RemoveSubEvent(s), CM_S_OK);
}

TEST_F(CuemarkClone, ChildrenHoldingTheirAncestorsAreLeftOutOfTheCopy) {
    ASSERT_EQ(InsertChild(child, 0, root), CM_E_OTHERFAILURE);
    ASSERT_EQ(InsertChild(root, 1, root), CM_E_OTHERFAILURE);
    Impl(child)->Children().InsertAt(0, RetainRef(Impl(root)));  // root -> child -> root
    Impl(root)->Children().InsertAt(1, RetainRef(Impl(root)));   // root -> root
    ICuemark* clone = CloneOf(root, S_OK);
    ASSERT_NE(clone, nullptr);
    cCuemark* copy = Impl(clone);
    ASSERT_EQ(copy->Children().GetSize(), 2);
    EXPECT_EQ(copy->Children()[1], nullptr);
    cCuemark* childCopy = static_cast<cCuemark*>(copy->Children()[0]);
    ASSERT_NE(childCopy, nullptr);
    ASSERT_EQ(childCopy->Children().GetSize(), 1);
    EXPECT_EQ(childCopy->Children()[0], nullptr);
    EXPECT_EQ(RemoveChild(root, 1), CM_S_OK);
    EXPECT_EQ(RemoveChild(child, 0), CM_S_OK);
}

TEST_F(CuemarkTree, ClonesAVeryDeepTreeWithoutAStackFramePerLevel) {
    // A chain alternating sub-events and children, put in place without the
    // lists' checks; each place owns the creation reference.
    const int kDepth = 200000;
    ICuemark* root = MakeCuemark("root");
    cCuemark* pParent = Impl(root);
    for (int i = 0; i < kDepth; ++i) {
        cCuemark* pNext = new cCuemark;
        if (i % 2 == 0)
            pParent->SubEvents().AddTail(static_cast<CObject*>(pNext));
        else
            pParent->Children().Add(AdoptRef(pNext));
        pNext->SetParentCuemark(pParent);
        pParent = pNext;
    }
    ICuemark* clone = nullptr;
    ASSERT_EQ(root->Clone(&clone), S_OK);
    Hold(clone);
    EXPECT_EQ(LiveCuemarks(), 2 * (kDepth + 1));
    int nDepth = 0;
    for (cCuemark* p = Impl(clone);; ++nDepth) {
        cCuemark* pBelow = !p->SubEvents().IsEmpty()
                               ? p->SubEvents().GetEventAt(p->SubEvents().GetHeadPosition())
                           : p->Children().GetSize() == 1 ? static_cast<cCuemark*>(p->Children()[0])
                                                          : nullptr;
        if (pBelow == nullptr)
            break;
        ASSERT_EQ(pBelow->GetParentCuemark(), p);
        p = pBelow;
    }
    EXPECT_EQ(nDepth, kDepth);
}

TEST_F(CuemarkClone, ACopyCutShortByMemoryExhaustionIsReportedAsAFailure) {
    ASSERT_EQ(root->SetAttachedObject(nullptr), S_OK);
    const LONG nLive = LiveCuemarks();
    ICuemark* clone = nullptr;
    failing_new::ForEachFailingAllocation([&] { return root->Clone(&clone); },
                             [&](HRESULT hr, bool bFailed) {
                                 if (clone != nullptr)
                                     clone->Release();
                                 clone = nullptr;
                                 EXPECT_EQ(hr, bFailed ? CM_E_OUTOFMEMORY : S_OK);
                                 EXPECT_EQ(LiveCuemarks(), nLive);
                             });
}

TEST_F(CuemarkTree, CreateSubEventThatRunsOutOfMemoryLeavesTheContainerAsItWas) {
    ICuemark* root = MakeCuemark("root");
    CreateSub(root, "a", 0, 1);
    const LONG nLive = LiveCuemarks();
    VARIANT start = Seconds(2);
    VARIANT duration = Seconds(3);
    IUnknown* pSub = nullptr;
    failing_new::ForEachFailingAllocation(
        [&] { return root->CreateSubEvent(kTypeA, nullptr, &start, &duration, &pSub); },
        [&](HRESULT hr, bool bFailed) {
            if (bFailed) {
                EXPECT_EQ(hr, CM_E_OUTOFMEMORY);
                EXPECT_EQ(pSub, nullptr);
                EXPECT_EQ(CountOf(root), 1);
                EXPECT_EQ(LiveCuemarks(), nLive);
                EXPECT_DOUBLE_EQ(DurationOf(root), 1.0);
                return;
            }
            ASSERT_EQ(hr, S_OK);
            Hold(pSub);
        });
    EXPECT_EQ(CountOf(root), 2);
}

TEST_F(CuemarkTree, EnumSubEventsThatRunsOutOfMemoryLeavesNoEnumerator) {
    ICuemark* root = MakeCuemark("root");
    IEnumCuemark* e = nullptr;
    failing_new::ForEachFailingAllocation([&] { return root->EnumSubEvents(&e); },
                             [&](HRESULT hr, bool bFailed) {
                                 if (bFailed) {
                                     EXPECT_EQ(hr, CM_E_OUTOFMEMORY);
                                     EXPECT_EQ(e, nullptr);
                                     EXPECT_EQ(LiveEnumerators(), 0);
                                     EXPECT_EQ(RefCount(root), 1u);
                                     return;
                                 }
                                 ASSERT_EQ(hr, CM_S_OK);
                                 Hold(e);
                             });
}

TEST_F(CuemarkTree, AddSubEventThatRunsOutOfMemoryTakesNoReference) {
    ICuemark* root = MakeCuemark("root");
    ICuemark* other = MakeCuemark("other");
    CreateSub(root, "a", 5, 1);
    ICuemark* x = MakeCuemark("x");
    ASSERT_EQ(other->AddSubEvent(x), CM_S_OK);
    failing_new::ForEachFailingAllocation([&] { return root->AddSubEvent(x); },
                             [&](HRESULT hr, bool bFailed) {
                                 if (bFailed) {
                                     EXPECT_EQ(hr, CM_E_OUTOFMEMORY);
                                     EXPECT_EQ(RefCount(x), 2u);
                                     EXPECT_EQ(Impl(x)->GetParentCuemark(), Impl(other));
                                     EXPECT_EQ(CountOf(root), 1);
                                     return;
                                 }
                                 EXPECT_EQ(hr, CM_S_OK);
                             });
    EXPECT_EQ(RefCount(x), 3u);
    EXPECT_EQ(root->RemoveSubEvent(x), CM_S_OK);
    EXPECT_EQ(other->RemoveSubEvent(x), CM_S_OK);
}

}  // namespace
