// The study's one progress bar on standard error: models done, failures and
// the time left, redrawn in place on a terminal, a line per model otherwise.
#pragma once

#include <chrono>
#include <cstddef>

namespace zvstudy {

class StudyProgress {
  public:
    explicit StudyProgress(size_t models);
    void Done(size_t done, size_t failures);
    void Finish();

  private:
    size_t Models;
    bool Terminal;
    bool Shown = false;
    std::chrono::steady_clock::time_point Start;
};

} // namespace zvstudy
