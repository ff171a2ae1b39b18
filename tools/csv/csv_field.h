// A text as one CSV field, for the tools' tables.
#pragma once

#include <string>

namespace zvcsv {

// RFC 4180: a field with a comma, quote or line end is quoted, its quotes
// doubled.
inline std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

} // namespace zvcsv
