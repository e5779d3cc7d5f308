#include "window_pass.h"

#include <algorithm>

#include "interchange.h"
#include "kind_names.h"

namespace cuemarktool {

namespace {

// A saved file may give a time back a tick off: an item that passes its
// window by no more than that is within it.
constexpr int64_t kSlack = 1;

struct Window {
    int64_t start;
    int64_t end;
    const Event* owner;
};

std::string Span(int64_t start, int64_t end) {
    return FormatSeconds(start) + " - " + FormatSeconds(end) + " s";
}

// Whether a cuemark of this kind shows what it holds only within its own time.
bool HasWindow(const Event& event) {
    const ObjectKind kind = KindOfEvent(event);
    return kind == ObjectKind::kTimeline || kind == ObjectKind::kClip || IsCompositionKind(kind);
}

class Windower {
public:
    Windower(const Event& root, std::vector<std::string>* pNotes, HiddenItems* pHidden)
        : m_names(root), m_pNotes(pNotes), m_pHidden(pHidden) {}

    // The cuemark as shown inside `window` (none for the root), or null when
    // it is hidden. Children held in full keep their own times.
    std::unique_ptr<Event> Show(const Event& event, const Window* window) {
        auto shown = std::make_unique<Event>();
        CopyFields(event, *shown);
        if (window) {
            const int64_t end = event.start + std::max<int64_t>(event.duration, 0);
            const int64_t from = std::max(event.start, window->start);
            const int64_t to = std::min(end, window->end);
            const bool point = end == event.start;
            const bool visible = point ? event.start >= window->start - kSlack &&
                                             event.start <= window->end + kSlack
                                       : from < to;
            const std::string where = " of its " + m_names.Subject(*window->owner) + " (" +
                                      Span(window->start, window->end) + ")";
            if (!visible) {
                Note("hidden: " + m_names.Subject(event) + " " + Span(event.start, end) +
                     " lies outside the window" + where);
                if (m_pHidden)
                    (*m_pHidden)[window->owner->id].push_back(KindOfEvent(event));
                return nullptr;
            }
            if (!point && (from > event.start + kSlack || to < end - kSlack)) {
                Note("cut: " + m_names.Subject(event) + " " + Span(event.start, end) + " shown as " +
                     Span(from, to) + ", the window" + where);
                shown->start = from;
                shown->duration = to - from;
            }
        }
        Window own{shown->start, shown->start + std::max<int64_t>(shown->duration, 0), &event};
        const Window* inner = HasWindow(event) ? &own : nullptr;
        for (const auto& sub : event.subEvents)
            if (auto kept = Show(*sub, inner))
                shown->subEvents.push_back(std::move(kept));
        for (const ChildPlace& place : event.children) {
            ChildPlace& copy = shown->children.emplace_back();
            copy.kind = place.kind;
            copy.refID = place.refID;
            if (place.own)
                copy.own = CopyEvent(*place.own);
        }
        return shown;
    }

private:
    static void CopyFields(const Event& from, Event& to) {
        to.id = from.id;
        to.type = from.type;
        to.name = from.name;
        to.description = from.description;
        to.start = from.start;
        to.duration = from.duration;
        to.inheritTiming = from.inheritTiming;
        to.boundToParent = from.boundToParent;
        to.subEventsOrdered = from.subEventsOrdered;
        to.subEventsOverlap = from.subEventsOverlap;
        to.data = from.data;
        to.attachedClass = from.attachedClass;
        to.links = from.links;
    }

    void Note(const std::string& text) {
        if (m_pNotes)
            m_pNotes->push_back(text);
    }

    const KindNames m_names;
    std::vector<std::string>* m_pNotes;
    HiddenItems* m_pHidden;
};

}  // namespace

Document WindowedDocument(const Document& document, std::vector<std::string>* pNotes,
                          HiddenItems* pHidden) {
    Document shown;
    shown.root = Windower(*document.root, pNotes, pHidden).Show(*document.root, nullptr);
    return shown;
}

}  // namespace cuemarktool
