// The tool's forms over its plain model: text, JSON, OpenTimelineIO, and the
// file signature; no module is loaded here.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "file_io.h"
#include "interchange.h"
#include "json_form.h"
#include "kind_names.h"
#include "otio_canonical.h"
#include "otio_form.h"
#include "show_form.h"
#include "timeline_clock.h"
#include "window_pass.h"

namespace cuemarktool {
namespace {

constexpr int64_t kSecond = kTicksPerSecond;

Event& AddSub(Event& parent, int32_t id, const std::string& name, double start, double length) {
    auto event = std::make_unique<Event>();
    event->id = id;
    event->name = name;
    event->description = "about " + name;
    event->type = "{5CE7E000-0001-0002-0102-030405060708}";
    event->start = SecondsToTicks(start);
    event->duration = SecondsToTicks(length);
    parent.subEvents.push_back(std::move(event));
    return *parent.subEvents.back();
}

// A root with an ordered scene of two shots, an unordered lane of overlapping
// cues, children of every kind, links, client data and a non-ASCII name.
Document Sample() {
    Document document;
    document.root = std::make_unique<Event>();
    Event& root = *document.root;
    root.id = 100;
    root.name = "Programme";
    root.type = "{00000000-0000-0000-0000-000000000000}";
    root.duration = 40 * kSecond;
    root.subEventsOverlap = true;
    Event& scene = AddSub(root, 101, "Sc\xC3\xA8ne \xC2\xAB" "caf\xC3\xA9\xC2\xBB", 0, 20);
    scene.data = {0, 1, 2, 0xFF, 0x80, 'x'};
    Event& wide = AddSub(scene, 102, "Wide", 0, 8);
    AddSub(scene, 103, "Close", 8, 12).links = {102};
    wide.links = {103};
    Event& cues = AddSub(root, 104, "Cues", 5, 30);
    cues.subEventsOrdered = false;
    cues.subEventsOverlap = true;
    AddSub(cues, 105, "Rain", 10, 20).boundToParent = false;
    AddSub(cues, 106, "Door", 5, 1.5).inheritTiming = true;
    scene.children.resize(3);
    scene.children[0].kind = ChildPlace::Kind::kShared;
    scene.children[0].refID = 105;
    scene.children[2].kind = ChildPlace::Kind::kOwn;
    scene.children[2].own = std::make_unique<Event>();
    scene.children[2].own->id = 107;
    scene.children[2].own->name = "Storyboard";
    scene.children[2].own->type = root.type;
    scene.children[2].own->attachedClass = "{00000319-0000-0000-C000-000000000046}";
    return document;
}

TEST(ToolModel, TimecodeCountsFramesFromTheirNearestTickAtThirtyPerSecond) {
    struct Case {
        int64_t ticks;
        const char* text;
    };
    // Frame 108200 (01:00:06:20) starts at tick 36,066,666,667; a file may give
    // that back a tick short.
    for (const Case& c : {Case{0, "00:00:00:00"}, Case{19990000, "00:00:01:29"},
                          Case{333331, "00:00:00:00"}, Case{333332, "00:00:00:01"},
                          Case{333333, "00:00:00:01"}, Case{36066666666, "01:00:06:20"},
                          Case{36066666665, "01:00:06:19"},
                          Case{3723 * kSecond + 5000000, "01:02:03:15"},
                          Case{-15000000, "-00:00:01:15"},
                          Case{INT64_MAX, "256204778:48:05:14"}}) {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(FormatTimecode(c.ticks), c.text);
    }
    EXPECT_EQ(FormatSeconds(95 * kSecond), "95.000");
}

TEST(ToolModel, LanesKeepOverlappingEventsApart) {
    Event a, b, c, d;
    a.start = 0, a.duration = 10;
    b.start = 5, b.duration = 10;   // overlaps a
    c.start = 10, c.duration = 5;   // fits after a
    d.start = 12, d.duration = -3;  // 0 long; c (lane 0) and b (lane 1) run to 15
    int lanes = 0;
    EXPECT_EQ(AssignLanes({&a, &b, &c, &d}, &lanes), (std::vector<int>{0, 1, 0, 2}));
    EXPECT_EQ(lanes, 3);
}

TEST(ToolShow, LineShowsTimesFlagsDataChildrenAndLinks) {
    Document document = Sample();
    const Event& scene = *document.root->subEvents[0];
    EXPECT_EQ(ShowLine(scene),
              "101 \"Sc\xC3\xA8ne \xC2\xAB" "caf\xC3\xA9\xC2\xBB\"  0.000 - 20.000 s  "
              "00:00:00:00 - 00:00:20:00  duration 20.000 s  [ordered,bound]  data 6 B  "
              "children [105, -, 107]");
    const std::string tree = ShowTree(*document.root, -1);
    EXPECT_NE(tree.find("\n    103 \"Close\"  8.000 - 20.000 s"), std::string::npos) << tree;
    EXPECT_NE(tree.find("links [102]"), std::string::npos);
    EXPECT_NE(tree.find("\n    child 2: 107 \"Storyboard\""), std::string::npos) << tree;
    EXPECT_NE(tree.find("attached {00000319-0000-0000-C000-000000000046}"), std::string::npos);
    EXPECT_NE(tree.find("[ordered,bound,inherit-timing]"), std::string::npos);
    document.root->name = "two\nlines\t";
    EXPECT_EQ(ShowLine(*document.root).substr(0, 22), "100 \"two\\x0Alines\\x09\"");
    const std::string top = ShowTree(*document.root, 1);
    EXPECT_EQ(std::count(top.begin(), top.end(), '\n'), 3) << top;
}

TEST(ToolShow, ObjectsAreNamedForWhatTheyAreAndTracksByKindAndPlace) {
    Document document;
    document.root = std::make_unique<Event>();
    Event& root = *document.root;
    root.type = TypeOfKind(ObjectKind::kTimeline);
    root.id = 1;
    auto add = [](Event& parent, int32_t id, ObjectKind kind, const std::string& name) -> Event& {
        Event& event = AddSub(parent, id, name, 0, 1);
        event.type = TypeOfKind(kind);
        return event;
    };
    Event& v1 = add(root, 2, ObjectKind::kVideoTrack, "");
    add(root, 3, ObjectKind::kAudioTrack, "Dialogue");
    Event& v2 = add(root, 4, ObjectKind::kVideoTrack, "Titles");
    add(root, 5, ObjectKind::kTrack, "");
    Event& clip = add(v1, 6, ObjectKind::kClip, "Wide");
    add(v1, 7, ObjectKind::kGap, "");
    add(v1, 8, ObjectKind::kTransition, "Dissolve");
    add(clip, 9, ObjectKind::kMarker, "check focus");
    Event& stack = add(v2, 10, ObjectKind::kStack, "");
    add(stack, 11, ObjectKind::kVideoTrack, "inner");
    AddSub(clip, 12, "host's", 0, 1);
    AddSub(clip, 0, "not saved yet", 0, 1);
    const KindNames names(root);
    const struct {
        const Event* event;
        const char* heading;
        const char* subject;
    } cases[] = {
        {&root, "timeline", "timeline 1"},
        {root.subEvents[0].get(), "track V1", "track V1 2"},
        {root.subEvents[1].get(), "track A1 \"Dialogue\"", "track A1 3 \"Dialogue\""},
        {root.subEvents[2].get(), "track V2 \"Titles\"", "track V2 4 \"Titles\""},
        {root.subEvents[3].get(), "track T1", "track T1 5"},
        {&clip, "clip \"Wide\"", "clip 6 \"Wide\""},
        {v1.subEvents[1].get(), "gap", "gap 7"},
        {v1.subEvents[2].get(), "transition \"Dissolve\"", "transition 8 \"Dissolve\""},
        {clip.subEvents[0].get(), "marker \"check focus\"", "marker 9 \"check focus\""},
        {&stack, "stack", "stack 10"},
        {stack.subEvents[0].get(), "track V1 \"inner\"", "track V1 11 \"inner\""},  // numbered in its stack
        {clip.subEvents[1].get(), "\"host's\"", "cuemark 12 \"host's\""},
        {clip.subEvents[2].get(), "\"not saved yet\"", "cuemark \"not saved yet\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(names.Heading(*c.event), c.heading);
        EXPECT_EQ(names.Subject(*c.event), c.subject);
    }
    EXPECT_EQ(names.NameOrLabel(*root.subEvents[0]), "V1");
    const std::string tree = ShowTree(root, -1);
    EXPECT_NE(tree.find("\n  2 track V1  0.000 - 1.000 s"), std::string::npos) << tree;
    EXPECT_NE(tree.find("\n      9 marker \"check focus\"  "), std::string::npos) << tree;
}

// A timeline with this fields block and one clip whose source range counts
// at `clipRate` (0: none).
Document Timed(const Json& timelineFields, double clipRate) {
    Document document;
    document.root = std::make_unique<Event>();
    document.root->type = TypeOfKind(ObjectKind::kTimeline);
    document.root->data = EncodeFields(timelineFields);
    Event& track = AddSub(*document.root, 1, "V", 0, 1);
    track.type = TypeOfKind(ObjectKind::kVideoTrack);
    Event& clip = AddSub(track, 2, "A", 0, 1);
    clip.type = TypeOfKind(ObjectKind::kClip);
    if (clipRate > 0)
        clip.data = EncodeFields({{"OTIO_SCHEMA", "Clip.2"},
                                  {"source_range",
                                   {{"start_time", {{"value", 0}, {"rate", clipRate}}},
                                    {"duration", {{"value", 1}, {"rate", clipRate}}}}}});
    return document;
}

TEST(ToolClock, TimecodeIsTheTimelinesOwnAtTheRateItsFileGives) {
    const Json at = [](double rate) { return Json{{"value", 0}, {"rate", rate}}; }(24);
    const Json dropList = {{"metadata", {{"cmx_3600", {{"fcm", "DROP FRAME"}}}}},
                           {"global_start_time", {{"value", 0}, {"rate", 29.97002997}}}};
    const struct {
        const char* what;
        Document document;
        const char* described;
        int64_t ticks;
        const char* timecode;
    } cases[] = {
        {"the global start's rate", Timed({{"global_start_time", at}}, 25),
         "hh:mm:ss:ff at 24 fps", 3600 * kSecond + 21 * kSecond / 24, "01:00:00:21"},
        {"the first source range's", Timed(Json::object(), 25), "hh:mm:ss:ff at 25 fps",
         kSecond * 49 / 25, "00:00:01:24"},
        {"23.976, a tick early", Timed(Json::object(), 24000.0 / 1001),
         "hh:mm:ss:ff at 23.976 fps", 417083 - 1, "00:00:00:01"},
        {"23.976, two ticks early", Timed(Json::object(), 24000.0 / 1001),
         "hh:mm:ss:ff at 23.976 fps", 417083 - 2, "00:00:00:00"},
        {"29.97 without a word of drop frame", Timed(Json::object(), 30000.0 / 1001),
         "hh:mm:ss:ff at 29.97 fps", int64_t(1800) * 10010000 / 30, "00:01:00:00"},
        {"29.97 from a drop-frame list", Timed(dropList, 0),
         "hh:mm:ss;ff at 29.97 fps, drop frame", int64_t(1800) * 10010000 / 30, "00:01:00;02"},
        {"one frame a second", Timed(Json::object(), 1), "hh:mm:ss:ff at 1 fps", 61 * kSecond,
         "00:01:01:00"},
        {"a rate with no timecode", Timed(Json::object(), 12.5), "hh:mm:ss:ff at 30 fps",
         kSecond, "00:00:01:00"},
        {"no rate at all", Timed(Json::object(), 0), "hh:mm:ss:ff at 30 fps", -kSecond / 30,
         "-00:00:00:01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Clock clock = ClockOf(*c.document.root);
        EXPECT_EQ(clock.Describe(), c.described);
        EXPECT_EQ(clock.Timecode(c.ticks), c.timecode);
        for (int64_t frame : {0, 1, 23, 1799, 1800, 107892})
            EXPECT_EQ(clock.FrameOf(clock.TicksOf(frame)), frame);
    }
    Clock drop = ClockOf(*Timed(dropList, 0).root);
    EXPECT_EQ(drop.FrameOfNominal(1800), 1800);  // 00:01:00;00 is left out: 00:01:00;02
    for (int64_t frame : {0, 1799, 1800, 17981, 17982, 107892})
        EXPECT_EQ(drop.FrameOfNominal(drop.NominalOf(frame)), frame);
    EXPECT_EQ(FrameTimecode(drop.FrameOfNominal(18000), drop.rate), "00:10:00;00");
    EXPECT_EQ(Clock().Timecode(INT64_MIN), FormatTimecode(INT64_MIN));
    EXPECT_EQ(drop.Timecode(INT64_MAX).substr(0, 4), "2562");  // hours
    EXPECT_EQ(drop.Timecode(INT64_MIN)[0], '-');
}

TEST(ToolJson, RoundTripsEveryFieldToTheSameTextAndTree) {
    const Document document = Sample();
    const std::string text = DocumentToJson(document).dump(2);
    const Document back = DocumentFromJson(ParseJson(text));
    EXPECT_TRUE(SameTree(*document.root, *back.root));
    EXPECT_EQ(DocumentToJson(back).dump(2), text);
    const Json scene = DocumentToJson(document)["root"]["subEvents"][0];
    EXPECT_EQ(scene["data"], "AAEC/4B4");
    EXPECT_EQ(scene["duration"]["ticks"], 200000000);
    EXPECT_EQ(scene["duration"]["seconds"], 20.0);
    EXPECT_EQ(scene["children"], Json::parse(R"([{"same": 105}, null,
        {"cuemark": )" + DocumentToJson(document)["root"]["subEvents"][0]["children"][2]["cuemark"].dump() + "}]"));
}

TEST(ToolJson, HandWrittenDocumentTakesDefaultsAndSeconds) {
    const Document document = DocumentFromJson(ParseJson(R"({"root": {"name": "x",
        "start": 1.5, "subEvents": [{"duration": {"seconds": 2}, "type":
        "{5ce7e000-0001-0002-0102-030405060708}"}]}})"));
    EXPECT_EQ(document.root->start, 15000000);
    const Event& sub = *document.root->subEvents[0];
    EXPECT_EQ(sub.name, "No Name!");
    EXPECT_EQ(sub.description, "No Description!");
    EXPECT_EQ(sub.duration, 20000000);
    EXPECT_EQ(sub.type, "{5CE7E000-0001-0002-0102-030405060708}");
    EXPECT_TRUE(sub.boundToParent && sub.subEventsOrdered && !sub.subEventsOverlap);
}

TEST(ToolJson, RefusesDocumentsOutOfForm) {
    std::string deep = R"({"root": )";
    for (int i = 0; i < 300; ++i)
        deep += R"({"subEvents": [)";
    deep += "{}";
    for (int i = 0; i < 300; ++i)
        deep += "]}";
    deep += "}";
    struct Case {
        std::string text;
        const char* message;
    };
    for (const Case& c : {
             Case{"{\"root\": ", "not JSON"},
             Case{"[]", "expected an object with \"root\""},
             Case{R"({"format": "other", "root": {}})", "is not \"cuemark\""},
             Case{R"({"root": {"type": "{1234}"}})", "root.type"},
             Case{R"({"root": {"data": "AB$="}})", "root.data"},
             Case{R"({"root": {"start": "soon"}})", "root.start"},
             Case{R"({"root": {"start": {"ticks": 1.5}}})", "root.start.ticks"},
             Case{R"({"root": {"id": 1099511627776}})", "root.id: ID outside 32 bits"},
             Case{R"({"root": {"bound": 1}})", "root.bound"},
             Case{R"({"root": {"children": [{"same": 7}]}})", "root.children[0]: names the ID 7"},
             Case{R"({"root": {"id": 7, "children": [{"same": 7}]}})", "names the ID 7"},
             Case{R"({"root": {"children": [5]}})", "root.children[0]"},
             Case{R"({"root": {"subEvents": {}}})", "root.subEvents: expected an array"},
             Case{deep, "nested deeper than 256 levels"},
         }) {
        SCOPED_TRACE(c.text.substr(0, 80));
        try {
            DocumentFromJson(ParseJson(c.text));
            ADD_FAILURE() << "accepted";
        } catch (const FormError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(ToolJson, Base64FollowsTheStandardAlphabetAndPadding) {
    struct Case {
        std::string bytes;
        const char* text;
    };
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"\xFB\xFF", "+/8="}}) {
        const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(EncodeBase64(bytes), c.text);
        EXPECT_EQ(DecodeBase64(c.text), bytes);
    }
    for (const char* bad : {"Zg=", "Z===", "Zm9v!AAA", "=AAA", "Zg==Zg=="})
        EXPECT_THROW(DecodeBase64(bad), FormError) << bad;
}

TEST(ToolOtio, RoundTripKeepsTheTree) {
    const Document document = Sample();
    const Json otio = DocumentToOtio(document);
    std::vector<std::string> warnings;
    const Document back = DocumentFromOtio(ParseJson(otio.dump(2)), &warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(SameTree(*document.root, *back.root)) << DocumentToJson(back).dump(2);
}

TEST(ToolOtio, RoundTripKeepsTimesBeforeZeroAndNegativeLengths) {
    Document document = Sample();
    Event& early = AddSub(*document.root, 110, "Early", -2.5, 1);
    early.boundToParent = false;
    AddSub(early, 111, "Backwards", -2, -0.5);
    const Json otio = DocumentToOtio(document);
    EXPECT_EQ(otio["global_start_time"]["value"], -75.0);  // -2.5 s at 30
    std::vector<std::string> warnings;
    const Document back = DocumentFromOtio(otio, &warnings);
    EXPECT_TRUE(SameTree(*document.root, *back.root)) << DocumentToJson(back).dump(2);
}

TEST(ToolOtio, SubEventsGoOnLanesAsClipsGapsAndNestedStacks) {
    const Json otio = DocumentToOtio(Sample());
    EXPECT_EQ(otio["OTIO_SCHEMA"], "Timeline.1");
    const Json& lanes = otio["tracks"]["children"];
    ASSERT_EQ(lanes.size(), 2u);  // the scene and the cues overlap
    const Json& scene = lanes[0]["children"][0];
    EXPECT_EQ(scene["OTIO_SCHEMA"], "Stack.1");
    EXPECT_EQ(scene["source_range"]["duration"]["value"], 600.0);  // 20 s at 30
    EXPECT_EQ(scene["source_range"]["duration"]["rate"], 30.0);
    const Json& cues = lanes[1]["children"];
    EXPECT_EQ(cues[0]["OTIO_SCHEMA"], "Gap.1");
    EXPECT_EQ(cues[0]["source_range"]["duration"]["value"], 150.0);  // 5 s before the cues
    // Door (5 s to 6.5 s) and Rain (10 s to 30 s) do not overlap: one lane, a gap between.
    const Json& inner = cues[1]["children"];
    ASSERT_EQ(inner.size(), 1u);
    const Json& items = inner[0]["children"];
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1]["name"], "Door");
    EXPECT_EQ(items[1]["OTIO_SCHEMA"], "Clip.2");
    EXPECT_EQ(items[2]["source_range"]["duration"]["value"], 105.0);
    EXPECT_EQ(items[3]["name"], "Rain");
    EXPECT_EQ(items[3]["metadata"]["cuemark"]["index"], 0);
}

// data/foreign.otio, written from the published description of the format: a
// Track of 24 frames a second with a gap, a trimmed clip carrying a marker, a
// transition, a clip known only by its media's range and carrying an effect, a
// nested stack, and a second track at 48 frames a second.
std::string ForeignOtio() {
    std::ifstream in(std::string(TOOL_TEST_DATA) + "/foreign.otio");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ToolOtio, ObjectsBecomeCuemarksOfTheirKindAtTheTimesTheyShow) {
    std::vector<std::string> warnings;
    const Json original = ParseJson(ForeignOtio());
    const Document document = DocumentFromOtio(original, &warnings);
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    struct Expected {
        const char* name;
        ObjectKind kind;
        double start;
        double end;
        int depth;
    };
    // A in-point 100, marker at 112: 1 s + 12/24 s. The dissolve spans 6
    // frames either side of the cut at 3 s. B runs for its media's 24 frames.
    const Expected expected[] = {
        {"Cut 3", ObjectKind::kTimeline, 0, 4.5, 0}, {"V1", ObjectKind::kVideoTrack, 0, 4.5, 1},
        {"", ObjectKind::kGap, 0, 1, 2},             {"A", ObjectKind::kClip, 1, 3, 2},
        {"flash", ObjectKind::kMarker, 1.5, 1.5, 3}, {"dissolve", ObjectKind::kTransition, 2.75, 3.25, 2},
        {"B", ObjectKind::kClip, 3, 4, 2},           {"S", ObjectKind::kStack, 4, 4.5, 2},
        {"inner", ObjectKind::kVideoTrack, 4, 4.5, 3}, {"C", ObjectKind::kClip, 4, 4.5, 4},
        {"V2", ObjectKind::kVideoTrack, 0, 2, 1},    {"D", ObjectKind::kClip, 0, 2, 2},
    };
    size_t i = 0;
    ForEachSubEvent(*document.root, [&](const Event& event, int depth) {
        ASSERT_LT(i, std::size(expected));
        const Expected& e = expected[i++];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(event.name, e.name);
        EXPECT_EQ(KindOfEvent(event), e.kind);
        EXPECT_EQ(event.start, SecondsToTicks(e.start));
        EXPECT_EQ(event.End(), SecondsToTicks(e.end));
        EXPECT_EQ(depth, e.depth);
    });
    EXPECT_EQ(i, std::size(expected));
    const Event& a = *document.root->subEvents[0]->subEvents[1];
    EXPECT_EQ(a.subEvents[0]->description, "check the light");
    EXPECT_EQ(FieldsOf(a)["source_range"]["start_time"]["value"], 100);  // the in-point
    EXPECT_EQ(FieldsOf(*document.root->subEvents[0]->subEvents[3])["effects"][0]["time_scalar"], 2.0);
    EXPECT_TRUE(document.root->subEvents[0]->subEventsOverlap);  // the dissolve
    // Written again it is the same document to OTIO's reader.
    EXPECT_EQ(CanonicalOtioText(DocumentToOtio(document)), CanonicalOtioText(original));
}

TEST(ToolOtio, RefusesWhatCannotBeAStackOrTimeline) {
    std::vector<std::string> warnings;
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += R"({"OTIO_SCHEMA": "Stack.1", "children": [)";
    for (int i = 0; i < 300; ++i)
        deep += "]}";
    struct Case {
        std::string text;
        const char* message;
    };
    for (const Case& c : {
             Case{R"({"OTIO_SCHEMA": "Clip.2", "name": "x"})", "not a Timeline"},
             Case{R"({"OTIO_SCHEMA": "Timeline.1", "tracks": {"OTIO_SCHEMA": "Stack.1", "children": [
                 {"OTIO_SCHEMA": "Clip.2", "source_range": {"start_time": {"value": 0, "rate": 0},
                  "duration": {"value": 1, "rate": 0}}}]}})",
                  "rate that is not positive"},
             Case{R"({"OTIO_SCHEMA": "Stack.1", "children": {}})", "children: expected an array"},
             Case{R"({"OTIO_SCHEMA": "Stack.1", "markers": [{"OTIO_SCHEMA": "Gap.1"}]})",
                  "markers[0]: expected a Marker"},
             Case{R"({"OTIO_SCHEMA": "Track.1", "children": [{"OTIO_SCHEMA": "Gap.1",
                 "source_range": {"start_time": 5}}]})",
                  "children[0].source_range: expected a TimeRange"},
             Case{deep, "nested deeper than 256 levels"},
         }) {
        SCOPED_TRACE(c.text.substr(0, 80));
        try {
            DocumentFromOtio(ParseJson(c.text), &warnings);
            ADD_FAILURE() << "accepted";
        } catch (const FormError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(ToolWindow, ItemsOutsideTheirCompositionAreCutOrHiddenAndNamed) {
    // A track shown from 10 s to 20 s; a host's cuemark keeps what it holds anywhere.
    Document document;
    document.root = std::make_unique<Event>();
    document.root->type = TypeOfKind(ObjectKind::kTimeline);
    document.root->duration = 30 * kSecond;
    Event& track = AddSub(*document.root, 1, "V", 10, 10);
    track.type = TypeOfKind(ObjectKind::kVideoTrack);
    AddSub(track, 2, "runs in", 5, 10).type = TypeOfKind(ObjectKind::kClip);
    Event& inside = AddSub(track, 3, "inside", 15, 2);
    inside.type = TypeOfKind(ObjectKind::kClip);
    AddSub(inside, 9, "marker at its end", 17, 0).type = TypeOfKind(ObjectKind::kMarker);
    AddSub(inside, 10, "marker after it", 18, 0).type = TypeOfKind(ObjectKind::kMarker);
    AddSub(track, 4, "after", 21, 3).type = TypeOfKind(ObjectKind::kClip);
    AddSub(AddSub(track, 5, "host's", 19, 5), 6, "far away", 100, 1);
    std::vector<std::string> notes;
    const Document shown = WindowedDocument(document, &notes);
    const Event& v = *shown.root->subEvents[0];
    ASSERT_EQ(v.subEvents.size(), 3u);
    EXPECT_EQ(v.subEvents[0]->start, 10 * kSecond);  // cut to the window
    EXPECT_EQ(v.subEvents[0]->End(), 15 * kSecond);
    EXPECT_EQ(v.subEvents[1]->subEvents.size(), 1u);  // a point at the clip's end shows
    EXPECT_EQ(v.subEvents[2]->End(), 20 * kSecond);
    EXPECT_EQ(v.subEvents[2]->subEvents[0]->start, 100 * kSecond);
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0], "cut: clip 2 \"runs in\" 5.000 - 15.000 s shown as 10.000 - 15.000 s, "
                        "the window of its track V1 1 \"V\" (10.000 - 20.000 s)");
    EXPECT_EQ(notes[1].rfind("hidden: marker 10 \"marker after it\" 18.000 - 18.000 s lies "
                             "outside the window of its clip 3", 0), 0u) << notes[1];
    EXPECT_EQ(notes[2].rfind("hidden: clip 4 \"after\"", 0), 0u) << notes[2];
    EXPECT_EQ(notes[3].rfind("cut: cuemark 5 \"host's\"", 0), 0u) << notes[3];
    EXPECT_EQ(document.root->subEvents[0]->subEvents.size(), 4u);  // the model keeps them all
}

TEST(ToolFiles, SignatureTellsACompoundFileFromASavedStream) {
    const std::vector<uint8_t> compound = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0};
    EXPECT_EQ(SniffKind(compound), FileKind::kCompound);
    EXPECT_EQ(SniffKind({3, 0, 0, 0, 1, 2}), FileKind::kStream);
    EXPECT_EQ(SniffKind({0xD0, 0xCF}), FileKind::kStream);
    EXPECT_EQ(ResultFromErrno(ENOENT), (HRESULT)0x80070002);
}

}  // namespace
}  // namespace cuemarktool
