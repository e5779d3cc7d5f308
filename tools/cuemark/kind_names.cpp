#include "kind_names.h"

#include <vector>

namespace cuemarktool {

const char* KindWord(ObjectKind kind) {
    switch (kind) {
    case ObjectKind::kHost: return "";
    case ObjectKind::kTimeline: return "timeline";
    case ObjectKind::kStack: return "stack";
    case ObjectKind::kVideoTrack:
    case ObjectKind::kAudioTrack:
    case ObjectKind::kTrack: return "track";
    case ObjectKind::kClip: return "clip";
    case ObjectKind::kGap: return "gap";
    case ObjectKind::kTransition: return "transition";
    case ObjectKind::kMarker: return "marker";
    case ObjectKind::kOther: return "object";
    }
    return "";
}

KindNames::KindNames(const Event& root) {
    // Depth first without recursion: a tree may be as deep as the library nests.
    std::vector<const Event*> stack = {&root};
    while (!stack.empty()) {
        const Event* event = stack.back();
        stack.pop_back();
        Number(*event);
        for (const auto& sub : event->subEvents)
            stack.push_back(sub.get());
    }
}

void KindNames::Number(const Event& parent) {
    int video = 0;
    int audio = 0;
    int other = 0;
    for (const auto& sub : parent.subEvents) {
        switch (KindOfEvent(*sub)) {
        case ObjectKind::kVideoTrack: m_labels[sub.get()] = "V" + std::to_string(++video); break;
        case ObjectKind::kAudioTrack: m_labels[sub.get()] = "A" + std::to_string(++audio); break;
        case ObjectKind::kTrack: m_labels[sub.get()] = "T" + std::to_string(++other); break;
        default: break;
        }
    }
}

std::string KindNames::TrackLabel(const Event& event) const {
    auto found = m_labels.find(&event);
    if (found != m_labels.end())
        return found->second;
    // The root, or a cuemark of another tree: its kind's letter alone.
    switch (KindOfEvent(event)) {
    case ObjectKind::kVideoTrack: return "V";
    case ObjectKind::kAudioTrack: return "A";
    case ObjectKind::kTrack: return "T";
    default: return std::string();
    }
}

std::string KindNames::Heading(const Event& event) const {
    const ObjectKind kind = KindOfEvent(event);
    if (kind == ObjectKind::kHost)
        return "\"" + event.name + "\"";
    std::string text = KindWord(kind);
    if (IsTrackKind(kind))
        text += " " + TrackLabel(event);
    if (!event.name.empty())
        text += " \"" + event.name + "\"";
    return text;
}

std::string KindNames::Subject(const Event& event) const {
    const ObjectKind kind = KindOfEvent(event);
    std::string text = kind == ObjectKind::kHost ? "cuemark" : KindWord(kind);
    if (IsTrackKind(kind))
        text += " " + TrackLabel(event);
    if (event.id != 0)
        text += " " + std::to_string(event.id);
    if (!event.name.empty() || kind == ObjectKind::kHost)
        text += " \"" + event.name + "\"";
    return text;
}

std::string KindNames::NameOrLabel(const Event& event) const {
    return event.name.empty() ? TrackLabel(event) : event.name;
}

}  // namespace cuemarktool
