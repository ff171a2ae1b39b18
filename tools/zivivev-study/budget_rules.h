// A budget: rules the studied models must keep, read from a TOML file of
// [[budget]] tables, each with the models it covers (globs over the path
// relative to the input) and its limits; and each rule checked against a
// comparison's models. Failing models are a rule of their own.
#pragma once

#include "tools/zivivev-study/study_comparison.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zvstudy {

struct BudgetRule {
    std::string Name;
    std::vector<std::string> Paths = {"**"};
    bool Subsets = false; // the limits hold for each subset too
    int Line = 0;         // of its table in the file
    std::optional<double> MinEfficiency, MaxOvershading, MaxCoverageChange, MaxEfficiencyDrop,
        MaxSwitchDistanceChange;
    std::optional<int64_t> MaxTriangles;

    bool Covers(const std::string& relativePath) const;
    // The limits in words, for reports: "min_efficiency 0.5, max_triangles 10000".
    std::string LimitsText() const;
};

struct Budget {
    std::string File;
    std::vector<BudgetRule> Rules;
};

// The built-in rule every budget has: a model that fails to be studied (with
// a baseline: that did not fail in it).
inline constexpr const char* FailedModelsRule = "failed-models";

// Reads and checks the whole file. False with one line, "FILE:LINE: KEY:
// what is wrong", on any fault.
bool LoadBudget(const std::string& file, Budget& budget, std::string& error);

// Globs: '*' and '?' within a folder name, [...] sets, '**' for any number of
// folders (a whole part of the path only).
bool ValidGlob(const std::string& glob, std::string& why);
bool GlobMatches(const std::string& glob, const std::string& path);

struct Breach {
    std::string Limit;  // the key, e.g. "min_efficiency"; "failed" for a failing model
    std::string Subset; // empty: the model itself
    double Value = 0, Bound = 0;
    double Excess = 0; // how far past the bound, relative: worst first
    std::string Message;
};

enum class CaseState { Held, Broken, Skipped };

struct RuleCase {
    const ModelChange* Model = nullptr;
    CaseState State = CaseState::Held;
    std::vector<Breach> Breaches;
    std::string Note; // why skipped, or what was checked
};

struct RuleResult {
    std::string Name, Description;
    int Line = 0;
    std::vector<RuleCase> Cases; // one per model the rule covers
    size_t Broken() const;
};

std::vector<RuleResult> CheckBudget(const Budget& budget, const Comparison& comparison);

struct BreachRef {
    const RuleResult* Rule;
    const RuleCase* Case;
    const Breach* What;
};
// Every breach of every rule, worst first (failing models, then by how far
// past its bound).
std::vector<BreachRef> WorstBreaches(const std::vector<RuleResult>& rules);

} // namespace zvstudy
