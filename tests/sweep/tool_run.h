// One of the run folder's tools run to its end, and its CSV lines split,
// for the sweep's tests; a deterministic generator for their scenes.
#pragma once

#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace zvrun {

struct ToolRun {
    int Status = -1; // the exit code; -1 when the tool did not exit by itself
    std::string Out, Err;
};

inline ToolRun RunTool(const RunCopy& run, const std::string& program,
                       const std::vector<std::string>& args,
                       const std::vector<std::string>& environment = {}) {
    Child child(run.Path(), run.Path() / program, args, environment);
    ToolRun result;
    const std::optional<int> status = child.Wait(std::chrono::seconds(180));
    EXPECT_TRUE(status.has_value()) << program << " still running";
    if (status) {
        EXPECT_TRUE(WIFEXITED(*status)) << program << " " << DescribeStatus(status);
        result.Status = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
    result.Out = child.Stdout();
    result.Err = child.Stderr();
    return result;
}

// A deterministic generator: the scene is the same on every run.
struct Random {
    uint32_t state;
    float Range(float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(state >> 8) / float(1u << 24);
    }
};

// A CSV line's fields, split at every comma (the tests' names need no
// quoting); a trailing comma ends with an empty field.
inline std::vector<std::string> SplitLine(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ','))
        fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.push_back("");
    return fields;
}

} // namespace zvrun
