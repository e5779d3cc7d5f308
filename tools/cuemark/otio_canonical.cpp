#include "otio_canonical.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "json_text.h"

namespace cuemarktool {

namespace {

// How a documented field is read: its type and its default.
enum class Type { kString, kDouble, kInt, kBool, kObject, kAny };

struct Field {
    const char* name;
    Type type;
    Json fallback;
};

Json DefaultTime() { return {{"OTIO_SCHEMA", "RationalTime.1"}, {"rate", 1.0}, {"value", 0.0}}; }
Json DefaultRange() {
    return {{"OTIO_SCHEMA", "TimeRange.1"}, {"duration", DefaultTime()}, {"start_time", DefaultTime()}};
}
Json MissingReference() {
    return {{"OTIO_SCHEMA", "MissingReference.1"}, {"metadata", Json::object()}, {"name", ""},
            {"available_range", nullptr}, {"available_image_bounds", nullptr}};
}

std::vector<Field> Named() {
    return {{"name", Type::kString, ""}, {"metadata", Type::kObject, Json::object()}};
}

std::vector<Field> ItemFields() {
    std::vector<Field> fields = Named();
    fields.push_back({"source_range", Type::kAny, nullptr});
    fields.push_back({"effects", Type::kAny, Json::array()});
    fields.push_back({"markers", Type::kAny, Json::array()});
    fields.push_back({"enabled", Type::kBool, true});
    return fields;
}

std::vector<Field> ReferenceFields() {
    std::vector<Field> fields = Named();
    fields.push_back({"available_range", Type::kAny, nullptr});
    fields.push_back({"available_image_bounds", Type::kAny, nullptr});
    return fields;
}

std::vector<Field> EffectFields() {
    std::vector<Field> fields = Named();
    fields.push_back({"effect_name", Type::kString, ""});
    fields.push_back({"enabled", Type::kBool, true});
    return fields;
}

// The schemas of OTIO 0.18 with their documented fields.
const std::map<std::string, std::vector<Field>>& Schemas() {
    static const std::map<std::string, std::vector<Field>> schemas = [] {
        std::map<std::string, std::vector<Field>> s;
        s["Timeline.1"] = Named();
        s["Timeline.1"].push_back({"global_start_time", Type::kAny, nullptr});
        s["Timeline.1"].push_back({"tracks", Type::kAny, Json()});
        s["Stack.1"] = ItemFields();
        s["Stack.1"].push_back({"children", Type::kAny, Json::array()});
        s["Track.1"] = s["Stack.1"];
        s["Track.1"].push_back({"kind", Type::kString, "Video"});
        s["Gap.1"] = ItemFields();
        s["Clip.2"] = ItemFields();
        s["Clip.2"].push_back({"media_references", Type::kAny, Json()});
        s["Clip.2"].push_back({"active_media_reference_key", Type::kString, "DEFAULT_MEDIA"});
        s["Transition.1"] = Named();
        s["Transition.1"].push_back({"transition_type", Type::kString, ""});
        s["Transition.1"].push_back({"in_offset", Type::kAny, DefaultTime()});
        s["Transition.1"].push_back({"out_offset", Type::kAny, DefaultTime()});
        s["Marker.2"] = Named();
        s["Marker.2"].push_back({"color", Type::kString, "GREEN"});
        s["Marker.2"].push_back({"comment", Type::kString, ""});
        s["Marker.2"].push_back({"marked_range", Type::kAny, DefaultRange()});
        s["Effect.1"] = EffectFields();
        s["TimeEffect.1"] = EffectFields();
        s["LinearTimeWarp.1"] = EffectFields();
        s["LinearTimeWarp.1"].push_back({"time_scalar", Type::kDouble, 1.0});
        s["FreezeFrame.1"] = EffectFields();
        s["FreezeFrame.1"].push_back({"time_scalar", Type::kDouble, 0.0});
        s["MissingReference.1"] = ReferenceFields();
        s["ExternalReference.1"] = ReferenceFields();
        s["ExternalReference.1"].push_back({"target_url", Type::kString, ""});
        s["GeneratorReference.1"] = ReferenceFields();
        s["GeneratorReference.1"].push_back({"generator_kind", Type::kString, ""});
        s["GeneratorReference.1"].push_back({"parameters", Type::kObject, Json::object()});
        auto& sequence = s["ImageSequenceReference.1"] = ReferenceFields();
        sequence.push_back({"target_url_base", Type::kString, ""});
        sequence.push_back({"name_prefix", Type::kString, ""});
        sequence.push_back({"name_suffix", Type::kString, ""});
        sequence.push_back({"start_frame", Type::kInt, 1});
        sequence.push_back({"frame_step", Type::kInt, 1});
        sequence.push_back({"rate", Type::kDouble, 1.0});
        sequence.push_back({"frame_zero_padding", Type::kInt, 0});
        sequence.push_back({"missing_frame_policy", Type::kString, "error"});
        s["SerializableCollection.1"] = Named();
        s["SerializableCollection.1"].push_back({"children", Type::kAny, Json::array()});
        s["RationalTime.1"] = {{"rate", Type::kDouble, 1.0}, {"value", Type::kDouble, 0.0}};
        s["TimeRange.1"] = {{"start_time", Type::kAny, DefaultTime()},
                            {"duration", Type::kAny, DefaultTime()}};
        s["TimeTransform.1"] = {{"offset", Type::kAny, DefaultTime()},
                                {"scale", Type::kDouble, 1.0},
                                {"rate", Type::kDouble, -1.0}};
        s["V2d.1"] = {{"x", Type::kDouble, 0.0}, {"y", Type::kDouble, 0.0}};
        s["Box2d.1"] = {{"min", Type::kAny, Json()}, {"max", Type::kAny, Json()}};
        return s;
    }();
    return schemas;
}

// Takes an older schema to the one OTIO 0.18 reads it as.
void Upgrade(Json& object) {
    std::string schema = object["OTIO_SCHEMA"].get<std::string>();
    if (schema == "Sequence.1")
        object["OTIO_SCHEMA"] = "Track.1";
    else if (schema == "Filler.1")
        object["OTIO_SCHEMA"] = "Gap.1";
    else if (schema == "Marker.1") {
        object["OTIO_SCHEMA"] = "Marker.2";
        if (object.contains("range")) {
            object["marked_range"] = object["range"];
            object.erase("range");
        }
    } else if (schema == "Clip.1") {
        object["OTIO_SCHEMA"] = "Clip.2";
        Json reference = object.value("media_reference", Json());
        object.erase("media_reference");
        object["media_references"] = {
            {"DEFAULT_MEDIA", reference.is_object() ? reference : MissingReference()}};
        object["active_media_reference_key"] = "DEFAULT_MEDIA";
    }
}

Json Canonical(const Json& value);

Json Typed(const Json& value, Type type) {
    switch (type) {
    case Type::kString:
        return value.is_null() ? Json("") : Canonical(value);
    case Type::kDouble:
        return IsNumber(value) ? Json(NumberValue(value)) : Canonical(value);
    case Type::kInt:
        return value.is_number_float() && std::floor(value.get<double>()) == value.get<double>()
                   ? Json((int64_t)value.get<double>())
                   : Canonical(value);
    default:
        return Canonical(value);
    }
}

// An object with its keys in sorted order.
Json Sorted(std::map<std::string, Json> members) {
    Json object = Json::object();
    for (auto& [key, value] : members)
        object[key] = std::move(value);
    return object;
}

Json CanonicalObject(const Json& input) {
    Json object = input;
    if (object.contains("metadata") && object["metadata"].is_object())
        object["metadata"].erase("cuemark");
    const bool schema = object.contains("OTIO_SCHEMA") && object["OTIO_SCHEMA"].is_string();
    if (schema)
        Upgrade(object);
    std::map<std::string, Json> members;
    const auto known = schema ? Schemas().find(object["OTIO_SCHEMA"].get<std::string>())
                              : Schemas().end();
    if (known != Schemas().end()) {
        for (const Field& field : known->second) {
            auto it = object.find(field.name);
            if (it != object.end())
                members[field.name] = Typed(*it, field.type);
            else if (!field.fallback.is_null() || field.type == Type::kAny)
                members[field.name] = Canonical(field.fallback);
        }
        if (known->first == "Clip.2" && members["media_references"].is_null())
            members["media_references"] = Canonical(Json{{"DEFAULT_MEDIA", MissingReference()}});
    }
    for (const auto& [key, value] : object.items())
        if (!members.count(key))
            members[key] = Canonical(value);
    return Sorted(std::move(members));
}

Json Canonical(const Json& value) {
    if (value.is_object())
        return CanonicalObject(value);
    if (value.is_array()) {
        Json array = Json::array();
        for (const Json& item : value)
            array.push_back(Canonical(item));
        return array;
    }
    if (IsRawNumber(value))
        return Json(NumberValue(value));
    return value;
}

}  // namespace

Json CanonicalOtio(const Json& document) { return Canonical(document); }

std::string CanonicalOtioText(const Json& document) {
    return WriteJsonText(CanonicalOtio(document), 4);
}

}  // namespace cuemarktool
