#include "tools/zivivev-study/recorded_options.h"

#include "tools/zivivev-study/study_table.h"

#include <filesystem>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace zvstudy {

namespace {
const char* const RecordFile = "options.json";
}

OptionsRecord RecordOptions(const StudyOptions& o) {
    // An empty --up or --fit is the converter's own default.
    return {{"up", o.Up},   {"fit", o.Fit},      {"size", o.Size}, {"distance", o.Distance},
            {"lod", o.Lod}, {"target", o.Target}};
}

bool WriteOptionsRecord(const std::string& studyFolder, const OptionsRecord& record,
                        std::string& error) {
    nlohmann::ordered_json options = nlohmann::ordered_json::object();
    for (const auto& [name, value] : record)
        options[name] = value;
    return WriteFileAtomically(
        (fs::path(studyFolder) / RecordFile).string(),
        nlohmann::ordered_json{{"options", options}}.dump(
            2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
            "\n",
        error);
}

namespace {

// {"options": {NAME: VALUE or null}} of a file; nothing when it has none.
std::optional<OptionsRecord> OptionsOf(const std::string& file) {
    std::string text;
    if (!ReadWholeFile(file, text)) return std::nullopt;
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("options") ||
        !json["options"].is_object())
        return std::nullopt;
    OptionsRecord record;
    for (const auto& [name, value] : json["options"].items())
        record.emplace_back(
            name, value.is_string() ? value.get<std::string>()
                  : value.is_null() ? std::string()
                                    : value.dump(-1, ' ', false,
                                                 nlohmann::ordered_json::error_handler_t::replace));
    return record;
}

} // namespace

std::optional<OptionsRecord> ReadOptionsRecord(const std::string& studyFolder) {
    // The table's own record where it has one, else the study's record beside it.
    if (std::optional<OptionsRecord> record =
            OptionsOf((fs::path(studyFolder) / "study.json").string()))
        return record;
    return OptionsOf((fs::path(studyFolder) / RecordFile).string());
}

std::vector<OptionDifference> CompareOptions(const OptionsRecord& before,
                                             const OptionsRecord& after) {
    auto find = [](const OptionsRecord& record, const std::string& name) -> std::string {
        for (const auto& [n, v] : record)
            if (n == name) return v;
        return "(not recorded)";
    };
    const auto shown = [](const std::string& value) {
        return value.empty() ? std::string("(default)") : value;
    };
    std::vector<OptionDifference> differences;
    for (const auto& [name, value] : after)
        if (find(before, name) != value)
            differences.push_back({name, shown(find(before, name)), shown(value)});
    for (const auto& [name, value] : before)
        if (find(after, name) == "(not recorded)")
            differences.push_back({name, shown(value), "(not recorded)"});
    return differences;
}

} // namespace zvstudy
