// The C++ face of include/cuemark/cuemark.hpp, used as a host uses it: the module
// loaded and registered, cuemarks made through CoCreateInstance.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <cuemark/cuemark.hpp>

namespace {

using cuemark::Error;
using cuemark::Event;
using cuemark::FileAccess;
using cuemark::FileKind;
using cuemark::Ref;
using cuemark::Seconds;
using cuemark::Ticks;
using cuemark::Time;

const cuemark::Module& TheModule() {
    static const cuemark::Module module = [] {
        cuemark::Module m = cuemark::Module::Load(CUEMARK_MODULE_PATH);
        m.Register();
        return m;
    }();
    return module;
}

#ifdef _WIN32
// The system's registry outlives the test process: the module's keys go again
// at its end.
class cUnregisterAtEnd : public ::testing::Environment {
public:
    void TearDown() override {
        HMODULE hModule = GetModuleHandleA(CUEMARK_MODULE_PATH);
        if (hModule == nullptr)
            return;
        auto unregisterServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(hModule, "DllUnregisterServer")));
        if (unregisterServer != nullptr) {
            EXPECT_EQ(unregisterServer(), S_OK);
        }
    }
};
::testing::Environment* const g_pUnregister =
    ::testing::AddGlobalTestEnvironment(new cUnregisterAtEnd);
#endif

// Files under the test's temporary folder, removed at the end; no cuemark is left
// alive after a test. The thread is a host's single-threaded apartment (the
// system's runtime serves initialised threads only).
class HostApi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        TheModule();
    }
    void TearDown() override {
        for (const std::string& path : m_paths)
            std::filesystem::remove(path);
        EXPECT_TRUE(TheModule().CanUnloadNow());
        CoUninitialize();
    }
    std::string TempPath(const std::string& name) {
        m_paths.push_back(::testing::TempDir() + "host_api_" + std::to_string(getpid()) + "_" +
                          name);
        return m_paths.back();
    }
    std::vector<std::string> m_paths;
};

std::vector<std::pair<std::string, int>> Outline(const Event& root) {
    std::vector<std::pair<std::string, int>> lines;
    for (const auto& [event, depth] : root.Walk())
        lines.emplace_back(event.Name(), depth);
    return lines;
}

TEST_F(HostApi, ThreeScenesOfShotsLinkedSavedReloadedWalkedAndQueried) {
    Event programme = Event::New();
    programme.SetName("Programme");
    std::vector<Event> scenes;
    for (int i = 0; i < 3; ++i) {
        Event scene =
            programme.Add("Scene " + std::to_string(i + 1), Seconds(10.0 * i), Seconds(9));
        for (int j = 0; j < 2; ++j)
            scene.Add("Shot " + std::to_string(i + 1) + "." + std::to_string(j + 1),
                      Seconds(10.0 * i + 3 * j), Seconds(2.5));
        scenes.push_back(scene);
    }
    scenes[0].Links().Add(scenes[2]);
    const std::string path = TempPath("three_scenes.cue");
    programme.Save(path, FileKind::Stream);

    const Event loaded = Event::Load(path);
    EXPECT_EQ(loaded.Name(), "Programme");
    const std::vector<std::pair<std::string, int>> expected = {
        {"Scene 1", 1},  {"Shot 1.1", 2}, {"Shot 1.2", 2}, {"Scene 2", 1}, {"Shot 2.1", 2},
        {"Shot 2.2", 2}, {"Scene 3", 1},  {"Shot 3.1", 2}, {"Shot 3.2", 2}};
    EXPECT_EQ(Outline(loaded), expected);
    // Scenes span their shots: Scene 2 runs from 10 s to 15.5 s.
    const Event scene2 = loaded.FindAtTime(Seconds(12));
    ASSERT_TRUE(scene2);
    EXPECT_EQ(scene2.Name(), "Scene 2");
    EXPECT_EQ(scene2.Start(), Seconds(10));
    EXPECT_EQ(scene2.End(), Seconds(15.5));
    const Event scene1 = loaded.Find(scenes[0].ID());
    ASSERT_TRUE(scene1);
    std::vector<std::string> linked;
    for (const Event& target : scene1.Links())
        linked.push_back(target.Name());
    EXPECT_EQ(linked, std::vector<std::string>{"Scene 3"});
    std::vector<std::string> running;
    for (const Event& event : loaded.RunningAt(Seconds(24)))
        running.push_back(event.Name());
    EXPECT_EQ(running, (std::vector<std::string>{"Scene 3", "Shot 3.2"}));
    EXPECT_EQ(loaded.NextBoundary(Seconds(10.5)), Seconds(12.5));
    EXPECT_EQ(loaded.NextBoundary(Seconds(30)), std::nullopt);
}

TEST_F(HostApi, TimesArriveAndComeBackAsExactTicks) {
    // A fresh cuemark each time: a change of less than 0.01 s is refused.
    for (int64_t ticks : {int64_t(1000000001), int64_t(1000000003), int64_t(30000000007),
                          int64_t(12345677), int64_t(123456789012), int64_t(864000000000001),
                          int64_t(-12345679), int64_t(-30000000007)}) {
        SCOPED_TRACE(ticks);
        const Event cue = Event::New();
        cue.SetStart(Ticks(ticks));
        EXPECT_EQ(cue.Start().Ticks(), ticks);
        cue.SetDuration(Ticks(ticks));
        EXPECT_EQ(cue.Duration().Ticks(), ticks);
    }
    // Seconds truncate toward zero, as the library does.
    EXPECT_EQ(Seconds(1.23456789).Ticks(), 12345678);
    EXPECT_EQ(Seconds(-1.23456789).Ticks(), -12345678);
}

TEST_F(HostApi, GenerateNewIdGivesTheCuemarkTheIdItReturns) {
    const Event cue = Event::New();
    const LONG lOld = cue.ID();
    const LONG lNew = cue.GenerateNewID();
    EXPECT_NE(lNew, lOld);
    EXPECT_EQ(cue.ID(), lNew);
}

TEST_F(HostApi, SettersSayWhenNothingChanged) {
    const Event cue = Event::New();
    EXPECT_TRUE(cue.SetStart(Seconds(2)));
    EXPECT_FALSE(cue.SetStart(Seconds(2.005)));  // within 0.01 s
    EXPECT_EQ(cue.Start(), Seconds(2));
    cue.SetInheritTiming(true);
    EXPECT_FALSE(cue.SetDuration(Seconds(5)));
    // Inheriting without a parent, the times cannot be read.
    try {
        cue.Start();
        FAIL() << "no exception";
    } catch (const Error& e) {
        EXPECT_EQ(e.Result(), CM_E_NOPARENTTIMING);
    }
}

TEST_F(HostApi, TextsAreUtf8AndSayWhenTheAnsiCodePageCannotKeepThem) {
    const Event cue = Event::New();
    EXPECT_EQ(cue.Name(), "No Name!");
    EXPECT_TRUE(cue.SetName(u8"Café «über» – 5 €"));
    EXPECT_EQ(cue.Name(), u8"Café «über» – 5 €");
    EXPECT_FALSE(cue.SetDescription(u8"Łódź"));
#ifdef _WIN32
    // The system gives letters that the code page lacks their nearest ones.
    EXPECT_EQ(cue.Description(), u8"Lódz");
#else
    EXPECT_EQ(cue.Description(), u8"?ód?");
#endif
    EXPECT_FALSE(cuemark::FitsAnsi(u8"日本"));
    EXPECT_FALSE(cue.SetName("bad \xFF byte"));  // not UTF-8
    EXPECT_EQ(cue.Name(), "bad ? byte");
    EXPECT_TRUE(cuemark::FitsAnsi(""));
    const std::string longName(300, 'x');
    cue.SetName(longName);
    EXPECT_EQ(cue.Name(), longName);
}

TEST_F(HostApi, FailuresThrowWithTheResultAndItsMeaning) {
    const Event scene = Event::New();
    scene.Add("Shot 1", Seconds(0), Seconds(4));
    try {
        scene.Add("Shot 2", Seconds(2), Seconds(4));
        FAIL() << "no exception";
    } catch (const Error& e) {
        EXPECT_EQ(e.Result(), CM_E_NOROOM);
        EXPECT_NE(std::string(e.what()).find("CreateSubEvent: 0x804D000F"), std::string::npos);
        EXPECT_NE(e.Meaning().find("no room"), std::string::npos);
    }
    EXPECT_EQ(scene.SubEvents().size(), 1u);
    EXPECT_THROW(Event().Name(), Error);
}

TEST_F(HostApi, ChildrenKeepEmptyPlacesAndLinksDropTargetsThatAreGone) {
    const Event cue = Event::New();
    const Event child = Event::New();
    child.SetName("child");
    cue.Children().Insert(2, child);
    std::vector<std::string> places;
    for (const Event& place : cue.Children())
        places.push_back(place ? place.Name() : "-");
    EXPECT_EQ(places, (std::vector<std::string>{"-", "-", "child"}));
    EXPECT_EQ(cue.Children().Find(child), 2);
    EXPECT_EQ(child.Parent(), cue);
    EXPECT_FALSE(cue.Parent());
    EXPECT_FALSE(cue.Children().Remove(0));
    EXPECT_TRUE(cue.Children().Remove(2));

    const Event kept = Event::New();
    kept.SetName("kept");
    {
        const Event gone = Event::New();
        cue.Links().Add(gone);
        cue.Links().Add(kept);
    }
    std::vector<std::string> links;
    for (const Event& target : cue.Links())
        links.push_back(target.Name());
    EXPECT_EQ(links, std::vector<std::string>{"kept"});
    EXPECT_EQ(cue.Links().Count(), 1);
    EXPECT_EQ(kept.Links().At(0), cue);
}

TEST_F(HostApi, WalkHandsOutEverySubEventWithItsDepthAndStopsAtTheGivenDepth) {
    const Event root = Event::New();
    const Event a = root.Add("a", Seconds(0), Seconds(2));
    const Event a1 = a.Add("a1", Seconds(0), Seconds(1));
    a1.Add("a1x", Seconds(0), Seconds(0.5));
    root.Add("b", Seconds(5), Seconds(1));
    EXPECT_EQ(Outline(root), (std::vector<std::pair<std::string, int>>{
                                 {"a", 1}, {"a1", 2}, {"a1x", 3}, {"b", 1}}));
    std::vector<std::string> shallow;
    for (const auto& visit : root.Walk(2))
        shallow.push_back(visit.event.Name());
    EXPECT_EQ(shallow, (std::vector<std::string>{"a", "a1", "b"}));
    EXPECT_TRUE(Outline(a1.Walk(1).begin()->event).empty());
}

TEST_F(HostApi, StreamsAndCompoundFilesHoldTheWholeTree) {
    Event root = Event::New();
    root.SetData(std::vector<BYTE>{1, 2, 3});
    root.Add("only", Seconds(1), Seconds(2)).Children().Append(Event::New());

    const Ref<IStream> pStream = cuemark::detail::MemoryStream();
    root.Save(pStream.Get());
    root.Save(pStream.Get());
    cuemark::detail::Rewind(pStream.Get());
    for (int i = 0; i < 2; ++i) {
        const Event copy = Event::Load(pStream.Get());
        EXPECT_EQ(copy.Data(), (std::vector<BYTE>{1, 2, 3}));
        ASSERT_EQ(copy.SubEvents().size(), 1u);
        EXPECT_EQ(copy.SubEvents()[0].Children().Count(), 1);
    }

    const std::string path = TempPath("tree.cfb");
    IStorage* pProbe = nullptr;
    const HRESULT hr =
        StgCreateDocfile(cuemark::detail::Utf8ToOle(path).c_str(),
                         STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &pProbe);
    if (hr == STG_E_INVALIDFUNCTION)
        GTEST_SKIP() << "compound files on disk are not available";
    ASSERT_EQ(hr, S_OK);
    pProbe->Release();
    root.Save(path);
    root.Save(path);  // a second save into a new file after the first let go of its storage
    const Event loaded = Event::Load(path);
    EXPECT_EQ(loaded.Data(), (std::vector<BYTE>{1, 2, 3}));
    EXPECT_EQ(Outline(loaded), (std::vector<std::pair<std::string, int>>{{"only", 1}}));
    // A cuemark that has held a storage reads the file's stream instead.
    const Event reused = Event::New();
    reused.Save(TempPath("other.cfb"));
    reused.LoadFrom(path);
    EXPECT_EQ(reused.Data(), (std::vector<BYTE>{1, 2, 3}));
}

// Read-only, a file is never opened for writing: it loads while another open
// keeps writers out, and a compound file without a record gives the storage's
// answer for a missing stream, where read-write gives the storage load's.
TEST_F(HostApi, ReadOnlyLoadingNeverOpensTheFileForWriting) {
    Event root = Event::New();
    root.Add("only", Seconds(1), Seconds(2));
    const std::vector<std::pair<std::string, int>> outline{{"only", 1}};
    const Ref<IStream> pStream = cuemark::detail::MemoryStream();
    root.Save(pStream.Get());
    const std::vector<char> bytes = cuemark::detail::StreamBytes(pStream.Get());
    EXPECT_EQ(cuemark::KindOf(bytes.data(), bytes.size()), FileKind::Stream);
    const Event fromBytes = Event::New();
    fromBytes.LoadFromBytes(bytes.data(), bytes.size());
    EXPECT_EQ(Outline(fromBytes), outline);

    const std::string path = TempPath("read_only.cfb");
    const cuemark::detail::OleString name = cuemark::detail::Utf8ToOle(path);
    root.Save(path);
    {
        Ref<IStorage> pReader;
        ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr,
                                 0, pReader.Put()),
                  S_OK);
        EXPECT_THROW(Event::Load(path), Error);
        const Event loaded = Event::New();
        loaded.LoadFrom(path, FileAccess::ReadOnly);
        EXPECT_EQ(Outline(loaded), outline);
    }

    const std::string empty = TempPath("no_record.cfb");
    Ref<IStorage> pEmpty;
    ASSERT_EQ(StgCreateDocfile(cuemark::detail::Utf8ToOle(empty).c_str(),
                               STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                               pEmpty.Put()),
              S_OK);
    pEmpty.Reset();
    for (const auto& [access, hr] : {std::make_pair(FileAccess::ReadOnly, STG_E_FILENOTFOUND),
                                     std::make_pair(FileAccess::ReadWrite, STG_E_READFAULT)}) {
        try {
            Event::New().LoadFrom(empty, access);
            ADD_FAILURE() << "no exception";
        } catch (const Error& e) {
            EXPECT_EQ(e.Result(), hr);
        }
    }
}

TEST_F(HostApi, BadFilesThrowAndAFailedSaveLeavesNoFile) {
    try {
        Event::Load(TempPath("missing.cue"));
        FAIL() << "no exception";
    } catch (const Error& e) {
        EXPECT_EQ(e.Result(), STG_E_FILENOTFOUND);
    }
    const std::string damaged = TempPath("damaged.cue");
    std::ofstream(damaged, std::ios::binary) << "not a cuemark";
    try {
        Event::Load(damaged);
        FAIL() << "no exception";
    } catch (const Error& e) {
        EXPECT_EQ((uint32_t)e.Result() & 0xFFFF0000u, 0x804D0000u);
    }
    const std::string fake = TempPath("fake.cfb");
    std::ofstream(fake, std::ios::binary) << "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 and no more";
    EXPECT_THROW(Event::Load(fake), Error);
    const std::string nowhere = TempPath("no_such_folder/out.cue");
    EXPECT_THROW(Event::New().Save(nowhere, FileKind::Stream), Error);
    EXPECT_FALSE(std::filesystem::exists(TempPath("no_such_folder")));
    const std::string folder = TempPath("folder");
    std::filesystem::create_directory(folder);
    try {
        Event::Load(folder);
        FAIL() << "a folder loaded";
    } catch (const Error& e) {
        EXPECT_EQ(e.Result(), STG_E_ACCESSDENIED);
    }
}

// Saves to one path from two threads at once: each writes its own temporary,
// so the file is always one whole tree and no temporary is left.
TEST_F(HostApi, SavesToOnePathAtOnceLeaveAWholeFileAndNoTemporary) {
    const std::string path = TempPath("shared.cue");
    std::string failures[2];
    auto saveMany = [&](FileKind kind, std::string* pFailure) {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
            return;
        try {
            Event tree = Event::New();
            for (int i = 0; i < 200; ++i)
                tree.Add("scene", Seconds(i * 0.05), Seconds(0.05));
            for (int round = 0; round < 20; ++round)
                tree.Save(path, kind);
        } catch (const Error& e) {
            *pFailure = e.what();
        }
        CoUninitialize();
    };
    std::thread a(saveMany, FileKind::Stream, &failures[0]);
    std::thread b(saveMany, FileKind::Compound, &failures[1]);
    a.join();
    b.join();
    for (const std::string& failure : failures) {
#ifdef _WIN32
        // Windows may refuse to replace a file that another rename is
        // replacing at that moment: the save says so and the file stays whole.
        if (failure.rfind("cannot rename onto", 0) == 0)
            continue;
#endif
        EXPECT_EQ(failure, "");
    }
    Event loaded = Event::Load(path);
    EXPECT_EQ(loaded.SubEvents().size(), 200u);
    const std::string name = std::filesystem::path(path).filename().string();
    size_t nFiles = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        nFiles += entry.path().filename().string().rfind(name, 0) == 0;
    EXPECT_EQ(nFiles, 1u);
}

TEST(ResultMeaning, EveryResultHasAMeaningAndKnownOnesTheirName) {
    struct Case {
        HRESULT hr;
        const char* line;
    };
    for (const Case& c : {
             Case{CM_S_OK, "0x004D0000 CM_S_OK: done"},
             Case{CM_E_NOROOM, "0x804D000F CM_E_NOROOM: no room"},
             Case{CM_E_NOINTERFACE, "0x804D4002 CM_E_NOINTERFACE: the object is not a cuemark"},
             Case{STG_E_FILENOTFOUND, "0x80030002 STG_E_FILENOTFOUND: the file"},
             Case{(HRESULT)0x804F000E,
                  "0x804F000E: a platform failure carried through the "
                  "library: out of memory"},
             Case{(HRESULT)0x804D0027, "0x804D0027: disk full"},
             Case{(HRESULT)0x804F0002, "0x804F0002: a platform failure carried through the "
                                       "library: file not found"},
             Case{(HRESULT)0x804DFFFF, "0x804DFFFF: a platform failure carried through the "
                                       "library: unexpected call in this state"},
             Case{(HRESULT)0x804D1234, "0x804D1234: failure of the library with code 4660"},
             Case{(HRESULT)0x80991234, "0x80991234: failure result, facility 153, code 4660"},
         }) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(cuemark::DescribeResult(c.hr).rfind(c.line, 0), 0u)
            << cuemark::DescribeResult(c.hr);
    }
}

}  // namespace
