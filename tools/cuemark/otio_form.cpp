#include "otio_form.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace cuemarktool {

namespace {

// ---------------------------------------------------------------- writing

Json RationalTime(int64_t ticks) {
    return {{"OTIO_SCHEMA", "RationalTime.1"},
            {"rate", kFrameRate},
            {"value", (double)ticks * kFrameRate / (double)kTicksPerSecond}};
}

Json TimeRange(int64_t start, int64_t duration) {
    return {{"OTIO_SCHEMA", "TimeRange.1"},
            {"duration", RationalTime(std::max<int64_t>(duration, 0))},
            {"start_time", RationalTime(start)}};
}

// The cuemark's own fields without its name and sub-events, which the OTIO
// object carries itself.
Json CuemarkMetadata(const Event& event, int index) {
    Json fields = EventToJson(event);
    fields.erase("name");
    fields.erase("subEvents");
    if (index >= 0)
        fields["index"] = index;
    return {{"cuemark", fields}};
}

Json ItemFor(const Event& event, int index, int64_t origin);

// The sub-events of `event` on lanes, each lane a Track in the timeline's time frame.
Json Lanes(const Event& event, int64_t origin) {
    std::vector<const Event*> subs;
    for (const auto& sub : event.subEvents)
        subs.push_back(sub.get());
    int laneCount = 0;
    const std::vector<int> lanes = AssignLanes(subs, &laneCount);
    Json tracks = Json::array();
    for (int lane = 0; lane < laneCount; ++lane) {
        std::vector<size_t> onLane;
        for (size_t i = 0; i < subs.size(); ++i)
            if (lanes[i] == lane)
                onLane.push_back(i);
        std::stable_sort(onLane.begin(), onLane.end(),
                         [&](size_t a, size_t b) { return subs[a]->start < subs[b]->start; });
        Json items = Json::array();
        int64_t cursor = origin;
        for (size_t i : onLane) {
            if (subs[i]->start > cursor)
                items.push_back({{"OTIO_SCHEMA", "Gap.1"},
                                 {"name", ""},
                                 {"source_range", TimeRange(0, subs[i]->start - cursor)},
                                 {"effects", Json::array()},
                                 {"markers", Json::array()},
                                 {"enabled", true},
                                 {"metadata", Json::object()}});
            items.push_back(ItemFor(*subs[i], (int)i, origin));
            cursor = subs[i]->start + std::max<int64_t>(subs[i]->duration, 0);
        }
        tracks.push_back({{"OTIO_SCHEMA", "Track.1"},
                          {"name", event.name + " / lane " + std::to_string(lane + 1)},
                          {"kind", "Video"},
                          {"source_range", nullptr},
                          {"children", items},
                          {"effects", Json::array()},
                          {"markers", Json::array()},
                          {"enabled", true},
                          {"metadata", {{"cuemark", {{"lane", lane}}}}}});
    }
    return tracks;
}

Json ItemFor(const Event& event, int index, int64_t origin) {
    const Json range = TimeRange(event.start - origin, event.duration);
    if (!event.subEvents.empty())
        return {{"OTIO_SCHEMA", "Stack.1"},
                {"name", event.name},
                {"source_range", range},
                {"children", Lanes(event, origin)},
                {"effects", Json::array()},
                {"markers", Json::array()},
                {"enabled", true},
                {"metadata", CuemarkMetadata(event, index)}};
    const Json missing = {{"OTIO_SCHEMA", "MissingReference.1"},
                          {"name", ""},
                          {"available_range", nullptr},
                          {"available_image_bounds", nullptr},
                          {"metadata", Json::object()}};
    return {{"OTIO_SCHEMA", "Clip.2"},
            {"name", event.name},
            {"source_range", range},
            {"media_references", {{"DEFAULT_MEDIA", missing}}},
            {"active_media_reference_key", "DEFAULT_MEDIA"},
            {"effects", Json::array()},
            {"markers", Json::array()},
            {"enabled", true},
            {"metadata", CuemarkMetadata(event, index)}};
}

int64_t EarliestStart(const Event& event) {
    int64_t earliest = event.start;
    for (const auto& sub : event.subEvents)
        earliest = std::min(earliest, EarliestStart(*sub));
    return earliest;
}

// ---------------------------------------------------------------- reading

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw FormError(where + ": " + what);
}

std::string SchemaOf(const Json& object) {
    if (!object.is_object())
        return std::string();
    auto it = object.find("OTIO_SCHEMA");
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "Clip.2" is of kind "Clip"; the older names of Track and Gap count as those.
std::string KindOf(const Json& object) {
    std::string schema = SchemaOf(object);
    schema = schema.substr(0, schema.find('.'));
    if (schema == "Sequence")
        return "Track";
    if (schema == "Filler")
        return "Gap";
    return schema;
}

std::string Describe(const Json& object, const std::string& where) {
    std::string name;
    if (object.is_object() && object.contains("name") && object["name"].is_string())
        name = object["name"].get<std::string>();
    return where + " (" + SchemaOf(object) + (name.empty() ? "" : " \"" + name + "\"") + ")";
}

int64_t ReadRationalTime(const Json& time, const std::string& where) {
    if (!time.is_object() || !time.contains("value") || !time.contains("rate") ||
        !time["value"].is_number() || !time["rate"].is_number())
        Fail(where, "expected a RationalTime with a value and a rate");
    const double value = time["value"].get<double>();
    const double rate = time["rate"].get<double>();
    if (!(rate > 0) || !std::isfinite(rate) || !std::isfinite(value))
        Fail(where, "RationalTime with a rate that is not positive or a value that is not finite");
    const double seconds = value / rate;
    if (!(seconds > -9.2e11 && seconds < 9.2e11))
        Fail(where, "time out of range");
    return SecondsToTicks(seconds);
}

struct Range {
    int64_t start = 0;
    int64_t duration = 0;
};

std::optional<Range> ReadRange(const Json& object, const char* key, const std::string& where) {
    if (!object.is_object() || !object.contains(key) || object[key].is_null())
        return std::nullopt;
    const Json& range = object[key];
    const std::string at = where + "." + key;
    if (!range.is_object() || !range.contains("start_time") || !range.contains("duration"))
        Fail(at, "expected a TimeRange with start_time and duration");
    return Range{ReadRationalTime(range["start_time"], at + ".start_time"),
                 ReadRationalTime(range["duration"], at + ".duration")};
}

const Json& Children(const Json& object, const std::string& where) {
    static const Json kNone = Json::array();
    if (!object.contains("children"))
        return kNone;
    if (!object["children"].is_array())
        Fail(where + ".children", "expected an array");
    return object["children"];
}

class OtioReader {
public:
    explicit OtioReader(std::vector<std::string>* pWarnings) : m_pWarnings(pWarnings) {}

    Document Read(const Json& timeline) {
        if (KindOf(timeline) != "Timeline")
            Fail("document", "the top object is " +
                                 (SchemaOf(timeline).empty() ? std::string("not an OTIO object")
                                                             : SchemaOf(timeline)) +
                                 ", not a Timeline");
        Document document;
        document.root = std::make_unique<Event>();
        Event& root = *document.root;
        root.name = NameOf(timeline);
        int64_t origin = 0;
        if (timeline.contains("global_start_time") && !timeline["global_start_time"].is_null())
            origin = ReadRationalTime(timeline["global_start_time"], "timeline.global_start_time");
        if (!timeline.contains("tracks") || KindOf(timeline["tracks"]) != "Stack")
            Fail("timeline.tracks", "expected a Stack");
        const Json& stack = timeline["tracks"];
        Contents(stack, root, origin, "timeline.tracks", 1);
        if (const Json* meta = CuemarkFields(timeline)) {
            ApplyMetadata(root, meta, Range{}, "timeline", false);
        } else {
            const Range extent = Extent(root);
            root.start = origin;
            root.duration = std::max<int64_t>(0, extent.start + extent.duration - origin);
        }
        FinishContainer(root);
        return document;
    }

private:
    void Warn(const std::string& text) { m_pWarnings->push_back(text); }

    static std::string NameOf(const Json& object) {
        return object.contains("name") && object["name"].is_string()
                   ? object["name"].get<std::string>()
                   : std::string();
    }

    static const Json* CuemarkFields(const Json& object) {
        if (!object.contains("metadata") || !object["metadata"].is_object())
            return nullptr;
        const Json& metadata = object["metadata"];
        auto it = metadata.find("cuemark");
        return it != metadata.end() && it->is_object() ? &*it : nullptr;
    }

    // Takes the fields that metadata under "cuemark" carries. The exact ticks win
    // over the times the OTIO object shows while both agree to half a frame, or
    // when it shows none (`hasShown` false): an item moved or trimmed in an
    // editor keeps its new times.
    void ApplyMetadata(Event& event, const Json* meta, Range shown, const std::string& where,
                       bool hasShown) {
        if (!meta)
            return;
        Json fields = *meta;
        fields.erase("subEvents");
        fields.erase("name");
        std::unique_ptr<Event> parsed = EventFromJson(fields, where + ".metadata.cuemark");
        parsed->name = std::move(event.name);
        parsed->subEvents = std::move(event.subEvents);
        event = std::move(*parsed);
        constexpr int64_t kHalfFrame = kTicksPerSecond / 60;
        // A negative duration is shown as 0 long.
        const int64_t shownDuration = std::max<int64_t>(event.duration, 0);
        if (hasShown && (std::llabs(event.start - shown.start) > kHalfFrame ||
                         std::llabs(shownDuration - shown.duration) > kHalfFrame)) {
            event.start = shown.start;
            event.duration = shown.duration;
        }
        auto index = meta->find("index");
        if (index != meta->end() && index->is_number_integer())
            m_places[&event] = index->get<int64_t>();
    }

    void SkipEffects(const Json& item, const std::string& where) {
        if (item.contains("effects") && item["effects"].is_array() && !item["effects"].empty())
            Warn(Describe(item, where) + ": " + std::to_string(item["effects"].size()) +
                 " effect(s) skipped");
    }

    // Markers of an item become sub-events of its cuemark. `offset` is where the
    // item's own time 0 lies on the timeline.
    void Markers(const Json& item, Event& into, int64_t offset, const std::string& where) {
        if (!item.contains("markers"))
            return;
        if (!item["markers"].is_array())
            Fail(where + ".markers", "expected an array");
        const Json& markers = item["markers"];
        for (size_t i = 0; i < markers.size(); ++i) {
            const std::string at = where + ".markers[" + std::to_string(i) + "]";
            if (KindOf(markers[i]) != "Marker")
                Fail(at, "expected a Marker");
            std::optional<Range> range = ReadRange(markers[i], "marked_range", at);
            auto event = std::make_unique<Event>();
            event->name = NameOf(markers[i]);
            if (range) {
                event->start = offset + range->start;
                event->duration = range->duration;
            } else {
                event->start = offset;
            }
            if (markers[i].contains("comment") && markers[i]["comment"].is_string())
                event->description = markers[i]["comment"].get<std::string>();
            ApplyMetadata(*event, CuemarkFields(markers[i]), Range{event->start, event->duration},
                          at, true);
            into.subEvents.push_back(std::move(event));
        }
    }

    // The length of an item in its parent's time frame.
    int64_t Length(const Json& item, const std::string& where, int depth) {
        if (depth > kMaxDepth)
            Fail(where, "nested deeper than " + std::to_string(kMaxDepth) + " levels");
        if (std::optional<Range> range = ReadRange(item, "source_range", where))
            return range->duration;
        const std::string kind = KindOf(item);
        if (kind == "Clip") {
            const Json* reference = nullptr;
            if (item.contains("media_reference") && item["media_reference"].is_object())
                reference = &item["media_reference"];
            if (item.contains("media_references") && item["media_references"].is_object()) {
                const std::string key = item.value("active_media_reference_key", "DEFAULT_MEDIA");
                auto it = item["media_references"].find(key);
                if (it != item["media_references"].end() && it->is_object())
                    reference = &*it;
            }
            if (reference)
                if (std::optional<Range> range = ReadRange(*reference, "available_range", where))
                    return range->duration;
            Warn(Describe(item, where) + ": no source or available range, taken as 0 long");
            return 0;
        }
        const Json& children = Children(item, where);
        int64_t total = 0;
        for (size_t i = 0; i < children.size(); ++i) {
            const std::string kindOf = KindOf(children[i]);
            if (kindOf == "Transition")
                continue;
            const int64_t length =
                Length(children[i], where + ".children[" + std::to_string(i) + "]", depth + 1);
            total = kind == "Stack" ? std::max(total, length) : total + length;
        }
        return total;
    }

    // The items of a Stack (all starting at its time 0) or of a Track (one after
    // another) become sub-events of `into`; `offset` is where the composition's
    // time 0 lies on the timeline.
    void Contents(const Json& composition, Event& into, int64_t offset, const std::string& where,
                  int depth) {
        if (depth > kMaxDepth)
            Fail(where, "nested deeper than " + std::to_string(kMaxDepth) + " levels");
        SkipEffects(composition, where);
        Markers(composition, into, offset, where);
        const bool isStack = KindOf(composition) == "Stack";
        const Json& children = Children(composition, where);
        int64_t cursor = 0;
        for (size_t i = 0; i < children.size(); ++i) {
            const Json& item = children[i];
            const std::string at = where + ".children[" + std::to_string(i) + "]";
            const std::string kind = KindOf(item);
            if (kind == "Transition") {
                Warn(Describe(item, at) + ": transition skipped");
                continue;
            }
            if (isStack && kind == "Track") {
                // A lane: its items belong to the cuemark of the Stack.
                const std::optional<Range> range = ReadRange(item, "source_range", at);
                Contents(item, into, offset - (range ? range->start : 0), at, depth + 1);
                continue;
            }
            const int64_t position = offset + (isStack ? 0 : cursor);
            const int64_t length = Length(item, at, depth + 1);
            if (!isStack)
                cursor += length;
            if (kind == "Gap")
                continue;
            if (kind != "Clip" && kind != "Stack" && kind != "Track") {
                Warn(Describe(item, at) + ": not a clip, gap, track or stack; skipped");
                continue;
            }
            const std::optional<Range> range = ReadRange(item, "source_range", at);
            const int64_t inner = position - (range ? range->start : 0);
            auto event = std::make_unique<Event>();
            event->name = NameOf(item);
            event->start = position;
            event->duration = length;
            if (kind == "Clip") {
                SkipEffects(item, at);
                Markers(item, *event, inner, at);
            } else {
                Contents(item, *event, inner, at, depth + 1);
            }
            ApplyMetadata(*event, CuemarkFields(item), Range{position, length}, at, true);
            FinishContainer(*event);
            into.subEvents.push_back(std::move(event));
        }
    }

    // Puts sub-events back into their list order when every one knows its
    // place, else into start order, and allows overlap where they overlap.
    void FinishContainer(Event& event) {
        auto& subs = event.subEvents;
        const bool allPlaced = std::all_of(subs.begin(), subs.end(), [&](const auto& sub) {
            return m_places.count(sub.get()) != 0;
        });
        if (allPlaced)
            std::stable_sort(subs.begin(), subs.end(), [&](const auto& a, const auto& b) {
                return m_places[a.get()] < m_places[b.get()];
            });
        else
            std::stable_sort(subs.begin(), subs.end(),
                             [](const auto& a, const auto& b) { return a->start < b->start; });
        std::vector<const Event*> list;
        for (const auto& sub : subs)
            list.push_back(sub.get());
        int lanes = 0;
        AssignLanes(list, &lanes);
        if (lanes > 1)
            event.subEventsOverlap = true;
    }

    static Range Extent(const Event& event) {
        if (event.subEvents.empty())
            return Range{event.start, event.duration};
        int64_t first = INT64_MAX;
        int64_t last = INT64_MIN;
        for (const auto& sub : event.subEvents) {
            first = std::min(first, sub->start);
            last = std::max(last, sub->start + sub->duration);
        }
        return Range{first, last - first};
    }

    std::vector<std::string>* m_pWarnings;
    std::map<const Event*, int64_t> m_places;  // place in the sub-event list, from metadata
};

}  // namespace

Json DocumentToOtio(const Document& document) {
    const Event& root = *document.root;
    const int64_t origin = std::min<int64_t>(0, EarliestStart(root));
    return {{"OTIO_SCHEMA", "Timeline.1"},
            {"name", root.name},
            {"global_start_time", RationalTime(origin)},
            {"metadata", CuemarkMetadata(root, -1)},
            {"tracks",
             {{"OTIO_SCHEMA", "Stack.1"},
              {"name", "tracks"},
              {"source_range", nullptr},
              {"children", Lanes(root, origin)},
              {"effects", Json::array()},
              {"markers", Json::array()},
              {"enabled", true},
              {"metadata", Json::object()}}}};
}

Document DocumentFromOtio(const Json& json, std::vector<std::string>* pWarnings) {
    return OtioReader(pWarnings).Read(json);
}

}  // namespace cuemarktool
