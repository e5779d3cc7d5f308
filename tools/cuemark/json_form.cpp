#include "json_form.h"

#include "json_text.h"

#include <cctype>
#include <cstring>

namespace cuemarktool {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

Json TimeToJson(int64_t ticks, bool withTimecode) {
    Json time = {{"ticks", ticks}, {"seconds", TicksToSeconds(ticks)}};
    if (withTimecode)
        time["timecode"] = FormatTimecode(ticks);
    return time;
}

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw FormError(where + ": " + what);
}

const Json* Member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool ReadBool(const Json& object, const char* key, const std::string& where, bool fallback) {
    const Json* value = Member(object, key);
    if (!value)
        return fallback;
    if (!value->is_boolean())
        Fail(where + "." + key, "expected true or false");
    return value->get<bool>();
}

std::string ReadString(const Json& object, const char* key, const std::string& where,
                       const std::string& fallback) {
    const Json* value = Member(object, key);
    if (!value)
        return fallback;
    if (!value->is_string())
        Fail(where + "." + key, "expected a string");
    return value->get<std::string>();
}

int32_t ReadID(const Json& value, const std::string& where) {
    if (!value.is_number_integer())
        Fail(where, "expected an integer ID");
    const int64_t id = value.get<int64_t>();
    if (id < INT32_MIN || id > INT32_MAX)
        Fail(where, "ID outside 32 bits");
    return (int32_t)id;
}

// A time as {"ticks": n} or {"seconds": s}, or a bare number of seconds.
int64_t ReadTime(const Json& object, const char* key, const std::string& where) {
    const Json* value = Member(object, key);
    const std::string place = where + "." + key;
    if (!value)
        return 0;
    const Json* seconds = value;
    if (value->is_object()) {
        if (const Json* ticks = Member(*value, "ticks")) {
            if (!ticks->is_number_integer())
                Fail(place + ".ticks", "expected an integer");
            return ticks->get<int64_t>();
        }
        seconds = Member(*value, "seconds");
        if (!seconds)
            Fail(place, "needs \"ticks\" or \"seconds\"");
    }
    if (!seconds->is_number())
        Fail(place, "expected a number of seconds");
    const double s = seconds->get<double>();
    if (!(s > -9.2e11 && s < 9.2e11))
        Fail(place, "time out of range");
    return SecondsToTicks(s);
}

// Every shared child place must name a cuemark of the tree.
void CheckSharedChildren(const Event& root, const Event& event, const std::string& where) {
    for (size_t i = 0; i < event.subEvents.size(); ++i)
        CheckSharedChildren(root, *event.subEvents[i],
                            where + ".subEvents[" + std::to_string(i) + "]");
    for (size_t i = 0; i < event.children.size(); ++i) {
        const ChildPlace& place = event.children[i];
        const std::string at = where + ".children[" + std::to_string(i) + "]";
        if (place.kind == ChildPlace::Kind::kShared && FindShared(root, place.refID) == nullptr)
            Fail(at, "names the ID " + std::to_string(place.refID) + ", which no cuemark has");
        if (place.own)
            CheckSharedChildren(root, *place.own, at + ".cuemark");
    }
}

}  // namespace

std::string EncodeBase64(const std::vector<uint8_t>& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = (uint32_t)bytes[i] << 16 |
                           (i + 1 < bytes.size() ? (uint32_t)bytes[i + 1] << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        text += kBase64[n >> 18 & 63];
        text += kBase64[n >> 12 & 63];
        text += i + 1 < bytes.size() ? kBase64[n >> 6 & 63] : '=';
        text += i + 2 < bytes.size() ? kBase64[n & 63] : '=';
    }
    return text;
}

std::vector<uint8_t> DecodeBase64(const std::string& text) {
    if (text.size() % 4 != 0)
        throw FormError("base64 text whose length is not a multiple of 4");
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t n = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            const char* at = c == '=' ? nullptr : std::strchr(kBase64, c);
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
            } else if (at == nullptr || c == '\0' || pad != 0) {
                throw FormError("base64 text with a character outside its alphabet");
            }
            n = n << 6 | (at ? (uint32_t)(at - kBase64) : 0);
        }
        bytes.push_back((uint8_t)(n >> 16));
        if (pad < 2)
            bytes.push_back((uint8_t)(n >> 8));
        if (pad < 1)
            bytes.push_back((uint8_t)n);
    }
    return bytes;
}

std::string NormaliseGuid(const std::string& text) {
    static const char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    std::string out = text;
    bool good = text.size() == sizeof kShape - 1;
    for (size_t i = 0; good && i < text.size(); ++i) {
        if (kShape[i] == 'X') {
            good = std::isxdigit((unsigned char)text[i]) != 0;
            out[i] = (char)std::toupper((unsigned char)text[i]);
        } else {
            good = text[i] == kShape[i];
        }
    }
    if (!good)
        throw FormError("\"" + text + "\" is not a GUID in braces");
    return out;
}

Json EventToJson(const Event& event) {
    Json links = Json::array();
    for (int32_t id : event.links)
        links.push_back(id);
    Json subEvents = Json::array();
    for (const auto& sub : event.subEvents)
        subEvents.push_back(EventToJson(*sub));
    Json children = Json::array();
    for (const ChildPlace& place : event.children) {
        if (place.kind == ChildPlace::Kind::kShared)
            children.push_back({{"same", place.refID}});
        else if (place.kind == ChildPlace::Kind::kOwn)
            children.push_back({{"cuemark", EventToJson(*place.own)}});
        else
            children.push_back(nullptr);
    }
    Json json = {
        {"id", event.id},
        {"name", event.name},
        {"description", event.description},
        {"type", event.type},
        {"start", TimeToJson(event.start, true)},
        {"duration", TimeToJson(event.duration, false)},
        {"ordered", event.subEventsOrdered},
        {"overlap", event.subEventsOverlap},
        {"bound", event.boundToParent},
        {"inheritTiming", event.inheritTiming},
        {"data", EncodeBase64(event.data)},
        {"attached", event.attachedClass.empty() ? Json(nullptr) : Json(event.attachedClass)},
        {"links", links},
        {"subEvents", subEvents},
        {"children", children},
    };
    return json;
}

Json DocumentToJson(const Document& document) {
    return {{"format", "cuemark"}, {"version", 1}, {"root", EventToJson(*document.root)}};
}

std::unique_ptr<Event> EventFromJson(const Json& json, const std::string& where, int depth) {
    if (!json.is_object())
        Fail(where, "expected an object");
    if (depth > kMaxDepth)
        Fail(where, "nested deeper than " + std::to_string(kMaxDepth) + " levels");
    auto event = std::make_unique<Event>();
    if (const Json* id = Member(json, "id"))
        event->id = ReadID(*id, where + ".id");
    event->name = ReadString(json, "name", where, "No Name!");
    event->description = ReadString(json, "description", where, "No Description!");
    const std::string type =
        ReadString(json, "type", where, "{00000000-0000-0000-0000-000000000000}");
    try {
        event->type = NormaliseGuid(type);
    } catch (const FormError& e) {
        Fail(where + ".type", e.what());
    }
    event->start = ReadTime(json, "start", where);
    event->duration = ReadTime(json, "duration", where);
    event->subEventsOrdered = ReadBool(json, "ordered", where, true);
    event->subEventsOverlap = ReadBool(json, "overlap", where, false);
    event->boundToParent = ReadBool(json, "bound", where, true);
    event->inheritTiming = ReadBool(json, "inheritTiming", where, false);
    try {
        event->data = DecodeBase64(ReadString(json, "data", where, ""));
    } catch (const FormError& e) {
        Fail(where + ".data", e.what());
    }
    if (const Json* attached = Member(json, "attached"); attached && !attached->is_null()) {
        if (!attached->is_string())
            Fail(where + ".attached", "expected a class GUID or null");
        try {
            event->attachedClass = NormaliseGuid(attached->get<std::string>());
        } catch (const FormError& e) {
            Fail(where + ".attached", e.what());
        }
    }
    auto array = [&](const char* key) -> const Json* {
        const Json* value = Member(json, key);
        if (value && !value->is_array())
            Fail(where + "." + key, "expected an array");
        return value;
    };
    if (const Json* links = array("links"))
        for (size_t i = 0; i < links->size(); ++i)
            event->links.push_back(ReadID((*links)[i], where + ".links[" + std::to_string(i) + "]"));
    if (const Json* subs = array("subEvents"))
        for (size_t i = 0; i < subs->size(); ++i)
            event->subEvents.push_back(EventFromJson(
                (*subs)[i], where + ".subEvents[" + std::to_string(i) + "]", depth + 1));
    if (const Json* children = array("children")) {
        for (size_t i = 0; i < children->size(); ++i) {
            const Json& item = (*children)[i];
            const std::string place = where + ".children[" + std::to_string(i) + "]";
            ChildPlace& child = event->children.emplace_back();
            if (item.is_null())
                continue;
            if (!item.is_object())
                Fail(place, "expected null, {\"same\": ID} or {\"cuemark\": {...}}");
            if (const Json* same = Member(item, "same")) {
                child.kind = ChildPlace::Kind::kShared;
                child.refID = ReadID(*same, place + ".same");
            } else if (const Json* own = Member(item, "cuemark")) {
                child.kind = ChildPlace::Kind::kOwn;
                child.own = EventFromJson(*own, place + ".cuemark", depth + 1);
            } else {
                Fail(place, "expected null, {\"same\": ID} or {\"cuemark\": {...}}");
            }
        }
    }
    return event;
}

Document DocumentFromJson(const Json& json) {
    if (!json.is_object() || !json.contains("root"))
        throw FormError("document: expected an object with \"root\"");
    const std::string format = ReadString(json, "format", "document", "cuemark");
    if (format != "cuemark")
        throw FormError("document: format \"" + format + "\" is not \"cuemark\"");
    if (const Json* version = Member(json, "version"); version && *version != 1)
        throw FormError("document: only version 1 is known");
    Document document;
    document.root = EventFromJson(json["root"], "root");
    CheckSharedChildren(*document.root, *document.root, "root");
    return document;
}

Json ParseJson(const std::string& text) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        throw FormError("the file is empty, not JSON");
    return ParseJsonText(text);
}

}  // namespace cuemarktool
