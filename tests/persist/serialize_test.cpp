// The stored form of a cuemark: golden bytes of the writer, older versions and
// crafted records for the reader, and whole trees saved and read back.
#include <gtest/gtest.h>

#include <string>

#include "cuemark/cuemark_object.h"
#include "persist_fakes.h"

namespace {

class CuemarkRecord : public cLiveObjectTest {};

// The IDs of the cuemarks whose records the tests write out.
const LONG kRoot = 0x0101, kA = 0x0102, kB = 0x0103, kA1 = 0x0104, kC = 0x0105;

TEST_F(CuemarkRecord, ANewCuemarkWritesItsDefaultsIn125Bytes) {
    CuemarkPtr c = NewCuemark(0x01020304);
    const Bytes expected = {
        0x03, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01,  // version 3, ID
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // type GUID
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // reserved GUID
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
        0x08, 'N',  'o',  ' ',  'N',  'a',  'm',  'e',  '!',  // name
        0x0F, 'N',  'o',  ' ',  'D',  'e',  's',  'c',  'r',  'i',  'p',  't',  'i',
        'o',  'n',  '!',                                 // description
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // start: version 1, 0.0
        0x00, 0x00, 0x00, 0x00,                          //
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // duration
        0x00, 0x00, 0x00, 0x00,                          //
        0x00, 0x00, 0x00, 0x00,                          // client data size
        0x01, 0x00, 0x00, 0x00,                          // bound to its parent
        0x00, 0x00, 0x00, 0x00,                          // inherits no timing
        0x00, 0x00, 0x00, 0x00,                          // no attached object
        0x00, 0x00,                                      // no links
        0x00, 0x00,                                      // no sub-events
        0x00, 0x00,                                      // the list's reserved WORD
        0x00, 0x00, 0x00, 0x00,                          // not loaded
        0x00, 0x00, 0x00, 0x00,                          // no overlap
        0x01, 0x00, 0x00, 0x00,                          // ordered
        0x00, 0x00,                                      // no children
    };
    ASSERT_EQ(expected.size(), 125u);
    EXPECT_EQ(SaveBytes(c.get()), expected);
    EXPECT_EQ(LeafRecord(0x01020304), expected);  // the helper the other tests build on
}

TEST_F(CuemarkRecord, TheFirstSubEventRecordsTheClassAndTheSecondRefersToIt) {
    CuemarkPtr root = NewCuemark(kRoot), a = NewCuemark(kA), b = NewCuemark(kB);
    AppendSubEvent(root.get(), a.get());
    AppendSubEvent(root.get(), b.get());
    cByteWriter w = RecordHead(kRoot);
    w.W(2).CuemarkClass().Append(LeafRecord(kA));
    w.W(0x8001).Append(LeafRecord(kB));  // class 1; objects 2 and 3
    ListFields(w);
    w.W(0);
    EXPECT_EQ(SaveBytes(root.get()), w.Get());
}

TEST_F(CuemarkRecord, ObjectsAreNumberedDepthFirstInWritingOrder) {
    CuemarkPtr root = NewCuemark(kRoot), a = NewCuemark(kA), a1 = NewCuemark(kA1);
    CuemarkPtr c = NewCuemark(kC);
    AppendSubEvent(root.get(), a.get());
    AppendSubEvent(a.get(), a1.get());
    AppendChild(root.get(), c.get());
    cByteWriter w = RecordHead(kRoot);
    w.W(1).CuemarkClass();                   // class 1, A is object 2
    w.Append(RecordHead(kA).Get()).W(1);
    w.W(0x8001).Append(LeafRecord(kA1));     // A1 is object 3
    ListFields(w);
    w.W(0);
    ListFields(w);
    w.W(1).W(0x8001).Append(LeafRecord(kC));  // C is object 4
    EXPECT_EQ(SaveBytes(root.get()), w.Get());
}

TEST_F(CuemarkRecord, ACuemarkInTwoPlacesIsWrittenOnceAndReadIntoBoth) {
    CuemarkPtr root = NewCuemark(kRoot), a = NewCuemark(kA);
    AppendSubEvent(root.get(), a.get());
    AppendChild(root.get(), a.get());
    cByteWriter w = RecordHead(kRoot);
    w.W(1).CuemarkClass().Append(LeafRecord(kA));
    ListFields(w);
    w.W(1).W(2);  // object 2 again
    ASSERT_EQ(SaveBytes(root.get()), w.Get());

    CuemarkPtr loaded = NewCuemark();
    ASSERT_EQ(LoadBytes(loaded.get(), w.Get()), S_OK);
    ASSERT_EQ(loaded->SubEvents().GetCount(), 1);
    ASSERT_EQ(loaded->Children().GetSize(), 1);
    cCuemark* pShared = SubEventAt(loaded.get(), 0);
    EXPECT_EQ(ChildAt(loaded.get(), 0), pShared);
    EXPECT_EQ(pShared->ID(), kA);
    EXPECT_EQ(pShared->GetRefCount(), 2u);  // one for each place
}

TEST_F(CuemarkRecord, NullChildPlacesAreZeroTagsBothWays) {
    CuemarkPtr root = NewCuemark(kRoot), c = NewCuemark(kC);
    AppendChild(root.get(), nullptr);
    AppendChild(root.get(), c.get());
    AppendChild(root.get(), nullptr);
    cByteWriter w = RecordHead(kRoot);
    w.W(0);
    ListFields(w);
    w.W(3).W(0).CuemarkClass().Append(LeafRecord(kC)).W(0);
    ASSERT_EQ(SaveBytes(root.get()), w.Get());

    CuemarkPtr loaded = NewCuemark();
    ASSERT_EQ(LoadBytes(loaded.get(), w.Get()), S_OK);
    ASSERT_EQ(loaded->Children().GetSize(), 3);
    EXPECT_EQ(ChildAt(loaded.get(), 0), nullptr);
    ASSERT_NE(ChildAt(loaded.get(), 1), nullptr);
    EXPECT_EQ(ChildAt(loaded.get(), 1)->ID(), kC);
    EXPECT_EQ(ChildAt(loaded.get(), 2), nullptr);
}

TEST_F(CuemarkRecord, StringLengthsTakeTheirPrefixForms) {
    struct Case {
        size_t nLength;
        Bytes prefix;
    };
    for (const Case& k : {Case{254, {0xFE}}, Case{255, {0xFF, 0xFF, 0x00}},
                          Case{300, {0xFF, 0x2C, 0x01}},
                          Case{0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}}}) {
        SCOPED_TRACE(k.nLength);
        CuemarkPtr c = NewCuemark();
        const std::string name(k.nLength, 'n');
        c->SetNameText(name.c_str());
        Bytes bytes = SaveBytes(c.get());
        const size_t nAt = 40;  // after version, ID and the two GUIDs
        ASSERT_GT(bytes.size(), nAt + k.prefix.size() + k.nLength);
        EXPECT_EQ(Bytes(bytes.begin() + nAt, bytes.begin() + nAt + k.prefix.size()), k.prefix);
        EXPECT_EQ(bytes[nAt + k.prefix.size() + k.nLength], 0x0F);  // the description's prefix

        CuemarkPtr loaded = NewCuemark();
        ASSERT_EQ(LoadBytes(loaded.get(), bytes), S_OK);
        EXPECT_EQ(std::string(loaded->Name().GetString()), name);
    }
}

TEST_F(CuemarkRecord, AWideStringIsReadAsAnsi) {
    Bytes record = LeafRecord(kA);
    cByteWriter w;
    w.Raw(record.data(), 40).B(0xFF).W(0xFFFE).B(3).W('a').W(0xE9).W('z');
    w.Raw(record.data() + 49, record.size() - 49);  // past "\x08No Name!"
    CuemarkPtr loaded = NewCuemark();
    ASSERT_EQ(LoadBytes(loaded.get(), w.Get()), S_OK);
    EXPECT_EQ(std::string(loaded->Name().GetString()), "a\xE9z");
}

// 70,000 places of one sub-event: the count takes its long form, and every
// place after the first refers back to object 2.
TEST_F(CuemarkRecord, ALongSubEventCountTakesTheLongForm) {
    const DWORD nCount = 70000;
    CuemarkPtr root = NewCuemark(kRoot), a = NewCuemark(kA);
    for (DWORD i = 0; i < nCount; ++i)
        AppendSubEvent(root.get(), a.get());
    Bytes bytes = SaveBytes(root.get());
    const Bytes longCount = {0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00};
    EXPECT_EQ(Bytes(bytes.begin() + 107, bytes.begin() + 113), longCount);

    cByteWriter w = RecordHead(kRoot);
    w.W(0xFFFF).Dw(nCount).CuemarkClass().Append(LeafRecord(kA));
    for (DWORD i = 1; i < nCount; ++i)
        w.W(2);
    ListFields(w);
    w.W(0);
    EXPECT_EQ(bytes, w.Get());

    CuemarkPtr loaded = NewCuemark();
    ASSERT_EQ(LoadBytes(loaded.get(), bytes), S_OK);
    ASSERT_EQ(loaded->SubEvents().GetCount(), (int)nCount);
    EXPECT_EQ(SubEventAt(loaded.get(), 0)->GetRefCount(), nCount);
}

// Crafted records of the older versions; every one is followed by an empty
// sub-event list (reserved WORD 7, overlap allowed, unordered) and no children.
class CuemarkOlderRecord : public cLiveObjectTest {
protected:
    static void Tail(cByteWriter& w) { w.W(0).W(7).Dw(0).Dw(1).Dw(0).W(0); }
    static cByteWriter Start(DWORD nVersion) {
        cByteWriter w;
        w.Dw(nVersion).Dw(0x01020304);
        return w;
    }
    static void Middle(cByteWriter& w) {
        w.ShortString("old").ShortString("kept").Time(2.0).Time(3.0).Dw(0).Dw(0);
    }
    // Loads the bytes into a new cuemark, which must take them all.
    static CuemarkPtr Load(const cByteWriter& w) {
        CuemarkPtr c = NewCuemark();
        ULONGLONG nConsumed = 0;
        EXPECT_EQ(LoadBytes(c.get(), w.Get(), &nConsumed), S_OK);
        EXPECT_EQ(nConsumed, w.Size());
        EXPECT_EQ(c->Version(), 3);
        EXPECT_EQ(c->ID(), 0x01020304);
        EXPECT_EQ(std::string(c->Name().GetString()), "old");
        EXPECT_EQ(c->Start(), cTimecode(20000000));
        EXPECT_EQ(c->Duration(), cTimecode(30000000));
        EXPECT_FALSE(c->IsBoundToParent());
        EXPECT_EQ(c->SubEvents().m_wReserved, 7);
        EXPECT_TRUE(c->SubEvents().m_bAllowOverlap);
        EXPECT_FALSE(c->SubEvents().m_bOrdered);
        return c;
    }
};

const GUID kWordType = {0, 0, 0x1234, {0, 0, 0, 0, 0, 0, 0, 0}};
const GUID kFullType = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 1}};

TEST_F(CuemarkOlderRecord, VersionZeroEndsAfterTheBoundFlag) {
    cByteWriter w = Start(0);
    w.W(0x1234).Zeros(16);
    Middle(w);
    Tail(w);
    CuemarkPtr c = Load(w);
    EXPECT_EQ(c->Type(), kWordType);
    EXPECT_FALSE(c->InheritsTiming());
    EXPECT_EQ(c->Rare().pAttached.Get(), nullptr);
}

TEST_F(CuemarkOlderRecord, VersionOneAddsTheTimingAndAttachedFlags) {
    cByteWriter w = Start(1);
    w.W(0x1234).Zeros(16);
    Middle(w);
    w.Dw(1).Dw(0);
    Tail(w);
    CuemarkPtr c = Load(w);
    EXPECT_EQ(c->Type(), kWordType);
    EXPECT_TRUE(c->InheritsTiming());
}

TEST_F(CuemarkOlderRecord, VersionTwoHasTheWholeTypeGuidButNoLinks) {
    cByteWriter w = Start(2);
    w.Dw(kFullType.Data1).W(kFullType.Data2).W(kFullType.Data3).Raw(kFullType.Data4, 8);
    w.Dw(0xCAFEF00D).Zeros(12);
    Middle(w);
    w.Dw(1).Dw(0);
    Tail(w);
    CuemarkPtr c = Load(w);
    EXPECT_EQ(c->Type(), kFullType);
    EXPECT_EQ(c->Rare().guidReserved.Data1, 0xCAFEF00Du);
    EXPECT_TRUE(c->InheritsTiming());
}

TEST_F(CuemarkOlderRecord, ALaterVersionReadsLikeVersionThree) {
    cByteWriter w = Start(7);
    w.Zeros(32);
    Middle(w);
    w.Dw(0).Dw(0).W(1).Dw(0x01020304);  // a link to itself
    Tail(w);
    CuemarkPtr c = Load(w);
    ASSERT_EQ(c->Rare().links.size(), 1u);
    EXPECT_EQ(c->Rare().links[0].Get(), c.get());
}

// A root with a richly filled tree: saved, read into a new cuemark, compared.
class CuemarkRoundTrip : public cLiveObjectTest {
protected:
    static void Fill(cCuemark* c, const char* name, double dStart, double dDuration) {
        c->SetNameText(name);
        c->SetDescriptionText((std::string(name) + " described").c_str());
        c->SetTimes(cTimecode((LONGLONG)(dStart * 1e7)), cTimecode((LONGLONG)(dDuration * 1e7)));
        GUID guidType = kFullType;
        guidType.Data1 = (DWORD)dStart;
        c->SetType(guidType);
    }
    static void ExpectSameFields(const cCuemark* a, const cCuemark* b) {
        EXPECT_EQ(a->ID(), b->ID());
        EXPECT_EQ(a->Type(), b->Type());
        EXPECT_EQ(a->Rare().guidReserved, b->Rare().guidReserved);
        EXPECT_EQ(std::string(a->Name().GetString()), b->Name().GetString());
        EXPECT_EQ(std::string(a->Description().GetString()), b->Description().GetString());
        EXPECT_EQ(a->Start(), b->Start());
        EXPECT_EQ(a->Duration(), b->Duration());
        EXPECT_EQ(a->InheritsTiming(), b->InheritsTiming());
        EXPECT_EQ(a->IsBoundToParent(), b->IsBoundToParent());
        ASSERT_EQ(a->Data().Size(), b->Data().Size());
        if (a->Data().Size() != 0) {
            EXPECT_EQ(Bytes(a->Data().Get(), a->Data().Get() + a->Data().Size()),
                      Bytes(b->Data().Get(), b->Data().Get() + b->Data().Size()));
        }
        EXPECT_EQ(a->SubEvents().m_bAllowOverlap, b->SubEvents().m_bAllowOverlap);
        EXPECT_EQ(a->SubEvents().m_bOrdered, b->SubEvents().m_bOrdered);
        EXPECT_EQ(a->SubEvents().m_wReserved, b->SubEvents().m_wReserved);
        EXPECT_EQ(a->SubEvents().GetCount(), b->SubEvents().GetCount());
        EXPECT_EQ(a->Children().GetSize(), b->Children().GetSize());
    }
};

TEST_F(CuemarkRoundTrip, ATreeComesBackWithItsFieldsPlacesParentsAndLinks) {
    CuemarkPtr root = NewCuemark(), a = NewCuemark(), b = NewCuemark();
    CuemarkPtr a1 = NewCuemark(), c = NewCuemark();
    Fill(root.get(), "root", 1.0, 20.0);
    Fill(a.get(), "a", 1.0, 4.5);
    Fill(b.get(), "b", 7.25, 2.0);
    Fill(a1.get(), "a1", 2.0, 1.0);
    Fill(c.get(), "c", 9.0, 0.5);
    root->EditRare().guidReserved.Data4[7] = 0x5A;
    static const BYTE data[] = {1, 2, 3, 0, 255};
    SetData(a.get(), data, sizeof data);
    b->SetInheritFlag(TRUE);
    b->SetBoundFlag(FALSE);
    root->SubEvents().m_bAllowOverlap = TRUE;
    root->SubEvents().m_bOrdered = FALSE;
    root->SubEvents().m_wReserved = 0xBEEF;
    AppendSubEvent(root.get(), a.get());
    AppendSubEvent(root.get(), b.get());
    AppendSubEvent(a.get(), a1.get());
    AppendChild(root.get(), nullptr);
    AppendChild(root.get(), c.get());
    AppendChild(root.get(), a.get());
    AppendChild(a.get(), c.get());
    ASSERT_EQ(a->GetILinks()->AddLink(b->GetUnknown()), CM_S_OK);
    ASSERT_EQ(a1->GetILinks()->AddLink(root->GetUnknown()), CM_S_OK);
    ASSERT_EQ(root->GetILinks()->AddLink(c->GetUnknown()), CM_S_OK);  // c is only a child

    CuemarkPtr loaded = NewCuemark();
    ASSERT_EQ(LoadBytes(loaded.get(), SaveBytes(root.get())), S_OK);

    ExpectSameFields(root.get(), loaded.get());
    cCuemark* pA = SubEventAt(loaded.get(), 0);
    cCuemark* pB = SubEventAt(loaded.get(), 1);
    ASSERT_NE(pA, nullptr);
    ASSERT_NE(pB, nullptr);
    cCuemark* pA1 = SubEventAt(pA, 0);
    ASSERT_NE(pA1, nullptr);
    ExpectSameFields(a.get(), pA);
    ExpectSameFields(b.get(), pB);
    ExpectSameFields(a1.get(), pA1);
    EXPECT_EQ(ChildAt(loaded.get(), 0), nullptr);
    cCuemark* pC = ChildAt(loaded.get(), 1);
    ASSERT_NE(pC, nullptr);
    ExpectSameFields(c.get(), pC);
    EXPECT_EQ(ChildAt(loaded.get(), 2), pA);
    EXPECT_EQ(ChildAt(pA, 0), pC);
    EXPECT_EQ(pA->GetRefCount(), 2u);
    EXPECT_EQ(pC->GetRefCount(), 2u);
    EXPECT_TRUE(loaded->SubEvents().m_bLoaded);

    EXPECT_EQ(pA->GetParentCuemark(), loaded.get());
    EXPECT_EQ(pA1->GetParentCuemark(), pA);
    EXPECT_NE(pC->GetParentCuemark(), nullptr);
    for (cCuemark* p : {loaded.get(), pA, pB, pA1, pC})
        EXPECT_TRUE(p->IsModified());

    // Links within the sub-event tree come back; the one to a child is dropped.
    ASSERT_EQ(pA->Rare().links.size(), 1u);
    EXPECT_EQ(pA->Rare().links[0].Get(), pB);
    ASSERT_EQ(pB->Rare().links.size(), 1u);
    EXPECT_EQ(pB->Rare().links[0].Get(), pA);
    ASSERT_EQ(pA1->Rare().links.size(), 1u);
    EXPECT_EQ(pA1->Rare().links[0].Get(), loaded.get());
    ASSERT_EQ(loaded->Rare().links.size(), 1u);  // a1's reciprocal
    EXPECT_EQ(loaded->Rare().links[0].Get(), pA1);
    EXPECT_TRUE(pC->Rare().links.empty());
    ASSERT_EQ(pC->Rare().pendingLinkIDs.GetSize(), 1);  // a child keeps its stored IDs
    EXPECT_EQ((LONG)pC->Rare().pendingLinkIDs[0], root->ID());
}

// A child held by two cuemarks gets, after a load, the holder that a recursive
// walk (children in index order, then sub-events) sets last. Here x is walked
// again below z after y has set c's parent, so c ends with x as its parent,
// and its inherited timing comes from x.
TEST_F(CuemarkRoundTrip, ASharedChildGetsTheHolderTheRecursiveWalkSetsLast) {
    CuemarkPtr root = NewCuemark(), x = NewCuemark(), y = NewCuemark(), z = NewCuemark(),
               c = NewCuemark();
    x->SetTimes(cTimecode::FromSeconds(4), x->Duration());
    y->SetTimes(cTimecode::FromSeconds(9), y->Duration());
    c->SetInheritFlag(TRUE);
    AppendChild(root.get(), x.get());
    AppendChild(root.get(), y.get());
    AppendChild(root.get(), z.get());
    AppendChild(x.get(), c.get());
    AppendChild(y.get(), c.get());
    AppendChild(z.get(), x.get());

    CuemarkPtr loaded = NewCuemark();
    ASSERT_EQ(LoadBytes(loaded.get(), SaveBytes(root.get())), S_OK);
    cCuemark* pX = ChildAt(loaded.get(), 0);
    cCuemark* pZ = ChildAt(loaded.get(), 2);
    cCuemark* pC = ChildAt(pX, 0);
    ASSERT_EQ(ChildAt(ChildAt(loaded.get(), 1), 0), pC);
    EXPECT_EQ(pC->GetParentCuemark(), pX);
    EXPECT_EQ(pX->GetParentCuemark(), pZ);
    VARIANT start;
    VariantInit(&start);
    ASSERT_EQ(pC->GetICuemark()->GetStart(&start), CM_S_OK);
    EXPECT_DOUBLE_EQ(start.dblVal, 4.0);
}

// A sub-event under a child has its container as parent after a load, as it
// had before the save.
TEST_F(CuemarkRoundTrip, ASubEventUnderAChildKeepsItsContainerAsParent) {
    CuemarkPtr root = NewCuemark(), k = NewCuemark(), s = NewCuemark();
    k->SetTimes(cTimecode::FromSeconds(6), k->Duration());
    s->SetInheritFlag(TRUE);
    AppendChild(root.get(), k.get());
    AppendSubEvent(k.get(), s.get());

    CuemarkPtr loaded = NewCuemark();
    ASSERT_EQ(LoadBytes(loaded.get(), SaveBytes(root.get())), S_OK);
    cCuemark* pK = ChildAt(loaded.get(), 0);
    cCuemark* pS = SubEventAt(pK, 0);
    ASSERT_NE(pS, nullptr);
    EXPECT_EQ(pS->GetParentCuemark(), pK);
    EXPECT_TRUE(pS->IsModified());
    void* pv = nullptr;
    ASSERT_EQ(pS->GetICuemark()->GetParent(IID_ICuemark, &pv), CM_S_OK);
    static_cast<IUnknown*>(pv)->Release();
    VARIANT start;
    VariantInit(&start);
    ASSERT_EQ(pS->GetICuemark()->GetStart(&start), CM_S_OK);
    EXPECT_DOUBLE_EQ(start.dblVal, 6.0);
}

TEST_F(CuemarkRoundTrip, TheWriterKeepsTheLinkIDsItWrote) {
    CuemarkPtr a = NewCuemark(kA), b = NewCuemark(kB);
    ASSERT_EQ(a->GetILinks()->InsertLink(2, b->GetUnknown()), CM_S_OK);  // [-, -, b]
    Bytes bytes = SaveBytes(a.get());
    ASSERT_EQ(a->Rare().pendingLinkIDs.GetSize(), 1);
    EXPECT_EQ((LONG)a->Rare().pendingLinkIDs[0], kB);
    cByteWriter w = RecordHead(kA, {(DWORD)kB});
    w.W(0);
    ListFields(w);
    w.W(0);
    EXPECT_EQ(bytes, w.Get());
}

TEST_F(CuemarkRoundTrip, TwoRecordsInOneStreamAreReadOneAfterTheOther) {
    CuemarkPtr first = NewCuemark(), second = NewCuemark(), sub = NewCuemark();
    first->SetNameText("first");
    second->SetNameText("second");
    AppendSubEvent(second.get(), sub.get());
    cTestStream stream;
    ASSERT_EQ(first->GetIPersistStream()->Save(&stream, TRUE), S_OK);
    const ULONGLONG nFirstEnd = stream.Position();
    ASSERT_EQ(second->GetIPersistStream()->Save(&stream, TRUE), S_OK);
    stream.Rewind();
    stream.LimitEachReadTo(7);  // a stream that hands out little at a time

    CuemarkPtr one = NewCuemark(), two = NewCuemark();
    ASSERT_EQ(one->GetIPersistStream()->Load(&stream), S_OK);
    EXPECT_EQ(stream.Position(), nFirstEnd);
    ASSERT_EQ(two->GetIPersistStream()->Load(&stream), S_OK);
    EXPECT_EQ(stream.Position(), stream.Data().size());
    EXPECT_EQ(std::string(one->Name().GetString()), "first");
    EXPECT_EQ(std::string(two->Name().GetString()), "second");
    EXPECT_EQ(two->SubEvents().GetCount(), 1);
    EXPECT_EQ(stream.References(), 1u);
}

}  // namespace
