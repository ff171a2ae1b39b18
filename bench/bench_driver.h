// The driving side of zivivev-bench: prepares folders and models, runs the
// measuring children, takes medians, prints the table and writes the JSON.
#pragma once

namespace zvbench {

int Driver(int argc, char** argv);

} // namespace zvbench
