/*
 * Turns the command line into StudyOptions and gives the defaults and texts derived from it.
 * ParseStudyOptions registers the options, lets the parser fill the struct, partly through
 * callbacks, and then checks what involves more than one option. Most values stay text as typed,
 * because RecordedOptions and ResultOptions hand them on for comparing studies and for recognising
 * earlier results. Worker and thread counts left at 0 mean not given; DefaultJobs and
 * DefaultLpThreads compute values for them.
 */
#include "tools/zivivev-study/study_options.h"

#include "tools/cli/command_line.h"
#include "tools/sdkmesh-convert/convert_options.h"
#include "tools/zivivev-study/usable_cpus.h"

#include <algorithm>

namespace zvstudy {

int DefaultJobs() {
    // Measured on 15 cores, 48 models of 2k to 200k triangles at 512 x 512:
    // 15 workers of one driver thread each took 5.7 s, 11 x 1 6.3 s,
    // 8 x 1 7.9 s, 8 x 2 7.6 s, 5 x 3 9.3 s, one worker with 15 threads
    // 38.8 s. A model's tools are mostly start-up and small frames, which
    // the driver's threads hardly share: one worker per CPU we may use.
    return UsableCpus();
}

// Shares the CPUs among the workers, rounding down: 16 CPUs and 4 jobs give 4 threads each, 4 CPUs
// and 8 jobs give 0, raised to 1. The inner max keeps a job count of 0, the unset value, from
// dividing by zero.
int DefaultLpThreads(int jobs) {
    return std::max(1, UsableCpus() / std::max(1, jobs));
}

// The order is fixed and matters, since ResultOptions joins the pairs as they come: moving one
// changes the text even when no value changed. Empty values are listed too. If either msaa or
// shading is not the default, both are added, so --msaa 4 alone records msaa=4 and shading=pixel.
std::vector<std::pair<std::string, std::string>> RecordedOptions(const StudyOptions& o) {
    std::vector<std::pair<std::string, std::string>> recorded = {
        {"up", o.Up},     {"alpha-test", o.AlphaTest}, {"two-sided", o.TwoSided},
        {"fit", o.Fit},   {"size", o.Size},            {"distance", o.Distance},
        {"lod", o.Lod},   {"target", o.Target}};
    // The single-sample default adds nothing: earlier results stay usable.
    if (o.Msaa != "1" || o.Shading != "pixel")
        recorded.insert(recorded.end(), {{"msaa", o.Msaa}, {"shading", o.Shading}});
    return recorded;
}

// With all defaults the text is "up= alpha-test= two-sided= fit= size=1024x1024 distance=4:256:25
// lod=auto target=0.5".
std::string ResultOptions(const StudyOptions& o) {
    std::string text;
    for (const auto& [name, value] : RecordedOptions(o))
        text += (text.empty() ? "" : " ") + name + "=" + value;
    return text;
}

std::optional<int> ParseStudyOptions(int argc, char** argv, StudyOptions& options) {
    CLI::App app("Converts, captures and sweeps every model of INPUT (model files, folders\n"
                 "searched for every format the converter reads, @LIST files with one path a\n"
                 "line) and writes DIR/study.csv, DIR/study.json, DIR/index.html and each\n"
                 "model's picture, sweep CSV and plot in DIR/models/ID/; or, with --merge,\n"
                 "joins the tables of shard folders: zivivev-study --merge DIR... --out DIR.",
                 "zivivev-study");
    zvcli::Configure(app, 23);
    app.add_option("INPUT", options.Inputs, "model files, folders and @LIST files")->type_name("");
    zvcli::AddFile(app, "--out", "DIR", options.OutFolder, "the study folder (made when missing)",
                   "a folder");
    zvcli::AddUp(app, options.Up, "the models' up axis, passed to the converter");
    objconvert::AddMaterialOptions(app, options.AlphaTest, options.TwoSided,
                                   "the models' cut-outs, passed to the converter",
                                   "the models' two-sided materials, passed to the converter");
    // Makes a callback that checks the number but stores the text as typed. So 0.50 and 0.5 are
    // both accepted yet count as different options when studies are compared. The callback holds a
    // reference to its field, which must outlive the parsing.
    const auto positive = [](std::string& into, const char* name) {
        return [&into, name](const std::string& v) {
            const std::optional<double> value = zvcli::Real(v);
            if (!value || *value <= 0) throw zvcli::Bad(name, v, "a positive number");
            into = v;
        };
    };
    app.add_option_function<std::string>("--fit", positive(options.Fit, "--fit"),
                                         "the models' size, passed to the converter")
        ->type_name("SIZE");
    // Checked by the sweep itself, once before any model (see
    // ToolSet::CheckOptions).
    app.add_option("--size", options.Size, "capture and sweep size (default 1024x1024)")
        ->type_name("WxH");
    app.add_option("--distance", options.Distance, "the sweep's distances (default 4:256:25)")
        ->type_name("N:F:S");
    app.add_option("--lod", options.Lod, "the sweep's levels of detail (default auto)")
        ->type_name("R1,R2,...|auto");
    app.add_option_function<std::string>("--target", positive(options.Target, "--target"),
                                         "the quad efficiency the advice keeps (default 0.5)")
        ->type_name("E");
    // Kept as text, not as a number: RecordedOptions compares it with "1", and the check after
    // parsing with "4".
    zvcli::AddChoice(
        app, "--msaa", {"1", "4"}, [&](const std::string& v) { options.Msaa = v; },
        "samples per pixel for the capture and the sweep (default 1)");
    zvcli::AddChoice(
        app, "--shading", {"pixel", "sample"}, [&](const std::string& v) { options.Shading = v; },
        "shaded once per pixel (default) or per sample (--msaa 4)");
    // The range starts at 1, so a typed value is never mistaken for the 0 that means not given.
    zvcli::AddInt(app, "--jobs", options.Jobs, 1, 256,
                  "models studied at once, each in processes of its own\n"
                  "with a device of its own (default: one per CPU this\n"
                  "process may use: its affinity and CPU quota)");
    zvcli::AddInt(app, "--lp-threads", options.LpThreads, 1, 256,
                  "the CPU driver's threads per worker (LP_NUM_THREADS)");
    app.add_option_function<std::string>(
           "--shard",
           [&](const std::string& v) {
               // "2/8" gives index 2 and count 8. Without a slash, or with a bad index, count is
               // left empty too. A count therefore implies an index, and testing count first makes
               // it right to read both.
               const size_t slash = v.find('/');
               const std::optional<int> index =
                   slash == std::string::npos ? std::nullopt : zvcli::Int(v.substr(0, slash));
               const std::optional<int> count =
                   index ? zvcli::Int(v.substr(slash + 1)) : std::nullopt;
               if (!count || *count < 1 || *index < 1 || *index > *count)
                   throw zvcli::Bad("--shard", v, "I/N with 1 <= I <= N");
               options.ShardIndex = *index;
               options.ShardCount = *count;
           },
           "only the I-th of N fixed slices of the models")
        ->type_name("I/N");
    zvcli::AddInt(app, "--timeout", options.TimeoutSeconds, 1, 86400,
                  "time limit of each tool run (default 600)")
        ->type_name("S");
    app.add_flag("--force", options.Force, "recompute results an earlier run left");
    // Local, as the mode is only needed to decide where the positional arguments go: they are
    // parsed into Inputs either way and moved to MergeFolders below.
    bool merging = false;
    app.add_flag("--merge", merging,
                 "join the tables of shard folders (the DIRs given) into --out");
    AddGateOptions(app, options.Gate);
    app.footer("A second run reuses every result whose files (the model's and those its\n"
               "conversion read), options, tools and effect are unchanged. One study at a\n"
               "time uses a folder: another is refused.\n"
               "Exit status: 0 done (every rule held); 4 a rule of --budget broke (every\n"
               "report still written); 1 the study failed; 2 bad options or budget; 130\n"
               "interrupted.\n"
               "Ctrl-C stops the models in work; the finished ones are written out.");
    // Comes before the checks below, so --help works without --out or any model. The callbacks
    // have run by the time this returns.
    if (const std::optional<int> exit = zvcli::Parse(app, argc, argv)) return *exit;
    if (options.OutFolder.empty()) return zvcli::UsageError(app, "--out DIR is needed");
    if (merging) {
        // The clear is needed because a moved-from vector has no specified contents. After this
        // only one of Inputs and MergeFolders is filled.
        options.MergeFolders = std::move(options.Inputs);
        options.Inputs.clear();
        if (options.MergeFolders.empty())
            return zvcli::UsageError(app, "--merge needs shard folders");
    } else if (options.Inputs.empty()) {
        return zvcli::UsageError(app, "no models given");
    }
    // Checked here and not in a callback, because --shading may stand before --msaa on the command
    // line.
    if (options.Shading == "sample" && options.Msaa != "4")
        return zvcli::UsageError(app, "--shading sample needs --msaa 4");
    return std::nullopt;
}

} // namespace zvstudy
