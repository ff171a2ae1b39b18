// The sweep's steps split over worker processes, each with a device of its
// own. The workers are forked before any device exists; the sweep's own
// process is worker 0 and takes every jobs-th step from the first, worker k
// every jobs-th from the k-th, and sends each step's result back through a
// pipe. The sweep's process handles the steps in order, its own or received,
// so that everything after a step is as with one process.
#pragma once

#include "tools/headless-frame/subset_report.h"
#include "tools/zivivev-sweep/sweep_rows.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
    explicit SweepWorkers(size_t jobs) : Jobs(jobs < 1 ? 1 : jobs) {}
    ~SweepWorkers(); // Stop()
    SweepWorkers(const SweepWorkers&) = delete;
    SweepWorkers& operator=(const SweepWorkers&) = delete;

    // Forks workers 1 to jobs - 1; each runs work(k) and exits with what it
    // returns. The CPU driver's threads per worker go into the environment
    // (unless LP_NUM_THREADS is set) before the fork, for this process too.
    bool Start(const std::function<int(size_t worker)>& work, std::string& error);
    size_t Owner(size_t step) const { return step % Jobs; }

    // In a worker: the step's result to the sweep's process.
    bool Send(size_t step, const StepResult& result);
    // In the sweep's process: waits for a worker's step. False with a reason
    // when the worker ended without it, or when interrupted became set.
    bool Receive(size_t step, StepResult& result, const volatile std::sig_atomic_t& interrupted,
                 std::string& error);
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
    bool TakeMessage(size_t worker, size_t step, StepResult& result);

    size_t Jobs;
    std::vector<Worker> Workers; // index k - 1 for worker k
    int SendFd = -1;             // in a worker
    std::vector<uint8_t> Message;
};

// --jobs auto: one worker per two cores. Measured on 15 cores (shared, load
// 6 to 20) with the default model at 1024 x 1024, 75 steps: one process
// 2.2 to 2.6 s; 7 workers of 2 driver threads 0.8 to 1.1 s, 15 x 1 and
// 10 x 2 no better. Each worker's start-up (about 0.4 s) is the floor.
int AutoSweepJobs();
