/*
 * Writes an output through a temporary file that takes the target's name in one rename. Begin
 * chooses the target and makes the temporary file, the caller writes to WritePath and closes it,
 * then Commit renames. The Temporary flag says whether there is a file to rename or remove, so
 * Commit and Abandon do nothing without one.
 */
#include "tools/zivivev-sweep/replaced_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Reason(const std::string& file, int err) {
    return "cannot write " + file + ": " + std::strerror(err);
}

} // namespace

ReplacedFile::~ReplacedFile() {
    Abandon();
}

bool ReplacedFile::Begin(const std::string& path, std::string& error) {
    Abandon();
    Path = Target = Writing = path;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = Reason(path, EISDIR);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            if (access(path.c_str(), W_OK) != 0) {
                error = Reason(path, errno);
                return false;
            }
            // Temporary stays false, so the caller writes straight to path.
            return true;
        }
    }
    struct stat link;
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            Target = real;
            std::free(real);
        }
    }
    const size_t slash = Target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : Target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? Target : Target.substr(slash + 1);
    // In the target's own folder, since rename cannot cross file systems.
    std::string temporary = folder + "." + base + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = Reason(path, errno);
        return false;
    }
    // mkstemp makes the file private; the output gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    const bool ok = fchmod(fd, 0666 & ~mask) == 0;
    // Kept before close and unlink can change errno.
    const int err = errno;
    close(fd);
    Writing = temporary;
    Temporary = true;
    if (!ok) {
        Abandon();
        error = Reason(path, err);
    }
    return ok;
}

bool ReplacedFile::Commit(std::string& error) {
    if (!Temporary) return true;
    if (rename(Writing.c_str(), Target.c_str()) != 0) {
        error = Reason(Path, errno);
        Abandon();
        return false;
    }
    Temporary = false;
    // From here WritePath names the finished file.
    Writing = Path;
    return true;
}

void ReplacedFile::Abandon() {
    if (Temporary) unlink(Writing.c_str());
    Temporary = false;
}
