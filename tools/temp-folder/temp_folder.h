// A temporary folder that is removed with everything in it when its owner
// goes, and also when SIGINT or SIGTERM ends the process: the handler removes
// every live folder (and ends the child process named by SetSignalChild
// first, so that it writes nothing more into them), then the signal ends the
// process as it would have without the handler.
#pragma once

#include <string>
#include <sys/types.h>

namespace zvtemp {

// TMPDIR when it is set and not empty, otherwise /tmp.
std::string TempRoot();

class TempFolder {
  public:
    TempFolder() = default;
    ~TempFolder() { Remove(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Makes parent/prefix-XXXXXX (parent empty: TempRoot()). False with a
    // one-line reason when it cannot be made (or too many are live).
    bool Make(const std::string& parent, const std::string& prefix, std::string& error);
    const std::string& Path() const { return path_; }
    // Removes the folder now (nothing when none was made).
    void Remove();

  private:
    int slot_ = -1;
    std::string path_;
};

// The child process a signal ends before the folders are removed (0: none).
void SetSignalChild(pid_t child);

// What the handler does, for a handler of the program's own that ends the
// process on a signal: ends the child, removes the folders, and ends the
// process by the signal's default action. Async-signal-safe.
[[noreturn]] void EndBySignal(int signal);

} // namespace zvtemp
