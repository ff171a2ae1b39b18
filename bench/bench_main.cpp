// zivivev-bench: timing runs of the program's own start-up, frame and model
// load on the device it gets, each measured in a fresh child process (the
// renderer is one process-wide record), every figure the median of repeated
// runs. The driver prints one table and writes it as JSON.
//
//   zivivev-bench --run-dir DIR [--json FILE] [--runs N] [--frames N] [--only GROUP]
//   (GROUP: frame, triangles, "client size", sweep, start-up, "model load", subsets,
//   "peak memory", jobs, page)
//
// The child modes (run by the driver in a prepared folder):
//   zivivev-bench frame --size N --frames F
//   zivivev-bench sweep --size N --frames F
//   zivivev-bench startup [--no-compiles]
//   zivivev-bench load --file NAME --layout VOFF,VBYTES,IOFF,IBYTES --repeats R
//   zivivev-bench decode --file IMAGE --repeats R
#include "bench/bench_child.h"
#include "bench/bench_driver.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "frame") == 0) return zvbench::FrameChild(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "sweep") == 0) return zvbench::SweepChild(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "startup") == 0) return zvbench::StartupChild(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "load") == 0) return zvbench::LoadChild(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "decode") == 0) return zvbench::DecodeChild(argc, argv);
    return zvbench::Driver(argc, argv);
}
