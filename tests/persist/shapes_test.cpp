// Every shape of tree the interfaces build saves to a record that loads back
// as the same tree: shared places, crossings of sub-events and children, the
// deepest and the most shared trees a record holds. An edit that would close
// a circle is refused before anything changes; a tree that no record may
// hold is refused by the save before a byte is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/host.h"

using namespace host;

namespace {

// A host's tree: cuemarks made through the class object, each held by the
// test until its end, and the edits as a host makes them.
class cBuilder {
public:
    ~cBuilder() {
        for (auto it = m_held.rbegin(); it != m_held.rend(); ++it)
            (*it)->Release();
    }

    // A new cuemark named name, starting at dStart and lasting a second.
    ICuemark* New(const char* name, double dStart = 0) {
        ICuemark* p = NewCuemark();
        m_held.push_back(p);
        const std::basic_string<OLECHAR> text(name, name + std::char_traits<char>::length(name));
        BSTR b = SysAllocString(text.c_str());
        p->SetName(b);
        SysFreeString(b);
        VARIANT start = Seconds(dStart), duration = Seconds(1);
        p->SetStart(&start);
        p->SetDuration(&duration);
        p->SetSubEventsOverlap(TRUE);  // sub-events may share their times
        return p;
    }
    static HRESULT Child(ICuemark* pHolder, LONG index, ICuemark* pChild) {
        cRef<ICuemarkChildren> children(Query<ICuemarkChildren>(pHolder, IID_ICuemarkChildren));
        return children->InsertChild(index, pChild);
    }
    static HRESULT Sub(ICuemark* pHolder, ICuemark* pSub) { return pHolder->AddSubEvent(pSub); }
    static HRESULT Link(ICuemark* p, ICuemark* pOther) {
        cRef<ICuemarkLinks> links(Query<ICuemarkLinks>(p, IID_ICuemarkLinks));
        return links->AddLink(pOther);
    }

private:
    std::vector<ICuemark*> m_held;
};

// The tree below p as text: each cuemark at its first place with its ID, name,
// times, links (by ID), sub-events and child places ("-" for an empty one); a
// later place as "=N", the number of the cuemark it shares. Two trees with the
// same text are the same tree, sharing included.
class cShape {
public:
    explicit cShape(ICuemark* pRoot) { Put(pRoot); }
    const std::string& Text() const { return m_text; }

private:
    void Put(ICuemark* p) {
        auto known = m_numbers.find(p);
        if (known != m_numbers.end()) {
            m_text += "=" + std::to_string(known->second);
            return;
        }
        m_numbers[p] = (int)m_numbers.size();
        LONG lID = 0;
        p->GetID(&lID);
        BSTR name = nullptr;
        p->GetName(&name);
        VARIANT start = Seconds(0), duration = Seconds(0);
        p->GetStart(&start);
        p->GetDuration(&duration);
        char head[96];
        std::snprintf(head, sizeof head, "#%d %ld %.3f+%.3f ", (int)m_numbers.size() - 1, (long)lID,
                      start.dblVal, duration.dblVal);
        m_text += head;
        m_text.append(reinterpret_cast<const char*>(name), SysStringByteLen(name));
        SysFreeString(name);

        cRef<ICuemarkLinks> links(Query<ICuemarkLinks>(p, IID_ICuemarkLinks));
        LONG nLinks = 0;
        links->GetLinkCount(&nLinks);
        m_text += " links[";
        for (LONG i = 0; i < nLinks; ++i) {
            cRef<ICuemark> target;
            LONG lTarget = 0;
            if (SUCCEEDED(links->GetLink(i, target.PutVoid())) && target)
                target->GetID(&lTarget);
            m_text += std::to_string(lTarget) + " ";
        }
        m_text += "] subs[";
        cRef<IEnumCuemark> e;
        EXPECT_EQ(p->EnumSubEvents(e.Put()), CM_S_OK);
        for (;;) {
            cRef<ICuemark> sub;
            if (e->NextInLevel(1, sub.Put(), nullptr) != S_OK || !sub)
                break;
            Put(sub.Get());
            m_text += " ";
        }
        m_text += "] children[";
        cRef<ICuemarkChildren> children(Query<ICuemarkChildren>(p, IID_ICuemarkChildren));
        LONG nChildren = 0;
        children->GetChildCount(&nChildren);
        for (LONG i = 0; i < nChildren; ++i) {
            cRef<ICuemark> child;
            if (children->GetChild(i, child.PutVoid()) == CM_S_OK && child)
                Put(child.Get());
            else
                m_text += "-";
            m_text += " ";
        }
        m_text += "]";
    }

    std::map<ICuemark*, int> m_numbers;
    std::string m_text;
};

// Saves p through IPersistStream, loads the record into a new cuemark and
// checks that the same tree came back.
void ExpectSavedAndLoadedBack(ICuemark* p) {
    HRESULT hr = E_FAIL;
    const Bytes saved = SaveBytes(p, &hr);
    ASSERT_EQ(hr, S_OK);
    cRef<IStream> stm(StreamOn(saved.data(), saved.size()));
    cRef<ICuemark> loaded(NewCuemark());
    ASSERT_EQ(LoadFrom(loaded.Get(), stm.Get()), S_OK);
    EXPECT_EQ(cShape(loaded.Get()).Text(), cShape(p).Text());
}

// A table of cases, each named by what; every cuemark is gone at the end.
template <class Case>
class cCaseTest : public testing::TestWithParam<Case> {
protected:
    void TearDown() override { CheckNothingAlive(); }

public:
    static std::string Name(const testing::TestParamInfo<Case>& info) { return info.param.what; }
};

struct cShapeCase {
    const char* what;
    std::function<void(cBuilder&, ICuemark* pRoot)> build;
};

void PrintTo(const cShapeCase& c, std::ostream* os) { *os << c.what; }

using TreeShapes = cCaseTest<cShapeCase>;

TEST_P(TreeShapes, SaveAndLoadBackAsTheSameTree) {
    {
        cBuilder b;
        ICuemark* pRoot = b.New("root");
        GetParam().build(b, pRoot);
        ExpectSavedAndLoadedBack(pRoot);
    }
}

using B = cBuilder;

INSTANTIATE_TEST_SUITE_P(
    EveryShape, TreeShapes,
    testing::Values(
        cShapeCase{"ChildInTwoPlacesAndEmptyPlaces",
                   [](B& b, ICuemark* r) {
                       ICuemark* c = b.New("c");
                       ASSERT_EQ(B::Child(r, 1, c), CM_S_OK);
                       ASSERT_EQ(B::Child(r, 4, c), CM_S_OK);
                   }},
        cShapeCase{"SubEventThatIsAlsoAChildOfItsHolder",
                   [](B& b, ICuemark* r) {
                       ICuemark* s = b.New("s", 2);
                       ASSERT_EQ(B::Sub(r, s), CM_S_OK);
                       ASSERT_EQ(B::Child(r, 0, s), CM_S_OK);
                   }},
        cShapeCase{"SubEventInTwoLists",
                   [](B& b, ICuemark* r) {
                       ICuemark* x = b.New("x", 1);
                       ICuemark* y = b.New("y", 3);
                       ICuemark* z = b.New("z", 5);
                       ASSERT_EQ(B::Sub(r, x), CM_S_OK);
                       ASSERT_EQ(B::Sub(r, y), CM_S_OK);
                       ASSERT_EQ(B::Sub(x, z), CM_S_OK);
                       ASSERT_EQ(B::Sub(y, z), CM_S_OK);
                   }},
        cShapeCase{"ChildOfOneThatIsASubEventOfAnother",
                   [](B& b, ICuemark* r) {
                       ICuemark* x = b.New("x", 1);
                       ICuemark* y = b.New("y", 2);
                       ICuemark* z = b.New("z", 3);
                       ASSERT_EQ(B::Sub(r, x), CM_S_OK);
                       ASSERT_EQ(B::Child(r, 0, y), CM_S_OK);
                       ASSERT_EQ(B::Child(x, 0, z), CM_S_OK);
                       ASSERT_EQ(B::Sub(y, z), CM_S_OK);
                   }},
        cShapeCase{"LinksAcrossTheSubEventTree",
                   [](B& b, ICuemark* r) {
                       ICuemark* x = b.New("x", 1);
                       ICuemark* y = b.New("y", 2);
                       ASSERT_EQ(B::Sub(r, x), CM_S_OK);
                       ASSERT_EQ(B::Sub(x, y), CM_S_OK);
                       ASSERT_EQ(B::Link(x, y), CM_S_OK);
                       ASSERT_EQ(B::Link(y, r), CM_S_OK);
                   }},
        // The deepest tree a record holds: 256 levels below the root,
        // sub-events and children by turns.
        cShapeCase{"TheDeepestTree",
                   [](B& b, ICuemark* r) {
                       ICuemark* p = r;
                       for (int i = 0; i < 256; ++i) {
                           ICuemark* q = b.New("level");
                           ASSERT_EQ(i % 2 ? B::Child(p, 0, q) : B::Sub(p, q), CM_S_OK);
                           p = q;
                       }
                   }},
        // A chain of 200 below a cuemark that stands at level 1 and again at
        // level 100: every path counted, it is 300 deep, but the record
        // nests it at its first place only.
        cShapeCase{"ADeepSharedTreeWhoseLaterPlaceIsDeeper",
                   [](B& b, ICuemark* r) {
                       ICuemark* shared = b.New("shared");
                       ICuemark* p = shared;
                       for (int i = 0; i < 200; ++i) {
                           ICuemark* q = b.New("chain");
                           ASSERT_EQ(B::Child(p, 0, q), CM_S_OK);
                           p = q;
                       }
                       ASSERT_EQ(B::Child(r, 0, shared), CM_S_OK);
                       p = r;
                       for (int i = 0; i < 99; ++i) {
                           ICuemark* q = b.New("path");
                           ASSERT_EQ(B::Child(p, 1, q), CM_S_OK);
                           p = q;
                       }
                       ASSERT_EQ(B::Child(p, 0, shared), CM_S_OK);
                   }},
        // 2^19 - 1 places made of 19 cuemarks, each holding the next twice:
        // within the bound of places a record may describe.
        cShapeCase{"SharedPlacesWithinTheBound",
                   [](B& b, ICuemark* r) {
                       ICuemark* p = r;
                       for (int i = 0; i < 18; ++i) {
                           ICuemark* q = b.New("doubled");
                           ASSERT_EQ(B::Child(p, 0, q), CM_S_OK);
                           ASSERT_EQ(B::Child(p, 1, q), CM_S_OK);
                           p = q;
                       }
                   }}),
    TreeShapes::Name);

// A tree built so far, and the edit that would close a circle in it.
using Edit = std::function<HRESULT()>;
struct cCircleCase {
    const char* what;
    std::function<Edit(cBuilder&, ICuemark* pRoot)> build;
};

void PrintTo(const cCircleCase& c, std::ostream* os) { *os << c.what; }

using Circles = cCaseTest<cCircleCase>;

// The edit is refused and changes nothing; the tree saves and loads back, and
// every cuemark goes once the test lets go of it (no reference was taken).
TEST_P(Circles, AreRefusedBeforeAnythingChanges) {
    {
        cBuilder b;
        ICuemark* pRoot = b.New("root");
        const Edit closeCircle = GetParam().build(b, pRoot);
        const std::string before = cShape(pRoot).Text();
        EXPECT_EQ(closeCircle(), CM_E_OTHERFAILURE);
        EXPECT_EQ(cShape(pRoot).Text(), before);
        ExpectSavedAndLoadedBack(pRoot);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryCircle, Circles,
    testing::Values(
        cCircleCase{"OwnChild", [](B&, ICuemark* r) -> Edit { return [=] { return B::Child(r, 0, r); }; }},
        cCircleCase{"OwnChildPastTheEnd",
                    [](B&, ICuemark* r) -> Edit { return [=] { return B::Child(r, 7, r); }; }},
        cCircleCase{"ChildOfItsChild",
                    [](B& b, ICuemark* r) -> Edit {
                        ICuemark* c = b.New("c");
                        EXPECT_EQ(B::Child(r, 0, c), CM_S_OK);
                        return [=] { return B::Child(c, 0, r); };
                    }},
        cCircleCase{"ChildThreeLevelsDown",
                    [](B& b, ICuemark* r) -> Edit {
                        ICuemark* c = b.New("c");
                        ICuemark* d = b.New("d");
                        EXPECT_EQ(B::Child(r, 0, c), CM_S_OK);
                        EXPECT_EQ(B::Child(c, 2, d), CM_S_OK);
                        return [=] { return B::Child(d, 1, r); };
                    }},
        cCircleCase{"OwnSubEvent", [](B&, ICuemark* r) -> Edit { return [=] { return B::Sub(r, r); }; }},
        cCircleCase{"SubEventOfItsSubEvents",
                    [](B& b, ICuemark* r) -> Edit {
                        ICuemark* s = b.New("s", 1);
                        ICuemark* t = b.New("t", 1);
                        EXPECT_EQ(B::Sub(r, s), CM_S_OK);
                        EXPECT_EQ(B::Sub(s, t), CM_S_OK);
                        return [=] { return B::Sub(t, r); };
                    }},
        cCircleCase{"SubEventInsertedAfterAnother",
                    [](B& b, ICuemark* r) -> Edit {
                        ICuemark* s = b.New("s", 1);
                        ICuemark* t = b.New("t", 1);
                        EXPECT_EQ(B::Sub(r, s), CM_S_OK);
                        EXPECT_EQ(B::Sub(s, t), CM_S_OK);
                        return [=] { return s->InsertSubEventAfter(r, t); };
                    }},
        cCircleCase{"ChildOfItsSubEvent",
                    [](B& b, ICuemark* r) -> Edit {
                        ICuemark* s = b.New("s", 1);
                        EXPECT_EQ(B::Sub(r, s), CM_S_OK);
                        return [=] { return B::Child(s, 0, r); };
                    }},
        cCircleCase{"SubEventOfItsChild",
                    [](B& b, ICuemark* r) -> Edit {
                        ICuemark* c = b.New("c");
                        EXPECT_EQ(B::Child(r, 0, c), CM_S_OK);
                        return [=] { return B::Sub(c, r); };
                    }},
        // Through a cuemark that two holders share.
        cCircleCase{"ThroughASharedChild",
                    [](B& b, ICuemark* r) -> Edit {
                        ICuemark* x = b.New("x");
                        ICuemark* shared = b.New("shared");
                        EXPECT_EQ(B::Child(r, 0, shared), CM_S_OK);
                        EXPECT_EQ(B::Child(x, 0, shared), CM_S_OK);
                        EXPECT_EQ(B::Child(r, 1, x), CM_S_OK);
                        return [=] { return B::Sub(shared, x); };
                    }}),
    Circles::Name);

// Trees that no record may hold, which no edit can refuse (a cuemark does not
// know every tree it stands in): the save refuses them, writing nothing.
class UnstorableTrees : public testing::Test {
protected:
    void TearDown() override { CheckNothingAlive(); }

    // Both saves fail as a damaged record would, and leave the stream and
    // the storage as they were.
    static void ExpectRefusedUntouched(ICuemark* p) {
        cRef<IPersistStream> stream(Query<IPersistStream>(p, IID_IPersistStream));
        cRef<IStream> stm(StreamOn(nullptr, 0));
        EXPECT_EQ(stream->Save(stm.Get(), FALSE), CM_E_FAIL);
        EXPECT_TRUE(StreamBytes(stm.Get()).empty());

        cRef<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                   storage.Put()),
                  S_OK);
        cRef<IPersistStorage> persist(Query<IPersistStorage>(p, IID_IPersistStorage));
        ASSERT_EQ(persist->InitNew(storage.Get()), S_OK);
        cRef<IStorage> other;
        ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                   other.Put()),
                  S_OK);
        EXPECT_EQ(persist->Save(other.Get(), FALSE), CM_E_FAIL);
        cRef<IEnumSTATSTG> elements;
        ASSERT_EQ(other->EnumElements(0, nullptr, 0, elements.Put()), S_OK);
        STATSTG stat;
        EXPECT_EQ(elements->Next(1, &stat, nullptr), S_FALSE) << "the save made a stream";
        // Still in the normal state: a save to the storage of its own works
        // once the tree can be stored.
        EXPECT_EQ(persist->SaveCompleted(nullptr), E_UNEXPECTED);
        EXPECT_EQ(persist->HandsOffStorage(), S_OK);
    }
};

TEST_F(UnstorableTrees, DeeperThanARecordNests) {
    cBuilder b;
    ICuemark* pRoot = b.New("root");
    ICuemark* p = pRoot;
    for (int i = 0; i < 257; ++i) {
        ICuemark* q = b.New("level");
        ASSERT_EQ(i % 2 ? B::Child(p, 0, q) : B::Sub(p, q), CM_S_OK);
        p = q;
    }
    ExpectRefusedUntouched(pRoot);
}

// 2^22 - 1 places of 22 cuemarks: more than the reader takes from a record.
TEST_F(UnstorableTrees, SharingMorePlacesThanARecordMayDescribe) {
    cBuilder b;
    ICuemark* pRoot = b.New("root");
    ICuemark* p = pRoot;
    for (int i = 0; i < 21; ++i) {
        ICuemark* q = b.New("doubled");
        ASSERT_EQ(B::Child(p, 0, q), CM_S_OK);
        ASSERT_EQ(B::Child(p, 1, q), CM_S_OK);
        p = q;
    }
    ExpectRefusedUntouched(pRoot);
}

}  // namespace
