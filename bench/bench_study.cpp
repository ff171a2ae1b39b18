/*
 * Writes a set of spheres and times whole runs of the study tool over them, then of the sweep tool
 * on its default model, once with one worker and once with the automatic number. Each run is a
 * child process started by TimedRun, with its output in a log under the work folder. A failed run
 * adds a line to failures and its group of rows is left out, so a ratio is only formed from
 * complete runs.
 */
#include "bench/bench_study.h"

#include "bench/median.h"
#include "bench/sphere_model.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace zvbench {

namespace {

// Seconds a tool run took, or nothing when it failed (its output in log).
std::optional<double> TimedRun(const fs::path& folder, const std::vector<std::string>& argv,
                               const fs::path& log) {
    // posix_spawn wants a null-terminated array of char pointers. These point into argv's strings,
    // which must outlive the call.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order added: the folder changes first, so a relative log
    // path would be looked up from there. The bench's own working folder stays as it is.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the opening of the log, so that errors join the same file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    // A signal can interrupt the wait, so it is repeated until the child has been reaped and
    // status is filled in.
    while (waitpid(pid, &status, 0) < 0) {
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child ended by a signal counts as failed, like one with a non-zero exit code; its time
    // would mean nothing.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return seconds;
}

} // namespace

std::vector<ParallelRow> ParallelRows(const fs::path& runDir, const fs::path& work, bool study,
                                      bool sweep, int sweepRuns,
                                      std::vector<std::string>& failures) {
    std::vector<ParallelRow> rows;
    const fs::path models = work / "study-models";
    // The study takes the whole folder, so models left from an earlier run would change the count
    // of 48 used below.
    fs::remove_all(models);
    fs::create_directories(models);
    // 48 spheres from about 2,000 to 200,000 triangles, geometric.
    const int count = 48;
    for (int i = 0; i < count; ++i) {
        // Each sphere has about 1.10 times the triangles of the one before: i = 0 gives 2,000 and
        // i = 47 gives 200,000.
        const double triangles = 2000.0 * std::pow(100.0, i / double(count - 1));
        SphereFile info;
        std::string error;
        char name[32];
        std::snprintf(name, sizeof name, "sphere-%02d.sdkmesh", i);
        if (!WriteSphere((models / name).string(), RingsForTriangles(uint64_t(triangles)), info,
                         error)) {
            // One model that cannot be written ends everything, the sweep included.
            failures.push_back(error);
            return rows;
        }
    }

    const std::string studyTool = (runDir / "zivivev-study").string();
    // out names both the output folder and the log. An empty jobs list leaves the number of
    // workers to the tool's default.
    auto studyRun = [&](const std::string& out, const std::vector<std::string>& jobs) {
        std::vector<std::string> argv = {
            studyTool,  models.string(), "--out",   (work / out).string(),
            "--force",  "--size",        "512x512", "--distance",
            "4:256:10", "--lod",         "1,0.5"};
        argv.insert(argv.end(), jobs.begin(), jobs.end());
        const std::optional<double> s = TimedRun(runDir, argv, work / (out + ".log"));
        if (!s)
            failures.push_back("study " + out + " failed: see " + (work / (out + ".log")).string());
        std::fprintf(stderr, "zivivev-bench: study %s done\n", out.c_str());
        return s;
    };
    const std::string c =
        "study of 48 models (spheres, 2k to 200k triangles, 512 x 512, 10 distances, 2 levels)";
    const std::optional<double> one =
        study ? studyRun("study-jobs1", {"--jobs", "1"}) : std::nullopt;
    const std::optional<double> all = study ? studyRun("study-jobs-auto", {}) : std::nullopt;
    if (one && all) {
        rows.push_back({"jobs", c, "jobs 1", *one, "s"});
        rows.push_back({"jobs", c, "jobs auto", *all, "s"});
        // With 120 s for one worker and 24 s for auto the ratio is 0.2, which meets the goal, and
        // the rate is 48 * 60 / 24 = 120 models a minute.
        const double ratio = *all / *one;
        rows.push_back({"jobs", c, "jobs auto / jobs 1", ratio, "", "<= 0.25", ratio <= 0.25});
        rows.push_back({"jobs", c, "models per minute (jobs auto)", count * 60.0 / *all, ""});
    }

    // The sweep's 75 steps of the default model, split over workers: runs
    // of jobs 1 and jobs auto taken in turn, so that a change in the
    // machine's load falls on both; the figures are the medians.
    const std::string sweepTool = (runDir / "zivivev-sweep").string();
    auto sweepRun = [&](const std::string& jobs) {
        const std::vector<std::string> argv = {sweepTool,    "--size",   "1024x1024",
                                               "--distance", "4:256:25", "--lod",
                                               "1,0.5,0.25", "--jobs",   jobs};
        // Each run overwrites the log of the one before with the same jobs value. The loop stops
        // at a failure, so the log named in the message is the failed run's.
        const fs::path log = work / ("sweep-jobs" + jobs + ".log");
        const std::optional<double> s = TimedRun(runDir, argv, log);
        if (!s) failures.push_back("sweep --jobs " + jobs + " failed: see " + log.string());
        return s;
    };
    std::vector<double> sweepOne, sweepAll;
    for (int run = 0; sweep && run < sweepRuns; ++run) {
        const std::optional<double> one = sweepRun("1");
        // Both lists grow together or not at all, which keeps the two medians over the same number
        // of runs.
        const std::optional<double> all = one ? sweepRun("auto") : std::nullopt;
        if (!one || !all) break;
        sweepOne.push_back(*one);
        sweepAll.push_back(*all);
    }
    // Medians are given only when all the runs asked for succeeded; with sweepRuns at 0 there are
    // no rows.
    if (sweep && !sweepOne.empty() && sweepOne.size() == size_t(sweepRuns)) {
        const std::string sc =
            "sweep of 75 steps (default model, 1024 x 1024, 25 distances x 3 levels)";
        const double one = Median(sweepOne), all = Median(sweepAll);
        rows.push_back({"jobs", sc, "jobs 1", one, "s"});
        rows.push_back({"jobs", sc, "jobs auto", all, "s"});
        const double ratio = all / one;
        rows.push_back({"jobs", sc, "jobs auto / jobs 1", ratio, "", "<= 0.35", ratio <= 0.35});
    }
    // Only the models go; the outputs and logs stay, since the failure messages point to them.
    fs::remove_all(models);
    return rows;
}

} // namespace zvbench
