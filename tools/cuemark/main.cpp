// cuemark: looks at, converts and checks the files hosts save with the library.
// Every failure ends the command with status 1 and one line naming the file,
// the result code and its meaning; no output file is left half written.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cue_form.h"
#include "demo.h"
#include "edl_form.h"
#include "file_io.h"
#include "json_form.h"
#include "json_text.h"
#include "library.h"
#include "otio_form.h"
#include "show_form.h"
#include "svg_form.h"
#include "window_pass.h"

namespace cuemarktool {

namespace {

// Files written by demo and import unless --stream is given.
constexpr FileKind kDefaultKind = FileKind::kCompound;

// The module: --module, else $CUEMARK_MODULE, else beside the tool as installed
// (../lib) or as built (the top of the build tree), else the loader's search.
std::string FindModule(const std::string& given) {
    if (!given.empty())
        return given;
    if (const char* env = std::getenv("CUEMARK_MODULE"); env && *env)
        return env;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, (size_t)n);
        dir.resize(dir.rfind('/'));
        for (const char* relative : {"/../" CUEMARK_LIBDIR "/", "/../../"}) {
            const std::string candidate = dir + relative + CUEMARK_MODULE_FILE;
            if (access(candidate.c_str(), R_OK) == 0)
                return candidate;
        }
    }
    return CUEMARK_MODULE_FILE;
}

void PrintWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "cuemark: warning: %s\n", warning.c_str());
}

// Writes text to -o OUT (whole or not at all) or to standard output.
void Emit(const std::string& out, const std::string& text) {
    if (out.empty() || out == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (std::fflush(stdout) != 0)
            throw ToolError("standard output", ResultFromErrno(errno), "cannot write");
        return;
    }
    WriteFileAtomically(out, text);
}

Document ReadForm(const std::string& path, bool otio, bool edl, const std::string& rate,
                  std::vector<std::string>* pWarnings) {
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    try {
        const std::string text(bytes.begin(), bytes.end());
        if (edl)
            return DocumentFromEdl(text, EdlReadOptions{rate}, pWarnings);
        const Json json = ParseJson(text);
        return otio ? DocumentFromOtio(json, pWarnings) : DocumentFromJson(json);
    } catch (const FormError& e) {
        throw ToolError(path, (HRESULT)0x8007000D, e.what());  // ERROR_INVALID_DATA
    }
}

// One EDL per track: to OUT (or standard output) when there is one, else to
// OUT's name with "-V1", "-A1", ... before its extension.
void WriteEdls(const std::string& file, const Document& document, const std::string& out,
               const EdlWriteOptions& options, std::vector<std::string>* pWarnings) {
    std::vector<EdlText> edls;
    try {
        edls = DocumentToEdl(document, options, pWarnings);
    } catch (const FormError& e) {
        throw ToolError(file, E_INVALIDARG, e.what());
    }
    if (edls.empty())
        throw ToolError(file, E_INVALIDARG, "the timeline has no track to write as an EDL");
    if (edls.size() == 1)
        return Emit(out, edls[0].text);
    if (out.empty() || out == "-")
        throw ToolError(file, E_INVALIDARG,
                        std::to_string(edls.size()) + " tracks: name one with --track, or give -o "
                                                      "to write one EDL per track");
    const size_t slash = out.rfind('/');
    const size_t dot = out.rfind('.');
    const size_t cut = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                           ? dot
                           : out.size();
    for (const EdlText& edl : edls) {
        const std::string path = out.substr(0, cut) + "-" + edl.track + out.substr(cut);
        WriteFileAtomically(path, edl.text);
        std::printf("%s: track %s written\n", path.c_str(), edl.track.c_str());
    }
}

// A message of one readable line: a long place in a deep document loses its middle.
std::string Shorten(const std::string& text) {
    constexpr size_t kKeep = 80;
    if (text.size() <= 2 * kKeep + 5)
        return text;
    return text.substr(0, kKeep) + " ... " + text.substr(text.size() - kKeep);
}

}  // namespace

int Run(int argc, char** argv) {
    CLI::App app{"Looks at, converts and checks cuemark files: compound files with the stream "
                 "\"Cuemark Data\" or raw saved streams, told apart by their first bytes.",
                 "cuemark"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "cuemark " CUEMARK_TOOL_VERSION);
    std::string modulePath;
    app.add_option("--module", modulePath, "the library module to load (default: beside the tool)");

    std::string file, out, input;
    int depth = -1;
    bool stream = false;
    bool otioInput = false;

    CLI::App* demo = app.add_subcommand("demo", "save a sample timeline into FILE");
    demo->add_option("FILE", file, "the file to write")->required();
    demo->add_flag("--stream", stream, "write a raw saved stream instead of a compound file");

    CLI::App* show = app.add_subcommand("show", "print the tree, one cuemark a line");
    show->add_option("FILE", file, "a cuemark file")->required();
    show->add_option("--depth", depth, "levels of sub-events to show (0: the root only)")
        ->check(CLI::NonNegativeNumber);

    CLI::App* json = app.add_subcommand("json", "write the whole tree as JSON");
    json->add_option("FILE", file, "a cuemark file")->required();
    json->add_option("-o,--output", out, "the JSON file to write (default: standard output)");

    CLI::App* otio = app.add_subcommand("otio", "write the timeline in OpenTimelineIO's form");
    otio->add_option("FILE", file, "a cuemark file")->required();
    otio->add_option("-o,--output", out, "the .otio file to write (default: standard output)");

    CLI::App* import = app.add_subcommand(
        "import", "make FILE from JSON that `cuemark json` wrote, or from OpenTimelineIO or an EDL");
    import->add_option("INPUT", input, "the JSON, .otio or .edl file to read")->required();
    import->add_option("FILE", file, "the cuemark file to write")->required();
    import->add_flag("--otio", otioInput, "INPUT is an OpenTimelineIO file");
    import->add_flag("--stream", stream, "write a raw saved stream instead of a compound file");

    CLI::App* svg = app.add_subcommand("svg", "draw the timeline as an SVG picture");
    svg->add_option("FILE", file, "a cuemark file")->required();
    svg->add_option("-o,--output", out, "the SVG file to write")->required();

    CLI::App* check = app.add_subcommand("check", "read every record, walk the tree, say whether it is sound");
    check->add_option("FILE", file, "a cuemark file")->required();

    // Interchange: CMX 3600 EDLs and cue lists.
    bool edlInput = false;
    std::string rate;
    int track = 0;
    import->add_flag("--edl", edlInput, "INPUT is a CMX 3600 EDL")->excludes("--otio");
    import->add_option("--rate", rate, "the EDL's frame rate (default: 29.97 for drop frame, else 30)");
    CLI::App* edl = app.add_subcommand("edl", "write each track of the timeline as a CMX 3600 EDL");
    edl->add_option("FILE", file, "a cuemark file")->required();
    edl->add_option("-o,--output", out, "the .edl file; with several tracks NAME-V1.edl, NAME-A1.edl, ...");
    edl->add_option("--track", track, "only this track (1 is the first, video tracks first)")
        ->check(CLI::PositiveNumber);
    edl->add_option("--rate", rate, "23.976, 24, 25, 29.97 (drop frame; 29.97ndf not), 30, 48, 50, "
                                    "59.94 or 60 (default: the track's)");
    CLI::App* vtt = app.add_subcommand("vtt", "write the leaf cuemarks as WebVTT cues");
    CLI::App* srt = app.add_subcommand("srt", "write the leaf cuemarks as SubRip cues");
    for (CLI::App* cues : {vtt, srt}) {
        cues->add_option("FILE", file, "a cuemark file")->required();
        cues->add_option("-o,--output", out, "the cue file to write (default: standard output)");
        cues->add_option("--depth", depth, "the cuemarks at this level instead (1: the root's sub-events)")
            ->check(CLI::NonNegativeNumber);
    }

    CLI11_PARSE(app, argc, argv);

    const FileKind writeKind = stream ? FileKind::kStream : kDefaultKind;
    try {
        LoadModule(FindModule(modulePath));
        std::vector<std::string> warnings;
        if (demo->parsed()) {
            SaveFile(DemoDocument(), file, writeKind, &warnings);
            PrintWarnings(warnings);
            std::printf("%s: sample timeline saved (%s)\n", file.c_str(), KindName(writeKind));
        } else if (import->parsed()) {
            const Document document = ReadForm(input, otioInput, edlInput, rate, &warnings);
            SaveFile(document, file, writeKind, &warnings);
            PrintWarnings(warnings);
            std::printf("%s: %zu cuemarks imported from %s (%s)\n", file.c_str(),
                        CountEvents(*document.root), input.c_str(), KindName(writeKind));
        } else if (check->parsed()) {
            const std::string summary = CheckFile(file, &warnings);
            WindowedDocument(LoadFile(file).document, &warnings);
            for (const std::string& note : warnings)
                std::printf("%s: note: %s\n", file.c_str(), note.c_str());
            std::printf("%s: sound: %s\n", file.c_str(), summary.c_str());
        } else {
            const Loaded loaded = LoadFile(file);
            std::vector<std::string> notes;
            const Document shown = WindowedDocument(loaded.document, &notes);
            if (show->parsed()) {
                std::string text = ShowTree(*shown.root, depth);
                for (const std::string& note : notes)
                    text += "note: " + note + "\n";
                Emit("", text);
            }
            else if (json->parsed())
                Emit(out, DocumentToJson(loaded.document).dump(2) + "\n");
            else if (otio->parsed())
                Emit(out, WriteJsonText(DocumentToOtio(loaded.document, &warnings), 4) + "\n");
            else if (edl->parsed())
                WriteEdls(file, loaded.document, out, EdlWriteOptions{rate, track}, &warnings);
            else if (vtt->parsed() || srt->parsed())
                Emit(out, DocumentToCues(shown, vtt->parsed() ? CueFormat::kWebVtt : CueFormat::kSubRip,
                                         depth, &warnings));
            else if (svg->parsed()) {
                Emit(out, DocumentToSvg(shown));
                std::printf("%s: picture written\n", out.c_str());
            }
            PrintWarnings(warnings);
        }
    } catch (const ToolError& e) {
        std::fprintf(stderr, "cuemark: %s: %s (%s)\n", e.m_file.c_str(),
                     DescribeResultCode(e.m_hr).c_str(), Shorten(e.what()).c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cuemark: %s: %s (%s)\n", file.c_str(),
                     DescribeResultCode(E_FAIL).c_str(), Shorten(e.what()).c_str());
        return 1;
    }
    return 0;
}

}  // namespace cuemarktool

int main(int argc, char** argv) { return cuemarktool::Run(argc, argv); }
