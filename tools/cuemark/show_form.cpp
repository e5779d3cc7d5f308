#include "show_form.h"

#include <cstdint>
#include <cstdio>

namespace cuemarktool {

namespace {

void AppendIDs(std::string& line, const char* label, const std::vector<std::string>& ids) {
    if (ids.empty())
        return;
    line += "  ";
    line += label;
    line += " [";
    for (size_t i = 0; i < ids.size(); ++i)
        line += (i ? ", " : "") + ids[i];
    line += "]";
}

struct ShowContext {
    const KindNames& names;
    const Clock& clock;
    int maxDepth;
};

void ShowEvent(std::string& out, const Event& event, const std::string& prefix, int depth,
               const ShowContext& context) {
    out += std::string((size_t)depth * 2, ' ') + prefix +
           ShowLine(event, context.names, context.clock) + "\n";
    if (context.maxDepth >= 0 && depth >= context.maxDepth)
        return;
    for (const auto& sub : event.subEvents)
        ShowEvent(out, *sub, "", depth + 1, context);
    for (size_t i = 0; i < event.children.size(); ++i)
        if (event.children[i].own)
            ShowEvent(out, *event.children[i].own, "child " + std::to_string(i) + ": ",
                      depth + 1, context);
}

// A name stays on its line: control characters are written as \xNN.
std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text) {
        if ((unsigned char)c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", (unsigned)(unsigned char)c);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string ShowLine(const Event& event) { return ShowLine(event, KindNames(event), Clock()); }

std::string ShowLine(const Event& event, const KindNames& names, const Clock& clock) {
    std::string line = std::to_string(event.id) + " " + Printable(names.Heading(event)) + "  " +
                       FormatSeconds(event.start) + " - " + FormatSeconds(EndTicks(event)) + " s  " +
                       clock.Timecode(event.start) + " - " + clock.Timecode(EndTicks(event)) +
                       "  duration " + FormatSeconds(event.duration) + " s";
    std::string flags;
    for (auto [set, name] : {std::pair{event.subEventsOrdered, "ordered"},
                             std::pair{event.subEventsOverlap, "overlap"},
                             std::pair{event.boundToParent, "bound"},
                             std::pair{event.inheritTiming, "inherit-timing"}})
        if (set)
            flags += (flags.empty() ? "" : ",") + std::string(name);
    line += "  [" + flags + "]";
    if (!event.data.empty())
        line += "  data " + std::to_string(event.data.size()) + " B";
    std::vector<std::string> children;
    for (const ChildPlace& place : event.children)
        children.push_back(place.kind == ChildPlace::Kind::kEmpty ? "-"
                           : place.own ? std::to_string(place.own->id)
                                       : std::to_string(place.refID));
    AppendIDs(line, "children", children);
    std::vector<std::string> links;
    for (int32_t id : event.links)
        links.push_back(std::to_string(id));
    AppendIDs(line, "links", links);
    if (!event.attachedClass.empty())
        line += "  attached " + event.attachedClass;
    return line;
}

int64_t EndTicks(const Event& event) {
    if (event.duration > 0 && event.start > INT64_MAX - event.duration)
        return INT64_MAX;
    if (event.duration < 0 && event.start < INT64_MIN - event.duration)
        return INT64_MIN;
    return event.start + event.duration;
}

std::string Counted(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string ShowTree(const Event& root, int maxDepth) {
    const KindNames names(root);
    const Clock clock = ClockOf(root);
    std::string out;
    ShowEvent(out, root, "", 0, ShowContext{names, clock, maxDepth});
    return out;
}

}  // namespace cuemarktool
