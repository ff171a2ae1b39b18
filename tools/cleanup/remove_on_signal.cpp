#include "tools/cleanup/remove_on_signal.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace cleanup {
namespace {

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Pages of entries never used are never touched.
constexpr int EntryCount = 256;
constexpr size_t PathBytes = 4096;
// Folders deeper than this inside a removed folder are left.
constexpr int FolderDepth = 8;

enum State : int { Free, Filling, Armed };

struct Entry {
    std::atomic<int> State{Free};
    bool Folder = false;
    char Path[PathBytes] = {};
};

Entry entries[EntryCount];
struct sigaction previous[std::size(StopSignals)];
std::once_flag installed;

// Removes `name` in `dir`: a file, or a folder with everything in it. Only
// system calls, with a buffer on the stack.
void RemoveTree(int dir, const char* name, int depth) {
    if (unlinkat(dir, name, 0) == 0 || errno == ENOENT) return;
    if ((errno != EISDIR && errno != EPERM) || depth < 0) return;
    const int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // Removing entries while reading the folder may make the read skip some:
    // a few passes, until one finds nothing left.
    for (int pass = 0; pass < 4; ++pass) {
        bool found = false;
        lseek(fd, 0, SEEK_SET);
        alignas(8) char buffer[4096];
        long n;
        while ((n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0)
            for (long at = 0; at < n;) {
                const auto* d = reinterpret_cast<const dirent64*>(buffer + at);
                at += d->d_reclen;
                if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
                    continue;
                found = true;
                RemoveTree(fd, d->d_name, depth - 1);
            }
        if (!found || n < 0) break;
    }
    close(fd);
    unlinkat(dir, name, AT_REMOVEDIR);
}

int SignalIndex(int sig) {
    for (size_t i = 0; i < std::size(StopSignals); ++i)
        if (StopSignals[i] == sig) return int(i);
    return -1;
}

void OnStopSignal(int sig) {
    const int saved = errno;
    for (Entry& e : entries)
        if (e.State.load(std::memory_order_acquire) == Armed) {
            if (e.Folder)
                RemoveTree(AT_FDCWD, e.Path, FolderDepth);
            else
                unlink(e.Path);
        }
    // On with the disposition from before: by default the program ends by
    // the signal, as it would have without the handler.
    const int i = SignalIndex(sig);
    if (i >= 0) sigaction(sig, &previous[i], nullptr);
    errno = saved;
    raise(sig);
}

void Install() {
    for (size_t i = 0; i < std::size(StopSignals); ++i) {
        if (sigaction(StopSignals[i], nullptr, &previous[i]) != 0) continue;
        // Ignored (nohup, a background job): left so.
        if (!(previous[i].sa_flags & SA_SIGINFO) && previous[i].sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (int other : StopSignals)
            sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        sigaction(StopSignals[i], &action, nullptr);
    }
}

} // namespace

int RemoveOnSignal(const std::string& path, bool folder) {
    std::call_once(installed, Install);
    std::error_code ec;
    // Absolute: the program may change its folder before the signal comes.
    const std::string absolute = std::filesystem::absolute(path, ec).string();
    if (ec || absolute.empty() || absolute.size() >= PathBytes) return -1;
    for (int i = 0; i < EntryCount; ++i) {
        int expected = Free;
        if (!entries[i].State.compare_exchange_strong(expected, Filling)) continue;
        std::memcpy(entries[i].Path, absolute.c_str(), absolute.size() + 1);
        entries[i].Folder = folder;
        entries[i].State.store(Armed, std::memory_order_release);
        return i;
    }
    return -1;
}

void Forget(int entry) {
    if (entry >= 0 && entry < EntryCount) entries[entry].State.store(Free, std::memory_order_release);
}

HoldSignals::HoldSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    for (int sig : StopSignals)
        sigaddset(&stop, sig);
    pthread_sigmask(SIG_BLOCK, &stop, &previous_);
}

HoldSignals::~HoldSignals() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

} // namespace cleanup
