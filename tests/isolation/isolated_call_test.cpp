// The isolated child's lifetime: it goes with its parent, and it keeps its
// own deadline when the parent can no longer act on it.
#include "platform/isolation/isolated_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// True while the process runs (a zombie has ended).
bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z' &&
           line[paren + 2] != 'X';
}

// Waits up to `ms` for the process to end.
bool EndsWithin(pid_t pid, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (!Running(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !Running(pid);
}

// A process that runs `work` isolated with the time limit and exits with 0
// when the outcome was a time-out. The isolated child's pid is read from the
// pipe it writes it to.
struct Family {
    pid_t Parent = -1, Child = -1;
};

Family Start(int timeoutMs, bool stopParent) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    Family family;
    family.Parent = fork();
    if (family.Parent == 0) {
        close(fds[0]);
        const isolation::ChildOutcome outcome = isolation::RunIsolated(
            [&](int) {
                const pid_t self = getpid();
                if (stopParent) kill(getppid(), SIGSTOP);
                if (write(fds[1], &self, sizeof self) != sizeof self) return false;
                for (;;)
                    asm volatile(""); // a busy loop the compiler keeps
            },
            timeoutMs);
        _exit(outcome.TimedOut ? 0 : 1);
    }
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 5000) == 1 && read(fds[0], &family.Child, sizeof family.Child) != sizeof(pid_t))
        family.Child = -1;
    close(fds[0]);
    return family;
}

TEST(IsolatedCall, AChildDiesWithItsKilledParent) {
    const Family family = Start(30'000, false);
    ASSERT_GT(family.Parent, 0);
    ASSERT_GT(family.Child, 0);
    ASSERT_TRUE(Running(family.Child));
    kill(family.Parent, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(family.Parent, &status, 0), family.Parent);
    const bool ended = EndsWithin(family.Child, 1000);
    if (!ended) kill(family.Child, SIGKILL);
    EXPECT_TRUE(ended) << "the looping child outlived its parent";
}

TEST(IsolatedCall, AChildEndsAtItsOwnDeadlineWhileItsParentIsStopped) {
    const Family family = Start(300, true);
    ASSERT_GT(family.Parent, 0);
    ASSERT_GT(family.Child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(family.Parent, &status, WUNTRACED), family.Parent);
    ASSERT_TRUE(WIFSTOPPED(status));
    const bool ended = EndsWithin(family.Child, 1500);
    if (!ended) kill(family.Child, SIGKILL);
    EXPECT_TRUE(ended) << "the child ran on past its deadline";
    // Woken, the parent reports the time-out.
    kill(family.Parent, SIGCONT);
    ASSERT_EQ(waitpid(family.Parent, &status, 0), family.Parent);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
