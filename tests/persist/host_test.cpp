// A host's view of persistence: the module loaded by its path, cuemarks made
// through its class object, saved into and loaded from the platform's own
// storage and memory streams.
#include <gtest/gtest.h>

#include <memory>

#include <cuemark/cuemark.h>

#include "support/library.h"

namespace {

class HostPersistence : public ::testing::Test {
protected:
    void SetUp() override {
        m_pModule = std::make_unique<test_library::cLibrary>(CUEMARK_MODULE_PATH);
        ASSERT_TRUE(m_pModule->IsLoaded()) << m_pModule->Error();
        auto getClassObject = m_pModule->Function<LPFNGETCLASSOBJECT>("DllGetClassObject");
        m_canUnload = m_pModule->Function<LPFNCANUNLOADNOW>("DllCanUnloadNow");
        ASSERT_NE(getClassObject, nullptr);
        ASSERT_NE(m_canUnload, nullptr);
        ASSERT_EQ(getClassObject(CLSID_Cuemark, IID_IClassFactory, (void**)&m_pFactory), S_OK);
        ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                   0, &m_pStorage),
                  S_OK);
    }
    void TearDown() override {
        if (m_pStorage != nullptr)
            m_pStorage->Release();
        if (m_pFactory != nullptr)
            m_pFactory->Release();
        if (m_canUnload != nullptr) {
            EXPECT_EQ(m_canUnload(), S_OK) << "a cuemark or class object is still alive";
        }
        m_pModule.reset();
    }
    template <class T>
    T* Create(REFIID riid) {
        T* p = nullptr;
        EXPECT_EQ(m_pFactory->CreateInstance(nullptr, riid, (void**)&p), S_OK);
        return p;
    }
    static LONG IdOf(IUnknown* p) {
        ICuemark* pCuemark = nullptr;
        LONG lID = 0;
        if (p->QueryInterface(IID_ICuemark, (void**)&pCuemark) == S_OK) {
            pCuemark->GetID(&lID);
            pCuemark->Release();
        }
        return lID;
    }

    std::unique_ptr<test_library::cLibrary> m_pModule;
    LPFNCANUNLOADNOW m_canUnload = nullptr;
    IClassFactory* m_pFactory = nullptr;
    IStorage* m_pStorage = nullptr;
};

TEST_F(HostPersistence, ACuemarkSavedInAStorageLoadsIntoAnother) {
    IPersistStorage* pFirst = Create<IPersistStorage>(IID_IPersistStorage);
    ASSERT_NE(pFirst, nullptr);
    ASSERT_EQ(pFirst->InitNew(m_pStorage), S_OK);
    EXPECT_EQ(pFirst->Save(m_pStorage, TRUE), CM_S_OK);
    EXPECT_EQ(pFirst->SaveCompleted(nullptr), S_OK);

    IPersistStorage* pSecond = Create<IPersistStorage>(IID_IPersistStorage);
    ASSERT_NE(pSecond, nullptr);
    // The first still holds the stream, which a storage opens only once.
    EXPECT_EQ(pSecond->Load(m_pStorage), STG_E_READFAULT);
    ASSERT_EQ(pFirst->HandsOffStorage(), S_OK);
    EXPECT_EQ(pSecond->Load(m_pStorage), S_OK);
    EXPECT_EQ(IdOf(pSecond), IdOf(pFirst));
    EXPECT_EQ(pSecond->IsDirty(), CM_S_OK);

    // Saved into a storage of its own, then given the first one back.
    IStorage* pOther = nullptr;
    ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                               &pOther),
              S_OK);
    EXPECT_EQ(pSecond->Save(pOther, FALSE), CM_S_OK);
    EXPECT_EQ(pSecond->HandsOffStorage(), S_OK);
    EXPECT_EQ(pFirst->SaveCompleted(m_pStorage), S_OK);
    pOther->Release();
    pSecond->Release();
    pFirst->Release();
}

TEST_F(HostPersistence, RecordsFollowOneAnotherInAMemoryStream) {
    IPersistStream* pA = Create<IPersistStream>(IID_IPersistStream);
    IPersistStream* pB = Create<IPersistStream>(IID_IPersistStream);
    ASSERT_NE(pA, nullptr);
    ASSERT_NE(pB, nullptr);
    IStream* pStm = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &pStm), S_OK);
    ASSERT_EQ(pA->Save(pStm, TRUE), S_OK);
    ASSERT_EQ(pB->Save(pStm, TRUE), S_OK);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    ASSERT_EQ(pStm->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);

    IPersistStream* pLoadedA = Create<IPersistStream>(IID_IPersistStream);
    IPersistStream* pLoadedB = Create<IPersistStream>(IID_IPersistStream);
    ASSERT_EQ(pLoadedA->Load(pStm), S_OK);
    ASSERT_EQ(pLoadedB->Load(pStm), S_OK);
    EXPECT_EQ(IdOf(pLoadedA), IdOf(pA));
    EXPECT_EQ(IdOf(pLoadedB), IdOf(pB));
    ULARGE_INTEGER end;
    ASSERT_EQ(pStm->Seek(zero, STREAM_SEEK_CUR, &end), S_OK);
    STATSTG stat = {};
    ASSERT_EQ(pStm->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(end.QuadPart, stat.cbSize.QuadPart);
    for (IPersistStream* p : {pA, pB, pLoadedA, pLoadedB})
        p->Release();
    pStm->Release();
}

}  // namespace
