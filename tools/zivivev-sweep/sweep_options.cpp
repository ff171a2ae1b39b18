/*
 * Turns argv into SweepOptions and, from those, the list of camera distances. Options that need a
 * check are registered with a callback that reads the text, tests it and throws on a bad value, so
 * a field is set only from text that passed. The callbacks run while the command line is parsed
 * and write through references into the caller's options or into local lists. The sampling modes
 * depend on two options at once, so they are combined only after parsing has succeeded.
 */
#include "tools/zivivev-sweep/sweep_options.h"

#include "tools/cli/command_line.h"
#include "tools/sdkmesh-convert/convert_options.h"
#include "tools/zivivev-sweep/sweep_jobs.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Empty parts are kept: "1,,2" gives "1", "" and "2", and an empty text gives one empty part. The
// callers rely on this to refuse a stray separator instead of passing over it.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t stop = text.find(separator, start);
        // Without a further separator the length is npos, which takes the rest of the text.
        parts.push_back(text.substr(start, stop == std::string::npos ? stop : stop - start));
        if (stop == std::string::npos) return parts;
        // After a trailing separator start equals the text's size; substr allows that and gives
        // the last, empty part.
        start = stop + 1;
    }
}

// An option whose text `parse` reads, throwing zvcli::Bad when it is wrong.
CLI::Option* AddParsed(CLI::App& app, const std::string& name, const std::string& typeName,
                       std::function<void(const std::string&)> parse,
                       const std::string& description) {
    // The app keeps parse and calls it during parsing, so whatever it captures by reference must
    // still exist then.
    return app.add_option_function<std::string>(name, std::move(parse), description)
        ->type_name(typeName);
}

} // namespace

// Options not given keep the defaults that options came with. The callbacks write as they run, so
// after a returned exit status options may hold a mix of old and new values.
std::optional<int> ParseSweepOptions(int argc, char** argv, SweepOptions& options) {
    CLI::App app(
        "Runs Zivivev's start-up once without a window, in the current directory\n"
        "(Zivivev.fx there), then renders one frame per camera distance and level of\n"
        "detail and reports each frame's quad statistics with the on-screen triangle size,\n"
        "and where each level of detail should take over from the one before.",
        "zivivev-sweep");
    zvcli::Configure(app, 28);
    zvcli::AddFile(app, "--model", "FILE", options.ModelFile,
                   "the model (default: hebe.sdkmesh, found as the\n"
                   "program finds it); any other format than .sdkmesh\n"
                   "is converted first with the default fit");
    zvcli::AddUp(app, options.Up, "the --model file's up axis, whatever it declares");
    objconvert::AddMaterialOptions(
        app, options.AlphaTest, options.TwoSided,
        "the --model file's cut-outs (see sdkmesh-convert --help)",
        "the --model file's two-sided materials (see sdkmesh-convert --help)");
    zvcli::AddSize(app, options.Width, options.Height, "client size (default 1024x1024)");
    AddParsed(
        app, "--distance", "NEAR:FAR:STEPS",
        [&](const std::string& v) {
            const std::vector<std::string> parts = Split(v, ':');
            // Each number is read only if the one before it was good, so steps has a value only
            // when all three have. "4:256" has two parts: nearest stays empty, the other two
            // follow, and the one test of steps below reports it. Past that test all three can be
            // dereferenced.
            const std::optional<double> nearest =
                parts.size() == 3 ? zvcli::Real(parts[0]) : std::nullopt;
            const std::optional<double> farthest = nearest ? zvcli::Real(parts[1]) : std::nullopt;
            const std::optional<int> steps = farthest ? zvcli::Int(parts[2]) : std::nullopt;
            if (!steps) throw zvcli::Bad("--distance", v, "NEAR:FAR:STEPS");
            // The orbit camera comes no nearer than 1 unit; past the far plane
            // (5000) nothing is drawn.
            if (*nearest < 1.0 || *farthest < *nearest || *farthest > 5000.0)
                throw zvcli::Bad("--distance", v, "1 <= NEAR <= FAR <= 5000");
            // A single step yields just NEAR, so a different FAR would be dropped silently.
            // Several steps with NEAR equal to FAR are allowed and repeat the same distance.
            if (*steps < 1 || *steps > 10000 || (*steps == 1 && *farthest != *nearest))
                throw zvcli::Bad("--distance", v, "1 to 10000 steps, 1 only when NEAR equals FAR");
            // Stored only after every check, so the three fields always change together.
            options.Near = *nearest;
            options.Far = *farthest;
            options.Steps = *steps;
        },
        "camera distances from the first mesh's centre,\n"
        "geometric (default 4:256:25; the start view is 16)");
    AddParsed(
        app, "--lod", "R1,R2,...|auto",
        [&](const std::string& v) {
            // The list starts out holding the default 1; left there, "0.5" would sweep two levels
            // and "1" would be refused as given twice.
            options.Lods.clear();
            if (v == "auto") {
                options.Lods = {1.0, 0.5, 0.25, 0.125};
                return;
            }
            for (const std::string& part : Split(v, ',')) {
                const std::optional<double> ratio = zvcli::Real(part);
                if (!ratio || *ratio <= 0.0 || *ratio > 1.0)
                    throw zvcli::Bad("--lod", v, "ratios 0 < R <= 1, comma-separated");
                // Compares the numbers, not their text, so "0.5,0.50" is refused too. The plot
                // finds a curve by its ratio and mode, and two equal ratios could not be told
                // apart there.
                for (double earlier : options.Lods)
                    if (earlier == *ratio)
                        throw CLI::ValidationError("bad --lod '" + v + "': " + part +
                                                   " is given twice");
                options.Lods.push_back(*ratio);
            }
        },
        "levels of detail, 0 < R <= 1 (default 1): the model\n"
        "simplified to about R of its triangles; auto is\n"
        "1,0.5,0.25,0.125");
    AddParsed(
        app, "--target", "E",
        [&](const std::string& v) {
            const std::optional<double> target = zvcli::Real(v);
            if (!target || *target <= 0.0 || *target >= 1.0)
                throw zvcli::Bad("--target", v, "a quad efficiency 0 < E < 1");
            options.Target = *target;
        },
        "quad efficiency, 0 < E < 1 (default 0.5): for each\n"
        "level the distance where it falls to E, and where\n"
        "each level should take over from the one before");
    // Past 90 the camera would come down the far side upside down.
    const auto degrees = [](double& into, double limit) {
        // The limit is copied because the parameter is gone by the time the callback runs; into
        // refers to the field in options, which outlives the parsing.
        return [&into, limit](const std::string& v) {
            const std::optional<double> value = zvcli::Real(v);
            // The name in the message is derived from the limit alone: an option added with any
            // limit other than 90 would be reported as --rotate-y.
            const std::string name = limit == 90.0 ? "--rotate-x" : "--rotate-y";
            if (!value || std::fabs(*value) > limit)
                throw zvcli::Bad(name, v,
                                 limit == 90.0 ? "degrees, -90 to 90" : "degrees, -360 to 360");
            into = *value;
        };
    };
    AddParsed(app, "--rotate-x", "DEG", degrees(options.RotateX, 90.0),
              "raise the camera DEG degrees about the bounds centre\n"
              "(90: from above; -90 to 90)");
    AddParsed(app, "--rotate-y", "DEG", degrees(options.RotateY, 360.0),
              "then turn it DEG degrees about the vertical axis");
    zvcli::AddFile(app, "--csv", "FILE", options.CsvFile,
                   "one row per level of detail and distance");
    zvcli::AddFile(app, "--plot", "FILE.png", options.PlotFile,
                   "quad efficiency against mean triangle area or camera\n"
                   "distance with the advice marked (gnuplot; without\n"
                   "gnuplot a line says so and the rest is done)");
    zvcli::AddChoice(
        app, "--x", {"area", "distance"},
        [&](const std::string& axis) {
            options.PlotX =
                axis == "area" ? SweepOptions::Axis::Area : SweepOptions::Axis::Distance;
        },
        "the plot's horizontal axis (default area; distance\n"
        "marks the switch points)");
    app.add_flag("--json", options.Json,
                 "print the rows and the advice as one JSON object on\n"
                 "stdout (the advice table then goes to stderr)");
    AddParsed(
        app, "--jobs", "N|auto",
        [&](const std::string& v) {
            // Both branches end up as an optional, so the count from auto passes the same range
            // check as a typed one.
            const std::optional<int> jobs = v == "auto" ? AutoSweepJobs() : zvcli::Int(v);
            if (!jobs || *jobs < 1 || *jobs > 256)
                throw zvcli::Bad("--jobs", v, "1 to 256 or auto");
            options.Jobs = *jobs;
        },
        "split the steps over N worker processes, each with\n"
        "a device of its own (default 1; auto: four fifths\n"
        "of the CPUs); the rows are the same but for frame_ms");
    app.add_flag("--by-subset", options.BySubset,
                 "also a row per subset after each frame's row (its\n"
                 "index and name in the subset and subset_name columns,\n"
                 "empty in the frame's row), and a table of the subsets\n"
                 "on stdout at the end, worst first (not with --json)");
    // Lists of words, each at most once; the modes are every valid pair.
    std::vector<int> samples = {1};
    // With neither option given, the two lists combine to one mode, 1 sample shaded per pixel.
    std::vector<bool> perSample = {false};
    // Builds the reader for one list option: word says which words are valid, and the reader
    // returns them in the order given.
    const auto list = [](const char* name, const char* expected, auto word) {
        return [name, expected, word](const std::string& v) {
            std::vector<std::string> seen;
            for (const std::string& part : Split(v, ',')) {
                // "1,4,1" fails as a repeat and "1," because its empty last part is no valid word.
                if (!word(part) || std::find(seen.begin(), seen.end(), part) != seen.end())
                    throw zvcli::Bad(name, v, std::string(expected) + ", comma-separated, each once");
                seen.push_back(part);
            }
            return seen;
        };
    };
    const auto samplesOf = list("--msaa", "1 and/or 4",
                                [](const std::string& p) { return p == "1" || p == "4"; });
    const auto shadingOf = list("--shading", "pixel and/or sample", [](const std::string& p) {
        return p == "pixel" || p == "sample";
    });
    app.add_option_function<std::string>(
           "--msaa",
           [&, samplesOf](const std::string& v) {
               samples.clear();
               // The reader lets only "1" and "4" through, so whatever is not "4" is 1.
               for (const std::string& p : samplesOf(v)) samples.push_back(p == "4" ? 4 : 1);
           },
           "samples per pixel, one or more (default 1)")
        ->type_name("1|4[,...]");
    app.add_option_function<std::string>(
           "--shading",
           [&, shadingOf](const std::string& v) {
               perSample.clear();
               for (const std::string& p : shadingOf(v)) perSample.push_back(p == "sample");
           },
           "statistics shaded once per pixel (default) or per\n"
           "sample (4 samples only); every combination of the\n"
           "two lists is swept into one CSV and plot, a curve\n"
           "per mode; at 4 samples the advice and the plot use\n"
           "the sample efficiency")
        ->type_name("pixel|sample[,...]");
    app.footer("Ctrl-C stops after the current frame, writes the rows so far and exits 130.");
    if (const std::optional<int> exit = zvcli::Parse(app, argc, argv)) return exit;
    // Drops the default mode, which would otherwise be swept besides the ones asked for.
    options.Modes.clear();
    // Samples vary slowest. "--msaa 1,4 --shading pixel,sample" gives 1 per pixel, 4 per pixel and
    // 4 per sample; 1 per sample is left out.
    for (int s : samples)
        for (bool sample : perSample)
            if (s == 4 || !sample) options.Modes.push_back({s, sample});
    // Neither list is empty here, so no mode is left only when the samples are just 1 and the
    // shading is just per sample.
    if (options.Modes.empty()) return zvcli::UsageError(app, "--shading sample needs --msaa 4");
    return std::nullopt;
}

// Needs Steps of at least 1 and a positive Near, which the checks on --distance ensure.
std::vector<double> SweepDistances(const SweepOptions& options) {
    std::vector<double> distances;
    // Also keeps the division by Steps - 1 below from dividing by zero.
    if (options.Steps == 1) return {options.Near};
    // Powers of two of the ratio stay exact: 4:256:25 gives 16 at step 8.
    const double octaves = std::log2(options.Far / options.Near);
    // For 4:256:25 there are log2(64) = 6 octaves; at i = 8 the exponent is 6 * 8 / 24 = 2, and 4
    // * 2^2 = 16. The last step takes Far itself, so rounding cannot move the end of the range.
    for (int i = 0; i < options.Steps; ++i)
        distances.push_back(i + 1 == options.Steps
                                ? options.Far
                                : options.Near * std::exp2(octaves * i / (options.Steps - 1)));
    return distances;
}
