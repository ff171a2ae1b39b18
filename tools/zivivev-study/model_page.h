// A model's own page (models/ID/index.html): its picture, the sweep's plot,
// every subset worst first, the levels of detail and the switch points, made
// of the tools' reports kept in its folder.
#pragma once

#include "tools/zivivev-study/study_table.h"

#include <string>

namespace zvstudy {

// The page for the model whose folder (DIR/models/ID) holds capture.json,
// sweep.json and conversion.json where the tools gave them.
std::string ModelPage(const StudyRow& row, const std::string& folder);
bool WriteModelPage(const std::string& folder, const StudyRow& row, std::string& error);

} // namespace zvstudy
