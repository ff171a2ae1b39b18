#include "tools/model-prepare/model_prepare.h"
#include "tools/zivivev-sweep/sweep_run.h"

#include "app/app.h"
#include "mesh/sdk_mesh.h"
#include "platform/win32/win32_host.h"
#include "render/renderer.h"
#include "tools/headless-frame/headless_frame.h"
#include "tools/temp-files/replaced_file.h"
#include "tools/temp-files/signal_cleanup.h"
#include "tools/temp-files/temp_folder.h"
#include "tools/zivivev-sweep/lod_advice.h"
#include "tools/zivivev-sweep/model_source.h"
#include "tools/zivivev-sweep/progress.h"
#include "tools/zivivev-sweep/sweep_frames.h"
#include "tools/zivivev-sweep/sweep_jobs.h"
#include "tools/zivivev-sweep/sweep_plot.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t Interrupted = 0;

// A second one ends the process, removing the temporary files and folders
// as any other stop signal does.
void OnInterrupt(int signal) {
    if (Interrupted) zvtemp::EndBySignal(signal);
    Interrupted = 1;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "zivivev-sweep: %s\n", message.c_str());
    return 1;
}

std::string Hex(HRESULT hr) {
    char text[32];
    std::snprintf(text, sizeof text, "HRESULT 0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The rows go to a temporary file as they come, which replaces the named one
// when the sweep ends or is interrupted: a run that fails leaves an earlier
// file as it was.
class CsvWriter {
  public:
    ~CsvWriter() {
        if (File) std::fclose(File);
    }
    bool Open(const std::string& path, std::string& error) {
        if (!Output.Begin(path, error)) return false;
        File = std::fopen(Output.WritePath().c_str(), "w");
        if (!File) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            Output.Abandon();
            return false;
        }
        Path = path;
        return Line(CsvHeader(), error);
    }
    bool Line(const std::string& text, std::string& error) {
        if (!File) return true;
        if (std::fputs((text + "\n").c_str(), File) < 0 || std::fflush(File) != 0) {
            error = "cannot write " + Path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    // Closes the file; keep: it replaces the named one, else it is removed.
    bool Close(bool keep, std::string& error) {
        if (!File) return true;
        bool ok = std::fclose(File) == 0;
        File = nullptr;
        if (!ok) error = "cannot write " + Path + ": " + std::strerror(errno);
        if (ok && keep) return Output.Commit(error);
        Output.Abandon();
        return ok;
    }

  private:
    FILE* File = nullptr;
    std::string Path;
    zvtemp::ReplacedFile Output;
};

// The rows of one step's subsets after its frame row: to the CSV, to rows,
// and added to the level's totals.
bool AddSubsetRows(const SweepRow& frame, const std::vector<zvheadless::SubsetFigures>& figures,
                   CsvWriter& csv, std::vector<SweepRow>& rows,
                   std::vector<zvheadless::SubsetFigures>& totals, std::string& error) {
    if (totals.empty()) {
        totals = figures;
        for (zvheadless::SubsetFigures& t : totals) {
            t.Counters = {};
            t.Samples = {};
            t.Screen = ScreenTriangles{};
        }
    }
    for (size_t i = 0; i < figures.size(); ++i) {
        const zvheadless::SubsetFigures& f = figures[i];
        SweepRow row = frame;
        row.Subset = f.Index;
        row.SubsetName = f.Name;
        row.Triangles = f.Triangles;
        row.FrontTriangles = f.Screen.Front;
        row.MeanTriangleArea = f.Screen.MeanArea;
        row.LivePixels = f.LivePixels();
        row.QuadInvocations = f.QuadInvocations();
        row.LiveSamples = f.Samples.Live;
        row.DiscardedSamples = f.Samples.Discarded;
        totals[i].Samples += f.Samples;
        const zvheadless::QuadTotals t = f.Totals();
        row.DiscardedPixels = t.DiscardedPixels;
        row.QuadsAllDiscarded = t.QuadsAllDiscarded;
        row.BackFacePixels = t.BackFacePixels;
        for (int k = 0; k < 4; ++k)
            row.Live[k] = f.Counters[k];
        for (size_t k = 0; k < f.Counters.size(); ++k)
            totals[i].Counters[k] += f.Counters[k];
        totals[i].Screen += f.Screen;
        if (!csv.Line(CsvRow(row), error)) return false;
        rows.push_back(std::move(row));
    }
    return true;
}

// One table per mode and level of detail: its subsets over all its steps.
void PrintSubsetTables(const SweepOptions& options,
                       const std::vector<std::vector<zvheadless::SubsetFigures>>& totals) {
    for (size_t curve = 0; curve < totals.size(); ++curve) {
        if (totals[curve].empty()) continue;
        const size_t lod = curve % options.Lods.size();
        const SweepMode& mode = options.Modes[curve / options.Lods.size()];
        uint32_t counters[StatisticsCounterCount] = {};
        for (const zvheadless::SubsetFigures& f : totals[curve])
            for (UINT k = 0; k < StatisticsCounterCount; ++k)
                counters[k] += f.Counters[k];
        const std::string modeText =
            options.Modes.size() > 1 ? ", " + ModeName(mode.Samples, mode.PerSample) : "";
        std::printf("%slod %g%s, all distances (front triangles summed, their mean area):\n",
                    curve ? "\n" : "", options.Lods[lod], modeText.c_str());
        std::fputs(
            zvheadless::SubsetTable(totals[curve], zvheadless::WastedLanes(counters)).c_str(),
            stdout);
    }
}

// The program's start-up with the model given in place of its own; the exit
// code (0 when the model is loaded and drawable).
int StartDevice(const SweepOptions& options, const ModelSource& source) {
    ModelFileOverride = source.Path;
    win32host::SetHeadless(true, options.Width, options.Height);
    HRESULT hr = OpenMainWindow(GetModuleHandleW(nullptr), SW_SHOWDEFAULT);
    if (FAILED(hr)) return Fail("could not open the window: " + Hex(hr));
    UseEffectBesideExecutable();
    // The sweep reads counts only: no picture is drawn.
    CountsOnlyFrames = true;
    hr = StartRenderer();
    ModelFileOverride.clear();
    if (FAILED(hr)) {
        StopRenderer();
        return Fail(std::string("start-up failed: ") + LastFailedStep() + ": " + Hex(hr));
    }
    zvheadless::PumpMessages();
    // Read and checked above, so this is rare (out of memory): a failure all
    // the same, not an empty sweep.
    if (!Model.Header || Model.PendingBufferCount() != 0)
        return Fail("model " + (options.ModelFile.empty() ? source.Name : options.ModelFile) +
                    " was not loaded by the start-up");
    return 0;
}

void StopDevice() {
    StopRenderer();
    // The model's buffers, the device's last references, go now rather than
    // in exit processing: work still queued then (the uploads of a model that
    // a failed run never drew) would be waited for after the driver's
    // threads have been stopped.
    Model.Unload();
}

// The mode of the steps that follow, and its first frame, which builds its
// pipelines (not a sweep frame), at the farthest distance: the same
// pipelines for the least drawing. Returns the exit code.
int BeginMode(const SweepMode& mode, const std::vector<double>& distances, SweepFrames& frames) {
    std::string error;
    HRESULT hr = frames.SetMode(mode.Samples, mode.PerSample, error);
    if (FAILED(hr)) return Fail(error);
    hr = frames.WarmUp(distances.back());
    if (FAILED(hr)) return Fail("the first frame failed: " + Hex(hr));
    return 0;
}

// The levels of detail and subset counters made, and the first mode begun,
// which every worker repeats. Returns the exit code.
int PrepareFrames(const SweepOptions& options, ModelSource& source,
                  const std::vector<SimplifiedLevel>& simplified,
                  const std::vector<double>& distances, SweepFrames& frames) {
    std::string error;
    HRESULT hr = frames.Prepare(std::move(source.Geometry), options.Lods, error, &simplified);
    if (SUCCEEDED(hr) && options.BySubset) hr = frames.CountBySubset(error);
    if (FAILED(hr)) return Fail(error + " (" + Hex(hr) + ")");
    frames.SetOrbit(options.RotateX, options.RotateY);
    return BeginMode(options.Modes.front(), distances, frames);
}

std::string FrameFailure(const SweepOptions& options, size_t lod, double distance, HRESULT hr) {
    char where[96];
    std::snprintf(where, sizeof where, "the frame at lod %g, distance %g failed", options.Lods[lod],
                  distance);
    return std::string(where) + ": " + Hex(hr);
}

// A worker process of --jobs: its own start-up, then the levels of detail
// from the sweep's process, then the steps it claims until none is left,
// each sent to the sweep's process. Returns its exit code.
int WorkerSteps(const SweepOptions& options, ModelSource& source, SweepWorkers& workers) {
    int exitCode = StartDevice(options, source);
    const std::vector<double> distances = SweepDistances(options);
    {
        SweepFrames frames;
        std::vector<SimplifiedLevel> simplified;
        // None: the sweep's process failed to make them, and says why.
        if (exitCode == 0 && !workers.ReceiveLevels(simplified)) exitCode = 1;
        if (exitCode == 0) exitCode = PrepareFrames(options, source, simplified, distances, frames);
        StepResult result;
        const size_t perMode = distances.size() * options.Lods.size();
        size_t step = 0, mode = 0;
        while (exitCode == 0 && !Interrupted && workers.Claim(step)) {
            // Steps are claimed in order: a mode, once left, never comes back.
            if (step / perMode != mode) {
                mode = step / perMode;
                exitCode = BeginMode(options.Modes[mode], distances, frames);
                if (exitCode != 0) break;
            }
            const size_t lod = (step % perMode) / distances.size(), d = step % distances.size();
            const HRESULT hr = frames.Step(lod, distances[d], result.Row);
            if (FAILED(hr)) {
                exitCode = Fail(FrameFailure(options, lod, distances[d], hr));
                break;
            }
            result.Screen = frames.LastScreenTriangles();
            result.Subsets = frames.SubsetFigures();
            // The sweep's process is gone or stopping: nothing to say.
            if (!workers.Send(step, result)) exitCode = 1;
        }
        frames.Finish();
    }
    StopDevice();
    return exitCode;
}

} // namespace

int RunSweep(const SweepOptions& options) {
    std::string error;
    ModelSource source;
    if (!FindModel(options.ModelFile, source, error,
                   zvprepare::ConverterOptions(options.Up, options.AlphaTest, options.TwoSided)))
        return Fail(error);

    // Output places are checked before the frames, not after them; the CSV's
    // temporary file itself is made once Ctrl-C no longer ends the process,
    // so that an interrupted start-up leaves none behind.
    CsvWriter csv;
    if (!options.CsvFile.empty() && !zvtemp::ReplacedFile().Begin(options.CsvFile, error))
        return Fail(error);
    if (!options.PlotFile.empty()) {
        const fs::path folder = fs::absolute(options.PlotFile).parent_path();
        if (access(folder.c_str(), W_OK) != 0)
            return Fail("cannot write " + options.PlotFile + ": " + std::strerror(errno));
    }

    // From here Ctrl-C ends the sweep after the frame it interrupts, and
    // what was done is still written out; a second one ends the process.
    // Workers have the same.
    struct sigaction interrupt {};
    interrupt.sa_handler = OnInterrupt;
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGINT, &interrupt, nullptr);

    // --jobs: the other workers start before this process has a device, and
    // create theirs while it simplifies the levels of detail for all of them
    // (that needs no device, and each worker would otherwise repeat it).
    SweepWorkers workers(static_cast<size_t>(options.Jobs), SweepDistances(options).size() *
                                                                options.Lods.size() *
                                                                options.Modes.size());
    if (!workers.Start([&](size_t) { return WorkerSteps(options, source, workers); }, error))
        return Fail(error);
    std::vector<SimplifiedLevel> simplified;
    if (!SimplifyLevels(source.Geometry, options.Lods, simplified, error)) {
        std::string ignored; // none to share: the workers stop
        workers.ShareLevels({}, ignored);
        return Fail(error + " (" + Hex(E_INVALIDARG) + ")");
    }
    if (!workers.ShareLevels(simplified, error)) return Fail(error);
    HRESULT hr = S_OK;
    int exitCode = StartDevice(options, source);
    // The converted model's folder goes once it is loaded: by this process
    // alone at once, with workers once they are done.
    if (options.Jobs == 1) source.WorkFolder.Remove();
    if (exitCode != 0) {
        StopDevice();
        return exitCode;
    }

    const std::vector<double> distances = SweepDistances(options);
    const size_t perMode = distances.size() * options.Lods.size();
    const size_t steps = perMode * options.Modes.size();
    std::vector<SweepRow> rows;
    rows.reserve(steps);
    // --by-subset: every row in output order, and each mode and level's
    // subsets summed over its steps.
    std::vector<SweepRow> allRows;
    std::vector<std::vector<zvheadless::SubsetFigures>> subsetTotals(options.Lods.size() *
                                                                     options.Modes.size());
    // The advice of each mode, from its own curves.
    std::vector<AdviceInput> advice(options.Modes.size());
    {
        SweepFrames frames;
        exitCode = PrepareFrames(options, source, simplified, distances, frames);
        for (size_t m = 0; exitCode == 0 && m < options.Modes.size(); ++m) {
            advice[m].Target = options.Target;
            advice[m].Width = options.Width;
            advice[m].Height = options.Height;
            advice[m].ProjectionScale = frames.ProjectionScale();
            advice[m].Radius = frames.BoundingRadius();
            advice[m].ModelTriangles = frames.ModelTriangles();
            for (size_t lod = 0; lod < options.Lods.size(); ++lod) {
                LevelCurve level;
                level.Lod = options.Lods[lod];
                level.Mode = {options.Modes[m].Samples, options.Modes[m].PerSample};
                level.Triangles = frames.Triangles(lod);
                level.Error = frames.Error(lod);
                advice[m].Levels.push_back(level);
            }
        }
        if (exitCode == 0 && !options.CsvFile.empty() && !csv.Open(options.CsvFile, error))
            exitCode = Fail(error);
        SweepRow row;
        StepResult received;
        // Steps that came in, or that this process made, before their turn.
        std::map<size_t, StepResult> arrived;

        Progress progress(steps);
        size_t activeMode = 0; // of this process's device
        for (size_t step = 0; exitCode == 0 && !Interrupted && step < steps; ++step) {
            const size_t mode = step / perMode;
            const size_t lod = (step % perMode) / distances.size(), d = step % distances.size();
            {
                const ScreenTriangles* screen = &frames.LastScreenTriangles();
                const std::vector<zvheadless::SubsetFigures>* subsets = &frames.SubsetFigures();
                // This step's result: made here, or a worker's. While it is
                // not there, this process makes the next step nobody took.
                bool ready = false;
                while (!ready && exitCode == 0 && !Interrupted) {
                    // The pipes are drained before each frame of this
                    // process's own, so that no worker waits on a full one.
                    if (!workers.Collect(arrived, 0, error) && !Interrupted) {
                        progress.Finish();
                        exitCode = Fail(error);
                        break;
                    }
                    const auto it = arrived.find(step);
                    if (it != arrived.end()) {
                        received = std::move(it->second);
                        arrived.erase(it);
                        row = received.Row;
                        screen = &received.Screen;
                        subsets = &received.Subsets;
                        ready = true;
                        continue;
                    }
                    size_t mine = 0;
                    if (!workers.AllClaimed() && workers.Claim(mine)) {
                        // Claimed in order: a mode, once left, never comes back.
                        if (mine / perMode != activeMode) {
                            activeMode = mine / perMode;
                            exitCode = BeginMode(options.Modes[activeMode], distances, frames);
                            if (exitCode != 0) break;
                        }
                        const size_t mineLod = (mine % perMode) / distances.size();
                        const double mineDistance = distances[mine % distances.size()];
                        hr = frames.Step(mineLod, mineDistance, row);
                        if (FAILED(hr)) {
                            progress.Finish();
                            exitCode = Fail(FrameFailure(options, mineLod, mineDistance, hr));
                        } else if (mine == step) {
                            screen = &frames.LastScreenTriangles();
                            subsets = &frames.SubsetFigures();
                            ready = true;
                        } else {
                            arrived[mine] = {row, frames.LastScreenTriangles(),
                                             frames.SubsetFigures()};
                        }
                        continue;
                    }
                    if (!workers.Collect(arrived, 100, error) && !Interrupted) {
                        progress.Finish();
                        exitCode = Fail(error);
                    }
                }
                if (!ready) break;
                row.Model = source.Name;
                rows.push_back(row);
                if (!csv.Line(CsvRow(row), error)) {
                    progress.Finish();
                    exitCode = Fail(error);
                    break;
                }
                if (row.QuadInvocations == 0) {
                    progress.Finish();
                    std::fprintf(stderr, "zivivev-sweep: lod %g, distance %g: %s\n",
                                 options.Lods[lod], distances[d],
                                 zvheadless::EmptyReason(row.Triangles, *screen).c_str());
                }
                if (options.BySubset) {
                    allRows.push_back(row);
                    if (!AddSubsetRows(row, *subsets, csv, allRows,
                                       subsetTotals[mode * options.Lods.size() + lod], error)) {
                        progress.Finish();
                        exitCode = Fail(error);
                        break;
                    }
                }
                const std::string modeText =
                    options.Modes.size() > 1
                        ? ModeName(options.Modes[mode].Samples, options.Modes[mode].PerSample) +
                              ", "
                        : std::string();
                progress.Step(rows.size(), rows.size(), options.Lods[lod], distances[d],
                              modeText.c_str());
            }
        }
        progress.Finish();
        frames.Finish();
    }
    workers.Stop();
    source.WorkFolder.Remove();
    StopDevice();

    const bool finished = exitCode == 0 || Interrupted;
    if (!csv.Close(finished, error) && exitCode == 0) exitCode = Fail(error);
    if (Interrupted)
        std::fprintf(stderr, "zivivev-sweep: interrupted after %zu of %zu rows\n", rows.size(),
                     steps);
    if (!finished) return exitCode;

    // Levels and modes that an interrupted run never reached have no points.
    std::vector<LodAdvice> lodAdvice;
    for (AdviceInput& input : advice) {
        for (LevelCurve& level : input.Levels)
            level.Points = CurvePoints(rows, level.Lod, level.Mode);
        lodAdvice.push_back(AdviseLevels(input));
    }
    // Standard output is the JSON alone when it is asked for.
    if (!rows.empty())
        for (size_t m = 0; m < lodAdvice.size(); ++m)
            std::fprintf(options.Json ? stderr : stdout, "%s%s", m ? "\n" : "",
                         AdviceTable(lodAdvice[m]).c_str());
    if (options.Json)
        std::printf("%s\n",
                    SweepJson(JsonRows(options.BySubset ? allRows : rows), lodAdvice).c_str());
    if (options.BySubset && !options.Json) PrintSubsetTables(options, subsetTotals);
    std::fflush(stdout);
    if (!options.PlotFile.empty() && exitCode == 0) {
        if (rows.empty()) {
            std::fprintf(stderr, "zivivev-sweep: no plot: no rows\n");
        } else {
            PlotRequest request;
            request.PngFile = options.PlotFile;
            request.Model = source.Name;
            request.Width = options.Width;
            request.Height = options.Height;
            request.DistanceAxis = options.PlotX == SweepOptions::Axis::Distance;
            request.Advice = lodAdvice;
            for (const AdviceInput& input : advice)
                for (const LevelCurve& level : input.Levels)
                    if (!level.Points.empty()) request.Curves.push_back(level);
            std::string reason;
            const PlotResult result = DrawPlot(request, reason);
            if (result == PlotResult::NoGnuplot)
                std::fprintf(stderr, "zivivev-sweep: no plot: %s\n", reason.c_str());
            else if (result == PlotResult::Failed)
                exitCode = Fail("no plot " + options.PlotFile + ": " + reason);
        }
    }
    if (Interrupted && exitCode == 0) exitCode = 130;
    return exitCode;
}
