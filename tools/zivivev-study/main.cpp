// zivivev-study INPUT... --out DIR [options] | --merge DIR... --out DIR
#include "tools/zivivev-study/study_gate.h"
#include "tools/zivivev-study/study_merge.h"
#include "tools/zivivev-study/study_options.h"
#include "tools/zivivev-study/study_run.h"

#include <cstdio>

int main(int argc, char** argv) {
    zvstudy::StudyOptions options;
    if (const std::optional<int> exit = zvstudy::ParseStudyOptions(argc, argv, options))
        return *exit;
    // A bad budget or baseline is found before any model is studied.
    std::string error;
    zvstudy::GatePlan gate;
    if (!zvstudy::PrepareGate(options, gate, error)) {
        std::fprintf(stderr, "zivivev-study: %s\n", error.c_str());
        return 2;
    }
    return options.MergeFolders.empty() ? zvstudy::RunStudy(options, gate)
                                        : zvstudy::MergeStudies(options, gate);
}
