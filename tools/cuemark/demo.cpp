#include "demo.h"

namespace cuemarktool {

namespace {

constexpr const char* kSceneType = "{5CE7E000-0001-0002-0102-030405060708}";
constexpr const char* kShotType = "{5CE7E001-0001-0002-0102-030405060708}";
constexpr const char* kCueType = "{5CE7E002-0001-0002-0102-030405060708}";
constexpr const char* kNoteType = "{5CE7E003-0001-0002-0102-030405060708}";

// IDs here only tie links and children together; the library draws its own.
int32_t g_nextID = 1;

Event& Add(Event& parent, const char* type, const std::string& name, double start,
           double length) {
    auto event = std::make_unique<Event>();
    event->id = g_nextID++;
    event->type = type;
    event->name = name;
    event->description = "No Description!";
    event->start = SecondsToTicks(start);
    event->duration = SecondsToTicks(length);
    parent.subEvents.push_back(std::move(event));
    return *parent.subEvents.back();
}

std::unique_ptr<Event> Note(const std::string& name, double start, double length,
                            const std::string& text) {
    auto note = std::make_unique<Event>();
    note->id = g_nextID++;
    note->type = kNoteType;
    note->name = name;
    note->description = text;
    note->start = SecondsToTicks(start);
    note->duration = SecondsToTicks(length);
    note->data.assign(text.begin(), text.end());
    return note;
}

}  // namespace

Document DemoDocument() {
    g_nextID = 1;
    Document document;
    document.root = std::make_unique<Event>();
    Event& root = *document.root;
    root.id = g_nextID++;
    root.type = "{5CE7E0FF-0001-0002-0102-030405060708}";
    root.name = "Evening programme";
    root.description = "A sample timeline of three scenes and a lane of sound cues";
    root.duration = SecondsToTicks(95);
    root.subEventsOverlap = true;

    // Cues come in the order they were noted, not in time order, and overlap;
    // the lane runs alongside the scenes.
    Event& sound = Add(root, kCueType, "Sound cues", 0, 95);
    sound.subEventsOrdered = false;
    sound.subEventsOverlap = true;
    Add(sound, kCueType, "Music: main theme", 0, 30);
    Event& slam = Add(sound, kCueType, "Door slam", 12, 1);
    Event& rain = Add(sound, kCueType, "Rain ambience", 20, 40);
    rain.boundToParent = false;
    Add(sound, kCueType, "Music: finale", 50, 45);
    Event& thunder = Add(sound, kCueType, "Thunder", 60, 2.5);

    Event& opening = Add(root, kSceneType, "Scene 1: Opening", 0, 20);
    Event& wide = Add(opening, kShotType, "Shot 1.1 wide", 0, 6);
    wide.data = {0x01, 0x00, 0x23, 0x00, 0xFF, 0x7F};  // camera 1, lens 35, take 32767
    Add(wide, kNoteType, "Title card", 0, 6).inheritTiming = true;
    Event& close = Add(opening, kShotType, "Shot 1.2 close-up", 6, 8);
    Add(opening, kShotType, "Shot 1.3 reverse", 14, 6);

    // Windows-1252 holds every character of this name.
    Event& cafe = Add(root, kSceneType,
                      "Scene 2: Caf\xC3\xA9 \xC2\xAB" "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e\xC2\xBB"
                      " \xE2\x80\x94 d\xC3\xA9j\xC3\xA0 vu \xC3\xA0 l\xE2\x80\x99H\xC3\xB4tel "
                      "M\xC3\xBCller & S\xC3\xB8n, fa\xC3\xA7" "ade \xE2\x82\xAC" "12,50",
                      20, 35);
    const std::string setup = "camera=B;lens=50mm;stop=2.8";
    cafe.data.assign(setup.begin(), setup.end());
    Add(cafe, kShotType, "Shot 2.1 establishing", 20, 12);
    Event& dialogue = Add(cafe, kShotType, "Shot 2.2 dialogue", 32, 13);
    Add(dialogue, kShotType, "Take A", 32, 6);
    Add(dialogue, kShotType, "Take B", 38, 7);
    Add(cafe, kShotType, "Shot 2.3 exit", 45, 10);

    Event& finale = Add(root, kSceneType, "Scene 3: Finale", 55, 40);
    Event& crane = Add(finale, kShotType, "Shot 3.1 crane", 55, 20);
    Event& last = Add(finale, kShotType, "Shot 3.2 fade out", 75, 20);

    // Children: a storyboard note of its own, an empty place, and the close-up,
    // which is also a sub-event; the finale holds its credits and the rain cue.
    opening.children.resize(3);
    opening.children[0].kind = ChildPlace::Kind::kOwn;
    opening.children[0].own = Note("Storyboard 1", 0, 20, "panels 1-12");
    opening.children[2].kind = ChildPlace::Kind::kShared;
    opening.children[2].refID = close.id;
    finale.children.resize(2);
    finale.children[0].kind = ChildPlace::Kind::kOwn;
    finale.children[0].own = Note("Credits roll", 85, 10, "names in order of appearance");
    finale.children[1].kind = ChildPlace::Kind::kShared;
    finale.children[1].refID = rain.id;

    // Links are two-way: the shots that open and close the programme, the slam
    // and the close-up it cuts to, the crane shot and the thunder under it.
    wide.links = {last.id};
    last.links = {wide.id};
    slam.links = {close.id};
    close.links = {slam.id};
    crane.links = {thunder.id};
    thunder.links = {crane.id};
    return document;
}

}  // namespace cuemarktool
