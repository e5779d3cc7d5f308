#include "interchange.h"

#include <cmath>
#include <cstdio>

#include <cuemark/event_types.h>

#include "json_text.h"

namespace cuemarktool {

namespace {

constexpr char kFieldsHeader[] = "cuemark-fields 1\n";

std::string GuidText(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  (unsigned)guid.Data1, (unsigned)guid.Data2, (unsigned)guid.Data3,
                  guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

struct KindType {
    ObjectKind kind;
    const GUID* guid;
};

constexpr KindType kKinds[] = {
    {ObjectKind::kTimeline, &TYPEID_Timeline},     {ObjectKind::kStack, &TYPEID_Stack},
    {ObjectKind::kVideoTrack, &TYPEID_VideoTrack}, {ObjectKind::kAudioTrack, &TYPEID_AudioTrack},
    {ObjectKind::kTrack, &TYPEID_Track},           {ObjectKind::kClip, &TYPEID_Clip},
    {ObjectKind::kGap, &TYPEID_Gap},               {ObjectKind::kTransition, &TYPEID_Transition},
    {ObjectKind::kMarker, &TYPEID_Marker},         {ObjectKind::kOther, &TYPEID_OtherObject},
};

// Decodes one UTF-8 sequence at text[i]; -1 for a broken one.
long NextCodePoint(const std::string& text, size_t& i) {
    const unsigned char c = (unsigned char)text[i++];
    if (c < 0x80)
        return c;
    const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0 || i + (size_t)extra > text.size())
        return -1;
    long cp = c & (0x3F >> extra);
    for (int k = 0; k < extra; ++k)
        cp = cp << 6 | ((unsigned char)text[i++] & 0x3F);
    return cp;
}

bool AnsiHolds(long cp) {
    static const long kHigh[] = {0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x017D, 0x2018,
                                 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC,
                                 0x2122, 0x0161, 0x203A, 0x0153, 0x017E, 0x0178};
    if ((cp > 0 && cp < 0x80) || (cp >= 0xA0 && cp <= 0xFF) || cp == 0x81 || cp == 0x8D ||
        cp == 0x8F || cp == 0x90 || cp == 0x9D)
        return true;
    for (long high : kHigh)
        if (cp == high)
            return true;
    return false;
}

// trunc(double(ticks) x 10^-7 x 10^7), as a file gives a time back.
int64_t ReadBack(int64_t ticks) {
    const double d = (double)ticks * 1e-7 * 1e7;
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        return INT64_MIN;
    return (int64_t)d;
}

}  // namespace

ObjectKind KindOfEvent(const Event& event) {
    for (const KindType& k : kKinds)
        if (event.type == GuidText(*k.guid))
            return k.kind;
    return ObjectKind::kHost;
}

std::string TypeOfKind(ObjectKind kind) {
    for (const KindType& k : kKinds)
        if (k.kind == kind)
            return GuidText(*k.guid);
    return std::string();
}

bool IsTrackKind(ObjectKind kind) {
    return kind == ObjectKind::kVideoTrack || kind == ObjectKind::kAudioTrack ||
           kind == ObjectKind::kTrack;
}

bool IsCompositionKind(ObjectKind kind) { return kind == ObjectKind::kStack || IsTrackKind(kind); }

std::vector<uint8_t> EncodeFields(const Json& fields) {
    const std::string text = kFieldsHeader + WriteJsonText(fields, -1);
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::optional<Json> DecodeFields(const std::vector<uint8_t>& data) {
    const size_t header = sizeof kFieldsHeader - 1;
    if (data.size() <= header || std::string(data.begin(), data.begin() + header) != kFieldsHeader)
        return std::nullopt;
    try {
        Json fields = ParseJsonText(std::string(data.begin() + header, data.end()));
        if (fields.is_object())
            return fields;
    } catch (const FormError&) {
    }
    return std::nullopt;
}

Json FieldsOf(const Event& event) {
    std::optional<Json> fields = DecodeFields(event.data);
    return fields ? *fields : Json::object();
}

bool AnsiKeeps(const std::string& text) {
    for (size_t i = 0; i < text.size();)
        if (!AnsiHolds(NextCodePoint(text, i)))
            return false;
    return true;
}

std::string AnsiKept(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t from = i;
        if (AnsiHolds(NextCodePoint(text, i)))
            out.append(text, from, i - from);
        else
            out += '?';
    }
    return out;
}

int64_t TicksAt(long double seconds) {
    const long double ticks = seconds * 10000000.0L;
    if (std::isnan(ticks))
        return 0;
    if (ticks >= 9223372036854775807.0L)
        return INT64_MAX;
    if (ticks <= -9223372036854775808.0L)
        return INT64_MIN;
    return (int64_t)std::llroundl(ticks);
}

int64_t StoredTicks(int64_t ticks) { return ReadBack(ticks); }

int64_t StorableTicks(int64_t ticks) {
    if (ReadBack(ticks) == ticks)
        return ticks;
    if (ticks < INT64_MAX && ReadBack(ticks + 1) == ticks)
        return ticks + 1;
    constexpr int64_t kExact = int64_t(1) << 53;
    if (ticks >= kExact || ticks <= -kExact) {
        // Here only counts that a double holds can be set through the
        // interfaces: try the doubles nearest `ticks`.
        for (double up : {INFINITY, -INFINITY}) {
            double candidate = (double)ticks;
            for (int i = 0; i < 64 && std::fabs(candidate) < 9.2e18; ++i) {
                if (ReadBack((int64_t)candidate) == ticks)
                    return (int64_t)candidate;
                candidate = std::nextafter(candidate, up);
            }
        }
        return ticks;
    }
    // The read-back is monotonic: the least count that reads back at or above
    // `ticks` is the one.
    constexpr int64_t kReach = int64_t(1) << 20;
    int64_t lo = ticks > INT64_MIN + kReach ? ticks - kReach : INT64_MIN;
    int64_t hi = ticks < INT64_MAX - kReach ? ticks + kReach : INT64_MAX;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (ReadBack(mid) >= ticks)
            hi = mid;
        else
            lo = mid + 1;
    }
    return ReadBack(lo) == ticks ? lo : ticks;
}

}  // namespace cuemarktool
