// The Python module cuemark._cuemark: the C++ face over the library's
// interfaces, as Python objects. It loads the module and reaches it only through
// its class object and interfaces, as every host does; the JSON and
// OpenTimelineIO texts are the tool's own forms, through the tool's bridge
// between live cuemarks and its model.
#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ios>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cuemark/cuemark.hpp>

#include "json_form.h"
#include "library.h"
#include "otio_form.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

using cuemark::Time;
using Live = cuemark::Event;
using Model = cuemarktool::Event;

// ---------------------------------------------------------------- errors

// The Python classes of failures, made once at import.
struct ErrorClasses {
    py::handle base, file, format, list, conversionWarning;
};
ErrorClasses g_errors;

enum class Family { kByResult, kFormat };

// A failure whose Python class the call decides (a damaged record while loading
// is a FormatError whatever its code), with the result it carries.
struct Failure : std::runtime_error {
    Failure(Family family, HRESULT hr, const std::string& what)
        : std::runtime_error(what), family(family), hr(hr) {}
    Family family;
    HRESULT hr;
};

// The result that the tool gives a JSON or OpenTimelineIO text it cannot read.
constexpr HRESULT kInvalidData = (HRESULT)0x8007000D;
// What the tool answers for a path that is no regular file, such as a folder.
constexpr HRESULT kNotAFile = E_ACCESSDENIED;

bool IsFileResult(HRESULT hr) {
    const uint32_t value = (uint32_t)hr;
    if (value >> 16 == 0x8003u)  // structured storage
        return hr != STG_E_DOCFILECORRUPT && hr != (HRESULT)0x800300FBu &&  // invalid header
               hr != (HRESULT)0x80030104u && hr != (HRESULT)0x80030201u &&  // old, incomplete
               hr != STG_E_READFAULT;                                       // no cuemark data
    if (value >> 16 == 0x8007u || value >> 16 == 0x804Du) {
        // Windows file errors, also as the library carries them.
        switch (value & 0xFFFF) {
        case 2: case 3: case 4: case 5: case 29: case 30: case 32: case 33: case 39: case 112:
        case 161:
            return value >> 16 == 0x8007u || (value & 0xFFFF) != 2;  // 0x804D0002: empty place
        }
    }
    return hr == CO_E_DLLNOTFOUND;
}

bool IsListResult(HRESULT hr) {
    return hr == CM_E_NOROOM || hr == CM_E_DUPLICATEID || hr == CM_E_IDINLIST ||
           hr == CM_E_NOTINLIST;
}

py::handle ClassFor(Family family, HRESULT hr) {
    if (IsFileResult(hr))
        return g_errors.file;
    if (family == Family::kFormat)
        return g_errors.format;
    if (IsListResult(hr))
        return g_errors.list;
    return g_errors.base;
}

// Sets the Python error: the message with its result, and the result's value,
// name and meaning as attributes.
void SetError(Family family, HRESULT hr, const std::string& what) {
    const py::handle type = ClassFor(family, hr);
    // The face's message ends with the result's description, which gives way to
    // the tool's: that one reads the platform's message for a system error.
    const std::string described = ": " + cuemark::DescribeResult(hr);
    const std::string full = cuemarktool::DescribeResultCode(hr);
    std::string message = what;
    if (message.size() >= described.size() &&
        message.compare(message.size() - described.size(), described.size(), described) == 0)
        message.erase(message.size() - described.size());
    message += ": " + full;
    py::object error = type(message);
    error.attr("result") = (uint32_t)hr;
    const std::string name = cuemark::ResultName(hr);
    error.attr("name") = name.empty() ? py::object(py::none()) : py::str(name);
    error.attr("meaning") = full.substr(full.find(": ") == std::string::npos ? 0 : full.find(": ") + 2);
    PyErr_SetObject(type.ptr(), error.ptr());
}

void TranslateException(std::exception_ptr p) {
    try {
        if (p)
            std::rethrow_exception(p);
    } catch (const Failure& e) {
        SetError(e.family, e.hr, e.what());
    } catch (const cuemark::Error& e) {
        SetError(Family::kByResult, e.Result(), e.what());
    } catch (const cuemarktool::FormError& e) {
        SetError(Family::kFormat, kInvalidData, e.what());
    }
}

// Runs work whose library failures are of one family unless their result says
// a file failure.
template <typename F>
auto InFamily(Family family, F&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const cuemark::Error& e) {
        throw Failure(family, e.Result(), e.what());
    } catch (const cuemarktool::FormError& e) {
        throw Failure(Family::kFormat, kInvalidData, e.what());
    } catch (const std::ios_base::failure& e) {
        // The face reads a file with a stream, which throws for a folder.
        throw Failure(Family::kByResult, kNotAFile,
                      std::string("cannot read the file: ") + e.what());
    }
}

void Warn(const std::string& text) {
    if (PyErr_WarnEx(g_errors.conversionWarning.ptr(), text.c_str(), 1) < 0)
        throw py::error_already_set();
}

// ---------------------------------------------------------------- values

// Seconds to the nearest tick of 100 ns.
Time TimeFromSeconds(double seconds, const char* what) {
    const double ticks = std::round(seconds * 1e7);
    if (!(ticks > -9.2e18 && ticks < 9.2e18))
        throw py::value_error(std::string(what) + " must be a finite number of seconds within " +
                              "the library's range, not " + py::repr(py::float_(seconds)).cast<std::string>());
    return Time::FromTicks((int64_t)ticks);
}

double Seconds(Time t) { return (double)t.Ticks() / 1e7; }

// Refuses text that the ANSI code page cannot hold, naming the first character
// that does not fit: the library would keep '?' in its place.
void CheckText(const std::string& utf8, const std::string& what) {
    if (utf8.find('\0') == std::string::npos && cuemark::FitsAnsi(utf8))
        return;
    const py::str text = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(utf8.data(), (Py_ssize_t)utf8.size(), "strict"));
    size_t index = 0;
    for (const py::handle ch : text) {
        const std::string one = ch.cast<std::string>();
        if (one == std::string(1, '\0') || !cuemark::FitsAnsi(one)) {
            const uint32_t code = (uint32_t)PyUnicode_ReadChar(ch.ptr(), 0);
            char codeText[16];
            std::snprintf(codeText, sizeof codeText, "U+%04X", (unsigned)code);
            throw py::value_error(what + " " + py::repr(text).cast<std::string>() +
                                  ": the character " + py::repr(ch).cast<std::string>() + " (" +
                                  codeText + ") at index " + std::to_string(index) +
                                  " is not in the ANSI code page (Windows-1252), in which the "
                                  "library keeps names and descriptions");
        }
        ++index;
    }
}

py::object g_uuidClass;

py::object GuidToUuid(const GUID& guid) {
    static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes");
    return g_uuidClass("bytes_le"_a = py::bytes(reinterpret_cast<const char*>(&guid), 16));
}

GUID GuidFromPython(const py::object& value) {
    py::object uuid = value;
    if (py::isinstance<py::str>(value))
        uuid = g_uuidClass(value);
    else if (!py::isinstance(value, g_uuidClass))
        throw py::type_error("a type ID is a uuid.UUID or its text, not " +
                             py::repr(value).cast<std::string>());
    const std::string bytes = uuid.attr("bytes_le").cast<std::string>();
    GUID guid;
    std::memcpy(&guid, bytes.data(), sizeof guid);
    return guid;
}

// An event for Python: None where the face gives an empty handle.
py::object Wrap(Live event) {
    if (!event)
        return py::none();
    return py::cast(std::move(event));
}

IUnknown* Identity(const Live& event) { return event.As<IUnknown>().Get(); }

std::string Describe(const Live& event) {
    std::string text = "<cuemark.Event " + std::to_string(event.ID()) + " " +
                       py::repr(py::str(event.Name())).cast<std::string>();
    try {
        const Time start = event.Start();
        const Time end = event.End();
        char times[96];
        std::snprintf(times, sizeof times, " %.3f-%.3f s", Seconds(start), Seconds(end));
        text += times;
    } catch (const cuemark::Error&) {
        text += " (inherits the timing of a parent it lacks)";
    }
    return text + ">";
}

// ---------------------------------------------------------------- sequences

// The direct sub-events, read through an enumerator each time.
struct SubEvents {
    Live owner;

    size_t Count() const {
        cuemark::Ref<IEnumCuemark> walk = owner.Enumerator();
        size_t n = 0;
        for (;;) {
            cuemark::Ref<ICuemark> p;
            if (cuemark::Check(walk->NextInLevel(1, p.Put(), nullptr), "NextInLevel") != S_OK || !p)
                return n;
            ++n;
        }
    }
    size_t Normalise(py::ssize_t index) const {
        const py::ssize_t n = (py::ssize_t)Count();
        if (index < 0)
            index += n;
        if (index < 0 || index >= n)
            throw py::index_error("sub-event index out of range");
        return (size_t)index;
    }
    Live At(py::ssize_t index) const {
        const size_t i = index < 0 ? Normalise(index) : (size_t)index;
        cuemark::Ref<IEnumCuemark> walk = owner.Enumerator();
        cuemark::Ref<ICuemark> p;
        if (i > 0xFFFFFFFFu ||
            (i > 0 && cuemark::Check(walk->Skip((ULONG)i), "Skip") != S_OK) ||
            cuemark::Check(walk->NextInLevel(1, p.Put(), nullptr), "NextInLevel") != S_OK || !p)
            throw py::index_error("sub-event index out of range");
        return Live(std::move(p));
    }
    bool Contains(const Live& event) const {
        const Live found = owner.Find(event.ID());
        return found && found == event;
    }
};

// Iterates one level of sub-events with one enumerator.
struct LevelIterator {
    cuemark::Ref<IEnumCuemark> walk;

    py::object Next() {
        cuemark::Ref<ICuemark> p;
        if (!walk || cuemark::Check(walk->NextInLevel(1, p.Put(), nullptr), "NextInLevel") != S_OK ||
            !p) {
            walk.Reset();
            throw py::stop_iteration();
        }
        return Wrap(Live(std::move(p)));
    }
};

struct Children {
    Live owner;
    cuemark::ChildList List() const { return owner.Children(); }
    LONG Normalise(py::ssize_t index) const {
        const LONG n = List().Count();
        if (index < 0)
            index += n;
        if (index < 0 || index >= n)
            throw py::index_error("child index out of range");
        return (LONG)index;
    }
};

struct Links {
    Live owner;
    cuemark::LinkList List() const { return owner.Links(); }
    LONG Normalise(py::ssize_t index) const {
        const LONG n = List().Count();
        if (index < 0)
            index += n;
        if (index < 0 || index >= n)
            throw py::index_error("link index out of range");
        return (LONG)index;
    }
    // The first place that holds the event, reading each target once.
    std::optional<LONG> Find(const Live& event) const {
        const cuemark::LinkList list = List();
        for (LONG i = 0; i < list.Count(); ++i) {
            cuemark::Ref<ICuemark> p;
            const HRESULT hr = cuemark::Check(list.Get()->GetLink(i, p.PutVoid()), "GetLink");
            if (hr == CM_S_TARGETGONE) {
                --i;  // the place is gone
                continue;
            }
            if (p && Live(std::move(p)) == event)
                return i;
        }
        return std::nullopt;
    }
};

// Children and links by place: an empty place gives None; a link whose target
// was destroyed is dropped on the way.
struct PlaceIterator {
    std::function<bool(LONG&, Live&)> fetch;
    LONG index = 0;
    bool done = false;

    py::object Next() {
        Live event;
        if (done || !fetch(index, event)) {
            done = true;
            throw py::stop_iteration();
        }
        ++index;
        return Wrap(std::move(event));
    }
};

// A depth-first walk: (depth, event) for every sub-event at any depth.
struct WalkIterator {
    cuemark::WalkRange range;
    cuemark::WalkRange::iterator it;
    bool begun = false;
    bool done = false;

    py::tuple Next() {
        if (!done) {
            if (!begun) {
                it = range.begin();
                begun = true;
            } else {
                ++it;
            }
            done = it == range.end();
        }
        if (done)
            throw py::stop_iteration();
        return py::make_tuple(it->depth, Wrap(it->event));
    }
};

// ---------------------------------------------------------------- trees

// Sets a time exactly on a cuemark outside any list: a value within 0.01 s of
// the current one is refused as unchanged, so such a value goes by way of another.
void SetTimeExactly(const Live& event, bool start, Time t) {
    const auto set = [&](Time value) {
        return start ? event.SetStart(value) : event.SetDuration(value);
    };
    if ((start ? event.Start() : event.Duration()) == t || set(t))
        return;
    set(t + Time::FromTicks(Time::kTicksPerSecond));
    set(t);
}

void CheckModelTexts(const Model& event, int depth = 0) {
    if (depth > cuemarktool::kMaxDepth)
        return;  // the bridge refuses the tree
    const std::string who = "cuemark " + std::to_string(event.id);
    CheckText(event.name, "the name of " + who);
    CheckText(event.description, "the description of " + who);
    for (const auto& sub : event.subEvents)
        CheckModelTexts(*sub, depth + 1);
    for (const auto& place : event.children)
        if (place.own)
            CheckModelTexts(*place.own, depth + 1);
}

void CheckErrorsArgument(const std::string& errors) {
    if (errors != "strict" && errors != "replace")
        throw py::value_error("errors must be 'strict' or 'replace', not " +
                              py::repr(py::str(errors)).cast<std::string>());
}

Live BuildDocument(const cuemarktool::Document& document, const std::string& errors) {
    if (errors == "strict")
        CheckModelTexts(*document.root);
    std::vector<std::string> warnings;
    Live root = InFamily(Family::kFormat,
                         [&] { return cuemarktool::BuildLiveTree(*document.root, &warnings); });
    for (const std::string& warning : warnings)
        Warn(warning);
    return root;
}

cuemarktool::Document ReadDocument(const Live& root) {
    cuemarktool::Document document;
    document.root = cuemarktool::ReadLiveTree(root);
    return document;
}

std::string PathText(const std::filesystem::path& path) { return path.string(); }

// ---------------------------------------------------------------- the module

// The library module: $CUEMARK_MODULE, else beside this extension (a wheel),
// else where `cmake --install` puts it, else where the build tree has it, else
// the loader's search.
std::string FindLibraryModule() {
    if (const char* env = std::getenv("CUEMARK_MODULE"); env && *env)
        return env;
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&FindLibraryModule), &info) && info.dli_fname) {
        const std::filesystem::path dir = std::filesystem::path(info.dli_fname).parent_path();
        for (const char* relative : {".", CUEMARK_PY_INSTALLED, CUEMARK_PY_BUILT}) {
            const std::string candidate =
                (dir / relative / CUEMARK_PY_MODULE_FILE).lexically_normal().string();
            if (access(candidate.c_str(), R_OK) == 0)
                return candidate;
        }
    }
    return CUEMARK_PY_MODULE_FILE;
}

cuemark::Module* g_module = nullptr;

}  // namespace

PYBIND11_MODULE(_cuemark, m) {
    m.doc() = "The compiled part of the cuemark package; import cuemark instead.";

    g_uuidClass = py::module_::import("uuid").attr("UUID");
    const auto makeClass = [&](const char* name, const char* doc, py::handle base) {
        PyObject* type = PyErr_NewExceptionWithDoc(name, doc, base.ptr(), nullptr);
        if (!type)
            throw py::error_already_set();
        py::handle handle(type);
        handle.attr("__module__") = "cuemark";
        return handle;
    };
    g_errors.base = makeClass(
        "cuemark.Error",
        "A failure of the library: .result is the 32-bit result (0x804D000F), .name its "
        "symbolic name ('CM_E_NOROOM', None for a value without one) and .meaning what it "
        "means.",
        PyExc_Exception);
    g_errors.base.attr("result") = 0;
    g_errors.base.attr("name") = py::none();
    g_errors.base.attr("meaning") = "";
    g_errors.file = makeClass(
        "cuemark.FileError",
        "A file could not be opened, read or written: missing, in a missing folder, without "
        "access, held by another open, or on a full disk.",
        g_errors.base);
    g_errors.format = makeClass(
        "cuemark.FormatError",
        "What was read is not a cuemark file, record, JSON or OpenTimelineIO text of the "
        "expected form, or is damaged.",
        g_errors.base);
    g_errors.list = makeClass(
        "cuemark.ListError",
        "A sub-event list refused the change: no room at that time in an ordered list that "
        "refuses overlap (CM_E_NOROOM), a clashing ID, or a cuemark not in the list.",
        g_errors.base);
    g_errors.conversionWarning = makeClass(
        "cuemark.ConversionWarning",
        "Something of a JSON or OpenTimelineIO text could not be kept in the library: an "
        "attached object, a link to an unknown ID, text outside the ANSI code page (with "
        "errors='replace').",
        PyExc_UserWarning);
    m.attr("Error") = g_errors.base;
    m.attr("FileError") = g_errors.file;
    m.attr("FormatError") = g_errors.format;
    m.attr("ListError") = g_errors.list;
    m.attr("ConversionWarning") = g_errors.conversionWarning;
    py::register_exception_translator(&TranslateException);

    CoInitialize(nullptr);
    const std::string modulePath = FindLibraryModule();
    try {
        g_module = new cuemark::Module(cuemark::Module::Load(modulePath));
        g_module->Register();
    } catch (const cuemark::Error& e) {
        throw py::import_error(std::string("cuemark: ") + e.what() +
                               " (set CUEMARK_MODULE to the path of libcuemark.so)");
    }
    m.attr("module_path") = modulePath;
    m.attr("__version__") = CUEMARK_PY_VERSION;

    m.def(
        "can_unload_now", [] { return g_module->CanUnloadNow(); },
        "True while no cuemark or enumerator of the library is alive: the library's own "
        "answer (DllCanUnloadNow) from its counts of live objects.");

    // ------------------------------------------------------------ Event
    py::class_<Live> event(m, "Event", R"(One event on the timeline: a cuemark of the library, held by reference.

Event(name=None, start=0.0, duration=0.0, type_id=None) makes a new cuemark,
on its own: name None keeps the library's default name. Times are float
seconds, rounded to the nearest 100 ns tick; the *_ticks properties give and
take the exact ticks. Two Event objects are equal when they hold the same
cuemark.)");
    event.def(py::init([](std::optional<std::string> name, double start, double duration,
                          std::optional<py::object> typeID) {
                  const Time tStart = TimeFromSeconds(start, "start");
                  const Time tDuration = TimeFromSeconds(duration, "duration");
                  if (name)
                      CheckText(*name, "the name");
                  Live made = Live::New();
                  if (name)
                      made.SetName(*name);
                  if (typeID && !typeID->is_none())
                      made.SetTypeID(GuidFromPython(*typeID));
                  SetTimeExactly(made, true, tStart);
                  SetTimeExactly(made, false, tDuration);
                  return made;
              }),
              "name"_a = py::none(), "start"_a = 0.0, "duration"_a = 0.0, "type_id"_a = py::none());

    event.def("__repr__", &Describe);
    event.def("__eq__", [](const Live& a, const py::object& b) -> py::object {
        if (!py::isinstance<Live>(b))
            return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return py::bool_(a == b.cast<const Live&>());
    });
    event.def("__hash__", [](const Live& e) { return (size_t)Identity(e); });

    event.def_property_readonly("id", &Live::ID,
                                "The ID, unique in the process; a loaded cuemark keeps its saved ID.");
    event.def_property(
        "name", &Live::Name,
        [](const Live& e, const std::string& text) {
            CheckText(text, "the name");
            e.SetName(text);
        },
        "The name. Setting text with a character outside the ANSI code page raises "
        "ValueError naming it.");
    event.def_property(
        "description", &Live::Description,
        [](const Live& e, const std::string& text) {
            CheckText(text, "the description");
            e.SetDescription(text);
        },
        "The description; the same rule as for the name.");
    event.def_property(
        "type_id", [](const Live& e) { return GuidToUuid(e.TypeID()); },
        [](const Live& e, const py::object& value) { e.SetTypeID(GuidFromPython(value)); },
        "The host's type GUID, a uuid.UUID (set from a UUID or its text).");

    const char* timeNote =
        " A new value less than 0.01 s from the current one changes nothing (the library "
        "compares times to the hundredth); a bound sub-event moves within its parent's list "
        "and resizes the parent (ListError when the list has no room); children move along "
        "with a new start. Reading it raises Error (CM_E_NOPARENTTIMING) for a cuemark that "
        "inherits its timing and has no parent.";
    event.def_property(
        "start", [](const Live& e) { return Seconds(e.Start()); },
        [](const Live& e, double s) { e.SetStart(TimeFromSeconds(s, "start")); },
        (std::string("The start in seconds, on the timeline's clock.") + timeNote).c_str());
    event.def_property(
        "duration", [](const Live& e) { return Seconds(e.Duration()); },
        [](const Live& e, double s) { e.SetDuration(TimeFromSeconds(s, "duration")); },
        (std::string("The duration in seconds.") + timeNote).c_str());
    event.def_property_readonly(
        "end", [](const Live& e) { return Seconds(e.End()); }, "start + duration, in seconds.");
    event.def_property(
        "start_ticks", [](const Live& e) { return e.Start().Ticks(); },
        [](const Live& e, int64_t t) { e.SetStart(Time::FromTicks(t)); },
        "The start as exact ticks of 100 ns; the same rules as start.");
    event.def_property(
        "duration_ticks", [](const Live& e) { return e.Duration().Ticks(); },
        [](const Live& e, int64_t t) { e.SetDuration(Time::FromTicks(t)); },
        "The duration as exact ticks of 100 ns; the same rules as duration.");
    event.def_property_readonly(
        "end_ticks", [](const Live& e) { return e.End().Ticks(); }, "start_ticks + duration_ticks.");

    event.def_property("ordered", &Live::IsOrdered, &Live::SetOrdered,
                       "Whether the sub-events are kept in start order. Order can be turned off "
                       "only while overlap is allowed; otherwise setting False keeps it.");
    event.def_property("allows_overlap", &Live::AllowsOverlap, &Live::SetAllowsOverlap,
                       "Whether sub-events may overlap; applies to later insertions and "
                       "retimings, not to the sub-events already there.");
    event.def_property("bound", &Live::IsBoundToParent, &Live::SetBoundToParent,
                       "Whether the cuemark is bound to its parent: a bound sub-event retimes "
                       "through the parent's list and the parent spans its bound sub-events.");
    event.def_property("inherit_timing", &Live::InheritsTiming, &Live::SetInheritTiming,
                       "Whether start and duration are the parent's; while set, setting them "
                       "changes nothing.");
    event.def_property(
        "data",
        [](const Live& e) {
            const std::vector<BYTE> data = e.Data();
            return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
        },
        [](const Live& e, const py::buffer& value) {
            const py::buffer_info info = value.request();
            if (info.ndim > 1 || info.itemsize != 1)
                throw py::type_error("client data is bytes");
            e.SetData(info.ptr, (size_t)info.size);
        },
        "The client data block as bytes (set from any bytes-like object).");
    event.def_property_readonly(
        "parent", [](const Live& e) { return Wrap(e.Parent()); },
        "The cuemark whose sub-event or child this one is, or None.");

    event.def_property_readonly(
        "sub_events", [](const Live& e) { return SubEvents{e}; },
        "The direct sub-events in list order, a live sequence (see SubEvents).");
    event.def_property_readonly(
        "children", [](const Live& e) { return Children{e}; },
        "The indexed array of child cuemarks, a live sequence (see Children).");
    event.def_property_readonly(
        "links", [](const Live& e) { return Links{e}; },
        "The two-way links, a live sequence (see Links).");

    event.def(
        "add",
        [](const Live& e, const std::string& name, double start, double duration,
           std::optional<py::object> typeID) {
            CheckText(name, "the name");
            const GUID type = typeID && !typeID->is_none() ? GuidFromPython(*typeID) : GUID_NULL;
            return e.Add(name, TimeFromSeconds(start, "start"),
                         TimeFromSeconds(duration, "duration"), type);
        },
        "name"_a, "start"_a, "duration"_a, "type_id"_a = py::none(),
        R"(Makes a new sub-event and returns it.

start is on the timeline's clock, not relative to this cuemark; duration is a
length. The sub-event is bound, so this cuemark then spans its bound
sub-events: its own start and duration are recomputed from them. Raises
ListError (CM_E_NOROOM) when the ordered list refuses overlap there.)");
    event.def(
        "walk",
        [](const Live& e, std::optional<int> maxDepth) {
            if (maxDepth && *maxDepth < 0)
                throw py::value_error("max_depth must be None or 0 or more");
            WalkIterator walk{cuemark::WalkRange(e, maxDepth ? *maxDepth : 0), {}, false,
                              maxDepth && *maxDepth == 0};
            return walk;
        },
        "max_depth"_a = py::none(),
        "Yields (depth, event) for every sub-event at any depth, depth first, each before its "
        "own sub-events; depth 1 is a direct sub-event. max_depth limits the levels (1: the "
        "direct sub-events only). A cuemark that is its own ancestor is handed out but not "
        "entered again.");
    event.def(
        "find", [](const Live& e, LONG id) { return Wrap(e.Find(id)); }, "id"_a,
        "The direct sub-event with this ID, or None.");
    event.def(
        "find_at",
        [](const Live& e, double t) { return Wrap(e.FindAtTime(TimeFromSeconds(t, "t"))); }, "t"_a,
        R"(The first direct sub-event with start <= t < end, or None.

It looks at the direct sub-events only; running_at(t) looks at every depth.)");
    event.def(
        "running_at",
        [](const Live& e, double t) { return e.RunningAt(TimeFromSeconds(t, "t")); }, "t"_a,
        "The bound sub-events at any depth whose span holds t (both ends included), depth "
        "first; the search descends only into those.");
    event.def(
        "in_range",
        [](const Live& e, double a, double b) {
            return e.InRange(TimeFromSeconds(a, "a"), TimeFromSeconds(b, "b"));
        },
        "a"_a, "b"_a, "The direct sub-events whose span overlaps the range from a to b.");
    event.def(
        "next_boundary",
        [](const Live& e, double t) -> py::object {
            const std::optional<Time> next = e.NextBoundary(TimeFromSeconds(t, "t"));
            return next ? py::object(py::float_(Seconds(*next))) : py::object(py::none());
        },
        "t"_a,
        "The earliest start or end, one frame (at 30 per second) or more after t, of a bound "
        "sub-event at any depth or of a child of one; None when there is none.");
    event.def(
        "clone",
        [](const Live& e) {
            HRESULT hrCopy = S_OK;
            Live copy = e.Clone(&hrCopy);
            if (FAILED(hrCopy))
                Warn("an attached object in the tree could not be copied: " +
                     cuemark::DescribeResult(hrCopy));
            return copy;
        },
        "A deep copy with new IDs: sub-events and children copied, no links.");
    event.def(
        "save",
        [](const Live& e, const std::filesystem::path& path, const std::string& kind) {
            if (kind != "compound" && kind != "stream")
                throw py::value_error("kind must be 'compound' or 'stream', not " +
                                      py::repr(py::str(kind)).cast<std::string>());
            e.Save(PathText(path),
                   kind == "compound" ? cuemark::FileKind::Compound : cuemark::FileKind::Stream);
        },
        "path"_a, "kind"_a = "compound",
        R"(Saves the cuemark with its whole tree into a file, whole or not at all.

kind 'compound': a compound file whose stream "Cuemark Data" holds the record,
as IPersistStorage saves it; 'stream': the record alone, as IPersistStream
saves it. cuemark.load and the cuemark tool read both.)");
    event.def(
        "to_bytes",
        [](const Live& e) {
            cuemark::Ref<IStream> stream = cuemark::detail::MemoryStream();
            e.Save(stream.Get());
            const std::vector<char> bytes = cuemark::detail::StreamBytes(stream.Get());
            return py::bytes(bytes.data(), bytes.size());
        },
        "The saved record of the cuemark and its tree, as IPersistStream writes it.");
    event.def(
        "to_json",
        [](const Live& e) {
            return cuemarktool::DocumentToJson(ReadDocument(e)).dump(2) + "\n";
        },
        "The whole tree as the JSON that `cuemark json` writes.");
    event.def(
        "to_otio",
        [](const Live& e) {
            return cuemarktool::DocumentToOtioText(ReadDocument(e));
        },
        "The timeline as the OpenTimelineIO text that `cuemark otio` writes.");

    // ------------------------------------------------------------ loading
    m.def(
        "load",
        [](const std::filesystem::path& path) {
            return InFamily(Family::kFormat, [&] { return Live::Load(PathText(path)); });
        },
        "path"_a,
        R"(Reads a cuemark with its whole tree from a file: a compound file (the record
in its stream "Cuemark Data") or a raw saved record, told apart by the first
bytes as the cuemark tool tells them apart. Raises FileError when the file
cannot be read and FormatError when it holds no sound record.)");
    m.def(
        "from_bytes",
        [](const py::buffer& data) {
            const py::buffer_info info = data.request();
            if (info.ndim > 1 || info.itemsize != 1)
                throw py::type_error("a saved record is bytes");
            return InFamily(Family::kFormat, [&] {
                cuemark::Ref<IStream> stream = cuemark::detail::MemoryStream();
                ULONG written = 0;
                if (info.size > 0xFFFFFFFF)
                    throw cuemark::Error(E_OUTOFMEMORY, "the record is too large");
                if (info.size > 0)
                    cuemark::Check(stream->Write(info.ptr, (ULONG)info.size, &written),
                                   "IStream::Write");
                cuemark::detail::Rewind(stream.Get());
                Live root = Live::Load(stream.Get());
                LARGE_INTEGER zero = {};
                ULARGE_INTEGER at = {};
                cuemark::Check(stream->Seek(zero, STREAM_SEEK_CUR, &at), "IStream::Seek");
                if (at.QuadPart != (ULONGLONG)info.size)
                    throw cuemark::Error(CM_E_FAIL, std::to_string((ULONGLONG)info.size - at.QuadPart) +
                                                        " bytes follow the record");
                return root;
            });
        },
        "data"_a,
        "Reads a cuemark with its whole tree from the bytes of one saved record (what "
        "to_bytes gives); FormatError when they hold no sound record or more than one.");
    m.def(
        "from_json",
        [](const std::string& text, const std::string& errors) {
            CheckErrorsArgument(errors);
            const cuemarktool::Document document = InFamily(Family::kFormat, [&] {
                return cuemarktool::DocumentFromJson(cuemarktool::ParseJson(text));
            });
            return BuildDocument(document, errors);
        },
        "text"_a, "errors"_a = "strict",
        R"(Makes a new tree from the JSON that to_json and `cuemark json` write (or a
hand-written one that leaves fields out or gives times as seconds). The
library draws new IDs; links and shared children follow them. errors='strict'
raises ValueError for text outside the ANSI code page; 'replace' keeps '?' in
its place. What cannot be kept is warned of with ConversionWarning; a text not
of that form raises FormatError.)");
    m.def(
        "from_otio",
        [](const std::string& text, const std::string& errors) {
            CheckErrorsArgument(errors);
            std::vector<std::string> warnings;
            const cuemarktool::Document document = InFamily(Family::kFormat, [&] {
                return cuemarktool::DocumentFromOtio(cuemarktool::ParseJson(text), &warnings);
            });
            for (const std::string& warning : warnings)
                Warn(warning);
            return BuildDocument(document, errors);
        },
        "text"_a, "errors"_a = "strict",
        R"(Makes a new tree from OpenTimelineIO text: what to_otio and `cuemark otio`
write, back to the same tree, or a timeline of another tool (clips, gaps,
tracks, stacks and markers become cuemarks; transitions and effects are
skipped with a ConversionWarning). errors as for from_json.)");

    // ------------------------------------------------------------ sequences
    py::class_<SubEvents>(m, "SubEvents", R"(The direct sub-events of a cuemark, in list order: a live view.

len() and indexing walk the list. append places a cuemark by its start when
the list is ordered; insert(i, e) puts it after the sub-event at i - 1 (the
interfaces insert only after a sub-event); a cuemark may stand in several
lists at once.)")
        .def("__len__", &SubEvents::Count)
        .def("__getitem__", &SubEvents::At, "index"_a)
        .def("__iter__",
             [](const SubEvents& s) { return LevelIterator{s.owner.Enumerator()}; })
        .def("__contains__", &SubEvents::Contains, "event"_a)
        .def(
            "append", [](const SubEvents& s, const Live& e) { s.owner.Add(e); }, "event"_a,
            "Puts a cuemark into the list (by its start when ordered); ListError when there is "
            "no room.")
        .def(
            "insert",
            [](const SubEvents& s, py::ssize_t index, const Live& e) {
                const py::ssize_t n = (py::ssize_t)s.Count();
                if (index < 0)
                    index = std::max<py::ssize_t>(0, index + n);
                if (index == 0 && n == 0)
                    return s.owner.Add(e);
                if (index == 0)
                    throw py::value_error(
                        "a sub-event can be inserted only after another; append places it by "
                        "its start");
                s.owner.InsertAfter(e, s.At(std::min(index, n) - 1));
            },
            "index"_a, "event"_a,
            "Puts a cuemark after the sub-event at index - 1, whatever its start; in an "
            "ordered list it must fit before the next one (ListError otherwise).")
        .def(
            "remove",
            [](const SubEvents& s, const Live& e) {
                if (!s.Contains(e))
                    throw py::value_error(Describe(e) + " is not a sub-event of " +
                                          Describe(s.owner));
                s.owner.Remove(e);
            },
            "event"_a, "Takes a sub-event out of the list; ValueError when it is not there.")
        .def("__delitem__",
             [](const SubEvents& s, py::ssize_t index) { s.owner.Remove(s.At(index)); })
        .def("__repr__", [](const SubEvents& s) {
            return "<cuemark.SubEvents of " + Describe(s.owner) + ": " +
                   std::to_string(s.Count()) + ">";
        });

    py::class_<Children>(m, "Children", R"(The indexed array of child cuemarks: a live view.

Each place holds a cuemark or is empty (None). Children are not sub-events: no
walk or time query sees them, and they move along when the owner's start
changes.)")
        .def("__len__", [](const Children& c) { return c.List().Count(); })
        .def(
            "__getitem__",
            [](const Children& c, py::ssize_t index) { return Wrap(c.List().At(c.Normalise(index))); },
            "index"_a)
        .def("__iter__",
             [](const Children& c) {
                 const cuemark::ChildList list = c.List();
                 return PlaceIterator{[list](LONG& i, Live& out) { return list.Fetch(i, out); }};
             })
        .def("__contains__",
             [](const Children& c, const Live& e) { return c.List().Find(e).has_value(); })
        .def(
            "append", [](const Children& c, const Live& e) { c.List().Append(e); }, "event"_a,
            "Puts a cuemark in a new place at the end and makes this cuemark its parent.")
        .def(
            "insert",
            [](const Children& c, py::ssize_t index, const Live& e) {
                const cuemark::ChildList list = c.List();
                if (index < 0)
                    index = std::max<py::ssize_t>(0, index + list.Count());
                if (index > 0x7FFFFFFF)
                    throw py::index_error("child index out of range");
                list.Insert((LONG)index, e);
            },
            "index"_a, "event"_a,
            "Puts a cuemark at index, moving later places up; past the end, empty places fill "
            "the gap.")
        .def(
            "__delitem__",
            [](const Children& c, py::ssize_t index) {
                const LONG i = c.Normalise(index);
                if (!c.List().Remove(i))
                    throw py::value_error("child place " + std::to_string(i) +
                                          " is empty; only a filled place can be removed");
            },
            "index"_a)
        .def(
            "remove",
            [](const Children& c, const Live& e) {
                const std::optional<LONG> i = c.List().Find(e);
                if (!i)
                    throw py::value_error(Describe(e) + " is not a child of " + Describe(c.owner));
                c.List().Remove(*i);
            },
            "event"_a, "Removes the lowest place holding the cuemark.")
        .def(
            "index",
            [](const Children& c, const Live& e) {
                const std::optional<LONG> i = c.List().Find(e);
                if (!i)
                    throw py::value_error(Describe(e) + " is not a child of " + Describe(c.owner));
                return *i;
            },
            "event"_a, "The lowest place holding the cuemark.")
        .def(
            "swap", [](const Children& c, LONG i, LONG j) { c.List().Swap(i, j); }, "i"_a, "j"_a,
            "Exchanges two filled places (Error for an empty place, an index outside or i == j).")
        .def("__repr__", [](const Children& c) {
            return "<cuemark.Children of " + Describe(c.owner) + ": " +
                   std::to_string(c.List().Count()) + " places>";
        });

    py::class_<Links>(m, "Links", R"(The two-way links of a cuemark: a live view.

Links hold no reference: a link whose target was destroyed reads as None and
its place is dropped. append and insert link the other cuemark back too.)")
        .def("__len__", [](const Links& l) { return l.List().Count(); })
        .def(
            "__getitem__",
            [](const Links& l, py::ssize_t index) { return Wrap(l.List().At(l.Normalise(index))); },
            "index"_a)
        .def("__iter__",
             [](const Links& l) {
                 const cuemark::LinkList list = l.List();
                 return PlaceIterator{[list](LONG& i, Live& out) { return list.Fetch(i, out); }};
             })
        .def("__contains__", [](const Links& l, const Live& e) { return l.Find(e).has_value(); })
        .def(
            "append", [](const Links& l, const Live& e) { l.List().Add(e); }, "event"_a,
            "Links the cuemark at the end and, unless it links back already, links it back.")
        .def(
            "insert",
            [](const Links& l, py::ssize_t index, const Live& e) {
                const cuemark::LinkList list = l.List();
                if (index < 0)
                    index = std::max<py::ssize_t>(0, index + list.Count());
                if (index > 0x7FFFFFFF)
                    throw py::index_error("link index out of range");
                list.Insert((LONG)index, e);
            },
            "index"_a, "event"_a,
            "Links the cuemark at index (empty places fill a gap) and links it back at the same "
            "index unless it links back already.")
        .def(
            "__delitem__",
            [](const Links& l, py::ssize_t index) {
                const LONG i = l.Normalise(index);
                if (!l.List().Remove(i))
                    throw py::value_error("link place " + std::to_string(i) +
                                          " is empty; only a filled place can be removed");
            },
            "index"_a)
        .def(
            "remove",
            [](const Links& l, const Live& e) {
                const std::optional<LONG> i = l.Find(e);
                if (!i)
                    throw py::value_error(Describe(l.owner) + " has no link to " + Describe(e));
                l.List().Remove(*i);
            },
            "event"_a, "Removes the first link to the cuemark and its link back.")
        .def("__repr__", [](const Links& l) {
            return "<cuemark.Links of " + Describe(l.owner) + ": " +
                   std::to_string(l.List().Count()) + " places>";
        });

    py::class_<LevelIterator>(m, "SubEventIterator", "Iterates one level of sub-events.")
        .def("__iter__", [](LevelIterator& it) -> LevelIterator& { return it; })
        .def("__next__", &LevelIterator::Next);
    py::class_<PlaceIterator>(m, "PlaceIterator", "Iterates the places of children or links.")
        .def("__iter__", [](PlaceIterator& it) -> PlaceIterator& { return it; })
        .def("__next__", &PlaceIterator::Next);
    py::class_<WalkIterator>(m, "WalkIterator", "A depth-first walk of (depth, event).")
        .def("__iter__", [](WalkIterator& it) -> WalkIterator& { return it; })
        .def("__next__", &WalkIterator::Next);
}
