// The sweep's steps split over worker processes, each with a device of its
// own: the workers are forked before any device exists, each renders every
// N-th step and sends its rows back through a pipe; the rows are handed on
// in step order, as one process would have made them.
#pragma once

#include "tools/zivivev-sweep/sweep_rows.h"

#include <cstddef>
#include <functional>

using SweepRowSink = std::function<bool(size_t step, const SweepRow& row)>;

// work(worker, send) runs in worker process `worker` (0 to jobs - 1) and
// returns its exit code; take gets the rows in step order. Returns 0, 1 when
// a worker failed (it said why on standard error), or 130 after an
// interruption (interrupted() true: the workers are told to stop, and the
// rows up to the first missing step are kept).
int RunSweepWorkers(size_t jobs, size_t steps,
                    const std::function<int(size_t worker, const SweepRowSink& send)>& work,
                    const SweepRowSink& take, const std::function<bool()>& interrupted);

// The CPU driver's threads per worker when the environment does not set
// LP_NUM_THREADS: the machine's cores shared out, at least one.
int WorkerDriverThreads(size_t jobs);

// --jobs auto: one worker per two cores. Measured on 15 cores with the
// default model at 1024 x 1024 (75 steps): 7 workers of 2 driver threads
// each were fastest; more workers only repeat the start-up.
int AutoSweepJobs();
