// The sweep run: the model, the program's start-up, the frames, the rows
// written as CSV and JSON, the plot, progress and Ctrl-C.
#pragma once

#include "tools/zivivev-sweep/sweep_options.h"

// Returns the process exit code: 0, 1 on a failure (one line on standard
// error), 130 when interrupted.
int RunSweep(const SweepOptions& options);
