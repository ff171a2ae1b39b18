#include "platform/d3dx/shader_cache.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shadercache {
namespace {

// Far beyond any real entry; a larger file is not ours.
constexpr off_t kMaxEntryBytes = 64 << 20;

// One line per location and process: a cache that cannot be written is
// worth knowing about, not worth a line per shader.
void Warn(const std::string& folder, const std::string& what, int error) {
    static std::mutex mutex;
    static std::string warned;
    std::lock_guard<std::mutex> lock(mutex);
    if (warned == folder) return;
    warned = folder;
    std::fprintf(stderr, "zivivev: shader cache in %s not written: %s (%s)\n", folder.c_str(),
                 what.c_str(), std::strerror(error));
}

// mkdir -p, owner-only for the folders made here, as the XDG Base
// Directory convention asks.
bool MakeFolders(const std::string& folder, std::string* failed, int* error) {
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) continue;
        *failed = part;
        *error = errno;
        return false;
    }
    struct stat info {};
    const bool found = stat(folder.c_str(), &info) == 0;
    if (!found || !S_ISDIR(info.st_mode)) {
        *failed = folder;
        *error = found ? ENOTDIR : errno;
        return false;
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return "";
}

} // namespace

std::string Folder() {
    if (const char* off = std::getenv("ZIVIVEV_SHADER_CACHE"); off && std::strcmp(off, "0") == 0)
        return "";
    // A relative XDG_CACHE_HOME is invalid and ignored, as the XDG Base
    // Directory convention says.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        return std::string(xdg) + "/zivivev";
    const std::string home = HomeFolder();
    return home.empty() ? "" : home + "/.cache/zivivev";
}

std::string EntryPath(const std::string& folder, const Digest& key) {
    static const char kHex[] = "0123456789abcdef";
    std::string name;
    for (uint8_t b : key) {
        name += kHex[b >> 4];
        name += kHex[b & 15];
    }
    return folder + "/" + name + ".shader";
}

bool Load(const std::string& folder, const Digest& key, Entry* out) {
    // Non-blocking: a FIFO in the entry's place must not stop the start.
    const int fd = open(EntryPath(folder, key).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    std::vector<uint8_t> bytes;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxEntryBytes;
    if (ok) {
        bytes.resize(size_t(info.st_size));
        size_t at = 0;
        while (ok && at < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + at, bytes.size() - at);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) at += size_t(n);
        }
    }
    close(fd);
    return ok && Decode(key, bytes.data(), bytes.size(), out);
}

void Store(const std::string& folder, const Digest& key, const Entry& entry) {
    const std::vector<uint8_t> bytes = Encode(key, entry);
    if (bytes.empty()) return;
    std::string failed;
    int error = 0;
    if (!MakeFolders(folder, &failed, &error)) {
        Warn(folder, "cannot create " + failed, error);
        return;
    }
    // A name no other writer uses; the rename makes the entry appear whole.
    static std::atomic<unsigned> counter{0};
    const std::string path = EntryPath(folder, key);
    const std::string temporary =
        path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        Warn(folder, "cannot create " + temporary, errno);
        return;
    }
    // A full disk may only show at close.
    const bool written = WriteAll(fd, bytes.data(), bytes.size());
    error = written ? 0 : errno;
    const bool closed = close(fd) == 0;
    if (written && !closed) error = errno;
    if (!written || !closed) {
        unlink(temporary.c_str());
        Warn(folder, "cannot write " + temporary, error);
        return;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        unlink(temporary.c_str());
        Warn(folder, "cannot rename " + temporary, error);
    }
}

} // namespace shadercache
