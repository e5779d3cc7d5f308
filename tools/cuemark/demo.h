// The sample timeline that `cuemark demo` saves: a programme of scenes with
// nested shots and takes, an unordered lane of overlapping sound cues, children
// of every kind, links, client data, a sub-event that inherits its timing, one
// that is not bound to its parent, and a long name in Windows-1252.
#pragma once

#include "model.h"

namespace cuemarktool {

Document DemoDocument();

}  // namespace cuemarktool
