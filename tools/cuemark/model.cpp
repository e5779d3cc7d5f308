#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace cuemarktool {

double TicksToSeconds(int64_t ticks) { return (double)ticks / (double)kTicksPerSecond; }

int64_t SecondsToTicks(double seconds) {
    return (int64_t)std::llround(seconds * (double)kTicksPerSecond);
}

std::string FormatTimecode(int64_t ticks) {
    const bool negative = ticks < 0;
    const uint64_t magnitude = negative ? 0 - (uint64_t)ticks : (uint64_t)ticks;
    // Frame k starts at its nearest tick, round(k x 10^7 / 30); a count up to
    // a tick before that, as a saved file may give it back, is frame k too.
    const uint64_t frames = (uint64_t)(((unsigned __int128)magnitude * 3 + 4) / 1000000);
    const uint64_t seconds = frames / 30;
    char text[48];
    std::snprintf(text, sizeof text, "%s%02llu:%02llu:%02llu:%02llu", negative ? "-" : "",
                  (unsigned long long)(seconds / 3600), (unsigned long long)(seconds / 60 % 60),
                  (unsigned long long)(seconds % 60), (unsigned long long)(frames % 30));
    return text;
}

std::string FormatSeconds(int64_t ticks) {
    char text[40];
    std::snprintf(text, sizeof text, "%.3f", TicksToSeconds(ticks));
    return text;
}

std::unique_ptr<Event> CopyEvent(const Event& event) {
    auto copy = std::make_unique<Event>();
    copy->id = event.id;
    copy->type = event.type;
    copy->name = event.name;
    copy->description = event.description;
    copy->start = event.start;
    copy->duration = event.duration;
    copy->inheritTiming = event.inheritTiming;
    copy->boundToParent = event.boundToParent;
    copy->subEventsOrdered = event.subEventsOrdered;
    copy->subEventsOverlap = event.subEventsOverlap;
    copy->data = event.data;
    copy->attachedClass = event.attachedClass;
    copy->links = event.links;
    for (const auto& sub : event.subEvents)
        copy->subEvents.push_back(CopyEvent(*sub));
    for (const ChildPlace& place : event.children) {
        ChildPlace& target = copy->children.emplace_back();
        target.kind = place.kind;
        target.refID = place.refID;
        if (place.own)
            target.own = CopyEvent(*place.own);
    }
    return copy;
}

bool SameTree(const Event& a, const Event& b) {
    if (a.id != b.id || a.type != b.type || a.name != b.name || a.description != b.description ||
        a.start != b.start || a.duration != b.duration || a.inheritTiming != b.inheritTiming ||
        a.boundToParent != b.boundToParent || a.subEventsOrdered != b.subEventsOrdered ||
        a.subEventsOverlap != b.subEventsOverlap || a.data != b.data ||
        a.attachedClass != b.attachedClass || a.links != b.links ||
        a.subEvents.size() != b.subEvents.size() || a.children.size() != b.children.size())
        return false;
    for (size_t i = 0; i < a.subEvents.size(); ++i)
        if (!SameTree(*a.subEvents[i], *b.subEvents[i]))
            return false;
    for (size_t i = 0; i < a.children.size(); ++i) {
        const ChildPlace& x = a.children[i];
        const ChildPlace& y = b.children[i];
        if (x.kind != y.kind || x.refID != y.refID || (bool)x.own != (bool)y.own)
            return false;
        if (x.own && !SameTree(*x.own, *y.own))
            return false;
    }
    return true;
}

const Event* FindSubEvent(const Event& root, int32_t id) {
    if (root.id == id)
        return &root;
    for (const auto& sub : root.subEvents)
        if (const Event* found = FindSubEvent(*sub, id))
            return found;
    return nullptr;
}

namespace {

const Event* FindOwnChild(const Event& event, int32_t id) {
    for (const auto& sub : event.subEvents)
        if (const Event* found = FindOwnChild(*sub, id))
            return found;
    for (const ChildPlace& place : event.children) {
        if (!place.own)
            continue;
        if (const Event* found = FindSubEvent(*place.own, id))
            return found;
        if (const Event* found = FindOwnChild(*place.own, id))
            return found;
    }
    return nullptr;
}

}  // namespace

const Event* FindShared(const Event& root, int32_t id) {
    for (const auto& sub : root.subEvents)
        if (const Event* found = FindSubEvent(*sub, id))
            return found;
    return FindOwnChild(root, id);
}

std::vector<int> AssignLanes(const std::vector<const Event*>& events, int* pLaneCount) {
    std::vector<size_t> order(events.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return events[a]->start < events[b]->start;
    });
    std::vector<int> lanes(events.size(), 0);
    std::vector<int64_t> laneEnds;
    for (size_t i : order) {
        const Event& event = *events[i];
        const int64_t end = event.start + std::max<int64_t>(event.duration, 0);
        size_t lane = 0;
        while (lane < laneEnds.size() && laneEnds[lane] > event.start)
            ++lane;
        if (lane == laneEnds.size())
            laneEnds.push_back(end);
        else
            laneEnds[lane] = end;
        lanes[i] = (int)lane;
    }
    if (pLaneCount)
        *pLaneCount = (int)laneEnds.size();
    return lanes;
}

size_t CountEvents(const Event& root) {
    size_t n = 1;
    for (const auto& sub : root.subEvents)
        n += CountEvents(*sub);
    for (const ChildPlace& place : root.children)
        if (place.own)
            n += CountEvents(*place.own);
    return n;
}

}  // namespace cuemarktool
