#include "svg_form.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>

#include "kind_names.h"
#include "show_form.h"
#include "svg_look.h"
#include "svg_text.h"
#include "timeline_clock.h"

namespace cuemarktool {

namespace {

constexpr double kRowNameLeft = 20;
constexpr double kPlotLeft = 240;
constexpr double kRightMargin = 30;
// One strip is as wide as its names need, within these bounds; a longer
// timeline wraps onto strips below one another, at most kMaxStrips of them.
constexpr double kMinPlotWidth = 1000;
constexpr double kMaxPlotWidth = 1600;
constexpr int kMaxStrips = 100;
constexpr double kTitleY = 28;
constexpr double kLineY = 18;  // from one line of the heading to the next
constexpr double kLegendY = 62;
constexpr double kStripsTop = 104;
constexpr double kAxisHeight = 30;  // from a strip's top to its axis line
constexpr double kStripGap = 26;
// Rows: of bars; of bars under the thin bar of the track they belong to; of
// markers; the timeline's thin bar alone.
constexpr double kRowHeight = 30;
constexpr double kBandRowHeight = 36;
constexpr double kMarkerRowHeight = 20;
constexpr double kBandOnlyRowHeight = 16;
constexpr double kBarInset = 5;
constexpr double kBandInset = 11;  // of the bars under a thin bar
constexpr double kBarHeight = 20;
constexpr double kBandHeight = 4;
constexpr double kPinSize = 9;
constexpr double kCalloutLine = 15;
constexpr int kMaxCalloutLines = 4;  // more, and the names of a row slant
constexpr double kMinBarWidth = 3;
constexpr double kPad = 4;  // between a bar's edge and the name inside it
constexpr double kMaxOutsideName = 260;
constexpr double kMinTickSpacing = 100;
constexpr double kLineSpacing = 14;  // between two slanted names
constexpr int kMaxIndentLevels = 12;
constexpr double kIndent = 10;
constexpr int kMaxLevels = 256;  // as deep as the library nests
// The library takes times within 0.01 s of each other for the same time.
constexpr int64_t kSameTime = kTicksPerSecond / 100;

// Colour by depth for the host's own trees: dark enough for white names,
// apart from the link red.
constexpr const char* kDepthColours[] = {"#3b6ea5", "#4a8c3f", "#8e5c8a", "#2f8a86",
                                         "#8c6d4f", "#6b7d2a", "#5b6470"};
constexpr size_t kColourCount = sizeof kDepthColours / sizeof kDepthColours[0];
constexpr const char* kChildFill = "#e6e6e6";
constexpr const char* kLinkColour = "#d62728";
constexpr const char* kChildColour = "#555555";
constexpr const char* kNoteColour = "#a04a00";

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The end of a bar: a negative duration counts as 0, and an end past the
// range of ticks stops at its edge.
int64_t EndOf(const Event& event) { return std::max(EndTicks(event), event.start); }

// Lanes as AssignLanes makes them, but cuemarks that overlap by less than the
// library's tolerance share a lane; each lane in time order.
std::vector<std::vector<const Event*>> Lanes(std::vector<const Event*> events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const Event* a, const Event* b) { return a->start < b->start; });
    std::vector<std::vector<const Event*>> lanes;
    std::vector<int64_t> ends;
    for (const Event* event : events) {
        size_t lane = 0;
        while (lane < ends.size() && (__int128)ends[lane] - event->start >= kSameTime)
            ++lane;
        if (lane == lanes.size()) {
            lanes.emplace_back();
            ends.push_back(0);
        }
        lanes[lane].push_back(event);
        ends[lane] = EndOf(*event);
    }
    return lanes;
}

// A row holds the sub-events of one cuemark (one row per lane of overlapping
// sub-events), the cuemarks it holds only as children, or the markers of the
// row above; the root has a row of its own. A track or stack that stands in a
// timeline or stack has no bar of its own: the rows of its items are named
// after it, and the first shows it as a thin bar along its top, with the
// transitions drawn across the cuts of its items.
struct Row {
    enum class Kind { kEvents, kMarkers } kind = Kind::kEvents;
    const Event* owner = nullptr;  // null for the root's row
    bool children = false;
    int depth = 0;  // of the cuemarks on the row: the root is 0
    int indent = 0;
    const Event* band = nullptr;
    ObjectKind media = ObjectKind::kHost;  // the kind of the track the row's items lie in
    std::vector<const Event*> events;
    std::vector<const Event*> overlays;

    double Height() const {
        if (kind == Kind::kMarkers)
            return kMarkerRowHeight;
        if (band == nullptr)
            return kRowHeight;
        return events.empty() && overlays.empty() && owner == nullptr ? kBandOnlyRowHeight
                                                                      : kBandRowHeight;
    }
    double BarInset() const { return band ? kBandInset : kBarInset; }
    // Of the row's name.
    double Baseline() const {
        if (kind == Kind::kMarkers)
            return 13;
        return Height() == kBandOnlyRowHeight ? 12 : BarInset() + 14;
    }
};

// A cuemark's shape within one strip, cut at the strip's edges.
struct Piece {
    const Event* event = nullptr;
    const Row* row = nullptr;
    Look look = Look::kBar;
    bool ownChild = false;
    double x = 0;
    double width = 0;
    double top = 0;
    double height = kBarHeight;
    double nameFrom = 0;  // the part of a bar that a name inside it may take
    double nameTo = 0;
    enum class Label { kNone, kInside, kRight, kBelow, kSlanted } label = Label::kInside;
    std::string text;
    int line = 0;  // of a name below the bar, from 0
};

struct StripRow {
    const Row* row = nullptr;
    std::vector<size_t> pieces;  // in order of x
    double top = 0;
    double height = kRowHeight;
    double angle = 0;  // of slanted names, in degrees
};

struct Strip {
    int64_t from = 0;
    int64_t to = 0;
    double top = 0;
    double rowsTop = 0;
    double rowsBottom = 0;
    std::vector<StripRow> rows;
    std::vector<Piece> pieces;
    std::map<const Event*, size_t> where;
};

// The parts of what a cuemark holds that the picture draws apart.
struct Parts {
    std::vector<const Event*> rest;      // on its rows
    std::vector<const Event*> headings;  // compositions that head rows of their own
    std::vector<const Event*> overlays;  // transitions across its items' cuts
};

Parts Split(const Event& owner) {
    const ObjectKind kind = KindOfEvent(owner);
    const bool holdsTracks = kind == ObjectKind::kTimeline || kind == ObjectKind::kStack;
    Parts parts;
    for (const auto& sub : owner.subEvents) {
        const ObjectKind k = KindOfEvent(*sub);
        if (k == ObjectKind::kMarker)
            continue;  // on the markers row under its holder
        if (holdsTracks && IsCompositionKind(k))
            parts.headings.push_back(sub.get());
        else if (IsTrackKind(kind) && k == ObjectKind::kTransition)
            parts.overlays.push_back(sub.get());
        else
            parts.rest.push_back(sub.get());
    }
    return parts;
}

std::vector<const Event*> MarkersOf(const Event& event) {
    std::vector<const Event*> markers;
    for (const auto& sub : event.subEvents)
        if (KindOfEvent(*sub) == ObjectKind::kMarker)
            markers.push_back(sub.get());
    return markers;
}

class SvgWriter {
public:
    SvgWriter(const Event& root, const std::string& source, const HiddenItems* pHidden)
        : m_root(root),
          m_source(source),
          m_names(root),
          m_clock(ClockOf(root)),
          m_editorial(KindOfEvent(root) != ObjectKind::kHost) {
        if (pHidden)
            for (const auto& [owner, kinds] : *pHidden) {
                (void)owner;
                for (ObjectKind kind : kinds)
                    ++m_hidden[kind];
            }
        if (!m_hidden.empty())
            m_shift = kLineY;
        if (pHidden)
            for (const auto& [owner, kinds] : *pHidden)
                m_hiddenOf[owner] = kinds.size();
    }

    std::string Write() {
        const ObjectKind rootKind = KindOfEvent(m_root);
        if (!m_editorial) {
            AddRow(nullptr, false, 0, 0, {&m_root});
            MarkerRows(m_rows.size() - 1, nullptr);
            Outline(m_root, 1, 0, false);
        } else if (IsTrackKind(rootKind)) {
            Outline(m_root, 0, 0, true);
        } else {
            // The timeline, or a stack: its own thin bar, then its tracks' rows.
            AddRow(nullptr, false, 0, 0, {});
            m_rows.back().band = &m_root;
            MarkerRows(m_rows.size() - 1, &m_root);
            Outline(m_root, 1, 0, false);
        }
        Scale();
        double top = kStripsTop + m_shift;
        double right = kPlotLeft + m_plotWidth;
        // Strips after the first start at round times.
        const int64_t aligned = AlignedStart();
        for (int i = 0; i < m_stripCount; ++i) {
            Strip& strip = m_strips.emplace_back();
            strip.from = i == 0 ? m_first : StripBoundary(aligned, i);
            strip.to = i + 1 == m_stripCount ? m_last : StripBoundary(aligned, i + 1);
            strip.top = top;
            LayOut(strip);
            top = strip.rowsBottom + kStripGap + (m_stripCount > 1 ? 10 : 0);
            for (const Piece& piece : strip.pieces)
                if (piece.label == Piece::Label::kRight || piece.label == Piece::Label::kBelow)
                    right = std::max(right, NameLeft(piece) + TextWidth(piece.text));
            // The last tick's label stands half beyond the axis's end.
            right = std::max(right, X(strip, strip.to) + TextWidth(m_clock.Timecode(strip.to), 11) / 2 -
                                        kRightMargin + 8);
        }
        const double width = right + kRightMargin;
        const double height = top + 4;

        m_out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        m_out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(width) +
                 "\" height=\"" + Number(height) + "\" viewBox=\"0 0 " + Number(width) + " " +
                 Number(height) + "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\"" +
                 " data-origin-seconds=\"" + std::to_string(m_origin) +
                 "\" data-pixels-per-second=\"" + std::to_string(m_pixelsPerSecond) +
                 "\" data-plot-left=\"" + Number(kPlotLeft) + "\" data-strips=\"" +
                 std::to_string(m_stripCount) + "\" data-frames-per-second=\"" +
                 std::to_string(m_clock.FramesPerSecond()) + "\" data-drop-frame=\"" +
                 (m_clock.rate.drop ? "1" : "0") + "\">\n";
        m_out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
        Header();
        Legend();
        for (const Strip& strip : m_strips)
            Draw(strip, width);
        m_out += "</svg>\n";
        return m_out;
    }

private:
    // ------------------------------------------------------------ layout

    size_t AddRow(const Event* owner, bool children, int depth, int indent,
                  std::vector<const Event*> events) {
        Row& row = m_rows.emplace_back();
        row.owner = owner;
        row.children = children;
        row.depth = depth;
        row.indent = std::max(indent, 0);
        for (const Event* event : events)
            m_depth.emplace(event, depth);
        row.events = std::move(events);
        return m_rows.size() - 1;
    }

    // Depth first, as an outline: the rows of a cuemark's sub-events come right
    // under the row that holds it, each followed by the rows of its own
    // cuemarks; then the rows of the tracks it holds, named after each; then
    // the rows of the cuemarks it holds only as children. `band`: the owner
    // has no bar of its own, and its first row shows it as a thin bar.
    void Outline(const Event& owner, int depth, int indent, bool band,
                 ObjectKind media = ObjectKind::kHost) {
        if (depth > kMaxLevels + 1)
            return;
        if (IsTrackKind(KindOfEvent(owner)))
            media = KindOfEvent(owner);
        const Parts parts = Split(owner);
        std::vector<std::vector<const Event*>> lanes = Lanes(parts.rest);
        if (lanes.empty() && (band || !parts.overlays.empty()))
            lanes.emplace_back();
        for (size_t i = 0; i < lanes.size(); ++i) {
            const size_t index = AddRow(&owner, false, depth, indent, lanes[i]);
            m_rows[index].media = media;
            if (i == 0) {
                m_rows[index].overlays = parts.overlays;
                for (const Event* overlay : parts.overlays)
                    m_depth.emplace(overlay, depth);
                if (band)
                    m_rows[index].band = &owner;
            }
            MarkerRows(index, i == 0 && band ? &owner : nullptr);
            for (const Event* event : lanes[i])
                Outline(*event, depth + 1, indent + 1, false, media);
        }
        for (const Event* heading : parts.headings)
            Outline(*heading, depth + 1, indent, true, media);
        std::vector<const Event*> held;
        for (const ChildPlace& place : owner.children)
            if (place.own)
                held.push_back(place.own.get());
        for (auto& lane : Lanes(held)) {
            AddRow(&owner, true, depth, indent, lane);
            for (const Event* event : lane)
                Outline(*event, depth + 1, indent + 1, false, media);
        }
    }

    // The markers of the cuemarks on a row (and of the one it shows as a thin
    // bar), on rows of their own right under it.
    void MarkerRows(size_t index, const Event* band) {
        std::vector<const Event*> markers;
        for (const Event* event : m_rows[index].events)
            for (const Event* marker : MarkersOf(*event))
                markers.push_back(marker);
        if (band)
            for (const Event* marker : MarkersOf(*band))
                markers.push_back(marker);
        const int depth = m_rows[index].depth + 1;
        const int indent = m_rows[index].indent;
        const Event* owner = m_rows[index].owner;
        for (auto& lane : Lanes(markers)) {
            const size_t row = AddRow(owner, false, depth, indent, lane);
            m_rows[row].kind = Row::Kind::kMarkers;
        }
    }

    Look LookOf(const Event& event, const Row& row) const {
        if (&event == row.band)
            return Look::kBand;
        switch (KindOfEvent(event)) {
        case ObjectKind::kGap: return Look::kGap;
        case ObjectKind::kTransition: return Look::kTransition;
        case ObjectKind::kMarker: return Look::kMarker;
        default: return Look::kBar;
        }
    }

    // The fill of a bar in a picture of a timeline: a clip by the kind of the
    // track it lies in.
    Fill FillOf(const Event& event, const Row& row) const {
        switch (KindOfEvent(event)) {
        case ObjectKind::kClip:
            return row.media == ObjectKind::kVideoTrack   ? Fill::kVideo
                   : row.media == ObjectKind::kAudioTrack ? Fill::kAudio
                                                          : Fill::kClip;
        case ObjectKind::kHost: return Fill::kHost;
        case ObjectKind::kOther: return Fill::kOther;
        default: return Fill::kNested;
        }
    }

    // The scale gives most bars room for their names, within one strip's
    // bounds; where that would take many strips, it gives the bars room to be
    // told apart, with their names slanted beneath them.
    void Scale() {
        int64_t first = m_root.start;
        int64_t last = EndOf(m_root);
        std::vector<double> fit;
        std::vector<double> lengths;
        auto consider = [&](const Event* event, bool named) {
            first = std::min(first, event->start);
            last = std::max(last, EndOf(*event));
            if (event->duration <= 0 || !named)
                return;
            const double seconds = TicksToSeconds(event->duration);
            fit.push_back((TextWidth(Name(*event)) + 2 * kPad) / seconds);
            lengths.push_back(seconds);
        };
        for (const Row& row : m_rows) {
            for (const Event* event : row.events)
                consider(event, LookOf(*event, row) == Look::kBar);
            for (const Event* event : row.overlays)
                consider(event, false);
            if (row.band)
                consider(row.band, false);
        }
        const double fps = m_clock.FramesPerSecond();
        m_first = first;
        m_origin = TicksToSeconds(first);
        m_last = last;
        const double span = std::max(TicksToSeconds(last) - m_origin, 1.0 / fps);
        std::sort(fit.begin(), fit.end());
        std::sort(lengths.begin(), lengths.end());
        const double fitting = fit.empty() ? 0 : fit[fit.size() * 4 / 5];
        const double apart =
            lengths.empty() ? 0 : 1.5 * kLineSpacing / lengths[lengths.size() / 10];
        // Strips for many cuemarks only, some twenty of them to a strip at least.
        const double strips = std::min<double>(kMaxStrips, (double)lengths.size() / 20);
        if (span * apart <= 1.5 * kMaxPlotWidth || strips < 2) {
            m_plotWidth = std::clamp(span * fitting, kMinPlotWidth, kMaxPlotWidth);
            m_pixelsPerSecond = m_plotWidth / span;
            m_stripCount = 1;
            SetStep();
            return;
        }
        m_plotWidth = kMaxPlotWidth;
        m_pixelsPerSecond = std::min(std::max(apart, m_plotWidth / span), fitting);
        m_pixelsPerSecond = std::clamp(m_pixelsPerSecond, m_plotWidth / span,
                                       strips * m_plotWidth / span);
        SetStep();
        // A strip holds a whole number of ticks of the axis.
        const double stepSeconds = (double)m_stepFrames / fps;
        m_stripFrames = std::max<int64_t>(
            (int64_t)std::floor(m_plotWidth / m_pixelsPerSecond / stepSeconds), 1) * m_stepFrames;
        const int64_t aligned = AlignedStart();
        m_stripCount = 1;
        while (m_stripCount < kMaxStrips * 4 && StripBoundary(aligned, m_stripCount) < m_last)
            ++m_stripCount;
        if (m_stripCount <= 1) {
            m_stripCount = 1;
            m_pixelsPerSecond = m_plotWidth / span;
            SetStep();
        }
    }

    // The count of timecode frames at the step of the axis where the first
    // strip starts.
    int64_t AlignedStart() const {
        const int64_t nominal = m_clock.NominalOf(m_clock.FrameOf(m_first));
        const int64_t step = std::max<int64_t>(m_stepFrames, 1);
        return (nominal >= 0 ? nominal / step : -((-nominal + step - 1) / step)) * step;
    }

    int64_t StripBoundary(int64_t aligned, int strip) const {
        return m_clock.TicksOf(m_clock.FrameOfNominal(aligned + strip * m_stripFrames));
    }

    // The axis's step: the shortest round length of timecode whose ticks stand
    // far enough apart for their labels.
    void SetStep() {
        static const int64_t kStepSeconds[] = {1,    2,    5,     10,    15,    30,     60,
                                               120,  300,  600,   900,   1800,  3600,   7200,
                                               14400, 21600, 43200, 86400, 604800, 2419200};
        const int64_t base = std::max(m_clock.rate.base, 1);
        const double fps = m_clock.FramesPerSecond();
        std::vector<int64_t> steps;
        for (int64_t frames : {1, 2, 5, 10})
            if (frames < base)
                steps.push_back(frames);
        if (base % 2 == 0 && base / 2 > 10)
            steps.push_back(base / 2);
        for (int64_t seconds : kStepSeconds)
            steps.push_back(seconds * base);
        for (int64_t frames : steps)
            if ((double)frames / fps * m_pixelsPerSecond >= kMinTickSpacing) {
                m_stepFrames = frames;
                return;
            }
        // Past four weeks: tens, hundreds... of them.
        m_stepFrames = steps.back();
        while ((double)m_stepFrames / fps * m_pixelsPerSecond < kMinTickSpacing &&
               m_stepFrames < INT64_MAX / 100)
            m_stepFrames *= 10;
    }

    // A bar's name: its own, or what stands in for it (a transition's type, a
    // marker's comment, a track's label).
    std::string Name(const Event& event) const {
        if (!event.name.empty())
            return event.name;
        std::string stand = StandInName(event);
        if (stand.empty())
            stand = m_names.TrackLabel(event);
        return stand.empty() ? "(no name)" : stand;
    }

    // The rows with a cuemark in the strip's time, their bars cut to it, and
    // where each name goes.
    void LayOut(Strip& strip) {
        strip.rowsTop = strip.top + kAxisHeight + 10;
        double y = strip.rowsTop;
        const double left = X(strip, strip.from);
        const double right = X(strip, strip.to);
        for (const Row& row : m_rows) {
            StripRow* pRow = nullptr;
            std::vector<const Event*> shown = row.events;
            shown.insert(shown.end(), row.overlays.begin(), row.overlays.end());
            if (row.band)
                shown.insert(shown.begin(), row.band);
            for (const Event* event : shown) {
                const int64_t end = EndOf(*event);
                const bool inside = event->start < strip.to && end > strip.from;
                const bool instant = end == event->start && event->start >= strip.from &&
                                     (event->start < strip.to || strip.to == m_last);
                if (!inside && !instant)
                    continue;
                if (pRow == nullptr) {
                    pRow = &strip.rows.emplace_back();
                    pRow->row = &row;
                }
                Piece piece;
                piece.event = event;
                piece.row = &row;
                piece.look = LookOf(*event, row);
                piece.ownChild = row.children;
                piece.x = std::max(X(strip, event->start), left);
                piece.width = std::max(std::min(X(strip, end), right) - piece.x, kMinBarWidth);
                if (piece.look == Look::kMarker && end == event->start) {
                    piece.x = X(strip, event->start) - kPinSize / 2;
                    piece.width = kPinSize;
                }
                pRow->pieces.push_back(strip.pieces.size());
                strip.where.emplace(event, strip.pieces.size());
                strip.pieces.push_back(piece);
            }
            if (pRow == nullptr)
                continue;
            std::stable_sort(pRow->pieces.begin(), pRow->pieces.end(), [&](size_t a, size_t b) {
                return strip.pieces[a].x < strip.pieces[b].x;
            });
            pRow->top = y;
            PlaceNames(strip, *pRow);
            y += pRow->height;
        }
        strip.rowsBottom = y;
    }

    double X(const Strip& strip, int64_t ticks) const {
        return kPlotLeft + (TicksToSeconds(ticks) - TicksToSeconds(strip.from)) * m_pixelsPerSecond;
    }

    // Each bar's name: inside it, whole or cut at a word; else beside it, on
    // the right, where the row leaves room; else under the row with a leader
    // from the bar. Names under a row are placed from the right, so that each
    // leader passes left of the names on the lines above its own; where that
    // would take more than a few lines, the names slant, one beside the other.
    // A thin bar has no name (its row has), a gap one only inside it, a marker
    // one only outside, and a bar's name keeps clear of the transitions that
    // lie across its ends.
    void PlaceNames(Strip& strip, StripRow& row) {
        const double base = row.row->Height();
        const double inset = row.row->kind == Row::Kind::kMarkers ? 3 : row.row->BarInset();
        std::vector<size_t> below;
        for (size_t i = 0; i < row.pieces.size(); ++i) {
            Piece& piece = strip.pieces[row.pieces[i]];
            switch (piece.look) {
            case Look::kBand: piece.top = row.top + 3; piece.height = kBandHeight; break;
            case Look::kMarker: piece.top = row.top + inset; piece.height = kPinSize; break;
            default: piece.top = row.top + inset; piece.height = kBarHeight; break;
            }
            piece.nameFrom = piece.x;
            piece.nameTo = piece.x + piece.width;
            if (piece.look == Look::kBar)
                for (size_t index : row.pieces) {
                    const Piece& other = strip.pieces[index];
                    if (other.look != Look::kTransition)
                        continue;
                    const double end = other.x + other.width;
                    if (other.x <= piece.nameFrom + 1 && end > piece.nameFrom)
                        piece.nameFrom = std::min(end, piece.nameTo);
                    else if (other.x > piece.nameFrom && other.x < piece.nameTo)
                        piece.nameTo = other.x;
                }
            const std::string name = Name(*piece.event);
            const bool nameless = piece.event->name.empty() && StandInName(*piece.event).empty();
            if (piece.look == Look::kBand ||
                ((piece.look == Look::kMarker || piece.look == Look::kGap) && nameless)) {
                piece.label = Piece::Label::kNone;
                continue;
            }
            if (piece.look != Look::kMarker && piece.look != Look::kTransition) {
                piece.label = Piece::Label::kInside;
                piece.text = NameInside(name, piece.nameTo - piece.nameFrom - 2 * kPad);
                if (!piece.text.empty())
                    continue;
            }
            if (piece.look == Look::kGap) {
                piece.label = Piece::Label::kNone;  // empty time needs no name outside it
                continue;
            }
            piece.text = FitText(name, kMaxOutsideName);
            piece.label = Piece::Label::kRight;
            double next = 1e300;
            for (size_t j = i + 1; j < row.pieces.size(); ++j) {
                const Piece& other = strip.pieces[row.pieces[j]];
                if (other.look != Look::kBand) {
                    next = other.x;
                    break;
                }
            }
            if (piece.look == Look::kTransition ||
                NameLeft(piece) + TextWidth(piece.text) + kPad > next)
                below.push_back(row.pieces[i]);
        }
        std::vector<double> lineStarts;  // the leftmost thing on each line under the bars
        for (auto it = below.rbegin(); it != below.rend(); ++it) {
            Piece& piece = strip.pieces[*it];
            piece.label = Piece::Label::kBelow;
            const double leader = LeaderX(piece);
            const double end = NameLeft(piece) + TextWidth(piece.text) + kPad;
            size_t line = 0;
            while (line < lineStarts.size() && end > lineStarts[line])
                ++line;
            if (line == lineStarts.size())
                lineStarts.push_back(1e300);
            piece.line = (int)line;
            for (size_t above = 0; above <= line; ++above)
                lineStarts[above] = std::min(lineStarts[above], leader - 2);
        }
        row.height = base + (double)lineStarts.size() * kCalloutLine;
        if (lineStarts.size() <= (size_t)kMaxCalloutLines)
            return;
        // Slanted: steep enough that names of neighbouring bars keep apart, and
        // no steeper than reads well; bars closer than that keep their lines.
        double closest = 1e300;
        for (size_t i = 1; i < below.size(); ++i)
            closest = std::min(closest, LeaderX(strip.pieces[below[i]]) -
                                            LeaderX(strip.pieces[below[i - 1]]));
        const double steepest = 60 * M_PI / 180;
        if (closest * std::sin(steepest) < kLineSpacing)
            return;
        row.angle = std::max(std::asin(std::min(kLineSpacing / closest, 1.0)), 40 * M_PI / 180);
        double drop = 0;
        for (size_t index : below) {
            Piece& piece = strip.pieces[index];
            piece.label = Piece::Label::kSlanted;
            drop = std::max(drop, TextWidth(piece.text) * std::sin(row.angle) +
                                      12 * std::cos(row.angle));
        }
        row.angle *= 180 / M_PI;
        row.height = base + drop + 8;
    }

    static double LeaderX(const Piece& piece) {
        return piece.look == Look::kMarker ? piece.x + kPinSize / 2
                                           : piece.x + std::min(piece.width / 2, 6.0);
    }

    static double NameLeft(const Piece& piece) {
        switch (piece.label) {
        case Piece::Label::kNone:
        case Piece::Label::kInside: return piece.nameFrom + kPad;
        case Piece::Label::kRight: return piece.x + piece.width + 8;
        case Piece::Label::kBelow:
        case Piece::Label::kSlanted: return LeaderX(piece) + 4;
        }
        return piece.x;
    }

    // ------------------------------------------------------------ drawing

    // What the timeline holds, by kind: "19 tracks (8 video, 11 audio), 42 clips".
    std::string Contents() const {
        std::map<ObjectKind, size_t> counts;
        ForEachSubEvent(m_root, [&](const Event& event, int depth) {
            if (depth > 0)
                ++counts[KindOfEvent(event)];
        });
        const size_t video = counts[ObjectKind::kVideoTrack];
        const size_t audio = counts[ObjectKind::kAudioTrack];
        const size_t tracks = video + audio + counts[ObjectKind::kTrack];
        std::string text = Counted(tracks, "track", "tracks");
        if (video && audio)
            text += " (" + std::to_string(video) + " video, " + std::to_string(audio) + " audio)";
        else if (tracks && (video == tracks || audio == tracks))
            text = std::to_string(tracks) + (video ? " video" : " audio") +
                   (tracks == 1 ? " track" : " tracks");
        const struct {
            ObjectKind kind;
            const char* one;
            const char* many;
        } others[] = {{ObjectKind::kStack, "stack", "stacks"},
                      {ObjectKind::kClip, "clip", "clips"},
                      {ObjectKind::kGap, "gap", "gaps"},
                      {ObjectKind::kTransition, "transition", "transitions"},
                      {ObjectKind::kMarker, "marker", "markers"},
                      {ObjectKind::kOther, "object of another schema", "objects of another schema"},
                      {ObjectKind::kHost, "other cuemark", "other cuemarks"}};
        for (const auto& other : others)
            if (counts[other.kind])
                text += ", " + Counted(counts[other.kind], other.one, other.many);
        return text;
    }

    void Header() {
        std::string title = m_root.name.empty() ? "Untitled timeline" : m_root.name;
        m_out += "<text x=\"20\" y=\"" + Number(kTitleY) +
                 "\" font-size=\"16\" font-weight=\"bold\">" + Escape(title) + "</text>\n";
        std::string line;
        if (!m_source.empty())
            line = m_source + ": ";
        line += (m_editorial ? Contents() : Counted(CountEvents(m_root), "cuemark", "cuemarks")) +
                ", " + m_clock.Timecode(m_root.start) + " to " + m_clock.Timecode(EndTicks(m_root)) +
                " (" + m_clock.Describe() +
                (m_editorial && !m_clock.given ? ", as the file gives no rate" : "") + ")";
        if (m_stripCount > 1)
            line += ", in " + std::to_string(m_stripCount) + " strips of " +
                    FrameTimecode(m_stripFrames, EdlRate{m_clock.rate.base, 1, 1, false}) + " each";
        m_out += "<text x=\"20\" y=\"" + Number(kTitleY + kLineY) + "\" fill=\"#555\">" +
                 Escape(line) + "</text>\n";
        if (m_hidden.empty())
            return;
        std::string hidden;
        for (const auto& [kind, count] : m_hidden) {
            const std::string word = kind == ObjectKind::kHost ? "cuemark" : KindWord(kind);
            hidden += (hidden.empty() ? "" : ", ") + std::to_string(count) + " " + word +
                      (count == 1 ? "" : "s");
        }
        m_out += "<text class=\"hidden-note\" x=\"20\" y=\"" + Number(kTitleY + 2 * kLineY) +
                 "\" fill=\"" + kNoteColour + "\">Not drawn: " + Escape(hidden) +
                 " outside the time of the item that holds them, as OpenTimelineIO shows it "
                 "(`cuemark check` names each).</text>\n";
    }

    // What the picture shows, with the swatches it uses.
    void Legend() {
        m_out += "<g class=\"legend\">\n";
        double x = 20;
        const double y = kLegendY + m_shift;
        auto text = [&](const std::string& words) {
            m_out += "<text x=\"" + Number(x) + "\" y=\"" + Number(y + 11.5) + "\">" +
                     Escape(words) + "</text>\n";
            x += TextWidth(words) + 22;
        };
        auto swatch = [&](const char* fill, const std::string& extra = "") {
            m_out += "<rect class=\"swatch\" x=\"" + Number(x) + "\" y=\"" + Number(y) +
                     "\" width=\"30\" height=\"16\" rx=\"3\" fill=\"" + fill + "\"" + extra + "/>\n";
            x += 36;
        };
        std::set<Fill> fills;
        std::set<Look> looks;
        bool disabled = false;
        int deepest = 0;
        bool children = false;
        bool links = false;
        for (const Row& row : m_rows) {
            deepest = std::max(deepest, row.depth);
            children = children || row.children;
            for (const Event* event : row.events) {
                const Look look = LookOf(*event, row);
                looks.insert(look);
                if (look == Look::kBar && !row.children)
                    fills.insert(FillOf(*event, row));
                disabled = disabled || IsDisabled(*event);
                links = links || !event->links.empty();
            }
            if (!row.overlays.empty())
                looks.insert(Look::kTransition);
            if (row.band)
                looks.insert(Look::kBand);
        }
        if (!m_editorial) {
            text("depth");
            x -= 16;
            for (int depth = 0; depth <= std::min(deepest, (int)kColourCount - 1); ++depth) {
                std::string label = std::to_string(depth);
                if (deepest >= depth + (int)kColourCount)
                    label += ", " + std::to_string(depth + kColourCount);
                if (deepest >= depth + 2 * (int)kColourCount)
                    label += ", " + std::string(kEllipsis);
                const double w = std::max(22.0, TextWidth(label) + 10);
                m_out += "<rect class=\"swatch\" x=\"" + Number(x) + "\" y=\"" + Number(y) +
                         "\" width=\"" + Number(w) + "\" height=\"16\" rx=\"3\" fill=\"" +
                         kDepthColours[depth] + "\"/>\n<text x=\"" + Number(x + w / 2) +
                         "\" y=\"" + Number(y + 12) + "\" text-anchor=\"middle\" fill=\"#fff\">" +
                         Escape(label) + "</text>\n";
                x += w + 3;
            }
            x += 22;
        }
        if (m_editorial)
            for (Fill fill : fills) {
                swatch(FillColour(fill));
                text(FillWord(fill));
            }
        if (disabled) {
            swatch(kClipColour, " fill-opacity=\"0.35\" stroke=\"#333\" stroke-dasharray=\"2 2\"");
            text("not enabled");
        }
        if (looks.count(Look::kBand)) {
            m_out += "<rect class=\"swatch\" x=\"" + Number(x) + "\" y=\"" + Number(y + 6) +
                     "\" width=\"30\" height=\"" + Number(kBandHeight) + "\" fill=\"" + kBandColour +
                     "\"/>\n";
            x += 36;
            text("a track's time");
        }
        if (looks.count(Look::kGap)) {
            swatch("none", std::string(" stroke=\"") + kGapStroke + "\" stroke-dasharray=\"3 3\"");
            text("gap");
        }
        if (looks.count(Look::kTransition)) {
            TransitionShape(x, y, 30, 16);
            x += 36;
            text("transition");
        }
        if (looks.count(Look::kMarker)) {
            m_out += Pin(x + 10, y + 3, "#d62728");
            x += 26;
            text("marker");
        }
        if (children) {
            swatch(kChildFill, " stroke=\"#333\" stroke-dasharray=\"4 2\"");
            text("held only as a child");
            m_out += "<path d=\"M " + Number(x) + " " + Number(y + 2) + " C " + Number(x) + " " +
                     Number(y + 9) + " " + Number(x + 30) + " " + Number(y + 6) + " " +
                     Number(x + 30) + " " + Number(y + 13) + "\" stroke=\"" + kChildColour +
                     "\" stroke-dasharray=\"3 3\" fill=\"none\"/>\n<circle cx=\"" +
                     Number(x + 30) + "\" cy=\"" + Number(y + 13) +
                     "\" r=\"3\" fill=\"white\" stroke=\"" + kChildColour + "\"/>\n";
            x += 38;
            text("parent to child");
        }
        if (links) {
            m_out += "<path d=\"M " + Number(x) + " " + Number(y + 3) + " C " + Number(x) + " " +
                     Number(y + 16) + " " + Number(x + 30) + " " + Number(y + 16) + " " +
                     Number(x + 30) + " " + Number(y + 3) + "\" stroke=\"" + kLinkColour +
                     "\" stroke-width=\"1.5\" fill=\"none\"/>\n";
            for (double end : {x, x + 30})
                m_out += "<circle cx=\"" + Number(end) + "\" cy=\"" + Number(y + 3) +
                         "\" r=\"2.5\" fill=\"" + kLinkColour + "\"/>\n";
            x += 38;
            text("link");
        }
        m_out += "<line x1=\"" + Number(x) + "\" y1=\"" + Number(y + 8) + "\" x2=\"" +
                 Number(x + 8) + "\" y2=\"" + Number(y + 8) + "\" stroke=\"#666\"/>\n";
        x += 12;
        text("a name beside or below its bar");
        const char* explained =
            m_editorial
                ? "Each track is a row, named on its left with its kind, its time a thin bar along "
                  "its top; the markers of a row stand on the row beneath it."
                : "Each row holds the sub-events of the cuemark named on its left (more rows where "
                  "they overlap), right under the row of that cuemark.";
        m_out += "<text x=\"20\" y=\"" + Number(y + 33) + "\" fill=\"#555\">" + explained +
                 "</text>\n";
        m_out += "</g>\n";
    }

    void Draw(const Strip& strip, double width) {
        m_out += "<g class=\"strip\" data-from-seconds=\"" +
                 std::to_string(TicksToSeconds(strip.from)) + "\" data-to-seconds=\"" +
                 std::to_string(TicksToSeconds(strip.to)) + "\">\n";
        RowNames(strip, width);
        Axis(strip, strip.top + kAxisHeight, true);
        if (strip.rowsBottom - strip.rowsTop > 600)
            Axis(strip, strip.rowsBottom + 4, false);
        m_out += "<g class=\"bars\">\n";
        // Transitions over the bars whose cut they join.
        for (bool overlays : {false, true})
            for (const Piece& piece : strip.pieces)
                if ((piece.look == Look::kTransition) == overlays)
                    Shape(piece);
        m_out += "</g>\n";
        // Lines run beneath the names, so that every name stays readable.
        Children(strip);
        Links(strip);
        m_out += "<g class=\"names\">\n";
        for (const StripRow& row : strip.rows) {
            for (size_t index : row.pieces)
                BarName(strip.pieces[index], row);
            HiddenNote(row);
        }
        m_out += "</g>\n</g>\n";
    }

    // A row whose items all lie outside its track's window says so.
    void HiddenNote(const StripRow& row) {
        const Row& model = *row.row;
        if (!model.band || !model.events.empty() || !m_hiddenOf.count(model.band->id))
            return;
        const size_t n = m_hiddenOf.at(model.band->id);
        m_out += "<text class=\"hidden-note\" x=\"" + Number(kPlotLeft + 6) + "\" y=\"" +
                 Number(row.top + model.BarInset() + 14) + "\" fill=\"" + kNoteColour +
                 "\" font-style=\"italic\">" + Counted(n, "item lies", "items lie") +
                 " outside this track's time; not drawn</text>\n";
    }

    // The name of a row: the cuemark whose sub-events it holds, with the kind
    // of a track or stack after it.
    std::pair<std::string, std::string> RowName(const Row& row) const {
        if (row.kind == Row::Kind::kMarkers)
            return {"markers", ""};
        if (row.owner == nullptr)
            return {"the whole timeline", ""};
        const bool unnamedRoot = row.owner == &m_root && m_root.name.empty();
        const ObjectKind kind = KindOfEvent(*row.owner);
        std::string name = unnamedRoot ? "the timeline" : m_names.NameOrLabel(*row.owner);
        if (name.empty())
            name = Name(*row.owner);
        std::string word = IsCompositionKind(kind) ? CompositionWord(*row.owner)
                           : kind == ObjectKind::kHost || unnamedRoot ? ""
                                                                       : KindWord(kind);
        if (IsTrackKind(kind) && !row.owner->name.empty())
            word += " " + m_names.TrackLabel(*row.owner);
        return {(row.children ? "children of " : "") + name, word};
    }

    // Row names, indented by depth: the root's row first.
    void RowNames(const Strip& strip, double width) {
        m_out += "<g class=\"rows\">\n";
        m_out += "<text x=\"" + Number(kRowNameLeft) + "\" y=\"" +
                 Number(strip.top + kAxisHeight - 4) + "\" fill=\"#777\" font-size=\"11\">" +
                 (m_editorial ? "tracks and what they hold" : "sub-events of") + "</text>\n";
        for (size_t i = 0; i < strip.rows.size(); ++i) {
            const StripRow& stripRow = strip.rows[i];
            const Row& row = *stripRow.row;
            if (i % 2 == 1)
                m_out += "<rect x=\"0\" y=\"" + Number(stripRow.top) + "\" width=\"" +
                         Number(width) + "\" height=\"" + Number(stripRow.height) +
                         "\" fill=\"#f4f4f4\"/>\n";
            const int levels = std::min(row.indent, kMaxIndentLevels);
            const double x = kRowNameLeft + levels * kIndent;
            const auto [full, word] = RowName(row);
            const std::string prefix =
                row.indent > kMaxIndentLevels ? std::string(kEllipsis) + " " : std::string();
            const double room = kPlotLeft - 12 - x - TextWidth(prefix);
            const double wordWidth = word.empty() ? 0 : TextWidth(" " + word, 11);
            std::string name = FitText(full, room - (wordWidth < room / 2 ? wordWidth : 0));
            const bool italic = row.owner == nullptr || row.children ||
                                row.kind == Row::Kind::kMarkers ||
                                (row.owner && row.owner->name.empty() && !word.empty());
            const double y = stripRow.top + row.Baseline();
            m_out += "<text class=\"row-name\" x=\"" + Number(x) + "\" y=\"" + Number(y) +
                     "\" fill=\"" + (row.kind == Row::Kind::kMarkers ? "#777" : "#333") + "\"" +
                     (italic ? " font-style=\"italic\"" : "") + "><title>" + Escape(full) +
                     (word.empty() ? "" : " (" + word + ")") + " (depth " +
                     std::to_string(row.depth) + ")</title>" + Escape(prefix + name);
            if (!word.empty() && wordWidth < room / 2)
                m_out += "<tspan fill=\"#888\" font-size=\"11\" font-style=\"normal\" dx=\"5\">" +
                         Escape(word) + "</tspan>";
            m_out += "</text>\n";
        }
        m_out += "</g>\n";
    }

    // Ticks at round times of the timecode; the strip's first time is marked too.
    void Axis(const Strip& strip, double y, bool top) {
        const int64_t step = std::max<int64_t>(m_stepFrames, 1);
        const double right = X(strip, strip.to);
        m_out += std::string("<g class=\"axis\"") + (top ? "" : " data-bottom=\"1\"") + ">\n";
        m_out += "<line x1=\"" + Number(kPlotLeft) + "\" y1=\"" + Number(y) + "\" x2=\"" +
                 Number(right) + "\" y2=\"" + Number(y) + "\" stroke=\"#333\"/>\n";
        std::vector<int64_t> ticks = {strip.from};
        const int64_t from = m_clock.NominalOf(m_clock.FrameOf(strip.from));
        const int64_t to = m_clock.NominalOf(m_clock.FrameOf(strip.to));
        const int64_t firstStep = from >= 0 ? (from + step - 1) / step : -(-from / step);
        for (int64_t n = firstStep; n <= to / step + 1 && ticks.size() < 100; ++n) {
            const int64_t at = m_clock.TicksOf(m_clock.FrameOfNominal(n * step));
            if (X(strip, at) - kPlotLeft >= kMinTickSpacing * 0.9 && at <= strip.to)
                ticks.push_back(at);
        }
        for (int64_t at : ticks) {
            const double x = X(strip, at);
            if (top)
                m_out += "<line x1=\"" + Number(x) + "\" y1=\"" + Number(y) + "\" x2=\"" +
                         Number(x) + "\" y2=\"" + Number(strip.rowsBottom) +
                         "\" stroke=\"#ddd\"/>\n";
            m_out += "<line x1=\"" + Number(x) + "\" y1=\"" + Number(top ? y - 5 : y) +
                     "\" x2=\"" + Number(x) + "\" y2=\"" + Number(top ? y : y + 5) +
                     "\" stroke=\"#333\"/>\n";
            m_out += "<text class=\"tick\" x=\"" + Number(x) + "\" y=\"" +
                     Number(top ? y - 9 : y + 17) + "\" text-anchor=\"middle\" font-size=\"11\"" +
                     " data-seconds=\"" + std::to_string(TicksToSeconds(at)) + "\">" +
                     m_clock.Timecode(at) + "</text>\n";
        }
        m_out += "</g>\n";
    }

    std::string Tooltip(const Event& event) const {
        const std::string kind = m_editorial ? KindWord(KindOfEvent(event)) : "";
        const std::string name = Name(event);
        return "<title>" + Escape(name == "(no name)" && !kind.empty() ? "" : name + " ") + "(" +
               (kind.empty() ? "" : kind + " ") +
               std::to_string(event.id) + "): " + m_clock.Timecode(event.start) + " to " +
               m_clock.Timecode(EndTicks(event)) + (IsDisabled(event) ? ", not enabled" : "") +
               "</title>";
    }

    std::string Opening(const char* element, const char* type, const Piece& piece) const {
        const ObjectKind kind = KindOfEvent(*piece.event);
        return std::string("<") + element + " class=\"" + type + "\" data-id=\"" +
               std::to_string(piece.event->id) + "\" data-kind=\"" +
               (kind == ObjectKind::kHost ? "cuemark" : KindWord(kind)) + "\"";
    }

    std::string Box(const Piece& piece) const {
        return " x=\"" + Number(piece.x) + "\" y=\"" + Number(piece.top) + "\" width=\"" +
               Number(piece.width) + "\" height=\"" + Number(piece.height) + "\"";
    }

    static std::string Pin(double x, double y, const std::string& colour) {
        return "<path d=\"M " + Number(x - kPinSize / 2) + " " + Number(y) + " L " +
               Number(x + kPinSize / 2) + " " + Number(y) + " L " + Number(x) + " " +
               Number(y + kPinSize) + " Z\" fill=\"" + colour + "\" stroke=\"#333\" stroke-width=\"0.75\"/>\n";
    }

    void TransitionShape(double x, double y, double w, double h) {
        m_out += "<rect x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(w) +
                 "\" height=\"" + Number(h) + "\" fill=\"white\" fill-opacity=\"0.8\" "
                 "stroke=\"#333\"/>\n<line x1=\"" + Number(x) + "\" y1=\"" + Number(y + h) +
                 "\" x2=\"" + Number(x + w) + "\" y2=\"" + Number(y) + "\" stroke=\"#333\"/>\n";
    }

    void Shape(const Piece& piece) {
        const Event& event = *piece.event;
        switch (piece.look) {
        case Look::kBand:
            m_out += Opening("rect", "band", piece) + Box(piece) + " fill=\"" + kBandColour +
                     "\">" + Tooltip(event) + "</rect>\n";
            return;
        case Look::kGap:
            m_out += Opening("rect", "gap", piece) + Box(piece) + " rx=\"3\" fill=\"none\" stroke=\"" +
                     kGapStroke + "\" stroke-dasharray=\"3 3\">" + Tooltip(event) + "</rect>\n";
            return;
        case Look::kTransition:
            m_out += Opening("g", "transition", piece) + ">" + Tooltip(event) + "\n";
            TransitionShape(piece.x, piece.top, piece.width, piece.height);
            m_out += "</g>\n";
            return;
        case Look::kMarker: {
            const std::string colour = MarkerColour(event);
            m_out += Opening("g", "marker", piece) + ">" + Tooltip(event) + "\n";
            const bool point = EndOf(event) == event.start;
            if (!point)
                m_out += "<rect x=\"" + Number(piece.x) + "\" y=\"" + Number(piece.top + 2) +
                         "\" width=\"" + Number(piece.width) + "\" height=\"" + Number(kBandHeight) +
                         "\" fill=\"" + colour + "\"/>\n";
            m_out += Pin(point ? piece.x + kPinSize / 2 : piece.x, piece.top, colour);
            m_out += "</g>\n";
            return;
        }
        case Look::kBar: break;
        }
        const Row& row = *piece.row;
        const int depth = m_depth.count(&event) ? m_depth.at(&event) : 0;
        const char* colour = piece.ownChild   ? kChildFill
                             : m_editorial    ? FillColour(FillOf(event, row))
                                              : kDepthColours[(size_t)depth % kColourCount];
        const bool disabled = IsDisabled(event);
        m_out += Opening("rect", "bar", piece) + Box(piece) + " rx=\"3\" fill=\"" + colour + "\"" +
                 (piece.ownChild ? " stroke=\"#333\" stroke-dasharray=\"4 2\""
                  : disabled     ? " fill-opacity=\"0.35\" stroke=\"#333\" stroke-dasharray=\"2 2\""
                                 : " stroke=\"white\"") +
                 ">" + Tooltip(event) + "</rect>\n";
    }

    void BarName(const Piece& piece, const StripRow& row) {
        if (piece.label == Piece::Label::kNone)
            return;
        const double top = piece.top;
        const double middle = top + piece.height / 2;
        const bool unnamed = piece.event->name.empty();
        const std::string open =
            "<text class=\"name\" data-for=\"" + std::to_string(piece.event->id) + "\"" +
            (unnamed ? " font-style=\"italic\"" : "");
        // A halo keeps a name outside its bar readable where a line passes beneath it.
        const std::string halo =
            " fill=\"#222\" stroke=\"white\" stroke-width=\"3\" stroke-linejoin=\"round\" "
            "paint-order=\"stroke\"";
        const std::string text = Escape(piece.text) + "</text>\n";
        const double leader = LeaderX(piece);
        const double bottom = top + piece.height;
        switch (piece.label) {
        case Piece::Label::kNone: return;
        case Piece::Label::kInside: {
            const char* fill = piece.look == Look::kGap          ? "#8a8a8a"
                               : piece.ownChild                  ? "#000"
                               : IsDisabled(*piece.event)        ? "#333"
                                                                 : "#fff";
            m_out += open + " x=\"" + Number(NameLeft(piece)) + "\" y=\"" + Number(middle + 4) +
                     "\" fill=\"" + fill + "\">" + text;
            return;
        }
        case Piece::Label::kRight:
            m_out += Line(piece.x + piece.width + 1, middle, NameLeft(piece) - 2, middle);
            m_out += open + " x=\"" + Number(NameLeft(piece)) + "\" y=\"" + Number(middle + 4) +
                     "\"" + halo + ">" + text;
            return;
        case Piece::Label::kBelow: {
            const double y = bottom + (piece.line + 1) * kCalloutLine - 2;
            m_out += Line(leader, bottom, leader, y - 4);
            m_out += open + " x=\"" + Number(NameLeft(piece)) + "\" y=\"" + Number(y) + "\"" +
                     halo + ">" + text;
            return;
        }
        case Piece::Label::kSlanted: {
            const double x = leader + 2;
            const double y = bottom + 10;
            m_out += Line(leader, bottom, leader, y - 3);
            m_out += open + " x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" transform=\"rotate(" +
                     Number(row.angle) + " " + Number(x) + " " + Number(y) + ")\"" + halo + ">" +
                     text;
            return;
        }
        }
    }

    static std::string Line(double x1, double y1, double x2, double y2) {
        return "<line class=\"leader\" x1=\"" + Number(x1) + "\" y1=\"" + Number(y1) + "\" x2=\"" +
               Number(x2) + "\" y2=\"" + Number(y2) + "\" stroke=\"#666\"/>\n";
    }

    // The middle of a bar's top (top true) or bottom edge.
    static std::pair<double, double> Edge(const Piece& piece, bool top) {
        return {piece.x + piece.width / 2, top ? piece.top : piece.top + piece.height};
    }

    // A curve from one bar's edge to another's, falling or rising between them.
    static std::string Curve(std::pair<double, double> from, std::pair<double, double> to) {
        const double middle = (from.second + to.second) / 2;
        return "M " + Number(from.first) + " " + Number(from.second) + " C " +
               Number(from.first) + " " + Number(middle) + " " + Number(to.first) + " " +
               Number(middle) + " " + Number(to.first) + " " + Number(to.second);
    }

    // Only where both cuemarks stand in the strip.
    void Children(const Strip& strip) {
        m_out += "<g class=\"children\" stroke=\"" + std::string(kChildColour) +
                 "\" stroke-dasharray=\"3 3\" fill=\"none\">\n";
        for (const Piece& piece : strip.pieces) {
            for (const ChildPlace& place : piece.event->children) {
                const Event* child = place.own ? place.own.get()
                                     : place.kind == ChildPlace::Kind::kShared
                                         ? FindShared(m_root, place.refID)
                                         : nullptr;
                if (child == nullptr || child == piece.event || strip.where.count(child) == 0)
                    continue;
                const Piece& target = strip.pieces[strip.where.at(child)];
                const bool down = target.top > piece.top;
                const auto to = Edge(target, down);
                m_out += "<path d=\"" + Curve(Edge(piece, !down), to) + "\"/>\n<circle cx=\"" +
                         Number(to.first) + "\" cy=\"" + Number(to.second) +
                         "\" r=\"3\" fill=\"white\" stroke-dasharray=\"none\"/>\n";
            }
        }
        m_out += "</g>\n";
    }

    // A link joins the facing edges of two bars on different rows; on one row
    // it dips under the bars. Every curve stays within its strip's rows.
    void Links(const Strip& strip) {
        m_out += "<g class=\"links\" stroke=\"" + std::string(kLinkColour) +
                 "\" stroke-width=\"1.5\" stroke-opacity=\"0.85\" fill=\"none\">\n";
        std::set<std::pair<const Event*, const Event*>> drawn;
        for (const Piece& piece : strip.pieces) {
            for (int32_t id : piece.event->links) {
                const Event* target = FindSubEvent(m_root, id);
                if (target == nullptr || target == piece.event || strip.where.count(target) == 0)
                    continue;
                if (!drawn.insert(std::minmax(piece.event, target)).second)
                    continue;
                const Piece& other = strip.pieces[strip.where.at(target)];
                const Piece& upper = piece.top <= other.top ? piece : other;
                const Piece& lower = &upper == &piece ? other : piece;
                const auto from = Edge(upper, false);
                std::pair<double, double> to;
                std::string d;
                if (upper.top == lower.top) {
                    to = Edge(lower, false);
                    const double dip =
                        std::min(from.second + 10 + std::fabs(to.first - from.first) * 0.03,
                                 strip.rowsBottom - 2);
                    d = "M " + Number(from.first) + " " + Number(from.second) + " C " +
                        Number(from.first) + " " + Number(dip) + " " + Number(to.first) + " " +
                        Number(dip) + " " + Number(to.first) + " " + Number(to.second);
                } else {
                    to = Edge(lower, true);
                    d = Curve(from, to);
                }
                m_out += "<path d=\"" + d + "\"/>\n";
                for (auto [x, y] : {from, to})
                    m_out += "<circle cx=\"" + Number(x) + "\" cy=\"" + Number(y) +
                             "\" r=\"2.5\" fill=\"" + kLinkColour + "\" stroke=\"none\"/>\n";
            }
        }
        m_out += "</g>\n";
    }

    const Event& m_root;
    std::string m_source;
    const KindNames m_names;
    const Clock m_clock;
    const bool m_editorial;  // a timeline of editorial objects, drawn by their kinds
    std::map<ObjectKind, size_t> m_hidden;
    std::map<int32_t, size_t> m_hiddenOf;  // by the ID of the track they fall out of
    double m_shift = 0;                   // of everything below the heading's note
    std::vector<Row> m_rows;
    std::map<const Event*, int> m_depth;
    std::vector<Strip> m_strips;
    int64_t m_first = 0;
    double m_origin = 0;
    int64_t m_last = 0;
    double m_plotWidth = kMinPlotWidth;
    double m_pixelsPerSecond = 1;
    int m_stripCount = 1;
    int64_t m_stripFrames = 0;  // of timecode in one strip
    int64_t m_stepFrames = 30;  // of timecode between two ticks of the axis
    std::string m_out;
};

}  // namespace

std::string DocumentToSvg(const Document& document, const std::string& source,
                          const HiddenItems* pHidden) {
    return SvgWriter(*document.root, source, pHidden).Write();
}

}  // namespace cuemarktool
