// The bridge between the tool's model and the library, through the library's
// interfaces only, as any host uses them: the module is loaded and registered in
// the process, cuemarks come from CoCreateInstance, files are read and written
// through IPersistStorage and IPersistStream.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "file_io.h"
#include "model.h"

namespace cuemark {
class Event;
}

namespace cuemarktool {

// Loads the module at `path` and registers it in the process. Throws ToolError.
void LoadModule(const std::string& path);

struct Loaded {
    Document document;
    FileKind kind = FileKind::kStream;
};

// Reads every record of the file into the model. Throws ToolError naming the file.
Loaded LoadFile(const std::string& path);

// Builds the model's tree in the library and saves it into `path`, a compound
// file or a raw saved stream, written whole or not at all. The library draws
// new IDs; links and shared children follow them. Appends a line to *pWarnings
// for every field that could not be kept (a character outside the ANSI code
// page, an attached object, a link that cannot be made as it was).
void SaveFile(const Document& document, const std::string& path, FileKind kind,
              std::vector<std::string>* pWarnings);

// The bridge between live cuemarks and the model, for the tool and the Python
// module. ReadLiveTree gives the tree under a live cuemark as the model: its
// sub-events at every depth, child places and links by ID. BuildLiveTree makes
// the model's tree in the library (new IDs; links and shared children follow
// them), appending a line to *pWarnings for every field it could not keep.
// Both throw cuemark::Error.
std::unique_ptr<Event> ReadLiveTree(const cuemark::Event& root);
cuemark::Event BuildLiveTree(const Event& root, std::vector<std::string>* pWarnings);

// Reads the file and walks it again with the enumerator, children and links.
// Throws ToolError when the file cannot be read or walked; returns a summary,
// in *pNotes what is odd but allowed and in *pFindings what makes the file not
// sound (an extent that does not cover its bound sub-events).
std::string CheckFile(const std::string& path, std::vector<std::string>* pNotes,
                      std::vector<std::string>* pFindings);

// The meaning of a result for messages: "0x80030002 STG_E_FILENOTFOUND: ...".
std::string DescribeResultCode(HRESULT hr);

}  // namespace cuemarktool
