// The study: the models found, earlier results reused, the rest studied by
// workers at once, the table and the page written (also after Ctrl-C); and
// the merge of shard folders.
#pragma once

#include "tools/zivivev-study/study_gate.h"
#include "tools/zivivev-study/study_options.h"

namespace zvstudy {

// Returns the exit code: 0 (failed models included, unless the budget's rule
// for them broke), 4 when a rule of the gate broke, 1 when the study itself
// could not run, 130 when interrupted.
int RunStudy(const StudyOptions& options, const GatePlan& gate);
int MergeStudies(const StudyOptions& options, const GatePlan& gate);

} // namespace zvstudy
