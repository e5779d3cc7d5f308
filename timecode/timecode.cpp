// cTimecode: conversions, comparisons and the stored form. Each formula keeps
// the order of its floating-point operations: the results are defined by it.
#include "timecode/timecode.h"

#include <cmath>
#include <cstdint>

#include "framework/archive.h"

const CRuntimeClass cTimecode::classcTimecode = {"cTimecode", sizeof(cTimecode),
                                                 1 | VERSIONABLE_SCHEMA,
                                                 &CreateObjectOf<cTimecode>,
                                                 &CObject::classCObject};

namespace {

// Entered in the class registry while the module is loaded, so that an archive
// can make a cTimecode from its class name.
const CClassRegistration s_registration(RUNTIME_CLASS(cTimecode));

const double kTicksPerSecond = 1e7;
const double kSecondsPerTick = 1e-7;
const double kRoundingTerm = 0.5;
const double kSixty = 60;
const LONGLONG kTicksPerMillisecond = 10000;

// Truncates toward zero. Out of range and NaN give the "integer indefinite"
// value that the processor's conversion gives, instead of undefined behaviour.
LONGLONG Truncate(double d) {
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        return INT64_MIN;
    return (LONGLONG)d;
}

// The low 32 bits of a 64-bit count, as a signed value.
LONG Low32(LONGLONG ll) { return (LONG)(ULONG)(ULONGLONG)ll; }

// Two's complement arithmetic on tick counts, wrapping instead of overflowing.
LONGLONG WrappingSub(LONGLONG a, LONGLONG b) { return (LONGLONG)((ULONGLONG)a - (ULONGLONG)b); }

// Whole seconds of the time in whole milliseconds, the milliseconds cut to 32 bits.
LONG WholeSeconds(LONGLONG llTicks) { return Low32(llTicks / kTicksPerMillisecond) / 1000; }

}  // namespace

const CRuntimeClass* cTimecode::GetRuntimeClass() const { return &classcTimecode; }

cTimecode::cTimecode(LONG nHours, LONG nMinutes, LONG nSeconds, LONG nFrames,
                     double dFrameRate) {
    // Signed 32-bit arithmetic, wrapping as the machine does.
    LONG nWhole = (LONG)((ULONG)nHours * 3600u + (ULONG)nMinutes * 60u + (ULONG)nSeconds);
    double dSeconds = (double)nFrames / dFrameRate + (double)nWhole;
    m_llTicks = Truncate(dSeconds * kTicksPerSecond);
    if (nHours < 0)
        m_llTicks = WrappingSub(0, m_llTicks);
}

cTimecode cTimecode::FromSeconds(double dSeconds) {
    return cTimecode(Truncate(dSeconds * kTicksPerSecond));
}

void cTimecode::SetHMSF(ULONG nHours, ULONG nMinutes, ULONG nSeconds, ULONG nFrames,
                        double dFrameRate) {
    double dSeconds = (((double)nHours * kSixty + (double)nMinutes) * kSixty +
                       (double)nFrames / dFrameRate) +
                      (double)nSeconds;
    m_llTicks = Truncate(dSeconds * kTicksPerSecond);
}

LONG cTimecode::SetFrameCount(ULONG nFrames, double dFrameRate) {
    LONG nPrevious = GetFrameCount(dFrameRate);
    m_llTicks = Truncate(((double)nFrames / dFrameRate) * kTicksPerSecond);
    return nPrevious;
}

void cTimecode::SetVariant(VARIANT v) {
    m_llTicks = Truncate(v.dblVal * kTicksPerSecond);
    VariantClear(&v);
}

LONG cTimecode::GetHours() const { return WholeSeconds(m_llTicks) / 3600; }
LONG cTimecode::GetMinutes() const { return WholeSeconds(m_llTicks) % 3600 / 60; }
LONG cTimecode::GetSeconds() const { return WholeSeconds(m_llTicks) % 60; }

LONG cTimecode::GetFrames(double dFrameRate) const {
    double x = ToSeconds();
    return Low32(Truncate((x - std::floor(x)) * dFrameRate + kRoundingTerm));
}

LONG cTimecode::GetHMSF(LONG& nHours, LONG& nMinutes, LONG& nSeconds, LONG& nFrames,
                        double dFrameRate) const {
    nHours = GetHours();
    nMinutes = GetMinutes();
    nSeconds = GetSeconds();
    nFrames = GetFrames(dFrameRate);
    return nFrames;
}

LONG cTimecode::GetFrameCount(double dFrameRate) const {
    return Low32(Truncate((double)m_llTicks * dFrameRate * kSecondsPerTick + kRoundingTerm));
}

VARIANT cTimecode::GetVariant() const {
    VARIANT v = {};
    v.vt = VT_R8;
    v.dblVal = ToSeconds();
    return v;
}

void cTimecode::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << kVersion;
        ar << ToSeconds();
    } else {
        LONG nStoredVersion = 0;  // read past; this object's version stays 1
        ar >> nStoredVersion;
        double dSeconds = 0;
        ar >> dSeconds;
        m_llTicks = Truncate(dSeconds * kTicksPerSecond);
    }
}

cTimecode operator-(const cTimecode& a, const cTimecode& b) {
    return cTimecode(WrappingSub(a.GetTicks(), b.GetTicks()));
}
