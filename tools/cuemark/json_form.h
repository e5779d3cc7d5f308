// The timeline as JSON: every field of every cuemark, times in ticks and in
// seconds, client data as base64, child places (empty ones too) and links by
// ID. Reading takes what writing gives, and also hand-written documents that
// leave fields out (they keep a new cuemark's values) or give only seconds.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model.h"

namespace cuemarktool {

using Json = nlohmann::ordered_json;

// A document that is not in the expected form; the message names the place.
struct FormError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Nesting deeper than this is refused, as the library refuses it.
constexpr int kMaxDepth = 256;

Json EventToJson(const Event& event);
Json DocumentToJson(const Document& document);
// Throws FormError; `where` names the object in messages ("root.subEvents[2]").
std::unique_ptr<Event> EventFromJson(const Json& json, const std::string& where, int depth = 0);
Document DocumentFromJson(const Json& json);
// Parses text (with the extensions of json_text.h), turning a syntax error into
// a FormError.
Json ParseJson(const std::string& text);

std::string EncodeBase64(const std::vector<uint8_t>& bytes);
// Throws FormError on a character outside the alphabet or a bad length.
std::vector<uint8_t> DecodeBase64(const std::string& text);
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in upper case; throws FormError.
std::string NormaliseGuid(const std::string& text);

}  // namespace cuemarktool
