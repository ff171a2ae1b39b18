// zivivev-study INPUT... --out DIR [options] | --merge DIR... --out DIR
#include "tools/zivivev-study/study_merge.h"
#include "tools/zivivev-study/study_options.h"
#include "tools/zivivev-study/study_run.h"

int main(int argc, char** argv) {
    zvstudy::StudyOptions options;
    if (const std::optional<int> exit = zvstudy::ParseStudyOptions(argc, argv, options))
        return *exit;
    return options.MergeFolders.empty() ? zvstudy::RunStudy(options)
                                        : zvstudy::MergeStudies(options);
}
