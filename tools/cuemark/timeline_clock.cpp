#include "timeline_clock.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "interchange.h"

namespace cuemarktool {

namespace {

constexpr int64_t kTicks = kTicksPerSecond;

// The rate of a RationalTime in a fields block, or 0.
double RateOf(const Json* time) {
    if (time == nullptr || !time->is_object())
        return 0;
    auto rate = time->find("rate");
    if (rate == time->end() || !rate->is_number())
        return 0;
    const double value = rate->get<double>();
    return std::isfinite(value) && value > 0 ? value : 0;
}

const Json* Find(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The rate the fields say the timeline is counted in, or 0.
double GivenRate(const Event& root) {
    if (double rate = RateOf(Find(FieldsOf(root), "global_start_time")))
        return rate;
    std::vector<const Event*> stack = {&root};
    while (!stack.empty()) {
        const Event* event = stack.back();
        stack.pop_back();
        const Json fields = FieldsOf(*event);
        if (const Json* range = Find(fields, "source_range")) {
            if (double rate = RateOf(Find(*range, "start_time")))
                return rate;
            if (double rate = RateOf(Find(*range, "duration")))
                return rate;
        }
        for (auto it = event->subEvents.rbegin(); it != event->subEvents.rend(); ++it)
            stack.push_back(it->get());
    }
    return 0;
}

bool SaysDropFrame(const Event& root) {
    const Json fields = FieldsOf(root);
    const Json* metadata = Find(fields, "metadata");
    const Json* cmx = metadata ? Find(*metadata, "cmx_3600") : nullptr;
    const Json* fcm = cmx ? Find(*cmx, "fcm") : nullptr;
    return fcm && fcm->is_string() && fcm->get<std::string>() == "DROP FRAME";
}

}  // namespace

int64_t Clock::TicksOf(int64_t frame) const {
    const __int128 num = (__int128)std::llround((double)rate.num);
    const __int128 den = (__int128)std::llround((double)rate.den);
    const bool negative = frame < 0;
    const __int128 k = negative ? -(__int128)frame : (__int128)frame;
    const __int128 ticks = (2 * k * den * kTicks + num) / (2 * num);
    const __int128 limit = INT64_MAX;
    const __int128 held = ticks > limit ? limit : ticks;
    return (int64_t)(negative ? -held : held);
}

int64_t Clock::FrameOf(int64_t ticks) const {
    if (ticks < 0)
        return -FrameOf(ticks == INT64_MIN ? INT64_MAX : -ticks);
    const __int128 num = (__int128)std::llround((double)rate.num);
    const __int128 den = (__int128)std::llround((double)rate.den);
    const __int128 reach = (__int128)ticks + 1;
    int64_t k = (int64_t)(reach * num / (den * kTicks));
    while (k > 0 && TicksOf(k) > reach)
        --k;
    while (TicksOf(k + 1) <= reach && TicksOf(k + 1) != INT64_MAX)
        ++k;
    return k;
}

int64_t Clock::FrameOfNominal(int64_t nominal) const {
    const int dropped = rate.drop ? rate.base / 15 : 0;
    if (dropped == 0 || nominal < 0)
        return nominal;
    const int64_t minutes = nominal / (60LL * rate.base);
    const int64_t second = nominal / rate.base % 60;
    const int64_t frame = nominal % rate.base;
    if (second == 0 && frame < dropped && minutes % 10 != 0)
        nominal += dropped - frame;  // a label drop frame leaves out: the next one
    return nominal - dropped * (minutes - minutes / 10);
}

int64_t Clock::NominalOf(int64_t frame) const {
    const int dropped = rate.drop ? rate.base / 15 : 0;
    if (dropped == 0 || frame < 0)
        return frame;
    const int64_t perMinute = 60LL * rate.base - dropped;
    const int64_t perTen = 10 * perMinute + dropped;
    const int64_t rest = frame % perTen;
    return frame + 9 * dropped * (frame / perTen) +
           (rest > dropped ? dropped * ((rest - dropped) / perMinute) : 0);
}

std::string Clock::Timecode(int64_t ticks) const {
    if (!given)
        return FormatTimecode(ticks);
    return FrameTimecode(FrameOf(ticks), rate);
}

std::string Clock::Describe() const {
    char number[32];
    if (std::llround((double)rate.den) == 1001)
        std::snprintf(number, sizeof number, "%s",
                      rate.base == 24 ? "23.976" : rate.base == 30 ? "29.97" : "59.94");
    else
        std::snprintf(number, sizeof number, "%d", rate.base);
    return std::string(rate.drop ? "hh:mm:ss;ff" : "hh:mm:ss:ff") + " at " + number + " fps" +
           (rate.drop ? ", drop frame" : "");
}

Clock ClockOf(const Event& root) {
    Clock clock;
    const double given = GivenRate(root);
    if (given == 0)
        return clock;
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", given);
    try {
        clock.rate = ParseEdlRate(text, SaysDropFrame(root));
        clock.given = true;
    } catch (const FormError&) {
        // A whole number of frames a second that timecode seldom uses (1, 15,
        // 120...); any other rate has no timecode, and 30 stands in.
        const double whole = std::round(given);
        if (std::fabs(given - whole) < 1e-6 && whole >= 1 && whole <= 1000) {
            clock.rate.base = (int)whole;
            clock.rate.num = whole;
            clock.rate.den = 1;
            clock.rate.drop = false;
            clock.given = true;
        }
    }
    return clock;
}

}  // namespace cuemarktool
