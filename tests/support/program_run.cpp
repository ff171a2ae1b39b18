/*
 * Runs a program in a disposable folder and inspects the result. A test makes a RunCopy, checks
 * Valid, changes files in it, and starts a Child there whose output is redirected to log files.
 * Wait collects the exit status, and the text helpers then search the logs. Problems during set-up
 * become test failures, not exceptions, in most steps, and the destructors clean up processes and
 * folders.
 */
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace zvrun {

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path MakeTempFolder(const char* stem) {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string;
    // it then holds the folder's name.
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

} // namespace

RunCopy::RunCopy() {
    // The build's own run folder when the test environment does not name one.
    const char* run = std::getenv("ZV_RUN_DIR");
    if (!run || !*run) run = ZV_BUILD_RUN_DIR;
    // This file serves as the mark of a run folder, so a wrong path is reported before anything is
    // copied.
    if (!fs::exists(fs::path(run) / "Zivivev.fx")) {
        ADD_FAILURE() << "ZV_RUN_DIR does not name a run folder";
        return;
    }
    Folder = MakeTempFolder("zv-run");
    if (Folder.empty()) {
        ADD_FAILURE() << "cannot make a temporary folder";
        return;
    }
    std::error_code error;
    fs::copy(run, Folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
             error);
    if (error) {
        ADD_FAILURE() << "cannot copy the run folder: " << error.message();
        return;
    }
    // Set only after the whole copy succeeded. After a partial copy Valid stays false, but Folder
    // is set, so the destructor still removes it.
    Copied = true;
}

RunCopy::~RunCopy() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    if (!Folder.empty()) fs::remove_all(Folder, ignored);
}

void RunCopy::Write(const std::string& name, const std::string& bytes) const {
    fs::create_directories((Folder / name).parent_path());
    std::ofstream out(Folder / name, std::ios::binary | std::ios::trunc);
    out << bytes;
    EXPECT_TRUE(out.good()) << "cannot write " << name;
}

std::string RunCopy::Read(const std::string& name) const {
    return ReadWhole(Folder / name);
}

void RunCopy::Remove(const std::string& name) const {
    std::error_code ignored;
    fs::remove(Folder / name, ignored);
}

std::set<std::string> RunCopy::Files() const {
    std::set<std::string> files;
    std::error_code error;
    // Folders are entries too: media/a yields both media and media/a. An error ends the walk, and
    // the names gathered so far are returned.
    for (auto it = fs::recursive_directory_iterator(Folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        files.insert(fs::relative(it->path(), Folder).string());
    return files;
}

Child::Child(const fs::path& folder, const fs::path& program,
             const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment) {
    LogFolder = MakeTempFolder("zv-log");
    if (LogFolder.empty()) {
        ADD_FAILURE() << "cannot make a temporary folder";
        return;
    }
    EXPECT_TRUE(fs::exists(program)) << program << " does not exist";

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string& edit : environment) {
        const bool unset = !edit.empty() && edit[0] == '-';
        const std::string name = unset ? edit.substr(1) : edit.substr(0, edit.find('='));
        // The "=" is part of the comparison, so an edit of AB leaves ABC=1 alone. Old entries go
        // before the new one is added, so a later edit of the same name wins.
        std::erase_if(env, [&](const std::string& entry) {
            return entry.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (!unset) env.push_back(edit);
    }
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Everything exec needs is prepared before fork.
    std::vector<char*> argp, envp;
    // The pointers refer into argv and env, which must not change from here until exec.
    for (std::string& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = (LogFolder / "stdout").string();
    const std::string err = (LogFolder / "stderr").string();

    Id = fork();
    // The child makes only plain system calls until exec, since another thread of the parent may
    // have held the heap's lock at the fork.
    if (Id == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit code 126 means the set-up failed, 127 below that exec did. _exit skips the exit
        // handlers and stream flushing inherited from the test program.
        if (o < 0 || e < 0 || chdir(folder.c_str()) != 0) _exit(126);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        close(o);
        close(e);
        // No PATH search happens, and a relative program would be resolved from folder after the
        // chdir, so pass an absolute path.
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    EXPECT_GT(Id, 0) << "fork failed";
}

Child::~Child() {
    // With Id at -1, kill would signal every process it may reach; after reaping, the number may
    // belong to another process. The waitpid leaves no zombie and ensures that the child is gone
    // before its logs are removed.
    if (Id > 0 && !Reaped) {
        kill(Id, SIGKILL);
        int status;
        waitpid(Id, &status, 0);
    }
    std::error_code ignored;
    if (!LogFolder.empty()) fs::remove_all(LogFolder, ignored);
}

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
    if (Id <= 0) return std::nullopt;
    int status = 0;
    // WNOHANG gives 0 while the child runs, so polling goes on. After a timeout Wait may be called
    // again, but once it has returned a status there is no child left to find.
    const bool done = WaitFor(timeout, [&] { return waitpid(Id, &status, WNOHANG) == Id; });
    if (!done) return std::nullopt;
    Reaped = true;
    return status;
}

std::string Child::Stdout() const {
    return ReadWhole(LogFolder / "stdout");
}
std::string Child::Stderr() const {
    return ReadWhole(LogFolder / "stderr");
}

std::string DescribeStatus(const std::optional<int>& status) {
    if (!status) return "still running at the timeout";
    // The status is waitpid's encoded value: on Linux, 256 reads as exit code 1 and 9 as killed by
    // signal 9.
    if (WIFEXITED(*status)) return "exit code " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status))
        return "killed by signal " + std::to_string(WTERMSIG(*status)) + " (" +
               strsignal(WTERMSIG(*status)) + ")";
    return "status " + std::to_string(*status);
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    return lines;
}

bool HasSanitizerReport(const std::string& text) {
    // The undefined-behaviour sanitizer's messages often carry only "runtime error:", hence the
    // separate search for it.
    return text.find("AddressSanitizer") != std::string::npos ||
           text.find("LeakSanitizer") != std::string::npos ||
           text.find("runtime error:") != std::string::npos ||
           text.find("UndefinedBehaviorSanitizer") != std::string::npos;
}

long LastNumberAfter(const std::string& text, const std::string& label) {
    // A capturing group inside label would shift the number away from group 1; use (?:...) there.
    // For the label frames, "frames 10, frames 25" gives 25.
    const std::regex pattern(label + " ([0-9]+)");
    long last = -1;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it)
        last = std::stol((*it)[1]);
    return last;
}

long LiveObjectsAt(const std::string& report, const std::string& when) {
    const std::regex line("zivivev: report: " + when + ": live objects ([0-9]+)");
    std::smatch m;
    // Takes the first match, unlike LastNumberAfter. A count of 0 is a real result, while -1 means
    // that the report has no such line.
    return std::regex_search(report, m, line) ? std::stol(m[1]) : -1;
}

} // namespace zvrun
