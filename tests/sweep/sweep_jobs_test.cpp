// zivivev-sweep --jobs: the steps shared by worker processes give the rows
// one process gives, frame times aside.
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sstream>
#include <sys/wait.h>

using namespace zvrun;
using namespace std::chrono_literals;

namespace {

// The CSV with its frame_ms column emptied. (Names need no quoting here.)
std::string WithoutFrameTimes(const std::string& csv) {
    std::stringstream in(csv), out;
    int column = -1;
    for (std::string line; std::getline(in, line);) {
        std::stringstream fields(line + ",");
        int i = 0;
        for (std::string field; std::getline(fields, field, ','); ++i) {
            if (column < 0 && field == "frame_ms") column = i;
            out << (i == column ? "" : field) << ",";
        }
        out << "\n";
    }
    return out.str();
}

} // namespace

TEST(SweepJobs, WorkersGiveTheRowsOfOneProcessInStepOrder) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    // With the subsets' rows too: their names and figures cross the pipe.
    for (const bool bySubset : {false, true}) {
        std::string csv[2];
        const char* jobs[2] = {"1", "3"};
        for (int i = 0; i < 2; ++i) {
            // More workers than a level has distances: steps cross levels.
            std::vector<std::string> args = {"--size", "96x96", "--distance", "4:64:2",
                                             "--lod",  "1,0.5", "--jobs",     jobs[i],
                                             "--csv",  "s.csv", "--json"};
            // With the subsets, every multisampling mode too: steps cross modes.
            if (bySubset)
                args.insert(args.end(),
                            {"--by-subset", "--msaa", "1,4", "--shading", "pixel,sample"});
            Child child(run.Path(), run.Path() / "zivivev-sweep", args);
            const std::optional<int> status = child.Wait(120s);
            ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
                << DescribeStatus(status) << child.Stderr();
            csv[i] = run.Read("s.csv");
            const std::string json = child.Stdout();
            EXPECT_EQ(std::count(json.begin(), json.end(), '{') >= 4, true) << json;
        }
        // The default model has one subset: a row for it after each frame's.
        EXPECT_EQ(std::count(csv[1].begin(), csv[1].end(), '\n'), bySubset ? 25 : 5) << csv[1];
        EXPECT_EQ(WithoutFrameTimes(csv[0]), WithoutFrameTimes(csv[1]));
    }
}

TEST(SweepJobs, BadJobCountsAreRefused) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    for (const char* bad : {"0", "-2", "x", "257"}) {
        Child child(run.Path(), run.Path() / "zivivev-sweep", {"--jobs", bad});
        const std::optional<int> status = child.Wait(30s);
        ASSERT_TRUE(status && WIFEXITED(*status)) << DescribeStatus(status);
        EXPECT_EQ(WEXITSTATUS(*status), 2) << bad;
        EXPECT_NE(child.Stderr().find("--jobs"), std::string::npos) << child.Stderr();
    }
}

TEST(SweepJobs, CtrlCToTheSweepAloneStopsItsWorkersAndKeepsTheRowsInOrder) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    Child child(run.Path(), run.Path() / "zivivev-sweep",
                {"--size", "64x64", "--distance", "4:256:3000", "--jobs", "3", "--csv", "i.csv"});
    ASSERT_TRUE(WaitFor(120s, [&] { return child.Stderr().find("step 9/") != std::string::npos; }))
        << child.Stderr();
    // The sweep alone: it tells its workers.
    kill(child.Pid(), SIGINT);
    const std::optional<int> status = child.Wait(60s);
    ASSERT_TRUE(status && WIFEXITED(*status)) << DescribeStatus(status);
    EXPECT_EQ(WEXITSTATUS(*status), 130) << child.Stderr();
    std::stringstream csv(run.Read("i.csv"));
    std::string line;
    std::getline(csv, line);
    size_t rows = 0;
    double previous = 0;
    while (std::getline(csv, line)) {
        // model,lod,triangles,distance,...: distances rise row by row.
        std::stringstream fields(line);
        std::string field;
        for (int i = 0; i < 4; ++i)
            std::getline(fields, field, ',');
        EXPECT_GT(std::stod(field), previous) << line;
        previous = std::stod(field);
        ++rows;
    }
    EXPECT_GE(rows, 9u);
    EXPECT_LT(rows, 3000u);
}
