// One model studied: converted, captured at the start view with its
// subsets, swept over distances and levels of detail, each step a tool run
// in a child process of its own; the results become the model's row.
#pragma once

#include "tools/zivivev-study/study_options.h"
#include "tools/zivivev-study/study_resume.h"
#include "tools/zivivev-study/study_table.h"

#include <atomic>
#include <string>
#include <vector>

namespace zvstudy {

// What the study needs to know about the tools beside it, found once.
struct ToolSet {
    std::string Folder; // the tools and Zivivev.fx
    std::string Prepare, Capture, Sweep, Converter;
    // Options this build of the tools has (they came at different times).
    bool ConverterReport = false, CaptureBySubset = false, CaptureCoverage = false,
         CaptureBare = false, SweepTarget = false, SweepLodAuto = false, SweepDistanceAxis = false,
         SweepMultisampling = false;
    std::string Version; // changes when any tool is rebuilt or the effect is edited

    // Looks beside the running executable; false with a reason. The tools'
    // --help runs end when stop becomes true.
    bool Find(const std::atomic<bool>& stop, std::string& error);
    // The sweep's options as the sweep reads them, once before any model:
    // false with the sweep's own one-line reason.
    bool CheckOptions(const StudyOptions& options, const std::atomic<bool>& stop,
                      std::string& error) const;
};

struct ModelTask {
    std::string Path; // absolute
    std::string Id;
    std::string Folder;       // DIR/models/ID
    std::string RelativePath; // below its input
};

enum class StudyOutcome {
    Done,    // the row is the model's result
    Retry,   // the row says why it failed, but the cause was outside the
             // model (a time limit, the system killing a tool, a stop signal
             // from outside, a file edited while it was read): a later run
             // tries again rather than reusing it
    Stopped, // stop cut the work short: the row is no result
};

// Fills row (status "ok", "empty" or "failed" with the reason) and inputs
// (the model's file and what its conversion read and looked for).
StudyOutcome StudyModel(const ToolSet& tools, const StudyOptions& options, int lpThreads,
                        const ModelTask& task, const std::atomic<bool>& stop, StudyRow& row,
                        ResultInputs& inputs);

} // namespace zvstudy
