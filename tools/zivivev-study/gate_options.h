// The study's options for a gate in a pipeline: the baseline to compare
// with, the budget to hold, and the reports for a CI system.
#pragma once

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

// Whether option is one of the gate's (each takes a value).
bool IsGateOption(const std::string& option);
// Sets it; false with the reason on a bad value.
bool SetGateOption(GateOptions& gate, const std::string& option, const std::string& value,
                   std::string& error);

} // namespace zvstudy
