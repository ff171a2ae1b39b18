// The study's options for a gate in a pipeline: the baseline to compare
// with, the budget to hold, and the reports for a CI system.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace zvstudy {

struct GateOptions {
    std::vector<std::string> Baselines; // --baseline, each an earlier study folder
    std::string BudgetFile;             // --budget FILE.toml
    std::string JunitFile, SarifFile, SummaryFile, MetricsFile;
    std::string SourceRoot = "."; // --source-root: what SARIF locations are relative to
    // --partial: the inputs are a part of the library (the changed files):
    // the baseline's other models are not "removed".
    bool Partial = false;

    bool Comparing() const { return !Baselines.empty(); }
    bool Any() const {
        return Comparing() || !BudgetFile.empty() || !JunitFile.empty() || !SarifFile.empty() ||
               !SummaryFile.empty() || !MetricsFile.empty();
    }
};

// The gate's options on the study's command line.
void AddGateOptions(CLI::App& app, GateOptions& gate);

} // namespace zvstudy
