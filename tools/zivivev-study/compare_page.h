// The comparison with the baseline as a page of its own beside the report
// (compare.html, opened from disk like it): the counts, and the changes
// sorted by size with the two start views side by side. The baseline's
// pictures are copied in, so the study folder stands alone.
#pragma once

#include "tools/zivivev-study/study_comparison.h"

#include <string>

namespace zvstudy {

inline constexpr const char* ComparisonPageFile = "compare.html";

bool WriteComparisonPage(const Comparison& comparison, const std::string& outFolder,
                         std::string& error);

} // namespace zvstudy
