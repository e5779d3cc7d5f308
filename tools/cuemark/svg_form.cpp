#include "svg_form.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>

#include "show_form.h"
#include "svg_text.h"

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
constexpr double kLegendY = 62;
constexpr double kStripsTop = 104;
constexpr double kAxisHeight = 30;  // from a strip's top to its axis line
constexpr double kStripGap = 26;
constexpr double kRowHeight = 30;
constexpr double kBarInset = 5;
constexpr double kBarHeight = 20;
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

// Colour by depth: dark enough for white names, apart from the link red.
constexpr const char* kDepthColours[] = {"#3b6ea5", "#4a8c3f", "#8e5c8a", "#2f8a86",
                                         "#8c6d4f", "#6b7d2a", "#5b6470"};
constexpr size_t kColourCount = sizeof kDepthColours / sizeof kDepthColours[0];
constexpr const char* kChildFill = "#e6e6e6";
constexpr const char* kLinkColour = "#d62728";
constexpr const char* kChildColour = "#555555";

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
// sub-events), or the cuemarks it holds only as children; the root has a row
// of its own.
struct Row {
    const Event* owner = nullptr;  // null for the root's row
    bool children = false;
    int depth = 0;  // of the cuemarks on the row: the root is 0
    std::vector<const Event*> events;
};

// A cuemark's bar within one strip, cut at the strip's edges.
struct Piece {
    const Event* event = nullptr;
    bool ownChild = false;
    double x = 0;
    double width = 0;
    double top = 0;
    enum class Label { kInside, kRight, kBelow, kSlanted } label = Label::kInside;
    std::string text;
    int line = 0;  // of a name below the bar, from 0
};

struct StripRow {
    const Row* row = nullptr;
    std::vector<size_t> pieces;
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

class SvgWriter {
public:
    SvgWriter(const Event& root, const std::string& source) : m_root(root), m_source(source) {}

    std::string Write() {
        AddRow(nullptr, false, 0, {&m_root});
        Outline(m_root, 1);
        Scale();
        double top = kStripsTop;
        double right = kPlotLeft + m_plotWidth;
        // Strips after the first start at round times.
        const int64_t first = SecondsToTicks(m_origin);
        const double stepSeconds = m_stepFrames / kFrameRate;
        const double aligned = std::floor(m_origin / stepSeconds) * stepSeconds;
        for (int i = 0; i < m_stripCount; ++i) {
            Strip& strip = m_strips.emplace_back();
            strip.from = i == 0 ? first : SecondsToTicks(aligned + i * m_stripSeconds);
            strip.to = i + 1 == m_stripCount ? m_last
                                             : SecondsToTicks(aligned + (i + 1) * m_stripSeconds);
            strip.top = top;
            LayOut(strip);
            top = strip.rowsBottom + kStripGap + (m_stripCount > 1 ? 10 : 0);
            for (const Piece& piece : strip.pieces)
                if (piece.label == Piece::Label::kRight || piece.label == Piece::Label::kBelow)
                    right = std::max(right, NameLeft(piece) + TextWidth(piece.text));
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
                 std::to_string(m_stripCount) + "\">\n";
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

    void AddRow(const Event* owner, bool children, int depth, std::vector<const Event*> events) {
        Row& row = m_rows.emplace_back();
        row.owner = owner;
        row.children = children;
        row.depth = depth;
        for (const Event* event : events)
            m_depth.emplace(event, depth);
        row.events = std::move(events);
    }

    // Depth first, as an outline: the rows of a cuemark's sub-events come right
    // under the row that holds it, each followed by the rows of its own
    // cuemarks; then the rows of the cuemarks it holds only as children.
    void Outline(const Event& owner, int depth) {
        if (depth > kMaxLevels + 1)
            return;
        for (bool children : {false, true}) {
            std::vector<const Event*> events;
            if (!children)
                for (const auto& sub : owner.subEvents)
                    events.push_back(sub.get());
            else
                for (const ChildPlace& place : owner.children)
                    if (place.own)
                        events.push_back(place.own.get());
            for (auto& lane : Lanes(events)) {
                AddRow(&owner, children, depth, lane);
                for (const Event* event : lane)
                    Outline(*event, depth + 1);
            }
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
        for (const Row& row : m_rows)
            for (const Event* event : row.events) {
                first = std::min(first, event->start);
                last = std::max(last, EndOf(*event));
                if (event->duration <= 0)
                    continue;
                const double seconds = TicksToSeconds(event->duration);
                fit.push_back((TextWidth(Name(*event)) + 2 * kPad) / seconds);
                lengths.push_back(seconds);
            }
        m_origin = TicksToSeconds(first);
        m_last = last;
        const double span = std::max(TicksToSeconds(last) - m_origin, 1.0 / kFrameRate);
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
        const double stepSeconds = m_stepFrames / kFrameRate;
        m_stripSeconds = std::max(std::floor(m_plotWidth / m_pixelsPerSecond / stepSeconds), 1.0) *
                         stepSeconds;
        const double aligned = std::floor(m_origin / stepSeconds) * stepSeconds;
        m_stripCount = (int)std::ceil((TicksToSeconds(last) - aligned) / m_stripSeconds - 1e-9);
        if (m_stripCount <= 1) {
            m_stripCount = 1;
            m_pixelsPerSecond = m_plotWidth / span;
            SetStep();
        }
    }

    // The axis's step: the shortest round length of timecode whose ticks stand
    // far enough apart for their labels.
    void SetStep() {
        static const double kStepFrames[] = {1,      2,      5,      10,     15,      30,
                                             60,     150,    300,    450,    900,     1800,
                                             3600,   9000,   18000,  27000,  54000,   108000,
                                             216000, 432000, 648000, 1296000, 2592000, 18144000,
                                             72576000};
        for (double frames : kStepFrames)
            if (frames / kFrameRate * m_pixelsPerSecond >= kMinTickSpacing) {
                m_stepFrames = frames;
                return;
            }
        // Past four weeks: tens, hundreds... of them.
        m_stepFrames = kStepFrames[sizeof kStepFrames / sizeof kStepFrames[0] - 1];
        while (m_stepFrames / kFrameRate * m_pixelsPerSecond < kMinTickSpacing)
            m_stepFrames *= 10;
    }

    std::string Name(const Event& event) const {
        if (!event.name.empty())
            return event.name;
        return "(no name)";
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
            for (const Event* event : row.events) {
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
                piece.ownChild = row.children;
                piece.x = std::max(X(strip, event->start), left);
                piece.width = std::max(std::min(X(strip, end), right) - piece.x, kMinBarWidth);
                pRow->pieces.push_back(strip.pieces.size());
                strip.where.emplace(event, strip.pieces.size());
                strip.pieces.push_back(piece);
            }
            if (pRow == nullptr)
                continue;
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
    void PlaceNames(Strip& strip, StripRow& row) {
        std::vector<size_t> below;
        for (size_t i = 0; i < row.pieces.size(); ++i) {
            Piece& piece = strip.pieces[row.pieces[i]];
            piece.top = row.top + kBarInset;
            const std::string name = Name(*piece.event);
            piece.text = NameInside(name, piece.width - 2 * kPad);
            if (!piece.text.empty())
                continue;
            piece.text = FitText(name, kMaxOutsideName);
            const double next =
                i + 1 < row.pieces.size() ? strip.pieces[row.pieces[i + 1]].x : 1e300;
            piece.label = Piece::Label::kRight;
            if (NameLeft(piece) + TextWidth(piece.text) + kPad > next)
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
        row.height = kRowHeight + (double)lineStarts.size() * kCalloutLine;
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
        row.height = kRowHeight + drop + 8;
    }

    static double LeaderX(const Piece& piece) { return piece.x + std::min(piece.width / 2, 6.0); }

    static double NameLeft(const Piece& piece) {
        switch (piece.label) {
        case Piece::Label::kInside: return piece.x + kPad;
        case Piece::Label::kRight: return piece.x + piece.width + 8;
        case Piece::Label::kBelow:
        case Piece::Label::kSlanted: return LeaderX(piece) + 4;
        }
        return piece.x;
    }

    // ------------------------------------------------------------ drawing

    void Header() {
        const std::string title = m_root.name.empty() ? "Untitled timeline" : m_root.name;
        m_out += "<text x=\"20\" y=\"" + Number(kTitleY) +
                 "\" font-size=\"16\" font-weight=\"bold\">" + Escape(title) + "</text>\n";
        std::string line;
        if (!m_source.empty())
            line = m_source + ": ";
        line += Counted(CountEvents(m_root), "cuemark", "cuemarks") + ", " +
                FormatTimecode(m_root.start) + " to " + FormatTimecode(EndTicks(m_root)) +
                " (hh:mm:ss:ff at 30 fps)";
        if (m_stripCount > 1)
            line += ", in " + std::to_string(m_stripCount) + " strips of " +
                    FormatTimecode(SecondsToTicks(m_stripSeconds)) + " each";
        m_out += "<text x=\"20\" y=\"" + Number(kTitleY + 18) + "\" fill=\"#555\">" +
                 Escape(line) + "</text>\n";
    }

    // What the picture shows, with the swatches it uses.
    void Legend() {
        m_out += "<g class=\"legend\">\n";
        double x = 20;
        const double y = kLegendY;
        auto text = [&](const std::string& words) {
            m_out += "<text x=\"" + Number(x) + "\" y=\"" + Number(y + 11.5) + "\">" +
                     Escape(words) + "</text>\n";
            x += TextWidth(words) + 22;
        };
        int deepest = 0;
        for (const Row& row : m_rows)
            deepest = std::max(deepest, row.depth);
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
                     kDepthColours[depth] + "\"/>\n<text x=\"" + Number(x + w / 2) + "\" y=\"" +
                     Number(y + 12) + "\" text-anchor=\"middle\" fill=\"#fff\">" + Escape(label) +
                     "</text>\n";
            x += w + 3;
        }
        x += 22;
        m_out += "<rect class=\"swatch\" x=\"" + Number(x) + "\" y=\"" + Number(y) +
                 "\" width=\"30\" height=\"16\" rx=\"3\" fill=\"" + kChildFill +
                 "\" stroke=\"#333\" stroke-dasharray=\"4 2\"/>\n";
        x += 36;
        text("held only as a child");
        m_out += "<path d=\"M " + Number(x) + " " + Number(y + 2) + " C " + Number(x) + " " +
                 Number(y + 9) + " " + Number(x + 30) + " " + Number(y + 6) + " " +
                 Number(x + 30) + " " + Number(y + 13) + "\" stroke=\"" + kChildColour +
                 "\" stroke-dasharray=\"3 3\" fill=\"none\"/>\n<circle cx=\"" + Number(x + 30) +
                 "\" cy=\"" + Number(y + 13) + "\" r=\"3\" fill=\"white\" stroke=\"" +
                 kChildColour + "\"/>\n";
        x += 38;
        text("parent to child");
        m_out += "<path d=\"M " + Number(x) + " " + Number(y + 3) + " C " + Number(x) + " " +
                 Number(y + 16) + " " + Number(x + 30) + " " + Number(y + 16) + " " +
                 Number(x + 30) + " " + Number(y + 3) + "\" stroke=\"" + kLinkColour +
                 "\" stroke-width=\"1.5\" fill=\"none\"/>\n";
        for (double end : {x, x + 30})
            m_out += "<circle cx=\"" + Number(end) + "\" cy=\"" + Number(y + 3) +
                     "\" r=\"2.5\" fill=\"" + kLinkColour + "\"/>\n";
        x += 38;
        text("link");
        m_out += "<line x1=\"" + Number(x) + "\" y1=\"" + Number(y + 8) + "\" x2=\"" +
                 Number(x + 8) + "\" y2=\"" + Number(y + 8) + "\" stroke=\"#666\"/>\n";
        x += 12;
        text("a name beside or below its bar");
        m_out += "<text x=\"20\" y=\"" + Number(y + 33) + "\" fill=\"#555\">Each row holds "
                 "the sub-events of the cuemark named on its left (more rows where they overlap), "
                 "right under the row of that cuemark.</text>\n";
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
        for (const Piece& piece : strip.pieces)
            BarShape(strip, piece);
        m_out += "</g>\n";
        // Lines run beneath the names, so that every name stays readable.
        Children(strip);
        Links(strip);
        m_out += "<g class=\"names\">\n";
        for (const StripRow& row : strip.rows)
            for (size_t index : row.pieces)
                BarName(strip.pieces[index], row);
        m_out += "</g>\n</g>\n";
    }

    // Row names, indented by depth: the root's row first.
    void RowNames(const Strip& strip, double width) {
        m_out += "<g class=\"rows\">\n";
        m_out += "<text x=\"" + Number(kRowNameLeft) + "\" y=\"" +
                 Number(strip.top + kAxisHeight - 4) +
                 "\" fill=\"#777\" font-size=\"11\">sub-events of</text>\n";
        for (size_t i = 0; i < strip.rows.size(); ++i) {
            const StripRow& stripRow = strip.rows[i];
            const Row& row = *stripRow.row;
            if (i % 2 == 1)
                m_out += "<rect x=\"0\" y=\"" + Number(stripRow.top) + "\" width=\"" +
                         Number(width) + "\" height=\"" + Number(stripRow.height) +
                         "\" fill=\"#f4f4f4\"/>\n";
            const int levels = std::min(std::max(row.depth - 1, 0), kMaxIndentLevels);
            const double x = kRowNameLeft + levels * kIndent;
            std::string full;
            std::string prefix;
            if (row.owner == nullptr) {
                full = "the whole timeline";
            } else {
                const bool unnamedRoot = row.owner == &m_root && m_root.name.empty();
                full = (row.children ? "children of " : "") +
                       (unnamedRoot ? "the timeline" : Name(*row.owner));
                if (row.depth - 1 > kMaxIndentLevels)
                    prefix = std::string(kEllipsis) + " ";
            }
            const std::string name = prefix + FitText(full, kPlotLeft - 12 - x - TextWidth(prefix));
            m_out += "<text class=\"row-name\" x=\"" + Number(x) + "\" y=\"" +
                     Number(stripRow.top + kBarInset + 14) + "\" fill=\"#333\"" +
                     (row.owner == nullptr || row.children ? " font-style=\"italic\"" : "") +
                     "><title>" + Escape(full) + " (depth " + std::to_string(row.depth) +
                     ")</title>" + Escape(name) + "</text>\n";
        }
        m_out += "</g>\n";
    }

    // Ticks at round times of the timecode; the strip's first time is marked too.
    void Axis(const Strip& strip, double y, bool top) {
        const double step = m_stepFrames;
        const double right = X(strip, strip.to);
        m_out += std::string("<g class=\"axis\"") + (top ? "" : " data-bottom=\"1\"") + ">\n";
        m_out += "<line x1=\"" + Number(kPlotLeft) + "\" y1=\"" + Number(y) + "\" x2=\"" +
                 Number(right) + "\" y2=\"" + Number(y) + "\" stroke=\"#333\"/>\n";
        std::vector<int64_t> ticks = {strip.from};
        const long double fromFrames = (long double)TicksToSeconds(strip.from) * kFrameRate;
        const long double toFrames = (long double)TicksToSeconds(strip.to) * kFrameRate;
        for (long double n = std::ceil(fromFrames / step);
             n * step <= toFrames + 1e-6L && ticks.size() < 100; ++n) {
            // The first tick of the frame, so that the timecode shows that frame.
            const int64_t at =
                (int64_t)std::ceil(n * step * (long double)kTicksPerSecond / kFrameRate);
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
                     FormatTimecode(at) + "</text>\n";
        }
        m_out += "</g>\n";
    }

    void BarShape(const Strip& strip, const Piece& piece) {
        const Event& event = *piece.event;
        (void)strip;
        const int depth = m_depth.count(&event) ? m_depth.at(&event) : 0;
        const char* colour =
            piece.ownChild ? kChildFill : kDepthColours[(size_t)depth % kColourCount];
        m_out += "<rect class=\"bar\" data-id=\"" + std::to_string(event.id) + "\" x=\"" +
                 Number(piece.x) + "\" y=\"" + Number(piece.top) + "\" width=\"" +
                 Number(piece.width) + "\" height=\"" + Number(kBarHeight) + "\" rx=\"3\" fill=\"" +
                 colour + "\"" +
                 (piece.ownChild ? " stroke=\"#333\" stroke-dasharray=\"4 2\""
                                 : " stroke=\"white\"") +
                 "><title>" + Escape(Name(event)) + " (" + std::to_string(event.id) + "): " +
                 FormatTimecode(event.start) + " to " + FormatTimecode(EndTicks(event)) +
                 "</title></rect>\n";
    }

    void BarName(const Piece& piece, const StripRow& row) {
        const double top = piece.top;
        const std::string open =
            "<text class=\"name\" data-for=\"" + std::to_string(piece.event->id) + "\"" +
            (piece.event->name.empty() ? " font-style=\"italic\"" : "");
        // A halo keeps a name outside its bar readable where a line passes beneath it.
        const std::string halo =
            " fill=\"#222\" stroke=\"white\" stroke-width=\"3\" stroke-linejoin=\"round\" "
            "paint-order=\"stroke\"";
        const std::string text = Escape(piece.text) + "</text>\n";
        const double leader = LeaderX(piece);
        switch (piece.label) {
        case Piece::Label::kInside:
            m_out += open + " x=\"" + Number(NameLeft(piece)) + "\" y=\"" + Number(top + 14) +
                     "\" fill=\"" + (piece.ownChild ? "#000" : "#fff") + "\">" + text;
            return;
        case Piece::Label::kRight:
            m_out += Line(piece.x + piece.width + 1, top + kBarHeight / 2, NameLeft(piece) - 2,
                          top + kBarHeight / 2);
            m_out += open + " x=\"" + Number(NameLeft(piece)) + "\" y=\"" + Number(top + 14) +
                     "\"" + halo + ">" + text;
            return;
        case Piece::Label::kBelow: {
            const double y = top + kBarHeight + (piece.line + 1) * kCalloutLine - 2;
            m_out += Line(leader, top + kBarHeight, leader, y - 4);
            m_out += open + " x=\"" + Number(NameLeft(piece)) + "\" y=\"" + Number(y) + "\"" +
                     halo + ">" + text;
            return;
        }
        case Piece::Label::kSlanted: {
            const double x = leader + 2;
            const double y = top + kBarHeight + 10;
            m_out += Line(leader, top + kBarHeight, leader, y - 3);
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
        return {piece.x + piece.width / 2, top ? piece.top : piece.top + kBarHeight};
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
    std::vector<Row> m_rows;
    std::map<const Event*, int> m_depth;
    std::vector<Strip> m_strips;
    double m_origin = 0;
    int64_t m_last = 0;
    double m_plotWidth = kMinPlotWidth;
    double m_pixelsPerSecond = 1;
    int m_stripCount = 1;
    double m_stripSeconds = 0;
    double m_stepFrames = 30;
    std::string m_out;
};

}  // namespace

std::string DocumentToSvg(const Document& document, const std::string& source) {
    return SvgWriter(*document.root, source).Write();
}

}  // namespace cuemarktool
