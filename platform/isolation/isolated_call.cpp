#include "platform/isolation/isolated_call.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace isolation {
namespace {

// Reads everything until the writer closes, within the deadline; false on
// a timeout.
bool ReadAll(int fd, int timeoutMs, std::vector<uint8_t>& out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        out.insert(out.end(), buffer, buffer + n);
    }
}

} // namespace

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

ChildOutcome RunIsolated(const std::function<bool(int fd)>& work, int timeoutMs) {
    ChildOutcome outcome;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        outcome.StartFailure = "pipe";
        return outcome;
    }
    // Buffered output would otherwise be written by both processes.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        outcome.StartFailure = "fork";
        return outcome;
    }
    if (pid == 0) {
        close(fds[0]);
        // (Handlers a sanitizer or debugger installed would print reports of
        // their own.)
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            std::signal(sig, SIG_DFL);
        _exit(work(fds[1]) ? 0 : 1);
    }
    close(fds[1]);
    const bool finished = ReadAll(fds[0], timeoutMs, outcome.Bytes);
    close(fds[0]);
    if (!finished) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!finished)
        outcome.TimedOut = true;
    else if (WIFSIGNALED(status))
        outcome.Signal = WTERMSIG(status);
    else if (WIFEXITED(status))
        outcome.ExitCode = WEXITSTATUS(status);
    return outcome;
}

} // namespace isolation
