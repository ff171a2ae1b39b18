/*
 * Paths are compared by where they really lead: the folder test and the lists of read and missing
 * files both resolve them with weakly_canonical, which also accepts a file that does not exist.
 * ReadBoundedFile does not ask where a file lies; that is left to InsideFolder.
 */
#include "tools/sdkmesh-convert/model_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace objconvert {

namespace fs = std::filesystem;

bool InsideFolder(const fs::path& folder, const fs::path& file) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(file, ec), ec);
    if (ec) return false;
    auto f = folder.begin(), q = p.begin();
    // Compares whole path components, not characters: for the folder /m/a the file /m/ab/x fails
    // at "ab", although the text begins alike. The folder itself does not count as inside.
    for (; f != folder.end(); ++f, ++q)
        if (q == p.end() || *q != *f) return false;
    return q != p.end();
}

bool ReadBoundedFile(const fs::path& file, uint64_t maxBytes, std::string& text,
                     std::string& error) {
    // Non-blocking: opening a named pipe must not wait for a writer.
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Asks the open descriptor, not the path, so the file tested is the one read even if the name
    // is replaced meanwhile.
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (!ok)
        error = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        ok = false, error = "is not a regular file";
    else if (uint64_t(st.st_size) > maxBytes)
        ok = false, error = "is larger than " + std::to_string(maxBytes) + " bytes";
    if (ok) {
        text.assign(size_t(st.st_size), '\0');
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                error = std::strerror(errno);
                break;
            }
            if (n == 0) break; // shrank while read
            done += size_t(n);
        }
        // Cuts off the zero bytes left when the file ended early.
        text.resize(done);
    }
    close(fd);
    return ok;
}

namespace {

void AddOnce(std::vector<std::string>& list, const fs::path& file) {
    std::error_code ec;
    const std::string resolved = fs::weakly_canonical(fs::absolute(file, ec), ec).string();
    if (!ec && std::find(list.begin(), list.end(), resolved) == list.end())
        list.push_back(resolved);
}

} // namespace

void SourceFiles::AddRead(const fs::path& file) {
    AddOnce(Read, file);
}

void SourceFiles::AddMissing(const fs::path& file) {
    AddOnce(Missing, file);
}

} // namespace objconvert
