/*
 * Reads the options stored in a study's table and lists how two such records differ. Options are
 * matched by name, so their order in either record does not matter.
 */
#include "tools/zivivev-study/recorded_options.h"

#include "tools/zivivev-study/study_table.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace zvstudy {

std::optional<OptionsRecord> ReadOptionsRecord(const std::string& studyFolder) {
    StudyHeader header;
    std::vector<StudyRow> rows;
    std::string error;
    if (!ReadTable((fs::path(studyFolder) / "study.json").string(), BaselineTableBytes, header,
                   rows, error))
        return std::nullopt;
    return header.Options;
}

std::vector<OptionDifference> CompareOptions(const OptionsRecord& before,
                                             const OptionsRecord& after) {
    auto find = [](const OptionsRecord& record, const std::string& name) -> std::string {
        for (const auto& [n, v] : record)
            if (n == name) return v;
        // A text of its own, not an empty string, because an empty value is a recorded one and is
        // shown as "(default)".
        return "(not recorded)";
    };
    const auto shown = [](const std::string& value) {
        return value.empty() ? std::string("(default)") : value;
    };
    std::vector<OptionDifference> differences;
    for (const auto& [name, value] : after)
        if (find(before, name) != value)
            differences.push_back({name, shown(find(before, name)), shown(value)});
    // The first loop has handled every name in after, so this one adds just the names that after
    // lacks, and none is listed twice.
    for (const auto& [name, value] : before)
        if (find(after, name) == "(not recorded)")
            differences.push_back({name, shown(value), "(not recorded)"});
    return differences;
}

} // namespace zvstudy
