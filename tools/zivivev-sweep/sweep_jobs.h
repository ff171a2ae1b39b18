// The sweep's steps split over worker processes, each with a device of its
// own. The workers are forked before any device exists; every process, the
// sweep's own among them, claims the next step not yet taken from a counter
// they share, so that a worker that is ready sooner or runs faster does more
// steps, and a worker sends each step's result back through a pipe. The
// sweep's process handles the steps in order, its own or received, so that
// everything after a step is as with one process.
#pragma once

#include "tools/headless-frame/subset_report.h"
#include "tools/zivivev-sweep/levels_of_detail.h"
#include "tools/zivivev-sweep/sweep_rows.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/types.h>

// What one step gives beyond the device: the row, the triangles on screen
// and, with --by-subset, each subset's figures.
struct StepResult {
    SweepRow Row;
    ScreenTriangles Screen;
    std::vector<zvheadless::SubsetFigures> Subsets;
};

class SweepWorkers {
  public:
    SweepWorkers(size_t jobs, size_t steps) : Jobs(jobs < 1 ? 1 : jobs), Steps(steps) {}
    ~SweepWorkers(); // Stop(), the counter unmapped
    SweepWorkers(const SweepWorkers&) = delete;
    SweepWorkers& operator=(const SweepWorkers&) = delete;

    // Forks workers 1 to jobs - 1; each runs work(k) and exits with what it
    // returns. The CPU driver's threads per worker go into the environment
    // (unless LP_NUM_THREADS is set) before the fork, for this process too:
    // the CPUs shared out, none with less than two each.
    bool Start(const std::function<int(size_t worker)>& work, std::string& error);

    // The levels of detail go to the workers once this process has made
    // them, so that the workers create their devices meanwhile: in the
    // sweep's process after Start, every level at once (none: the sweep
    // fails, and the workers stop).
    bool ShareLevels(const std::vector<SimplifiedLevel>& levels, std::string& error);
    // In a worker: waits for them; false when there are none.
    bool ReceiveLevels(std::vector<SimplifiedLevel>& levels);

    // In any process: the next step nobody has taken; false when none is left.
    bool Claim(size_t& step);
    // In the sweep's process: whether every step has been taken.
    bool AllClaimed() const;

    // In a worker: the step's result to the sweep's process.
    bool Send(size_t step, const StepResult& result);
    // In the sweep's process: waits up to waitMs for the workers' results
    // and adds what came to arrived, by step. False with a reason when a
    // worker failed or crashed, or ended while steps were still missing.
    bool Collect(std::map<size_t, StepResult>& arrived, int waitMs, std::string& error);
    // Tells the workers that still run to stop after their frame, and
    // waits for them.
    void Stop();

  private:
    struct Worker {
        pid_t Pid = -1;
        int Fd = -1;
        std::vector<uint8_t> Pending; // bytes of messages not complete yet
        int Status = 0;
    };
    bool ReadSome(size_t worker);
    // A complete message of the worker's, if one is there: false when none
    // is, or when it is damaged (then error is set).
    bool TakeMessage(size_t worker, size_t& step, StepResult& result, std::string& error);

    size_t Jobs;
    size_t Steps;
    std::atomic<uint64_t>* Next = nullptr; // shared with the workers
    uint64_t LocalNext = 0;                // with one process
    std::vector<Worker> Workers;           // index k - 1 for worker k
    int SendFd = -1;                       // in a worker
    // The levels: written to LevelsFd, then LevelsReady's end closed, which
    // every worker sees at once.
    int LevelsFd = -1;
    int LevelsReady[2] = {-1, -1};
    std::vector<pollfd> Polls;             // Collect's, kept from call to call
    std::vector<size_t> Which;
    std::vector<uint8_t> Message;
};

// --jobs auto: a worker for four of every five CPUs the process may use.
// A worker with one CPU or less draws in its own thread (LP_NUM_THREADS=0):
// the driver's threads cost it more than they share (one process, one
// thread: 6.2 s of frames for the 75 steps below; one driver thread beside
// it: 7.1 s). Measured on 15 cores shared with other work (load 13 to 16),
// the default model at 1024 x 1024, 75 steps, medians of 7 runs taken in
// turn: 12 workers x 0 driver threads 1.13 s, 15 x 0 1.15 s, 12 x 1 1.20 s,
// 15 x 1 1.20 s, 10 x 1 1.30 s. The frames are the driver's shader code, so
// the cores left by the other work set the pace; each worker's start-up
// (device, first frame: 0.25 to 0.45 s under that load) is the floor.
int AutoSweepJobs();
