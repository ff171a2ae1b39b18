// The study's command line.
#pragma once

#include "tools/zivivev-study/gate_options.h"

#include <optional>
#include <string>
#include <vector>
#include <utility>

namespace zvstudy {

struct StudyOptions {
    std::vector<std::string> Inputs; // files, folders, @LIST files
    std::string OutFolder;
    std::vector<std::string> MergeFolders; // --merge: shard folders to join
    // Passed on to the tools.
    std::string Up;        // --up y|z, empty: the converter's default
    std::string AlphaTest; // --alpha-test auto|off|CUTOFF, empty: the converter's default
    std::string TwoSided;  // --two-sided auto|off, empty: the converter's default
    std::string Fit;       // --fit SIZE, empty: the default fit
    std::string Size = "1024x1024";
    std::string Distance = "4:256:25";
    std::string Lod = "auto";
    std::string Target = "0.5";
    std::string Msaa = "1";        // --msaa 1|4 for the capture and the sweep
    std::string Shading = "pixel"; // --shading pixel|sample
    int Jobs = 0;      // 0: the measured default
    int LpThreads = 0; // 0: the measured default
    int ShardIndex = 1, ShardCount = 1;
    int TimeoutSeconds = 600; // per tool run
    bool Force = false;
    GateOptions Gate; // baseline, budget and reports
};

// Parses argv into options. An exit status when the study should not run:
// 0 after --help, 2 after a bad option (one line on stderr says which).
std::optional<int> ParseStudyOptions(int argc, char** argv, StudyOptions& options);

// The worker count and the CPU driver's threads per worker when not given:
// from the CPUs this process may use (affinity and control group quota).
int DefaultJobs();
int DefaultLpThreads(int jobs);

// The options that change a model's results, by name, as given: recorded in
// the table and the page, compared on a merge, and part of the key that
// decides whether an earlier result is reused. An option that changes
// results joins here.
std::vector<std::pair<std::string, std::string>> RecordedOptions(const StudyOptions& options);
// The same as one text.
std::string ResultOptions(const StudyOptions& options);

} // namespace zvstudy
