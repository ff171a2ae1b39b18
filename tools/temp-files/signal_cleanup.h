// Temporary files and folders a program is making, removed when SIGINT,
// SIGTERM or SIGHUP ends it: a Ctrl-C never leaves them behind. The handler
// first ends the child process named by SetSignalChild (it may still be
// writing into them), then removes the paths of a fixed table with system
// calls only (async-signal-safe), and the signal's default action then ends
// the program.
//
// A signal the program ignores stays ignored. The handlers are installed on
// the first entry, in place of any from before; a handler the program
// installs afterwards is its own, and ends the program through EndBySignal.
#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>

namespace zvtemp {

// Removes `path` (a file; with `folder`, a folder and what it holds) should a
// stop signal arrive before Forget. Returns the entry to forget, or -1 when
// the table is full or the path too long (it is then not removed on a
// signal).
int RemoveOnSignal(const std::string& path, bool folder = false);

// The path is no longer removed on a signal (it was renamed into place, or
// removed). -1 is ignored.
void Forget(int entry);

// mkstemps on `pattern` (its last `suffixLength` characters kept), the file
// entered with RemoveOnSignal before a signal could leave it behind. The
// open file (private to the user), or -1 with errno set; `entry` is what
// RemoveOnSignal returned.
int MakeTempFile(std::string& pattern, int suffixLength, int& entry);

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

// The child process a signal ends (SIGTERM, SIGKILL after 2 s) before the
// paths are removed; 0: none.
void SetSignalChild(pid_t child);

// What the handler does, for a handler of the program's own that ends the
// program on a signal: ends the child, removes the paths, and ends the
// program by the signal's default action. Async-signal-safe.
[[noreturn]] void EndBySignal(int signal);

} // namespace zvtemp
