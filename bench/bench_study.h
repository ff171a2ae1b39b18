// The study and the sweep on every core against one worker: wall times of
// whole runs of the tools, as the bench table's rows.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zvbench {

struct ParallelRow {
    std::string Group, Case, Figure;
    double Value = 0.0;
    std::string Unit;
    std::string Goal = ""; // empty: none (the initializer lets rows leave it out)
    bool GoalMet = true;
};

// runDir: the built tools; work: a folder for the models and outputs;
// study, sweep: which of the two to run; the sweep's figures are medians of
// sweepRuns runs of each. Failures get one line each.
std::vector<ParallelRow> ParallelRows(const std::filesystem::path& runDir,
                                      const std::filesystem::path& work, bool study, bool sweep,
                                      int sweepRuns, std::vector<std::string>& failures);

} // namespace zvbench
