// The tool's own picture of a saved timeline: a plain tree of events that the
// JSON, OpenTimelineIO, SVG and text forms are written from and read into. It
// holds every field the library's interfaces expose, and nothing of the library.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cuemarktool {

// Times are counts of 100-nanosecond ticks, as the library keeps them.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr double kFrameRate = 30.0;

double TicksToSeconds(int64_t ticks);
// Nearest tick: 1.5 s gives 15000000.
int64_t SecondsToTicks(double seconds);
// hh:mm:ss:ff at 30 frames per second. A frame starts at its nearest tick (a
// frame is 333,333.33 ticks, so frame 1 starts at tick 333,333), and a count up
// to one tick before that, as a saved file may give it back, belongs to it:
// 1.999 s gives 00:00:01:29, 333,332 ticks 00:00:00:01, 333,331 ticks
// 00:00:00:00; a negative time gets a leading '-'.
std::string FormatTimecode(int64_t ticks);
// Seconds with three decimals: 95 s gives "95.000".
std::string FormatSeconds(int64_t ticks);

struct Event;

// One place of a children array: empty, a cuemark of its own, or the same object
// as another cuemark of the tree (a sub-event anywhere, or a child held in full
// at another place), named by that cuemark's ID.
struct ChildPlace {
    enum class Kind { kEmpty, kShared, kOwn };
    Kind kind = Kind::kEmpty;
    int32_t refID = 0;
    std::unique_ptr<Event> own;
};

struct Event {
    int32_t id = 0;
    std::string type = "{00000000-0000-0000-0000-000000000000}";  // upper case
    std::string name;  // UTF-8
    std::string description;
    int64_t start = 0;
    int64_t duration = 0;
    bool inheritTiming = false;
    bool boundToParent = true;
    bool subEventsOrdered = true;
    bool subEventsOverlap = false;
    std::vector<uint8_t> data;
    std::string attachedClass;  // empty when nothing is attached
    std::vector<int32_t> links;
    std::vector<std::unique_ptr<Event>> subEvents;
    std::vector<ChildPlace> children;

    int64_t End() const { return start + duration; }
};

struct Document {
    std::unique_ptr<Event> root;
};

std::unique_ptr<Event> CopyEvent(const Event& event);
// Same fields and the same shape; IDs compared as they stand.
bool SameTree(const Event& a, const Event& b);

// Calls visit(event, depth) for the root and its sub-events in pre-order.
template <typename F>
void ForEachSubEvent(const Event& event, F&& visit, int depth = 0) {
    visit(event, depth);
    for (const auto& sub : event.subEvents)
        ForEachSubEvent(*sub, visit, depth + 1);
}

// The first event in pre-order of the sub-event tree with this ID, or null.
const Event* FindSubEvent(const Event& root, int32_t id);
// The root's sub-events at any depth, then the cuemarks held in full as children
// (each with its own sub-event tree), in pre-order: the cuemark a shared child
// place names. The root itself is never one.
const Event* FindShared(const Event& root, int32_t id);
// Puts events on lanes so that no two on one lane overlap: the lowest lane whose
// last event ends at or before the next start, taking events by start time. A
// negative duration counts as 0. Gives each event's lane and, in *pLaneCount,
// the number of lanes.
std::vector<int> AssignLanes(const std::vector<const Event*>& events, int* pLaneCount);

// Every event: the sub-event tree and the cuemarks held only as children.
size_t CountEvents(const Event& root);

}  // namespace cuemarktool
