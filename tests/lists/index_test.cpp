// The indexes beside the lists against the walks they stand in for: long
// random runs of edits, with every answer compared with the plain walk's.
#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <utility>

#include "event_fixture.h"
#include "lists/start_index.h"

namespace {

// The walks, as the lists answered before they kept indexes.
POSITION WalkForID(const cUniqueEventList& list, LONG lID) {
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        POSITION here = pos;
        if (list.GetNextEvent(pos)->ID() == lID)
            return here;
    }
    return nullptr;
}

bool WalkForOtherWithID(const cUniqueEventList& list, LONG lID, POSITION skip) {
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        POSITION here = pos;
        if (list.GetNextEvent(pos)->ID() == lID && here != skip)
            return true;
    }
    return false;
}

class ListIndexes : public EventTest {
protected:
    void TearDown() override {
        m_list.RemoveAll();
        for (cCuemark* pEvent : m_made)
            pEvent->ExternalRelease();
        m_made.clear();
        EventTest::TearDown();
    }
    // A new cuemark carrying an ID of a small range, so that IDs repeat.
    cCuemark* Make(LONG lID) {
        m_made.push_back(new cCuemark);
        m_made.back()->SetID(lID);
        return m_made.back();
    }
    POSITION RandomPosition() {
        const int nCount = m_list.GetCount();
        return nCount == 0 ? nullptr : m_list.FindIndex((int)(m_random() % (unsigned)nCount));
    }

    cUniqueEventList m_list;
    std::vector<cCuemark*> m_made;
    std::mt19937 m_random{17};
};

// Insertions checked and unchecked (as loading makes them, duplicates
// included), removals by position and by ID, and IDs changed on elements in
// the list, by a draw or as a load into the element does. The IDs come from
// a small range in any order, or mostly rising with some met before, as
// drawn IDs and loaded ones mix.
TEST_F(ListIndexes, IDLookupsAnswerAsTheWalk) {
    for (int step = 0; step < 20000; ++step) {
        const bool bRising = step >= 10000;
        const LONG lID = !bRising || m_random() % 4 == 0 ? (LONG)(m_random() % 150)
                                                          : (LONG)(step / 2);
        // Up to some hundred elements: well past the length from which the
        // list keeps its index.
        switch (m_list.GetCount() > 300 ? 4 : m_random() % 8) {
        case 0:
        case 1:
            m_list.AddTail(Make(lID), TRUE);
            break;
        case 2:
            m_list.CObList::AddTail(Make(lID));
            break;
        case 3:
            m_list.CObList::InsertBefore(RandomPosition(), Make(lID));
            break;
        case 4:
            m_list.RemoveAt(RandomPosition());
            break;
        case 5:
            m_list.RemoveByID(lID);
            break;
        case 6:
            if (POSITION pos = RandomPosition())
                m_list.GetEventAt(pos)->AssignNewID();
            break;
        default:
            if (POSITION pos = RandomPosition()) {
                m_list.GetEventAt(pos)->SetID(lID);
            }
        }
        for (int query = 0; query < 4; ++query) {
            const LONG lAsked = query == 0 && !m_list.IsEmpty()
                                    ? m_list.GetEventAt(RandomPosition())->ID()
                                    : (LONG)(m_random() % (bRising ? 10000 : 160));
            ASSERT_EQ(m_list.FindByID(lAsked), WalkForID(m_list, lAsked)) << "step " << step;
            const POSITION skip = RandomPosition();
            ASSERT_EQ(m_list.HoldsOtherWithID(lAsked, skip),
                      WalkForOtherWithID(m_list, lAsked, skip))
                << "step " << step;
            cCuemark* pAny = m_made[m_random() % m_made.size()];
            ASSERT_EQ(m_list.FindElement(pAny), m_list.Find(pAny)) << "step " << step;
        }
    }
}

// The walk of FindInsertPosition: the position, or the code it raises.
struct cPlace {
    POSITION pos;
    LONG lCode;
    bool operator==(const cPlace& o) const { return pos == o.pos && lCode == o.lCode; }
};

cPlace WalkForPlace(const cCuemarkList& list, const cTimecode& tStart) {
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        POSITION here = pos;
        const cCuemark* pElement = list.GetNextEvent(pos);
        if (tStart < pElement->Start())
            return {here, 0};
        if (!list.m_bAllowOverlap && tStart > pElement->Start() && tStart < pElement->GetEnd())
            return {nullptr, 15};
        if (tStart == pElement->Start())
            return list.m_bAllowOverlap ? cPlace{here, 0} : cPlace{nullptr, 15};
    }
    return {nullptr, 0};
}

POSITION WalkForRunning(const cCuemarkList& list, POSITION pos, const cTimecode& t,
                        bool bEndExcluded) {
    while (pos != nullptr) {
        POSITION here = pos;
        const cCuemark* pEvent = list.GetNextEvent(pos);
        if (pEvent->Start() <= t && (bEndExcluded ? t < pEvent->GetEnd() : pEvent->GetEnd() >= t))
            return here;
    }
    return nullptr;
}

bool WalkOverlaps(const cCuemark* pEvent, const cTimecode& a, const cTimecode& b) {
    const cTimecode& s = pEvent->Start();
    const cTimecode e = pEvent->GetEnd();
    return (s >= a && e < b) || (s >= a && s < b) || (e > a && e <= b) || (s <= a && e > b);
}

POSITION WalkForOverlapping(const cCuemarkList& list, POSITION pos, const cTimecode& a,
                            const cTimecode& b) {
    while (pos != nullptr) {
        POSITION here = pos;
        if (WalkOverlaps(list.GetNextEvent(pos), a, b))
            return here;
    }
    return nullptr;
}

// A container with sub-events at times near whole hundredths (so that the
// tolerance and the rounding both come into play), edited through the list,
// retimed behind its back as a cuemark's own setters do, with its modes
// switched, elements put in out of order as loading does, and parents moved
// away and back.
class StartIndex : public EventTest {
protected:
    void TearDown() override {
        m_pRoot->ExternalRelease();
        m_pOther->ExternalRelease();
        EventTest::TearDown();
    }
    cTimecode RandomTime() {
        const LONGLONG llJitter = m_random() % 10 == 0 ? (LONGLONG)(m_random() % 5) * 49999 : 0;
        return cTimecode((LONGLONG)(m_random() % 4000) * 100000 + llJitter - 100000);
    }
    cCuemark* RandomElement() {
        const int n = List().GetCount();
        return n == 0 ? nullptr
                      : List().GetEventAt(List().FindIndex((int)(m_random() % (unsigned)n)));
    }
    cCuemarkList& List() { return m_pRoot->SubEvents(); }

    cCuemark* m_pRoot = new cCuemark;
    cCuemark* m_pOther = new cCuemark;
    std::mt19937 m_random{23};
};

TEST_F(StartIndex, PlacesAndTimeQueriesAnswerAsTheWalk) {
    for (int step = 0; step < 30000; ++step) {
        cCuemarkList& list = List();
        if (step % 200 == 0) {  // a fresh start, in order, every so often
            while (cCuemark* pOld = RandomElement()) {
                cComPtr<cCuemark> taken = list.RemoveEvent(pOld);
                pOld->SetParentCuemark(nullptr);
            }
            list.m_bAllowOverlap = step % 400 != 0;
            list.SetOrdered(TRUE);
        }
        cCuemark* pAny = RandomElement();
        const unsigned nOp = list.GetCount() > 200 ? 80 : m_random() % 100;
        if (nOp < 50) {  // added in its place, as CreateSubEvent does
            cCuemark* pNew = NewEvent(0, 0);
            pNew->SetTimes(RandomTime(), cTimecode((LONGLONG)(m_random() % 300) * 10000 - 2000));
            if (m_random() % 50 == 0)  // some end before they start
                pNew->SetTimes(pNew->Start(), cTimecode(-(LONGLONG)(m_random() % 300) * 100000));
            m_pRoot->InsertSubEvent(AdoptRef(pNew), nullptr);
        } else if (nOp < 62 && pAny != nullptr) {  // retimed through the list
            RaisedCode([&] {
                // Durations that end before the start too.
                const LONGLONG llTicks = (LONGLONG)(m_random() % 3000000) - 600000;
                list.SetEventTime(pAny, m_random() % 2 ? RandomTime() : cTimecode(llTicks),
                                  (int)(m_random() % 2));
            });
        } else if (nOp < 63 && pAny != nullptr) {  // retimed behind the list's back
            pAny->SetTimes(RandomTime(), pAny->Duration());
        } else if (nOp < 64) {
            list.m_bAllowOverlap = !list.m_bAllowOverlap;
            list.SetOrdered(m_random() % 8 != 0);
        } else if (nOp < 65) {  // out of order, as a loaded list may be
            cCuemark* pNew = NewEvent(0, 0.1);
            pNew->SetTimes(RandomTime(), pNew->Duration());
            pNew->SetParentCuemark(m_pRoot);
            const int n = list.GetCount();
            list.CObList::InsertBefore(
                n == 0 ? nullptr : list.FindIndex((int)(m_random() % (unsigned)n)), pNew);
        } else if (nOp < 66 && pAny != nullptr) {  // its parent pointer moved away and back
            pAny->SetParentCuemark(m_pOther);
            if (m_random() % 2)
                pAny->SetParentCuemark(m_pRoot);
        } else if (nOp < 90 && pAny != nullptr) {
            cComPtr<cCuemark> taken = list.RemoveEvent(pAny);
            pAny->SetParentCuemark(nullptr);
        } else if (nOp < 91 && pAny != nullptr) {  // after an element, its start not looked at
            cCuemark* pNew = NewEvent(0, 0.001);
            pNew->SetParentCuemark(m_pRoot);
            RaisedCode([&] { list.InsertEventAfter(AdoptRef(pNew), pAny, TRUE); });
        }

        for (int query = 0; query < 4; ++query) {
            const cTimecode t = RandomTime();
            cPlace place{nullptr, 0};
            place.lCode = RaisedCode([&] { place.pos = list.FindInsertPosition(t); });
            ASSERT_EQ(place, WalkForPlace(list, t)) << "step " << step;
            const int n = list.GetCount();
            POSITION from = n == 0 ? nullptr : list.FindIndex((int)(m_random() % (unsigned)n));
            if (query == 0)
                from = list.GetHeadPosition();
            for (bool bEndExcluded : {false, true})
                ASSERT_EQ(list.FindRunningAt(from, t, bEndExcluded),
                          WalkForRunning(list, from, t, bEndExcluded))
                    << "step " << step;
            // Ranges of every width from a point to the whole list, some reversed,
            // some with an end within the tolerance of the start.
            const LONGLONG llWidth = query == 1   ? (LONGLONG)(m_random() % 5) * 49999
                                     : query == 2 ? (LONGLONG)(m_random() % 50) * 100000
                                                  : RandomTime().GetTicks() - t.GetTicks();
            const cTimecode t2(t.GetTicks() + llWidth);
            for (const auto& range : {std::make_pair(t, t2), std::make_pair(t2, t)})
                ASSERT_EQ(list.FindOverlapping(from, range.first, range.second),
                          WalkForOverlapping(list, from, range.first, range.second))
                    << "step " << step;
        }
    }
}

// A cuemark in the lists of two containers, as AddSubEvent leaves it, is
// followed by both lists' indexes: a retime through the other list and a new
// ID reach the first one, which keeps answering from its indexes as its walk
// would.
TEST_F(StartIndex, AnElementInTwoListsIsFollowedByBoth) {
    for (cCuemark* pContainer : {m_pRoot, m_pOther})
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(pContainer->InsertSubEvent(AdoptRef(NewEvent(10.0 * i, 1)), nullptr), 0);
    cCuemark* pShared = NewEvent(5, 1);
    ASSERT_EQ(m_pRoot->InsertSubEvent(AdoptRef(pShared), nullptr), 0);
    ASSERT_EQ(m_pOther->InsertSubEvent(RetainRef(pShared), nullptr), 0);  // its parent now
    const cCuemarkList& first = List();
    const POSITION pos = first.FindElement(pShared);
    ASSERT_NE(pos, nullptr);

    EXPECT_EQ(m_pOther->ChangeSubEventTime(pShared, TimeAt(7), 0), 0);
    EXPECT_NE(first.Starts(), nullptr);
    for (double at : {5.5, 7.5, 8.5})
        EXPECT_EQ(first.FindRunningAt(first.GetHeadPosition(), TimeAt(at), false),
                  WalkForRunning(first, first.GetHeadPosition(), TimeAt(at), false))
            << at;
    EXPECT_EQ(first.FindRunningAt(first.GetHeadPosition(), TimeAt(7.5), false), pos);

    const LONG lOldID = pShared->ID();
    pShared->AssignNewID();
    EXPECT_EQ(first.FindByID(pShared->ID()), pos);
    EXPECT_EQ(first.FindByID(lOldID), nullptr);
}

}  // namespace

namespace {

// The start index on its own, over elements that are only a pair of keys:
// random insertions anywhere, removals and retimings, with the order test and
// the search for an end checked against a scan after every step.
struct cKeys : CObject {
    int64_t llStart, llEnd;
};

void KeysOf(const void* element, int64_t* pllStart, int64_t* pllEnd) {
    const cKeys* p = static_cast<const cKeys*>(static_cast<const CObject*>(element));
    *pllStart = p->llStart;
    *pllEnd = p->llEnd;
}

struct cFollower : CListIndex {
    void OnLinked(POSITION pos, void* element) noexcept override { pIndex->Linked(pos, element); }
    void OnUnlinking(POSITION pos, void*) noexcept override { pIndex->Unlinking(pos); }
    cStartIndex* pIndex;
};

TEST(StartIndexTree, OrderAndEndSearchAgreeWithAScan) {
    std::mt19937 random(3);
    std::vector<std::unique_ptr<cKeys>> keys;
    auto make = [&] {
        keys.push_back(std::make_unique<cKeys>());
        keys.back()->llStart = random() % 50;
        keys.back()->llEnd = keys.back()->llStart + (int64_t)(random() % 20) - 3;
        return keys.back().get();
    };
    // In start order, before or after the elements of an equal start.
    auto insertInOrder = [&](CObList& list, bool bBeforeEquals) {
        cKeys* p = make();
        POSITION pos = list.GetHeadPosition();
        while (pos != nullptr &&
               (bBeforeEquals ? static_cast<cKeys*>(list.GetAt(pos))->llStart < p->llStart
                              : static_cast<cKeys*>(list.GetAt(pos))->llStart <= p->llStart))
            list.GetNext(pos);
        if (pos != nullptr)
            list.InsertBefore(pos, p);
        else
            list.AddTail(p);
    };
    // The later rounds keep the list in start order, with many equal starts,
    // so that the order test is asked while the answer is yes.
    for (int round = 0; round < 80; ++round) {
        const bool bKeptInOrder = round >= 40;
        CObList list;
        cStartIndex index;
        cFollower follower;
        follower.pIndex = &index;
        list.SetIndex(&follower);
        for (int i = (int)(random() % 20); i > 0; --i) {
            if (bKeptInOrder)
                insertInOrder(list, random() % 2 == 0);
            else
                list.AddTail(make());
        }
        ASSERT_TRUE(index.Build(list, KeysOf));
        for (int step = 0; step < 300; ++step) {
            const int n = list.GetCount();
            POSITION at = n == 0 ? nullptr : list.FindIndex((int)(random() % (unsigned)n));
            int nEdit = at == nullptr ? 0 : (int)(random() % 6);
            if (bKeptInOrder && nEdit != 3) {
                insertInOrder(list, random() % 2 == 0);
                nEdit = -1;
            }
            switch (nEdit) {
            case -1:
                break;
            case 0:
                list.AddTail(make());
                break;
            case 1:
                list.AddHead(make());
                break;
            case 2:
                if (random() % 2)
                    list.InsertBefore(at, make());
                else
                    list.InsertAfter(at, make());
                break;
            case 3:
                list.RemoveAt(at);
                break;
            case 4: {
                cKeys* p = static_cast<cKeys*>(list.GetAt(at));
                p->llStart = random() % 50;
                p->llEnd = p->llStart + (int64_t)(random() % 20) - 3;
                index.Retime(at, p);
                break;
            }
            default:  // in start order, as a place found by start gives it
                insertInOrder(list, false);
            }
            std::vector<POSITION> nodes;
            for (POSITION pos = list.GetHeadPosition(); pos != nullptr; list.GetNext(pos))
                nodes.push_back(pos);
            auto keysAt = [&](size_t i) { return static_cast<cKeys*>(list.GetAt(nodes[i])); };
            bool bInOrder = true;
            for (size_t i = 1; i < nodes.size(); ++i)
                bInOrder = bInOrder && keysAt(i)->llStart >= keysAt(i - 1)->llStart;
            ASSERT_EQ(index.IsInStartOrder(), bInOrder) << "round " << round << " step " << step;
            bool bReversed = false;
            int64_t llMaxEnd = std::numeric_limits<int64_t>::min();
            for (size_t i = 0; i < nodes.size(); ++i) {
                bReversed = bReversed || keysAt(i)->llEnd < keysAt(i)->llStart;
                llMaxEnd = std::max(llMaxEnd, keysAt(i)->llEnd);
                ASSERT_EQ(index.StartKeyAt(nodes[i]), keysAt(i)->llStart);
                ASSERT_EQ(index.EndKeyAt(nodes[i]), keysAt(i)->llEnd);
            }
            ASSERT_EQ(index.HasReversedSpans(), bReversed);
            if (!nodes.empty()) {
                ASSERT_EQ(index.MaxEndKey(), llMaxEnd);
            }
            for (int query = 0; query < 5; ++query) {
                const int64_t llKey = (int64_t)(random() % 60) - 5;
                const size_t nFrom = nodes.empty() ? 0 : random() % nodes.size();
                POSITION expected = nullptr;
                for (size_t i = nFrom; i < nodes.size() && expected == nullptr; ++i)
                    if (keysAt(i)->llEnd > llKey)
                        expected = nodes[i];
                if (!nodes.empty()) {
                    ASSERT_EQ(index.FirstEndAbove(nodes[nFrom], llKey), expected);
                }
                if (bInOrder) {
                    POSITION first = nullptr;
                    for (size_t i = 0; i < nodes.size() && first == nullptr; ++i)
                        if (keysAt(i)->llStart >= llKey)
                            first = nodes[i];
                    ASSERT_EQ(index.FirstStartFrom(llKey), first);
                    int64_t llEndBefore = 0;
                    int64_t llExpected = std::numeric_limits<int64_t>::min();
                    for (size_t i = 0; i < nodes.size() && nodes[i] != first; ++i)
                        llExpected = std::max(llExpected, keysAt(i)->llEnd);
                    ASSERT_EQ(index.FirstStartFrom(llKey, &llEndBefore), first);
                    ASSERT_EQ(llEndBefore, llExpected);
                }
            }
        }
        list.SetIndex(nullptr);
    }
}

}  // namespace
