// IPersistStorage and IPersistStream: the storage state machine, the modes and
// results of the storage calls, and loads of damaged and hostile streams.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cuemark/cuemark_object.h"
#include "persist_fakes.h"

namespace {

const HRESULT kArchiveFailure = (HRESULT)0x804D0000;
const HRESULT kMediumFull = (HRESULT)0x80030070;  // STG_E_MEDIUMFULL

// The record of a new cuemark, as a storage stream holds it.
Bytes AnyRecord() {
    CuemarkPtr c = NewCuemark();
    return SaveBytes(c.get());
}

class PersistStorage : public cLiveObjectTest {
protected:
    void TearDown() override {
        m_cuemark.reset();
        EXPECT_EQ(m_home.References(), 1u);
        EXPECT_EQ(m_other.References(), 1u);
        cLiveObjectTest::TearDown();
    }
    IPersistStorage* Storage() { return m_cuemark->GetIPersistStorage(); }
    LONG State() const { return m_cuemark->Rare().nStorageState; }
    // Brings the cuemark into a state through m_home.
    void Enter(LONG nState) {
        if (nState == 0)
            return;
        ASSERT_EQ(Storage()->InitNew(&m_home), S_OK);
        if (nState == 2) {
            ASSERT_EQ(Storage()->Save(nullptr, TRUE), CM_S_OK);
        }
        if (nState == 3) {
            ASSERT_EQ(Storage()->HandsOffStorage(), S_OK);
        }
        ASSERT_EQ(State(), nState);
    }

    CuemarkPtr m_cuemark = NewCuemark();
    cTestStorage m_home;
    cTestStorage m_other;  // holds a record
};

TEST_F(PersistStorage, EveryStateAnswersEveryTransitionAsTheMachineSays) {
    using Event = std::function<HRESULT()>;
    const Event initNew = [this] { return Storage()->InitNew(&m_other); };
    const Event load = [this] { return Storage()->Load(&m_other); };
    const Event save = [this] { return Storage()->Save(nullptr, TRUE); };
    const Event completedNull = [this] {
        return Storage()->SaveCompleted(nullptr);
    };
    const Event completed = [this] {
        return Storage()->SaveCompleted(&m_other);
    };
    const Event handsOff = [this] { return Storage()->HandsOffStorage(); };
    const HRESULT kAlready = CO_E_ALREADYINITIALIZED;
    struct Case {
        const char* name;
        LONG nFrom;
        const Event& event;
        HRESULT hr;
        LONG nTo;
    };
    const Case cases[] = {
        {"InitNew", 0, initNew, S_OK, 1},         {"InitNew", 1, initNew, kAlready, 1},
        {"InitNew", 2, initNew, kAlready, 2},     {"InitNew", 3, initNew, kAlready, 3},
        {"Load", 0, load, S_OK, 1},               {"Load", 1, load, kAlready, 1},
        {"Load", 2, load, kAlready, 2},           {"Load", 3, load, kAlready, 3},
        {"Save", 0, save, E_UNEXPECTED, 0},       {"Save", 1, save, CM_S_OK, 2},
        {"Save", 2, save, E_UNEXPECTED, 2},       {"Save", 3, save, E_UNEXPECTED, 3},
        {"Completed(NULL)", 0, completedNull, E_UNEXPECTED, 0},
        {"Completed(NULL)", 1, completedNull, E_UNEXPECTED, 1},
        {"Completed(NULL)", 2, completedNull, S_OK, 1},
        {"Completed(NULL)", 3, completedNull, E_UNEXPECTED, 3},
        {"Completed", 0, completed, E_UNEXPECTED, 0},
        {"Completed", 1, completed, E_UNEXPECTED, 1},
        {"Completed", 2, completed, S_OK, 1},     {"Completed", 3, completed, S_OK, 1},
        {"HandsOff", 0, handsOff, E_UNEXPECTED, 0}, {"HandsOff", 1, handsOff, S_OK, 3},
        {"HandsOff", 2, handsOff, S_OK, 3},       {"HandsOff", 3, handsOff, E_UNEXPECTED, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " from " + std::to_string(k.nFrom));
        m_cuemark = NewCuemark();
        m_other.Stream().Data() = AnyRecord();
        Enter(k.nFrom);
        EXPECT_EQ(k.event(), k.hr);
        EXPECT_EQ(State(), k.nTo);
        m_cuemark.reset();
        EXPECT_EQ(m_home.References(), 1u);
        EXPECT_EQ(m_other.References(), 1u);
        EXPECT_EQ(m_other.Stream().References(), 1u);
    }
}

TEST_F(PersistStorage, StorageCallsAskForTheStreamWithTheirModes) {
    m_other.Stream().Data() = AnyRecord();
    ASSERT_EQ(Storage()->InitNew(&m_home), S_OK);
    ASSERT_EQ(Storage()->Save(&m_other, FALSE), CM_S_OK);
    ASSERT_EQ(Storage()->SaveCompleted(&m_home), S_OK);
    CuemarkPtr loaded = NewCuemark();
    ASSERT_EQ(loaded->GetIPersistStorage()->Load(&m_other), S_OK);

    ASSERT_EQ(m_home.m_requests.size(), 2u);
    EXPECT_TRUE(m_home.m_requests[0].bCreate);
    EXPECT_EQ(m_home.m_requests[0].grfMode, 0x1012u);
    EXPECT_FALSE(m_home.m_requests[1].bCreate);  // SaveCompleted
    EXPECT_EQ(m_home.m_requests[1].grfMode, 0x12u);
    ASSERT_EQ(m_other.m_requests.size(), 2u);
    EXPECT_TRUE(m_other.m_requests[0].bCreate);  // Save into another storage
    EXPECT_EQ(m_other.m_requests[0].grfMode, 0x1011u);
    EXPECT_FALSE(m_other.m_requests[1].bCreate);  // Load
    EXPECT_EQ(m_other.m_requests[1].grfMode, 0x12u);
    for (const auto* requests : {&m_home.m_requests, &m_other.m_requests}) {
        for (const cTestStorage::Request& r : *requests) {
            EXPECT_EQ(r.name, OLESTR("Cuemark Data"));
            EXPECT_EQ(r.reserved, 0u);
        }
    }
    loaded.reset();
}

TEST_F(PersistStorage, InitNewWritesNothingAndKeepsTheStorageAndStream) {
    EXPECT_EQ(Storage()->InitNew(&m_home), S_OK);
    EXPECT_TRUE(m_home.Stream().Data().empty());
    EXPECT_EQ(m_home.References(), 2u);
    EXPECT_EQ(m_home.Stream().References(), 2u);
    EXPECT_EQ(Storage()->IsDirty(), CM_S_UNCHANGED);
    EXPECT_EQ(m_cuemark->GetIPersistStream()->IsDirty(), S_FALSE);
}

TEST_F(PersistStorage, AFailedInitNewLeavesItUninitialized) {
    EXPECT_EQ(Storage()->InitNew(nullptr), E_FAIL);
    m_home.m_hrCreate = STG_E_ACCESSDENIED;
    EXPECT_EQ(Storage()->InitNew(&m_home), STG_E_ACCESSDENIED);
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(m_home.References(), 1u);
    m_home.m_hrCreate = S_OK;
    EXPECT_EQ(Storage()->InitNew(&m_home), S_OK);
}

TEST_F(PersistStorage, LoadWithoutTheStreamIsAReadFault) {
    EXPECT_EQ(Storage()->Load(nullptr), E_FAIL);
    EXPECT_EQ(Storage()->Load(&m_home), STG_E_READFAULT);
    m_home.Stream().Data() = AnyRecord();
    m_home.m_hrOpen = STG_E_ACCESSDENIED;
    EXPECT_EQ(Storage()->Load(&m_home), STG_E_READFAULT);
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(Storage()->InitNew(&m_home), S_OK);
}

TEST_F(PersistStorage, ALoadThatEndsInsideTheRecordLeavesItUninitialized) {
    Bytes record = AnyRecord();
    m_home.Stream().Data() = Bytes(record.begin(), record.end() - 1);
    EXPECT_EQ(Storage()->Load(&m_home), kArchiveFailure);
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(m_cuemark->Rare().pStorage.Get(), nullptr);
    EXPECT_EQ(m_cuemark->Rare().pStream.Get(), nullptr);
    EXPECT_EQ(m_home.Stream().References(), 1u);
    m_home.Stream().Data() = record;
    EXPECT_EQ(Storage()->Load(&m_home), S_OK);
    EXPECT_EQ(State(), 1);
}

TEST_F(PersistStorage, ALoadedCuemarkIsDirtyAndStaysSoAfterSaving) {
    m_home.Stream().Data() = AnyRecord();
    ASSERT_EQ(Storage()->Load(&m_home), S_OK);
    EXPECT_EQ(Storage()->IsDirty(), CM_S_OK);
    EXPECT_EQ(m_cuemark->GetIPersistStream()->IsDirty(), S_OK);
    ASSERT_EQ(Storage()->Save(nullptr, TRUE), CM_S_OK);
    ASSERT_EQ(Storage()->SaveCompleted(nullptr), S_OK);
    EXPECT_EQ(Storage()->IsDirty(), CM_S_OK);
}

TEST_F(PersistStorage, SaveWritesFromTheBeginningWithoutTruncatingAndCommits) {
    ASSERT_EQ(Storage()->InitNew(&m_home), S_OK);
    m_home.Stream().Data().assign(300, 0xAA);
    EXPECT_EQ(Storage()->Save(nullptr, TRUE), CM_S_OK);
    Bytes expected = SaveBytes(m_cuemark.get());
    const Bytes& held = m_home.Stream().Data();
    ASSERT_EQ(held.size(), 300u);
    EXPECT_EQ(Bytes(held.begin(), held.begin() + expected.size()), expected);
    EXPECT_EQ(held.back(), 0xAA);
    EXPECT_EQ(m_home.Stream().Commits(), 1);
    EXPECT_EQ(m_home.Stream().References(), 2u);  // the save's own reference is given back
}

TEST_F(PersistStorage, SaveIntoAnotherStorageMovesToIt) {
    ASSERT_EQ(Storage()->InitNew(&m_home), S_OK);
    EXPECT_EQ(Storage()->Save(&m_other, FALSE), CM_S_OK);
    EXPECT_EQ(m_home.References(), 1u);
    EXPECT_EQ(m_home.Stream().References(), 1u);
    EXPECT_EQ(m_other.References(), 2u);
    EXPECT_EQ(m_other.Stream().References(), 2u);
    EXPECT_EQ(m_other.Stream().Data(), SaveBytes(m_cuemark.get()));
    EXPECT_EQ(m_cuemark->Rare().pStorage.Get(), &m_other);
}

TEST_F(PersistStorage, SaveFailuresBeforeWritingKeepStateOne) {
    ASSERT_EQ(Storage()->InitNew(&m_home), S_OK);
    EXPECT_EQ(Storage()->Save(nullptr, FALSE), E_POINTER);
    m_home.Stream().FailSeeks(STG_E_INVALIDFUNCTION);
    EXPECT_EQ(Storage()->Save(nullptr, TRUE), STG_E_INVALIDFUNCTION);
    m_other.m_hrCreate = kMediumFull;
    EXPECT_EQ(Storage()->Save(&m_other, FALSE), (HRESULT)0x804F0070);  // OR 0x804D0000
    EXPECT_EQ(State(), 1);
    EXPECT_EQ(m_cuemark->Rare().pStorage.Get(), &m_home);
}

TEST_F(PersistStorage, AFailedWriteStillMovesToNoScribble) {
    ASSERT_EQ(Storage()->InitNew(&m_home), S_OK);
    m_home.Stream().FailWrites(kMediumFull);
    EXPECT_EQ(Storage()->Save(nullptr, TRUE), (HRESULT)0x804F0070);  // the code OR-ed in whole
    EXPECT_EQ(State(), 2);
    EXPECT_EQ(Storage()->SaveCompleted(nullptr), S_OK);

    m_home.Stream().FailWrites(S_OK);
    m_home.Stream().FailCommits(kMediumFull);
    EXPECT_EQ(Storage()->Save(nullptr, TRUE), (HRESULT)0x804F0070);
    EXPECT_EQ(State(), 2);
    EXPECT_EQ(m_home.Stream().References(), 2u);
}

TEST_F(PersistStorage, SaveCompletedThatCannotOpenTheStreamChangesNothing) {
    Enter(2);
    m_other.Stream();
    m_other.m_hrOpen = STG_E_ACCESSDENIED;
    EXPECT_EQ(Storage()->SaveCompleted(&m_other), (HRESULT)(0x804D0000 | STG_E_ACCESSDENIED));
    EXPECT_EQ(State(), 2);
    EXPECT_EQ(m_cuemark->Rare().pStorage.Get(), &m_home);
}

TEST_F(PersistStorage, HandsOffAfterInitNewLetsGoOfTheStorage) {
    ASSERT_EQ(Storage()->InitNew(&m_home), S_OK);
    EXPECT_EQ(Storage()->HandsOffStorage(), S_OK);
    EXPECT_EQ(m_home.References(), 1u);
    EXPECT_EQ(m_home.Stream().References(), 1u);
    EXPECT_EQ(Storage()->SaveCompleted(nullptr), E_UNEXPECTED);
    EXPECT_EQ(Storage()->SaveCompleted(&m_home), S_OK);
    EXPECT_EQ(m_home.References(), 2u);
    EXPECT_EQ(State(), 1);
}

TEST_F(PersistStorage, BothInterfacesNameTheCuemarkClass) {
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(Storage()->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Cuemark);
    clsid = GUID_NULL;
    EXPECT_EQ(m_cuemark->GetIPersistStream()->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Cuemark);
    EXPECT_EQ(Storage()->GetClassID(nullptr), E_POINTER);
    EXPECT_EQ(m_cuemark->GetIPersistStream()->GetClassID(nullptr), E_POINTER);
}

class PersistStream : public cLiveObjectTest {
protected:
    void TearDown() override {
        m_cuemark.reset();
        cLiveObjectTest::TearDown();
    }
    CuemarkPtr m_cuemark = NewCuemark();
    IPersistStream* Stream() { return m_cuemark->GetIPersistStream(); }
};

TEST_F(PersistStream, SaveNeitherCommitsNorClearsNorTouchesTheStorageState) {
    cTestStream stream;
    m_cuemark->SetModified(TRUE);
    EXPECT_EQ(Stream()->Save(&stream, TRUE), S_OK);
    EXPECT_EQ(stream.Commits(), 0);
    EXPECT_TRUE(m_cuemark->IsModified());
    EXPECT_EQ(m_cuemark->Rare().nStorageState, 0);
}

TEST_F(PersistStream, LoadWorksInAnyStorageState) {
    cTestStorage storage;
    ASSERT_EQ(m_cuemark->GetIPersistStorage()->InitNew(&storage), S_OK);
    EXPECT_EQ(LoadBytes(m_cuemark.get(), AnyRecord()), S_OK);
    EXPECT_EQ(m_cuemark->Rare().nStorageState, 1);
    EXPECT_EQ(m_cuemark->Rare().pStorage.Get(), &storage);
    m_cuemark.reset();
    EXPECT_EQ(storage.References(), 1u);
}

TEST_F(PersistStream, FailuresOfTheStreamComeBackWithTheirCode) {
    cTestStream stream;
    stream.FailWrites(kMediumFull);
    EXPECT_EQ(Stream()->Save(&stream, FALSE), (HRESULT)0x804F0070);
    EXPECT_EQ(Stream()->Save(nullptr, FALSE), CM_E_NULLPOINTER);
    EXPECT_EQ(Stream()->Load(nullptr), CM_E_NULLPOINTER);
    EXPECT_EQ(stream.References(), 1u);
}

TEST_F(PersistStream, GetSizeMaxIsNotImplemented) {
    ULARGE_INTEGER size;
    size.QuadPart = 77;
    EXPECT_EQ(Stream()->GetSizeMax(&size), E_NOTIMPL);
    EXPECT_EQ(size.QuadPart, 0u);
    EXPECT_EQ(Stream()->GetSizeMax(nullptr), E_NOTIMPL);
}

}  // namespace
