// How the picture draws each cuemark: what its type GUID makes it (a clip of
// a video or an audio track, a track, a gap, a transition, a marker...), the
// colour of its kind, and what its fields block says of it (a marker's colour,
// a clip that is not enabled, a transition's type, a track's kind).
#pragma once

#include <string>

#include "interchange.h"
#include "model.h"

namespace cuemarktool {

enum class Look {
    kBar,         // a bar with its name: a clip, a nested composition, a host's cuemark
    kBand,        // a thin bar along a row's top: a track or stack named by its row, the timeline
    kGap,         // empty time: an outline, named inside when the name fits
    kTransition,  // a box across the cut it joins
    kMarker,      // a pin at its time, with its range as a thin bar
};

// What the fill of a bar says.
enum class Fill { kVideo, kAudio, kClip, kNested, kOther, kHost };

// Colours of the picture's kinds, dark enough for white names.
constexpr const char* kVideoColour = "#3b6ea5";
constexpr const char* kAudioColour = "#4a8c3f";
constexpr const char* kClipColour = "#5b6470";
constexpr const char* kNestedColour = "#8e5c8a";
constexpr const char* kOtherColour = "#8c6d4f";
constexpr const char* kHostColour = "#6b7d2a";
constexpr const char* kGapStroke = "#bdbdbd";
constexpr const char* kBandColour = "#8a8a8a";

const char* FillColour(Fill fill);
// What the legend calls it: "video clip", "audio clip", ...
const char* FillWord(Fill fill);

// The colour a marker's fields give it (an OTIO colour name or a Color
// object), red where they give none.
std::string MarkerColour(const Event& marker);
// Whether the fields block says the object is not enabled.
bool IsDisabled(const Event& event);
// What the picture calls an object without a name: a transition its type
// ("SMPTE_Dissolve"), a marker its comment; else empty.
std::string StandInName(const Event& event);
// The word for a track's kind in a row's name: "video", "audio", or the kind
// its fields give ("Subtitle" is "subtitle"); "stack" for a stack.
std::string CompositionWord(const Event& event);

}  // namespace cuemarktool
