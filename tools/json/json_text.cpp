#include "tools/json/json_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zvjson {

namespace {

// The shortest "%.Ng" that reads back as the same double. For a number made
// by Number() this is the format's own text ("%.10g" of 29.84154339 stays
// that, where nlohmann's own shortest-digits search may give
// 29.841543389999998).
std::string FloatText(double value) {
    char text[32];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

void Write(const Json& value, std::string& out, size_t indent) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [name, item] : value.items()) {
            if (!first) out += ", ";
            first = false;
            out += Json(name).dump(-1, ' ', false, Json::error_handler_t::replace);
            out += ": ";
            Write(item, out, indent);
        }
        out += '}';
    } else if (value.is_array()) {
        const bool lines =
            !value.empty() &&
            std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_object(); });
        out += lines ? "[\n" : "[";
        for (size_t i = 0; i < value.size(); ++i) {
            if (lines) {
                out.append(indent + 2, ' ');
                Write(value[i], out, indent + 2);
                out += i + 1 < value.size() ? ",\n" : "\n";
            } else {
                if (i) out += ", ";
                Write(value[i], out, indent);
            }
        }
        if (lines) out.append(indent, ' ');
        out += ']';
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        out += std::isfinite(number) ? FloatText(number) : "null";
    } else {
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

} // namespace

Json NumberText(const std::string& text) {
    if (text.empty()) return nullptr;
    char* end = nullptr;
    if (text.find_first_of(".eEnN") == std::string::npos) {
        const long long whole = std::strtoll(text.c_str(), &end, 10);
        if (*end == 0 && text != "-0") return whole;
    }
    const double value = std::strtod(text.c_str(), &end);
    if (*end != 0 || !std::isfinite(value)) return nullptr;
    // Written back as the shortest text that reads as this double, which is
    // the format's own (at most 15 digits); a whole one without ".0".
    if (value == std::floor(value) && std::fabs(value) < 9.0e15)
        return static_cast<long long>(value);
    return value;
}

Json Number(const char* format, double value) {
    if (!std::isfinite(value)) return nullptr;
    return NumberText(FormatNumber(format, value));
}

const Json& Member(const Json& object, const char* name) {
    static const Json null;
    const Json* field = Field(object, name);
    return field ? *field : null;
}

std::optional<double> NumberOf(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

const std::string& TextOf(const Json& value) {
    static const std::string empty;
    return value.is_string() ? value.get_ref<const std::string&>() : empty;
}

const Json& ItemsOf(const Json& value) {
    static const Json none = Json::array();
    return value.is_array() ? value : none;
}

std::string Dump(const Json& value) {
    std::string out;
    Write(value, out, 0);
    return out;
}

bool Parse(const std::string& text, Json& value, std::string& error) {
    // Deeper than any file of ours or a model's: a hostile one is refused
    // before its nesting costs anything.
    constexpr int MaxDepth = 256;
    struct TooDeep {};
    try {
        value = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
            if (depth > MaxDepth) throw TooDeep{};
            return true;
        });
        return true;
    } catch (const TooDeep&) {
        error = "nested more than " + std::to_string(MaxDepth) + " deep";
    } catch (const Json::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, ...": the reason alone.
        error = e.what();
        const size_t tag = error.find("] ");
        if (error.rfind("[json.exception.", 0) == 0 && tag != std::string::npos)
            error.erase(0, tag + 2);
    }
    value = nullptr;
    return false;
}

} // namespace zvjson
