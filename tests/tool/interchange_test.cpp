// Interchange through the tool as a user runs it: real OTIO files taken into
// a cuemark file and out again, times at awkward rates, and the forms that the
// comparison and the fields block stand on (canonical OTIO, JSON text).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cue_form.h"
#include "edl_form.h"
#include "interchange.h"
#include "json_text.h"
#include "otio_canonical.h"
#include "otio_form.h"
#include "timeline_clock.h"

namespace cuemarktool {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A folder of its own for each test, removed after it.
class ToolRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "cuemark-interchange-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path Path(const std::string& name) const { return m_dir / name; }

    // Runs the tool with these arguments; gives its status, and its standard
    // error in *pErrors.
    int Tool(const std::vector<std::string>& args, std::string* pErrors = nullptr) {
        std::string command = "'" CUEMARK_TOOL_PATH "'";
        for (const std::string& arg : args)
            command += " '" + arg + "'";
        const fs::path errors = Path("stderr.txt");
        command += " >/dev/null 2>'" + errors.string() + "'";
        const int status = std::system(command.c_str());
        if (pErrors)
            *pErrors = ReadText(errors);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The OTIO document after a trip through a cuemark file.
    std::string ThroughCuemark(const fs::path& otio) {
        std::string errors;
        const fs::path cue = Path("trip.cue");
        const fs::path back = Path("back.otio");
        EXPECT_EQ(Tool({"import", "--otio", otio.string(), cue.string()}, &errors), 0) << errors;
        EXPECT_EQ(Tool({"otio", cue.string(), "-o", back.string()}, &errors), 0) << errors;
        return ReadText(back);
    }

    fs::path m_dir;
};

fs::path Samples() { return fs::path(OTIO_SAMPLES); }

#define SKIP_WITHOUT_SAMPLES()                                                               \
    if (!fs::is_directory(Samples()))                                                        \
        GTEST_SKIP() << "NOT RUN: the real OTIO files are missing (" << Samples().string() \
                     << "); set CUEMARK_OTIO_SAMPLES to their folder";

std::vector<fs::path> SampleFiles() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(Samples()))
        if (entry.path().extension() == ".otio" || entry.path().extension() == ".json")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(ToolRun, RealOtioFilesComeBackAsTheSameDocument) {
    SKIP_WITHOUT_SAMPLES();
    const std::vector<fs::path> files = SampleFiles();
    EXPECT_GE(files.size(), 19u);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const Json original = ParseJsonText(ReadText(file));
        const std::string back = ThroughCuemark(file);
        ASSERT_FALSE(back.empty());
        EXPECT_EQ(CanonicalOtioText(ParseJsonText(back)), CanonicalOtioText(original));
    }
}

// The losses the issue measured, each looked up in what comes back.
TEST_F(ToolRun, RealOtioFilesKeepWhatEditorsCareAbout) {
    SKIP_WITHOUT_SAMPLES();
    const Json effects = ParseJsonText(ThroughCuemark(Samples() / "effects.otio"));
    EXPECT_EQ(effects["global_start_time"]["value"], 86400.0);  // 01:00:00:00 at 24
    const Json& tracks = effects["tracks"]["children"];
    ASSERT_EQ(tracks.size(), 19u);
    int video = 0, audio = 0;
    for (const Json& track : tracks)
        (track["kind"] == "Video" ? video : audio) += 1;
    EXPECT_EQ(video, 8);
    EXPECT_EQ(audio, 11);
    const std::string text = WriteJsonText(effects, 4) +
                             ThroughCuemark(Samples() / "nested_example.otio");
    for (const char* kept : {"LinearTimeWarp.1", "FreezeFrame.1", "\"effect_name\": \"Resolve Effect\"",
                             "ExternalReference.1", "target_url"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;

    const Json big = ParseJsonText(ThroughCuemark(Samples() / "big_int.otio"));
    const Json& metadata = big["tracks"]["children"][0]["children"][0]["metadata"];
    EXPECT_EQ(RawNumberText(metadata["int_test"]["int128"]), "170141183460469231731687303715884105728");
    EXPECT_TRUE(std::isnan(metadata["float"]["floatnan"].get<double>()));
    EXPECT_EQ(metadata["float"]["floatneginf"].get<double>(), -INFINITY);

    const Json premiere = ParseJsonText(ThroughCuemark(Samples() / "premiere_example.otio"));
    const Json& marker = premiere["tracks"]["markers"][0];
    EXPECT_EQ(marker["name"], "My MArker 1");
    EXPECT_EQ(marker["color"], "RED");
    const Json& clip = premiere["tracks"]["children"][0]["children"][1];
    EXPECT_EQ(clip["source_range"]["duration"]["rate"], 15.0);
    EXPECT_EQ(clip["media_references"]["DEFAULT_MEDIA"]["OTIO_SCHEMA"], "ExternalReference.1");
}

// A track of one-frame and odd-length clips at each rate, starting a frame
// before an hour: every cut is one tick shared by the two clips beside it,
// placed where the exact rational time rounds, and the document comes back
// with the values it was written with.
TEST_F(ToolRun, CutsAtAwkwardRatesAreOneTickAndComeBackExactly) {
    struct Rate {
        double rate;
        long double num, den;  // the rate as a fraction
    };
    const Rate rates[] = {{24000.0 / 1001, 24000, 1001}, {24, 24, 1},   {25, 25, 1},
                          {30000.0 / 1001, 30000, 1001}, {30, 30, 1},   {48, 48, 1},
                          {60000.0 / 1001, 60000, 1001}, {60, 60, 1}};
    const int lengths[] = {1, 1, 7, 1001, 1, 23, 2, 1};
    for (const Rate& r : rates) {
        SCOPED_TRACE(r.rate);
        const long double hourFrames = std::floor(3600 * r.num / r.den) - 1;
        auto time = [&](long double value) {
            return Json{{"OTIO_SCHEMA", "RationalTime.1"}, {"rate", r.rate}, {"value", (double)value}};
        };
        Json children = Json::array();
        for (int length : lengths)
            children.push_back({{"OTIO_SCHEMA", "Clip.2"},
                                {"name", "c"},
                                {"source_range",
                                 {{"OTIO_SCHEMA", "TimeRange.1"},
                                  {"start_time", time(hourFrames + 12345)},
                                  {"duration", time(length)}}}});
        const Json timeline = {
            {"OTIO_SCHEMA", "Timeline.1"},
            {"name", "rates"},
            {"global_start_time", time(hourFrames)},
            {"tracks",
             {{"OTIO_SCHEMA", "Stack.1"},
              {"children", {{{"OTIO_SCHEMA", "Track.1"}, {"children", children}}}}}}};
        std::vector<std::string> warnings;
        const Document document = DocumentFromOtio(timeline, &warnings);
        const auto& clips = document.root->subEvents[0]->subEvents;
        long double frames = hourFrames;
        for (size_t i = 0; i < clips.size(); ++i) {
            const int64_t exact = (int64_t)std::llroundl(frames * r.den * 10000000 / r.num);
            EXPECT_EQ(clips[i]->start, exact) << i;
            if (i > 0) {
                EXPECT_EQ(clips[i]->start, clips[i - 1]->End()) << i;
            }
            frames += lengths[i];
        }
        const fs::path file = Path("rates.otio");
        WriteText(file, WriteJsonText(timeline, 2));
        EXPECT_EQ(CanonicalOtioText(ParseJsonText(ThroughCuemark(file))),
                  CanonicalOtioText(timeline));
    }
}

// Times that `json` gives survive `import` then `json` unchanged: frame
// boundaries at each rate near hour boundaries and counts near the limits of
// 64 bits, once they have been through a cuemark file.
TEST_F(ToolRun, JsonTimesComeBackTheSameThroughACuemarkFile) {
    std::vector<int64_t> ticks;
    for (double rate : {24000.0 / 1001, 24.0, 25.0, 30000.0 / 1001, 30.0, 48.0, 60000.0 / 1001, 60.0})
        for (double hour : {0.0, 1.0, 10.0, 99.0})
            for (int frame = -2; frame <= 2; ++frame)
                ticks.push_back((int64_t)std::llround((std::floor(hour * 3600 * rate) + frame) /
                                                      rate * 1e7));
    for (int64_t near : {int64_t(1) << 53, int64_t(4e18), INT64_MAX / 2, int64_t(9.2e18)})
        for (int64_t step : {-3, -1, 0, 1, 3, 1000})
            ticks.push_back(StoredTicks(near + step * 1024));
    Json subs = Json::array();
    for (int64_t t : ticks)
        subs.push_back({{"start", {{"ticks", t}}}, {"duration", {{"ticks", 333333}}}, {"bound", false}});
    Json document = {{"root", {{"ordered", false}, {"overlap", true}, {"subEvents", subs}}}};
    WriteText(Path("in.json"), document.dump());
    std::string errors;
    auto trip = [&](const std::string& from, const std::string& cue, const std::string& to) {
        ASSERT_EQ(Tool({"import", Path(from).string(), Path(cue).string()}, &errors), 0) << errors;
        ASSERT_EQ(Tool({"json", Path(cue).string(), "-o", Path(to).string()}, &errors), 0) << errors;
    };
    trip("in.json", "a.cue", "a.json");
    trip("a.json", "b.cue", "b.json");
    const Json first = ParseJsonText(ReadText(Path("a.json")));
    const Json second = ParseJsonText(ReadText(Path("b.json")));
    ASSERT_EQ(first["root"]["subEvents"].size(), ticks.size());
    for (size_t i = 0; i < ticks.size(); ++i) {
        SCOPED_TRACE(ticks[i]);
        const Json& a = first["root"]["subEvents"][i];
        const Json& b = second["root"]["subEvents"][i];
        EXPECT_EQ(a["start"]["ticks"], b["start"]["ticks"]);
        EXPECT_EQ(a["duration"]["ticks"], b["duration"]["ticks"]);
        // Beyond about 14 years the interfaces' double of seconds cannot tell
        // a tick from its neighbours; the first trip gives the nearest it can.
        if (std::llabs(ticks[i]) < (int64_t(1) << 52)) {
            EXPECT_LE(std::llabs(a["start"]["ticks"].get<int64_t>() - ticks[i]), 1);
        }
    }
}

TEST(ToolTimes, StorableTicksFindsTheCountThatReadsBackWhereOneDoes) {
    for (int64_t t = -3000; t < 3000000; t += 7) {
        bool reachable = false;
        for (int64_t y = t - 3; y <= t + 3; ++y)
            reachable = reachable || StoredTicks(y) == t;
        ASSERT_EQ(StoredTicks(StorableTicks(t)) == t, reachable) << t;
    }
    // Far from zero every count a file gives is reachable again.
    for (int64_t x : {int64_t(1) << 60, INT64_MAX - 5000, int64_t(-9e18)}) {
        const int64_t given = StoredTicks(x);
        EXPECT_EQ(StoredTicks(StorableTicks(given)), given) << x;
    }
}

TEST(ToolCanonical, DocumentsThatOtioReadsAlikeHaveOneForm) {
    const Json older = ParseJsonText(R"({"OTIO_SCHEMA": "Timeline.1", "name": "t",
        "tracks": {"OTIO_SCHEMA": "Stack.1", "children": [{"OTIO_SCHEMA": "Sequence.1",
         "children": [{"OTIO_SCHEMA": "Clip.1", "name": null, "media_reference": null,
           "source_range": {"OTIO_SCHEMA": "TimeRange.1",
            "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": 24, "value": 3},
            "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": 24, "value": 5}},
           "metadata": {"big": 170141183460469231731687303715884105728, "n": NaN}},
          {"OTIO_SCHEMA": "Filler.1"}]}]}})");
    const Json newer = ParseJsonText(R"({"OTIO_SCHEMA": "Timeline.1", "name": "t",
        "metadata": {}, "global_start_time": null,
        "tracks": {"OTIO_SCHEMA": "Stack.1", "name": "", "source_range": null,
         "effects": [], "markers": [], "enabled": true, "metadata": {},
         "children": [{"OTIO_SCHEMA": "Track.1", "kind": "Video", "name": "",
          "children": [{"OTIO_SCHEMA": "Clip.2", "name": "", "active_media_reference_key":
            "DEFAULT_MEDIA", "media_references": {"DEFAULT_MEDIA": {"OTIO_SCHEMA":
             "MissingReference.1"}},
           "source_range": {"OTIO_SCHEMA": "TimeRange.1",
            "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": 24.0, "value": 3.0},
            "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": 24.0, "value": 5.0}},
           "metadata": {"big": 1.7014118346046923e+38, "n": NaN, "cuemark": {"id": 4}}},
          {"OTIO_SCHEMA": "Gap.1", "source_range": null}]}]}})");
    EXPECT_EQ(CanonicalOtioText(older), CanonicalOtioText(newer));
    Json moved = newer;
    moved["tracks"]["children"][0]["children"][0]["source_range"]["start_time"]["value"] = 4.0;
    EXPECT_NE(CanonicalOtioText(moved), CanonicalOtioText(newer));
    Json newerMarker = ParseJsonText(R"({"OTIO_SCHEMA": "Marker.3", "color": {"r": 1}})");
    EXPECT_EQ(CanonicalOtio(newerMarker).dump(), R"({"OTIO_SCHEMA":"Marker.3","color":{"r":1}})");
}

TEST(ToolJsonText, ExtensionsReadAndWriteBackAsTheyStand) {
    const Json value = ParseJsonText(
        "{\"a\": [NaN, Inf, -Infinity, 1.5, 24, 24.0, 18446744073709551615,\n"
        " -57896044618658097711785492504343953926634992332820282019728792003956564819968,"
        " 1e400,], \"s\": \"NaN, 1e400 \\\"Inf\\\"\",}");
    EXPECT_TRUE(std::isnan(value["a"][0].get<double>()));
    EXPECT_EQ(value["s"], "NaN, 1e400 \"Inf\"");
    EXPECT_EQ(WriteJsonText(value, -1),
              "{\"a\":[NaN,Infinity,-Infinity,1.5,24,24.0,18446744073709551615,"
              "-57896044618658097711785492504343953926634992332820282019728792003956564819968,"
              "1e400],\"s\":\"NaN, 1e400 \\\"Inf\\\"\"}");
    EXPECT_EQ(ParseJsonText(WriteJsonText(value, 4)).dump(), value.dump());
    // A number written as the reader's stand-ins are is still that number.
    EXPECT_EQ(ParseJsonText("[0e-77770, 1]"), Json::parse("[0.0, 1]"));
    for (const char* bad : {"{\"a\": Nan}", "[1,,2]", "{\"a\" 1}", "[0e-7777x]"})
        EXPECT_THROW(ParseJsonText(bad), FormError) << bad;
    std::string deep(3000, '[');
    deep += std::string(3000, ']');
    EXPECT_THROW(ParseJsonText(deep), FormError);
}

// ---------------------------------------------------------------- EDL

fs::path Data() { return fs::path(TOOL_TEST_DATA); }

TEST(ToolEdl, TimecodeCountsDropFramesRight) {
    struct Case {
        const char* rate;
        bool drop;
        const char* text;
        int64_t frames;
    };
    for (const Case& c : {Case{"29.97", true, "01:00:00;00", 107892}, Case{"29.97", true, "00:01:00;02", 1800},
                          Case{"29.97", true, "00:00:59;29", 1799}, Case{"29.97", true, "00:10:00;00", 17982},
                          Case{"29.97", true, "23:59:59;29", 2589407}, Case{"59.94", true, "00:01:00;04", 3600},
                          Case{"59.94", true, "01:00:00;00", 215784}, Case{"25", false, "01:00:00:00", 90000},
                          Case{"23.976", false, "00:00:01:23", 47}, Case{"29.97", false, "00:01:00:00", 1800}}) {
        SCOPED_TRACE(c.text);
        const EdlRate rate = ParseEdlRate(c.rate, c.drop);
        bool good = false;
        EXPECT_EQ(TimecodeFrames(c.text, rate, &good), c.frames);
        EXPECT_TRUE(good);
        EXPECT_EQ(FrameTimecode(c.frames, rate), std::string(c.text));
    }
    const EdlRate drop = ParseEdlRate("29.97", true);
    for (int64_t frames = 0; frames < 40000; ++frames) {
        bool good = false;
        ASSERT_EQ(TimecodeFrames(FrameTimecode(frames, drop), drop, &good), frames);
    }
    bool good = true;
    for (const char* bad : {"00:01:00;00", "00:00:00:30", "1:2:3", "00:00:00:0X", "00:60:00:00"}) {
        TimecodeFrames(bad, drop, &good);
        EXPECT_FALSE(good) << bad;
    }
    EXPECT_THROW(ParseEdlRate("31", false), FormError);
}

struct Shown {
    std::string track;
    ObjectKind kind;
    std::string name;
    std::string start;  // record timecodes
    std::string end;
};

// The items of each track with their record timecodes at `rate`.
std::vector<Shown> Items(const Document& document, const EdlRate& rate) {
    std::vector<Shown> items;
    auto tc = [&](int64_t ticks) {
        return FrameTimecode((int64_t)std::llroundl((long double)ticks * rate.num / rate.den / 1e7L), rate);
    };
    for (const auto& track : document.root->subEvents)
        for (const auto& item : track->subEvents)
            items.push_back({track->name, KindOfEvent(*item), item->name, tc(item->start), tc(item->End())});
    return items;
}

TEST(ToolEdl, ReadsTheListsEditorsWrite) {
    struct Case {
        const char* file;
        const char* rate;
        std::vector<std::string> warnings;
        std::vector<Shown> items;
    };
    const ObjectKind clip = ObjectKind::kClip, gap = ObjectKind::kGap, fade = ObjectKind::kTransition;
    const Case cases[] = {
        {"avid.edl", "24", {},
         {{"V", clip, "A001C003_200115_R1ZJ.mov", "01:00:00:00", "01:00:03:16"},
          {"V", clip, "A001C007_200115_R1ZJ.mov", "01:00:03:16", "01:00:06:16"},
          {"V", fade, "Dissolve", "01:00:06:16", "01:00:07:16"},
          {"V", clip, "B002C011_200116_R2AB.mov", "01:00:06:16", "01:00:11:16"},
          {"V", gap, "", "01:00:11:16", "01:00:12:00"},
          {"V", clip, "B002C014_200116_R2AB.mov", "01:00:12:00", "01:00:14:00"},
          {"A1", gap, "", "01:00:00:00", "01:00:03:16"},
          {"A1", clip, "A001C007_200115_R1ZJ.mov", "01:00:03:16", "01:00:06:16"},
          {"A2", gap, "", "01:00:00:00", "01:00:03:16"},
          {"A2", clip, "A001C007_200115_R1ZJ.mov", "01:00:03:16", "01:00:06:16"}}},
        {"premiere.edl", "", {"line 15: \"00:00:0X;00\" is not a timecode", "line 16: not a line"},
         {{"V", clip, "interview_a.mov", "01:00:58;00", "01:01:08;02"},
          {"V", fade, "Wipe", "01:01:08;02", "01:01:08;17"},
          {"V", clip, "broll_03.mov", "01:01:08;02", "01:01:13;02"},
          {"V", gap, "", "01:01:13;02", "01:01:14;02"},
          {"V", clip, "cutaway.mov", "01:01:14;02", "01:01:15;02"},
          {"A1", clip, "interview_a.mov", "01:00:58;00", "01:01:08;02"},
          {"A2", gap, "", "01:00:58;00", "01:01:08;02"},
          {"A2", clip, "music.wav", "01:01:08;02", "01:01:09;02"}}},
        {"resolve.edl", "25", {},
         {{"V", clip, "A002_C011_0101XY.mov", "01:00:00:00", "01:00:04:00"},
          {"V", clip, "A002_C014_0101XY.mov", "01:00:04:00", "01:00:06:13"},
          {"V", gap, "", "01:00:06:13", "01:00:08:00"},
          {"V", clip, "Text+", "01:00:08:00", "01:00:10:00"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> warnings;
        const Document document = DocumentFromEdl(ReadText(Data() / c.file), EdlReadOptions{c.rate}, &warnings);
        ASSERT_EQ(warnings.size(), c.warnings.size()) << (warnings.empty() ? "" : warnings[0]);
        for (size_t i = 0; i < warnings.size(); ++i)
            EXPECT_EQ(warnings[i].find(c.warnings[i]), 0u) << warnings[i];
        const EdlRate rate = ParseEdlRate(*c.rate ? c.rate : "29.97", !*c.rate);
        const std::vector<Shown> items = Items(document, rate);
        ASSERT_EQ(items.size(), c.items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(items[i].track, c.items[i].track);
            EXPECT_EQ(items[i].kind, c.items[i].kind);
            EXPECT_EQ(items[i].name, c.items[i].name);
            EXPECT_EQ(items[i].start, c.items[i].start);
            EXPECT_EQ(items[i].end, c.items[i].end);
        }
    }
    // What the lists say beside the cuts.
    std::vector<std::string> warnings;
    const Document avid = DocumentFromEdl(ReadText(Data() / "avid.edl"), EdlReadOptions{"24"}, &warnings);
    const auto& video = avid.root->subEvents[0]->subEvents;
    const Event& marker = *video[0]->subEvents[0];
    EXPECT_EQ(marker.name, "CHECK FOCUS");
    EXPECT_EQ(Items(avid, ParseEdlRate("24", false))[0].start, "01:00:00:00");
    EXPECT_EQ(FrameTimecode((int64_t)std::llround(marker.start * 24 / 1e7), ParseEdlRate("24", false)),
              "01:00:01:12");
    EXPECT_EQ(FieldsOf(marker)["color"], "RED");
    const Json speed = FieldsOf(*video[5]);
    EXPECT_EQ(speed["effects"][0]["OTIO_SCHEMA"], "LinearTimeWarp.1");
    EXPECT_EQ(speed["effects"][0]["time_scalar"], 2.0);
    EXPECT_EQ(speed["metadata"]["cmx_3600"]["comments"][0], "COMMENT: SPEED UP 200%");
    EXPECT_EQ(speed["metadata"]["cmx_3600"]["reel"], "B002C014");
    const Document premiere = DocumentFromEdl(ReadText(Data() / "premiere.edl"), {}, &warnings);
    const auto& first = *premiere.root->subEvents[0]->subEvents[0];
    EXPECT_EQ(FieldsOf(first)["media_references"]["DEFAULT_MEDIA"]["target_url"],
              "/Volumes/Media/interview_a.mov");
    EXPECT_EQ(FieldsOf(*premiere.root->subEvents[0]->subEvents[1])["metadata"]["cmx_3600"]["edit"], "W001");
    const Document resolve = DocumentFromEdl(ReadText(Data() / "resolve.edl"), EdlReadOptions{"25"}, &warnings);
    EXPECT_EQ(FieldsOf(*resolve.root->subEvents[0]->subEvents[0]->subEvents[0])["color"], "BLUE");
    EXPECT_THROW(DocumentFromEdl("TITLE: nothing\n", {}, &warnings), FormError);
}

// How a list counts frames at 29.97 comes back in the list written from it,
// and names the timecode that show and the picture use.
TEST(ToolEdl, TheFrameCountOfTheListIsKept) {
    const struct {
        const char* fcm;
        const char* rate;
        const char* record;  // ten minutes in
        const char* described;
    } cases[] = {
        {"NON-DROP FRAME", "29.97", "01:10:00:00", "hh:mm:ss:ff at 29.97 fps"},
        {"DROP FRAME", "", "01:10:00;00", "hh:mm:ss;ff at 29.97 fps, drop frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fcm);
        const std::string list = std::string("TITLE: Count\nFCM: ") + c.fcm +
                                 "\n001  AX V C 00:00:00:00 00:10:00:00 01:00:00:00 " + c.record + "\n";
        std::vector<std::string> warnings;
        const Document document = DocumentFromEdl(list, EdlReadOptions{c.rate}, &warnings);
        EXPECT_TRUE(warnings.empty()) << warnings[0];
        EXPECT_EQ(ClockOf(*document.root).Describe(), c.described);
        EXPECT_EQ(ClockOf(*document.root).Timecode(document.root->End()), c.record);
        const std::vector<EdlText> back = DocumentToEdl(document, EdlWriteOptions{}, &warnings);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_NE(back[0].text.find(std::string("FCM: ") + c.fcm + "\n"), std::string::npos) << back[0].text;
        EXPECT_NE(back[0].text.find(std::string(" ") + c.record + "\n"), std::string::npos) << back[0].text;
    }
}

// Each track's items after the gap that leads to its first event.
Json TrackItems(const Json& timeline, size_t track) {
    Json items = timeline["tracks"]["children"][track]["children"];
    if (!items.empty() && items[0]["OTIO_SCHEMA"] == "Gap.1")
        items.erase(items.begin());
    return CanonicalOtio(items);
}

TEST_F(ToolRun, EdlsComeBackWithTheSameEvents) {
    struct Case {
        const char* file;
        const char* rate;
        std::vector<std::string> tracks;
    };
    for (const Case& c : {Case{"avid.edl", "24", {"V1", "A1", "A2"}}, Case{"premiere.edl", "29.97", {"V1", "A1", "A2"}},
                          Case{"resolve.edl", "25", {""}}}) {
        SCOPED_TRACE(c.file);
        const fs::path cue = Path("edl.cue");
        std::string errors;
        ASSERT_EQ(Tool({"import", "--edl", "--rate", c.rate, (Data() / c.file).string(), cue.string()}, &errors), 0)
            << errors;
        ASSERT_EQ(Tool({"edl", cue.string(), "-o", Path("out.edl").string()}, &errors), 0) << errors;
        std::vector<std::string> warnings;
        const Json original = EdlToOtio(ReadText(Data() / c.file), EdlReadOptions{c.rate}, &warnings);
        for (size_t i = 0; i < c.tracks.size(); ++i) {
            SCOPED_TRACE(i);
            const fs::path written = c.tracks[i].empty() ? Path("out.edl") : Path("out-" + c.tracks[i] + ".edl");
            std::vector<std::string> again;
            const Json back = EdlToOtio(ReadText(written), EdlReadOptions{c.rate}, &again);
            EXPECT_TRUE(again.empty()) << again[0];
            ASSERT_EQ(back["tracks"]["children"].size(), 1u);
            EXPECT_EQ(back["tracks"]["children"][0]["name"], original["tracks"]["children"][i]["name"]);
            EXPECT_EQ(WriteJsonText(TrackItems(back, 0), 1), WriteJsonText(TrackItems(original, i), 1));
        }
    }
}

// A real timeline taken out as EDLs and read back has every clip at the same
// frames as the cuemarks it came from.
TEST_F(ToolRun, OtioAndEdlAgreeToTheFrame) {
    SKIP_WITHOUT_SAMPLES();
    for (const char* name : {"simple_cut.otio", "multitrack.otio", "preflattened.otio"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> warnings;
        const Document otio = DocumentFromOtio(ParseJsonText(ReadText(Samples() / name)), &warnings);
        const fs::path cue = Path("agree.cue");
        std::string errors;
        ASSERT_EQ(Tool({"import", "--otio", (Samples() / name).string(), cue.string()}, &errors), 0) << errors;
        ASSERT_EQ(Tool({"edl", cue.string(), "--rate", "24", "-o", Path("agree.edl").string()}, &errors), 0) << errors;
        const EdlRate rate = ParseEdlRate("24", false);
        std::vector<Shown> expected;
        for (const Shown& item : Items(otio, rate))
            if (item.kind == ObjectKind::kClip)
                expected.push_back(item);
        std::vector<Shown> back;
        for (size_t i = 1; i <= otio.root->subEvents.size(); ++i) {
            const fs::path file = otio.root->subEvents.size() == 1 ? Path("agree.edl")
                                                                   : Path("agree-V" + std::to_string(i) + ".edl");
            for (const Shown& item : Items(DocumentFromEdl(ReadText(file), EdlReadOptions{"24"}, &warnings), rate))
                if (item.kind == ObjectKind::kClip)
                    back.push_back(item);
        }
        ASSERT_EQ(back.size(), expected.size());
        for (size_t i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back[i].name, expected[i].name);
            EXPECT_EQ(back[i].start, expected[i].start) << back[i].name;
            EXPECT_EQ(back[i].end, expected[i].end) << back[i].name;
        }
    }
}

// ---------------------------------------------------------------- cue lists

struct ReadCue {
    std::string start, end;
    std::vector<std::string> lines;
};

// The cues of SubRip text as ffmpeg writes it.
std::vector<ReadCue> ParseSrt(const std::string& text) {
    std::vector<ReadCue> cues;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(" --> ") == std::string::npos)
            continue;
        ReadCue cue;
        cue.start = line.substr(0, line.find(' '));
        cue.end = line.substr(line.rfind(' ') + 1);
        while (std::getline(in, line) && !line.empty()) {
            line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
            for (const char* escape : {"\\{", "\\}"})
                for (size_t at; (at = line.find(escape)) != std::string::npos;)
                    line.erase(at, 1);
            for (size_t at; (at = line.find("\xE2\x80\x8B")) != std::string::npos;)
                line.erase(at, 3);
            cue.lines.push_back(line);
        }
        cues.push_back(cue);
    }
    return cues;
}

std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

// Cues written by the tool, read by an independent reader (Debian's ffmpeg):
// the same cues at the same times, with names that need each format's escapes.
TEST_F(ToolRun, FfmpegReadsTheCuesWeWrite) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "NOT RUN: ffmpeg is not installed (tools/ci/packages/interchange.txt lists it)";
    const Json subs = Json::parse(R"([
        {"name": "Fish & chips <i>not italic</i>", "description": "second line", "start": 0, "duration": 1.5},
        {"name": "Overlap {\\an8} --> x", "start": 1, "duration": 2.0006},
        {"name": "Point", "start": 3599.9994, "duration": 0},
        {"name": "Two\nlines\n\nwith a gap", "description": "No Description!", "start": 3600, "duration": 1},
        {"name": "a<b c>d", "start": 3610.25, "duration": 0.125},
        {"name": "Early", "start": -1, "duration": 2, "bound": false},
        {"name": "", "description": "", "start": 5, "duration": 1},
        {"name": "Parent", "start": 20, "duration": 5, "subEvents": [{"name": "Child", "start": 21, "duration": 1}]}])");
    WriteText(Path("cues.json"),
              Json({{"root", {{"name", "show"}, {"ordered", false}, {"overlap", true}, {"subEvents", subs}}}}).dump());
    std::string errors;
    ASSERT_EQ(Tool({"import", Path("cues.json").string(), Path("cues.cue").string()}, &errors), 0) << errors;
    const std::vector<ReadCue> expected = {
        {"00:00:00,000", "00:00:01,500", {"Fish & chips <i>not italic</i>", "second line"}},
        {"00:00:01,000", "00:00:03,001", {"Overlap {\\an8} --> x"}},
        {"00:59:59,999", "00:59:59,999", {"Point"}},
        {"01:00:00,000", "01:00:01,000", {"Two", "lines", "with a gap"}},
        {"01:00:10,250", "01:00:10,375", {"a<b c>d"}},
        {"00:00:21,000", "00:00:22,000", {"Child"}},
    };
    for (const char* format : {"vtt", "srt"}) {
        SCOPED_TRACE(format);
        const fs::path cues = Path(std::string("cues.") + format);
        ASSERT_EQ(Tool({format, Path("cues.cue").string(), "-o", cues.string()}, &errors), 0) << errors;
        EXPECT_NE(errors.find("starts before 0"), std::string::npos) << errors;
        EXPECT_NE(errors.find("no name or description"), std::string::npos) << errors;
        std::vector<ReadCue> read = ParseSrt(Output("ffmpeg -v error -i '" + cues.string() + "' -f srt -"));
        std::stable_sort(read.begin(), read.end(), [](const ReadCue& a, const ReadCue& b) { return a.start < b.start; });
        std::vector<ReadCue> want = expected;
        std::stable_sort(want.begin(), want.end(), [](const ReadCue& a, const ReadCue& b) { return a.start < b.start; });
        ASSERT_EQ(read.size(), want.size());
        for (size_t i = 0; i < read.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(read[i].start, want[i].start);
            EXPECT_EQ(read[i].end, want[i].end);
            EXPECT_EQ(read[i].lines, want[i].lines);
        }
    }
    // One level down instead of the leaves: the parent, not its child.
    ASSERT_EQ(Tool({"srt", Path("cues.cue").string(), "--depth", "1", "-o", Path("top.srt").string()}, &errors), 0);
    const std::string top = ReadText(Path("top.srt"));
    EXPECT_NE(top.find("Parent"), std::string::npos);
    EXPECT_EQ(top.find("Child"), std::string::npos);
}

// ---------------------------------------------------------------- the view

// show, check and svg present what OTIO would show: the screening cut's track
// shows 0 to 43.7 s of its own time, where none of its clips lies.
TEST_F(ToolRun, ShowCheckAndSvgPresentWhatOtioShows) {
    SKIP_WITHOUT_SAMPLES();
    const fs::path cue = Path("screening.cue");
    std::string errors;
    ASSERT_EQ(Tool({"import", "--otio", (Samples() / "screening_example.otio").string(), cue.string()}, &errors), 0);
    const std::string tool = "'" CUEMARK_TOOL_PATH "' ";
    const std::string show = Output(tool + "show '" + cue.string() + "'");
    EXPECT_EQ(show.find("\n    "), std::string::npos) << show;  // no clip is shown
    size_t hidden = 0;
    for (size_t at = 0; (at = show.find("note: hidden: ", at)) != std::string::npos; ++at)
        ++hidden;
    EXPECT_EQ(hidden, 9u) << show;
    EXPECT_NE(show.find("\"ZZ100_501 (LAY3)\" 3593.458 - 3594.750 s lies outside the window of its "
                        "track"), std::string::npos) << show;
    const std::string check = Output(tool + "check '" + cue.string() + "'");
    EXPECT_NE(check.find(": note: hidden: "), std::string::npos) << check;
    EXPECT_NE(check.find(": sound: "), std::string::npos) << check;
    ASSERT_EQ(Tool({"svg", cue.string(), "-o", Path("s.svg").string()}), 0);
    const std::string svg = ReadText(Path("s.svg"));
    EXPECT_EQ(svg.find("ZZ100_501"), std::string::npos);
}

}  // namespace
}  // namespace cuemarktool
