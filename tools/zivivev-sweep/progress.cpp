/*
 * Turns the count of finished steps into a progress display with an estimate of the time left. The
 * constructor fixes the start time and whether standard error is a terminal; Step works from both,
 * and Finish closes the line that Step leaves open.
 */
#include "tools/zivivev-sweep/progress.h"

#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

std::string Duration(double seconds) {
    // Rounds to the nearest second: 59.6 becomes 60 and prints as 1:00.
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

} // namespace

Progress::Progress(size_t steps)
    : Steps(steps), Terminal(isatty(STDERR_FILENO) == 1), Start(std::chrono::steady_clock::now()) {}

void Progress::Step(size_t done, size_t rows, double lod, double distance, const char* mode) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    // Mean time per finished step times the steps to go: 3 of 12 done in 6 s leaves 2 * 9 = 18 s.
    const double left = done ? elapsed / done * (Steps - done) : 0.0;
    if (Terminal) {
        constexpr int width = 30;
        const int filled = static_cast<int>(width * done / (Steps ? Steps : 1));
        std::string bar(filled, '#');
        bar.resize(width, '.');
        // The closing escape erases what a longer earlier line left behind.
        std::fprintf(stderr, "\r[%s] step %zu/%zu  rows %zu  %s left\x1b[K", bar.c_str(), done,
                     Steps, rows, Duration(left).c_str());
        BarShown = true;
    } else {
        std::fprintf(stderr,
                     "zivivev-sweep: step %zu/%zu (%slod %g, distance %g): %zu rows, %s left\n",
                     done, Steps, mode, lod, distance, rows, Duration(left).c_str());
    }
    std::fflush(stderr);
}

void Progress::Finish() {
    if (BarShown) std::fputc('\n', stderr);
    BarShown = false;
}
