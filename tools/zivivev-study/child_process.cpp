/*
 * Runs one program with fork and execve, waits for it by polling, and turns the outcome into text.
 * RunChild prepares the arguments, the environment and the two output files, forks, then loops on
 * wait4 while it watches the deadline and the stop flag, filling a ChildResult on the way.
 * ChildFailure reads that result together with the standard error file, so it belongs after
 * RunChild has returned, and only for a result that did not succeed.
 */
#include "tools/zivivev-study/child_process.h"

#include "platform/isolation/child_program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zvstudy {

ChildResult RunChild(const ChildRun& run, const std::atomic<bool>& stop) {
    ChildResult result;
    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls, as other threads may hold locks.
    std::vector<char*> argv;
    // These pointers lead into run.Argv itself, so run must stay unchanged until the child has
    // called execve.
    for (const std::string& a : run.Argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> settings;
    for (char** e = environ; *e; ++e) {
        const std::string setting = *e;
        bool replaced = false;
        // Names are compared up to and including the '=': an extra "PATH=/x" drops "PATH=/usr/bin"
        // but keeps "PATHEXT=1". Each extra must therefore contain a '='.
        for (const std::string& extra : run.Environment)
            replaced = replaced || setting.compare(0, extra.find('=') + 1, extra, 0,
                                                   extra.find('=') + 1) == 0;
        if (!replaced) settings.push_back(setting);
    }
    for (const std::string& extra : run.Environment) settings.push_back(extra);
    // Filled only once settings is complete: a later push_back could move the strings and leave
    // these pointers dangling.
    std::vector<char*> envp;
    for (const std::string& s : settings) envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);

    const int out = open(run.StdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(run.StderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0) {
        if (out >= 0) close(out);
        if (err >= 0) close(err);
        return result;
    }
    // Read before the fork, as getpid() in the child would give the child's own pid.
    const pid_t parent = getpid();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // The child goes with the study's thread that waits for it.
        isolation::StayWithParent(parent);
        // Ignored signals and the blocked mask survive execve, so both are reset here; otherwise
        // the program could be deaf to the SIGTERM sent below.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(run.Folder.c_str()) != 0) _exit(126);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // There is no PATH search, and a relative argv[0] is resolved from run.Folder because
        // chdir came first. Reaching the next line means that execve failed.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out);
    close(err);
    if (pid < 0) return result;
    // Set on both sides of the fork, so the group exists before kill(-pid) whichever process runs
    // first.
    setpgid(pid, pid);
    result.Started = true;

    const auto deadline = start + std::chrono::seconds(run.TimeoutSeconds);
    std::chrono::steady_clock::time_point killAt{};
    bool terminated = false;
    while (true) {
        int status = 0;
        rusage usage{};
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) {
            result.MaxRssKb = usage.ru_maxrss;
            if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
            if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
            break;
        }
        // The child can't be waited for: Signal stays 0 and ExitCode -1, so Succeeded() is false.
        if (done < 0 && errno != EINTR) break;
        const auto now = std::chrono::steady_clock::now();
        // Entered once. With a limit of 600 s, SIGTERM goes out at 600 s and SIGKILL from 603 s
        // on.
        if (!terminated && (stop.load() || now >= deadline)) {
            result.TimedOut = !stop.load();
            result.Interrupted = stop.load();
            // The group: the child's own children (the converter's import) too.
            kill(-pid, SIGTERM);
            terminated = true;
            killAt = now + std::chrono::seconds(3);
        } else if (terminated && now >= killAt) {
            kill(-pid, SIGKILL);
            // Moved far ahead so that SIGKILL is not sent again on every 5 ms turn.
            killAt = now + std::chrono::hours(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Whatever the child left running in its group goes with it.
    kill(-pid, SIGKILL);
    result.Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

bool StoppedFromOutside(const ChildResult& result) {
    // Exit code 143 is 128 + 15 and so counts as SIGTERM.
    for (const int stop : {SIGTERM, SIGINT, SIGHUP})
        if (result.Signal == stop || (result.Signal == 0 && result.ExitCode == 128 + stop))
            return true;
    return false;
}

std::string ChildFailure(const std::string& name, const ChildResult& result,
                         const std::string& stderrFile, int timeoutSeconds) {
    std::string lastLine;
    std::ifstream in(stderrFile);
    for (std::string line; std::getline(in, line);) {
        // Progress bars redraw with carriage returns: the text after the last.
        const size_t cr = line.rfind('\r');
        if (cr != std::string::npos) line = line.substr(cr + 1);
        if (!line.empty()) lastLine = line;
    }
    if (lastLine.size() > 300) lastLine = lastLine.substr(0, 300) + "...";
    std::string how;
    // The order matters: a child that RunChild ended has SIGTERM or SIGKILL as its signal, so
    // Interrupted and TimedOut are tested before the signals.
    if (!result.Started) how = name + " could not be started";
    else if (result.Interrupted) how = name + " was stopped";
    else if (result.TimedOut) how = name + " took longer than " + std::to_string(timeoutSeconds) + " s";
    else if (result.Signal == SIGKILL)
        how = name + " was killed (SIGKILL: most likely the system ran out of memory)";
    else if (StoppedFromOutside(result))
        how = name + " was stopped from outside (" +
              strsignal(result.Signal ? result.Signal : result.ExitCode - 128) + ")";
    else if (result.Signal) how = name + " crashed (" + strsignal(result.Signal) + ")";
    else if (result.ExitCode == 127) how = name + " could not be run";
    else how = name + " failed (exit " + std::to_string(result.ExitCode) + ")";
    if (!lastLine.empty() && !result.TimedOut && !result.Interrupted) how += ": " + lastLine;
    return how;
}

} // namespace zvstudy
