// The C++ face's time: Time, an exact count of the library's 100-nanosecond
// ticks, and how it travels in the interfaces' VARIANTs. Part of cuemark.hpp.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "cuemark/cuemark.h"

namespace cuemark {

// A time or a length as the library holds it: a signed count of 100-nanosecond
// ticks. The interfaces carry seconds as doubles; a Time passed in arrives as
// exactly its ticks, and one read back has exactly the ticks the library held.
class Time {
public:
    static constexpr int64_t kTicksPerSecond = 10000000;

    constexpr Time() = default;
    static constexpr Time FromTicks(int64_t llTicks) { return Time(llTicks); }
    // Truncates toward zero as the library does: 1.23456789 s is 12345678 ticks.
    static Time FromSeconds(double dSeconds) {
        const double d = dSeconds * 1e7;
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            return Time(INT64_MIN);
        return Time((int64_t)d);
    }

    constexpr int64_t Ticks() const { return m_llTicks; }
    // ticks x 10^-7, the value the library hands out for these ticks.
    double Seconds() const { return (double)m_llTicks * 1e-7; }

    // The double that the library turns into exactly these ticks: the value it
    // would hand out, moved by the least amount where truncation would lose a tick.
    double ToCarried() const {
        double d = Seconds();
        for (int i = 0; i < 64 && FromSeconds(d).m_llTicks != m_llTicks; ++i)
            d = std::nextafter(d, FromSeconds(d).m_llTicks < m_llTicks ? INFINITY : -INFINITY);
        return d;
    }
    // The ticks for a double the library handed out (ticks x 10^-7).
    static Time FromCarried(double dSeconds) {
        const Time t = FromSeconds(dSeconds);
        if (!std::isfinite(dSeconds) || t.m_llTicks == INT64_MIN)
            return t;
        for (Time candidate : {t, t + Time(1), t - Time(1)})
            if (candidate.Seconds() == dSeconds)
                return candidate;
        return Time((int64_t)std::llround(dSeconds * 1e7));
    }

    friend constexpr bool operator==(Time a, Time b) { return a.m_llTicks == b.m_llTicks; }
    friend constexpr bool operator!=(Time a, Time b) { return a.m_llTicks != b.m_llTicks; }
    friend constexpr bool operator<(Time a, Time b) { return a.m_llTicks < b.m_llTicks; }
    friend constexpr bool operator<=(Time a, Time b) { return a.m_llTicks <= b.m_llTicks; }
    friend constexpr bool operator>(Time a, Time b) { return a.m_llTicks > b.m_llTicks; }
    friend constexpr bool operator>=(Time a, Time b) { return a.m_llTicks >= b.m_llTicks; }
    // Wraps around as the library's own arithmetic does.
    friend constexpr Time operator+(Time a, Time b) {
        return Time((int64_t)((uint64_t)a.m_llTicks + (uint64_t)b.m_llTicks));
    }
    friend constexpr Time operator-(Time a, Time b) {
        return Time((int64_t)((uint64_t)a.m_llTicks - (uint64_t)b.m_llTicks));
    }

private:
    constexpr explicit Time(int64_t llTicks) : m_llTicks(llTicks) {}
    int64_t m_llTicks = 0;
};

inline Time Seconds(double dSeconds) { return Time::FromSeconds(dSeconds); }
inline constexpr Time Ticks(int64_t llTicks) { return Time::FromTicks(llTicks); }

namespace detail {

// The VT_R8 VARIANT that carries t into an interface.
inline VARIANT ToVariant(Time t) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = t.ToCarried();
    return v;
}

}  // namespace detail

}  // namespace cuemark
