// The options a study was made with, recorded in its folder and read back
// from an earlier one, so that a comparison can say when they differ.
#pragma once

#include "tools/zivivev-study/study_options.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zvstudy {

// Name and value of each option that changes a model's figures.
using OptionsRecord = std::vector<std::pair<std::string, std::string>>;

OptionsRecord RecordOptions(const StudyOptions& options);
bool WriteOptionsRecord(const std::string& studyFolder, const OptionsRecord& record,
                        std::string& error);
// What a study folder recorded; nothing when it recorded none (older
// studies) or cannot be read.
std::optional<OptionsRecord> ReadOptionsRecord(const std::string& studyFolder);

struct OptionDifference {
    std::string Name, Before, After;
};
std::vector<OptionDifference> CompareOptions(const OptionsRecord& before,
                                             const OptionsRecord& after);

} // namespace zvstudy
