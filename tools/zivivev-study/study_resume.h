// Whether a model's earlier result still holds, and the result kept for a
// later run: the key is every file the model's conversion read (the model's
// own among them) by size, modification time and content hash, the files it
// looked for in vain still missing, the options and the tools with the
// effect they draw with.
#pragma once

#include "tools/zivivev-study/study_table.h"

#include <ctime>
#include <string>
#include <vector>

namespace zvstudy {

struct ResultInputs {
    std::vector<std::string> Read, Missing;
};

// The key; empty (with a reason) when a file read cannot be read now.
std::string ResultKey(const ResultInputs& inputs, const std::string& options,
                      const std::string& tools, std::string& error);

// Whether a file read was modified at or after `since`, or a missing one
// appeared: a result made meanwhile may hold either version, and is not kept.
bool ChangedSince(const ResultInputs& inputs, const timespec& since);

// The result kept in resultFile when its key is what the files, options and
// tools give now.
bool EarlierResult(const std::string& resultFile, const std::string& options,
                   const std::string& tools, StudyRow& row);

bool SaveResult(const std::string& resultFile, const std::string& key, const ResultInputs& inputs,
                const StudyRow& row, std::string& error);

} // namespace zvstudy
