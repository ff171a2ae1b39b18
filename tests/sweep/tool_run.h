// One of the run folder's tools run to its end, for the sweep's tests.
#pragma once

#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <chrono>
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

} // namespace zvrun
