#include "tools/temp-folder/temp_folder.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <filesystem>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zvtemp {

namespace {

// A fixed table, so that the handler touches no allocation: a slot's path is
// written before it is marked live, and mkdtemp fills in the name in place.
struct Slot {
    std::atomic<int> State{0}; // 0 free, 1 claimed, 2 live (the folder exists)
    char Path[PATH_MAX];
};
constexpr int SlotCount = 8;
Slot Slots[SlotCount];
std::atomic<pid_t> Child{0};
std::atomic<bool> Installed{false};

struct Dirent64 {
    ino64_t Inode;
    off64_t Offset;
    unsigned short Length;
    unsigned char Type;
    char Name[];
};

bool IsDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Removes parent/name and everything under it with system calls only
// (async-signal-safe; opendir/readdir are not). Links are removed, not
// followed.
void RemoveTree(int parent, const char* name, int depth) {
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return;
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        // Entries removed while reading may hide others: read again until a
        // pass finds nothing (a few passes at most).
        for (int pass = 0; pass < 8; ++pass) {
            lseek(fd, 0, SEEK_SET);
            bool found = false;
            alignas(8) char buffer[4096];
            for (;;) {
                const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
                if (n <= 0) break;
                for (long at = 0; at < n;) {
                    const auto* entry = reinterpret_cast<const Dirent64*>(buffer + at);
                    at += entry->Length;
                    if (IsDot(entry->Name)) continue;
                    found = true;
                    if (depth < 32) RemoveTree(fd, entry->Name, depth + 1);
                }
            }
            if (!found) break;
        }
        close(fd);
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

void Pause(long milliseconds) {
    struct timespec t {
        0, milliseconds * 1'000'000
    };
    nanosleep(&t, nullptr);
}

// The child first (it may still write into a folder), given a moment to
// clean up after itself, then the folders, then the signal's own action.
[[noreturn]] void EndSignalled(int signal) {
    const pid_t child = Child.load();
    if (child > 0) {
        kill(child, SIGTERM);
        int status = 0;
        bool gone = false;
        for (int i = 0; i < 200 && !gone; ++i) {
            gone = waitpid(child, &status, WNOHANG) != 0;
            if (!gone) Pause(10);
        }
        if (!gone) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
    }
    for (Slot& slot : Slots)
        if (slot.State.load() == 2) RemoveTree(AT_FDCWD, slot.Path, 0);
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    _exit(128 + signal); // not reached: the default action ends the process
}

void OnSignal(int signal) {
    EndSignalled(signal);
}

void InstallHandlers() {
    if (Installed.exchange(true)) return;
    for (int signal : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue; // started to ignore it: still ignored
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        sigaction(signal, &action, nullptr);
    }
}

} // namespace

std::string TempRoot() {
    const char* root = std::getenv("TMPDIR");
    return root && *root ? root : "/tmp";
}

bool TempFolder::Make(const std::string& parent, const std::string& prefix, std::string& error) {
    Remove();
    const std::string folder = parent.empty() ? TempRoot() : parent;
    const std::string pattern = (std::filesystem::path(folder) / (prefix + "-XXXXXX")).string();
    if (pattern.size() >= PATH_MAX) {
        error = "cannot make a temporary folder in " + folder + ": the path is too long";
        return false;
    }
    for (int i = 0; i < SlotCount && slot_ < 0; ++i) {
        int free = 0;
        if (Slots[i].State.compare_exchange_strong(free, 1)) slot_ = i;
    }
    if (slot_ < 0) {
        error = "cannot make a temporary folder in " + folder + ": too many at once";
        return false;
    }
    InstallHandlers();
    Slot& slot = Slots[slot_];
    std::memcpy(slot.Path, pattern.c_str(), pattern.size() + 1);
    if (!mkdtemp(slot.Path)) {
        error = "cannot make a temporary folder in " + folder + ": " + std::strerror(errno);
        slot.State.store(0);
        slot_ = -1;
        return false;
    }
    slot.State.store(2);
    path_ = slot.Path;
    return true;
}

void TempFolder::Remove() {
    if (slot_ < 0) return;
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    Slots[slot_].State.store(0);
    slot_ = -1;
    path_.clear();
}

void SetSignalChild(pid_t child) {
    Child.store(child);
}

void EndBySignal(int signal) {
    EndSignalled(signal);
}

} // namespace zvtemp
