// A fixture for tests on trees of cuemarks, built through ICuemark as a host
// builds them: it labels each cuemark it makes, holds one reference on each
// until TearDown, and then checks that nothing is left alive. cWalker drives
// an IEnumCuemark and answers with the label of the element handed out, or
// with the result when nothing was handed out.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cuemark/cuemark_object.h"
#include "support/host_values.h"
#include "support/live_objects.h"

inline std::string ResultText(HRESULT hr) {
    if (hr == S_FALSE)
        return "S_FALSE";
    char sz[16];
    std::snprintf(sz, sizeof sz, "0x%08X", (unsigned)hr);
    return sz;
}

inline cCuemark* Impl(IUnknown* p) { return cCuemark::FromUnknown(p); }
inline ULONG RefCount(IUnknown* p) { return Impl(p)->GetRefCount(); }
inline double StartOf(IUnknown* p) { return Impl(p)->Start().ToSeconds(); }
inline double DurationOf(IUnknown* p) { return Impl(p)->Duration().ToSeconds(); }

class cTreeTest : public cLiveObjectTest {
public:
    void TearDown() override {
        for (auto it = m_held.rbegin(); it != m_held.rend(); ++it)
            (*it)->Release();
        m_held.clear();
        cLiveObjectTest::TearDown();
    }

    // A new cuemark; the fixture holds its creation reference.
    ICuemark* MakeCuemark(const std::string& label) {
        cCuemark* pCuemark = new cCuemark;
        ICuemark* p = pCuemark->GetICuemark();
        m_held.push_back(p);
        m_labels[p] = label;
        return p;
    }

    // A sub-event made by parent's CreateSubEvent; the fixture holds the
    // reference handed out, the parent's list the other.
    ICuemark* CreateSub(ICuemark* parent, const std::string& label, double start,
                        double duration) {
        VARIANT vStart = Seconds(start);
        VARIANT vDuration = Seconds(duration);
        IUnknown* pUnk = nullptr;
        HRESULT hr = parent->CreateSubEvent(GUID_NULL, nullptr, &vStart, &vDuration, &pUnk);
        EXPECT_EQ(hr, S_OK) << "creating " << label;
        if (hr != S_OK)
            return nullptr;
        ICuemark* p = nullptr;
        EXPECT_EQ(pUnk->QueryInterface(IID_ICuemark, reinterpret_cast<void**>(&p)), S_OK);
        pUnk->Release();
        m_held.push_back(p);
        m_labels[p] = label;
        return p;
    }

    // An enumerator over root's sub-events, held by the fixture.
    IEnumCuemark* Enumerate(ICuemark* root) {
        IEnumCuemark* pEnum = nullptr;
        EXPECT_EQ(root->EnumSubEvents(&pEnum), CM_S_OK);
        m_held.push_back(pEnum);
        return pEnum;
    }

    // Gives up the fixture's reference now, so that the cuemark dies as soon
    // as nothing else holds it.
    void Drop(IUnknown* p) {
        for (auto it = m_held.begin(); it != m_held.end(); ++it)
            if (*it == p) {
                m_held.erase(it);
                p->Release();
                return;
            }
        ADD_FAILURE() << "not held";
    }

    // Hands a reference the test made over to the fixture.
    void Hold(IUnknown* p) { m_held.push_back(p); }

    std::string Label(ICuemark* p) const {
        auto it = m_labels.find(p);
        return it != m_labels.end() ? it->second : "(unknown)";
    }

    std::vector<IUnknown*> m_held;
    std::map<ICuemark*, std::string> m_labels;
};

// Answers with the label of the element handed out (releasing the reference
// that came with it), or with the result when nothing was handed out.
class cWalker {
public:
    cWalker(const cTreeTest* pTest, IEnumCuemark* pEnum) : m_pTest(pTest), m_pEnum(pEnum) {}

    std::string Next() { return Hand([&](ICuemark** o) { return m_pEnum->Next(1, o, nullptr); }); }
    std::string NextInLevel() {
        return Hand([&](ICuemark** o) { return m_pEnum->NextInLevel(1, o, nullptr); });
    }
    std::string PrevInLevel() {
        return Hand([&](ICuemark** o) { return m_pEnum->PrevInLevel(1, o, nullptr); });
    }
    std::string First() { return Hand([&](ICuemark** o) { return m_pEnum->FirstInLevel(o); }); }
    std::string Last() { return Hand([&](ICuemark** o) { return m_pEnum->LastInLevel(o); }); }
    std::string Find(LONG lID) {
        return Hand([&](ICuemark** o) { return m_pEnum->FindInLevel(lID, o); });
    }
    std::string NextAtTime(double t) {
        VARIANT v = Seconds(t);
        return Hand([&](ICuemark** o) { return m_pEnum->NextAtTime(1, &v, o, nullptr); });
    }
    std::string FindAtTime(double t) {
        VARIANT v = Seconds(t);
        return Hand([&](ICuemark** o) { return m_pEnum->FindAtTime(&v, o); });
    }
    std::string NextInRange(double a, double b) {
        VARIANT va = Seconds(a);
        VARIANT vb = Seconds(b);
        return Hand([&](ICuemark** o) { return m_pEnum->NextInRange(1, o, nullptr, &va, &vb); });
    }
    // Next until the walk is over; the labels in order.
    std::vector<std::string> WalkAll() {
        std::vector<std::string> labels;
        for (int i = 0; i < 100; ++i) {
            std::string s = Next();
            if (s == "S_FALSE")
                return labels;
            labels.push_back(s);
        }
        ADD_FAILURE() << "the walk does not end";
        return labels;
    }

private:
    template <class Fn>
    std::string Hand(Fn&& call) {
        ICuemark* out = nullptr;
        HRESULT hr = call(&out);
        if (out == nullptr)
            return ResultText(hr);
        std::string label = m_pTest->Label(out);
        out->Release();
        if (hr != S_OK && hr != CM_S_OK)
            return label + " with " + ResultText(hr);
        return label;
    }

    const cTreeTest* m_pTest;
    IEnumCuemark* m_pEnum;
};
