// cuemark: looks at, converts and checks the files hosts save with the library.
// Every failure ends the command with status 1 and one line naming the file,
// the result code and its meaning; no output file is left half written. A
// command line the tool cannot take ends it with status 2.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cue_form.h"
#include "demo.h"
#include "edl_form.h"
#include "file_io.h"
#include "json_form.h"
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

// Warnings about the file read (for import, the input).
void PrintWarnings(const std::string& file, const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "cuemark: %s: warning: %s\n", file.c_str(), warning.c_str());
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

// What import reads, for the messages that refuse an input.
constexpr const char* kImportForms =
    "import reads the JSON that `cuemark json` writes, OpenTimelineIO with --otio or a CMX 3600 "
    "EDL with --edl";

// What the first bytes of an input say it is when it is plainly no text.
void RefuseBinary(const std::string& path, const std::vector<uint8_t>& bytes, const char* wanted) {
    const char* what = SniffKind(bytes) == FileKind::kCompound ? "a compound file"
                       : std::find(bytes.begin(), bytes.end(), 0) != bytes.end() ? "a binary file"
                                                                                  : nullptr;
    if (what)
        throw ToolError(path, (HRESULT)0x8007000D,  // ERROR_INVALID_DATA
                        std::string(what) + ", not " + wanted + ": " + kImportForms);
}

// The form a text that is not JSON says it is in by its first lines: "EDL",
// "WebVTT" or "SubRip" (cue lists, which the tool writes but does not read),
// else empty.
std::string TextForm(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; lines.size() < 2 && std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos)
            lines.push_back(line.substr(line.find_first_not_of(" \t")));
    }
    if (lines.empty())
        return std::string();
    std::string first = lines[0];
    if (first.rfind("\xEF\xBB\xBF", 0) == 0)
        first.erase(0, 3);
    std::string upper;
    for (char c : first)
        upper += (char)std::toupper((unsigned char)c);
    if (upper.rfind("WEBVTT", 0) == 0)
        return "WebVTT";
    if (first.find_first_not_of("0123456789") == std::string::npos && lines.size() == 2 &&
        lines[1].find("-->") != std::string::npos)
        return "SubRip";
    static const std::regex kEvent(R"(^\d{3,6}\s+\S+\s+\S+\s+(C|D|W\d+)\b.*)", std::regex::icase);
    if (upper.rfind("TITLE:", 0) == 0 || upper.rfind("FCM:", 0) == 0 || std::regex_match(first, kEvent))
        return "EDL";
    return std::string();
}

// Each form says what it is; one that is not what the command line asks for is named.
void RefuseOtherForm(const std::string& text, bool otio, bool edl) {
    const std::string form = TextForm(text);
    if (form == "WebVTT" || form == "SubRip")
        throw FormError("this looks like a " + form + " cue list; " + std::string(kImportForms));
    if (form == "EDL" && !edl)
        throw FormError(otio ? "this looks like a CMX 3600 EDL, not OpenTimelineIO; use --edl in "
                               "place of --otio to import it"
                             : "this looks like a CMX 3600 EDL; add --edl to import it");
    if (!edl || form == "EDL" || text.find_first_not_of(" \t\r\n") == std::string::npos ||
        (text[text.find_first_not_of(" \t\r\n")] != '{'))
        return;
    Json json;
    try {
        json = ParseJson(text);
    } catch (const FormError&) {
        return;  // not JSON after all: read as an EDL, which says what is wrong
    }
    if (json.is_object() && json.contains("OTIO_SCHEMA"))
        throw FormError("this looks like OpenTimelineIO (\"OTIO_SCHEMA\": " +
                        json["OTIO_SCHEMA"].dump() + "), not an EDL; use --otio in place of --edl "
                        "to import it");
    if (json.is_object() && json.contains("root"))
        throw FormError("this looks like the JSON that `cuemark json` writes, not an EDL; leave "
                        "out --edl to import it");
}

Document ReadForm(const std::string& path, bool otio, bool edl, const std::string& rate,
                  std::vector<std::string>* pWarnings) {
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    RefuseBinary(path, bytes, edl ? "an EDL" : otio ? "OpenTimelineIO" : "JSON");
    try {
        const std::string text(bytes.begin(), bytes.end());
        RefuseOtherForm(text, otio, edl);
        if (edl) {
            if (text.find_first_not_of(" \t\r\n") == std::string::npos)
                throw FormError("the file is empty, not an EDL");
            return DocumentFromEdl(text, EdlReadOptions{rate}, pWarnings);
        }
        const Json json = ParseJson(text);
        const bool saysOtio = json.is_object() && json.contains("OTIO_SCHEMA");
        if (!otio && saysOtio)
            throw FormError("this looks like OpenTimelineIO (\"OTIO_SCHEMA\": " +
                            json["OTIO_SCHEMA"].dump() + "); add --otio to import it");
        if (otio && !saysOtio && json.is_object() && json.contains("root"))
            throw FormError("this looks like the JSON that `cuemark json` writes, not "
                            "OpenTimelineIO; leave out --otio to import it");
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

// A message of one readable line: a long place in a deep document loses its
// middle, cut where a word or a step of the place begins.
std::string Shorten(const std::string& text) {
    constexpr size_t kKeep = 80;
    if (text.size() <= 2 * kKeep + 5)
        return text;
    auto boundary = [&](size_t i) { return text[i] == ' ' || text[i] == '.'; };
    auto character = [&](size_t i) { return ((unsigned char)text[i] & 0xC0) != 0x80; };
    size_t head = kKeep;
    while (head > kKeep / 2 && !boundary(head))
        --head;
    if (!boundary(head))
        for (head = kKeep; !character(head); --head) {
        }
    size_t tail = text.size() - kKeep;
    while (tail < text.size() - kKeep / 2 && !boundary(tail))
        ++tail;
    if (!boundary(tail))
        for (tail = text.size() - kKeep; !character(tail); ++tail) {
        }
    return text.substr(0, head) + " ... " + text.substr(tail);
}

// A usage error: the command it concerns, what is wrong, where help is; status 2.
int UsageError(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
    std::string commands;
    std::set<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) {
        commands += (commands.empty() ? "" : ", ") + command->get_name();
        names.insert(command->get_name());
    }
    // The first word that is no option (nor the value of --module) names the command.
    std::string word;
    for (int i = 1; i < argc && word.empty(); ++i) {
        const std::string arg = argv[i];
        if (arg == "--module")
            ++i;
        else if (arg.empty() || arg[0] != '-')
            word = arg;
    }
    const bool known = names.count(word) != 0;
    if (word.empty())
        std::fprintf(stderr, "cuemark: a command is required: %s\n", commands.c_str());
    else if (!known)
        std::fprintf(stderr, "cuemark: \"%s\" is not a command; the commands are %s\n",
                     word.c_str(), commands.c_str());
    else
        std::fprintf(stderr, "cuemark %s: %s\n", word.c_str(), error.what());
    std::fprintf(stderr, "Try 'cuemark %s--help' for more information.\n",
                 known ? (word + " ").c_str() : "");
    return 2;
}

// --depth: a number of levels, 0 or more; a number past what an int holds
// means every level, as no tree is that deep.
const CLI::Validator kLevels(
    [](std::string& text) -> std::string {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
            return "expected a number of levels, 0 or more, not \"" + text + "\"";
        if (text.size() > 9)
            text = std::to_string(INT_MAX);
        return "";
    },
    "");

// --track: a track's number, 1 or more.
const CLI::Validator kTrackNumber(
    [](std::string& text) -> std::string {
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(text) == 0)
            return "expected a track number, 1 or more, not \"" + text + "\"";
        return "";
    },
    "");

// --rate: a rate that timecode counts at; for writing, 29.97 and 59.94 may
// say "ndf" (or "df") after them.
CLI::Validator RateOption(bool suffixes) {
    return CLI::Validator(
        [suffixes](std::string& text) -> std::string {
            std::string number = text;
            for (const char* suffix : {"ndf", "df"}) {
                const size_t n = std::strlen(suffix);
                if (suffixes && number.size() > n &&
                    strcasecmp(number.c_str() + number.size() - n, suffix) == 0) {
                    number.resize(number.size() - n);
                    break;
                }
            }
            try {
                ParseEdlRate(number, false);
            } catch (const FormError&) {
                return "\"" + text + "\" is not one of 23.976, 24, 25, 29.97, 30, 48, 50, 59.94, 60" +
                       (suffixes ? " (29.97 and 59.94 may end in ndf)" : "");
            }
            return "";
        },
        "");
}

}  // namespace

int Run(int argc, char** argv) {
    CLI::App app{"Looks at, converts and checks cuemark files: compound files with the stream "
                 "\"Cuemark Data\" or raw saved streams, told apart by their first bytes.",
                 "cuemark"};
    app.require_subcommand(1);
    app.footer("Exit status: 0 when done (for check: the file is sound); 1 when a file cannot be "
               "read or written, or check finds it not sound; 2 for a usage error.");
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
        ->transform(kLevels)
        ->type_name("LEVELS");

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
    CLI::Option* edlFlag =
        import->add_flag("--edl", edlInput, "INPUT is a CMX 3600 EDL")->excludes("--otio");
    import->add_option("--rate", rate, "the EDL's frame rate (default: 29.97 for drop frame, else 30)")
        ->check(RateOption(false))
        ->needs(edlFlag);
    CLI::App* edl = app.add_subcommand("edl", "write each track of the timeline as a CMX 3600 EDL");
    edl->add_option("FILE", file, "a cuemark file")->required();
    edl->add_option("-o,--output", out, "the .edl file; with several tracks NAME-V1.edl, NAME-A1.edl, ...");
    edl->add_option("--track", track, "only this track (1 is the first, video tracks first)")
        ->check(kTrackNumber)
        ->type_name("N");
    edl->add_option("--rate", rate, "23.976, 24, 25, 29.97 (drop frame; 29.97ndf not), 30, 48, 50, "
                                    "59.94 or 60 (default: the track's)")
        ->check(RateOption(true));
    CLI::App* vtt = app.add_subcommand("vtt", "write the leaf cuemarks as WebVTT cues");
    CLI::App* srt = app.add_subcommand("srt", "write the leaf cuemarks as SubRip cues");
    for (CLI::App* cues : {vtt, srt}) {
        cues->add_option("FILE", file, "a cuemark file")->required();
        cues->add_option("-o,--output", out, "the cue file to write (default: standard output)");
        cues->add_option("--depth", depth, "the cuemarks at this level instead (1: the root's sub-events)")
            ->transform(kLevels)
            ->type_name("LEVELS");
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help, --version
    } catch (const CLI::ParseError& e) {
        return UsageError(app, e, argc, argv);
    }

    const FileKind writeKind = stream ? FileKind::kStream : kDefaultKind;
    try {
        LoadModule(FindModule(modulePath));
        std::vector<std::string> warnings;
        if (demo->parsed()) {
            SaveFile(DemoDocument(), file, writeKind, &warnings);
            PrintWarnings(file, warnings);
            std::printf("%s: sample timeline saved (%s)\n", file.c_str(), KindName(writeKind));
        } else if (import->parsed()) {
            const Document document = ReadForm(input, otioInput, edlInput, rate, &warnings);
            SaveFile(document, file, writeKind, &warnings);
            PrintWarnings(input, warnings);
            std::printf("%s: %s imported from %s (%s)\n", file.c_str(),
                        Counted(CountEvents(*document.root), "cuemark", "cuemarks").c_str(),
                        input.c_str(), KindName(writeKind));
        } else if (check->parsed()) {
            std::vector<std::string> findings;
            const std::string summary = CheckFile(file, &warnings, &findings);
            WindowedDocument(LoadFile(file).document, &warnings);
            for (const std::string& note : warnings)
                std::printf("%s: note: %s\n", file.c_str(), note.c_str());
            for (const std::string& finding : findings)
                std::printf("%s: finding: %s\n", file.c_str(), finding.c_str());
            if (!findings.empty()) {
                std::printf("%s: not sound: %s; %s\n", file.c_str(),
                            Counted(findings.size(), "finding", "findings").c_str(),
                            summary.c_str());
                return 1;
            }
            std::printf("%s: sound: %s\n", file.c_str(), summary.c_str());
        } else {
            const Loaded loaded = LoadFile(file);
            std::vector<std::string> notes;
            HiddenItems hidden;
            const Document shown = WindowedDocument(loaded.document, &notes, &hidden);
            if (show->parsed()) {
                std::string text = ShowTree(*shown.root, depth);
                for (const std::string& note : notes)
                    text += "note: " + note + "\n";
                Emit("", text);
            }
            else if (json->parsed())
                Emit(out, DocumentToJson(loaded.document).dump(2) + "\n");
            else if (otio->parsed())
                Emit(out, DocumentToOtioText(loaded.document, &warnings));
            else if (edl->parsed())
                WriteEdls(file, loaded.document, out, EdlWriteOptions{rate, track}, &warnings);
            else if (vtt->parsed() || srt->parsed())
                Emit(out, DocumentToCues(shown, vtt->parsed() ? CueFormat::kWebVtt : CueFormat::kSubRip,
                                         depth, &warnings));
            else if (svg->parsed()) {
                Emit(out, DocumentToSvg(shown, file, &hidden));
                std::printf("%s: picture written\n", out.c_str());
            }
            PrintWarnings(file, warnings);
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
