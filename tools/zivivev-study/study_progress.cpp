/*
 * Draws the bar on standard error and estimates the time left from the mean time per finished
 * model since construction.
 */
#include "tools/zivivev-study/study_progress.h"

#include <cstdio>

#include <unistd.h>

namespace zvstudy {

StudyProgress::StudyProgress(size_t models)
    : Models(models), Terminal(isatty(STDERR_FILENO) != 0),
      Start(std::chrono::steady_clock::now()) {}

void StudyProgress::Done(size_t done, size_t failures) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    // With 10 of 40 models done after 20 s, 30 more at 2 s give 1:00. The subtraction is unsigned,
    // so done must not exceed Models.
    const double left = done > 0 ? elapsed / static_cast<double>(done) * (Models - done) : 0.0;
    const int width = 30;
    const int filled = Models ? static_cast<int>(width * done / Models) : width;
    char bar[width + 1];
    for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
    bar[width] = '\0';
    const int minutes = static_cast<int>(left) / 60, seconds = static_cast<int>(left) % 60;
    std::fprintf(stderr, "%s[%s] %zu/%zu models, %zu failed, %d:%02d left%s",
                 Terminal ? "\r" : "", bar, done, Models, failures, minutes, seconds,
                 Terminal ? "\033[K" : "\n");
    std::fflush(stderr);
    Shown = true;
}

void StudyProgress::Finish() {
    // Leaves the line redrawn in place; a second call prints nothing.
    if (Terminal && Shown) std::fputc('\n', stderr);
    Shown = false;
}

} // namespace zvstudy
