#include "tools/model-prepare/model_prepare.h"
#include "tools/zivivev-sweep/sweep_options.h"

#include "tools/zivivev-sweep/sweep_jobs.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

bool ParseInt(const std::string& text, int& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec == std::errc() && ptr == end && ptr != begin;
}

bool ParseNumber(const std::string& text, double& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec == std::errc() && ptr == end && ptr != begin && std::isfinite(value);
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t stop = text.find(separator, start);
        parts.push_back(text.substr(start, stop == std::string::npos ? stop : stop - start));
        if (stop == std::string::npos) return parts;
        start = stop + 1;
    }
}

} // namespace

const char* SweepUsage() {
    return "usage: zivivev-sweep [options]\n"
           "Runs Zivivev's start-up once without a window, in the current directory\n"
           "(Zivivev.fx there), then renders one frame per camera distance and level of\n"
           "detail and reports each frame's quad statistics with the on-screen triangle size,\n"
           "and where each level of detail should take over from the one before.\n"
           "  --model FILE              the model (default: hebe.sdkmesh, found as the\n"
           "                            program finds it); any other format than .sdkmesh\n"
           "                            is converted first with the default fit\n"
           "  --up y|z                  the --model file's up axis, whatever it declares\n"
           "  --alpha-test auto|off|CUTOFF, --two-sided auto|off\n"
           "                            the --model file's cut-outs and two-sided\n"
           "                            materials (see sdkmesh-convert --help)\n"
           "  --size WxH                client size (default 1024x1024)\n"
           "  --distance NEAR:FAR:STEPS camera distances from the first mesh's centre,\n"
           "                            geometric (default 4:256:25; the start view is 16)\n"
           "  --lod R1,R2,...|auto      levels of detail, 0 < R <= 1 (default 1): the model\n"
           "                            simplified to about R of its triangles; auto is\n"
           "                            1,0.5,0.25,0.125\n"
           "  --target E                quad efficiency, 0 < E < 1 (default 0.5): for each\n"
           "                            level the distance where it falls to E, and where\n"
           "                            each level should take over from the one before\n"
           "  --rotate-x DEG            raise the camera DEG degrees about the bounds centre\n"
           "                            (90: from above; -90 to 90)\n"
           "  --rotate-y DEG            then turn it DEG degrees about the vertical axis\n"
           "  --csv FILE                one row per level of detail and distance\n"
           "  --plot FILE.png           quad efficiency against mean triangle area or camera\n"
           "                            distance with the advice marked (gnuplot; without\n"
           "                            gnuplot a line says so and the rest is done)\n"
           "  --x area|distance         the plot's horizontal axis (default area; distance\n"
           "                            marks the switch points)\n"
           "  --json                    print the rows and the advice as one JSON object on\n"
           "                            stdout (the advice table then goes to stderr)\n"
           "  --jobs N|auto             split the steps over N worker processes, each with\n"
           "                            a device of its own (default 1; auto: two thirds\n"
           "                            of the CPUs); the rows are the same but for frame_ms\n"
           "  --msaa 1|4[,...]          samples per pixel, one or more (default 1)\n"
           "  --shading pixel|sample[,...]\n"
           "                            statistics shaded once per pixel (default) or per\n"
           "                            sample (4 samples only); every combination of the\n"
           "                            two lists is swept into one CSV and plot, a curve\n"
           "                            per mode; at 4 samples the advice and the plot use\n"
           "                            the sample efficiency\n"
           "  --by-subset               also a row per subset after each frame's row (its\n"
           "                            index and name in the subset and subset_name columns,\n"
           "                            empty in the frame's row), and a table of the subsets\n"
           "                            on stdout at the end, worst first (not with --json)\n"
           "  --help                    this text\n"
           "Ctrl-C stops after the current frame, writes the rows so far and exits 130.\n";
}

std::optional<SweepOptions> ParseSweepOptions(int argc, char** argv, std::string& error) {
    SweepOptions options;
    std::vector<int> samples = {1};
    std::vector<bool> perSample = {false};
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                error = option + " needs a value";
                return std::nullopt;
            }
            // Most likely a forgotten value: the next option taken as one.
            if (std::string_view(argv[i + 1]).starts_with("--")) {
                error = option + " needs a value, not the option '" + argv[i + 1] + "'";
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        auto file = [&](std::string& target) {
            const std::optional<std::string> v = value();
            if (!v) return false;
            if (v->empty()) {
                error = option + " needs a file name";
                return false;
            }
            target = *v;
            return true;
        };
        if (option == "--help" || option == "-h") {
            options.Help = true;
        } else if (option == "--json") {
            options.Json = true;
        } else if (option == "--by-subset") {
            options.BySubset = true;
        } else if (option == "--size") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            const std::vector<std::string> parts = Split(*v, 'x');
            int w = 0, h = 0;
            if (parts.size() != 2 || !ParseInt(parts[0], w) || !ParseInt(parts[1], h) || w < 2 ||
                h < 2 || w > 16384 || h > 16384) {
                error = "bad --size '" + *v + "': expected WxH, 2 to 16384 each";
                return std::nullopt;
            }
            options.Width = w;
            options.Height = h;
        } else if (option == "--distance") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            const std::vector<std::string> parts = Split(*v, ':');
            double nearest = 0, farthest = 0;
            int steps = 0;
            if (parts.size() != 3 || !ParseNumber(parts[0], nearest) ||
                !ParseNumber(parts[1], farthest) || !ParseInt(parts[2], steps)) {
                error = "bad --distance '" + *v + "': expected NEAR:FAR:STEPS";
                return std::nullopt;
            }
            // The orbit camera comes no nearer than 1 unit; past the far plane
            // (5000) nothing is drawn.
            if (nearest < 1.0 || farthest < nearest || farthest > 5000.0) {
                error = "bad --distance '" + *v + "': expected 1 <= NEAR <= FAR <= 5000";
                return std::nullopt;
            }
            if (steps < 1 || steps > 10000 || (steps == 1 && farthest != nearest)) {
                error = "bad --distance '" + *v +
                        "': expected 1 to 10000 steps, 1 only when NEAR equals FAR";
                return std::nullopt;
            }
            options.Near = nearest;
            options.Far = farthest;
            options.Steps = steps;
        } else if (option == "--lod") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            options.Lods.clear();
            if (*v == "auto") {
                options.Lods = {1.0, 0.5, 0.25, 0.125};
                continue;
            }
            for (const std::string& part : Split(*v, ',')) {
                double ratio = 0;
                if (!ParseNumber(part, ratio) || ratio <= 0.0 || ratio > 1.0) {
                    error = "bad --lod '" + *v + "': expected ratios 0 < R <= 1, comma-separated";
                    return std::nullopt;
                }
                for (double earlier : options.Lods) {
                    if (earlier == ratio) {
                        error = "bad --lod '" + *v + "': " + part + " is given twice";
                        return std::nullopt;
                    }
                }
                options.Lods.push_back(ratio);
            }
        } else if (option == "--target") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            if (!ParseNumber(*v, options.Target) || options.Target <= 0.0 ||
                options.Target >= 1.0) {
                error = "bad --target '" + *v + "': expected a quad efficiency 0 < E < 1";
                return std::nullopt;
            }
        } else if (option == "--rotate-x" || option == "--rotate-y") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            const bool up = option == "--rotate-x";
            double& degrees = up ? options.RotateX : options.RotateY;
            // Past 90 the camera would come down the far side upside down.
            if (!ParseNumber(*v, degrees) || (up && std::fabs(degrees) > 90.0) ||
                (!up && std::fabs(degrees) > 360.0)) {
                error = "bad " + option + " '" + *v + "': expected degrees, " +
                        (up ? "-90 to 90" : "-360 to 360");
                return std::nullopt;
            }
        } else if (option == "--x") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            if (*v == "area") {
                options.PlotX = SweepOptions::Axis::Area;
            } else if (*v == "distance") {
                options.PlotX = SweepOptions::Axis::Distance;
            } else {
                error = "bad --x '" + *v + "': expected area or distance";
                return std::nullopt;
            }
        } else if (option == "--jobs") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            if (*v == "auto") {
                options.Jobs = AutoSweepJobs();
            } else if (!ParseInt(*v, options.Jobs) || options.Jobs < 1 || options.Jobs > 256) {
                error = "bad --jobs '" + *v + "': expected 1 to 256 or auto";
                return std::nullopt;
            }
        } else if (option == "--model") {
            if (!file(options.ModelFile)) return std::nullopt;
        } else if (option == "--alpha-test" || option == "--two-sided") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            if (!zvprepare::CheckMaterialOption(option, *v, error)) return std::nullopt;
            (option == "--alpha-test" ? options.AlphaTest : options.TwoSided) = *v;
        } else if (option == "--up") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            options.Up = *v;
            if (options.Up != "y" && options.Up != "z") {
                error = "--up: '" + options.Up + "' is not y or z";
                return std::nullopt;
            }
        } else if (option == "--msaa" || option == "--shading") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            const bool msaa = option == "--msaa";
            if (msaa)
                samples.clear();
            else
                perSample.clear();
            for (const std::string& part : Split(*v, ',')) {
                const bool known =
                    msaa ? part == "1" || part == "4" : part == "pixel" || part == "sample";
                const bool twice = msaa ? std::find(samples.begin(), samples.end(),
                                                    part == "4" ? 4 : 1) != samples.end()
                                        : std::find(perSample.begin(), perSample.end(),
                                                    part == "sample") != perSample.end();
                if (!known || twice) {
                    error = "bad " + option + " '" + *v + "': expected " +
                            (msaa ? "1 and/or 4" : "pixel and/or sample") +
                            ", comma-separated, each once";
                    return std::nullopt;
                }
                if (msaa)
                    samples.push_back(part == "4" ? 4 : 1);
                else
                    perSample.push_back(part == "sample");
            }
        } else if (option == "--csv") {
            if (!file(options.CsvFile)) return std::nullopt;
        } else if (option == "--plot") {
            if (!file(options.PlotFile)) return std::nullopt;
        } else {
            error = "unknown option '" + option + "'";
            return std::nullopt;
        }
    }
    options.Modes.clear();
    for (int s : samples)
        for (bool sample : perSample)
            if (s == 4 || !sample) options.Modes.push_back({s, sample});
    if (options.Modes.empty()) {
        error = "--shading sample needs --msaa 4";
        return std::nullopt;
    }
    return options;
}

std::vector<double> SweepDistances(const SweepOptions& options) {
    std::vector<double> distances;
    if (options.Steps == 1) return {options.Near};
    // Powers of two of the ratio stay exact: 4:256:25 gives 16 at step 8.
    const double octaves = std::log2(options.Far / options.Near);
    for (int i = 0; i < options.Steps; ++i)
        distances.push_back(i + 1 == options.Steps
                                ? options.Far
                                : options.Near * std::exp2(octaves * i / (options.Steps - 1)));
    return distances;
}
