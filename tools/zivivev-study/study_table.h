// The study's table: one row per model, its columns, and the table written
// as CSV and JSON and read back from JSON (for resumed runs and merges).
#pragma once

#include "tools/zivivev-study/json_value.h"

#include <map>
#include <string>
#include <vector>

namespace zvstudy {

enum class ColumnKind { Text, Count, Real };

struct Column {
    const char* Name;
    ColumnKind Kind;
    bool Timing; // differs from run to run (times, memory)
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

std::string TableCsv(const std::vector<StudyRow>& rows);
std::string TableJson(const std::vector<StudyRow>& rows);
std::string RowJson(const StudyRow& row);
StudyRow RowFromJson(const JsonValue& value);
// The rows of a study.json; false with a reason.
bool ReadTable(const std::string& path, std::vector<StudyRow>& rows, std::string& error);

// Writes text under a temporary name and renames it into place.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error);
bool ReadWholeFile(const std::string& path, std::string& text);

} // namespace zvstudy
