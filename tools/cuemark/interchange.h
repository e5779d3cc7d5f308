// What the interchange forms (OpenTimelineIO, EDL, cue lists) share over the
// model: the kinds of editorial object that a cuemark's type GUID names
// (include/cuemark/event_types.h), the fields block that carries what the model
// has no place for in a cuemark's data, exact times at a frame rate, and what
// the library keeps of a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json_form.h"
#include "model.h"

namespace cuemarktool {

enum class ObjectKind {
    kHost,  // any other type GUID: the host's own cuemark
    kTimeline,
    kStack,
    kVideoTrack,
    kAudioTrack,
    kTrack,
    kClip,
    kGap,
    kTransition,
    kMarker,
    kOther,
};

ObjectKind KindOfEvent(const Event& event);
// The type GUID text of a kind ("{6B1D0C06-...}" for a clip); empty for kHost.
std::string TypeOfKind(ObjectKind kind);
bool IsTrackKind(ObjectKind kind);
bool IsCompositionKind(ObjectKind kind);  // a stack or a track

// The fields block: what an object of another form holds beyond the model's
// fields, kept in the cuemark's data as the line "cuemark-fields 1" and a JSON
// object (written with json_text.h, so raw numbers and non-finite floats
// survive). A cuemark whose data holds anything else has no fields block.
std::vector<uint8_t> EncodeFields(const Json& fields);
std::optional<Json> DecodeFields(const std::vector<uint8_t>& data);
// The fields block of a cuemark, or an empty object.
Json FieldsOf(const Event& event);

// Whether the library keeps this UTF-8 text as it is: it holds names and
// descriptions in Windows-1252 and turns any other character into '?'.
bool AnsiKeeps(const std::string& text);
// The text as the library gives it back.
std::string AnsiKept(const std::string& text);

// Seconds (exact enough in a long double for any frame count of a day at any
// rate) to the nearest tick, halves away from zero; out of range gives
// INT64_MIN or INT64_MAX.
int64_t TicksAt(long double seconds);

// The tick count to hand the library so that a file it saves reads back as
// `ticks`: a file holds each time as seconds in a double (ticks x 10^-7) and
// reads it back truncated, which loses a tick for about three counts in ten.
// Gives `ticks` itself when no count reads back so (about one in ten); that
// count then comes back one tick off.
int64_t StorableTicks(int64_t ticks);
// The tick count a file gives back for `ticks`.
int64_t StoredTicks(int64_t ticks);

}  // namespace cuemarktool
