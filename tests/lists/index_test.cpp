// The indexes beside the lists against the walks they stand in for: long
// random runs of edits, with every answer compared with the plain walk's.
#include <random>

#include "event_fixture.h"

namespace {

// The walks, as the lists answered before they kept indexes.
POSITION WalkForID(const cUniqueEventList& list, LONG lID) {
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        POSITION here = pos;
        if (list.GetNextEvent(pos)->m_lID == lID)
            return here;
    }
    return nullptr;
}

bool WalkForOtherWithID(const cUniqueEventList& list, LONG lID, POSITION skip) {
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        POSITION here = pos;
        if (list.GetNextEvent(pos)->m_lID == lID && here != skip)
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
        m_made.back()->m_lID = lID;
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
// the list, by a draw or as a load into the element does.
TEST_F(ListIndexes, IDLookupsAnswerAsTheWalk) {
    for (int step = 0; step < 10000; ++step) {
        const LONG lID = (LONG)(m_random() % 150);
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
                m_list.GetEventAt(pos)->m_lID = lID;
                cIDIndex::IDsChanged();
            }
        }
        for (int query = 0; query < 4; ++query) {
            const LONG lAsked = query == 0 && !m_list.IsEmpty()
                                    ? m_list.GetEventAt(RandomPosition())->m_lID
                                    : (LONG)(m_random() % 160);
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

}  // namespace
