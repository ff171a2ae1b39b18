#include "platform/isolation/child_program.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace isolation {
namespace {

// The program's path: as given when it names a folder, else the first
// executable of that name in PATH; empty when there is none.
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    const std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t at = 0; at <= folders.size();) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = end > at ? folders.substr(at, end - at) : ".";
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return {};
}

// dup2 that also clears close-on-exec when the descriptor is already there.
void Place(int from, int to) {
    if (from == to)
        fcntl(to, F_SETFD, 0);
    else
        dup2(from, to);
}

} // namespace

void StayWithParent(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between fork and prctl: the child is then
    // another process's already, and nobody would kill it.
    if (getppid() != parent) _exit(127);
}

pid_t StartProgram(const ProgramStart& start, int& error) {
    error = 0;
    if (start.Argv.empty()) {
        error = EINVAL;
        return -1;
    }
    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls, as other threads may hold locks.
    const std::string program = FindProgram(start.Argv[0]);
    if (program.empty()) {
        error = ENOENT;
        return -1;
    }
    std::vector<char*> argv;
    for (const std::string& a : start.Argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    // The child tells why exec failed through this pipe; it closes on success.
    // It waits for a byte on the other before it runs the program.
    int report[2] = {-1, -1}, go[2] = {-1, -1};
    if (null < 0 || pipe2(report, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) {
        error = errno;
        for (int fd : {null, report[0], report[1]})
            if (fd >= 0) close(fd);
        return -1;
    }
    const int in = start.Stdin >= 0 ? start.Stdin : null;
    const int out = start.Stdout >= 0 ? start.Stdout : null;
    const int err = start.Stderr >= 0 ? start.Stderr : null;

    // No handler of ours may run in the child before exec (a cleanup handler
    // would remove the parent's files): signals stay blocked until the child
    // has set every handled one back to its default.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        StayWithParent(parent);
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction current {};
            if (sigaction(sig, nullptr, &current) != 0) continue;
            if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
            if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) continue;
            signal(sig, SIG_DFL);
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        Place(in, STDIN_FILENO);
        Place(out, STDOUT_FILENO);
        Place(err, STDERR_FILENO);
        char byte = 0;
        while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
        }
        execve(program.c_str(), argv.data(), environ);
        const int why = errno;
        ssize_t ignored = write(report[1], &why, sizeof why);
        (void)ignored;
        _exit(127);
    }
    const int forkError = errno;
    close(report[1]);
    close(go[0]);
    close(null);
    if (pid < 0) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        close(report[0]);
        close(go[1]);
        error = forkError;
        return -1;
    }
    if (start.Started) start.Started(pid);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    const char byte = 1;
    while (write(go[1], &byte, 1) < 0 && errno == EINTR) {
    }
    close(go[1]);
    int why = 0;
    ssize_t n;
    while ((n = read(report[0], &why, sizeof why)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n == sizeof why) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (start.Started) start.Started(0);
        error = why;
        return -1;
    }
    return pid;
}

} // namespace isolation
