/*
 * Puts bytes into a file by way of a temporary neighbour that is renamed over it. Begin chooses
 * the name to write and may make the neighbour, Write opens that name afresh and fills it, and
 * Commit does the rename. Temporary tells the later steps whether there is a file to rename or
 * unlink; it stays false for a device or FIFO. A Write that fails leaves the neighbour for
 * Abandon, which the destructor calls.
 */
#include "tools/temp-files/replaced_file.h"

#include "tools/temp-files/signal_cleanup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zvtemp {

namespace {

bool WriteAll(int fd, const void* bytes, size_t size) {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = write(fd, at, size);
        // Interrupted before a byte was taken: the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so the caller gets EIO to report.
            if (n == 0) errno = EIO;
            return false;
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool WriteWholeFile(const std::string& file, const void* bytes, size_t size, std::string& error) {
    ReplacedFile output;
    return output.Begin(file, error) && output.Write(bytes, size, error) && output.Commit(error);
}

ReplacedFile::~ReplacedFile() {
    Abandon();
}

bool ReplacedFile::Fail(int err, std::string& error) {
    Err = err;
    error = "cannot write " + Path + ": " + std::strerror(err);
    return false;
}

bool ReplacedFile::Begin(const std::string& path, std::string& error) {
    Abandon();
    Path = Target = Writing = path;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Fail(EISDIR, error);
        if (!S_ISREG(st.st_mode)) {
            if (access(path.c_str(), W_OK) != 0) return Fail(errno, error);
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
    // "out/a.bin" splits into "out/" and "a.bin", giving "out/.a.bin.tmp-XXXXXX". The same folder
    // keeps the rename within one file system.
    const size_t slash = Target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : Target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? Target : Target.substr(slash + 1);
    std::string temporary = folder + "." + base + ".tmp-XXXXXX";
    const int fd = MakeTempFile(temporary, 0, Entry);
    if (fd < 0) return Fail(errno, error);
    Writing = temporary;
    Temporary = true;
    // mkstemp makes the file private; the output gets the usual permissions.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives
    // 0644.
    umask(mask);
    const bool ok = fchmod(fd, 0666 & ~mask) == 0;
    const int err = errno;
    close(fd);
    if (ok) return true;
    Abandon();
    return Fail(err, error);
}

bool ReplacedFile::Write(const void* bytes, size_t size, std::string& error) {
    const int fd = open(Writing.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Fail(errno, error);
    // A device or FIFO written in place has nothing to flush to disk.
    bool ok = WriteAll(fd, bytes, size) && (!Temporary || fsync(fd) == 0);
    int err = errno;
    // Close can report a write error held back until now; an earlier error keeps its own errno.
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    return ok || Fail(err, error);
}

bool ReplacedFile::Commit(std::string& error) {
    if (!Temporary) return true;
    if (rename(Writing.c_str(), Target.c_str()) != 0) {
        // Saved because the unlink in Abandon may change errno.
        const int err = errno;
        Abandon();
        return Fail(err, error);
    }
    // Forgotten only after the rename, so a signal before it still removes the temporary file.
    Forget(Entry);
    Entry = -1;
    Temporary = false;
    Writing = Path;
    return true;
}

void ReplacedFile::Abandon() {
    if (Temporary) unlink(Writing.c_str());
    Forget(Entry);
    Entry = -1;
    Temporary = false;
}

} // namespace zvtemp
