#include "svg_form.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace cuemarktool {

namespace {

constexpr double kPlotLeft = 190;
constexpr double kPlotWidth = 1000;
constexpr double kAxisY = 70;
constexpr double kRowTop = 90;
constexpr double kRowHeight = 30;
constexpr double kBarHeight = 20;
constexpr double kMinBarWidth = 3;
constexpr int kMaxLevels = 256;
constexpr const char* kLevelColours[] = {"#4e79a7", "#59a14f", "#b07aa1", "#76b7b2",
                                         "#9c755f", "#8cd17d", "#bab0ac"};
constexpr const char* kLinkColour = "#d62728";
constexpr const char* kChildColour = "#555555";

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control characters are not allowed in XML 1.0.
            if ((unsigned char)c >= 0x20 || c == '\t' || c == '\n')
                out += c;
        }
    }
    return out;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// A tick label: m:ss, h:mm:ss past an hour, with tenths when the step needs them.
std::string TickLabel(double seconds, double step) {
    const bool negative = seconds < -1e-9;
    double magnitude = std::fabs(seconds);
    const long long tenths = std::llround(magnitude * 10);
    const long long whole = tenths / 10;
    char text[48];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld", negative ? "-" : "", whole / 3600,
                      whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%s%lld:%02lld", negative ? "-" : "", whole / 60,
                      whole % 60);
    std::string label = text;
    if (step < 1)
        label += "." + std::to_string(tenths % 10);
    return label;
}

// Cuts a name to what fits into a bar, at about 6.5 pixels a character.
std::string FitName(const std::string& name, double width) {
    const size_t room = width < 14 ? 0 : (size_t)((width - 8) / 6.5);
    size_t characters = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (((unsigned char)name[i] & 0xC0) == 0x80)
            continue;
        if (characters == room)
            return room == 0 ? std::string() : name.substr(0, i) + "\xE2\x80\xA6";
        ++characters;
    }
    return name;
}

struct Placed {
    const Event* event;
    int row;
    bool ownChild;
};

class SvgWriter {
public:
    explicit SvgWriter(const Event& root) : m_root(root) {}

    std::string Write() {
        Place();
        Scale();
        const double rowsBottom = kRowTop + m_rowLabels.size() * kRowHeight;
        const double legendTop = rowsBottom + 30;
        const double height = legendTop + 70;
        const double width = kPlotLeft + kPlotWidth + 40;
        m_out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        m_out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(width) +
                 "\" height=\"" + Number(height) + "\" viewBox=\"0 0 " + Number(width) + " " +
                 Number(height) + "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\"" +
                 " data-origin-seconds=\"" + std::to_string(m_origin) +
                 "\" data-pixels-per-second=\"" + std::to_string(m_pixelsPerSecond) +
                 "\" data-plot-left=\"" + Number(kPlotLeft) + "\">\n";
        m_out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
        m_out += "<text x=\"20\" y=\"28\" font-size=\"16\" font-weight=\"bold\">" +
                 Escape(m_root.name) + "</text>\n";
        m_out += "<text x=\"20\" y=\"46\" fill=\"#555\">" + std::to_string(CountEvents(m_root)) +
                 " cuemarks, " + FormatTimecode(m_root.start) + " to " +
                 FormatTimecode(m_root.End()) + " (hh:mm:ss:ff at 30 fps)</text>\n";
        Rows(rowsBottom);
        Axis(rowsBottom);
        for (const Placed& placed : m_placed)
            Bar(placed);
        Children();
        Links();
        Legend(legendTop);
        m_out += "</svg>\n";
        return m_out;
    }

private:
    // Rows: level 0 is the root. The sub-events of the cuemarks on one row get
    // rows of their own on the next level, as many as they have lanes of
    // overlapping cuemarks, so that each group sits under its parents. Cuemarks
    // held only as children, with their own sub-events, go on rows below.
    void Place() {
        std::vector<std::vector<const Event*>> rows = {{&m_root}};
        AddRows(rows, "root", false, 0);
        for (int depth = 1; depth <= kMaxLevels; ++depth) {
            std::vector<std::vector<const Event*>> next;
            for (const auto& row : rows) {
                std::vector<const Event*> group;
                for (const Event* event : row)
                    for (const auto& sub : event->subEvents)
                        group.push_back(sub.get());
                for (auto& lane : Lanes(group))
                    next.push_back(std::move(lane));
            }
            if (next.empty())
                break;
            AddRows(next, "level " + std::to_string(depth), false, depth);
            rows = std::move(next);
        }
        std::vector<const Event*> own;
        CollectOwnChildren(m_root, own);
        AddRows(Lanes(own), "children", true, -1);
    }

    static std::vector<std::vector<const Event*>> Lanes(const std::vector<const Event*>& events) {
        int count = 0;
        const std::vector<int> lane = AssignLanes(events, &count);
        std::vector<std::vector<const Event*>> lanes((size_t)count);
        for (size_t i = 0; i < events.size(); ++i)
            lanes[(size_t)lane[i]].push_back(events[i]);
        return lanes;
    }

    void CollectOwnChildren(const Event& event, std::vector<const Event*>& out) {
        for (const auto& sub : event.subEvents)
            CollectOwnChildren(*sub, out);
        for (const ChildPlace& place : event.children) {
            if (!place.own)
                continue;
            ForEachSubEvent(*place.own, [&](const Event& e, int) { out.push_back(&e); });
            CollectOwnChildren(*place.own, out);
        }
    }

    void AddRows(const std::vector<std::vector<const Event*>>& rows, const std::string& label,
                 bool own, int depth) {
        for (size_t i = 0; i < rows.size(); ++i) {
            const int row = (int)m_rowLabels.size();
            m_rowLabels.push_back(rows.size() > 1 ? label + ", lane " + std::to_string(i + 1)
                                                  : label);
            m_rowDepth.push_back(depth);
            for (const Event* event : rows[i]) {
                m_placed.push_back(Placed{event, row, own});
                m_where.emplace(event, m_placed.size() - 1);
            }
        }
    }

    void Scale() {
        int64_t first = m_root.start;
        int64_t last = m_root.End();
        for (const Placed& placed : m_placed) {
            first = std::min(first, placed.event->start);
            last = std::max(last, placed.event->start + std::max<int64_t>(placed.event->duration, 0));
        }
        const double span = std::max(TicksToSeconds(last - first), 1.0);
        static const double kSteps[] = {0.1,  0.2,  0.5,  1,    2,    5,     10,    15,
                                        30,   60,   120,  300,  600,  900,   1800,  3600,
                                        7200, 14400, 21600, 43200, 86400, 172800, 604800};
        m_step = kSteps[sizeof kSteps / sizeof kSteps[0] - 1];
        for (double step : kSteps)
            if (span / step <= 12) {
                m_step = step;
                break;
            }
        m_origin = std::floor(TicksToSeconds(first) / m_step) * m_step;
        const double end = std::ceil(TicksToSeconds(last) / m_step) * m_step;
        m_pixelsPerSecond = kPlotWidth / std::max(end - m_origin, m_step);
        m_end = m_origin + kPlotWidth / m_pixelsPerSecond;
    }

    double X(int64_t ticks) const {
        return kPlotLeft + (TicksToSeconds(ticks) - m_origin) * m_pixelsPerSecond;
    }
    static double RowY(int row) { return kRowTop + row * kRowHeight; }

    void Rows(double rowsBottom) {
        m_out += "<g class=\"rows\">\n";
        for (size_t row = 0; row < m_rowLabels.size(); ++row) {
            const double y = RowY((int)row);
            if (row % 2 == 1)
                m_out += "<rect x=\"0\" y=\"" + Number(y) + "\" width=\"" +
                         Number(kPlotLeft + kPlotWidth + 40) + "\" height=\"" +
                         Number(kRowHeight) + "\" fill=\"#f4f4f4\"/>\n";
            m_out += "<text x=\"20\" y=\"" + Number(y + kRowHeight / 2 + 4) + "\" fill=\"#333\">" +
                     Escape(m_rowLabels[row]) + "</text>\n";
        }
        m_out += "</g>\n";
        (void)rowsBottom;
    }

    void Axis(double rowsBottom) {
        m_out += "<g class=\"axis\">\n";
        m_out += "<line x1=\"" + Number(kPlotLeft) + "\" y1=\"" + Number(kAxisY) + "\" x2=\"" +
                 Number(kPlotLeft + kPlotWidth) + "\" y2=\"" + Number(kAxisY) +
                 "\" stroke=\"#333\"/>\n";
        const long long ticks = std::llround((m_end - m_origin) / m_step);
        for (long long i = 0; i <= ticks; ++i) {
            const double seconds = m_origin + (double)i * m_step;
            const double x = kPlotLeft + (seconds - m_origin) * m_pixelsPerSecond;
            m_out += "<line x1=\"" + Number(x) + "\" y1=\"" + Number(kAxisY) + "\" x2=\"" +
                     Number(x) + "\" y2=\"" + Number(rowsBottom) +
                     "\" stroke=\"#ddd\"/>\n<line x1=\"" + Number(x) + "\" y1=\"" +
                     Number(kAxisY - 5) + "\" x2=\"" + Number(x) + "\" y2=\"" + Number(kAxisY) +
                     "\" stroke=\"#333\"/>\n";
            m_out += "<text class=\"tick\" x=\"" + Number(x) + "\" y=\"" + Number(kAxisY - 9) +
                     "\" text-anchor=\"middle\" data-seconds=\"" + std::to_string(seconds) +
                     "\">" + TickLabel(seconds, m_step) + "</text>\n";
        }
        m_out += "</g>\n";
    }

    void Bar(const Placed& placed) {
        const Event& event = *placed.event;
        const double x = X(event.start);
        const double width = std::max(X(event.End()) - x, kMinBarWidth);
        const double y = RowY(placed.row) + (kRowHeight - kBarHeight) / 2;
        const int depth = m_rowDepth[(size_t)placed.row];
        const char* colour = depth < 0 ? "#dddddd"
                                       : kLevelColours[(size_t)depth % (sizeof kLevelColours /
                                                                        sizeof kLevelColours[0])];
        m_out += "<g class=\"cuemark\">\n<title>" + Escape(event.name) + " (" +
                 std::to_string(event.id) + "): " + FormatTimecode(event.start) + " to " +
                 FormatTimecode(event.End()) + "</title>\n";
        m_out += "<rect class=\"bar\" data-id=\"" + std::to_string(event.id) + "\" x=\"" +
                 Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(width) +
                 "\" height=\"" + Number(kBarHeight) + "\" rx=\"3\" fill=\"" + colour + "\"" +
                 (placed.ownChild ? " stroke=\"#333\" stroke-dasharray=\"4 2\"" : " stroke=\"white\"") +
                 "/>\n";
        const std::string name = FitName(event.name, width);
        if (!name.empty())
            m_out += "<text x=\"" + Number(x + 4) + "\" y=\"" + Number(y + 14) + "\" fill=\"" +
                     (placed.ownChild ? "#000" : "#fff") + "\">" + Escape(name) + "</text>\n";
        m_out += "</g>\n";
    }

    // The middle of a bar's top (top true) or bottom edge.
    std::pair<double, double> Edge(const Event& event, bool top) const {
        const Placed& placed = m_placed[m_where.at(&event)];
        const double x = X(event.start);
        const double width = std::max(X(event.End()) - x, kMinBarWidth);
        const double y = RowY(placed.row) + (kRowHeight - kBarHeight) / 2;
        return {x + width / 2, top ? y : y + kBarHeight};
    }

    const Event* Shared(int32_t id) const { return FindShared(m_root, id); }

    void Children() {
        m_out += "<g class=\"children\" stroke=\"" + std::string(kChildColour) +
                 "\" stroke-dasharray=\"3 3\" fill=\"none\">\n";
        for (const Placed& placed : m_placed) {
            for (const ChildPlace& place : placed.event->children) {
                const Event* child = place.own ? place.own.get()
                                     : place.kind == ChildPlace::Kind::kShared
                                         ? Shared(place.refID)
                                         : nullptr;
                if (child == nullptr || m_where.count(child) == 0)
                    continue;
                auto [x1, y1] = Edge(*placed.event, false);
                auto [x2, y2] = Edge(*child, true);
                if (y2 <= y1) {
                    std::tie(x1, y1) = Edge(*placed.event, true);
                    std::tie(x2, y2) = Edge(*child, false);
                }
                m_out += "<line x1=\"" + Number(x1) + "\" y1=\"" + Number(y1) + "\" x2=\"" +
                         Number(x2) + "\" y2=\"" + Number(y2) + "\"/>\n<circle cx=\"" +
                         Number(x2) + "\" cy=\"" + Number(y2) +
                         "\" r=\"3\" fill=\"white\" stroke-dasharray=\"none\"/>\n";
            }
        }
        m_out += "</g>\n";
    }

    void Links() {
        m_out += "<g class=\"links\" stroke=\"" + std::string(kLinkColour) +
                 "\" stroke-width=\"1.5\" stroke-opacity=\"0.85\" fill=\"none\">\n";
        std::map<std::pair<const Event*, const Event*>, bool> drawn;
        for (const Placed& placed : m_placed) {
            for (int32_t id : placed.event->links) {
                const Event* target = FindSubEvent(m_root, id);
                if (target == nullptr || m_where.count(target) == 0)
                    continue;
                const auto pair = std::minmax(placed.event, target);
                if (drawn[pair])
                    continue;
                drawn[pair] = true;
                auto [x1, y1] = Edge(*pair.first, false);
                auto [x2, y2] = Edge(*pair.second, false);
                const double dip = std::max(y1, y2) + 12 + std::fabs(x2 - x1) * 0.05;
                m_out += "<path d=\"M " + Number(x1) + " " + Number(y1 - 4) + " C " + Number(x1) +
                         " " + Number(dip) + " " + Number(x2) + " " + Number(dip) + " " +
                         Number(x2) + " " + Number(y2 - 4) + "\"/>\n";
                for (auto [x, y] : {std::pair{x1, y1}, std::pair{x2, y2}})
                    m_out += "<circle cx=\"" + Number(x) + "\" cy=\"" + Number(y - 4) +
                             "\" r=\"3\" fill=\"" + kLinkColour + "\" stroke=\"none\"/>\n";
            }
        }
        m_out += "</g>\n";
    }

    void Legend(double top) {
        m_out += "<g class=\"legend\">\n";
        double x = 20;
        auto item = [&](const std::string& swatch, const std::string& text, double advance) {
            m_out += swatch + "<text x=\"" + Number(x + 44) + "\" y=\"" + Number(top + 14) +
                     "\">" + Escape(text) + "</text>\n";
            x += advance;
        };
        const std::string y = Number(top + 4);
        item("<rect x=\"" + Number(x) + "\" y=\"" + y + "\" width=\"36\" height=\"14\" rx=\"3\" "
             "fill=\"" + kLevelColours[1] + "\"/>\n",
             "cuemark (colour by level)", 230);
        item("<rect x=\"" + Number(x) + "\" y=\"" + y + "\" width=\"36\" height=\"14\" rx=\"3\" "
             "fill=\"#dddddd\" stroke=\"#333\" stroke-dasharray=\"4 2\"/>\n",
             "held only as a child", 200);
        item("<line x1=\"" + Number(x) + "\" y1=\"" + Number(top + 11) + "\" x2=\"" +
                 Number(x + 36) + "\" y2=\"" + Number(top + 11) + "\" stroke=\"" + kChildColour +
                 "\" stroke-dasharray=\"3 3\"/>\n",
             "parent to child", 180);
        item("<line x1=\"" + Number(x) + "\" y1=\"" + Number(top + 11) + "\" x2=\"" +
                 Number(x + 36) + "\" y2=\"" + Number(top + 11) + "\" stroke=\"" + kLinkColour +
                 "\" stroke-width=\"2\"/>\n",
             "link", 120);
        m_out += "<text x=\"20\" y=\"" + Number(top + 44) + "\" fill=\"#555\">Rows: one per level "
                 "of sub-events, split into lanes where sub-events overlap. Axis: minutes:seconds."
                 "</text>\n";
        m_out += "</g>\n";
    }

    const Event& m_root;
    std::vector<Placed> m_placed;
    std::map<const Event*, size_t> m_where;
    std::vector<std::string> m_rowLabels;
    std::vector<int> m_rowDepth;  // -1 for rows of children
    double m_origin = 0;
    double m_end = 0;
    double m_step = 1;
    double m_pixelsPerSecond = 1;
    std::string m_out;
};

}  // namespace

std::string DocumentToSvg(const Document& document) { return SvgWriter(*document.root).Write(); }

}  // namespace cuemarktool
