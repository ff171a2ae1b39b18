// One study against an earlier one (its baseline): the models matched by
// their path relative to their input, each model's and each subset's figures
// before and after, the start view's coverage change, and the options the
// two were made with. Also, without a baseline, the figures of the models
// studied, which the budget's rules read.
#pragma once

#include "tools/zivivev-study/recorded_options.h"
#include "tools/zivivev-study/study_table.h"

#include <optional>
#include <string>
#include <vector>

namespace zvstudy {

struct SubsetFigures {
    std::string Name;
    std::optional<double> Triangles, Efficiency, Overshading, WastedLanes;
};

// One side of a model: its row and what its folder holds.
struct ModelFigures {
    bool Present = false;
    StudyRow Row;
    std::string StudyFolder; // the study it belongs to
    std::optional<double> WastedLanes;
    std::vector<SubsetFigures> Subsets; // empty when the capture gave none

    std::optional<double> Number(const char* column) const;
    bool Failed() const { return Present && Cell(Row, "status") == "failed"; }
};

// How a model changed. The figures are exact counts of a deterministic
// frame, so any difference is a real one: "same" means equal as recorded
// (six significant digits); timings are never judged.
enum class Change { Added, Removed, NewlyFailing, Fixed, StillFailing, Better, Worse, Same };
const char* ChangeName(Change change);

struct SubsetChange {
    std::string Name;
    std::optional<SubsetFigures> Before, After;
};

struct ModelChange {
    std::string Key; // the path relative to its input
    ModelFigures Before, After;
    Change Kind = Change::Same;
    std::optional<double> EfficiencyChange; // after - before
    std::optional<double> CoverageChange;   // share of quads covered in one run only
    std::optional<double> SwitchChange;     // largest relative change of a switch distance
    std::vector<SubsetChange> Subsets;
};

struct Comparison {
    std::vector<std::string> Baselines; // empty: no baseline, Before never present
    bool OptionsRecorded = false;       // both studies recorded theirs
    std::vector<OptionDifference> OptionDifferences;
    bool ShardOnly = false; // a part of the library: the baseline's other models are not "removed"
    std::vector<ModelChange> Models; // by key
    std::vector<std::string> Warnings;

    size_t Count(Change change) const;
};

// The models of the study in folder (its rows) against the baselines' (their
// study.json and model folders). False with a one-line reason when a baseline
// cannot be read.
bool CompareStudies(const std::string& folder, const std::vector<StudyRow>& rows,
                    const OptionsRecord& options, const std::vector<std::string>& baselines,
                    bool shardOnly, Comparison& comparison, std::string& error);

// The largest relative change of an advised switch's distance, matched by
// its pair of levels ("1 -> 0.5 at 19.9"; in older tables by order); a
// switch that came or went counts as a whole change (1).
std::optional<double> SwitchDistanceChange(const std::string& before, const std::string& after);

// Whether a baseline folder holds a study; false with a reason.
bool CheckBaseline(const std::string& folder, std::string& error);

// The changes worst first: status changes, then by the size of the
// efficiency change, then the coverage change.
std::vector<const ModelChange*> BySize(const Comparison& comparison);

std::string ComparisonCsv(const Comparison& comparison);
std::string ComparisonJson(const Comparison& comparison);

// Whether id is one the study makes (a folder name under models/): a
// hand-edited table names no other folder.
bool PlainId(const std::string& id);

// Parses a study's number text; nothing for empty or bad text.
std::optional<double> ParseNumber(const std::string& text);

} // namespace zvstudy
