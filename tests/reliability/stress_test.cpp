// Many threads at once on the module loaded as a host loads it: each worker
// builds, saves, loads, clones and walks trees of its own, while other threads
// create and release cuemarks and enumerators and ask whether the module may
// unload. Run under ThreadSanitizer by the threads stage of CI; in the other
// builds it checks the same outcomes: every ID drawn is unique, every tree
// comes back as it was saved, and nothing is alive at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "support/host.h"
#include "support/library.h"

using namespace host;

namespace {

constexpr int kWorkers = 16;
constexpr int kChurners = 4;
constexpr int kRounds = 100;
constexpr int kChurnRounds = 1000;

class ModuleStress : public ::testing::Test {
protected:
    void SetUp() override {
        m_pModule = std::make_unique<test_library::cLibrary>(CUEMARK_MODULE_PATH);
        ASSERT_TRUE(m_pModule->IsLoaded()) << m_pModule->Error();
        auto getClassObject = m_pModule->Function<LPFNGETCLASSOBJECT>("DllGetClassObject");
        m_canUnload = m_pModule->Function<LPFNCANUNLOADNOW>("DllCanUnloadNow");
        ASSERT_NE(getClassObject, nullptr);
        ASSERT_NE(m_canUnload, nullptr);
        ASSERT_EQ(getClassObject(CLSID_Cuemark, IID_IClassFactory, m_cuemarks.PutVoid()), S_OK);
        ASSERT_EQ(getClassObject(CLSID_EnumCuemark, IID_IClassFactory, m_enums.PutVoid()), S_OK);
    }
    void TearDown() override {
        m_cuemarks.Reset();
        m_enums.Reset();
        if (m_canUnload != nullptr) {
            EXPECT_EQ(m_canUnload(), S_OK) << "something is still alive";
        }
        m_pModule.reset();
    }

    ICuemark* Create() {
        ICuemark* p = nullptr;
        if (m_cuemarks->CreateInstance(nullptr, IID_ICuemark, (void**)&p) != S_OK || p == nullptr)
            Fail("CreateInstance");
        return p;
    }

    // One worker's round: a tree of a dozen cuemarks with data, links and
    // children, saved, loaded into a new cuemark, cloned and walked. The IDs
    // of every cuemark made are added to ids.
    void Round(int nWorker, int nRound, std::vector<LONG>& ids) {
        cRef<ICuemark> root(Create());
        std::vector<cRef<ICuemark>> made;
        auto keep = [&](ICuemark* p) {
            LONG lID = 0;
            p->GetID(&lID);
            ids.push_back(lID);
            made.emplace_back(p);
            return p;
        };
        keep(Create());
        made.pop_back();  // one made and released at once
        root->AddRef();
        keep(root.Get());
        for (int i = 0; i < 6; ++i) {
            VARIANT s = Seconds(i * 2.0), d = Seconds(1.5);
            cRef<IUnknown> unk;
            ICuemark* pParent = made[i / 3].Get();
            if (pParent->CreateSubEvent(GUID_NULL, nullptr, &s, &d, unk.Put()) != S_OK)
                Fail("CreateSubEvent");
            ICuemark* p = keep(Query<ICuemark>(unk.Get(), IID_ICuemark));
            const BYTE data[4] = {(BYTE)nWorker, (BYTE)nRound, (BYTE)i, 0};
            p->SetData(data, sizeof data);
        }
        cRef<ICuemarkLinks> links(Query<ICuemarkLinks>(made[1].Get(), IID_ICuemarkLinks));
        links->AddLink(made[4].Get());
        cRef<ICuemarkChildren> children(Query<ICuemarkChildren>(root.Get(), IID_ICuemarkChildren));
        children->InsertChild(1, keep(Create()));

        HRESULT hr = S_OK;
        const Bytes saved = SaveBytes(root.Get(), &hr);
        if (hr != S_OK)
            Fail("Save", hr);
        cRef<IStream> stm(StreamOn(saved.data(), saved.size()));
        cRef<ICuemark> loaded(Create());
        hr = LoadFrom(loaded.Get(), stm.Get());
        if (hr != S_OK)
            Fail("the saved tree does not load", hr);
        if (Describe(loaded.Get()) != Describe(root.Get()))
            Fail("the tree did not come back as saved");

        cRef<ICuemark> clone;
        if (root->Clone(clone.Put()) != S_OK || Describe(clone.Get(), false) != Describe(root.Get(), false))
            Fail("the clone differs");
        LONG lCloneID = 0;
        clone->GetID(&lCloneID);
        ids.push_back(lCloneID);

        cRef<IEnumCuemark> e;
        if (clone->EnumSubEvents(e.Put()) != CM_S_OK)
            Fail("EnumSubEvents");
        int nWalked = 0;
        for (;;) {
            cRef<ICuemark> next;
            if (e->Next(1, next.Put(), nullptr) != S_OK)
                break;
            ++nWalked;
        }
        if (nWalked != 6)
            Fail("the walk of the clone");
        m_nOperations += 30;
    }

    // Creation and release of cuemarks and enumerators, and the unload
    // question, as fast as they go.
    void Churn() {
        for (int i = 0; i < kChurnRounds; ++i) {
            cRef<ICuemark> p(Create());
            cRef<IEnumCuemark> e;
            if (m_enums->CreateInstance(nullptr, IID_IEnumCuemark, e.PutVoid()) != S_OK)
                Fail("CreateInstance of an enumerator");
            HRESULT hr = m_canUnload();
            if (hr != S_FALSE)  // this thread holds a cuemark
                Fail("DllCanUnloadNow while a cuemark is alive", hr);
            cRef<IEnumCuemark> walk;
            p->EnumSubEvents(walk.Put());
            m_nOperations += 5;
        }
    }

    std::unique_ptr<test_library::cLibrary> m_pModule;
    LPFNCANUNLOADNOW m_canUnload = nullptr;
    cRef<IClassFactory> m_cuemarks, m_enums;
    std::atomic<long> m_nOperations{0};
};

TEST_F(ModuleStress, ThreadsWithTreesOfTheirOwnBesideCreationAndRelease) {
    std::vector<std::vector<LONG>> ids(kWorkers);
    std::vector<std::thread> threads;
    for (int n = 0; n < kWorkers; ++n)
        threads.emplace_back([&, n] {
            for (int nRound = 0; nRound < kRounds; ++nRound)
                Round(n, nRound, ids[n]);
        });
    for (int n = 0; n < kChurners; ++n)
        threads.emplace_back([&] { Churn(); });
    for (std::thread& t : threads)
        t.join();

    std::vector<LONG> all;
    for (const auto& v : ids)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an ID was drawn twice";
    std::printf("%d threads, %ld operations, %zu IDs drawn by the workers\n",
                kWorkers + kChurners, m_nOperations.load(), all.size());
}

}  // namespace
