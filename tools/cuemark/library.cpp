#include "library.h"

#include "interchange.h"
#include "json_form.h"
#include "kind_names.h"
#include "show_form.h"

#include <map>
#include <memory>
#include <optional>
#include <set>

#include <cuemark/cuemark.hpp>

namespace cuemarktool {

namespace {

using LiveEvent = cuemark::Event;
using cuemark::Ref;
using cuemark::Time;

// The module stays loaded for the life of the process.
std::unique_ptr<cuemark::Module> g_module;

std::string GuidToString(const GUID& guid) {
    OLECHAR wide[40] = {};
    StringFromGUID2(guid, wide, 40);
    std::string text;
    for (const OLECHAR* p = wide; *p; ++p)
        text += (char)*p;
    return text;
}

GUID GuidFromString(const std::string& text) {
    std::basic_string<OLECHAR> wide(text.begin(), text.end());
    GUID guid = GUID_NULL;
    cuemark::Check(CLSIDFromString(wide.c_str(), &guid), "CLSIDFromString");
    return guid;
}

IUnknown* Identity(const LiveEvent& event) {
    // The tree keeps the object alive; the reference taken here is given back.
    return event.As<IUnknown>().Get();
}

std::string Seconds(int64_t start, int64_t end) {
    return FormatSeconds(start) + " - " + FormatSeconds(end) + " s";
}


// An extent that does not cover its bound sub-events is a finding, unless it
// is the extent the library gives the list itself: an ordered list runs from
// its first sub-event's start to its last one's end, which another sub-event
// of an overlapping list may pass; that is a note.
void CheckExtent(const Event& event, const KindNames& names, std::vector<std::string>* pNotes,
                 std::vector<std::string>* pFindings) {
    constexpr int64_t kSame = kTicksPerSecond / 100;  // the library's tolerance
    bool bound = false;
    int64_t first = 0;
    int64_t last = 0;
    for (const auto& sub : event.subEvents) {
        if (!sub->boundToParent)
            continue;
        const int64_t end = std::max(EndTicks(*sub), sub->start);
        first = bound ? std::min(first, sub->start) : sub->start;
        last = bound ? std::max(last, end) : end;
        bound = true;
    }
    const int64_t stop = EndTicks(event);
    // Differences of ticks may pass the range of 64 bits.
    auto within = [](int64_t a, int64_t b) { return (__int128)a - b <= kSame; };
    if (!bound || (within(event.start, first) && within(last, stop)))
        return;
    int64_t start = 0;
    int64_t end = 0;
    if (event.subEventsOrdered) {
        start = event.subEvents.front()->start;
        end = EndTicks(*event.subEvents.back());
    } else {
        for (const auto& sub : event.subEvents)
            if (sub->start > 0 || sub->duration > 0) {
                start = std::min(start, sub->start);
                end = std::max(end, EndTicks(*sub));
            }
    }
    const std::string text = names.Subject(event) + " spans " + Seconds(event.start, stop) +
                             ", but its bound sub-events run " + Seconds(first, last);
    auto near = [&](int64_t a, int64_t b) { return within(a, b) && within(b, a); };
    if (near(event.start, start) && near(stop, end))
        pNotes->push_back(text + ", which is the extent the library computes for its list");
    else
        pFindings->push_back(text + ": its extent does not cover them");
}

// ---------------------------------------------------------------- reading

class TreeReader {
public:
    std::unique_ptr<Event> Read(const LiveEvent& root) {
        auto model = ReadSubTree(root, 0, nullptr);
        // Reading children in full adds to the list as it goes.
        for (size_t i = 0; i < m_pending.size(); ++i) {
            const LiveEvent live = m_pending[i].second;
            ReadChildren(*m_pending[i].first, live);
        }
        return model;
    }

private:
    // The cuemark and its sub-events at every depth, without children.
    std::unique_ptr<Event> ReadSubTree(const LiveEvent& live, int depth,
                                                    std::set<IUnknown*>* pAncestors) {
        if (depth > (int)kCuemarkMaxNesting)
            throw cuemark::Error(CM_E_FAIL, "sub-events nested deeper than 256 levels");
        auto model = std::make_unique<Event>();
        model->id = live.ID();
        model->type = GuidToString(live.TypeID());
        model->name = live.Name();
        model->description = live.Description();
        model->inheritTiming = live.InheritsTiming();
        try {
            model->start = live.Start().Ticks();
            model->duration = live.Duration().Ticks();
        } catch (const cuemark::Error& e) {
            // A cuemark that inherits its timing without a parent has none to show.
            if (e.Result() != CM_E_NOPARENTTIMING)
                throw;
        }
        model->boundToParent = live.IsBoundToParent();
        model->subEventsOrdered = live.IsOrdered();
        model->subEventsOverlap = live.AllowsOverlap();
        const std::vector<BYTE> data = live.Data();
        model->data.assign(data.begin(), data.end());
        if (Ref<IUnknown> attached = live.Attached()) {
            CLSID clsid = GUID_NULL;
            if (Ref<IPersistStream> persist = attached.TryAs<IPersistStream>())
                persist->GetClassID(&clsid);
            model->attachedClass = GuidToString(clsid);
        }
        for (const LiveEvent& target : live.Links())
            if (target)
                model->links.push_back(target.ID());
        IUnknown* self = Identity(live);
        m_ids.emplace(self, model->id);
        m_pending.emplace_back(model.get(), live);
        std::set<IUnknown*> ancestors;
        if (pAncestors == nullptr)
            pAncestors = &ancestors;
        pAncestors->insert(self);
        for (const LiveEvent& sub : live.SubEvents()) {
            if (pAncestors->count(Identity(sub)))
                throw cuemark::Error(CM_E_FAIL, "a cuemark is its own sub-event");
            model->subEvents.push_back(ReadSubTree(sub, depth + 1, pAncestors));
        }
        pAncestors->erase(self);
        return model;
    }

    // A child place holds a cuemark met before (by its ID) or one of its own,
    // read in full with its sub-events; its own children are read later.
    void ReadChildren(Event& model, const LiveEvent& live) {
        for (const LiveEvent& child : live.Children()) {
            ChildPlace& place = model.children.emplace_back();
            if (!child)
                continue;
            auto seen = m_ids.find(Identity(child));
            if (seen != m_ids.end()) {
                place.kind = ChildPlace::Kind::kShared;
                place.refID = seen->second;
            } else {
                place.kind = ChildPlace::Kind::kOwn;
                place.own = ReadSubTree(child, 0, nullptr);
            }
        }
    }

    std::map<IUnknown*, int32_t> m_ids;
    std::vector<std::pair<Event*, LiveEvent>> m_pending;
};

// ---------------------------------------------------------------- building

class TreeBuilder {
public:
    explicit TreeBuilder(std::vector<std::string>* pWarnings) : m_pWarnings(pWarnings) {}

    LiveEvent Build(const Event& root) {
        m_names.emplace(root);
        LiveEvent live = BuildEvent(root, 0);
        for (auto& [model, event] : m_built)
            InsertChildren(*model, event);
        for (auto& [model, event] : m_built)
            AddLinks(*model, event);
        for (auto& [model, event] : m_built)
            CompareLinks(*model, event);
        return live;
    }

private:
    void Warn(const Event& model, const std::string& text) {
        m_pWarnings->push_back(m_names->Subject(model) + ": " + text);
    }

    // A time that differs from the current one by less than 0.01 s is refused
    // as unchanged; going by way of another value sets it exactly. The count
    // set is the one that a saved file gives back as `ticks`.
    static void SetExactly(const LiveEvent& live, bool start, int64_t ticks) {
        ticks = StorableTicks(ticks);
        const Time target = Time::FromTicks(ticks);
        const Time now = start ? live.Start() : live.Duration();
        if (now == target)
            return;
        const bool changed = start ? live.SetStart(target) : live.SetDuration(target);
        if (changed)
            return;
        const Time aside = Time::FromTicks(ticks + cuemark::Time::kTicksPerSecond);
        start ? live.SetStart(aside) : live.SetDuration(aside);
        start ? live.SetStart(target) : live.SetDuration(target);
    }

    // The cuemark with its sub-events and the cuemarks it holds in full as
    // children; children are put in their places and links made once every
    // cuemark exists.
    LiveEvent BuildEvent(const Event& model, int depth) {
        if (depth > kMaxDepth)
            throw cuemark::Error(CM_E_FAIL, "sub-events nested deeper than 256 levels");
        LiveEvent live = LiveEvent::New();
        live.SetTypeID(GuidFromString(model.type));
        if (!live.SetName(model.name))
            Warn(model, "the name has characters outside the ANSI code page; they became '?'");
        if (!live.SetDescription(model.description))
            Warn(model, "the description has characters outside the ANSI code page");
        live.SetData(model.data.data(), model.data.size());
        if (!model.attachedClass.empty())
            Warn(model, "the attached object of class " + model.attachedClass +
                            " cannot be made again; left out");
        m_ids.emplace(model.id, live);
        m_built.emplace_back(&model, live);
        // The list is filled while it neither orders nor tests, so that it holds
        // its sub-events exactly in the given order; its own rules are set after
        // (setting them moves and tests nothing). Order can be turned off only
        // while overlap is allowed.
        live.SetAllowsOverlap(true);
        live.SetOrdered(false);
        for (const auto& sub : model.subEvents)
            live.Add(BuildEvent(*sub, depth + 1));
        live.SetOrdered(model.subEventsOrdered);
        live.SetAllowsOverlap(model.subEventsOverlap);
        NoteBrokenRules(model);
        // The end is what a saved file should give back exactly, as the start:
        // the duration makes up for a start that comes back a tick off.
        SetExactly(live, true, model.start);
        SetExactly(live, false, (int64_t)((uint64_t)model.start + (uint64_t)model.duration -
                                          (uint64_t)StoredTicks(StorableTicks(model.start))));
        for (const ChildPlace& place : model.children)
            if (place.own)
                BuildEvent(*place.own, depth + 1);
        live.SetBoundToParent(model.boundToParent);
        live.SetInheritTiming(model.inheritTiming);
        return live;
    }

    // A list can hold what its rules would refuse to take (a file may, as the
    // library loads without testing), and an extent may leave out its bound
    // sub-events; each is kept as given, and said.
    void NoteBrokenRules(const Event& model) {
        std::vector<std::string> notes;
        std::vector<std::string> findings;
        CheckExtent(model, *m_names, &notes, &findings);
        for (const std::string& finding : findings)
            m_pWarnings->push_back(finding + "; kept as given");
        for (size_t i = 1; i < model.subEvents.size(); ++i) {
            const Event& a = *model.subEvents[i - 1];
            const Event& b = *model.subEvents[i];
            if (model.subEventsOrdered && b.start < a.start)
                Warn(model, "its ordered sub-events are out of time order at " +
                                std::to_string(b.id) + "; kept as given");
            else if (model.subEventsOrdered && !model.subEventsOverlap && b.start < EndTicks(a))
                Warn(model, "sub-events " + std::to_string(a.id) + " and " + std::to_string(b.id) +
                                " overlap where the list refuses overlap; kept as given");
        }
    }

    void InsertChildren(const Event& model, const LiveEvent& live) {
        cuemark::ChildList children = live.Children();
        for (size_t i = 0; i < model.children.size(); ++i) {
            const ChildPlace& place = model.children[i];
            if (place.kind == ChildPlace::Kind::kEmpty)
                continue;
            const int32_t id = place.own ? place.own->id : place.refID;
            auto found = m_ids.find(id);
            if (found == m_ids.end()) {
                Warn(model, "child place " + std::to_string(i) + " names the unknown ID " +
                                std::to_string(id) + "; left empty");
                continue;
            }
            children.Insert((LONG)i, found->second);
        }
        // Empty places at the end: a place beyond them, taken out again.
        if ((size_t)children.Count() < model.children.size()) {
            const LONG end = (LONG)model.children.size();
            children.Insert(end, LiveEvent::New());
            children.Remove(end);
        }
    }

    // AddLink links back too, so a pair linked both ways is made once.
    void AddLinks(const Event& model, const LiveEvent& live) {
        cuemark::LinkList links = live.Links();
        std::map<int32_t, int> wanted;
        for (int32_t id : model.links) {
            auto found = m_ids.find(id);
            if (found == m_ids.end()) {
                Warn(model, "the link to the unknown ID " + std::to_string(id) + " is dropped");
                continue;
            }
            ++wanted[id];
            int have = 0;
            for (const LiveEvent& target : links)
                if (target && target == found->second)
                    ++have;
            if (have < wanted[id])
                links.Add(found->second);
        }
    }

    void CompareLinks(const Event& model, const LiveEvent& live) {
        std::vector<int32_t> made;
        for (const LiveEvent& target : live.Links())
            for (const auto& [id, event] : m_ids)
                if (target && event == target) {
                    made.push_back(id);
                    break;
                }
        std::vector<int32_t> wanted;
        for (int32_t id : model.links)
            if (m_ids.count(id))
                wanted.push_back(id);
        if (made != wanted)
            Warn(model, "links are two-way in the library; this cuemark now links to " +
                            std::to_string(made.size()) + " cuemark(s), not as given");
    }

    std::vector<std::string>* m_pWarnings;
    std::optional<KindNames> m_names;  // of the tree being built
    std::map<int32_t, LiveEvent> m_ids;  // the first cuemark built for each ID of the model
    std::vector<std::pair<const Event*, LiveEvent>> m_built;
};

// Runs library work for a file, turning its failures into the tool's.
template <typename F>
auto ForFile(const std::string& path, F&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const cuemark::Error& e) {
        // what() ends with the result's description, which the message gives once.
        std::string what = e.what();
        const std::string tail = ": " + cuemark::DescribeResult(e.Result());
        if (what.size() > tail.size() && what.compare(what.size() - tail.size(), tail.size(), tail) == 0)
            what.erase(what.size() - tail.size());
        throw ToolError(path, e.Result(), what);
    } catch (const std::bad_alloc&) {
        throw ToolError(path, E_OUTOFMEMORY, "out of memory");
    }
}

std::basic_string<OLECHAR> OleName(const std::string& path) {
    std::basic_string<OLECHAR> name(
        (size_t)MultiByteToWideChar(CP_UTF8, 0, path.data(), (int)path.size(), nullptr, 0),
        OLECHAR(0));
    MultiByteToWideChar(CP_UTF8, 0, path.data(), (int)path.size(), name.data(), (int)name.size());
    return name;
}

// The record a cuemark saves into a stream, as bytes.
std::string SavedStream(const LiveEvent& root) {
    const std::vector<char> bytes = root.SavedBytes();
    return std::string(bytes.begin(), bytes.end());
}

LiveEvent LoadLive(const std::string& path, FileKind* pKind) {
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    *pKind = SniffKind(bytes);
    return ForFile(path, [&] {
        LiveEvent root = LiveEvent::New();
        // Opened for reading only, so that looking at a file never changes it.
        if (*pKind == FileKind::kCompound)
            root.LoadFrom(path, cuemark::FileAccess::ReadOnly);
        else
            root.LoadFromBytes(bytes.data(), bytes.size());
        return root;
    });
}

}  // namespace

std::unique_ptr<Event> ReadLiveTree(const cuemark::Event& root) { return TreeReader().Read(root); }

cuemark::Event BuildLiveTree(const Event& root, std::vector<std::string>* pWarnings) {
    return TreeBuilder(pWarnings).Build(root);
}

void LoadModule(const std::string& path) {
    ForFile(path, [&] {
        CoInitialize(nullptr);
        g_module = std::make_unique<cuemark::Module>(cuemark::Module::Load(path));
        g_module->Register();
    });
}

Loaded LoadFile(const std::string& path) {
    Loaded loaded;
    LiveEvent root = LoadLive(path, &loaded.kind);
    loaded.document.root = ForFile(path, [&] { return TreeReader().Read(root); });
    return loaded;
}

void SaveFile(const Document& document, const std::string& path, FileKind kind,
              std::vector<std::string>* pWarnings) {
    // The tool writes the file itself, as it writes every output: whole or not
    // at all, with the same answer for each failure to write.
    LiveEvent root = ForFile(path, [&] { return TreeBuilder(pWarnings).Build(*document.root); });
    if (kind == FileKind::kStream) {
        WriteFileAtomically(path, ForFile(path, [&] { return SavedStream(root); }));
        return;
    }
    PendingFile pending(path);
    ForFile(path, [&] {
        Ref<IStorage> storage;
        cuemark::Check(StgCreateDocfile(OleName(pending.TempPath()).c_str(),
                                        STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                        storage.Put()),
                       "StgCreateDocfile");
        root.Save(storage.Get());
    });
    pending.Commit();
}

std::string CheckFile(const std::string& path, std::vector<std::string>* pNotes,
                      std::vector<std::string>* pFindings) {
    FileKind kind = FileKind::kStream;
    LiveEvent root = LoadLive(path, &kind);
    return ForFile(path, [&] {
        std::unique_ptr<Event> model = TreeReader().Read(root);
        const KindNames names(*model);
        // The enumerator's depth-first walk must meet the same sub-events.
        size_t walked = 0;
        int deepest = 0;
        for (const auto& [event, depth] : root.Walk()) {
            (void)event;
            ++walked;
            deepest = std::max(deepest, depth);
        }
        size_t subEvents = 0;
        size_t links = 0;
        size_t places = 0;
        ForEachSubEvent(*model, [&](const Event& event, int) {
            ++subEvents;
            links += event.links.size();
            places += event.children.size();
            for (size_t i = 1; i < event.subEvents.size(); ++i) {
                const auto& a = *event.subEvents[i - 1];
                const auto& b = *event.subEvents[i];
                if (event.subEventsOrdered && b.start < a.start)
                    pNotes->push_back("the ordered sub-events of " + names.Subject(event) +
                                      " are out of time order at " + names.Subject(b));
                if (!event.subEventsOverlap && event.subEventsOrdered &&
                    (__int128)EndTicks(a) - b.start > kTicksPerSecond / 100)
                    pNotes->push_back("sub-events " + names.Subject(a) + " and " +
                                      names.Subject(b) + " overlap in a list that refuses it");
            }
            CheckExtent(event, names, pNotes, pFindings);
        });
        --subEvents;
        if (walked != subEvents)
            throw cuemark::Error(CM_E_FAIL, "the enumerator walked " + std::to_string(walked) +
                                                " sub-events where the lists hold " +
                                                std::to_string(subEvents));
        return std::string(KindName(kind)) + ", " +
               Counted(CountEvents(*model), "cuemark", "cuemarks") + " (" +
               Counted(subEvents, "sub-event", "sub-events") + ", " +
               Counted((size_t)deepest, "level", "levels") + " deep), " +
               Counted(places, "child place", "child places") + ", " +
               Counted(links, "link", "links");
    });
}

std::string DescribeResultCode(HRESULT hr) {
    if (!cuemark::ResultName(hr).empty())
        return cuemark::DescribeResult(hr);
    // The library's table has no text for most system errors (0x8007xxxx); the
    // platform's message texts have, and the tool names those it gives itself.
    char value[16];
    std::snprintf(value, sizeof value, "0x%08X", (unsigned)hr);
    std::string text = value;
    if (const char* name = Win32ErrorName(hr))
        text += std::string(" ") + name;
    char message[256];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, (DWORD)hr, 0, message, sizeof message, nullptr);
    std::string meaning(message, n);
    while (!meaning.empty() && (meaning.back() == '\n' || meaning.back() == '\r'))
        meaning.pop_back();
    return text + ": " + (meaning.empty() ? cuemark::ResultMeaning(hr) : meaning);
}

}  // namespace cuemarktool
