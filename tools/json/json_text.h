// The tools' JSON: values built and read with nlohmann-json, numbers as the
// tools print them, written in one layout.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>

namespace zvjson {

// Objects keep their fields in the order they are set.
using Json = nlohmann::ordered_json;

// A number as text through a printf format, for the tools' JSON, CSV and
// tables alike.
inline std::string FormatNumber(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A number that is written as the printf format gives it ("%.6g": 0.293267,
// 4 rather than 4.0); a whole one as an integer, so that one of a million or
// more is written in full rather than as 1e+06. Not finite: null.
Json Number(const char* format, double value);
// The same from a number's text already made (a table's cell); null when the
// text is no number.
Json NumberText(const std::string& text);

// The layout of every file and report: ", " and ": " between items (as
// Python's json module writes), the items of an array of objects one a line
// (indented by two), everything else on one line. Text that is not UTF-8 (a
// file name may hold any bytes) gets U+FFFD in place of each bad sequence.
std::string Dump(const Json& value);

// The whole text as one value; false with a one-line reason on bad JSON.
bool Parse(const std::string& text, Json& value, std::string& error);

// Reading another tool's output, where a field may be missing or of another
// type (an older tool's): missing reads as null, "", no number, no items.
// The field of an object, or nullptr when it is missing or this is no object.
inline const Json* Field(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}
// The field of an object, null when it is missing.
const Json& Member(const Json& object, const char* name);
std::optional<double> NumberOf(const Json& value);
// The text, or "" when this is no string.
const std::string& TextOf(const Json& value);
// The array, or an empty one when this is none.
const Json& ItemsOf(const Json& value);

} // namespace zvjson
