// A picture of the timeline as SVG. Rows form an outline: the root's row, then
// under each cuemark's row the rows of its sub-events (one per lane of
// overlapping ones), named after it, and the rows of the cuemarks it holds only
// as children. Each cuemark is a bar coloured by depth with its name inside,
// cut at a word boundary, or beside or below the bar with a leader. Dashed
// lines join parents to children and red curves join links, beneath the
// names; the axis starts at the first event and is labelled in timecode; a
// legend shows each swatch it names. The root element states its scale
// (data-origin-seconds, data-pixels-per-second, data-plot-left), each bar its
// cuemark (data-id) and each name its bar (data-for), so that the picture can
// be checked by a program too.
#pragma once

#include <string>

#include "model.h"

namespace cuemarktool {

// `source`, when given, names the file in the picture's heading.
std::string DocumentToSvg(const Document& document, const std::string& source = "");

}  // namespace cuemarktool
