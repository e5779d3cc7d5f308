// How the tool's lines and its picture name a cuemark. A cuemark whose type
// GUID is one of include/cuemark/event_types.h is named for what it is ("clip",
// "gap", "stack", "marker", "transition", "timeline", "object"); a track also
// by its kind's letter and its place among the tracks of that kind under its
// parent, as an EDL numbers them ("track V1", "track A3"), which names it where
// it has no name of its own. A cuemark of the host's own type is a "cuemark".
#pragma once

#include <map>
#include <string>

#include "interchange.h"
#include "model.h"

namespace cuemarktool {

// "clip", "gap", ...; empty for kHost.
const char* KindWord(ObjectKind kind);

class KindNames {
public:
    // Numbers the tracks of the tree under `root`, which must outlive it.
    explicit KindNames(const Event& root);

    // "V1", "A3", "T2" for a track (V video, A audio, T another kind); else empty.
    std::string TrackLabel(const Event& event) const;
    // What a line of `show` says of a cuemark after its ID: `clip "Door"`,
    // `track V1 "Video 1"`, `gap` (an unnamed object has no quotes), and for a
    // host's cuemark its name in quotes, empty or not.
    std::string Heading(const Event& event) const;
    // The cuemark in a sentence: `clip 12 "Door"`, `track V1 14`,
    // `cuemark 12 "Door"`; an ID of 0 (none given yet) is left out.
    std::string Subject(const Event& event) const;
    // Its name, else its track label, else empty.
    std::string NameOrLabel(const Event& event) const;

private:
    void Number(const Event& parent);

    std::map<const Event*, std::string> m_labels;
};

}  // namespace cuemarktool
