// Paths removed on a stop signal: files and whole folders go, a forgotten
// path stays, the program still ends by the signal; an ignored signal stays
// ignored.
#include "tools/temp-files/signal_cleanup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class RemoveOnSignal : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zv-cleanup-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { fs::remove_all(root_); }
    void Touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    // Runs `body` in a child process with the stop signals at their defaults;
    // its wait status.
    template <class F> int InChild(F body) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (int sig : {SIGINT, SIGTERM, SIGHUP})
                std::signal(sig, SIG_DFL);
            body();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    fs::path root_;
};

TEST_F(RemoveOnSignal, FilesAndFoldersGoAndTheProgramEndsByTheSignal) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const fs::path run = root_ / std::to_string(sig);
        Touch(run / "file.tmp");
        Touch(run / "kept.tmp");
        // A folder deeper than one level, with more entries than one read of
        // it returns.
        for (int i = 0; i < 300; ++i)
            Touch(run / "folder" / ("entry-with-a-longish-name-" + std::to_string(i)));
        Touch(run / "folder" / "inner" / "deeper" / "file");
        const int status = InChild([&] {
            // Entered by a relative name, then the program moves elsewhere.
            fs::current_path(run);
            zvtemp::RemoveOnSignal("file.tmp");
            zvtemp::RemoveOnSignal("folder", true);
            zvtemp::Forget(zvtemp::RemoveOnSignal("kept.tmp"));
            fs::current_path("/");
            raise(sig);
            _exit(0); // not reached when the signal ends the program
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": " << status;
        EXPECT_FALSE(fs::exists(run / "file.tmp")) << sig;
        EXPECT_FALSE(fs::exists(run / "folder")) << sig;
        EXPECT_TRUE(fs::exists(run / "kept.tmp")) << sig;
    }
}

TEST_F(RemoveOnSignal, AnIgnoredSignalStaysIgnored) {
    Touch(root_ / "file.tmp");
    const int status = InChild([&] {
        std::signal(SIGTERM, SIG_IGN);
        zvtemp::RemoveOnSignal((root_ / "file.tmp").string());
        raise(SIGTERM);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::exists(root_ / "file.tmp"));
}

} // namespace
