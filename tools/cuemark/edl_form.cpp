#include "edl_form.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "json_text.h"
#include "otio_form.h"

namespace cuemarktool {

namespace {

using Seconds = long double;

// ---------------------------------------------------------------- text

std::string Trim(const std::string& text) {
    const size_t from = text.find_first_not_of(" \t\r\n");
    if (from == std::string::npos)
        return std::string();
    return text.substr(from, text.find_last_not_of(" \t\r\n") - from + 1);
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::string Upper(std::string text) {
    for (char& c : text)
        c = (char)std::toupper((unsigned char)c);
    return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return Upper(text.substr(0, prefix.size())) == prefix;
}

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// ---------------------------------------------------------------- times

int DroppedPerMinute(const EdlRate& rate) { return rate.drop ? rate.base / 15 : 0; }

Json Time(int64_t frames, const EdlRate& rate) {
    return {{"OTIO_SCHEMA", "RationalTime.1"}, {"rate", rate.Value()}, {"value", (double)frames}};
}

Json Range(int64_t start, int64_t duration, const EdlRate& rate) {
    return {{"OTIO_SCHEMA", "TimeRange.1"},
            {"duration", Time(duration, rate)},
            {"start_time", Time(start, rate)}};
}

// Seconds of a RationalTime in a document this form wrote or OTIO holds.
Seconds SecondsOf(const Json& time) {
    if (!time.is_object() || !IsNumber(time.value("value", Json())) ||
        !IsNumber(time.value("rate", Json())) || !(NumberValue(time["rate"]) > 0))
        return 0;
    return (Seconds)NumberValue(time["value"]) / (Seconds)NumberValue(time["rate"]);
}

int64_t FramesOf(Seconds seconds, const EdlRate& rate) {
    return (int64_t)std::llroundl(seconds * rate.num / rate.den);
}

const Json* Member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string SchemaName(const Json& object) {
    const Json* schema = Member(object, "OTIO_SCHEMA");
    std::string name = schema && schema->is_string() ? schema->get<std::string>() : std::string();
    name = name.substr(0, name.find('.'));
    return name == "Sequence" ? "Track" : name == "Filler" ? "Gap" : name;
}

// The array under `key`, or an empty one.
const Json& ArrayOf(const Json& object, const char* key) {
    static const Json kEmpty = Json::array();
    const Json* value = Member(object, key);
    return value && value->is_array() ? *value : kEmpty;
}

std::string StringOf(const Json& object, const char* key) {
    const Json* value = Member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// ---------------------------------------------------------------- reading

struct Loc {
    int64_t record;
    std::string word;    // the colour as the list gives it ("RED", "ResolveColorBlue"), or none
    std::string colour;  // as a marker's colour
    std::string text;
};

struct Event {
    int line = 0;
    std::string reel;
    std::vector<std::string> channels;  // "V", "A1", "A2", ...
    std::string edit = "C";             // C, D or Wnnn
    int64_t transition = 0;
    int64_t srcIn = 0, srcOut = 0, recIn = 0, recOut = 0;
    std::string fromName, toName, sourceFile;
    std::vector<std::string> comments;
    std::vector<Loc> locs;
    bool hasSpeed = false;
    double speed = 0;
};

// "V", "A", "A2", "AA", "B", "AA/V", "A2/V" as the tracks they name.
bool ParseChannels(const std::string& text, std::vector<std::string>* pTracks) {
    std::vector<std::string> tracks;
    std::stringstream parts(Upper(text));
    for (std::string part; std::getline(parts, part, '/');) {
        if (part == "V")
            tracks.push_back("V");
        else if (part == "A" || part == "A1")
            tracks.push_back("A1");
        else if (part == "AA")
            tracks.insert(tracks.end(), {"A1", "A2"});
        else if (part == "B")
            tracks.insert(tracks.end(), {"V", "A1"});
        else if (part.size() >= 2 && part[0] == 'A' && AllDigits(part.substr(1)))
            tracks.push_back("A" + part.substr(1));
        else
            return false;
    }
    *pTracks = tracks;
    return !tracks.empty();
}

const char* const kColours[] = {"PINK",    "RED",   "ORANGE", "YELLOW", "GREEN", "CYAN",
                                "BLUE",    "PURPLE", "MAGENTA", "BLACK", "WHITE"};

bool IsColour(const std::string& word) {
    return std::find(std::begin(kColours), std::end(kColours), Upper(word)) != std::end(kColours);
}

class EdlReader {
public:
    EdlReader(const EdlReadOptions& options, std::vector<std::string>* pWarnings)
        : m_options(options), m_pWarnings(pWarnings) {}

    Json Read(const std::string& text) {
        std::vector<std::string> lines;
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        // The rate: given, or from the first FCM line.
        bool drop = false;
        bool fcm = false;
        for (const std::string& line : lines)
            if (StartsWith(Trim(line), "FCM:")) {
                drop = IsDrop(line);
                fcm = true;
                break;
            }
        m_rate = ParseEdlRate(m_options.rate.empty() ? (drop ? "29.97" : "30") : m_options.rate, drop);
        m_countsFrames = fcm ? (m_rate.drop ? "DROP FRAME" : "NON-DROP FRAME") : "";
        for (size_t i = 0; i < lines.size(); ++i)
            Line(Trim(lines[i]), (int)i + 1);
        if (m_events.empty())
            throw FormError("no event line: not a CMX 3600 EDL");
        return Timeline();
    }

private:
    void Warn(int line, const std::string& text) {
        if (m_pWarnings)
            m_pWarnings->push_back("line " + std::to_string(line) + ": " + text);
    }

    static bool IsDrop(const std::string& line) {
        const std::string upper = Upper(line);
        return upper.find("NON") == std::string::npos && upper.find("DROP") != std::string::npos;
    }

    void Line(const std::string& line, int number) {
        if (line.empty())
            return;
        if (StartsWith(line, "TITLE:")) {
            m_title = Trim(line.substr(6));
            return;
        }
        if (StartsWith(line, "FCM:")) {
            const bool drop = IsDrop(line);
            const bool can = m_rate.den == 1001 && (m_rate.base == 30 || m_rate.base == 60);
            if (drop && !can)
                Warn(number, "drop-frame timecode exists only at 29.97 and 59.94 frames a "
                             "second; read as non-drop");
            m_rate.drop = drop && can;
            return;
        }
        if (line[0] == '*') {
            Comment(Trim(line.substr(1)), number);
            return;
        }
        const std::vector<std::string> words = Words(line);
        if (Upper(words[0]) == "M2") {
            Speed(words, number);
            return;
        }
        if (AllDigits(words[0])) {
            EventLine(words, number);
            return;
        }
        Warn(number, "not a line of a CMX 3600 EDL; left out: " + line.substr(0, 60));
    }

    void EventLine(const std::vector<std::string>& words, int number) {
        Event event;
        event.line = number;
        const bool transition = words.size() >= 4 &&
                                (Upper(words[3]) == "D" || (Upper(words[3])[0] == 'W' &&
                                                            AllDigits(words[3].substr(1))));
        const size_t need = transition ? 9 : 8;
        if (words.size() != need) {
            Warn(number, "an event line needs " + std::to_string(need) + " fields, this has " +
                             std::to_string(words.size()) + "; left out");
            return;
        }
        event.reel = words[1];
        if (!ParseChannels(words[2], &event.channels)) {
            Warn(number, "\"" + words[2] + "\" is not a channel (V, A, A2, AA, B, AA/V); left out");
            return;
        }
        event.edit = Upper(words[3]);
        if (!transition && event.edit != "C") {
            Warn(number, "edit \"" + words[3] + "\" is not a cut, dissolve or wipe; left out");
            return;
        }
        if (transition) {
            if (!AllDigits(words[4]) || words[4].size() > 6) {
                Warn(number, "\"" + words[4] + "\" is not a transition length in frames; left out");
                return;
            }
            event.transition = std::stoll(words[4]);
        }
        int64_t* times[] = {&event.srcIn, &event.srcOut, &event.recIn, &event.recOut};
        for (size_t k = 0; k < 4; ++k) {
            bool good = false;
            *times[k] = TimecodeFrames(words[need - 4 + k], m_rate, &good);
            if (!good) {
                Warn(number, "\"" + words[need - 4 + k] + "\" is not a timecode; left out");
                return;
            }
        }
        if (event.recOut < event.recIn) {
            Warn(number, "the out point lies before the in point; left out");
            return;
        }
        m_events.push_back(event);
    }

    void Speed(const std::vector<std::string>& words, int number) {
        char* end = nullptr;
        const double speed = words.size() >= 3 ? std::strtod(words[2].c_str(), &end) : 0;
        if (words.size() < 3 || *end != '\0' || !std::isfinite(speed)) {
            Warn(number, "an M2 line needs a reel and a speed in frames a second; left out");
            return;
        }
        if (m_events.empty() || m_events.back().reel != words[1]) {
            Warn(number, "an M2 line for reel " + words[1] + " follows no event of that reel; left out");
            return;
        }
        m_events.back().hasSpeed = true;
        m_events.back().speed = speed;
    }

    void Comment(const std::string& text, int number) {
        if (m_events.empty()) {
            m_header.push_back(text);
            return;
        }
        Event& event = m_events.back();
        auto value = [&](size_t from) { return Trim(text.substr(from)); };
        if (StartsWith(text, "FROM CLIP NAME:")) {
            event.fromName = value(15);
        } else if (StartsWith(text, "TO CLIP NAME:")) {
            event.toName = value(13);
        } else if (StartsWith(text, "SOURCE FILE:")) {
            event.sourceFile = value(12);
        } else if (StartsWith(text, "LOC:")) {
            const std::vector<std::string> words = Words(text.substr(4));
            bool good = false;
            const int64_t at = words.empty() ? 0 : TimecodeFrames(words[0], m_rate, &good);
            if (!good) {
                Warn(number, "a LOC comment needs a record timecode; kept as a comment");
                event.comments.push_back(text);
                return;
            }
            Loc loc{at, "", "RED", ""};
            std::string rest = Trim(text.substr(text.find(words[0]) + words[0].size()));
            if (words.size() > 1 && (IsColour(words[1]) || StartsWith(words[1], "RESOLVECOLOR"))) {
                loc.word = words[1];
                const std::string named = StartsWith(words[1], "RESOLVECOLOR")
                                              ? Upper(words[1].substr(12))
                                              : Upper(words[1]);
                if (IsColour(named))
                    loc.colour = named;
                rest = Trim(rest.substr(words[1].size()));
            }
            loc.text = rest;
            event.locs.push_back(loc);
        } else {
            event.comments.push_back(text);
        }
    }

    Json Clip(const Event& event, const std::string& name) const {
        Json reference = event.sourceFile.empty()
                             ? Json{{"OTIO_SCHEMA", "MissingReference.1"},
                                    {"metadata", Json::object()},
                                    {"name", ""},
                                    {"available_range", nullptr},
                                    {"available_image_bounds", nullptr}}
                             : Json{{"OTIO_SCHEMA", "ExternalReference.1"},
                                    {"metadata", Json::object()},
                                    {"name", ""},
                                    {"available_range", nullptr},
                                    {"available_image_bounds", nullptr},
                                    {"target_url", event.sourceFile}};
        Json effects = Json::array();
        if (event.hasSpeed) {
            const bool freeze = event.speed == 0;
            effects.push_back({{"OTIO_SCHEMA", freeze ? "FreezeFrame.1" : "LinearTimeWarp.1"},
                               {"metadata", Json::object()},
                               {"name", ""},
                               {"effect_name", freeze ? "FreezeFrame" : "LinearTimeWarp"},
                               {"time_scalar", event.speed / m_rate.base}});
        }
        Json markers = Json::array();
        for (const Loc& loc : event.locs)
            markers.push_back({{"OTIO_SCHEMA", "Marker.2"},
                               {"metadata", {{"cmx_3600", {{"color", loc.word}}}}},
                               {"name", loc.text},
                               {"color", loc.colour},
                               {"marked_range",
                                Range(event.srcIn + (loc.record - event.recIn), 0, m_rate)}});
        Json cmx = {{"reel", event.reel}};
        if (!event.comments.empty())
            cmx["comments"] = event.comments;
        return {{"OTIO_SCHEMA", "Clip.2"},
                {"metadata", {{"cmx_3600", cmx}}},
                {"name", name},
                {"source_range", Range(event.srcIn, event.recOut - event.recIn, m_rate)},
                {"effects", effects},
                {"markers", markers},
                {"enabled", true},
                {"media_references", {{"DEFAULT_MEDIA", reference}}},
                {"active_media_reference_key", "DEFAULT_MEDIA"}};
    }

    static Json Gap(int64_t frames, const EdlRate& rate) {
        return {{"OTIO_SCHEMA", "Gap.1"},
                {"metadata", Json::object()},
                {"name", ""},
                {"source_range", Range(0, frames, rate)},
                {"effects", Json::array()},
                {"markers", Json::array()},
                {"enabled", true}};
    }

    Json Transition(const Event& event) const {
        Json cmx = Json::object();
        if (event.edit != "D")
            cmx["edit"] = event.edit;
        return {{"OTIO_SCHEMA", "Transition.1"},
                {"metadata", cmx.empty() ? Json::object() : Json{{"cmx_3600", cmx}}},
                {"name", event.edit == "D" ? "Dissolve" : "Wipe"},
                {"transition_type", event.edit == "D" ? "SMPTE_Dissolve" : "Custom"},
                {"in_offset", Time(0, m_rate)},
                {"out_offset", Time(event.transition, m_rate)}};
    }

    Json Timeline() {
        // A cut of no record length before a dissolve or wipe of the same
        // event is where the transition starts from: it is no clip.
        int64_t origin = INT64_MAX;
        for (const Event& event : m_events)
            origin = std::min(origin, event.recIn);
        std::map<std::string, std::vector<const Event*>> tracks;
        std::vector<std::string> order;
        for (size_t i = 0; i < m_events.size(); ++i) {
            const Event& event = m_events[i];
            const bool from = event.edit == "C" && event.recIn == event.recOut &&
                              i + 1 < m_events.size() && m_events[i + 1].edit != "C";
            if (from)
                continue;
            for (const std::string& track : event.channels) {
                if (!tracks.count(track))
                    order.push_back(track);
                tracks[track].push_back(&event);
            }
        }
        // Video first, then the audio channels by number.
        auto rank = [](const std::string& track) {
            return track == "V" ? 0LL : std::stoll(track.substr(1));
        };
        std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
            return rank(a) < rank(b);
        });
        Json children = Json::array();
        for (const std::string& name : order) {
            std::vector<const Event*>& events = tracks[name];
            std::stable_sort(events.begin(), events.end(),
                             [](const Event* a, const Event* b) { return a->recIn < b->recIn; });
            Json items = Json::array();
            int64_t cursor = origin;
            for (const Event* event : events) {
                if (event->recIn < cursor) {
                    Warn(event->line, "starts before the end of the event before it on track " +
                                          name + "; placed after it");
                } else if (event->recIn > cursor) {
                    items.push_back(Gap(event->recIn - cursor, m_rate));
                }
                const bool transition = event->edit != "C";
                if (transition)
                    items.push_back(Transition(*event));
                const std::string clipName = transition ? event->toName : event->fromName;
                items.push_back(Clip(*event, clipName));
                cursor = std::max(cursor, event->recIn) + (event->recOut - event->recIn);
            }
            children.push_back({{"OTIO_SCHEMA", "Track.1"},
                                {"metadata", Json::object()},
                                {"name", name},
                                {"source_range", nullptr},
                                {"effects", Json::array()},
                                {"markers", Json::array()},
                                {"enabled", true},
                                {"children", items},
                                {"kind", name[0] == 'V' ? "Video" : "Audio"}});
        }
        Json metadata = Json::object();
        if (!m_header.empty())
            metadata["cmx_3600"]["comments"] = m_header;
        // How the list counts frames, so that its timecode is shown and written so again.
        if (!m_countsFrames.empty())
            metadata["cmx_3600"]["fcm"] = m_countsFrames;
        return {{"OTIO_SCHEMA", "Timeline.1"},
                {"metadata", metadata},
                {"name", m_title},
                {"global_start_time", Time(origin, m_rate)},
                {"tracks",
                 {{"OTIO_SCHEMA", "Stack.1"},
                  {"metadata", Json::object()},
                  {"name", "tracks"},
                  {"source_range", nullptr},
                  {"effects", Json::array()},
                  {"markers", Json::array()},
                  {"enabled", true},
                  {"children", children}}}};
    }

    const EdlReadOptions& m_options;
    std::vector<std::string>* m_pWarnings;
    EdlRate m_rate;
    std::string m_countsFrames;  // the first FCM line as read, or empty
    std::string m_title;
    std::vector<std::string> m_header;
    std::vector<Event> m_events;
};

// ---------------------------------------------------------------- writing

const Json* ActiveReference(const Json& clip) {
    if (const Json* references = Member(clip, "media_references"); references && references->is_object()) {
        const std::string key = StringOf(clip, "active_media_reference_key");
        return Member(*references, key.empty() ? "DEFAULT_MEDIA" : key.c_str());
    }
    return Member(clip, "media_reference");
}

// The range of its own time an item shows: its source range, or a clip's
// available range, or a composition's content from 0.
std::pair<Seconds, Seconds> ShownRange(const Json& item, int depth = 0) {
    const Json* range = Member(item, "source_range");
    if (range && range->is_object())
        return {SecondsOf((*range)["start_time"]), SecondsOf((*range)["duration"])};
    const std::string schema = SchemaName(item);
    if (schema == "Clip") {
        const Json* reference = ActiveReference(item);
        const Json* available = reference ? Member(*reference, "available_range") : nullptr;
        if (available && available->is_object())
            return {SecondsOf((*available)["start_time"]), SecondsOf((*available)["duration"])};
        return {0, 0};
    }
    Seconds total = 0;
    if ((schema == "Track" || schema == "Stack") && depth < kMaxDepth)
        for (const Json& child : ArrayOf(item, "children"))
            if (SchemaName(child) != "Transition") {
                const Seconds length = ShownRange(child, depth + 1).second;
                total = schema == "Track" ? total + length : std::max(total, length);
            }
    return {0, total};
}

struct Track {
    std::string label;  // V1, A1, ...
    std::string channel;
    const Json* object;
    Seconds offset;  // where the track's own time 0 lies
};

class EdlWriter {
public:
    EdlWriter(const Json& timeline, const EdlWriteOptions& options, std::vector<std::string>* pWarnings)
        : m_timeline(timeline), m_options(options), m_pWarnings(pWarnings) {}

    std::vector<EdlText> Write() {
        std::vector<Track> tracks = Tracks();
        if (m_options.track < 0 || m_options.track > (int)tracks.size()) {
            // The tracks as --track counts them: the video ones first.
            std::string which;
            for (size_t i = 0; i < tracks.size();) {
                size_t j = i;
                while (j + 1 < tracks.size() && tracks[j + 1].label[0] == tracks[i].label[0])
                    ++j;
                which += std::string(which.empty() ? "" : ", ") + std::to_string(i + 1) +
                         (j > i ? " to " + std::to_string(j + 1) : "") + " for " + tracks[i].label +
                         (j > i ? " to " + tracks[j].label : "");
                i = j + 1;
            }
            throw FormError("there is no track " + std::to_string(m_options.track) +
                            (tracks.empty() ? "; the timeline has no track"
                                            : "; give --track " + which));
        }
        std::vector<EdlText> out;
        for (size_t i = 0; i < tracks.size(); ++i)
            if (m_options.track == 0 || m_options.track == (int)i + 1)
                out.push_back({tracks[i].label, TrackEdl(tracks[i])});
        return out;
    }

private:
    void Warn(const std::string& text) {
        if (m_pWarnings)
            m_pWarnings->push_back(text);
    }

    std::vector<Track> Tracks() {
        std::vector<Track> video, audio;
        const Json* stack = Member(m_timeline, "tracks");
        const Seconds origin = SecondsOf(m_timeline.value("global_start_time", Json()));
        if (!stack || SchemaName(*stack) != "Stack")
            return {};
        const Json* range = Member(*stack, "source_range");
        const Seconds inner = origin - (range && range->is_object() ? SecondsOf((*range)["start_time"]) : 0);
        for (const Json& child : ArrayOf(*stack, "children")) {
            if (SchemaName(child) != "Track")
                continue;
            const bool isAudio = StringOf(child, "kind") == "Audio";
            const Json* own = Member(child, "source_range");
            const Seconds offset = inner - (own && own->is_object() ? SecondsOf((*own)["start_time"]) : 0);
            (isAudio ? audio : video).push_back({"", "", &child, offset});
        }
        std::vector<Track> tracks;
        for (size_t i = 0; i < video.size(); ++i) {
            video[i].label = "V" + std::to_string(i + 1);
            video[i].channel = "V";
            tracks.push_back(video[i]);
        }
        for (size_t i = 0; i < audio.size(); ++i) {
            audio[i].label = "A" + std::to_string(i + 1);
            audio[i].channel = i == 0 ? "A" : "A" + std::to_string(i + 1);
            tracks.push_back(audio[i]);
        }
        return tracks;
    }

    // Whether the timeline came from a list whose FCM line said non-drop frame.
    bool SaysNonDrop() const {
        const Json* metadata = Member(m_timeline, "metadata");
        const Json* cmx = metadata ? Member(*metadata, "cmx_3600") : nullptr;
        const Json* fcm = cmx ? Member(*cmx, "fcm") : nullptr;
        return fcm && fcm->is_string() && fcm->get<std::string>() == "NON-DROP FRAME";
    }

    // The rate given (29.97 and 59.94 in drop-frame timecode unless written
    // "29.97ndf"), else the rate of the track's first clip (in drop frame
    // unless the list it was read from said otherwise).
    EdlRate RateFor(const Track& track) {
        std::string rate = m_options.rate;
        bool drop = true;
        for (const char* suffix : {"ndf", "df"}) {
            const size_t n = std::string(suffix).size();
            if (rate.size() > n && Upper(rate.substr(rate.size() - n)) == Upper(suffix)) {
                drop = std::string(suffix) == "df";
                rate.resize(rate.size() - n);
                break;
            }
        }
        if (rate.empty()) {
            char text[32] = "30";
            for (const Json& item : ArrayOf(*track.object, "children")) {
                const Json* range = Member(item, "source_range");
                if (SchemaName(item) == "Clip" && range && range->is_object()) {
                    std::snprintf(text, sizeof text, "%.3f",
                                  NumberValue((*range)["duration"].value("rate", Json(30))));
                    break;
                }
            }
            rate = text;
            try {
                return ParseEdlRate(rate, !SaysNonDrop());
            } catch (const FormError&) {
                Warn("track " + track.label + ": its rate " + rate +
                     " has no timecode; written at 30 frames a second");
                return ParseEdlRate("30", false);
            }
        }
        return ParseEdlRate(rate, drop);
    }

    struct Line {
        std::string reel, edit;
        int64_t transition = 0;
        int64_t srcIn, srcOut, recIn, recOut;
        std::vector<std::string> notes;
        std::string speed;
    };

    std::string EventText(int number, const std::string& channel, const Line& line,
                          const EdlRate& rate) const {
        char length[24] = "";
        if (line.edit != "C")
            std::snprintf(length, sizeof length, "%03lld", (long long)line.transition);
        char head[160];
        std::snprintf(head, sizeof head, "%03d  %-8s %-6s%-5s%3s ", number, line.reel.c_str(),
                      channel.c_str(), line.edit.c_str(), length);
        return std::string(head) + FrameTimecode(line.srcIn, rate) + " " + FrameTimecode(line.srcOut, rate) +
               " " + FrameTimecode(line.recIn, rate) + " " + FrameTimecode(line.recOut, rate) + "\n";
    }

    static std::string Reel(const Json& item) {
        const Json* metadata = Member(item, "metadata");
        const Json* cmx = metadata ? Member(*metadata, "cmx_3600") : nullptr;
        std::string reel = cmx ? StringOf(*cmx, "reel") : std::string();
        for (char& c : reel)
            if (std::isspace((unsigned char)c))
                c = '_';
        return reel.empty() ? "AX" : reel;
    }

    static std::vector<std::string> Comments(const Json& item) {
        std::vector<std::string> comments;
        const Json* metadata = Member(item, "metadata");
        const Json* cmx = metadata ? Member(*metadata, "cmx_3600") : nullptr;
        const Json* list = cmx ? Member(*cmx, "comments") : nullptr;
        if (list && list->is_array())
            for (const Json& comment : *list)
                if (comment.is_string())
                    comments.push_back(comment.get<std::string>());
        return comments;
    }

    // The notes of a clip: its name, its source file, its markers, its other comments.
    std::vector<std::string> Notes(const Json& clip, const char* nameLabel, int64_t recIn,
                                   Seconds sourceStart, const EdlRate& rate) {
        std::vector<std::string> notes;
        const std::string name = StringOf(clip, "name");
        if (!name.empty())
            notes.push_back(std::string(nameLabel) + name);
        const std::vector<std::string> comments = Comments(clip);
        const Json* references = Member(clip, "media_references");
        const Json* reference = nullptr;
        if (references && references->is_object()) {
            const std::string key = StringOf(clip, "active_media_reference_key");
            reference = Member(*references, key.empty() ? "DEFAULT_MEDIA" : key.c_str());
        } else {
            reference = Member(clip, "media_reference");
        }
        const std::string url = reference ? StringOf(*reference, "target_url") : std::string();
        const bool hasSource = std::any_of(comments.begin(), comments.end(), [](const std::string& c) {
            return StartsWith(c, "SOURCE FILE:");
        });
        if (!url.empty() && !hasSource)
            notes.push_back("SOURCE FILE: " + url);
        for (const Json& marker : ArrayOf(clip, "markers")) {
            const Json* range = Member(marker, "marked_range");
            const Seconds at = range && range->is_object() ? SecondsOf((*range)["start_time"]) : 0;
            const int64_t record = recIn + FramesOf(at - sourceStart, rate);
            // The colour word the list gave, else the marker's colour.
            const Json* metadata = Member(marker, "metadata");
            const Json* cmx = metadata ? Member(*metadata, "cmx_3600") : nullptr;
            const Json* given = cmx ? Member(*cmx, "color") : nullptr;
            const Json* colour = Member(marker, "color");
            std::string word = given && given->is_string() ? given->get<std::string>()
                               : colour && colour->is_string() ? Upper(colour->get<std::string>())
                               : colour && colour->is_object() ? Upper(StringOf(*colour, "name"))
                                                               : std::string("RED");
            if (!given && !IsColour(word))
                word = "RED";
            const std::string text = StringOf(marker, "name");
            notes.push_back("LOC: " + FrameTimecode(record, rate) + (word.empty() ? "" : " " + word) +
                            (text.empty() ? "" : " " + text));
        }
        notes.insert(notes.end(), comments.begin(), comments.end());
        return notes;
    }

    static std::string SpeedOf(const Json& clip, const EdlRate& rate, double* pScalar) {
        *pScalar = 1;
        for (const Json& effect : ArrayOf(clip, "effects")) {
            const std::string schema = SchemaName(effect);
            if (schema != "LinearTimeWarp" && schema != "FreezeFrame")
                continue;
            const Json* scalar = Member(effect, "time_scalar");
            *pScalar = schema == "FreezeFrame" ? 0 : scalar && IsNumber(*scalar) ? NumberValue(*scalar) : 1;
            char text[32];
            std::snprintf(text, sizeof text, "%05.1f", *pScalar * rate.base);
            return text;
        }
        return std::string();
    }

    std::string TrackEdl(const Track& track) {
        const EdlRate rate = RateFor(track);
        std::string out = "TITLE: " + StringOf(m_timeline, "name") + "\n";
        out += rate.drop ? "FCM: DROP FRAME\n" : "FCM: NON-DROP FRAME\n";
        const Json* metadata = Member(m_timeline, "metadata");
        const Json* cmx = metadata ? Member(*metadata, "cmx_3600") : nullptr;
        const Json* header = cmx ? Member(*cmx, "comments") : nullptr;
        if (header && header->is_array())
            for (const Json& comment : *header)
                if (comment.is_string())
                    out += "* " + comment.get<std::string>() + "\n";
        const Json& items = ArrayOf(*track.object, "children");
        Seconds cursor = 0;
        int number = 0;
        const Json* previous = nullptr;  // the clip before, for a transition's outgoing side
        int64_t previousSrcOut = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            const Json& item = items[i];
            const std::string schema = SchemaName(item);
            const auto [sourceStart, length] = ShownRange(item);
            const Seconds start = track.offset + cursor;
            if (schema == "Transition") {
                if (i + 1 >= items.size() || SchemaName(items[i + 1]) != "Clip")
                    Warn("track " + track.label + ": transition \"" + StringOf(item, "name") +
                         "\" leads into no clip; an EDL cannot hold it, left out");
                continue;  // written with the clip it leads into
            }
            cursor += length;
            if (schema == "Gap") {
                previous = nullptr;
                continue;
            }
            const Json* metadata = Member(item, "metadata");
            const bool hosts = metadata && Member(*metadata, "cuemark") &&
                               Member((*metadata)["cuemark"], "type");
            if (schema != "Clip" && !hosts) {
                Warn("track " + track.label + ": " + schema + " \"" + StringOf(item, "name") +
                     "\" is not a clip; written as one event");
            }
            const Json* before = i > 0 && SchemaName(items[i - 1]) == "Transition" ? &items[i - 1] : nullptr;
            const Json* after = i + 2 < items.size() && SchemaName(items[i + 1]) == "Transition" &&
                                        SchemaName(items[i + 2]) == "Clip"
                                    ? &items[i + 1]
                                    : nullptr;
            // A transition starts its incoming event early by its in offset and
            // ends the outgoing one there.
            const int64_t lead = before ? FramesOf(SecondsOf((*before)["in_offset"]), rate) : 0;
            const int64_t trail = after ? FramesOf(SecondsOf((*after)["in_offset"]), rate) : 0;
            Line line;
            line.reel = Reel(item);
            line.recIn = FramesOf(start, rate) - lead;
            line.recOut = FramesOf(start + length, rate) - trail;
            double scalar = 1;
            line.speed = SpeedOf(item, rate, &scalar);
            line.srcIn = FramesOf(sourceStart, rate) - lead;
            // A speed change is the M2 line's: the event line keeps the record length.
            line.srcOut = line.srcIn + (line.recOut - line.recIn);
            line.edit = "C";
            ++number;
            if (before) {
                const Json cmx2 = before->value("metadata", Json::object()).value("cmx_3600", Json::object());
                const std::string edit = StringOf(cmx2, "edit");
                Line from;
                from.reel = previous ? Reel(*previous) : "BL";
                from.srcIn = from.srcOut = previous ? previousSrcOut : 0;
                from.recIn = from.recOut = line.recIn;
                from.edit = "C";
                out += EventText(number, track.channel, from, rate);
                line.edit = edit.empty() ? "D" : edit;
                line.transition = lead + FramesOf(SecondsOf((*before)["out_offset"]), rate);
                out += EventText(number, track.channel, line, rate);
                if (line.speed.size())
                    out += "M2   " + line.reel + "       " + line.speed + "                " +
                           FrameTimecode(line.srcIn, rate) + "\n";
                if (previous && !StringOf(*previous, "name").empty())
                    out += "* FROM CLIP NAME: " + StringOf(*previous, "name") + "\n";
                for (const std::string& note : Notes(item, "TO CLIP NAME: ", line.recIn + lead, sourceStart, rate))
                    out += "* " + note + "\n";
            } else {
                out += EventText(number, track.channel, line, rate);
                if (line.speed.size())
                    out += "M2   " + line.reel + "       " + line.speed + "                " +
                           FrameTimecode(line.srcIn, rate) + "\n";
                for (const std::string& note : Notes(item, "FROM CLIP NAME: ", line.recIn, sourceStart, rate))
                    out += "* " + note + "\n";
            }
            previous = &item;
            previousSrcOut = line.srcOut;
        }
        const Json* trackMarkers = Member(*track.object, "markers");
        if (trackMarkers && trackMarkers->is_array() && !trackMarkers->empty())
            Warn("track " + track.label + ": an EDL holds markers only on events; the track's " +
                 std::to_string(trackMarkers->size()) + " marker(s) are left out");
        return out;
    }

    const Json& m_timeline;
    const EdlWriteOptions& m_options;
    std::vector<std::string>* m_pWarnings;
};

}  // namespace

EdlRate ParseEdlRate(const std::string& text, bool drop) {
    struct Known {
        const char* name;
        int base;
        long double num, den;
    };
    static const Known kKnown[] = {{"23.976", 24, 24000, 1001}, {"23.98", 24, 24000, 1001},
                                   {"24", 24, 24, 1},          {"25", 25, 25, 1},
                                   {"29.97", 30, 30000, 1001}, {"30", 30, 30, 1},
                                   {"48", 48, 48, 1},          {"50", 50, 50, 1},
                                   {"59.94", 60, 60000, 1001}, {"60", 60, 60, 1}};
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    for (const Known& known : kKnown) {
        if (text == known.name || (end && *end == '\0' && !text.empty() &&
                                   std::fabs(value - (double)(known.num / known.den)) < 0.0015)) {
            EdlRate rate;
            rate.base = known.base;
            rate.num = known.num;
            rate.den = known.den;
            rate.drop = drop && known.den == 1001 && (known.base == 30 || known.base == 60);
            return rate;
        }
    }
    throw FormError("rate \"" + text + "\" is not one of 23.976, 24, 25, 29.97, 30, 48, 50, 59.94, 60");
}

int64_t TimecodeFrames(const std::string& text, const EdlRate& rate, bool* pGood) {
    *pGood = false;
    long long h = 0, m = 0, s = 0, f = 0;
    char a = 0, b = 0, c = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%2lld%c%2lld%c%2lld%c%3lld%n", &h, &a, &m, &b, &s, &c, &f, &used) != 7 ||
        used != (int)text.size() || a != ':' || b != ':' || (c != ':' && c != ';' && c != '.' && c != ',') ||
        m > 59 || s > 59 || f >= rate.base || h < 0 || m < 0 || s < 0 || f < 0)
        return 0;
    const int dropped = DroppedPerMinute(rate);
    const long long minutes = 60 * h + m;
    if (dropped && s == 0 && m % 10 != 0 && f < dropped)
        return 0;  // a frame number that drop-frame timecode leaves out
    *pGood = true;
    return ((3600 * h + 60 * m + s) * rate.base + f) - dropped * (minutes - minutes / 10);
}

std::string FrameTimecode(int64_t frames, const EdlRate& rate) {
    const bool negative = frames < 0;
    int64_t n = negative ? -frames : frames;
    const int dropped = DroppedPerMinute(rate);
    if (dropped) {
        const int64_t perMinute = 60 * rate.base - dropped;
        const int64_t perTen = 10 * perMinute + dropped;
        const int64_t tens = n / perTen;
        const int64_t rest = n % perTen;
        n += 9 * dropped * tens + (rest > dropped ? dropped * ((rest - dropped) / perMinute) : 0);
    }
    char text[40];
    std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld%c%02lld", negative ? "-" : "",
                  (long long)(n / (3600LL * rate.base)), (long long)(n / (60LL * rate.base) % 60),
                  (long long)(n / rate.base % 60), dropped ? ';' : ':', (long long)(n % rate.base));
    return text;
}

Json EdlToOtio(const std::string& text, const EdlReadOptions& options,
               std::vector<std::string>* pWarnings) {
    return EdlReader(options, pWarnings).Read(text);
}

Document DocumentFromEdl(const std::string& text, const EdlReadOptions& options,
                         std::vector<std::string>* pWarnings) {
    return DocumentFromOtio(EdlToOtio(text, options, pWarnings), pWarnings);
}

std::vector<EdlText> OtioToEdl(const Json& timeline, const EdlWriteOptions& options,
                               std::vector<std::string>* pWarnings) {
    return EdlWriter(timeline, options, pWarnings).Write();
}

std::vector<EdlText> DocumentToEdl(const Document& document, const EdlWriteOptions& options,
                                   std::vector<std::string>* pWarnings) {
    return OtioToEdl(DocumentToOtio(document, pWarnings), options, pWarnings);
}

}  // namespace cuemarktool
