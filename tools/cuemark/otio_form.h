// The timeline in OpenTimelineIO's JSON form, at 30 frames per second. The root
// is a Timeline; a cuemark's sub-events go on Tracks inside a Stack, one Track
// per lane of sub-events that do not overlap, with Gaps between them; a
// cuemark with sub-events is a nested Stack, one without is a Clip with a
// missing media reference. Inside every Track the time frame is the
// timeline's, starting at its global start time, so each item sits at its
// cuemark's start. What the form has no place for (IDs, type, description,
// exact ticks, flags, client data, links, children, place in the sub-event
// list) goes into each object's metadata under "cuemark".
//
// Reading takes that form back to the same tree, and also documents that other
// tools wrote: Clips, Gaps, nested Tracks and Stacks and Markers become
// cuemarks at the times they show, at any rate; Transitions and effects are
// skipped with a warning.
#pragma once

#include <string>
#include <vector>

#include "json_form.h"

namespace cuemarktool {

Json DocumentToOtio(const Document& document);
// Throws FormError; appends a line to *pWarnings for each thing skipped.
Document DocumentFromOtio(const Json& json, std::vector<std::string>* pWarnings);

}  // namespace cuemarktool
