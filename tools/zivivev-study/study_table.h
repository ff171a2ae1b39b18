// The study's table: one row per model, its columns, and the table written
// as CSV and JSON and read back from JSON (for resumed runs and merges).
#pragma once

#include "tools/json/json_text.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zvstudy {

enum class ColumnKind { Text, Count, Real };

struct Column {
    const char* Name;
    ColumnKind Kind;
    bool Timing;       // differs from run to run (times, memory)
    const char* Title; // the report page's heading
};

const std::vector<Column>& StudyColumns();

// A row's values as text by column name; a missing or empty value is empty
// in CSV and null in JSON.
using StudyRow = std::map<std::string, std::string>;
// A row's value, empty when the row has none (without adding it).
const std::string& Cell(const StudyRow& row, const char* name);

// A number in its column's form: counts whole, the rest with 6 digits, so a
// value read back from JSON prints as it was written.
std::string FormatValue(ColumnKind kind, double value);

// How a table was made: the options that change results (name, value as
// given), its slice of the models, and whether every model of that slice was
// studied (false after Ctrl-C).
struct StudyHeader {
    std::vector<std::pair<std::string, std::string>> Options;
    int ShardIndex = 1, ShardCount = 1;
    bool Complete = true;
};

// The options as one line for people: "size 64x64, distance 8:32:2, ...",
// those not given left out.
std::string OptionsText(const StudyHeader& header);

std::string TableCsv(const std::vector<StudyRow>& rows);
std::string TableJson(const StudyHeader& header, const std::vector<StudyRow>& rows);
zvjson::Json RowJson(const StudyRow& row);
StudyRow RowFromJson(const zvjson::Json& value);
// The header and rows of a study.json (a regular file of at most maxBytes);
// false with a reason, also when it records no options (an older study's).
bool ReadTable(const std::string& path, uint64_t maxBytes, StudyHeader& header,
               std::vector<StudyRow>& rows, std::string& error);

// Writes text under a temporary name and renames it into place.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error);
bool ReadWholeFile(const std::string& path, std::string& text);

} // namespace zvstudy
