// Child processes that never outlive the process that started them: each is
// killed when its parent dies (SIGKILL included), and a child whose parent
// died before the death signal was set ends at once. Every program we start
// does the same with its own children, so a whole tree goes with its root.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace isolation {

// In a child just forked from `parent` (only async-signal-safe calls): binds
// it to the thread that forked it, which must wait for it, and ends it with
// exit code 127 when that parent is already gone.
void StayWithParent(pid_t parent);

struct ProgramStart {
    std::vector<std::string> Argv;            // Argv[0]: a path, or a name looked up in PATH
    int Stdin = -1, Stdout = -1, Stderr = -1; // the child's descriptors; -1: /dev/null
    // Called with the child's id before the program starts running (to hand
    // it to a signal handler that ends it, say), so none of it runs unknown;
    // with 0 again when the program could not be run.
    void (*Started)(pid_t) = nullptr;
};

// Starts the program with our environment, bound to the calling thread (see
// StayWithParent). Returns its process id, or -1 with `error` an errno value
// (ENOENT: no such program) when it could not be started.
pid_t StartProgram(const ProgramStart& start, int& error);

} // namespace isolation
