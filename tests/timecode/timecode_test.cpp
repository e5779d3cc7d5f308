// cTimecode: composition, the component split, frames, comparisons, variants,
// the run-time class and the stored form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "framework/archive.h"
#include "timecode/timecode.h"

namespace {

// A growable byte file for archives to store into and load from.
class MemoryFile : public CFile {
public:
    UINT Read(void* lpBuf, UINT nCount) override {
        size_t n = std::min<size_t>(nCount, m_bytes.size() - m_nPos);
        std::memcpy(lpBuf, m_bytes.data() + m_nPos, n);
        m_nPos += n;
        return (UINT)n;
    }
    void Write(const void* lpBuf, UINT nCount) override {
        if (m_nPos + nCount > m_bytes.size())
            m_bytes.resize(m_nPos + nCount);
        std::memcpy(m_bytes.data() + m_nPos, lpBuf, nCount);
        m_nPos += nCount;
    }
    ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override {
        LONGLONG base = nFrom == begin ? 0 : nFrom == current ? (LONGLONG)m_nPos
                                                              : (LONGLONG)m_bytes.size();
        m_nPos = (size_t)(base + lOff);
        return m_nPos;
    }
    ULONGLONG GetPosition() const override { return m_nPos; }
    ULONGLONG GetLength() const override { return m_bytes.size(); }
    void Flush() override {}
    void Close() override {}

    void Rewind() { m_nPos = 0; }
    const std::vector<BYTE>& Bytes() const { return m_bytes; }

private:
    std::vector<BYTE> m_bytes;
    size_t m_nPos = 0;
};

void Store(cTimecode& t, MemoryFile& file) {
    CArchive ar(&file, CArchive::store);
    t.Serialize(ar);
    ar.Close();
}

void Load(cTimecode& t, MemoryFile& file) {
    file.Rewind();
    CArchive ar(&file, CArchive::load);
    t.Serialize(ar);
    ar.Close();
}

cTimecode RoundTrip(LONGLONG llTicks) {
    cTimecode stored(llTicks);
    MemoryFile file;
    Store(stored, file);
    cTimecode loaded;
    Load(loaded, file);
    return loaded;
}

}  // namespace

TEST(Timecode, DefaultAndZeroComponentsHoldZeroTicks) {
    EXPECT_EQ(cTimecode().GetTicks(), 0);
    EXPECT_EQ(cTimecode(0, 0, 0, 0, 30.0).GetTicks(), 0);
}

TEST(Timecode, CopiesTakeTheTicksAndEveryInstanceHasVersionOne) {
    cTimecode a(123456789);
    cTimecode b(a);
    cTimecode c;
    c = a;
    for (const cTimecode* t : {&a, &b, &c}) {
        EXPECT_EQ(t->GetTicks(), 123456789);
        EXPECT_EQ(t->GetVersion(), 1);
    }
}

TEST(Timecode, SetHMSFComposesInDoublesAndSplitsBack) {
    struct Case {
        ULONG h, m, s, f;
        LONGLONG ticks;
        LONG hours, minutes, seconds, frames;
    };
    for (const Case& c : {
             Case{1, 2, 3, 15, 37235000000, 1, 2, 3, 15},
             Case{25, 0, 0, 0, 900000000000, 25, 0, 0, 0},          // no reduction modulo 24
             Case{26, 59, 59, 29, 971999666666, 26, 59, 59, 29},  // 29/30 s cut to whole ticks
         }) {
        SCOPED_TRACE(c.ticks);
        cTimecode t;
        t.SetHMSF(c.h, c.m, c.s, c.f, 30.0);
        EXPECT_EQ(t.GetTicks(), c.ticks);
        LONG h = -9, m = -9, s = -9, f = -9;
        EXPECT_EQ(t.GetHMSF(h, m, s, f, 30.0), c.frames);
        EXPECT_EQ(h, c.hours);
        EXPECT_EQ(m, c.minutes);
        EXPECT_EQ(s, c.seconds);
        EXPECT_EQ(f, c.frames);
        EXPECT_EQ(t.GetHours(), c.hours);
        EXPECT_EQ(t.GetMinutes(), c.minutes);
        EXPECT_EQ(t.GetSeconds(), c.seconds);
    }
}

TEST(Timecode, ComponentConstructorNegatesTheWholeWhenHoursAreNegative) {
    struct Case {
        LONG h, m, s, f;
        LONGLONG ticks;
    };
    for (const Case& c : {
             Case{1, 2, 3, 15, 37235000000},
             Case{-1, 30, 0, 0, 18000000000},   // -3600 + 1800 = -1800 s, negated
             Case{-1, 0, 0, 15, 35995000000},   // 0.5 + -3600 = -3599.5 s, negated
             Case{0, -1, -2, 0, -620000000},    // minutes and seconds keep their signs
             Case{0, 0, 1, -15, 5000000},       // -0.5 + 1 s
         }) {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(cTimecode(c.h, c.m, c.s, c.f, 30.0).GetTicks(), c.ticks);
    }
}

TEST(Timecode, ComponentsOfNegativeTimesAreNotPositive) {
    struct Case {
        LONGLONG ticks;
        LONG hours, minutes, seconds;
    };
    for (const Case& c : {
             Case{-12345678, 0, 0, -1},
             Case{-37235000000, -1, -2, -3},
             Case{-9999, 0, 0, 0},  // less than a millisecond
         }) {
        SCOPED_TRACE(c.ticks);
        cTimecode t(c.ticks);
        EXPECT_EQ(t.GetHours(), c.hours);
        EXPECT_EQ(t.GetMinutes(), c.minutes);
        EXPECT_EQ(t.GetSeconds(), c.seconds);
    }
}

TEST(Timecode, ComponentsBeyondThe32BitMillisecondRangeWrap) {
    // 596 h 31 min 23.647 s is the last whole millisecond that fits.
    cTimecode last(21474836470000);
    EXPECT_EQ(last.GetHours(), 596);
    EXPECT_EQ(last.GetMinutes(), 31);
    EXPECT_EQ(last.GetSeconds(), 23);
    // One millisecond more reads as -2,147,483,648 ms.
    cTimecode next(21474836480000);
    EXPECT_EQ(next.GetHours(), -596);
    EXPECT_EQ(next.GetMinutes(), -31);
    EXPECT_EQ(next.GetSeconds(), -23);
}

TEST(Timecode, GetFramesCountsFromTheLowerWholeSecond) {
    struct Case {
        LONGLONG ticks;
        LONG frames;
    };
    for (const Case& c : {
             Case{9900000, 30},    // 0.99 s: 29.7 + 0.5 truncates to 30
             Case{19900000, 30},   // 1.99 s
             Case{-12345678, 23},  // -1.2345678 s: the fraction is measured from -2 s
             Case{-5000000, 15},   // -0.5 s
             Case{10000000, 0},    // a whole second
             Case{15000000, 15},
             Case{-10000000, 0},
         }) {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(cTimecode(c.ticks).GetFrames(30.0), c.frames);
    }
}

TEST(Timecode, GetFrameCountRoundsTowardZeroAfterAddingAHalf) {
    struct Case {
        LONGLONG ticks;
        LONG frames;
    };
    for (const Case& c : {
             Case{-10000000, -29},  // -30 + 0.5 truncates toward zero
             Case{20000000, 60},
             Case{15000000, 45},
             Case{166667, 1},       // just over half a frame rounds up
             Case{166666, 0},
         }) {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(cTimecode(c.ticks).GetFrameCount(30.0), c.frames);
    }
}

TEST(Timecode, SetFrameCountReturnsThePreviousCount) {
    cTimecode t(20000000);
    EXPECT_EQ(t.SetFrameCount(90, 30.0), 60);
    EXPECT_EQ(t.GetTicks(), 30000000);
}

TEST(Timecode, EqualityAllowsAHundredthOrderFloorsToHundredths) {
    struct Case {
        double a, b;
        bool eq, ne, lt, gt, le, ge;
    };
    for (const Case& c : {
             Case{0.0201, 0.0199, true, false, false, true, true, true},
             Case{0.0099, 0.0, true, false, false, false, true, true},
             Case{0.0, 0.0099, true, false, false, false, true, true},
             Case{0.01, 0.0, false, true, false, true, false, true},
             Case{1.0, 2.0, false, true, true, false, true, false},
             Case{-0.001, 0.0, true, false, true, false, true, true},  // -0.01 after flooring
         }) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        cTimecode a = cTimecode::FromSeconds(c.a);
        cTimecode b = cTimecode::FromSeconds(c.b);
        EXPECT_EQ(a == b, c.eq);
        EXPECT_EQ(a != b, c.ne);
        EXPECT_EQ(a < b, c.lt);
        EXPECT_EQ(a > b, c.gt);
        EXPECT_EQ(a <= b, c.le);
        EXPECT_EQ(a >= b, c.ge);
    }
}

// The order and the equality as they are defined on doubles, against the
// operators, over tick counts of every magnitude and around whole hundredths.
TEST(Timecode, ComparisonsFollowTheFlooredHundredthsAndTheTolerance) {
    auto floored = [](LONGLONG ll) { return std::floor((double)ll * 1e-7 * 100) / 100; };
    auto equal = [](LONGLONG a, LONGLONG b) {
        return std::fabs((double)a * 1e-7 - (double)b * 1e-7) < 0.01;
    };
    std::mt19937_64 random(11);
    std::vector<LONGLONG> ticks = {INT64_MIN, INT64_MAX, 0, 1, -1, 100000, -100000, 99999};
    for (int i = 0; i < 4000; ++i) {
        LONGLONG base = (LONGLONG)random() >> (random() % 64);
        ticks.push_back(base);
        LONGLONG hundredth = base / 100000 * 100000;  // a whole hundredth, then around it
        for (LONGLONG d : {-2, -1, 0, 1, 2})
            ticks.push_back(hundredth + d);
    }
    for (size_t i = 0; i + 1 < ticks.size(); ++i) {
        for (LONGLONG other : {ticks[i + 1], (LONGLONG)((ULONGLONG)ticks[i] + 100000),
                               (LONGLONG)((ULONGLONG)ticks[i] - 99999)}) {
            const LONGLONG a = ticks[i], b = other;
            SCOPED_TRACE(testing::Message() << a << " vs " << b);
            const cTimecode ta(a), tb(b);
            ASSERT_EQ(ta < tb, floored(a) < floored(b));
            ASSERT_EQ(ta > tb, floored(a) > floored(b));
            ASSERT_EQ(ta == tb, equal(a, b));
            ASSERT_EQ(ta <= tb, floored(a) < floored(b) || equal(a, b));
            ASSERT_EQ(ta >= tb, floored(a) > floored(b) || equal(a, b));
        }
    }
}

TEST(Timecode, ArithmeticWorksOnTicks) {
    cTimecode a(30000000);
    cTimecode b(-12345678);
    EXPECT_EQ((a + b).GetTicks(), 17654322);
    EXPECT_EQ((a - b).GetTicks(), 42345678);
    a += b;
    EXPECT_EQ(a.GetTicks(), 17654322);
}

TEST(Timecode, SecondsBecomeTicksByTruncationTowardZero) {
    struct Case {
        double seconds;
        LONGLONG ticks;
    };
    for (const Case& c : {
             Case{13 * 1e-7, 12},  // 13 ticks as seconds lie just below 1.3e-6
             Case{-13 * 1e-7, -12},
             Case{2.5, 25000000},
             Case{-1.2345678, -12345678},
         }) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(cTimecode::FromSeconds(c.seconds).GetTicks(), c.ticks);
    }
}

TEST(Timecode, SecondsOutOfTheTickRangeGiveTheIndefiniteCount) {
    for (double d : {1e300, -1e300, 1e12, std::nan("")}) {
        SCOPED_TRACE(d);
        EXPECT_EQ(cTimecode::FromSeconds(d).GetTicks(), INT64_MIN);
    }
    cTimecode t;
    t.SetHMSF(0, 0, 0, 1, 0.0);
    EXPECT_EQ(t.GetTicks(), INT64_MIN);
}

TEST(Timecode, GetVariantGivesSecondsAsR8) {
    VARIANT v = cTimecode(-12345678).GetVariant();
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_DOUBLE_EQ(v.dblVal, -1.2345678);
}

TEST(Timecode, SetVariantTruncatesAndClearsTheCopy) {
    VARIANT v = {};
    v.vt = VT_R8;
    v.dblVal = 13 * 1e-7;
    cTimecode t;
    t.SetVariant(v);
    EXPECT_EQ(t.GetTicks(), 12);

    // The copy handed over is consumed: a string in it is freed (no leak).
    VARIANT owned = {};
    owned.vt = VT_BSTR;
    owned.bstrVal = SysAllocString(OLESTR("not a time"));
    t.SetVariant(owned);
}

TEST(Timecode, RunTimeClassIsSerializableAndCreatable) {
    const CRuntimeClass* pClass = RUNTIME_CLASS(cTimecode);
    EXPECT_STREQ(pClass->m_lpszClassName, "cTimecode");
    EXPECT_EQ(pClass->m_wSchema, 0x80000001u);
    EXPECT_EQ(pClass->m_pBaseClass, RUNTIME_CLASS(CObject));
    EXPECT_EQ(CRuntimeClass::FromName("cTimecode", 9), pClass);

    CObject* pObject = pClass->CreateObject();
    ASSERT_NE(pObject, nullptr);
    EXPECT_EQ(pObject->GetRuntimeClass(), pClass);
    EXPECT_TRUE(pObject->IsSerializable());
    EXPECT_EQ(static_cast<cTimecode*>(pObject)->GetTicks(), 0);
    delete pObject;
}

TEST(Timecode, StoredFormIsVersionThenSeconds) {
    cTimecode t(15000000);  // 1.5 s, 0x3FF8000000000000
    MemoryFile file;
    Store(t, file);
    const std::vector<BYTE> expected = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F};
    EXPECT_EQ(file.Bytes(), expected);
}

TEST(Timecode, LoadingDiscardsTheStoredVersion) {
    MemoryFile file;
    const BYTE bytes[] = {0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0xBF};
    file.Write(bytes, sizeof bytes);
    cTimecode t;
    Load(t, file);
    EXPECT_EQ(t.GetTicks(), -15000000);
    EXPECT_EQ(t.GetVersion(), 1);
}

TEST(Timecode, RoundTripLosesATickWhereTruncationFallsShort) {
    struct Case {
        LONGLONG stored, loaded;
    };
    for (const Case& c : {
             Case{13, 12},
             Case{1000000, 999999},  // 100 ms
             Case{10000000, 10000000},
             Case{37235000000, 37235000000},
             Case{-20000000, -20000000},
         }) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(RoundTrip(c.stored).GetTicks(), c.loaded);
    }
}

TEST(Timecode, LoadingAShortRecordKeepsTheValue) {
    MemoryFile file;
    const BYTE bytes[] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    file.Write(bytes, sizeof bytes);
    cTimecode t(42);
    int nCause = -1;
    try {
        Load(t, file);
    } catch (CArchiveException* e) {
        nCause = e->m_cause;
        e->Delete();
    }
    EXPECT_EQ(nCause, CArchiveException::endOfFile);
    EXPECT_EQ(t.GetTicks(), 42);
}
