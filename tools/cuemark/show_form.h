// The tree as text, one cuemark a line, indented two spaces a level: ID, what
// kind of object it is where its type says (kind_names.h) and name, start and
// end in seconds and in the timeline's timecode (timeline_clock.h), duration,
// the flags that are set, client data size, children and links by ID and the
// attached object's class. Cuemarks held in full as children follow their
// parent's sub-events on lines that begin "child N:".
#pragma once

#include <string>

#include "kind_names.h"
#include "model.h"
#include "timeline_clock.h"

namespace cuemarktool {

// maxDepth < 0 shows every level; 0 only the root.
std::string ShowTree(const Event& root, int maxDepth);
// One cuemark's line without indentation; `names` numbers its tree's tracks.
std::string ShowLine(const Event& event, const KindNames& names, const Clock& clock);
std::string ShowLine(const Event& event);  // at 30 frames a second, alone
// start + duration, held within the range of ticks (a file may hold times
// whose sum passes it).
int64_t EndTicks(const Event& event);
// A count with its noun: "1 link", "6 links".
std::string Counted(size_t n, const char* one, const char* many);

}  // namespace cuemarktool
