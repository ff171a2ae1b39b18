// The study's report page: one HTML file that works opened from disk, with
// nothing fetched from a network.
#pragma once

#include "tools/zivivev-study/study_table.h"

#include <string>
#include <vector>

namespace zvstudy {

// Text as HTML, for element content and quoted attribute values alike.
std::string HtmlEscape(const std::string& text);

// The page for rows: the summary with the efficiency distribution, the table
// (worst first, sortable by any column) with a thumbnail per model, and how
// the study was made (its options and slice). comparison: link the
// comparison page beside it.
std::string ReportPage(const std::vector<StudyRow>& rows, const std::string& title,
                       const StudyHeader& header, bool comparison = false);

// The models in page order: studied ones by rising efficiency, then the
// ones without an efficiency (failed, empty).
std::vector<StudyRow> WorstFirst(std::vector<StudyRow> rows);

} // namespace zvstudy
