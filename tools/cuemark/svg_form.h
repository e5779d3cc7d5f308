// A picture of the timeline as SVG: a time axis with labelled ticks, one row per
// nesting level and per lane of overlapping sub-events, each cuemark a bar with
// its name, children joined to their parent by dashed lines, links by curves,
// and a legend. The root element states its scale (data-origin-seconds,
// data-pixels-per-second, data-plot-left) and each bar its cuemark (data-id),
// so that the picture can be checked by a program too.
#pragma once

#include <string>

#include "model.h"

namespace cuemarktool {

std::string DocumentToSvg(const Document& document);

}  // namespace cuemarktool
