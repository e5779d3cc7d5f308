// JSON text with the extensions that timeline files use: the words NaN, Inf,
// Infinity, -Inf and -Infinity for floats that are not finite, a comma before
// the end of an object or array (as hand-written files have), and numbers
// beyond what 64 bits or a double hold (integers of 128 bits and more), which
// are kept as they were written. Reading gives the tool's Json; writing gives
// text that this reader, and readers of those files, read to the same values.
#pragma once

#include <string>

#include "json_form.h"

namespace cuemarktool {

// Parses text; a syntax error, or nesting deeper than kMaxJsonNesting arrays
// and objects, gives a FormError naming the place. A number that a double
// would change (an integer beyond 64 bits, a float beyond the double range) is
// kept as its text (RawNumber).
Json ParseJsonText(const std::string& text);

constexpr int kMaxJsonNesting = 2048;

// A number kept as written: a binary value of this subtype holds its text.
constexpr uint64_t kRawNumberSubtype = 0x4E;
Json RawNumber(const std::string& text);
bool IsRawNumber(const Json& value);
std::string RawNumberText(const Json& value);
// The value as a double: a raw number read as a double would read it.
double NumberValue(const Json& value);
bool IsNumber(const Json& value);

// Text with `indent` spaces a level (a negative indent: one line). Floats are
// written as the shortest text that reads back the same, with ".0" on whole
// values; NaN, Infinity and -Infinity as those words; raw numbers as written.
std::string WriteJsonText(const Json& value, int indent);

}  // namespace cuemarktool
