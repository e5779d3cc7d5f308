#include "otio_form.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "interchange.h"
#include "json_text.h"

namespace cuemarktool {

namespace {

using Seconds = long double;

// A file can give a time back one tick off (interchange.h): times within this
// many ticks of what an object gives count as unchanged.
constexpr int64_t kTickSlack = 1;

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw FormError(where + ": " + what);
}

Seconds TickSeconds(int64_t ticks) { return (Seconds)ticks / (Seconds)kTicksPerSecond; }

bool Near(int64_t a, int64_t b) {
    return (a > b ? (uint64_t)a - (uint64_t)b : (uint64_t)b - (uint64_t)a) <= (uint64_t)kTickSlack;
}

// ---------------------------------------------------------------- objects

std::string SchemaOf(const Json& object) {
    if (!object.is_object())
        return std::string();
    auto it = object.find("OTIO_SCHEMA");
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "Clip.2" is a "Clip"; the older names of Track and Gap count as those.
std::string SchemaName(const Json& object) {
    std::string schema = SchemaOf(object);
    schema = schema.substr(0, schema.find('.'));
    if (schema == "Sequence")
        return "Track";
    if (schema == "Filler")
        return "Gap";
    return schema;
}

ObjectKind KindOfObject(const Json& object) {
    const std::string name = SchemaName(object);
    if (name == "Timeline")
        return ObjectKind::kTimeline;
    if (name == "Stack")
        return ObjectKind::kStack;
    if (name == "Track") {
        const Json* kind = object.contains("kind") ? &object["kind"] : nullptr;
        if (!kind || *kind == "Video")
            return ObjectKind::kVideoTrack;
        return *kind == "Audio" ? ObjectKind::kAudioTrack : ObjectKind::kTrack;
    }
    if (name == "Clip")
        return ObjectKind::kClip;
    if (name == "Gap")
        return ObjectKind::kGap;
    if (name == "Transition")
        return ObjectKind::kTransition;
    if (name == "Marker")
        return ObjectKind::kMarker;
    return ObjectKind::kOther;
}

const char* DefaultSchema(ObjectKind kind) {
    switch (kind) {
    case ObjectKind::kTimeline: return "Timeline.1";
    case ObjectKind::kStack: return "Stack.1";
    case ObjectKind::kClip: return "Clip.2";
    case ObjectKind::kGap: return "Gap.1";
    case ObjectKind::kTransition: return "Transition.1";
    case ObjectKind::kMarker: return "Marker.2";
    default: return "Track.1";
    }
}

bool HasItemFields(ObjectKind kind) {
    return kind == ObjectKind::kClip || kind == ObjectKind::kGap || IsCompositionKind(kind);
}

const Json* Member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string Describe(const Json& object, const std::string& where) {
    const Json* name = Member(object, "name");
    const std::string text = name && name->is_string() ? name->get<std::string>() : std::string();
    return where + " (" + SchemaOf(object) + (text.empty() ? "" : " \"" + text + "\"") + ")";
}

// The cuemark entry of an object's metadata, or null.
const Json* CuemarkEntry(const Json& object) {
    const Json* metadata = Member(object, "metadata");
    const Json* entry = metadata ? Member(*metadata, "cuemark") : nullptr;
    return entry && entry->is_object() ? entry : nullptr;
}

bool IsLane(const Json& object) {
    const Json* entry = CuemarkEntry(object);
    return entry && entry->contains("lane") && IsTrackKind(KindOfObject(object));
}

bool IsSpacing(const Json& object) {
    const Json* entry = CuemarkEntry(object);
    return entry && entry->contains("spacing") && KindOfObject(object) == ObjectKind::kGap;
}

// ---------------------------------------------------------------- times

struct Time {
    Seconds seconds = 0;
    double rate = kFrameRate;
};

struct Range {
    Time start;
    Time duration;
};

std::optional<Time> ReadTime(const Json& object, const char* key, const std::string& where) {
    const Json* time = Member(object, key);
    if (!time || time->is_null())
        return std::nullopt;
    const std::string at = where + "." + key;
    const Json* value = Member(*time, "value");
    const Json* rate = Member(*time, "rate");
    if (!value || !rate || !IsNumber(*value) || !IsNumber(*rate))
        Fail(at, "expected a RationalTime with a value and a rate");
    const double v = NumberValue(*value);
    const double r = NumberValue(*rate);
    if (!(r > 0) || !std::isfinite(r) || !std::isfinite(v))
        Fail(at, "RationalTime with a rate that is not positive or a value that is not finite");
    const Seconds seconds = (Seconds)v / (Seconds)r;
    if (!(seconds > -9.2e11L && seconds < 9.2e11L))
        Fail(at, "time out of range");
    return Time{seconds, r};
}

std::optional<Range> ReadRange(const Json& object, const char* key, const std::string& where) {
    const Json* range = Member(object, key);
    if (!range || range->is_null())
        return std::nullopt;
    const std::string at = where + "." + key;
    if (!range->is_object() || !range->contains("start_time") || !range->contains("duration"))
        Fail(at, "expected a TimeRange with start_time and duration");
    return Range{*ReadTime(*range, "start_time", at), *ReadTime(*range, "duration", at)};
}

Json TimeJson(Seconds seconds, double rate) {
    return {{"OTIO_SCHEMA", "RationalTime.1"}, {"rate", rate}, {"value", (double)(seconds * rate)}};
}

Json RangeJson(Seconds start, Seconds duration, double rate) {
    return {{"OTIO_SCHEMA", "TimeRange.1"},
            {"duration", TimeJson(duration, rate)},
            {"start_time", TimeJson(start, rate)}};
}

// The media reference a clip shows: the active one of media_references, or
// the older single media_reference.
const Json* ActiveReference(const Json& clip) {
    if (const Json* references = Member(clip, "media_references"); references && references->is_object()) {
        const Json* key = Member(clip, "active_media_reference_key");
        const std::string name = key && key->is_string() ? key->get<std::string>() : "DEFAULT_MEDIA";
        const Json* active = Member(*references, name.c_str());
        return active && active->is_object() ? active : nullptr;
    }
    const Json* reference = Member(clip, "media_reference");
    return reference && reference->is_object() ? reference : nullptr;
}

std::optional<Range> AvailableRange(const Json& clip, const std::string& where) {
    const Json* reference = ActiveReference(clip);
    return reference ? ReadRange(*reference, "available_range", where + ".media_reference")
                     : std::nullopt;
}

// The item's own time at its start: its source range's start, or for a clip
// without one its media's available start.
Seconds InnerStart(const Json& item, ObjectKind kind, const std::string& where) {
    if (std::optional<Range> range = ReadRange(item, "source_range", where))
        return range->start.seconds;
    if (kind == ObjectKind::kClip)
        if (std::optional<Range> available = AvailableRange(item, where))
            return available->start.seconds;
    return 0;
}

// The place of each sub-event, for the order of their list.
bool InStartOrder(const Event& event) {
    for (size_t i = 1; i < event.subEvents.size(); ++i)
        if (event.subEvents[i]->start < event.subEvents[i - 1]->start - kTickSlack)
            return false;
    return true;
}

bool AnyOverlap(const Event& event) {
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (const auto& sub : event.subEvents)
        spans.emplace_back(sub->start, sub->End());
    std::sort(spans.begin(), spans.end());
    int64_t reach = INT64_MIN;
    for (const auto& [start, end] : spans) {
        if (reach != INT64_MIN && start < reach - kTickSlack)
            return true;
        reach = std::max(reach, end);
    }
    return false;
}

// A sub-event is bound to its parent, whose extent then follows it, while it
// lies within the parent's time; an OTIO item may lie outside its parent's
// (which then does not show it).
bool NaturallyBound(const Event& sub, const Event& parent) {
    const auto end = [](const Event& e) { return e.start + std::max<int64_t>(e.duration, 0); };
    return sub.start >= parent.start - kTickSlack && end(sub) <= end(parent) + kTickSlack;
}

// The fields a cuemark keeps of an object: all of it, but the values its
// cuemark holds (a name or comment the library keeps, children and markers,
// which are its sub-events) become empty placeholders where they stood, and
// the "cuemark" entry of its metadata goes.
Json KeptFields(const Json& object, ObjectKind kind) {
    Json fields = object;
    for (const char* text : {"name", "comment"}) {
        if (std::string(text) == "comment" && kind != ObjectKind::kMarker)
            continue;
        Json* value = fields.contains(text) ? &fields[text] : nullptr;
        if (value && value->is_string() && AnsiKeeps(value->get<std::string>()))
            *value = "";
    }
    if (IsCompositionKind(kind) && fields.contains("children") && fields["children"].is_array())
        fields["children"] = Json::array();
    if (HasItemFields(kind) && fields.contains("markers") && fields["markers"].is_array())
        fields["markers"] = Json::array();
    if (fields.contains("metadata") && fields["metadata"].is_object())
        fields["metadata"].erase("cuemark");
    return fields;
}

std::string TextOf(const Json& object, const char* key) {
    const Json* value = Member(object, key);
    return value && value->is_string() ? AnsiKept(value->get<std::string>()) : std::string();
}

// ---------------------------------------------------------------- reading

class OtioReader {
public:
    explicit OtioReader(std::vector<std::string>* pWarnings) : m_pWarnings(pWarnings) {}

    Document Read(const Json& timeline) {
        if (IsCompositionKind(KindOfObject(timeline))) {
            // A file may hold a single stack or track.
            Document document;
            document.root = Item(timeline, 0, "document", 1);
            Bind(*document.root);
            AssignIDs(*document.root);
            return document;
        }
        if (KindOfObject(timeline) != ObjectKind::kTimeline)
            Fail("document", "the top object is " +
                                 (SchemaOf(timeline).empty() ? std::string("not an OTIO object")
                                                             : SchemaOf(timeline)) +
                                 ", not a Timeline");
        Document document;
        document.root = std::make_unique<Event>();
        Event& root = *document.root;
        root.name = TextOf(timeline, "name");
        root.description.clear();
        const std::optional<Time> global = ReadTime(timeline, "global_start_time", "timeline");
        const Seconds origin = global ? global->seconds : 0;
        Json fields = KeptFields(timeline, ObjectKind::kTimeline);
        Seconds length = 0;
        const Json* tracks = Member(timeline, "tracks");
        if (tracks && KindOfObject(*tracks) == ObjectKind::kStack) {
            const std::string at = "timeline.tracks";
            length = Length(*tracks, at, 1);
            const Seconds inner = origin - InnerStart(*tracks, ObjectKind::kStack, at);
            Children(*tracks, inner, false, root, at, 1);
            Markers(*tracks, inner, root, at);
            fields["tracks"] = KeptFields(*tracks, ObjectKind::kStack);
            if (const Json* name = Member(*tracks, "name"))
                fields["tracks"]["name"] = *name;
        } else {
            Warn("timeline.tracks: not a Stack; kept as it stands, with no tracks to show");
        }
        root.start = TicksAt(origin);
        root.duration = TicksAt(origin + length) - root.start;
        Finish(root, timeline, std::move(fields), ObjectKind::kTimeline, "timeline");
        Bind(root);
        AssignIDs(root);
        return document;
    }

private:
    void Warn(const std::string& text) {
        if (m_pWarnings)
            m_pWarnings->push_back(text);
    }

    // The length of an item in its parent's time.
    Seconds Length(const Json& item, const std::string& where, int depth) {
        if (depth > kMaxDepth)
            Fail(where, "nested deeper than " + std::to_string(kMaxDepth) + " levels");
        if (std::optional<Range> range = ReadRange(item, "source_range", where))
            return range->duration.seconds;
        const ObjectKind kind = KindOfObject(item);
        if (kind == ObjectKind::kClip) {
            if (std::optional<Range> available = AvailableRange(item, where))
                return available->duration.seconds;
            Warn(Describe(item, where) + ": no source or available range, taken as 0 long");
            return 0;
        }
        if (!IsCompositionKind(kind))
            return 0;
        const bool isTrack = IsTrackKind(kind);
        Seconds total = 0;
        const Json& children = ChildArray(item, where);
        for (size_t i = 0; i < children.size(); ++i) {
            if (KindOfObject(children[i]) == ObjectKind::kTransition)
                continue;
            const Seconds length =
                Length(children[i], where + ".children[" + std::to_string(i) + "]", depth + 1);
            total = isTrack ? total + length : std::max(total, length);
        }
        return total;
    }

    static const Json& ChildArray(const Json& object, const std::string& where) {
        static const Json kNone = Json::array();
        const Json* children = Member(object, "children");
        if (!children)
            return kNone;
        if (!children->is_array())
            Fail(where + ".children", "expected an array");
        return *children;
    }

    // The items of a Track (one after another) or a Stack (all at its time 0)
    // become sub-events of `into`; `offset` is where the composition's own time
    // 0 lies on the timeline. A lane's items are the container's own.
    void Children(const Json& composition, Seconds offset, bool isTrack, Event& into,
                  const std::string& where, int depth) {
        const Json& children = ChildArray(composition, where);
        Seconds cursor = 0;
        for (size_t i = 0; i < children.size(); ++i) {
            const Json& child = children[i];
            const std::string at = where + ".children[" + std::to_string(i) + "]";
            const Seconds start = offset + cursor;
            if (KindOfObject(child) == ObjectKind::kTransition) {
                into.subEvents.push_back(Transition(child, start, at));
                continue;
            }
            const Seconds length = Length(child, at, depth + 1);
            if (isTrack)
                cursor += length;
            if (IsSpacing(child))
                continue;
            if (IsLane(child)) {
                Lane(child, start, into, at, depth + 1);
                continue;
            }
            into.subEvents.push_back(Item(child, start, at, depth + 1));
        }
    }

    // A lane the writer made for sub-events that a track or stack cannot place
    // itself: its gaps are only spacing.
    void Lane(const Json& track, Seconds start, Event& into, const std::string& where, int depth) {
        const Seconds inner = start - InnerStart(track, ObjectKind::kVideoTrack, where);
        const Json& children = ChildArray(track, where);
        Seconds cursor = 0;
        for (size_t i = 0; i < children.size(); ++i) {
            const Json& child = children[i];
            const std::string at = where + ".children[" + std::to_string(i) + "]";
            if (KindOfObject(child) == ObjectKind::kTransition) {
                into.subEvents.push_back(Transition(child, inner + cursor, at));
                continue;
            }
            const Seconds length = Length(child, at, depth + 1);
            if (KindOfObject(child) != ObjectKind::kGap)
                into.subEvents.push_back(Item(child, inner + cursor, at, depth + 1));
            cursor += length;
        }
        Markers(track, inner, into, where);
    }

    std::unique_ptr<Event> Item(const Json& item, Seconds start, const std::string& where,
                                int depth) {
        ObjectKind kind = KindOfObject(item);
        if (kind == ObjectKind::kTimeline || kind == ObjectKind::kMarker)
            kind = ObjectKind::kOther;
        auto event = std::make_unique<Event>();
        event->name = TextOf(item, "name");
        event->description.clear();
        const Seconds length = Length(item, where, depth);
        event->start = TicksAt(start);
        event->duration = TicksAt(start + length) - event->start;
        if (kind != ObjectKind::kOther) {
            const Seconds inner = start - InnerStart(item, kind, where);
            if (IsCompositionKind(kind))
                Children(item, inner, IsTrackKind(kind), *event, where, depth);
            Markers(item, inner, *event, where);
        }
        Finish(*event, item, KeptFields(item, kind), kind, where);
        return event;
    }

    std::unique_ptr<Event> Transition(const Json& object, Seconds cut, const std::string& where) {
        const std::optional<Time> in = ReadTime(object, "in_offset", where);
        const std::optional<Time> out = ReadTime(object, "out_offset", where);
        auto event = std::make_unique<Event>();
        event->name = TextOf(object, "name");
        event->description.clear();
        event->start = TicksAt(cut - (in ? in->seconds : 0));
        event->duration = TicksAt(cut + (out ? out->seconds : 0)) - event->start;
        Finish(*event, object, KeptFields(object, ObjectKind::kTransition),
               ObjectKind::kTransition, where);
        return event;
    }

    // Markers of an item become its sub-events, after its items. `offset` is
    // where the item's own time 0 lies on the timeline.
    void Markers(const Json& item, Seconds offset, Event& into, const std::string& where) {
        const Json* markers = Member(item, "markers");
        if (!markers || markers->is_null())
            return;
        if (!markers->is_array())
            Fail(where + ".markers", "expected an array");
        for (size_t i = 0; i < markers->size(); ++i) {
            const Json& marker = (*markers)[i];
            const std::string at = where + ".markers[" + std::to_string(i) + "]";
            if (KindOfObject(marker) != ObjectKind::kMarker)
                Fail(at, "expected a Marker");
            std::optional<Range> range = ReadRange(marker, "marked_range", at);
            if (!range)
                range = ReadRange(marker, "range", at);
            auto event = std::make_unique<Event>();
            event->name = TextOf(marker, "name");
            event->description = TextOf(marker, "comment");
            const Seconds start = offset + (range ? range->start.seconds : 0);
            event->start = TicksAt(start);
            event->duration = TicksAt(start + (range ? range->duration.seconds : 0)) - event->start;
            Finish(*event, marker, KeptFields(marker, ObjectKind::kMarker), ObjectKind::kMarker, at);
            into.subEvents.push_back(std::move(event));
        }
    }

    // Gives the cuemark its type, fields and flags, then what the "cuemark"
    // entry of the object's metadata says: a cuemark of the host's own (the
    // entry names its type) is made again from the entry; for an object of
    // OTIO's own the entry holds only what differs from what its structure
    // gives.
    void Finish(Event& event, const Json& object, Json fields, ObjectKind kind,
                const std::string& where) {
        const Json* entry = CuemarkEntry(object);
        if (entry && entry->contains("type")) {
            RestoreHost(event, object, *entry, kind, where);
            return;
        }
        event.type = TypeOfKind(kind);
        event.subEventsOrdered = InStartOrder(event);
        event.subEventsOverlap = AnyOverlap(event);
        std::vector<uint8_t> hostData;
        if (entry) {
            Json given = *entry;
            for (const char* key : {"name", "type", "start", "duration", "subEvents"})
                given.erase(key);
            std::unique_ptr<Event> parsed = EventFromJson(given, where + ".metadata.cuemark");
            auto has = [&](const char* key) { return entry->contains(key); };
            if (has("id"))
                event.id = parsed->id;
            if (has("description"))
                event.description = parsed->description;
            if (has("ordered"))
                event.subEventsOrdered = parsed->subEventsOrdered;
            if (has("overlap"))
                event.subEventsOverlap = parsed->subEventsOverlap;
            if (has("bound")) {
                event.boundToParent = parsed->boundToParent;
                m_boundGiven.insert(&event);
            }
            if (has("inheritTiming"))
                event.inheritTiming = parsed->inheritTiming;
            event.attachedClass = parsed->attachedClass;
            event.links = parsed->links;
            event.children = std::move(parsed->children);
            hostData = parsed->data;
            Place(event, *entry);
        }
        if (!hostData.empty())
            fields["hostData"] = EncodeBase64(hostData);
        event.data = EncodeFields(fields);
        Order(event);
    }

    // A cuemark of the host's own comes back from the entry, which holds every
    // field: its exact ticks win over the times the object shows while the two
    // agree to half a frame (an item moved or trimmed in an editor keeps its
    // new times). What an editor added to the object is kept as its fields.
    void RestoreHost(Event& event, const Json& object, const Json& entry, ObjectKind kind,
                     const std::string& where) {
        Json given = entry;
        given.erase("subEvents");
        given.erase("name");
        std::unique_ptr<Event> parsed = EventFromJson(given, where + ".metadata.cuemark");
        parsed->name = std::move(event.name);
        parsed->subEvents = std::move(event.subEvents);
        const int64_t shownStart = event.start;
        const int64_t shownDuration = event.duration;
        event = std::move(*parsed);
        constexpr int64_t kHalfFrame = kTicksPerSecond / 60;
        // A timeline shows no times of its own.
        if (kind != ObjectKind::kTimeline &&
            (std::llabs(event.start - shownStart) > kHalfFrame ||
             std::llabs(std::max<int64_t>(event.duration, 0) - shownDuration) > kHalfFrame)) {
            event.start = shownStart;
            event.duration = shownDuration;
        }
        Json extra = AddedFields(object, kind);
        if (!extra.empty()) {
            if (!event.data.empty())
                extra["hostData"] = EncodeBase64(event.data);
            event.data = EncodeFields(extra);
        }
        Place(event, entry);
        Order(event);
    }

    // What an object written for a host's cuemark holds beyond what the writer
    // gives every such object.
    static Json AddedFields(const Json& object, ObjectKind kind) {
        static const Json kItem = {{"effects", Json::array()}, {"markers", Json::array()},
                                   {"enabled", true}};
        Json extra = Json::object();
        for (const auto& [key, value] : object.items()) {
            if (key == "name" || key == "source_range" || key == "children" || key == "markers" ||
                key == "global_start_time" || key == "tracks")
                continue;
            if (key == "OTIO_SCHEMA" && value == DefaultSchema(kind))
                continue;
            if (key == "metadata") {
                Json metadata = value;
                if (metadata.is_object())
                    metadata.erase("cuemark");
                if (!metadata.empty())
                    extra["metadata"] = metadata;
                continue;
            }
            if (kItem.contains(key) && kItem[key] == value)
                continue;
            if (kind == ObjectKind::kClip &&
                ((key == "active_media_reference_key" && value == "DEFAULT_MEDIA") ||
                 (key == "media_references" && value.size() == 1 &&
                  SchemaOf(value.value("DEFAULT_MEDIA", Json())) == "MissingReference.1" &&
                  value["DEFAULT_MEDIA"].value("available_range", Json(0)).is_null())))
                continue;
            extra[key] = value;
        }
        return extra;
    }

    void Place(const Event& event, const Json& entry) {
        auto index = entry.find("index");
        if (index != entry.end() && index->is_number_integer())
            m_places[&event] = index->get<int64_t>();
    }

    // Sub-events that all know their place in the list go back there.
    void Order(Event& event) {
        auto& subs = event.subEvents;
        const bool allPlaced = !subs.empty() && std::all_of(subs.begin(), subs.end(), [&](const auto& sub) {
            return m_places.count(sub.get()) != 0;
        });
        if (allPlaced)
            std::stable_sort(subs.begin(), subs.end(), [&](const auto& a, const auto& b) {
                return m_places[a.get()] < m_places[b.get()];
            });
    }

    // Sub-events of OTIO's own types whose entry says nothing of it are bound
    // while they lie within their parent.
    void Bind(Event& event) {
        for (auto& sub : event.subEvents) {
            if (KindOfEvent(*sub) != ObjectKind::kHost && !m_boundGiven.count(sub.get()))
                sub->boundToParent = NaturallyBound(*sub, event);
            Bind(*sub);
        }
    }

    // Cuemarks that no entry gave an ID get one of their own.
    static void AssignIDs(Event& root) {
        int32_t highest = 0;
        std::vector<Event*> all;
        std::vector<Event*> stack = {&root};
        while (!stack.empty()) {
            Event* event = stack.back();
            stack.pop_back();
            all.push_back(event);
            highest = std::max(highest, event->id);
            for (auto& sub : event->subEvents)
                stack.push_back(sub.get());
            for (ChildPlace& place : event->children)
                if (place.own)
                    stack.push_back(place.own.get());
        }
        for (Event* event : all)
            if (event->id == 0)
                event->id = ++highest;
    }

    std::vector<std::string>* m_pWarnings;
    std::map<const Event*, int64_t> m_places;
    std::set<const Event*> m_boundGiven;
};

// ---------------------------------------------------------------- writing

Json MissingReference() {
    return {{"OTIO_SCHEMA", "MissingReference.1"},
            {"metadata", Json::object()},
            {"name", ""},
            {"available_range", nullptr},
            {"available_image_bounds", nullptr}};
}

// The length of a TimeRange as the reader computes it.
Seconds LengthOf(const Json& range) {
    return (Seconds)NumberValue(range["duration"]["value"]) /
           (Seconds)NumberValue(range["duration"]["rate"]);
}

class OtioWriter {
public:
    OtioWriter(const Document& document, std::vector<std::string>* pWarnings)
        : m_root(*document.root), m_pWarnings(pWarnings) {
        ForEachSubEvent(m_root, [&](const Event& event, int) {
            Referenced(event);
            for (const auto& sub : event.subEvents)
                m_parents[sub.get()] = &event;
        });
    }

    Json Write() {
        if (IsCompositionKind(KindOfEvent(m_root))) {
            Seconds length = 0;
            return OtioItem(m_root, KindOfEvent(m_root), TickSeconds(m_root.start), kFrameRate, -1,
                            &length);
        }
        if (KindOfEvent(m_root) != ObjectKind::kTimeline)
            return HostTimeline();
        Json fields = FieldsOf(m_root);
        Json timeline = Object(m_root, fields, ObjectKind::kTimeline);
        const std::optional<Time> global =
            ReadTime(fields, "global_start_time", "timeline");
        Seconds origin = global ? global->seconds : 0;
        if (!Near(TicksAt(origin), m_root.start)) {
            origin = TickSeconds(m_root.start);
            timeline["global_start_time"] = TimeJson(origin, global ? global->rate : kFrameRate);
        }
        const double rate = global ? global->rate : kFrameRate;
        m_origin = origin;
        const Json* kept = Member(fields, "tracks");
        if (kept && KindOfObject(*kept) != ObjectKind::kStack && !HasItems(m_root)) {
            timeline["tracks"] = *kept;
        } else {
            Json stackFields = kept && KindOfObject(*kept) == ObjectKind::kStack
                                   ? *kept
                                   : Json{{"OTIO_SCHEMA", "Stack.1"}, {"name", "tracks"}};
            Json stack = Object(m_root, stackFields, ObjectKind::kStack);
            stack["name"] = stackFields.value("name", Json(""));
            stack["metadata"] = stackFields.value("metadata", Json::object());
            const std::optional<Range> range = ReadRange(stackFields, "source_range", "tracks");
            const Seconds inner = origin - (range ? range->start.seconds : 0);
            bool indexed = false;
            Seconds content = 0;
            stack["children"] = Composition(m_root, inner, false, rate, &indexed, &content);
            SetMarkers(stack, MarkerList(m_root, inner, rate, indexed, stackFields));
            timeline["tracks"] = stack;
        }
        AddEntry(timeline, m_root, -1);
        return timeline;
    }

private:
    void Warn(const Event& event, const std::string& text) {
        if (m_pWarnings)
            m_pWarnings->push_back("cuemark " + std::to_string(event.id) + " \"" + event.name +
                                   "\": " + text);
    }

    void Referenced(const Event& event) {
        for (int32_t id : event.links)
            m_referenced.insert(id);
        for (const ChildPlace& place : event.children) {
            if (place.kind == ChildPlace::Kind::kShared)
                m_referenced.insert(place.refID);
            if (place.own)
                ForEachSubEvent(*place.own, [&](const Event& e, int) { Referenced(e); });
        }
    }

    static bool HasItems(const Event& event) {
        return std::any_of(event.subEvents.begin(), event.subEvents.end(), [](const auto& sub) {
            return KindOfEvent(*sub) != ObjectKind::kMarker;
        });
    }

    // The object from the cuemark's fields, with its name; a placeholder left
    // where the cuemark's name stood takes it back, a name the library could not
    // hold comes back as it was while the cuemark's name is still what the
    // library made of it.
    static Json Object(const Event& event, const Json& fields, ObjectKind kind) {
        Json object = fields;
        object.erase("hostData");
        if (!object.contains("OTIO_SCHEMA"))
            object["OTIO_SCHEMA"] = DefaultSchema(kind);
        const Json* name = Member(fields, "name");
        const bool keep = name && !name->is_string() ? event.name.empty()
                          : name ? !name->get<std::string>().empty() &&
                                       AnsiKept(name->get<std::string>()) == event.name
                                 : false;
        if (!keep)
            object["name"] = event.name;
        return object;
    }

    // What the model keeps that the object has no place for, as the "cuemark"
    // entry of its metadata.
    void AddEntry(Json& object, const Event& event, int index) {
        const ObjectKind kind = KindOfEvent(event);
        Json entry = Json::object();
        if (m_referenced.count(event.id))
            entry["id"] = event.id;
        if (kind != ObjectKind::kMarker && !event.description.empty())
            entry["description"] = event.description;
        if (event.subEventsOrdered != InStartOrder(event))
            entry["ordered"] = event.subEventsOrdered;
        if (event.subEventsOverlap != AnyOverlap(event))
            entry["overlap"] = event.subEventsOverlap;
        const auto parent = m_parents.find(&event);
        if (event.boundToParent !=
            (parent == m_parents.end() || NaturallyBound(event, *parent->second)))
            entry["bound"] = event.boundToParent;
        if (event.inheritTiming)
            entry["inheritTiming"] = true;
        const std::vector<uint8_t> data = HostData(event);
        if (!data.empty())
            entry["data"] = EncodeBase64(data);
        if (!event.attachedClass.empty())
            entry["attached"] = event.attachedClass;
        const Json json = EventToJson(event);
        if (!event.links.empty())
            entry["links"] = json["links"];
        if (!event.children.empty())
            entry["children"] = json["children"];
        if (index >= 0)
            entry["index"] = index;
        if (entry.empty())
            return;
        if (!object.contains("metadata") || !object["metadata"].is_object())
            object["metadata"] = Json::object();
        object["metadata"]["cuemark"] = entry;
    }

    // The host's own data: what the fields block carries beside the fields, or
    // the whole data block when it holds none.
    static std::vector<uint8_t> HostData(const Event& event) {
        std::optional<Json> fields = DecodeFields(event.data);
        if (!fields)
            return event.data;
        const Json* host = Member(*fields, "hostData");
        return host && host->is_string() ? DecodeBase64(host->get<std::string>())
                                         : std::vector<uint8_t>();
    }

    // The items of a track one after another from `offset`, with a gap where a
    // cuemark starts later than the end of the one before; the items of a stack
    // at `offset`, and those a stack cannot place there on lanes. Gives the
    // content's length in *pLength; *pIndexed tells whether the items carry
    // their places in the list (they then all do, markers too).
    Json Composition(const Event& event, Seconds offset, bool isTrack, double rate, bool* pIndexed,
                     Seconds* pLength) {
        Json children = Json::array();
        std::vector<std::pair<const Event*, int>> lanes;
        for (size_t i = 0; i < event.subEvents.size(); ++i) {
            const Event& sub = *event.subEvents[i];
            const ObjectKind kind = KindOfEvent(sub);
            if (kind == ObjectKind::kMarker)
                continue;
            if (!isTrack && kind != ObjectKind::kTransition &&
                (kind == ObjectKind::kHost || !Near(sub.start, TicksAt(offset))))
                lanes.emplace_back(&sub, (int)i);
        }
        *pIndexed = !lanes.empty();
        Seconds cursor = 0;
        Seconds longest = 0;
        for (size_t i = 0; i < event.subEvents.size(); ++i) {
            const Event& sub = *event.subEvents[i];
            const ObjectKind kind = KindOfEvent(sub);
            if (kind == ObjectKind::kMarker ||
                std::any_of(lanes.begin(), lanes.end(), [&](const auto& l) { return l.first == &sub; }))
                continue;
            const int index = *pIndexed ? (int)i : -1;
            if (kind == ObjectKind::kTransition) {
                children.push_back(TransitionObject(sub, offset + cursor, rate, index));
                continue;
            }
            if (isTrack) {
                const int64_t due = TicksAt(offset + cursor);
                if (sub.start > due + kTickSlack) {
                    children.push_back(Spacing(TickSeconds(sub.start - due), rate));
                    cursor += LengthOf(children.back()["source_range"]);
                } else if (sub.start < due - kTickSlack) {
                    Warn(sub, "starts before the end of the item before it in its track; "
                              "written after it");
                }
            }
            Seconds length = 0;
            children.push_back(Item(sub, offset + cursor, rate, index, &length));
            if (isTrack)
                cursor += length;
            else
                longest = std::max(longest, length);
        }
        if (!lanes.empty())
            for (Json& lane : Lanes(event, lanes, offset, rate))
                children.push_back(std::move(lane));
        *pLength = isTrack ? cursor : longest;
        return children;
    }

    Json Spacing(Seconds length, double rate) {
        return {{"OTIO_SCHEMA", "Gap.1"},
                {"metadata", {{"cuemark", {{"spacing", true}}}}},
                {"name", ""},
                {"source_range", RangeJson(0, length, rate)},
                {"effects", Json::array()},
                {"markers", Json::array()},
                {"enabled", true}};
    }

    // Sub-events on lanes, each lane a Track starting at `offset`, with gaps
    // before the sub-events that start later than the end of the one before.
    std::vector<Json> Lanes(const Event& event, const std::vector<std::pair<const Event*, int>>& subs,
                            Seconds offset, double rate) {
        std::vector<const Event*> events;
        for (const auto& sub : subs)
            events.push_back(sub.first);
        int laneCount = 0;
        const std::vector<int> lanes = AssignLanes(events, &laneCount);
        std::vector<Json> tracks;
        for (int lane = 0; lane < laneCount; ++lane) {
            std::vector<size_t> onLane;
            for (size_t i = 0; i < subs.size(); ++i)
                if (lanes[i] == lane)
                    onLane.push_back(i);
            std::stable_sort(onLane.begin(), onLane.end(), [&](size_t a, size_t b) {
                return subs[a].first->start < subs[b].first->start;
            });
            Json items = Json::array();
            Seconds cursor = 0;
            for (size_t i : onLane) {
                const Event& sub = *subs[i].first;
                const int64_t due = TicksAt(offset + cursor);
                if (KindOfEvent(sub) != ObjectKind::kTransition && sub.start > due) {
                    items.push_back(Spacing(TickSeconds(sub.start - due), rate));
                    cursor += LengthOf(items.back()["source_range"]);
                }
                Seconds length = 0;
                items.push_back(Item(sub, offset + cursor, rate, subs[i].second, &length));
                cursor += length;
            }
            tracks.push_back({{"OTIO_SCHEMA", "Track.1"},
                              {"metadata", {{"cuemark", {{"lane", lane}}}}},
                              {"name", event.name + " / lane " + std::to_string(lane + 1)},
                              {"source_range", nullptr},
                              {"effects", Json::array()},
                              {"markers", Json::array()},
                              {"enabled", true},
                              {"children", items},
                              {"kind", "Video"}});
        }
        return tracks;
    }

    // A sub-event of a composition at `start` on the timeline; its length in
    // the composition's time goes to *pLength.
    Json Item(const Event& event, Seconds start, double rate, int index, Seconds* pLength) {
        const ObjectKind kind = KindOfEvent(event);
        const bool leafOnly = kind == ObjectKind::kClip || kind == ObjectKind::kGap;
        const bool itemsOnLeaf =
            leafOnly && std::any_of(event.subEvents.begin(), event.subEvents.end(),
                                    [](const auto& sub) { return KindOfEvent(*sub) != ObjectKind::kMarker; });
        if (kind == ObjectKind::kOther) {
            Json object = Object(event, FieldsOf(event), kind);
            if (!event.subEvents.empty())
                Warn(event, "an object of an unknown schema keeps no sub-events; they are left out");
            AddEntry(object, event, index);
            *pLength = 0;
            return object;
        }
        if (kind == ObjectKind::kTransition) {
            *pLength = 0;
            return TransitionObject(event, start, rate, index);
        }
        if (kind == ObjectKind::kHost || kind == ObjectKind::kTimeline || itemsOnLeaf)
            return HostItem(event, index, pLength);
        return OtioItem(event, kind, start, rate, index, pLength);
    }

    Json OtioItem(const Event& event, ObjectKind kind, Seconds start, double rate, int index,
                  Seconds* pLength) {
        const Json fields = FieldsOf(event);
        Json object = Object(event, fields, kind);
        const bool fresh = !fields.contains("OTIO_SCHEMA");
        if (fresh) {
            object["source_range"] = nullptr;
            if (kind == ObjectKind::kClip) {
                object["media_references"] = {{"DEFAULT_MEDIA", MissingReference()}};
                object["active_media_reference_key"] = "DEFAULT_MEDIA";
            }
            object["effects"] = Json::array();
            object["markers"] = Json::array();
            object["enabled"] = true;
        }
        if (kind == ObjectKind::kVideoTrack || kind == ObjectKind::kAudioTrack)
            if (object.value("kind", Json("Video")) != (kind == ObjectKind::kAudioTrack ? "Audio" : "Video") ||
                fresh)
                object["kind"] = kind == ObjectKind::kAudioTrack ? "Audio" : "Video";
        const std::optional<Range> range = ReadRange(object, "source_range", "fields");
        if (range)
            rate = range->duration.rate;
        std::optional<Range> available;
        if (kind == ObjectKind::kClip)
            available = AvailableRange(object, "fields");
        const Seconds innerStart = range ? range->start.seconds : available ? available->start.seconds : 0;
        const Seconds inner = start - innerStart;
        Seconds length = range ? range->duration.seconds : available ? available->duration.seconds : 0;
        bool indexed = false;
        if (IsCompositionKind(kind)) {
            Seconds content = 0;
            object["children"] = Composition(event, inner, IsTrackKind(kind), rate, &indexed, &content);
            if (!range)
                length = content;
        }
        if (!Near(TicksAt(start + length), event.End())) {
            length = TickSeconds(event.End() - TicksAt(start));
            if (range)
                object["source_range"]["duration"] = TimeJson(length, range->duration.rate);
            else
                object["source_range"] = RangeJson(innerStart, length, rate);
        }
        SetMarkers(object, MarkerList(event, inner, rate, indexed, object));
        AddEntry(object, event, index);
        *pLength = length;
        return object;
    }

    // Markers go where the object had them, or are added when there are some.
    static void SetMarkers(Json& object, Json markers) {
        if (object.contains("markers") || (markers.is_array() && !markers.empty()))
            object["markers"] = std::move(markers);
    }

    Json MarkerList(const Event& event, Seconds offset, double rate, bool indexed,
                    const Json& fields) {
        Json markers = Json::array();
        for (size_t i = 0; i < event.subEvents.size(); ++i)
            if (KindOfEvent(*event.subEvents[i]) == ObjectKind::kMarker)
                markers.push_back(MarkerObject(*event.subEvents[i], offset, rate,
                                               indexed ? (int)i : -1));
        const Json* kept = Member(fields, "markers");
        return markers.empty() && kept && kept->is_null() ? Json(nullptr) : markers;
    }

    Json MarkerObject(const Event& event, Seconds offset, double rate, int index) {
        const Json fields = FieldsOf(event);
        Json object = Object(event, fields, ObjectKind::kMarker);
        const Json* comment = Member(fields, "comment");
        const bool keep = comment ? (comment->is_string()
                                         ? !comment->get<std::string>().empty() &&
                                               AnsiKept(comment->get<std::string>()) == event.description
                                         : event.description.empty())
                                  : event.description.empty();
        if (!keep)
            object["comment"] = event.description;
        const char* key = fields.contains("range") && !fields.contains("marked_range") ? "range"
                                                                                     : "marked_range";
        const std::optional<Range> range = ReadRange(fields, key, "fields");
        const Seconds start = offset + (range ? range->start.seconds : 0);
        const Seconds end = start + (range ? range->duration.seconds : 0);
        if (!range || !Near(TicksAt(start), event.start) || !Near(TicksAt(end), event.End())) {
            const double at = range ? range->start.rate : rate;
            object[key] = {{"OTIO_SCHEMA", "TimeRange.1"},
                           {"duration", TimeJson(TickSeconds(event.duration), range ? range->duration.rate : at)},
                           {"start_time", TimeJson(TickSeconds(event.start) - offset, at)}};
        }
        AddEntry(object, event, index);
        return object;
    }

    Json TransitionObject(const Event& event, Seconds cut, double rate, int index) {
        const Json fields = FieldsOf(event);
        Json object = Object(event, fields, ObjectKind::kTransition);
        const std::optional<Time> in = ReadTime(fields, "in_offset", "fields");
        const std::optional<Time> out = ReadTime(fields, "out_offset", "fields");
        const Seconds before = in ? in->seconds : 0;
        const Seconds after = out ? out->seconds : 0;
        if (!Near(TicksAt(cut - before), event.start) || !Near(TicksAt(cut + after), event.End())) {
            const int64_t at = TicksAt(cut);
            object["in_offset"] = TimeJson(TickSeconds(at - event.start), in ? in->rate : rate);
            object["out_offset"] = TimeJson(TickSeconds(event.End() - at), out ? out->rate : rate);
        }
        if (!fields.contains("OTIO_SCHEMA")) {
            object["transition_type"] = "SMPTE_Dissolve";
            object["parameters"] = Json::object();
        }
        if (!event.subEvents.empty())
            Warn(event, "a transition keeps no sub-events; they are left out");
        AddEntry(object, event, index);
        return object;
    }

    // ------------------------------------------------- the host's own cuemarks

    // Every field of the cuemark but its name and sub-events, its place in its
    // parent's list, under "cuemark".
    static Json HostEntry(const Event& event, int index) {
        Json fields = EventToJson(event);
        fields.erase("name");
        fields.erase("subEvents");
        fields["data"] = EncodeBase64(HostData(event));
        if (index >= 0)
            fields["index"] = index;
        return {{"cuemark", fields}};
    }

    // A host's cuemark: with sub-events a Stack whose lanes hold them, in the
    // timeline's own time; without, a Clip with a missing media reference.
    Json HostItem(const Event& event, int index, Seconds* pLength) {
        const Seconds length = TickSeconds(std::max<int64_t>(event.duration, 0));
        const Json range = RangeJson(TickSeconds(event.start) - m_origin, length, kFrameRate);
        Json object;
        if (!event.subEvents.empty()) {
            std::vector<std::pair<const Event*, int>> subs;
            for (size_t i = 0; i < event.subEvents.size(); ++i)
                subs.emplace_back(event.subEvents[i].get(), (int)i);
            object = {{"OTIO_SCHEMA", "Stack.1"},
                      {"metadata", HostEntry(event, index)},
                      {"name", event.name},
                      {"source_range", range},
                      {"effects", Json::array()},
                      {"markers", Json::array()},
                      {"enabled", true},
                      {"children", Lanes(event, subs, m_origin, kFrameRate)}};
        } else {
            object = {{"OTIO_SCHEMA", "Clip.2"},
                      {"metadata", HostEntry(event, index)},
                      {"name", event.name},
                      {"source_range", range},
                      {"effects", Json::array()},
                      {"markers", Json::array()},
                      {"enabled", true},
                      {"media_references", {{"DEFAULT_MEDIA", MissingReference()}}},
                      {"active_media_reference_key", "DEFAULT_MEDIA"}};
        }
        if (std::optional<Json> added = DecodeFields(event.data))
            Overlay(object, *added);
        *pLength = length;
        return object;
    }

    // What an editor added to an object written for a host's cuemark.
    static void Overlay(Json& object, const Json& added) {
        for (const auto& [key, value] : added.items()) {
            if (key == "hostData")
                continue;
            if (key == "metadata" && value.is_object()) {
                for (const auto& [k, v] : value.items())
                    object["metadata"][k] = v;
            } else {
                object[key] = value;
            }
        }
    }

    Json HostTimeline() {
        int64_t earliest = 0;
        ForEachSubEvent(m_root, [&](const Event& event, int) { earliest = std::min(earliest, event.start); });
        m_origin = TickSeconds(earliest);
        std::vector<std::pair<const Event*, int>> subs;
        for (size_t i = 0; i < m_root.subEvents.size(); ++i)
            subs.emplace_back(m_root.subEvents[i].get(), (int)i);
        Json entry = HostEntry(m_root, -1);
        Json timeline = {{"OTIO_SCHEMA", "Timeline.1"},
                         {"metadata", entry},
                         {"name", m_root.name},
                         {"global_start_time", TimeJson(m_origin, kFrameRate)},
                         {"tracks",
                          {{"OTIO_SCHEMA", "Stack.1"},
                           {"metadata", Json::object()},
                           {"name", "tracks"},
                           {"source_range", nullptr},
                           {"effects", Json::array()},
                           {"markers", Json::array()},
                           {"enabled", true},
                           {"children", Lanes(m_root, subs, m_origin, kFrameRate)}}}};
        if (std::optional<Json> added = DecodeFields(m_root.data))
            Overlay(timeline, *added);
        return timeline;
    }

    const Event& m_root;
    std::vector<std::string>* m_pWarnings;
    std::set<int32_t> m_referenced;
    std::map<const Event*, const Event*> m_parents;
    Seconds m_origin = 0;  // the time frame of the host's own cuemarks
};

}  // namespace

Json DocumentToOtio(const Document& document, std::vector<std::string>* pWarnings) {
    return OtioWriter(document, pWarnings).Write();
}

std::string DocumentToOtioText(const Document& document, std::vector<std::string>* pWarnings) {
    return WriteJsonText(DocumentToOtio(document, pWarnings), 4) + "\n";
}

Document DocumentFromOtio(const Json& json, std::vector<std::string>* pWarnings) {
    return OtioReader(pWarnings).Read(json);
}

}  // namespace cuemarktool
