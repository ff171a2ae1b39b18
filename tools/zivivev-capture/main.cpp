// zivivev-capture [--size WxH] [--frames N] [--drag X0,Y0,X1,Y1] [--wheel N] [--model FILE]
//                 [--out FILE.png] [--json]
#include "capture.h"

#include <cstdio>

int main(int argc, char** argv) {
    std::string error;
    std::optional<CaptureOptions> options = ParseCaptureOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "zivivev-capture: %s (try --help)\n", error.c_str());
        return 2;
    }
    if (options->Help) {
        std::fputs(CaptureUsage(), stdout);
        return 0;
    }
    return RunCapture(*options);
}
