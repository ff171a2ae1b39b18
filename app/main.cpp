// The Linux entry: hands over to wWinMain as Windows would, with this
// program's module handle and the default show command. With the live report
// on, SIGUSR1 prints the frames rendered so far.
#include "app/app.h"

#include "render/renderer.h"

#include <csignal>
#include <unistd.h>

namespace {

void ReportFrames(int) {
    // Only async-signal-safe calls here: format by hand, write(2).
    char line[64] = "zivivev: report: signal: frames ";
    size_t length = sizeof "zivivev: report: signal: frames " - 1;
    char digits[24];
    int count = 0;
    uint64_t frames = FramesRendered.load(std::memory_order_relaxed);
    do {
        digits[count++] = static_cast<char>('0' + frames % 10);
        frames /= 10;
    } while (frames != 0);
    while (count > 0)
        line[length++] = digits[--count];
    line[length++] = '\n';
    ssize_t ignored = write(STDERR_FILENO, line, length);
    (void)ignored;
}

} // namespace

int main(int, char**) {
    if (LiveReportEnabled()) std::signal(SIGUSR1, ReportFrames);
    // The program takes no arguments: the command line is ignored.
    static WCHAR commandLine[] = u"";
    return wWinMain(GetModuleHandleW(nullptr), nullptr, commandLine, SW_SHOWDEFAULT);
}
