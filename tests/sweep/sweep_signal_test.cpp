// A stop signal ends the sweep at once, during its frames or its plot: the
// temporary files of its outputs go with it (the plot's data file too),
// earlier outputs stay as they were, and gnuplot is ended first.
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>

using namespace zvrun;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

TEST(SweepTool, AStopSignalLeavesNoTemporaryFile) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    // A gnuplot that writes part of the picture, says it is drawing, and
    // waits to be ended.
    run.Write("bin/gnuplot", "#!/bin/sh\nprintf partial > \"$3\"\necho $$ > gnuplot.pid\n"
                             "exec /bin/sleep 60\n");
    fs::permissions(run.Path() / "bin/gnuplot", fs::perms::owner_all);
    const fs::path temp = run.Path() / "temp";
    fs::create_directories(temp);
    struct Case {
        const char* Name;
        const char* Distances;
        const char* WaitFor;
        bool Plotting, Csv;
    };
    const Case cases[] = {
        {"during the frames", "4:256:2000", "step 3/", false, true},
        {"during the plot", "16:16:1", nullptr, true, true},
        // The plot's are the first temporary files, made after the start-up
        // (whose window system had signal handlers of its own).
        {"during the plot, no CSV", "16:16:1", nullptr, true, false},
    };
    for (const Case& c : cases)
        for (const int signal : {SIGTERM, SIGHUP}) {
            run.Write("keep.csv", "earlier rows\n");
            run.Write("p.png", "earlier picture");
            std::set<std::string> files = run.Files();
            std::vector<std::string> args = {"--size", "64x64", "--distance", c.Distances,
                                             "--plot", "p.png"};
            if (c.Csv) args.insert(args.end(), {"--csv", "keep.csv"});
            Child child(run.Path(), run.Path() / "zivivev-sweep", args,
                        {"TMPDIR=" + temp.string(), "PATH=" + (run.Path() / "bin").string()});
            ASSERT_TRUE(WaitFor(60s, [&] {
                if (c.WaitFor) return child.Stderr().find(c.WaitFor) != std::string::npos;
                const std::string pid = run.Read("gnuplot.pid");
                return !pid.empty() && pid.back() == '\n';
            })) << c.Name << child.Stderr();
            kill(child.Pid(), signal);
            const std::optional<int> status = child.Wait(20s);
            ASSERT_TRUE(status.has_value()) << c.Name;
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal)
                << c.Name << ": " << DescribeStatus(status) << child.Stderr();
            EXPECT_EQ(run.Read("p.png"), "earlier picture") << c.Name;
            if (c.Plotting) {
                // The rows were complete: the CSV was put in place before the plot.
                if (c.Csv) {
                    EXPECT_EQ(run.Read("keep.csv").rfind("model,", 0), 0u) << c.Name;
                }
                const pid_t gnuplot = std::stoi(run.Read("gnuplot.pid"));
                const bool ended = kill(gnuplot, 0) != 0;
                EXPECT_TRUE(ended) << c.Name << ": gnuplot still runs";
                if (!ended) kill(gnuplot, SIGKILL);
                files.insert("gnuplot.pid");
            } else {
                EXPECT_EQ(run.Read("keep.csv"), "earlier rows\n") << c.Name;
            }
            EXPECT_EQ(run.Files(), files) << c.Name << ": a temporary file was left";
            EXPECT_TRUE(fs::is_empty(temp)) << c.Name << ": the plot's data file was left";
            run.Remove("gnuplot.pid");
        }
}

} // namespace
