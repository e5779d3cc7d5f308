#include "cue_form.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "interchange.h"
#include "kind_names.h"
#include "show_form.h"

namespace cuemarktool {

namespace {

constexpr char kZeroWidthSpace[] = "\xE2\x80\x8B";
constexpr char kDefaultDescription[] = "No Description!";

struct Cue {
    const Event* event;
    int64_t start;  // milliseconds
    int64_t end;
};

int64_t Milliseconds(int64_t ticks) {
    // Nearest millisecond, halves away from zero.
    const int64_t half = ticks >= 0 ? 5000 : -5000;
    return (ticks + half) / 10000;
}

std::string CueTime(int64_t ms, CueFormat format) {
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%03lld", (long long)(ms / 3600000),
                  (long long)(ms / 60000 % 60), (long long)(ms / 1000 % 60),
                  format == CueFormat::kWebVtt ? '.' : ',', (long long)(ms % 1000));
    return text;
}

std::string Escape(const std::string& line, CueFormat format) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        if (format == CueFormat::kWebVtt) {
            if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else
                out += c;
            continue;
        }
        out += c;
        if ((c == '<' && (std::isalpha((unsigned char)next) || next == '/')) ||
            (c == '{' && next == '\\') || (c == '-' && line.compare(i, 3, "-->") == 0))
            out += kZeroWidthSpace;
    }
    return out;
}

// The lines of a text, without empty ones and without carriage returns.
void AddLines(std::vector<std::string>& lines, const std::string& text, CueFormat format) {
    size_t from = 0;
    while (from <= text.size()) {
        size_t to = text.find('\n', from);
        if (to == std::string::npos)
            to = text.size();
        std::string line = text.substr(from, to - from);
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        if (line.find_first_not_of(" \t") != std::string::npos)
            lines.push_back(Escape(line, format));
        from = to + 1;
    }
}

void Collect(const Event& event, int depth, int wanted, std::vector<const Event*>& out) {
    const ObjectKind kind = KindOfEvent(event);
    const bool chosen = wanted < 0 ? event.subEvents.empty() && depth > 0 : depth == wanted;
    if (chosen && kind != ObjectKind::kGap && kind != ObjectKind::kTransition)
        out.push_back(&event);
    if (wanted >= 0 && depth >= wanted)
        return;
    for (const auto& sub : event.subEvents)
        Collect(*sub, depth + 1, wanted, out);
}

}  // namespace

std::string DocumentToCues(const Document& document, CueFormat format, int depth,
                           std::vector<std::string>* pWarnings) {
    std::vector<const Event*> events;
    Collect(*document.root, 0, depth, events);
    const KindNames names(*document.root);
    if (depth > 0 && events.empty()) {
        int deepest = 0;
        ForEachSubEvent(*document.root, [&](const Event&, int at) { deepest = std::max(deepest, at); });
        if (deepest < depth)
            pWarnings->push_back("no cuemark lies " + Counted((size_t)depth, "level", "levels") +
                                 " deep (the tree is " + Counted((size_t)deepest, "level", "levels") +
                                 " deep); the cue list is empty");
    }
    std::vector<Cue> cues;
    for (const Event* event : events) {
        if (event->start < 0) {
            pWarnings->push_back(names.Subject(*event) + " starts before 0; a cue cannot, left out");
            continue;
        }
        cues.push_back({event, Milliseconds(event->start),
                        Milliseconds(event->start + std::max<int64_t>(event->duration, 0))});
    }
    std::stable_sort(cues.begin(), cues.end(),
                     [](const Cue& a, const Cue& b) { return a.start < b.start; });
    std::string out = format == CueFormat::kWebVtt ? "WEBVTT\n" : "";
    int number = 0;
    for (const Cue& cue : cues) {
        std::vector<std::string> lines;
        AddLines(lines, cue.event->name, format);
        if (cue.event->description != kDefaultDescription)
            AddLines(lines, cue.event->description, format);
        if (lines.empty()) {
            pWarnings->push_back(names.Subject(*cue.event) +
                                 " has no name or description to show; left out");
            continue;
        }
        ++number;
        out += format == CueFormat::kWebVtt ? "\n" + std::to_string(cue.event->id) + "\n"
                                            : (number > 1 ? "\n" : "") + std::to_string(number) + "\n";
        out += CueTime(cue.start, format) + " --> " + CueTime(cue.end, format) + "\n";
        for (const std::string& line : lines)
            out += line + "\n";
    }
    return out;
}

}  // namespace cuemarktool
