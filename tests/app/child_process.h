// Runs a program of the run folder as a child process in a folder of its own,
// with standard output and standard error going to files.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace apptest {

// A fresh temporary copy of the build's run folder (programs, Zivivev.fx,
// media/), removed again by the destructor.
class RunFolderCopy {
  public:
    RunFolderCopy();
    ~RunFolderCopy();
    const std::filesystem::path& Path() const { return Folder; }
    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;

  private:
    std::filesystem::path Folder;
};

class ChildProcess {
  public:
    // Starts program (a file in folder) with its arguments, in that folder,
    // with the extra environment entries ("NAME=value").
    ChildProcess(const std::filesystem::path& folder, const std::string& program,
                 const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {});
    ~ChildProcess(); // kills the child if it still runs

    pid_t Pid() const { return Id; }
    // The exit status as waitpid gives it, or nothing when the child is still
    // running after the timeout.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    std::string Stdout() const;
    std::string Stderr() const;

  private:
    pid_t Id = -1;
    bool Reaped = false;
    std::filesystem::path OutFile, ErrFile;
};

// Polls predicate every 20 ms until it holds or the timeout passes.
template <class Predicate> bool WaitFor(std::chrono::milliseconds timeout, Predicate predicate) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        struct timespec pause {
            0, 20'000'000
        };
        nanosleep(&pause, nullptr);
    }
}

} // namespace apptest
