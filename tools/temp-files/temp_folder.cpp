/*
 * Makes a uniquely named folder and keeps it in the stop-signal table while it lives. Make first
 * removes the folder of an earlier call. An entry_ of 0 or more is what marks a folder as owned,
 * so Remove does nothing after a failed Make.
 */
#include "tools/temp-files/temp_folder.h"

#include "tools/temp-files/signal_cleanup.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace zvtemp {

std::string TempRoot() {
    const char* root = std::getenv("TMPDIR");
    return root && *root ? root : "/tmp";
}

bool TempFolder::Make(const std::string& parent, const std::string& prefix, std::string& error) {
    Remove();
    const std::string folder = parent.empty() ? TempRoot() : parent;
    std::string pattern = (std::filesystem::path(folder) / (prefix + "-XXXXXX")).string();
    std::error_code ec;
    if (std::filesystem::absolute(pattern, ec).string().size() >= PATH_MAX) {
        error = "cannot make a temporary folder in " + folder + ": the path is too long";
        return false;
    }
    {
        const HoldSignals held; // no moment when the folder is made but not entered
        if (!mkdtemp(pattern.data())) {
            error = "cannot make a temporary folder in " + folder + ": " + std::strerror(errno);
            return false;
        }
        entry_ = RemoveOnSignal(pattern, true);
        if (entry_ < 0) {
            // A folder that a signal could not remove is not handed out; it is still empty, so
            // rmdir is enough.
            rmdir(pattern.c_str());
            error = "cannot make a temporary folder in " + folder + ": too many at once";
            return false;
        }
    }
    path_ = pattern;
    return true;
}

void TempFolder::Remove() {
    if (entry_ < 0) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    // Forgotten last, so a signal during the removal still clears what remains.
    Forget(entry_);
    entry_ = -1;
    path_.clear();
}

} // namespace zvtemp
