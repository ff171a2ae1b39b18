/*
 * Copies the run folder into a temporary folder and runs programs there as child processes. The
 * constructor of ChildProcess forks, sends both output streams to files in that folder and
 * executes the program. Wait polls for the exit status, and the destructor kills a child that was
 * not reaped. The output files go when the folder is removed, so read them before that.
 */
#include "tests/app/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace apptest {

namespace {

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

RunFolderCopy::RunFolderCopy() {
    const char* run = std::getenv("ZV_RUN_DIR");
    if (!run) run = ZV_DEFAULT_RUN_DIR;
    std::string pattern = (std::filesystem::temp_directory_path() / "zv-app-XXXXXX").string();
    // mkdtemp replaces the six X in place, so pattern holds the real name only after this call.
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    Folder = pattern;
    std::filesystem::copy(run, Folder,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
}

RunFolderCopy::~RunFolderCopy() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
}

void RunFolderCopy::Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(Folder / name, std::ios::binary);
    out << bytes;
    EXPECT_TRUE(out.good()) << name;
}

std::string RunFolderCopy::Read(const std::string& name) const {
    return ReadFile(Folder / name);
}

ChildProcess::ChildProcess(const std::filesystem::path& folder, const std::string& program,
                           const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
    static int serial = 0;
    // Two children of test process 4711 write to child-4711-0.out and child-4711-1.out, so neither
    // truncates the other's output.
    const std::string stem = "child-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    OutFile = folder / (stem + ".out");
    ErrFile = folder / (stem + ".err");
    EXPECT_TRUE(std::filesystem::exists(folder / program))
        << program << " is not in the run folder";

    std::vector<std::string> args = {"./" + program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), environment.begin(), environment.end());

    Id = fork();
    if (Id == 0) {
        // The program path "./name" is relative, so this must come before execve. _exit skips the
        // exit handlers and stdio buffers inherited from the test.
        if (chdir(folder.c_str()) != 0) _exit(126);
        const int out = open(OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    EXPECT_GT(Id, 0) << "fork failed";
}

ChildProcess::~ChildProcess() {
    // After a failed fork Id is -1, and kill(-1) would signal every process it may. A reaped id
    // may already belong to another process.
    if (Id > 0 && !Reaped) {
        kill(Id, SIGKILL);
        int status;
        waitpid(Id, &status, 0);
    }
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (Id <= 0) return std::nullopt;
    int status = 0;
    const bool done = WaitFor(timeout, [&] {
        // Gives 0 while the child runs. The status stays encoded: on Linux, exit code 3 arrives as
        // 768.
        const pid_t r = waitpid(Id, &status, WNOHANG);
        return r == Id;
    });
    if (!done) return std::nullopt;
    Reaped = true;
    return status;
}

std::string ChildProcess::Stdout() const {
    return ReadFile(OutFile);
}
std::string ChildProcess::Stderr() const {
    return ReadFile(ErrFile);
}

} // namespace apptest
