// The timeline in OpenTimelineIO's JSON form, both ways, without loss.
//
// Reading: each OTIO object becomes a cuemark whose type GUID names its kind
// (interchange.h): the timeline is the root, its tracks the root's sub-events,
// a track's or stack's items (clips, gaps, transitions, nested stacks and
// tracks) and then its markers are its sub-events, a clip's markers are its
// sub-events. Names are names; a marker's comment is its description. Times
// are where OTIO shows the object on the timeline (global start time, track
// positions, source ranges and offsets followed down), each boundary rounded
// once to the nearest tick, so that a cut two items share is one tick and a
// length is the difference of two rounded boundaries. Every field the model
// has no place for (source ranges at their rates, media references, effects,
// kinds, enabled, colours, other tools' metadata, unknown fields and schemas)
// stays with its cuemark in a fields block (interchange.h).
//
// Writing gives back each object from its fields block, with the times and
// names of its cuemark: an object whose cuemark still has the times it was
// read with is written with the very values it was read from. A cuemark of the
// host's own types goes out as before: its sub-events on lanes (Tracks marked
// in their metadata as lanes, with Gaps between) inside a Stack, one without
// sub-events as a Clip, and all its fields in the object's metadata under
// "cuemark". What the model keeps that OTIO has no place for (an ID that a link
// or child names, flags that differ from what the structure gives, host data,
// links, children) goes into the object's metadata under "cuemark" too.
#pragma once

#include <string>
#include <vector>

#include "json_form.h"

namespace cuemarktool {

// Appends a line to *pWarnings (when given) for what cannot be written as it
// stands (an item moved to overlap the one before it in a track).
Json DocumentToOtio(const Document& document, std::vector<std::string>* pWarnings = nullptr);
// The same as the text of a .otio file (json_text.h, four spaces a level, a
// line break at the end), which keeps raw numbers and non-finite floats.
std::string DocumentToOtioText(const Document& document, std::vector<std::string>* pWarnings = nullptr);
// Throws FormError for what is not a timeline or cannot be placed in time (a
// rate that is not positive, nesting deeper than kMaxDepth); appends a line to
// *pWarnings for what is odd but kept.
Document DocumentFromOtio(const Json& json, std::vector<std::string>* pWarnings);

}  // namespace cuemarktool
