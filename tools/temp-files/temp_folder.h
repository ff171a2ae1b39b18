// A temporary folder that is removed with everything in it when its owner
// goes, and also when a stop signal ends the process (signal_cleanup.h).
#pragma once

#include <string>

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
    int entry_ = -1;
    std::string path_;
};

} // namespace zvtemp
