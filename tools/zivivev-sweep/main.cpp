// zivivev-sweep [--model FILE] [--size WxH] [--distance NEAR:FAR:STEPS]
//               [--lod R1,R2,...|auto] [--target E] [--rotate-x DEG] [--rotate-y DEG]
//               [--csv FILE] [--plot FILE.png] [--x area|distance] [--json]
#include "tools/zivivev-sweep/sweep_options.h"
#include "tools/zivivev-sweep/sweep_run.h"

int main(int argc, char** argv) {
    SweepOptions options;
    if (const std::optional<int> exit = ParseSweepOptions(argc, argv, options)) return *exit;
    return RunSweep(options);
}
