#include "tools/zivivev-study/study_options.h"

#include "tools/model-prepare/model_prepare.h"
#include "tools/zivivev-study/usable_cpus.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zvstudy {

namespace {

bool ParseInt(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && ptr != text.data();
}

bool ParsePositive(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && ptr != text.data() && std::isfinite(value) &&
           value > 0;
}

} // namespace

const char* StudyUsage() {
    return "usage: zivivev-study INPUT... --out DIR [options]\n"
           "       zivivev-study --merge DIR... --out DIR\n"
           "Converts, captures and sweeps every model of INPUT (model files, folders\n"
           "searched for every format the converter reads, @LIST files with one path a\n"
           "line) and writes DIR/study.csv, DIR/study.json, DIR/index.html and each\n"
           "model's picture, sweep CSV and plot in DIR/models/ID/.\n"
           "  --out DIR            the study folder (made when missing)\n"
           "  --up y|z             the models' up axis, passed to the converter\n"
           "  --alpha-test auto|off|CUTOFF, --two-sided auto|off\n"
           "                       cut-outs and two-sided materials, passed to the\n"
           "                       converter\n"
           "  --fit SIZE           the models' size, passed to the converter\n"
           "  --size WxH           capture and sweep size (default 1024x1024)\n"
           "  --distance N:F:S     the sweep's distances (default 4:256:25)\n"
           "  --lod R1,R2,...|auto the sweep's levels of detail (default auto)\n"
           "  --target E           the quad efficiency the advice keeps (default 0.5)\n"
           "  --msaa 1|4           samples per pixel of the capture and the sweep (default 1)\n"
           "  --shading pixel|sample  shaded per pixel (default) or per sample (--msaa 4);\n"
           "                       at 4 samples the advice keeps the sample efficiency\n"
           "  --jobs N             models studied at once, each in processes of its own\n"
           "                       with a device of its own (default: one per CPU this\n"
           "                       process may use: its affinity and CPU quota)\n"
           "  --lp-threads N       the CPU driver's threads per worker (LP_NUM_THREADS)\n"
           "  --shard I/N          only the I-th of N fixed slices of the models\n"
           "  --timeout S          time limit of each tool run (default 600)\n"
           "  --force              recompute results an earlier run left\n"
           "  --merge DIR...       join the tables of shard folders into --out\n"
           "  --help               this text\n"
           "A second run reuses every result whose files (the model's and those its\n"
           "conversion read), options, tools and effect are unchanged. One study at a\n"
           "time uses a folder: another is refused.\n"
           "Ctrl-C stops the models in work; the finished ones are written out.\n";
}

int DefaultJobs() {
    // Measured on 15 cores, 48 models of 2k to 200k triangles at 512 x 512:
    // 15 workers of one driver thread each took 5.7 s, 11 x 1 6.3 s,
    // 8 x 1 7.9 s, 8 x 2 7.6 s, 5 x 3 9.3 s, one worker with 15 threads
    // 38.8 s. A model's tools are mostly start-up and small frames, which
    // the driver's threads hardly share: one worker per CPU we may use.
    return UsableCpus();
}

int DefaultLpThreads(int jobs) {
    return std::max(1, UsableCpus() / std::max(1, jobs));
}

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

std::string ResultOptions(const StudyOptions& o) {
    std::string text;
    for (const auto& [name, value] : RecordedOptions(o))
        text += (text.empty() ? "" : " ") + name + "=" + value;
    return text;
}

std::optional<StudyOptions> ParseStudyOptions(int argc, char** argv, std::string& error) {
    StudyOptions options;
    bool merging = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc || std::string_view(argv[i + 1]).starts_with("--")) {
                error = option + " needs a value";
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        auto number = [&](int& target, int low, int high) {
            const std::optional<std::string> v = value();
            if (!v) return false;
            if (!ParseInt(*v, target) || target < low || target > high) {
                error = "bad " + option + " '" + *v + "': expected " + std::to_string(low) +
                        " to " + std::to_string(high);
                return false;
            }
            return true;
        };
        if (option == "--help" || option == "-h") {
            options.Help = true;
            return options;
        } else if (option == "--force") {
            options.Force = true;
        } else if (option == "--merge") {
            merging = true;
        } else if (option == "--out") {
            const std::optional<std::string> v = value();
            if (!v || v->empty()) {
                if (v) error = "--out needs a folder";
                return std::nullopt;
            }
            options.OutFolder = *v;
        } else if (option == "--alpha-test" || option == "--two-sided") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            if (!zvprepare::CheckMaterialOption(option, *v, error)) return std::nullopt;
            (option == "--alpha-test" ? options.AlphaTest : options.TwoSided) = *v;
        } else if (option == "--up") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            if (*v != "y" && *v != "z") {
                error = "bad --up '" + *v + "': expected y or z";
                return std::nullopt;
            }
            options.Up = *v;
        } else if (option == "--fit" || option == "--target") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            if (!ParsePositive(*v)) {
                error = "bad " + option + " '" + *v + "': expected a positive number";
                return std::nullopt;
            }
            (option == "--fit" ? options.Fit : options.Target) = *v;
        } else if (option == "--size" || option == "--distance" || option == "--lod") {
            // Checked by the sweep itself, once before any model (see
            // ToolSet::CheckOptions).
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            (option == "--size" ? options.Size : option == "--distance" ? options.Distance
                                                                        : options.Lod) = *v;
        } else if (option == "--msaa" || option == "--shading") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            const bool msaa = option == "--msaa";
            if (msaa ? *v != "1" && *v != "4" : *v != "pixel" && *v != "sample") {
                error = "bad " + option + " '" + *v + "': expected " +
                        (msaa ? "1 or 4" : "pixel or sample");
                return std::nullopt;
            }
            (msaa ? options.Msaa : options.Shading) = *v;
        } else if (option == "--jobs") {
            if (!number(options.Jobs, 1, 256)) return std::nullopt;
        } else if (option == "--lp-threads") {
            if (!number(options.LpThreads, 1, 256)) return std::nullopt;
        } else if (option == "--timeout") {
            if (!number(options.TimeoutSeconds, 1, 86400)) return std::nullopt;
        } else if (option == "--shard") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            const size_t slash = v->find('/');
            int index = 0, count = 0;
            if (slash == std::string::npos || !ParseInt(v->substr(0, slash), index) ||
                !ParseInt(v->substr(slash + 1), count) || count < 1 || index < 1 ||
                index > count) {
                error = "bad --shard '" + *v + "': expected I/N with 1 <= I <= N";
                return std::nullopt;
            }
            options.ShardIndex = index;
            options.ShardCount = count;
        } else if (option.starts_with("-") && option.size() > 1) {
            error = "unknown option '" + option + "'";
            return std::nullopt;
        } else if (merging) {
            options.MergeFolders.push_back(option);
        } else {
            options.Inputs.push_back(option);
        }
    }
    if (options.OutFolder.empty()) {
        error = "--out DIR is needed";
        return std::nullopt;
    }
    if (merging && options.MergeFolders.empty()) {
        error = "--merge needs shard folders";
        return std::nullopt;
    }
    if (merging && !options.Inputs.empty()) {
        error = "--merge takes shard folders only, not models";
        return std::nullopt;
    }
    if (!merging && options.Inputs.empty()) {
        error = "no models given";
        return std::nullopt;
    }
    if (options.Shading == "sample" && options.Msaa != "4") {
        error = "--shading sample needs --msaa 4";
        return std::nullopt;
    }
    return options;
}

} // namespace zvstudy
