// The canonical form of an OpenTimelineIO document: what OTIO 0.18 holds after
// reading it, written out again. Older schemas are upgraded (Sequence.1 to
// Track.1, Filler.1 to Gap.1, Clip.1 to Clip.2 with its one media reference
// under "DEFAULT_MEDIA", Marker.1 to Marker.2), every documented field that is
// missing takes its default, a null where a string belongs is the empty
// string, times and other double fields are doubles, a number beyond a double
// is the double it reads as, keys are sorted, and the "cuemark" entry of any
// metadata is left out. Objects of schemas or versions OTIO 0.18 does not know
// are kept as they stand (their keys sorted). Two documents that OTIO reads to
// the same objects have the same canonical text.
#pragma once

#include <string>

#include "json_form.h"

namespace cuemarktool {

Json CanonicalOtio(const Json& document);
// The canonical form as text (json_text.h), four spaces a level.
std::string CanonicalOtioText(const Json& document);

}  // namespace cuemarktool
