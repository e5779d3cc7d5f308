// The timeline as a cue list for players and shows: WebVTT or SubRip. Each
// cue is one cuemark (the leaves of the tree, or those at a chosen depth, but
// neither gaps nor transitions), in order of start time, overlapping cues
// kept: its name as the cue's text and its description (unless it is the
// library's default "No Description!") as a second line. Times are rounded to
// the millisecond at each boundary.
//
// WebVTT writes &, < and > as &amp;, &lt; and &gt;. SubRip has no escapes: a
// '<' before a letter or '/' and a '{' before '\', which players read as
// markup, and the first '-' of "-->", which readers take for a cue's times,
// are followed by a zero-width space (U+200B). In both, a line break in
// a name starts a new line of the cue and empty lines are left out, since an
// empty line ends a cue. A cuemark that starts before 0 or has no text is left
// out, with a warning.
#pragma once

#include <string>
#include <vector>

#include "model.h"

namespace cuemarktool {

enum class CueFormat { kWebVtt, kSubRip };

// depth < 0: the leaves; 0 is the root.
std::string DocumentToCues(const Document& document, CueFormat format, int depth,
                           std::vector<std::string>* pWarnings);

}  // namespace cuemarktool
