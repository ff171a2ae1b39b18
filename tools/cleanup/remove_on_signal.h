// Temporary files and folders a program is making, removed when SIGINT,
// SIGTERM or SIGHUP ends it: a Ctrl-C never leaves them behind. The handler
// only unlinks the paths of a fixed table (async-signal-safe), then the
// signal goes on with the disposition it had before (by default the program
// ends by it). A signal the program ignored stays ignored.
#pragma once

#include <csignal>
#include <string>

namespace cleanup {

// Removes `path` (a file; with `folder`, a folder and what it holds) should a
// stop signal arrive before Forget. The handlers are installed on the first
// call. Returns the entry to forget, or -1 when the table is full or the path
// too long (it is then not removed on a signal).
int RemoveOnSignal(const std::string& path, bool folder = false);

// The path is no longer removed on a signal (it was renamed into place, or
// removed). -1 is ignored.
void Forget(int entry);

// Holds the stop signals back within its scope, for making a file and
// entering it with no moment between when a signal would leave it behind.
class HoldSignals {
  public:
    HoldSignals();
    ~HoldSignals();
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;

  private:
    sigset_t previous_;
};

} // namespace cleanup
