#include "platform/isolation/isolated_call.h"

#include "platform/isolation/child_program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_ADDRESS_SANITIZER 1
#endif
#endif

namespace isolation {

void LimitAddressSpace(uint64_t bytes) {
#ifndef ZV_ADDRESS_SANITIZER
    const rlimit memory{rlim_t(bytes), rlim_t(bytes)};
    setrlimit(RLIMIT_AS, &memory);
#else
    (void)bytes;
#endif
}
namespace {

// How long past the parent's time limit the child ends by itself.
constexpr long ChildGraceMs = 250;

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

// In the child, before the work: it must not outlive the parent nor its own
// deadline, whatever happens to the parent (killed, or stopped and never
// reading again).
void BindChildToParent(pid_t parent, int timeoutMs) {
    // The parent's end: a kill of the parent kills the child. (The signal
    // follows the thread that forked, which waits here until the child ends.)
    StayWithParent(parent);
    // Its own deadline, a little after the parent's so that a parent still
    // running reports the time-out itself; wall-clock time, so that a hang in
    // a blocking call ends too.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
    std::signal(SIGALRM, SIG_DFL);
    const long ms = long(timeoutMs) + ChildGraceMs;
    itimerval timer{};
    timer.it_value.tv_sec = ms / 1000;
    timer.it_value.tv_usec = (ms % 1000) * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);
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
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        outcome.StartFailure = "fork";
        return outcome;
    }
    if (pid == 0) {
        close(fds[0]);
        BindChildToParent(parent, timeoutMs);
        // (Handlers a sanitizer or debugger installed would print reports of
        // their own.)
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            std::signal(sig, SIG_DFL);
        // The parent's handlers for the stop signals (those that clean up
        // its files) are its own; an ignored one stays ignored.
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current {};
            if (sigaction(sig, nullptr, &current) != 0) continue;
            if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_IGN)
                std::signal(sig, SIG_DFL);
        }
        _exit(work(fds[1]) ? 0 : 1);
    }
    close(fds[1]);
    const bool finished = ReadAll(fds[0], timeoutMs, outcome.Bytes);
    close(fds[0]);
    if (!finished) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that reached its own deadline first timed out too.
    if (!finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM))
        outcome.TimedOut = true;
    else if (WIFSIGNALED(status))
        outcome.Signal = WTERMSIG(status);
    else if (WIFEXITED(status))
        outcome.ExitCode = WEXITSTATUS(status);
    return outcome;
}

} // namespace isolation
