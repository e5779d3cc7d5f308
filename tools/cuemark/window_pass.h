// The timeline as OpenTimelineIO shows it. A stack, a track or a clip shows
// its items and markers only within its own time (its window, itself cut to
// its parent's): an item that runs past the window is cut to it, one wholly
// outside is hidden. Cuemarks of the host's own types show their sub-events
// wherever they lie, as the library keeps them. show, svg, check and the cue
// lists work on this view; the file keeps every time as it was.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "interchange.h"
#include "model.h"

namespace cuemarktool {

// The kinds of the cuemarks hidden, by the ID of the cuemark whose window
// they fall out of.
using HiddenItems = std::map<int32_t, std::vector<ObjectKind>>;

// A copy of the document as shown; appends to *pNotes one line for each
// cuemark cut or hidden, naming it, its times and the window it falls out of,
// and to *pHidden what is hidden.
Document WindowedDocument(const Document& document, std::vector<std::string>* pNotes,
                          HiddenItems* pHidden = nullptr);

}  // namespace cuemarktool
