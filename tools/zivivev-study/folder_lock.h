// A study folder held by one run at a time: an exclusive lock on a file in
// it, taken before anything there is touched and held until the process
// ends (the system lets go of it whatever way the process ends). The lock
// file says who holds it, for the one line that refuses the next run.
#pragma once

#include <string>

namespace zvstudy {

class FolderLock {
  public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Makes folder when missing and takes it. False with one line when
    // another run holds it ("... is in use by the study of pid N on HOST,
    // started ...") or it cannot be locked.
    bool Take(const std::string& folder, std::string& error);

  private:
    int Fd = -1;
};

// Whether a study runs in folder now (its lock is held), and by whom; false
// when no lock file is there or it is free. For the merge, which reads
// shards: a shard in work is no result yet.
bool FolderInUse(const std::string& folder, std::string& holder);

// The lock file's name inside a study folder.
extern const char* const LockFileName;

} // namespace zvstudy
