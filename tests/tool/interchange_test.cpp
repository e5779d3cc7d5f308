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

#include "interchange.h"
#include "json_text.h"
#include "otio_canonical.h"
#include "otio_form.h"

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
        char pattern[] = "/tmp/cuemark-interchange-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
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

}  // namespace
}  // namespace cuemarktool
