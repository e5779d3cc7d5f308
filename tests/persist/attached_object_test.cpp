// The attached object in a cuemark's record: its class identifier and bytes
// in the stream right after the flag, objects that cannot be saved, and
// objects that cannot be read back.
#include <gtest/gtest.h>

#include <string>

#include "cuemark/cuemark_object.h"
#include "persist_fakes.h"
#include "support/com_objects.h"

namespace {

const CLSID CLSID_TestNote = {0x5E1F0A11, 0x2B3C, 0x4D5E, {0x8F, 0x90, 1, 2, 3, 4, 5, 6}};
const HRESULT kMediumFull = (HRESULT)0x80030070;  // STG_E_MEDIUMFULL

// An object a host attaches: a note that stores itself as a BYTE length and
// its text. A counted object, so that the tests see every release.
class cTestNote final : public test_com::cCountedObject<IPersistStream> {
public:
    explicit cTestNote(std::string text = "") : m_text(std::move(text)) {}

    std::string m_text;
    HRESULT m_hrSave = S_OK;
    bool m_bPersistable = true;  // answers IPersistStream

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override {
        *pClassID = CLSID_TestNote;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(IStream* pStm) override {
        BYTE n = 0;
        ULONG nRead = 0;
        if (FAILED(pStm->Read(&n, 1, &nRead)) || nRead != 1)
            return STG_E_READFAULT;
        std::string text(n, '\0');
        if (n != 0 && (FAILED(pStm->Read(&text[0], n, &nRead)) || nRead != n))
            return STG_E_READFAULT;
        m_text = text;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL) override {
        if (FAILED(m_hrSave))
            return m_hrSave;
        BYTE n = (BYTE)m_text.size();
        ULONG nWritten = 0;
        pStm->Write(&n, 1, &nWritten);
        return pStm->Write(m_text.data(), n, &nWritten);
    }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

private:
    bool Answers(REFIID riid) const override {
        return m_bPersistable && (riid == IID_IPersistStream || riid == IID_IPersist);
    }
};

// The class object that lets OleLoadFromStream make notes.
using cTestNoteFactory = test_com::cTestFactory<cTestNote>;

class CuemarkAttachedObject : public cLiveObjectTest {
protected:
    // The system's runtime takes class objects from initialised threads only.
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(CoRegisterClassObject(CLSID_TestNote, &m_factory, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &m_dwRegister),
                  S_OK);
    }
    void TearDown() override {
        CoRevokeClassObject(m_dwRegister);
        CoUninitialize();
        cLiveObjectTest::TearDown();
    }
    // Attaches a new note to c; c takes over the reference.
    static cTestNote* Attach(const CuemarkPtr& c, const std::string& text) {
        cTestNote* pNote = test_com::New<cTestNote>(text);
        c->EditRare().pAttached.Attach(pNote);
        return pNote;
    }
    static std::string NoteOf(const cCuemark* c) {
        if (c->Rare().pAttached.Get() == nullptr)
            return "(none)";
        IPersistStream* pPersist = nullptr;
        if (c->Rare().pAttached->QueryInterface(IID_IPersistStream, (void**)&pPersist) != S_OK)
            return "(other)";
        std::string text = static_cast<cTestNote*>(pPersist)->m_text;
        pPersist->Release();
        return text;
    }

    cTestNoteFactory m_factory;
    DWORD m_dwRegister = 0;
};

TEST_F(CuemarkAttachedObject, TheObjectFollowsTheFlagWithItsClassIdentifier) {
    CuemarkPtr c = NewCuemark(0x0101);
    Attach(c, "hello");
    const Bytes leaf = LeafRecord(0x0101);
    cByteWriter w;
    w.Raw(leaf.data(), 101).Dw(1);  // up to the flag, then the flag set
    w.Dw(CLSID_TestNote.Data1).W(CLSID_TestNote.Data2).W(CLSID_TestNote.Data3);
    w.Raw(CLSID_TestNote.Data4, 8).B(5).Text("hello");
    w.Raw(leaf.data() + 105, leaf.size() - 105);
    EXPECT_EQ(SaveBytes(c.get()), w.Get());
}

TEST_F(CuemarkAttachedObject, ObjectsInsideTheTreeComeBackAndTheRecordGoesOnAfterThem) {
    CuemarkPtr root = NewCuemark(), a = NewCuemark(), b = NewCuemark();
    Attach(root, "on the root");
    Attach(a, std::string(200, 'a'));
    Attach(b, "");
    AppendSubEvent(root.get(), a.get());
    AppendSubEvent(root.get(), b.get());
    a->SetNameText("after the object");
    const Bytes bytes = SaveBytes(root.get());
    root.reset();
    a.reset();
    b.reset();

    CuemarkPtr loaded = NewCuemark();
    ULONGLONG nConsumed = 0;
    ASSERT_EQ(LoadBytes(loaded.get(), bytes, &nConsumed), S_OK);
    EXPECT_EQ(nConsumed, bytes.size());
    EXPECT_EQ(NoteOf(loaded.get()), "on the root");
    ASSERT_EQ(loaded->SubEvents().GetCount(), 2);
    EXPECT_EQ(NoteOf(SubEventAt(loaded.get(), 0)), std::string(200, 'a'));
    EXPECT_EQ(std::string(SubEventAt(loaded.get(), 0)->Name().GetString()),
              "after the object");
    EXPECT_EQ(NoteOf(SubEventAt(loaded.get(), 1)), "");
    EXPECT_EQ(test_com::LiveObjects(), 3);
}

TEST_F(CuemarkAttachedObject, AnObjectThatCannotBeSavedIsLeftOut) {
    CuemarkPtr c = NewCuemark(0x0101);
    Attach(c, "not persistable")->m_bPersistable = false;
    EXPECT_EQ(SaveBytes(c.get()), LeafRecord(0x0101));  // flag 0, the record readable
}

TEST_F(CuemarkAttachedObject, AFailedSaveOfTheObjectFailsTheWrite) {
    CuemarkPtr c = NewCuemark();
    Attach(c, "full")->m_hrSave = kMediumFull;
    cTestStream stream;
    EXPECT_EQ(c->GetIPersistStream()->Save(&stream, FALSE), (HRESULT)0x804F0070);
    EXPECT_EQ(stream.References(), 1u);
}

TEST_F(CuemarkAttachedObject, AnObjectThatCannotBeReadBackFailsTheLoad) {
    CuemarkPtr c = NewCuemark();
    Attach(c, "gone");
    const Bytes bytes = SaveBytes(c.get());
    CoRevokeClassObject(m_dwRegister);
    CuemarkPtr loaded = NewCuemark();
    EXPECT_EQ(LoadBytes(loaded.get(), bytes), (HRESULT)0x804D0154);  // REGDB_E_CLASSNOTREG
    EXPECT_EQ(loaded->Rare().pAttached.Get(), nullptr);
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestNote, &m_factory, CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &m_dwRegister),
              S_OK);

    // The object's own load fails on bytes cut inside it.
    CuemarkPtr cut = NewCuemark();
    EXPECT_EQ(LoadBytes(cut.get(), Bytes(bytes.begin(), bytes.begin() + 123)),
              (HRESULT)0x804F001E);  // STG_E_READFAULT
    EXPECT_EQ(cut->Rare().pAttached.Get(), nullptr);
}

TEST_F(CuemarkAttachedObject, ReadingAnObjectReplacesAndReleasesTheOneHeld) {
    CuemarkPtr source = NewCuemark();
    Attach(source, "new");
    const Bytes withObject = SaveBytes(source.get());
    source.reset();
    CuemarkPtr plain = NewCuemark();
    const Bytes withoutObject = SaveBytes(plain.get());
    plain.reset();

    CuemarkPtr c = NewCuemark();
    Attach(c, "old");
    ASSERT_EQ(LoadBytes(c.get(), withoutObject), S_OK);
    EXPECT_EQ(NoteOf(c.get()), "old");  // the stream holds none: kept
    ASSERT_EQ(LoadBytes(c.get(), withObject), S_OK);
    EXPECT_EQ(NoteOf(c.get()), "new");
    EXPECT_EQ(test_com::LiveObjects(), 1);
}

TEST_F(CuemarkAttachedObject, ARecordCutAnywhereAroundObjectsFailsCleanly) {
    CuemarkPtr root = NewCuemark(), a = NewCuemark();
    Attach(root, "first");
    Attach(a, "second");
    AppendSubEvent(root.get(), a.get());
    const Bytes bytes = SaveBytes(root.get());
    root.reset();
    a.reset();
    for (bool bHideLength : {false, true}) {
        for (size_t n = 0; n < bytes.size(); ++n) {
            SCOPED_TRACE(n);
            CuemarkPtr c = NewCuemark();
            cTestStream stream(Bytes(bytes.begin(), bytes.begin() + n));
            stream.HideLength(bHideLength);
            EXPECT_TRUE(FAILED(c->GetIPersistStream()->Load(&stream)));
            c.reset();
            ASSERT_EQ(LiveCuemarks(), 0);
            ASSERT_EQ(test_com::LiveObjects(), 0);
        }
    }
}

}  // namespace
