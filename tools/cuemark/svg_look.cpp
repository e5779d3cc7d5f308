#include "svg_look.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace cuemarktool {

namespace {

std::string StringField(const Json& fields, const char* key) {
    auto found = fields.find(key);
    return found != fields.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

const char* FillColour(Fill fill) {
    switch (fill) {
    case Fill::kVideo: return kVideoColour;
    case Fill::kAudio: return kAudioColour;
    case Fill::kClip: return kClipColour;
    case Fill::kNested: return kNestedColour;
    case Fill::kOther: return kOtherColour;
    case Fill::kHost: return kHostColour;
    }
    return kClipColour;
}

const char* FillWord(Fill fill) {
    switch (fill) {
    case Fill::kVideo: return "video clip";
    case Fill::kAudio: return "audio clip";
    case Fill::kClip: return "clip";
    case Fill::kNested: return "nested stack or track";
    case Fill::kOther: return "object of another schema";
    case Fill::kHost: return "the host's own cuemark";
    }
    return "";
}

std::string MarkerColour(const Event& marker) {
    struct Named {
        const char* name;
        const char* colour;
    };
    static const Named kNamed[] = {
        {"PINK", "#e377c2"},  {"RED", "#d62728"},   {"ORANGE", "#ff7f0e"}, {"YELLOW", "#d4b000"},
        {"GREEN", "#2ca02c"}, {"CYAN", "#17becf"},  {"BLUE", "#1f77b4"},   {"PURPLE", "#9467bd"},
        {"MAGENTA", "#c71585"}, {"BLACK", "#222222"}, {"WHITE", "#f4f4f4"},
    };
    const Json fields = FieldsOf(marker);
    auto colour = fields.find("color");
    std::string name;
    if (colour != fields.end() && colour->is_string())
        name = colour->get<std::string>();
    if (colour != fields.end() && colour->is_object()) {
        // A Color object: its components, 0 to 1.
        auto part = [&](const char* key) {
            auto found = colour->find(key);
            const double value = found != colour->end() && found->is_number() ? found->get<double>() : 0;
            return (int)std::lround(std::clamp(std::isfinite(value) ? value : 0.0, 0.0, 1.0) * 255);
        };
        if (colour->contains("r") || colour->contains("g") || colour->contains("b")) {
            char text[8];
            std::snprintf(text, sizeof text, "#%02x%02x%02x", part("r"), part("g"), part("b"));
            return text;
        }
        name = StringField(*colour, "name");
    }
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return (char)std::toupper(c); });
    for (const Named& named : kNamed)
        if (name == named.name)
            return named.colour;
    return "#d62728";
}

bool IsDisabled(const Event& event) {
    const Json fields = FieldsOf(event);
    auto enabled = fields.find("enabled");
    return enabled != fields.end() && enabled->is_boolean() && !enabled->get<bool>();
}

std::string StandInName(const Event& event) {
    switch (KindOfEvent(event)) {
    case ObjectKind::kTransition: return StringField(FieldsOf(event), "transition_type");
    case ObjectKind::kMarker: return StringField(FieldsOf(event), "comment");
    default: return std::string();
    }
}

std::string CompositionWord(const Event& event) {
    switch (KindOfEvent(event)) {
    case ObjectKind::kVideoTrack: return "video";
    case ObjectKind::kAudioTrack: return "audio";
    case ObjectKind::kStack: return "stack";
    case ObjectKind::kTimeline: return "timeline";
    case ObjectKind::kTrack: {
        std::string kind = StringField(FieldsOf(event), "kind");
        std::transform(kind.begin(), kind.end(), kind.begin(),
                       [](unsigned char c) { return (char)std::tolower(c); });
        return kind.empty() ? "track" : kind;
    }
    default: return std::string();
    }
}

}  // namespace cuemarktool
