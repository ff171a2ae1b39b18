// The study: the models found, earlier results reused, the rest studied by
// workers at once, the table and the page written (also after Ctrl-C).
#pragma once

#include "tools/zivivev-study/study_gate.h"
#include "tools/zivivev-study/study_options.h"
#include "tools/zivivev-study/study_table.h"

#include <string>
#include <vector>

namespace zvstudy {

// Returns the exit code: 0 (failed models included, unless the budget's rule
// for them broke), 4 when a rule of the gate broke, 1 when the study itself
// could not run, 130 when interrupted.
int RunStudy(const StudyOptions& options, const GatePlan& gate);

// study.csv, study.json and index.html in out, the rows by path; comparison:
// the page links the comparison page beside it.
bool WriteOutputs(const std::string& out, const StudyHeader& header, std::vector<StudyRow> rows,
                  bool comparison, std::string& error);
// "N models, F failed, E empty".
std::string SummaryLine(const std::vector<StudyRow>& rows);

} // namespace zvstudy
