// A picture of the timeline as SVG. Rows form an outline: the root's row, then
// under each cuemark's row the rows of its sub-events (one per lane of
// overlapping ones), named after it, and the rows of the cuemarks it holds only
// as children. Each cuemark is a bar with its name inside, cut at a word
// boundary, or beside or below the bar with a leader. Dashed lines join
// parents to children and red curves join links, beneath the names; the axis
// starts at the first event and is labelled in the timeline's timecode
// (timeline_clock.h); a legend shows each swatch it uses.
//
// A host's own tree is coloured by depth. A timeline of editorial objects
// (event_types.h) is drawn by their kinds: each track (or stack) of a timeline
// or stack is a row of its items named after it and its kind, with its time a
// thin bar along the top; clips are coloured by the kind of their track, gaps
// are an empty outline, transitions a box across the cut they join, and
// markers pins on a row under their item, coloured as their file says.
//
// The root element states its scale (data-origin-seconds,
// data-pixels-per-second, data-plot-left, data-frames-per-second), each shape
// its cuemark (data-id, data-kind; class "bar", "band", "gap", "transition" or
// "marker") and each name its bar (data-for), so that the picture can be
// checked by a program too.
#pragma once

#include <string>

#include "model.h"
#include "window_pass.h"

namespace cuemarktool {

// `source`, when given, names the file in the picture's heading; `pHidden`,
// what the shown document leaves out (WindowedDocument), is said there too.
std::string DocumentToSvg(const Document& document, const std::string& source = "",
                          const HiddenItems* pHidden = nullptr);

}  // namespace cuemarktool
