#include "json_text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cuemarktool {

namespace {

// Words and numbers the JSON reader refuses are first replaced, outside
// strings, by a number token that stands for them: this prefix and the index
// of the original text (a float of value 0, which the reader hands over with
// its text). A token of the document that begins so is replaced as well, so
// that every such token the reader sees is a stand-in.
constexpr char kStandIn[] = "0e-7777";

bool IsNonFiniteWord(const std::string& word) {
    for (const char* known : {"NaN", "-NaN", "Inf", "-Inf", "+Inf", "Infinity", "-Infinity",
                              "+Infinity"})
        if (word == known)
            return true;
    return false;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(const std::string& token) {
    size_t i = token[0] == '-' ? 1 : 0;
    auto digits = [&] {
        const size_t from = i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9')
            ++i;
        return i - from;
    };
    if (i >= token.size() || (token[i] == '0' ? (++i, false) : digits() == 0))
        return false;
    if (i < token.size() && token[i] == '.' && (++i, digits() == 0))
        return false;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == token.size();
}

// Whether the JSON reader would take this number token as it stands: an
// integer of 64 bits (signed or not), or a float within the double range.
bool ReaderKeeps(const std::string& token) {
    const bool integer = token.find_first_of(".eE") == std::string::npos;
    errno = 0;
    char* end = nullptr;
    if (integer) {
        if (token[0] == '-')
            std::strtoll(token.c_str(), &end, 10);
        else
            std::strtoull(token.c_str(), &end, 10);
        return errno != ERANGE;
    }
    const double value = std::strtod(token.c_str(), &end);
    return std::isfinite(value);
}

// The text with every non-finite word and every number the reader would
// refuse or change replaced by a stand-in; `originals` gets their texts.
std::string ReplaceExtensions(const std::string& text, std::vector<std::string>* originals) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            const size_t begin = i++;
            while (i < text.size() && text[i] != '"')
                i += text[i] == '\\' ? 2 : 1;
            i = std::min(i + 1, text.size());
            out.append(text, begin, i - begin);
            continue;
        }
        const bool numberStart = c == '-' || c == '+' || (c >= '0' && c <= '9');
        const bool wordStart = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!numberStart && !wordStart) {
            if (c == '}' || c == ']') {
                // A comma before the end of an object or array is dropped.
                size_t last = out.find_last_not_of(" \t\r\n");
                if (last != std::string::npos && out[last] == ',')
                    out.erase(last, 1);
            }
            out += c;
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() &&
               (std::isalnum((unsigned char)text[end]) || text[end] == '.' || text[end] == '-' ||
                text[end] == '+'))
            ++end;
        const std::string token = text.substr(i, end - i);
        const bool number = numberStart && IsJsonNumber(token);
        if (IsNonFiniteWord(token) ||
            (number && (!ReaderKeeps(token) ||
                        token.compare(0, sizeof kStandIn - 1, kStandIn) == 0))) {
            out += kStandIn;
            out += std::to_string(originals->size());
            originals->push_back(token);
        } else {
            out += token;
        }
        i = end;
    }
    return out;
}

// Builds the value from the reader's events, taking stand-ins back.
class Builder : public nlohmann::json_sax<Json> {
public:
    explicit Builder(const std::vector<std::string>& originals) : m_originals(originals) {}

    Json m_root;
    std::string m_error;

    bool null() override { return Put(Json(nullptr)); }
    bool boolean(bool value) override { return Put(Json(value)); }
    bool number_integer(number_integer_t value) override { return Put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return Put(Json(value)); }
    bool number_float(number_float_t value, const string_t& text) override {
        const std::string index = text.substr(std::min(text.size(), sizeof kStandIn - 1));
        if (text.compare(0, sizeof kStandIn - 1, kStandIn) == 0 && !index.empty() &&
            index.size() < 10 && index.find_first_not_of("0123456789") == std::string::npos &&
            std::stoul(index) < m_originals.size())
            return Put(Original(m_originals[std::stoul(index)]));
        return Put(Json(value));
    }
    bool string(string_t& value) override { return Put(Json(std::move(value))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return Open(Json::object()); }
    bool key(string_t& value) override {
        m_key = std::move(value);
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(Json::array()); }
    bool end_array() override { return Close(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        m_error = error.what();
        return false;
    }

private:
    static Json Original(const std::string& text) {
        if (!IsNonFiniteWord(text))
            return ReaderKeeps(text) ? Json(std::strtod(text.c_str(), nullptr)) : RawNumber(text);
        if (text.find("NaN") != std::string::npos)
            return Json(std::nan(""));
        return Json(text[0] == '-' ? -INFINITY : INFINITY);
    }

    Json* Put(Json value) {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json& top = *m_stack.back();
        if (top.is_array()) {
            top.push_back(std::move(value));
            return &top.back();
        }
        Json& slot = top[m_key];
        slot = std::move(value);
        return &slot;
    }
    bool Open(Json value) {
        if (m_stack.size() >= (size_t)kMaxJsonNesting) {
            m_error = "nested deeper than " + std::to_string(kMaxJsonNesting) +
                      " arrays and objects";
            return false;
        }
        m_stack.push_back(Put(std::move(value)));
        return true;
    }
    bool Close() {
        m_stack.pop_back();
        return true;
    }

    const std::vector<std::string>& m_originals;
    std::vector<Json*> m_stack;
    std::string m_key;
};

// "at line 1, column 9: invalid literal (last read: '"root": s')" from the
// parser's message, with what it last read kept to printable ASCII.
std::string ParseErrorText(const std::string& what) {
    const size_t at = what.find("at line ");
    const size_t reason = what.find(" - ", at == std::string::npos ? 0 : at);
    if (at == std::string::npos || reason == std::string::npos)
        return what;
    const size_t colon = what.find(':', at);
    std::string text = what.substr(at, colon - at) + ": ";
    std::string rest = what.substr(reason + 3);
    const size_t last = rest.find("; last read: '");
    if (last == std::string::npos)
        return text + rest;
    std::string read = rest.substr(last + 14);
    if (!read.empty() && read.back() == '\'')
        read.pop_back();
    for (char& c : read)
        if ((unsigned char)c < 0x20 || (unsigned char)c >= 0x7F)
            c = '?';
    if (read.size() > 30)
        read = "..." + read.substr(read.size() - 30);
    return text + rest.substr(0, last) + " (last read: '" + read + "')";
}

std::string Scalar(const Json& value) {
    if (IsRawNumber(value))
        return RawNumberText(value);
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isnan(d))
            return "NaN";
        if (std::isinf(d))
            return d < 0 ? "-Infinity" : "Infinity";
    }
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void Write(std::string& out, const Json& value, int indent, int level) {
    const bool compact = indent < 0;
    const auto newline = [&](int depth) {
        if (!compact) {
            out += '\n';
            out.append((size_t)(indent * depth), ' ');
        }
    };
    if (value.is_object() && !value.empty()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            out += first ? "" : ",";
            first = false;
            newline(level + 1);
            out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
            out += compact ? ":" : ": ";
            Write(out, member, indent, level + 1);
        }
        newline(level);
        out += '}';
    } else if (value.is_array() && !value.empty()) {
        out += '[';
        for (size_t i = 0; i < value.size(); ++i) {
            out += i ? "," : "";
            newline(level + 1);
            Write(out, value[i], indent, level + 1);
        }
        newline(level);
        out += ']';
    } else if (value.is_object()) {
        out += "{}";
    } else if (value.is_array()) {
        out += "[]";
    } else {
        out += Scalar(value);
    }
}

}  // namespace

Json RawNumber(const std::string& text) {
    return Json::binary(std::vector<uint8_t>(text.begin(), text.end()), kRawNumberSubtype);
}

bool IsRawNumber(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kRawNumberSubtype;
}

std::string RawNumberText(const Json& value) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

bool IsNumber(const Json& value) { return value.is_number() || IsRawNumber(value); }

double NumberValue(const Json& value) {
    if (IsRawNumber(value))
        return std::strtod(RawNumberText(value).c_str(), nullptr);
    return value.is_number() ? value.get<double>() : std::nan("");
}

Json ParseJsonText(const std::string& text) {
    std::vector<std::string> originals;
    const std::string replaced = ReplaceExtensions(text, &originals);
    Builder builder(originals);
    const bool good = Json::sax_parse(replaced, &builder, nlohmann::detail::input_format_t::json,
                                      true);
    if (!good)
        throw FormError(builder.m_error.find("at line ") != std::string::npos
                            ? "not JSON " + ParseErrorText(builder.m_error)
                            : "not JSON: " + (builder.m_error.empty() ? "a syntax error" : builder.m_error));
    return std::move(builder.m_root);
}

std::string WriteJsonText(const Json& value, int indent) {
    std::string out;
    Write(out, value, indent, 0);
    return out;
}

}  // namespace cuemarktool
