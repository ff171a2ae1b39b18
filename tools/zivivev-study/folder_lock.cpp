/*
 * Guards a folder with flock on a lock file inside it. FolderLock::Take holds an exclusive lock
 * through its open descriptor and writes a line about itself into the file; FolderInUse tries a
 * shared lock on a descriptor of its own and closes it again. The file stays on disk afterwards,
 * so its presence alone does not mean that the folder is in use.
 */
#include "tools/zivivev-study/folder_lock.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zvstudy {

const char* const LockFileName = ".zivivev-study.lock";

namespace {

// Control characters become spaces so that the message stays on one line. An empty file, as when
// the holder has locked but not yet written, gives "another study".
std::string Holder(int fd) {
    char text[512] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    std::string holder(text, n > 0 ? static_cast<size_t>(n) : 0);
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0'))
        holder.pop_back();
    for (char& c : holder)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return holder.empty() ? "another study" : holder;
}

} // namespace

FolderLock::~FolderLock() {
    // Closing the descriptor releases the lock.
    if (Fd >= 0) close(Fd);
}

bool FolderLock::Take(const std::string& folder, std::string& error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        error = "cannot make " + folder + ": " + ec.message();
        return false;
    }
    const std::string path = (fs::path(folder) / LockFileName).string();
    // Not inherited by the tools: the lock is the study's own.
    Fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (Fd < 0) {
        error = "cannot lock " + folder + ": " + path + ": " + std::strerror(errno);
        return false;
    }
    if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK
                    ? folder + " is in use by " + Holder(Fd) + " (one study at a time in a folder)"
                    : "cannot lock " + folder + ": " + std::strerror(errno);
        close(Fd);
        // Back to -1 so that the destructor does not close the same number again.
        Fd = -1;
        return false;
    }
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    char started[64] = {};
    const std::time_t now = std::time(nullptr);
    std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    // Written only under the lock, so a refused run can't overwrite the holder's line. The file is
    // cut to zero first, as a shorter line would leave the old one's tail.
    const std::string holder = "the study of pid " + std::to_string(getpid()) + " on " + host +
                               ", started " + started + "\n";
    // What it says is only for the message: a failed write is no failure.
    [[maybe_unused]] const bool said =
        ftruncate(Fd, 0) == 0 && pwrite(Fd, holder.data(), holder.size(), 0) > 0;
    return true;
}

bool FolderInUse(const std::string& folder, std::string& holder) {
    const std::string path = (fs::path(folder) / LockFileName).string();
    // Without O_CREAT the question leaves no file behind.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    const bool busy = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (busy) holder = Holder(fd);
    close(fd);
    return busy;
}

} // namespace zvstudy
