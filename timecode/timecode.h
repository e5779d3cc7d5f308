// cTimecode: a point in time or a length of time, held as a signed count of
// 100-nanosecond ticks (10,000,000 a second; negative values allowed). Every
// conversion to and from seconds, frames and hours/minutes/seconds/frames goes
// through doubles; seconds become ticks by truncating toward zero, so 13 ticks
// stored as seconds (1.3e-6) come back as 12. Frame rates are passed in; the
// interfaces use 30.0. There is no drop-frame handling.
//
// A conversion whose result does not fit in 64 bits, or is not a number (as
// with a frame rate of 0), gives 0x8000000000000000 ticks, as the processor's
// own conversion does.
#pragma once

#include <windows.h>

#include "framework/object.h"

class cTimecode : public CObject {
public:
    static const CRuntimeClass classcTimecode;
    const CRuntimeClass* GetRuntimeClass() const override;

    cTimecode() = default;
    explicit cTimecode(LONGLONG llTicks) : m_llTicks(llTicks) {}
    // (h * 3600 + m * 60 + s, in 32-bit integers) + f / rate seconds; when h is
    // negative the whole is negated afterwards, so (-1, 30, 0, 0) is +1800 s.
    cTimecode(LONG nHours, LONG nMinutes, LONG nSeconds, LONG nFrames, double dFrameRate);
    // Copies the tick count only; every instance has version 1.
    cTimecode(const cTimecode& other) : CObject(), m_llTicks(other.m_llTicks) {}
    cTimecode& operator=(const cTimecode& other) {
        m_llTicks = other.m_llTicks;
        return *this;
    }
    ~cTimecode() override {}

    static cTimecode FromSeconds(double dSeconds);

    // Wraps as the machine's 64-bit addition does.
    cTimecode& operator+=(const cTimecode& other) {
        m_llTicks = (LONGLONG)((ULONGLONG)m_llTicks + (ULONGLONG)other.m_llTicks);
        return *this;
    }

    // ((h * 60 + m) * 60 + f / rate) + s seconds, in doubles in that order.
    void SetHMSF(ULONG nHours, ULONG nMinutes, ULONG nSeconds, ULONG nFrames, double dFrameRate);
    // Sets n frames at the rate; returns GetFrameCount(rate) of the old value.
    LONG SetFrameCount(ULONG nFrames, double dFrameRate);
    // Takes v's 8 bytes as seconds, whatever its type tag, then clears v. The
    // content is consumed: pass a copy you own (VariantCopy of the caller's).
    void SetVariant(VARIANT v);

    LONGLONG GetTicks() const { return m_llTicks; }
    LONG GetVersion() const { return kVersion; }
    double ToSeconds() const { return (double)m_llTicks * 1e-7; }
    // The seconds times 100, rounded down to a whole number: the key of the
    // order (a < b exactly when a's key is below b's). Every tick count gives
    // a key below 2^47, so the conversion is exact and the floor is the
    // truncation, one lower for a negative value with a fraction.
    LONGLONG GetHundredths() const {
        const double d = ToSeconds() * 100;
        const LONGLONG ll = (LONGLONG)d;
        return ll - (LONGLONG)(d < (double)ll);
    }

    // Components of the time in whole milliseconds, cut to 32 bits; divisions
    // truncate toward zero, so a negative time has non-positive components:
    // -1.2345678 s gives 0 h, 0 min, -1 s. Hours are not reduced modulo 24.
    LONG GetHours() const;
    LONG GetMinutes() const;
    LONG GetSeconds() const;
    // Frames into the second, counted from the next lower whole second and
    // rounded: -1.2345678 s gives 23 at 30; 0.99 s past a second gives 30.
    LONG GetFrames(double dFrameRate) const;
    // Stores the four components; returns the frames.
    LONG GetHMSF(LONG& nHours, LONG& nMinutes, LONG& nSeconds, LONG& nFrames,
                 double dFrameRate) const;
    // Total frames, rounded by adding 0.5 and truncating toward zero: -1 s at
    // 30 gives -29.
    LONG GetFrameCount(double dFrameRate) const;
    // VT_R8 holding the seconds.
    VARIANT GetVariant() const;

    // Stores LONG version 1, then the seconds as a double (12 bytes). Loading
    // reads and discards the LONG, then truncates the double to ticks.
    void Serialize(CArchive& ar) override;

private:
    // The format version of the stored form: every instance has 1 and nothing
    // changes it, so it is a constant rather than a field.
    static const LONG kVersion = 1;

    LONGLONG m_llTicks = 0;
};

inline cTimecode operator+(const cTimecode& a, const cTimecode& b) {
    cTimecode sum(a);
    sum += b;
    return sum;
}
cTimecode operator-(const cTimecode& a, const cTimecode& b);

// Equality allows a tolerance: the seconds differ by less than 0.01.
inline bool operator==(const cTimecode& a, const cTimecode& b) {
    const double d = a.ToSeconds() - b.ToSeconds();
    return (d < 0 ? -d : d) < 0.01;
}
inline bool operator!=(const cTimecode& a, const cTimecode& b) { return !(a == b); }
// The order compares the seconds rounded down to hundredths, so 0.0201 s > 0.0199 s
// while the two are also ==. >= and <= are the strict order or the equality.
// Comparing the whole hundredths is comparing them divided by 100: below 2^47
// the quotients of different whole numbers differ.
inline bool operator<(const cTimecode& a, const cTimecode& b) {
    return a.GetHundredths() < b.GetHundredths();
}
inline bool operator>(const cTimecode& a, const cTimecode& b) {
    return a.GetHundredths() > b.GetHundredths();
}
inline bool operator<=(const cTimecode& a, const cTimecode& b) { return (a < b) | (a == b); }
inline bool operator>=(const cTimecode& a, const cTimecode& b) { return (a > b) | (a == b); }
