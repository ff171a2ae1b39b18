#include "tools/temp-files/signal_cleanup.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zvtemp {
namespace {

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Pages of entries never used are never touched.
constexpr int EntryCount = 256;
constexpr size_t PathBytes = 4096;
// Folders deeper than this inside a removed folder are left.
constexpr int FolderDepth = 32;

enum State : int { Free, Filling, Armed };

struct Entry {
    std::atomic<int> State{Free};
    bool Folder = false;
    char Path[PathBytes] = {};
};

Entry entries[EntryCount];
std::atomic<pid_t> child{0};
std::once_flag installed;

// Removes `name` in `dir`: a file, or a folder with everything in it. Only
// system calls, with a buffer on the stack; links are removed, not followed.
void RemoveTree(int dir, const char* name, int depth) {
    if (unlinkat(dir, name, 0) == 0 || errno == ENOENT) return;
    if ((errno != EISDIR && errno != EPERM) || depth < 0) return;
    const int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // Removing entries while reading the folder may make the read skip some:
    // a few passes, until one finds nothing left.
    for (int pass = 0; pass < 8; ++pass) {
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

// The child is asked to end, given a moment to clean up after itself, then
// killed.
void EndChild() {
    const pid_t pid = child.load();
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, &status, WNOHANG) != 0) return;
        struct timespec pause {
            0, 10'000'000
        };
        nanosleep(&pause, nullptr);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

void OnStopSignal(int signal) {
    EndBySignal(signal);
}

void Install() {
    for (const int signal : StopSignals) {
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) != 0) continue;
        // Ignored (nohup, a background job): left so. A handler from before
        // (SDL's only posts a quit message) would keep the program running
        // without its temporary files.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (const int other : StopSignals)
            sigaddset(&action.sa_mask, other);
        sigaction(signal, &action, nullptr);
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

int MakeTempFile(std::string& pattern, int suffixLength, int& entry) {
    const HoldSignals held;
    const int fd = mkstemps(pattern.data(), suffixLength);
    const int err = errno;
    entry = fd >= 0 ? RemoveOnSignal(pattern) : -1;
    errno = err;
    return fd;
}

HoldSignals::HoldSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    for (const int signal : StopSignals)
        sigaddset(&stop, signal);
    pthread_sigmask(SIG_BLOCK, &stop, &previous_);
}

HoldSignals::~HoldSignals() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void SetSignalChild(pid_t pid) {
    child.store(pid);
}

void EndBySignal(int signal) {
    EndChild();
    for (Entry& e : entries)
        if (e.State.load(std::memory_order_acquire) == Armed) {
            if (e.Folder)
                RemoveTree(AT_FDCWD, e.Path, FolderDepth);
            else
                unlink(e.Path);
        }
    // The signal's default action ends the program, as it would have without
    // the handler.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal); // not reached
}

} // namespace zvtemp
