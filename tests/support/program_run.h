// The whole program as a child process: a private copy of the build's run
// folder to damage, a child started in it with a bounded wait, and checks of
// what it said and left behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zvrun {

// A fresh temporary copy of the run folder (ZV_RUN_DIR: programs,
// Zivivev.fx, media/), removed again by the destructor.
class RunCopy {
  public:
    RunCopy();
    ~RunCopy();
    RunCopy(const RunCopy&) = delete;
    RunCopy& operator=(const RunCopy&) = delete;

    const std::filesystem::path& Path() const { return Folder; }
    bool Valid() const { return Copied; }
    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;
    void Remove(const std::string& name) const;

    // Files now present (relative names), to compare after a run.
    std::set<std::string> Files() const;

  private:
    std::filesystem::path Folder;
    bool Copied = false;
};

// A child running program (a path) in folder with arguments. Environment
// edits: "NAME=value" sets, "-NAME" removes. Its output goes to files
// outside the folder, so that the folder holds only what the child made.
class Child {
  public:
    Child(const std::filesystem::path& folder, const std::filesystem::path& program,
          const std::vector<std::string>& arguments,
          const std::vector<std::string>& environment = {});
    ~Child(); // kills a child that still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return Id; }
    // waitpid's status, or nothing while it still runs at the timeout.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    std::string Stdout() const;
    std::string Stderr() const;

  private:
    pid_t Id = -1;
    bool Reaped = false;
    std::filesystem::path LogFolder;
};

// How a finished child ended, in words, for failure messages.
std::string DescribeStatus(const std::optional<int>& status);

// The lines of text that begin with prefix.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix);

// A report of a sanitizer (address, leak, undefined behaviour) in text.
bool HasSanitizerReport(const std::string& text);

// The last number in text that follows label (a regular expression) and a
// space, or -1.
long LastNumberAfter(const std::string& text, const std::string& label);

// The live-object count the program's report gave at a point ("started",
// "stopping", ...), or -1.
long LiveObjectsAt(const std::string& report, const std::string& when);

// Polls predicate every 20 ms until it holds or the timeout passes.
template <class Predicate> bool WaitFor(std::chrono::milliseconds timeout, Predicate predicate) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        struct timespec pause {
            0, 20'000'000
        };
        nanosleep(&pause, nullptr);
    }
    return true;
}

} // namespace zvrun
