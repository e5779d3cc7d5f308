// Text in the picture: how wide a name stands in the picture's font, names
// cut at a word boundary to fit a width, and text made safe for XML.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cuemarktool {

constexpr double kFontSize = 12;
constexpr const char* kEllipsis = "\xE2\x80\xA6";

// The width in pixels of UTF-8 text in DejaVu Sans at `size` pixels: exact for
// ASCII ("Door slam" is 61.3 at 12), near for other characters.
double TextWidth(const std::string& text, double size = kFontSize);
size_t CodePoints(const std::string& text);

// The longest head of `text` that ends at a word boundary and fits into
// `width` with an ellipsis after it, or an empty string when not even the
// first word fits; *pWords tells how many words it keeps. A word ends before a
// space and after '_', '-' or '/'; the punctuation a cut leaves at its end
// goes: "Scene 2: Opening" in 70 pixels is "Scene 2" and an ellipsis.
std::string CutAtWord(const std::string& text, double width, size_t* pWords = nullptr);
// Text for a place of fixed width: whole, cut at a word, or as a last resort
// cut anywhere (with an ellipsis).
std::string FitText(const std::string& text, double width);
// A name inside a bar with `room` pixels: whole, or cut at a word where the
// cut keeps at least two words and half the name; else an empty string, and
// the name goes outside the bar.
std::string NameInside(const std::string& name, double room);

// Text for XML: the five special characters escaped, control characters
// (which XML 1.0 does not allow) left out.
std::string Escape(const std::string& text);

}  // namespace cuemarktool
