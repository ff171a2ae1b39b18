#include "tools/model-prepare/model_prepare.h"
#include "tools/zivivev-study/model_study.h"

#include "tools/zivivev-study/child_process.h"
#include "tools/zivivev-study/json_value.h"
#include "tools/zivivev-study/model_details.h"
#include "tools/zivivev-study/model_page.h"
#include "tools/zivivev-study/study_inputs.h"
#include "tools/zivivev-study/thumbnail.h"
#include "tools/json/json_string.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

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

void SetNumber(StudyRow& row, const char* column, const JsonValue& value, ColumnKind kind) {
    if (const std::optional<double> n = value.Number()) row[column] = FormatValue(kind, *n);
}

void Failed(StudyRow& row, const std::string& reason) {
    row["status"] = "failed";
    row["reason"] = reason;
}

bool ReadJsonFile(const std::string& path, JsonValue& value, std::string& error) {
    std::string text;
    if (!ReadWholeFile(path, text)) {
        error = "no output";
        return false;
    }
    return JsonValue::Parse(text, value, error);
}

// The converter's summary: counts of the model as the file has it.
void ReadReport(const JsonValue& report, StudyRow& row) {
    if (!report["format"].String().empty()) row["format"] = report["format"].String();
    SetNumber(row, "triangles", report["triangles"], ColumnKind::Count);
    SetNumber(row, "subsets", report["subsets"], ColumnKind::Count);
    SetNumber(row, "materials", report["materials"], ColumnKind::Count);
    SetNumber(row, "textures_found", report["textures_found"], ColumnKind::Count);
    SetNumber(row, "textures_unreadable", report["textures_unreadable"], ColumnKind::Count);
    SetNumber(row, "textures_missing", report["textures_missing"], ColumnKind::Count);
    SetNumber(row, "alpha_tested_materials", report["alpha_tested_materials"], ColumnKind::Count);
    SetNumber(row, "two_sided_materials", report["two_sided_materials"], ColumnKind::Count);
}

// The files the conversion read and looked for, beside the model's own.
void ReadInputs(const JsonValue& report, ResultInputs& inputs) {
    for (const JsonValue& file : report["files_read"].Items())
        if (!file.String().empty() &&
            std::find(inputs.Read.begin(), inputs.Read.end(), file.String()) == inputs.Read.end())
            inputs.Read.push_back(file.String());
    for (const JsonValue& file : report["files_missing"].Items())
        if (!file.String().empty()) inputs.Missing.push_back(file.String());
}

void ReadCapture(const JsonValue& capture, StudyRow& row) {
    SetNumber(row, "efficiency", capture["quad_efficiency"], ColumnKind::Real);
    SetNumber(row, "overshading", capture["overshading"], ColumnKind::Real);
    const std::optional<double> invocations = capture["quad_invocations"].Number();
    const std::optional<double> live = capture["live_pixels"].Number();
    if (invocations && live) {
        row["quad_invocations"] = FormatValue(ColumnKind::Count, *invocations);
        row["live_pixels"] = FormatValue(ColumnKind::Count, *live);
        row["wasted_lanes"] = FormatValue(ColumnKind::Count, 4 * *invocations - *live);
    }
    // Of the live pixels, those an alpha test discarded and those of back faces.
    const std::optional<double> discarded = capture["discarded_pixels"].Number();
    if (live && discarded && *live > 0)
        row["discarded_share"] = FormatValue(ColumnKind::Real, *discarded / *live);
    SetNumber(row, "back_face_share", capture["back_face_share"], ColumnKind::Real);
    // Captures from before multisampling have none of these: one sample.
    SetNumber(row, "msaa", capture["msaa"], ColumnKind::Count);
    if (!capture["shading"].String().empty()) row["shading"] = capture["shading"].String();
    SetNumber(row, "live_samples", capture["live_samples"], ColumnKind::Count);
    SetNumber(row, "sample_efficiency", capture["sample_efficiency"], ColumnKind::Real);
    SetNumber(row, "load_ms", capture["startup_ms"], ColumnKind::Real);
    SetNumber(row, "first_frame_ms",
              capture["first_frame_ms"].IsNull() ? capture["frame_ms"] : capture["first_frame_ms"],
              ColumnKind::Real);
    const std::vector<JsonValue>& subsets = capture["subsets"].Items();
    if (row["subsets"].empty() && capture["subsets"].Type() == JsonValue::Kind::Array)
        row["subsets"] = std::to_string(subsets.size());
    const JsonValue* worst = nullptr;
    for (const JsonValue& s : subsets) {
        const std::optional<double> share = s["waste_share"].Number();
        if (share && (!worst || *share > *(*worst)["waste_share"].Number())) worst = &s;
    }
    if (worst) {
        const std::string& name = (*worst)["name"].String();
        const std::optional<double> index = (*worst)["index"].Number();
        row["worst_subset"] = !name.empty() ? name
                              : index       ? "subset " + FormatValue(ColumnKind::Count, *index)
                                            : "";
        SetNumber(row, "worst_subset_waste_share", (*worst)["waste_share"], ColumnKind::Real);
    }
    const std::string& empty = capture["empty_reason"].String();
    if (!empty.empty()) {
        row["status"] = "empty";
        row["reason"] = empty;
    } else if (capture["quad_invocations"].Number().value_or(1) == 0) {
        row["status"] = "empty";
        row["reason"] = "nothing covered a pixel at the start view";
    }
}

void ReadSweep(const JsonValue& sweep, double target, StudyRow& row) {
    // An object with rows, levels and switches; older sweeps print the rows.
    const JsonValue& rows = sweep.Type() == JsonValue::Kind::Array ? sweep : sweep["rows"];
    for (const JsonValue& level : sweep["levels"].Items()) {
        if (level["lod"].Number().value_or(0) == 1.0)
            SetNumber(row, "distance_at_target", level["distance_at_target"], ColumnKind::Real);
    }
    if (sweep["levels"].Type() != JsonValue::Kind::Array) {
        // The full model's rows, nearest first: the first distance whose
        // efficiency is below the target.
        for (const JsonValue& r : rows.Items()) {
            if (r["lod"].Number().value_or(0) != 1.0 || !r["subset"].IsNull()) continue;
            const std::optional<double> e = r["quad_efficiency"].Number();
            if (e && *e < target) {
                SetNumber(row, "distance_at_target", r["distance"], ColumnKind::Real);
                break;
            }
        }
    }
    // Each switch with its pair of levels and its distance as the sweep's
    // table gives it ("1 -> 0.5 at 19.9"); with none, the sweep's word for
    // why (levels the simplifier could not reduce).
    std::string switches;
    for (const JsonValue& s : sweep["switches"].Items()) {
        const std::optional<double> d = s["distance"].Number();
        const std::optional<double> from = s["from_lod"].Number(), to = s["to_lod"].Number();
        if (!d || !from || !to) continue;
        switches += (switches.empty() ? "" : "; ") + zvjson::FormatNumber("%g", *from) + " -> " +
                    zvjson::FormatNumber("%g", *to) + " at " + zvjson::FormatNumber("%.4g", *d);
    }
    if (switches.empty())
        for (const JsonValue& note : sweep["notes"].Items())
            switches += (switches.empty() ? "" : "; ") + note.String();
    if (!switches.empty()) row["switch_distances"] = switches;
    if (row["triangles"].empty()) {
        for (const JsonValue& r : rows.Items()) {
            if (r["lod"].Number().value_or(0) == 1.0) {
                SetNumber(row, "triangles", r["triangles"], ColumnKind::Count);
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
    // study=3: each model keeps the tools' reports, its pictures and page.
    Version += "Zivivev.fx=" + effectHash + " study=3";
    // Tools built before an option came lack it in their --help.
    const auto offers = [](const std::string& help, const char* option) {
        return help.find(option) != std::string::npos;
    };
    ConverterReport = offers(HelpText(Converter, Folder, stop), "--report");
    const std::string captureHelp = HelpText(Capture, Folder, stop);
    CaptureBySubset = offers(captureHelp, "--by-subset");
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
        JsonValue failedReport;
        std::string ignored;
        if (tools.ConverterReport && ReadJsonFile(report.string(), failedReport, ignored))
            ReadInputs(failedReport, inputs);
        Failed(row, ChildFailure("the conversion", result, (work / "prepare.err").string(),
                                 options.TimeoutSeconds));
        return finish();
    }
    std::string error;
    JsonValue reportJson;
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
    std::vector<std::string> capture = {tools.Capture, "--model", sdkmesh, "--json",
                                        "--size",      options.Size, "--out", picture};
    if (tools.CaptureBySubset) capture.push_back("--by-subset");
    const std::string bare = (folder / "bare.png").string();
    if (tools.CaptureBare) capture.insert(capture.end(), {"--bare", bare});
    // The mode is passed on only when asked for: older tools have no such options.
    const bool multisampled = options.Msaa != "1" || options.Shading != "pixel";
    if (multisampled)
        capture.insert(capture.end(), {"--msaa", options.Msaa, "--shading", options.Shading});
    result = run("capture", capture);
    JsonValue captureJson;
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
    std::vector<std::string> sweep = {tools.Sweep, "--model", sdkmesh,          "--json",
                                      "--size",    options.Size, "--distance", options.Distance,
                                      "--lod",     lod,     "--csv",     csv,
                                      "--plot",    plot};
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
    JsonValue sweepJson;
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
