// Runs another program as a child process: an argument vector (no shell),
// a working folder, extra environment settings, its output into files, a
// time limit, and its peak memory. The child gets a process group of its
// own, so Ctrl-C reaches the study alone, which ends its children itself.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace zvstudy {

struct ChildRun {
    std::vector<std::string> Argv;        // Argv[0]: the program's path
    std::string Folder;                   // working folder
    std::vector<std::string> Environment; // "NAME=value", added to ours
    std::string StdoutFile, StderrFile;   // where its output goes
    int TimeoutSeconds = 600;
};

struct ChildResult {
    bool Started = false;
    bool TimedOut = false;
    bool Interrupted = false; // ended by us because the study was stopped
    int Signal = 0;
    int ExitCode = -1;
    long MaxRssKb = 0;
    double Seconds = 0.0;

    bool Succeeded() const { return Started && !TimedOut && !Interrupted && Signal == 0 && ExitCode == 0; }
};

// Runs and waits. stop: when it becomes true the child is ended (SIGTERM,
// then SIGKILL after a grace period) and the result says Interrupted.
ChildResult RunChild(const ChildRun& run, const std::atomic<bool>& stop);

// Whether a stop signal from outside ended the child: killed by SIGTERM,
// SIGINT or SIGHUP, or exiting 128 + one of them as a tool that stops
// cleanly on it does (the sweep exits 130 on Ctrl-C).
bool StoppedFromOutside(const ChildResult& result);

// A one-line description of how a child that did not succeed ended, with
// the last line of its standard error when it wrote one.
std::string ChildFailure(const std::string& name, const ChildResult& result,
                         const std::string& stderrFile, int timeoutSeconds);

} // namespace zvstudy
