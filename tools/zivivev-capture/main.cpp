// zivivev-capture [--size WxH] [--frames N] [--drag X0,Y0,X1,Y1] [--wheel N] [--model FILE]
//                 [--out FILE.png] [--json]
#include "capture.h"

int main(int argc, char** argv) {
    CaptureOptions options;
    if (const std::optional<int> exit = ParseCaptureOptions(argc, argv, options)) return *exit;
    return RunCapture(options);
}
