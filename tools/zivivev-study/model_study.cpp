#include "tools/model-prepare/model_prepare.h"
#include "tools/zivivev-study/model_study.h"

#include "tools/json/json_text.h"
#include "tools/zivivev-study/child_process.h"
#include "tools/zivivev-study/study_inputs.h"
#include "tools/zivivev-study/model_details.h"
#include "tools/zivivev-study/model_page.h"
#include "tools/zivivev-study/thumbnail.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using zvjson::ItemsOf;
using zvjson::Json;
using zvjson::Member;
using zvjson::NumberOf;
using zvjson::TextOf;

namespace zvstudy {

namespace {

std::string Identity(const std::string& path) {
    struct stat s {};
    if (stat(path.c_str(), &s) != 0) return "missing";
    return std::to_string(s.st_size) + ":" + std::to_string(s.st_mtim.tv_sec) + "." +
           std::to_string(s.st_mtim.tv_nsec);
}

// What a short run of a tool wrote to its standard output (or, with
// errors, to its standard error; the other stream is dropped). Nothing
// when no temporary file for it could be made.
std::optional<ChildResult> ToolText(std::vector<std::string> argv, const std::string& folder,
                                    bool errors, const std::atomic<bool>& stop, std::string& text) {
    ChildRun run;
    run.Argv = std::move(argv);
    run.Folder = folder;
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "zivivev-study-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return std::nullopt;
    close(fd);
    (errors ? run.StderrFile : run.StdoutFile) = pattern;
    (errors ? run.StdoutFile : run.StderrFile) = "/dev/null";
    run.TimeoutSeconds = 30;
    const ChildResult result = RunChild(run, stop);
    ReadWholeFile(pattern, text);
    fs::remove(pattern);
    return result;
}

// The tool's --help, to see which options this build of it has.
std::string HelpText(const std::string& tool, const std::string& folder,
                     const std::atomic<bool>& stop) {
    std::string text;
    ToolText({tool, "--help"}, folder, false, stop, text);
    return text;
}

void SetNumber(StudyRow& row, const char* column, const Json& value, ColumnKind kind) {
    if (const std::optional<double> n = NumberOf(value)) row[column] = FormatValue(kind, *n);
}

void Failed(StudyRow& row, const std::string& reason) {
    row["status"] = "failed";
    row["reason"] = reason;
}

bool ReadJsonFile(const std::string& path, Json& value, std::string& error) {
    std::string text;
    if (!ReadWholeFile(path, text)) {
        error = "no output";
        return false;
    }
    return zvjson::Parse(text, value, error);
}

// The converter's summary: counts of the model as the file has it.
void ReadReport(const Json& report, StudyRow& row) {
    if (!TextOf(Member(report, "format")).empty()) row["format"] = TextOf(Member(report, "format"));
    for (const char* count :
         {"triangles", "subsets", "materials", "textures_found", "textures_unreadable",
          "textures_missing", "alpha_tested_materials", "two_sided_materials"})
        SetNumber(row, count, Member(report, count), ColumnKind::Count);
}

// The files the conversion read and looked for, beside the model's own.
void ReadInputs(const Json& report, ResultInputs& inputs) {
    for (const Json& file : ItemsOf(Member(report, "files_read")))
        if (!TextOf(file).empty() &&
            std::find(inputs.Read.begin(), inputs.Read.end(), TextOf(file)) == inputs.Read.end())
            inputs.Read.push_back(TextOf(file));
    for (const Json& file : ItemsOf(Member(report, "files_missing")))
        if (!TextOf(file).empty()) inputs.Missing.push_back(TextOf(file));
}

void ReadCapture(const Json& capture, StudyRow& row) {
    SetNumber(row, "efficiency", Member(capture, "quad_efficiency"), ColumnKind::Real);
    SetNumber(row, "overshading", Member(capture, "overshading"), ColumnKind::Real);
    // Of the live pixels, those an alpha test discarded and those of back faces.
    const std::optional<double> invocations = NumberOf(Member(capture, "quad_invocations"));
    const std::optional<double> live = NumberOf(Member(capture, "live_pixels"));
    if (invocations && live) {
        row["quad_invocations"] = FormatValue(ColumnKind::Count, *invocations);
        row["live_pixels"] = FormatValue(ColumnKind::Count, *live);
        row["wasted_lanes"] = FormatValue(ColumnKind::Count, 4 * *invocations - *live);
    }
    const std::optional<double> discarded = NumberOf(Member(capture, "discarded_pixels"));
    if (live && discarded && *live > 0)
        row["discarded_share"] = FormatValue(ColumnKind::Real, *discarded / *live);
    SetNumber(row, "back_face_share", Member(capture, "back_face_share"), ColumnKind::Real);
    // Captures from before multisampling have none of these: one sample.
    SetNumber(row, "msaa", Member(capture, "msaa"), ColumnKind::Count);
    if (!TextOf(Member(capture, "shading")).empty()) row["shading"] = TextOf(Member(capture, "shading"));
    SetNumber(row, "live_samples", Member(capture, "live_samples"), ColumnKind::Count);
    SetNumber(row, "discarded_samples", Member(capture, "discarded_samples"), ColumnKind::Count);
    SetNumber(row, "sample_efficiency", Member(capture, "sample_efficiency"), ColumnKind::Real);
    SetNumber(row, "load_ms", Member(capture, "startup_ms"), ColumnKind::Real);
    SetNumber(row, "first_frame_ms",
              Member(capture, "first_frame_ms").is_null() ? Member(capture, "frame_ms")
                                                          : Member(capture, "first_frame_ms"),
              ColumnKind::Real);
    const Json& subsets = ItemsOf(Member(capture, "subsets"));
    if (row["subsets"].empty() && Member(capture, "subsets").is_array())
        row["subsets"] = std::to_string(subsets.size());
    const Json* worst = nullptr;
    for (const Json& s : subsets) {
        const std::optional<double> share = NumberOf(Member(s, "waste_share"));
        if (share && (!worst || *share > *NumberOf(Member(*worst, "waste_share")))) worst = &s;
    }
    if (worst) {
        const std::string& name = TextOf(Member(*worst, "name"));
        const std::optional<double> index = NumberOf(Member(*worst, "index"));
        row["worst_subset"] = !name.empty() ? name
                              : index       ? "subset " + FormatValue(ColumnKind::Count, *index)
                                            : "";
        SetNumber(row, "worst_subset_waste_share", Member(*worst, "waste_share"), ColumnKind::Real);
    }
    const std::string& empty = TextOf(Member(capture, "empty_reason"));
    if (!empty.empty()) {
        row["status"] = "empty";
        row["reason"] = empty;
    } else if (NumberOf(Member(capture, "quad_invocations")).value_or(1) == 0) {
        row["status"] = "empty";
        row["reason"] = "nothing covered a pixel at the start view";
    }
}

void ReadSweep(const Json& sweep, double target, StudyRow& row) {
    // An object with rows, levels and switches; older sweeps print the rows.
    const Json& rows = ItemsOf(sweep.is_array() ? sweep : Member(sweep, "rows"));
    for (const Json& level : ItemsOf(Member(sweep, "levels"))) {
        if (NumberOf(Member(level, "lod")).value_or(0) == 1.0)
            SetNumber(row, "distance_at_target", Member(level, "distance_at_target"),
                      ColumnKind::Real);
    }
    if (!Member(sweep, "levels").is_array()) {
        // The full model's rows, nearest first: the first distance whose
        // efficiency is below the target.
        for (const Json& r : rows) {
            if (NumberOf(Member(r, "lod")).value_or(0) != 1.0 || !Member(r, "subset").is_null())
                continue;
            const std::optional<double> e = NumberOf(Member(r, "quad_efficiency"));
            if (e && *e < target) {
                SetNumber(row, "distance_at_target", Member(r, "distance"), ColumnKind::Real);
                break;
            }
        }
    }
    // Each switch with its pair of levels and its distance as the sweep's
    // table gives it ("1 -> 0.5 at 19.9"); with none, the sweep's word for
    // why (levels the simplifier could not reduce).
    std::string switches;
    for (const Json& s : ItemsOf(Member(sweep, "switches"))) {
        const std::optional<double> d = NumberOf(Member(s, "distance"));
        const std::optional<double> from = NumberOf(Member(s, "from_lod")),
                                    to = NumberOf(Member(s, "to_lod"));
        if (!d || !from || !to) continue;
        switches += (switches.empty() ? "" : "; ") + zvjson::FormatNumber("%g", *from) + " -> " +
                    zvjson::FormatNumber("%g", *to) + " at " + zvjson::FormatNumber("%.4g", *d);
    }
    if (switches.empty())
        for (const Json& note : ItemsOf(Member(sweep, "notes")))
            switches += (switches.empty() ? "" : "; ") + TextOf(note);
    if (!switches.empty()) row["switch_distances"] = switches;
    if (row["triangles"].empty()) {
        for (const Json& r : rows) {
            if (NumberOf(Member(r, "lod")).value_or(0) == 1.0) {
                SetNumber(row, "triangles", Member(r, "triangles"), ColumnKind::Count);
                break;
            }
        }
    }
}

} // namespace

bool ToolSet::Find(const std::atomic<bool>& stop, std::string& error) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        error = "cannot find the study's own folder: " + ec.message();
        return false;
    }
    Folder = self.parent_path().string();
    Prepare = (self.parent_path() / "zivivev-prepare").string();
    Capture = (self.parent_path() / "zivivev-capture").string();
    Sweep = (self.parent_path() / "zivivev-sweep").string();
    Converter = (self.parent_path() / "sdkmesh-convert").string();
    for (const std::string* tool : {&Prepare, &Capture, &Sweep, &Converter}) {
        if (access(tool->c_str(), X_OK) != 0) {
            error = "the tool " + *tool + " is missing beside the study";
            return false;
        }
        Version += fs::path(*tool).filename().string() + "=" + Identity(*tool) + " ";
    }
    // The tools draw with the effect beside them: its content is theirs.
    std::string effectHash;
    if (!FileHash((self.parent_path() / "Zivivev.fx").string(), effectHash)) {
        error = "Zivivev.fx is missing beside the study in " + Folder;
        return false;
    }
    // study=3: each model keeps the tools' reports, its pictures and page;
    // 4: its row has the discarded samples.
    Version += "Zivivev.fx=" + effectHash + " study=4";
    // Tools built before an option came lack it in their --help.
    const auto offers = [](const std::string& help, const char* option) {
        return help.find(option) != std::string::npos;
    };
    ConverterReport = offers(HelpText(Converter, Folder, stop), "--report");
    const std::string captureHelp = HelpText(Capture, Folder, stop);
    CaptureBySubset = offers(captureHelp, "--by-subset");
    CaptureCoverage = offers(captureHelp, "--coverage");
    CaptureBare = offers(captureHelp, "--bare");
    const std::string sweepHelp = HelpText(Sweep, Folder, stop);
    SweepDistanceAxis = offers(sweepHelp, "--x area|distance");
    SweepTarget = offers(sweepHelp, "--target");
    SweepLodAuto = offers(sweepHelp, "--lod R1,R2,...|auto");
    SweepMultisampling = offers(sweepHelp, "--msaa");
    return true;
}

bool ToolSet::CheckOptions(const StudyOptions& options, const std::atomic<bool>& stop,
                           std::string& error) const {
    if ((options.Msaa != "1" || options.Shading != "pixel") && !SweepMultisampling) {
        error = "the tools beside the study have no --msaa: rebuild them";
        return false;
    }
    // --help last: the options before it are still read and checked.
    std::vector<std::string> argv = {Sweep, "--size", options.Size, "--distance", options.Distance};
    if (options.Lod != "auto" || SweepLodAuto) argv.insert(argv.end(), {"--lod", options.Lod});
    if (SweepTarget) argv.insert(argv.end(), {"--target", options.Target});
    if (SweepMultisampling)
        argv.insert(argv.end(), {"--msaa", options.Msaa, "--shading", options.Shading});
    argv.push_back("--help");
    std::string text;
    const std::optional<ChildResult> result = ToolText(std::move(argv), Folder, true, stop, text);
    // Without a temporary file the models' runs will say what is wrong.
    if (!result || result->Succeeded() || result->Interrupted) return true;
    // Ended some other way than by its own verdict: that, not the options.
    if (result->Signal != 0 || result->TimedOut || !result->Started || StoppedFromOutside(*result)) {
        error = ChildFailure("the sweep's check of the options", *result, "", 30);
        return false;
    }
    // "zivivev-sweep: bad --size 'x': ... (try --help)": the reason alone.
    text = text.substr(0, text.find('\n'));
    if (text.starts_with("zivivev-sweep: ")) text.erase(0, 15);
    const size_t hint = text.rfind(" (try --help)");
    if (hint != std::string::npos) text.erase(hint);
    error = text.empty() ? "the sweep refuses the options" : text;
    return false;
}

StudyOutcome StudyModel(const ToolSet& tools, const StudyOptions& options, int lpThreads,
                        const ModelTask& task, const std::atomic<bool>& stop, StudyRow& row,
                        ResultInputs& inputs) {
    row.clear();
    inputs = ResultInputs{{task.Path}, {}};
    row["id"] = task.Id;
    row["path"] = task.Path;
    row["format"] = LowerExtension(task.Path);
    row["status"] = "ok";

    std::error_code ec;
    // Each run starts clean: nothing of an earlier result is mistaken for
    // this one's.
    fs::remove_all(task.Folder, ec);
    const fs::path folder = task.Folder;
    const fs::path work = folder / "work";
    fs::create_directories(work, ec);
    if (ec) {
        Failed(row, "cannot make " + work.string() + ": " + ec.message());
        return StudyOutcome::Retry;
    }

    const std::vector<std::string> environment = {"LP_NUM_THREADS=" + std::to_string(lpThreads)};
    long peakKb = 0;
    bool stopped = false, transient = false;
    timespec prepareStart{};
    auto run = [&](const char* name, std::vector<std::string> argv) {
        ChildRun child;
        child.Argv = std::move(argv);
        child.Folder = tools.Folder;
        child.Environment = environment;
        child.StdoutFile = (work / (std::string(name) + ".out")).string();
        child.StderrFile = (work / (std::string(name) + ".err")).string();
        child.TimeoutSeconds = options.TimeoutSeconds;
        const ChildResult result = RunChild(child, stop);
        peakKb = std::max(peakKb, result.MaxRssKb);
        if (result.Interrupted) stopped = true;
        // Killed by the system, or stopped from outside (a batch system's
        // cancel, a service stop): no fault of the model's.
        if (result.TimedOut || result.Signal == SIGKILL || StoppedFromOutside(result))
            transient = true;
        return result;
    };
    // The tools' own reports stay beside the pictures: the model's page is
    // made of them, now and by later versions of the study.
    auto keep = [&](const char* from, const char* as) {
        std::error_code copyError;
        fs::copy_file(work / from, folder / as, fs::copy_options::overwrite_existing, copyError);
    };
    auto finish = [&]() {
        if (peakKb > 0) row["peak_memory_mb"] = FormatValue(ColumnKind::Real, peakKb / 1024.0);
        fs::remove_all(work, ec);
        // A file edited while the converter read it: which version the
        // figures are of is not known.
        if (prepareStart.tv_sec != 0 && ChangedSince(inputs, prepareStart)) transient = true;
        if (!stopped) {
            row["page"] = "models/" + task.Id + "/index.html";
            std::string pageError;
            if (!WriteModelPage(task.Folder, row, pageError)) row.erase("page");
        }
        return stopped     ? StudyOutcome::Stopped
               : transient ? StudyOutcome::Retry
                           : StudyOutcome::Done;
    };

    // The conversion, as --model does it, with the converter's summary.
    const fs::path media = work / "model";
    std::vector<std::string> prepare = {tools.Prepare, task.Path, media.string()};
    const std::vector<std::string> converter =
        zvprepare::ConverterOptions(options.Up, options.AlphaTest, options.TwoSided);
    prepare.insert(prepare.end(), converter.begin(), converter.end());
    if (!options.Fit.empty()) prepare.insert(prepare.end(), {"--fit", options.Fit});
    const fs::path report = work / "report.json";
    // An .sdkmesh is not converted: no report (its counts come from the sweep).
    const bool converted = LowerExtension(task.Path) != "sdkmesh";
    if (tools.ConverterReport && converted)
        prepare.insert(prepare.end(), {"--report", report.string()});
    clock_gettime(CLOCK_REALTIME, &prepareStart);
    ChildResult result = run("prepare", prepare);
    row["convert_ms"] = FormatValue(ColumnKind::Real, result.Seconds * 1000.0);
    if (!result.Succeeded()) {
        // A failure names what it read too: a file put right is seen.
        Json failedReport;
        std::string ignored;
        if (tools.ConverterReport && ReadJsonFile(report.string(), failedReport, ignored))
            ReadInputs(failedReport, inputs);
        Failed(row, ChildFailure("the conversion", result, (work / "prepare.err").string(),
                                 options.TimeoutSeconds));
        return finish();
    }
    std::string error;
    Json reportJson;
    if (tools.ConverterReport && converted && ReadJsonFile(report.string(), reportJson, error)) {
        ReadReport(reportJson, row);
        ReadInputs(reportJson, inputs);
        keep("report.json", "conversion.json");
    }

    // The sweep names its rows and plot after the model's file: the prepared
    // file takes the model's own name (the program's fixed one otherwise).
    fs::path sdkmeshPath = media / "media" / "hebe.sdkmesh";
    const fs::path named =
        media / "media" / fs::path(task.Path).filename().replace_extension(".sdkmesh");
    fs::rename(sdkmeshPath, named, ec);
    if (!ec) sdkmeshPath = named;
    const std::string sdkmesh = sdkmeshPath.string();

    // The start view with its subsets.
    const std::string picture = (folder / "picture.png").string();
    std::vector<std::string> capture = {tools.Capture, "--model",    sdkmesh, "--json",
                                        "--size",      options.Size, "--out", picture};
    if (tools.CaptureBySubset) capture.push_back("--by-subset");
    // What the start view covered, for a later study's comparison.
    if (tools.CaptureCoverage)
        capture.insert(capture.end(), {"--coverage", (folder / "coverage.pbm").string()});
    const std::string bare = (folder / "bare.png").string();
    if (tools.CaptureBare) capture.insert(capture.end(), {"--bare", bare});
    // The mode is passed on only when asked for: older tools have no such options.
    const bool multisampled = options.Msaa != "1" || options.Shading != "pixel";
    if (multisampled)
        capture.insert(capture.end(), {"--msaa", options.Msaa, "--shading", options.Shading});
    result = run("capture", capture);
    Json captureJson;
    if (!result.Succeeded()) {
        Failed(row, ChildFailure("the capture", result, (work / "capture.err").string(),
                                 options.TimeoutSeconds));
        return finish();
    }
    if (!ReadJsonFile((work / "capture.out").string(), captureJson, error)) {
        Failed(row, "the capture's report: " + error);
        return finish();
    }
    ReadCapture(captureJson, row);
    // The capture's whole report stays: its subsets for the model's page and
    // a later comparison.
    keep("capture.out", "capture.json");
    row["picture"] = "models/" + task.Id + "/picture.png";
    // Nothing shaded: no bare picture, and the row's reason says why.
    if (fs::exists(bare)) {
        row["bare_picture"] = "models/" + task.Id + "/bare.png";
        std::string thumbError;
        if (WriteThumbnail(bare, (folder / "thumb.png").string(), thumbError))
            row["thumbnail"] = "models/" + task.Id + "/thumb.png";
    }

    // The sweep with its level-of-detail advice.
    std::string lod = options.Lod;
    if (lod == "auto" && !tools.SweepLodAuto) lod = "1,0.5,0.25";
    const std::string csv = (folder / "sweep.csv").string();
    const std::string plot = (folder / "plot.png").string();
    std::vector<std::string> sweep = {
        tools.Sweep,      "--model", sdkmesh, "--json", "--size", options.Size, "--distance",
        options.Distance, "--lod",   lod,     "--csv",  csv,      "--plot",     plot};
    if (tools.SweepTarget) sweep.insert(sweep.end(), {"--target", options.Target});
    // Across the plot, distance: where the switch points stand apart.
    if (tools.SweepDistanceAxis) sweep.insert(sweep.end(), {"--x", "distance"});
    if (multisampled)
        sweep.insert(sweep.end(), {"--msaa", options.Msaa, "--shading", options.Shading});
    result = run("sweep", sweep);
    if (!result.Succeeded()) {
        Failed(row, ChildFailure("the sweep", result, (work / "sweep.err").string(),
                                 options.TimeoutSeconds));
        return finish();
    }
    Json sweepJson;
    if (!ReadJsonFile((work / "sweep.out").string(), sweepJson, error)) {
        Failed(row, "the sweep's report: " + error);
        return finish();
    }
    ReadSweep(sweepJson, std::stod(options.Target), row);
    keep("sweep.out", "sweep.json");
    const std::string advice =
        AdviceText(ReadSweepAdvice(LoadJson((folder / "sweep.json").string())));
    if (!advice.empty()) row["advice"] = advice;
    row["sweep_csv"] = "models/" + task.Id + "/sweep.csv";
    if (fs::exists(plot)) row["plot"] = "models/" + task.Id + "/plot.png";
    return finish();
}

} // namespace zvstudy
