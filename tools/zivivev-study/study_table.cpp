/*
 * Turns the study's rows and header into CSV and JSON text, reads the JSON back, and writes files
 * by replacing them whole. One column list drives both directions: it sets the order of the CSV
 * cells, the members a JSON row gets, and whether a value read back is taken as text or as a
 * number. Row keys that are not in that list reach neither output. Between the two, a value stays
 * text in a StudyRow, and a number is put in its column's form again on reading. ReadTable leaves
 * the caller's header and rows alone until the whole document has passed its checks.
 */
#include "tools/zivivev-study/study_table.h"

#include "tools/csv/csv_field.h"
#include "tools/json/json_text.h"
#include "tools/sdkmesh-convert/model_files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace zvstudy {

// The order here is the order of the CSV's cells, and a name is also the key in StudyRow and in
// JSON. Renaming a column therefore makes RowFromJson pass over the values saved under the old
// name.
const std::vector<Column>& StudyColumns() {
    // Built once, on the first call, so references to the list and its columns stay valid for the
    // rest of the run.
    static const std::vector<Column> columns = {
        {"id", ColumnKind::Text, false, "ID"},
        {"path", ColumnKind::Text, false, "Model"},
        {"relative_path", ColumnKind::Text, false, "Path in its input"},
        {"format", ColumnKind::Text, false, "Format"},
        {"status", ColumnKind::Text, false, "Status"},
        {"reason", ColumnKind::Text, false, "Reason"},
        {"triangles", ColumnKind::Count, false, "Triangles"},
        {"subsets", ColumnKind::Count, false, "Subsets"},
        {"materials", ColumnKind::Count, false, "Materials"},
        {"textures_found", ColumnKind::Count, false, "Textures found"},
        {"textures_unreadable", ColumnKind::Count, false, "Textures unreadable"},
        {"textures_missing", ColumnKind::Count, false, "Textures missing"},
        {"alpha_tested_materials", ColumnKind::Count, false, "Alpha-tested materials"},
        {"two_sided_materials", ColumnKind::Count, false, "Two-sided materials"},
        {"convert_ms", ColumnKind::Real, true, "Conversion ms"},
        {"load_ms", ColumnKind::Real, true, "Load ms"},
        {"first_frame_ms", ColumnKind::Real, true, "First frame ms"},
        {"peak_memory_mb", ColumnKind::Real, true, "Peak memory MB"},
        {"efficiency", ColumnKind::Real, false, "Efficiency"},
        {"overshading", ColumnKind::Real, false, "Overshading"},
        {"quad_invocations", ColumnKind::Count, false, "Quad invocations"},
        {"live_pixels", ColumnKind::Count, false, "Live pixels"},
        // 4 x quad invocations - live pixels: the lanes shaded for nothing.
        {"wasted_lanes", ColumnKind::Count, false, "Wasted lanes"},
        {"discarded_share", ColumnKind::Real, false, "Discarded share"},
        {"back_face_share", ColumnKind::Real, false, "Back-face share"},
        {"msaa", ColumnKind::Count, false, "Samples"},
        {"shading", ColumnKind::Text, false, "Shading"},
        {"live_samples", ColumnKind::Count, false, "Live samples"},
        // Of those, the samples of lanes that discarded: the sample efficiency counts the rest.
        {"discarded_samples", ColumnKind::Count, false, "Discarded samples"},
        {"sample_efficiency", ColumnKind::Real, false, "Sample efficiency"},
        {"distance_at_target", ColumnKind::Real, false, "Distance at target"},
        {"worst_subset", ColumnKind::Text, false, "Worst subset"},
        {"worst_subset_waste_share", ColumnKind::Real, false, "Its waste share"},
        {"switch_distances", ColumnKind::Text, false, "Advised switches"},
        {"advice", ColumnKind::Text, false, "Level-of-detail advice"},
        {"picture", ColumnKind::Text, false, "Picture"},
        {"bare_picture", ColumnKind::Text, false, "Bare picture"},
        {"thumbnail", ColumnKind::Text, false, "Thumbnail"},
        {"page", ColumnKind::Text, false, "Model page"},
        {"plot", ColumnKind::Text, false, "Plot"},
        {"sweep_csv", ColumnKind::Text, false, "Sweep CSV"},
    };
    return columns;
}

// Count turns 1234567 into "1234567", where six significant digits would give "1.23457e+06"; Real
// turns 0.12345678 into "0.123457".
std::string FormatValue(ColumnKind kind, double value) {
    return zvjson::FormatNumber(kind == ColumnKind::Count ? "%.0f" : "%.6g", value);
}

// The shared empty string lets a reference be returned for a missing name too. A reference to a
// found value lasts only as long as the row keeps that entry.
const std::string& Cell(const StudyRow& row, const char* name) {
    static const std::string empty;
    const auto it = row.find(name);
    return it == row.end() ? empty : it->second;
}

std::string TableCsv(const std::vector<StudyRow>& rows) {
    std::string out;
    for (const Column& c : StudyColumns()) out += (out.empty() ? "" : ",") + std::string(c.Name);
    out += "\n";
    for (const StudyRow& row : rows) {
        // A flag rather than a test for empty text as in the heading: out already holds the
        // heading line by now, and a row's first cell may itself be empty.
        bool first = true;
        for (const Column& c : StudyColumns()) {
            if (!first) out += ",";
            first = false;
            out += zvcsv::CsvField(Cell(row, c.Name));
        }
        out += "\n";
    }
    return out;
}

zvjson::Json RowJson(const StudyRow& row) {
    zvjson::Json out = zvjson::Json::object();
    for (const Column& c : StudyColumns()) {
        const std::string& v = Cell(row, c.Name);
        // Emptiness is tested before the kind, so a missing number becomes null and never reaches
        // NumberText.
        out[c.Name] = v.empty()                    ? zvjson::Json()
                      : c.Kind == ColumnKind::Text ? zvjson::Json(v)
                                                   : zvjson::NumberText(v);
    }
    return out;
}

// The separator depends on text and not on the position, so an option left out at the start leaves
// no stray comma.
std::string OptionsText(const StudyHeader& header) {
    std::string text;
    for (const auto& [name, value] : header.Options)
        if (!value.empty()) text += (text.empty() ? "" : ", ") + name + " " + value;
    return text;
}

std::string TableJson(const StudyHeader& header, const std::vector<StudyRow>& rows) {
    zvjson::Json table;
    zvjson::Json& options = table["options"] = zvjson::Json::object();
    for (const auto& [name, value] : header.Options)
        options[name] = value.empty() ? zvjson::Json() : zvjson::Json(value);
    table["shard"] = {{"index", header.ShardIndex}, {"count", header.ShardCount}};
    table["complete"] = header.Complete;
    table["models"] = zvjson::Json::array();
    for (const StudyRow& row : rows)
        table["models"].push_back(RowJson(row));
    return zvjson::Dump(table) + "\n";
}

// Walks the columns and not the JSON's members, so unknown members are dropped. A value that is
// absent, or a number column that holds no number, adds no entry to the row, which Cell then
// reports as empty.
StudyRow RowFromJson(const zvjson::Json& value) {
    StudyRow row;
    for (const Column& c : StudyColumns()) {
        const zvjson::Json& v = zvjson::Member(value, c.Name);
        if (c.Kind == ColumnKind::Text) {
            if (!zvjson::TextOf(v).empty()) row[c.Name] = zvjson::TextOf(v);
        } else if (const std::optional<double> n = zvjson::NumberOf(v)) {
            row[c.Name] = FormatValue(c.Kind, *n);
        }
    }
    return row;
}

// An empty file counts as read: copying no characters sets the fail state of s, not of in, and
// only in is tested.
bool ReadWholeFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    return !in.bad();
}

bool ReadTable(const std::string& path, uint64_t maxBytes, StudyHeader& header,
               std::vector<StudyRow>& rows, std::string& error) {
    std::string text, reason;
    if (!objconvert::ReadBoundedFile(path, maxBytes, text, reason)) {
        error = "cannot read " + path + ": " + reason;
        return false;
    }
    zvjson::Json table;
    if (!zvjson::Parse(text, table, error)) {
        error = path + ": " + error;
        return false;
    }
    // The parsed table no longer needs the source text; clear() alone would keep its memory while
    // the rows are built.
    text.clear();
    text.shrink_to_fit();
    if (!zvjson::Member(table, "models").is_array()) {
        error = path + ": no \"models\" array";
        return false;
    }
    const zvjson::Json& options = zvjson::Member(table, "options");
    const zvjson::Json& shard = zvjson::Member(table, "shard");
    const std::optional<double> index = zvjson::NumberOf(zvjson::Member(shard, "index")),
                                count = zvjson::NumberOf(zvjson::Member(shard, "count"));
    // The range tests come before the casts because converting a double too large for int is
    // undefined. Slice 2 of 4 passes; 0 of 4 and 5 of 4 fail on range, and 1.5 of 4 fails because
    // the cast gives 1.
    if (!options.is_object() || !index || !count || *count < 1 ||
        *count > 1e6 || *index < 1 || *index > *count || *index != static_cast<int>(*index) ||
        *count != static_cast<int>(*count)) {
        error = path + ": records no options or slice (made by an older study: study it again)";
        return false;
    }
    // Nothing below returns false, so a caller that gets false still has its former header and
    // rows.
    header = StudyHeader{};
    for (const auto& [name, value] : options.items())
        header.Options.emplace_back(name, zvjson::TextOf(value));
    header.ShardIndex = static_cast<int>(*index);
    header.ShardCount = static_cast<int>(*count);
    // A missing or non-boolean member counts as not complete; the type is tested before the value
    // is taken.
    header.Complete = zvjson::Member(table, "complete").is_boolean() &&
                      zvjson::Member(table, "complete").get<bool>();
    rows.clear();
    for (const zvjson::Json& item : zvjson::Member(table, "models"))
        rows.push_back(RowFromJson(item));
    return true;
}

// The temporary file lies beside the target so that the rename stays within one file system and
// replaces the old file in one step. Its name differs by process, not by thread, so two threads
// must not write the same path at once.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error) {
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    FILE* file = std::fopen(temporary.c_str(), "wb");
    bool ok = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Kept now because fclose may change errno before the message is made; after a failed rename
    // the current errno is used instead.
    const int writeErrno = errno;
    if (file && std::fclose(file) != 0) ok = false;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    error = "cannot write " + path + ": " + std::strerror(ok ? errno : writeErrno);
    std::remove(temporary.c_str());
    return false;
}

} // namespace zvstudy
