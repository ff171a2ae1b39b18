// The options an earlier study was made with (its table records them), read
// back so that a comparison can say when they differ.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zvstudy {

// Name and value of each option that changes a model's figures.
using OptionsRecord = std::vector<std::pair<std::string, std::string>>;

// The largest study table read (a merged library of many thousand models
// fits many times over).
inline constexpr uint64_t BaselineTableBytes = uint64_t(128) << 20;

// What a study folder's table recorded; nothing when it recorded none (an
// older study's) or cannot be read.
std::optional<OptionsRecord> ReadOptionsRecord(const std::string& studyFolder);

struct OptionDifference {
    std::string Name, Before, After;
};
std::vector<OptionDifference> CompareOptions(const OptionsRecord& before,
                                             const OptionsRecord& after);

} // namespace zvstudy
