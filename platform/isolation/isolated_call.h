// Runs a piece of work in a forked child process that sends its result back
// through a pipe, within a time limit. For libraries that can crash, abort or
// hang on hostile input (the HLSL compiler, model importers): whatever the
// child does, the caller gets an outcome it can report in one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace isolation {

struct ChildOutcome {
    std::string StartFailure;   // "pipe" or "fork" when the child never ran
    bool TimedOut = false;      // killed at the time limit
    int Signal = 0;             // the signal that ended the child, if one did
    int ExitCode = -1;          // its exit code when it exited
    std::vector<uint8_t> Bytes; // everything it sent

    bool Started() const { return StartFailure.empty(); }
    // Exited by itself with code 0.
    bool Finished() const { return Started() && !TimedOut && Signal == 0 && ExitCode == 0; }
};

// Runs work(fd) in a child with the crash signals at their defaults, so a
// crash ends only the child, quietly. The child exits with 0 when work
// returns true, without the parent's exit-time destructions. It never
// outlives the parent (it is killed when the parent dies) nor, by much, the
// time limit: it ends itself shortly after it even when the parent is
// stopped, and that also counts as TimedOut.
ChildOutcome RunIsolated(const std::function<bool(int fd)>& work, int timeoutMs);

// In a child: caps its address space at `bytes`, so input that makes a
// library allocate without end fails the allocation instead of taking the
// machine's memory. Nothing under AddressSanitizer, which reserves far more
// address space than it uses.
void LimitAddressSpace(uint64_t bytes);

// Writes all of data to fd; false on an error.
bool WriteAll(int fd, const void* data, size_t size);

template <class T> bool WriteValue(int fd, T value) {
    return WriteAll(fd, &value, sizeof value);
}

} // namespace isolation
