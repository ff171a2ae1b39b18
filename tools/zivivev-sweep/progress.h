// The sweep's progress on standard error: a bar redrawn in place on a
// terminal, one line per step otherwise (logs, pipes, tests).
#pragma once

#include <chrono>
#include <cstddef>

class Progress {
  public:
    explicit Progress(size_t steps);
    // After each step: done steps so far, the rows written, what the step was
    // (mode: "4x per pixel, " when the sweep has several modes, else "").
    void Step(size_t done, size_t rows, double lod, double distance, const char* mode = "");
    // Ends the bar's line on a terminal.
    void Finish();

  private:
    size_t Steps;
    bool Terminal;
    bool BarShown = false;
    std::chrono::steady_clock::time_point Start;
};
