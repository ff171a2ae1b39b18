// Every tool refuses a bad option the same way: exit status 2, nothing on
// standard output, one line on standard error naming the tool and the
// option, and no file written.
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zvrun::Child;

namespace {

// Status stays -1 when the tool was ended by a signal or gave no wait status in time. That value
// matches neither 0 nor 2, so such a run fails the status check instead of passing for an exit.
struct ToolRun {
    int Status = -1;
    std::string Out, Err;
};

ToolRun RunTool(const zvrun::RunCopy& run, const std::string& tool,
                const std::vector<std::string>& args) {
    // The benchmark and the script come from paths fixed at build time by macros; the other tools
    // are looked up inside the run copy.
    const fs::path program = tool == "zivivev-bench" ? fs::path(ZV_BENCH)
                             : tool == "run.sh"      ? fs::path(ZV_RUN_SH)
                                                     : run.Path() / tool;
    Child child(run.Path(), program, args);
    const std::optional<int> status = child.Wait(60s);
    ToolRun r;
    // WEXITSTATUS has a meaning only after WIFEXITED has held, so both conditions come before it.
    if (status && WIFEXITED(*status)) r.Status = WEXITSTATUS(*status);
    // Read after the wait, when a tool that has exited has nothing more to print.
    r.Out = child.Stdout();
    r.Err = child.Stderr();
    return r;
}

TEST(CommandLine, EveryToolRefusesABadOptionInOneLineWithExitStatusTwo) {
    zvrun::RunCopy run;
    // Nothing below makes sense without a valid copy, so this assertion ends the test, while the
    // checks in the loop only record a failure and go on to the next case.
    ASSERT_TRUE(run.Valid());
    // Says is matched as the beginning of the message, so an entry may stop early: "bad --drag
    // '1,2,3'" leaves the rest of that line free, while a changed option name or value still
    // fails.
    const struct Case {
        const char* Tool;
        std::vector<std::string> Args;
        const char* Says; // in the line, after "TOOL: "
    } cases[] = {
        {"sdkmesh-convert", {"--shrink", "a.obj", "b.sdkmesh"}, "unknown option '--shrink'"},
        {"sdkmesh-convert", {"a.obj", "b.sdkmesh", "--fit"}, "--fit needs a value"},
        {"sdkmesh-convert", {"--fit", "-1", "a.obj", "b.sdkmesh"}, "--fit needs a size above 0"},
        {"sdkmesh-convert",
         {"--simplify=x", "a.obj", "b.sdkmesh"},
         "--simplify: 'x' is not a number"},
        {"sdkmesh-convert", {"a.obj"}, "needs an input and an output file"},
        {"sdkmesh-convert", {"a.obj", "b.sdkmesh", "c"}, "unexpected argument 'c'"},
        {"zivivev-capture", {"--bogus"}, "unknown option '--bogus'"},
        {"zivivev-capture", {"--frames"}, "--frames needs a value"},
        {"zivivev-capture", {"--out", "--json"}, "--out: needs a value, not the option '--json'"},
        {"zivivev-capture", {"--size=9"}, "bad --size '9': expected WxH, 2 to 16384 each"},
        {"zivivev-capture", {"--drag", "1,2,3"}, "bad --drag '1,2,3'"},
        {"zivivev-capture", {"--sise", "64x64"}, "unknown option '--sise' (did you mean --size?)"},
        {"zivivev-sweep", {"--bogus"}, "unknown option '--bogus'"},
        {"zivivev-sweep", {"--distance"}, "--distance needs a value"},
        {"zivivev-sweep", {"--distance", "9:1:3"}, "bad --distance '9:1:3'"},
        {"zivivev-sweep", {"--lod", "1,1"}, "bad --lod '1,1': 1 is given twice"},
        {"zivivev-sweep", {"--jobs", "0"}, "bad --jobs '0': expected 1 to 256 or auto"},
        {"zivivev-sweep", {"--x", "up"}, "bad --x 'up': expected area or distance"},
        {"zivivev-study", {"lib", "--out", "o", "--bogus"}, "unknown option '--bogus'"},
        {"zivivev-study", {"lib", "--out"}, "--out needs a value"},
        {"zivivev-study", {"lib", "--out", "o", "--shard", "4/3"}, "bad --shard '4/3'"},
        {"zivivev-study", {"lib"}, "--out DIR is needed"},
        {"zivivev-prepare", {"m.obj", "f", "--bogus"}, "unknown option '--bogus'"},
        {"zivivev-prepare", {"m.obj", "f", "--simplify"}, "--simplify needs a value"},
        {"zivivev-prepare", {"m.obj", "f", "--up", "x"}, "bad --up 'x': expected y or z"},
        {"zivivev-prepare", {"m.obj"}, "FOLDER is required"},
        {"zivivev-reference", {"--bogus"}, "unknown option '--bogus'"},
        {"zivivev-reference", {"--clip"}, "--clip needs a value"},
        {"zivivev-reference", {"--size", "0x9"}, "bad --size '0x9'"},
        {"zivivev-bench", {"--bogus"}, "unknown option '--bogus'"},
        {"zivivev-bench", {"--runs"}, "--runs needs a value"},
        {"zivivev-bench", {"--runs", "x"}, "bad --runs 'x'"},
        // Refused before anything is installed or built; no option is taken for a model.
        {"run.sh", {"--msaa"}, "--msaa needs a value"},
        {"run.sh", {"--bare", "--msaa", "4", "--sise", "64"}, "unknown option '--sise'"},
    };
    // Taken once before all cases and compared once after them. A stray file from any case is
    // caught, but the failure does not say which case wrote it.
    const std::set<std::string> before = run.Files();
    for (const Case& c : cases) {
        // All cases share the same source lines, so each failure message carries the command to
        // tell them apart.
        const std::string shown = std::string(c.Tool) + " " + ::testing::PrintToString(c.Args);
        const ToolRun r = RunTool(run, c.Tool, c.Args);
        EXPECT_EQ(r.Status, 2) << shown << ": " << r.Err;
        EXPECT_TRUE(r.Out.empty()) << shown << ": " << r.Out;
        // Counting newlines refuses a second line and also a message without its final newline,
        // which would count 0.
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << shown << ": " << r.Err;
        // With 0 as the last position, rfind can match only at the very start and returns 0 or
        // npos. For run.sh with --msaa alone, standard error must begin with "run.sh: --msaa needs
        // a value"; the same words further in do not count.
        EXPECT_EQ(r.Err.rfind(std::string(c.Tool) + ": " + c.Says, 0), 0u)
            << shown << ": " << r.Err;
    }
    EXPECT_EQ(run.Files(), before) << "a file was written";
}

TEST(CommandLine, EveryToolPrintsItsHelp) {
    zvrun::RunCopy run;
    ASSERT_TRUE(run.Valid());
    // The list leaves out run.sh, which appears only in the refusal table above.
    for (const char* tool : {"sdkmesh-convert", "zivivev-capture", "zivivev-sweep", "zivivev-study",
                             "zivivev-prepare", "zivivev-reference", "zivivev-bench"}) {
        const ToolRun r = RunTool(run, tool, {"--help"});
        EXPECT_EQ(r.Status, 0) << tool << ": " << r.Err;
        // The usage text may stand anywhere in the output, so a description printed before it is
        // allowed.
        EXPECT_NE(r.Out.find(std::string("Usage: ") + tool), std::string::npos) << r.Out;
        EXPECT_NE(r.Out.find("-h,--help"), std::string::npos) << r.Out;
        // Help that was asked for is a normal result: it belongs on standard output with status 0,
        // and standard error must stay empty.
        EXPECT_TRUE(r.Err.empty()) << tool << ": " << r.Err;
    }
}

} // namespace
