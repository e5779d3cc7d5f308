#include "svg_text.h"

#include <string>

namespace cuemarktool {

namespace {

// Advance widths of DejaVu Sans, the picture's font, for ' ' to '~' in 1/2048 em.
constexpr unsigned short kAdvance[95] = {
    651,  821,  942,  1716, 1303, 1946, 1597, 563,  799,  799,  1024, 1716, 651,  739,
    651,  690,  1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 690,  690,
    1716, 1716, 1716, 1087, 2048, 1401, 1405, 1430, 1577, 1294, 1178, 1587, 1540, 604,
    604,  1343, 1141, 1767, 1532, 1612, 1235, 1612, 1423, 1300, 1251, 1499, 1401, 2025,
    1403, 1251, 1403, 799,  690,  799,  1716, 1024, 1024, 1255, 1300, 1126, 1300, 1260,
    721,  1300, 1298, 569,  569,  1186, 569,  1995, 1298, 1253, 1300, 1300, 842,  1067,
    803,  1298, 1212, 1675, 1212, 1212, 1075, 1303, 690,  1303, 1716};

// The next code point of UTF-8 text at *pAt; a stray byte counts as one.
uint32_t NextCodePoint(const std::string& text, size_t* pAt) {
    const unsigned char lead = (unsigned char)text[*pAt];
    const size_t length = lead < 0x80        ? 1
                          : lead >> 5 == 6  ? 2
                          : lead >> 4 == 14 ? 3
                          : lead >> 3 == 30 ? 4
                                            : 1;
    uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    size_t i = *pAt + 1;
    for (; i < *pAt + length && i < text.size(); ++i)
        code = code << 6 | ((unsigned char)text[i] & 0x3Fu);
    *pAt = i;
    return code;
}

}  // namespace

double TextWidth(const std::string& text, double size) {
    double units = 0;
    for (size_t i = 0; i < text.size();) {
        const uint32_t code = NextCodePoint(text, &i);
        if (code >= 32 && code < 127)
            units += kAdvance[code - 32];
        else if (code == 0x2026 || code == 0x2014 || code >= 0x2E80)
            units += 2048;  // the ellipsis, the em dash, wide scripts
        else if (code >= 0x80)
            units += 1300;
    }
    return units / 2048 * size;
}

size_t CodePoints(const std::string& text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size(); NextCodePoint(text, &i))
        ++n;
    return n;
}

std::string CutAtWord(const std::string& text, double width, size_t* pWords) {
    const double ellipsis = TextWidth(kEllipsis);
    std::string best;
    size_t words = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        const char before = text[i - 1];
        if (((unsigned char)c & 0xC0) == 0x80 || before == ' ')
            continue;
        if (c != ' ' && before != '_' && before != '-' && before != '/')
            continue;
        std::string head = text.substr(0, i);
        for (;;) {
            if (!head.empty() && std::string(" ,;:").find(head.back()) != std::string::npos)
                head.pop_back();
            else if (head.size() >= 3 && head.compare(head.size() - 3, 3, "\xE2\x80\x94") == 0)
                head.erase(head.size() - 3);  // an em dash
            else
                break;
        }
        if (head.empty())
            continue;
        if (TextWidth(head) + ellipsis > width)
            break;
        best = head + kEllipsis;
        ++words;
    }
    if (pWords)
        *pWords = words;
    return best;
}

std::string FitText(const std::string& text, double width) {
    if (TextWidth(text) <= width)
        return text;
    std::string cut = CutAtWord(text, width);
    if (!cut.empty())
        return cut;
    const double ellipsis = TextWidth(kEllipsis);
    size_t end = 0;
    for (size_t i = 0; i < text.size();) {
        size_t next = i;
        NextCodePoint(text, &next);
        if (TextWidth(text.substr(0, next)) + ellipsis > width)
            break;
        end = i = next;
    }
    return text.substr(0, end) + kEllipsis;
}

std::string NameInside(const std::string& name, double room) {
    if (TextWidth(name) <= room)
        return name;
    size_t words = 0;
    std::string cut = CutAtWord(name, room, &words);
    if (cut.empty() || words < 2 || (CodePoints(cut) - 1) * 2 < CodePoints(name))
        return "";
    return cut;
}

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

}  // namespace cuemarktool
