// The study's report page: index.html, which works opened from disk with
// nothing fetched from a network, and its data, study-data.js, a script
// file beside it (a page opened from disk may load scripts, not JSON).
#pragma once

#include "tools/zivivev-study/page_text.h"
#include "tools/zivivev-study/study_table.h"

#include <string>
#include <vector>

namespace zvstudy {

// The page: the summary, how the study was made (its options and slice),
// the filters and the table the script fills in. comparison: link the
// comparison page beside it.
std::string ReportPage(const std::vector<StudyRow>& rows, const std::string& title,
                       const StudyHeader& header, bool comparison = false);

// Every row as the page's script reads it.
std::string ReportData(const std::vector<StudyRow>& rows);

// The models in the page's first order: by wasted lanes at the start view,
// most first, then those without a figure (empty, failed), by path.
std::vector<StudyRow> MostWastefulFirst(std::vector<StudyRow> rows);

} // namespace zvstudy
