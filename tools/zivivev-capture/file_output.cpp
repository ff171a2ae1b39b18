/*
 * Replaces a file's content in one step, so that a reader of a regular file finds either the old
 * bytes or all the new ones. WriteWholeFile first finds out what the name stands for: existing
 * targets that are not regular files go to WriteInPlace, the rest go through a temporary file that
 * is written, synced, closed and then renamed. WriteAll serves both ways, and errno carries the
 * cause of a failure up to Reason.
 */
#include "file_output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Reason(const std::string& file, int err) {
    return "cannot write " + file + ": " + std::strerror(err);
}

// write may take only part of the buffer, so the loop advances by what was accepted; a signal that
// interrupts it just repeats the call.
bool WriteAll(int fd, const void* bytes, size_t size) {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so one is supplied for the message.
            if (n == 0) errno = EIO;
            return false;
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteInPlace(const std::string& file, const void* bytes, size_t size, std::string& error) {
    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = Reason(file, errno);
        return false;
    }
    if (!WriteAll(fd, bytes, size)) {
        error = Reason(file, errno);
        close(fd);
        return false;
    }
    if (close(fd) != 0) {
        error = Reason(file, errno);
        return false;
    }
    return true;
}

} // namespace

bool WriteWholeFile(const std::string& file, const void* bytes, size_t size, std::string& error) {
    struct stat st;
    if (stat(file.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = Reason(file, EISDIR);
            return false;
        }
        if (!S_ISREG(st.st_mode)) return WriteInPlace(file, bytes, size, error);
    }
    // A link to a regular file stays a link: the file it names is replaced.
    std::string target = file;
    struct stat link;
    if (lstat(file.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* real = realpath(file.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }

    const size_t slash = target.rfind('/');
    // The temporary file shares the target's folder because rename cannot cross file systems.
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary = folder + "." + base + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = Reason(file, errno);
        return false;
    }
    // mkstemp makes the file private; the picture gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, bytes, size) && fsync(fd) == 0;
    // Saved here because the close and unlink below may overwrite errno.
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        error = Reason(file, err);
    }
    return ok;
}
