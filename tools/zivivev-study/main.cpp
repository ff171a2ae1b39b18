// zivivev-study INPUT... --out DIR [options] | --merge DIR... --out DIR
#include "tools/zivivev-study/study_merge.h"
#include "tools/zivivev-study/study_options.h"
#include "tools/zivivev-study/study_run.h"

#include <cstdio>

int main(int argc, char** argv) {
    std::string error;
    const std::optional<zvstudy::StudyOptions> options = zvstudy::ParseStudyOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "zivivev-study: %s (try --help)\n", error.c_str());
        return 2;
    }
    if (options->Help) return std::fputs(zvstudy::StudyUsage(), stdout) < 0;
    return options->MergeFolders.empty() ? zvstudy::RunStudy(*options) : zvstudy::MergeStudies(*options);
}
