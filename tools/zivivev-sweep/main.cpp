// zivivev-sweep [--model FILE] [--size WxH] [--distance NEAR:FAR:STEPS]
//               [--lod R1,R2,...|auto] [--target E] [--rotate-x DEG] [--rotate-y DEG]
//               [--csv FILE] [--plot FILE.png] [--x area|distance] [--json]
#include "tools/zivivev-sweep/sweep_options.h"
#include "tools/zivivev-sweep/sweep_run.h"

#include <cstdio>

int main(int argc, char** argv) {
    std::string error;
    std::optional<SweepOptions> options = ParseSweepOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "zivivev-sweep: %s (try --help)\n", error.c_str());
        return 2;
    }
    if (options->Help) {
        std::fputs(SweepUsage(), stdout);
        return 0;
    }
    return RunSweep(*options);
}
