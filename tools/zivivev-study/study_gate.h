// The study as a gate in a pipeline: before any model the budget is read and
// the baselines checked; after the table, the comparison, the rules and the
// reports, and the exit status that says whether every rule held.
#pragma once

#include "tools/zivivev-study/budget_rules.h"
#include "tools/zivivev-study/study_options.h"

#include <string>
#include <vector>

namespace zvstudy {

struct GatePlan {
    bool Budgeted = false;
    Budget Rules;
};

// False with one line (the budget file's fault with its line and key, or a
// baseline that holds no study): exit status 2, before any model.
bool PrepareGate(const StudyOptions& options, GatePlan& plan, std::string& error);

// The exit status a gate adds to a study that ran.
inline constexpr int ExitRuleBroken = 4;

// Writes compare.csv, compare.json and compare.html (with a baseline) and
// each report asked for. Returns 0 when every rule held, ExitRuleBroken when
// one broke (every report still written), 1 when an output cannot be
// written. shardOnly: this study is one shard of a library.
int FinishGate(const StudyOptions& options, const GatePlan& plan, const std::vector<StudyRow>& rows,
               bool shardOnly);

} // namespace zvstudy
