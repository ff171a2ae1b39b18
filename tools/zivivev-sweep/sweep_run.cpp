#include "tools/zivivev-sweep/sweep_run.h"

#include "app/app.h"
#include "mesh/sdk_mesh.h"
#include "platform/win32/win32_host.h"
#include "render/renderer.h"
#include "tools/headless-frame/headless_frame.h"
#include "tools/zivivev-sweep/lod_advice.h"
#include "tools/temp-files/replaced_file.h"
#include "tools/temp-files/signal_cleanup.h"
#include "tools/zivivev-sweep/model_source.h"
#include "tools/zivivev-sweep/progress.h"
#include "tools/zivivev-sweep/sweep_frames.h"
#include "tools/zivivev-sweep/sweep_plot.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

} // namespace

int RunSweep(const SweepOptions& options) {
    std::string error;
    ModelSource source;
    if (!FindModel(options.ModelFile, source, error, options.Up)) return Fail(error);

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

    // The start-up loads the model given in place of the program's.
    ModelFileOverride = source.Path;
    win32host::SetHeadless(true, options.Width, options.Height);
    HRESULT hr = OpenMainWindow(GetModuleHandleW(nullptr), SW_SHOWDEFAULT);
    if (FAILED(hr)) return Fail("could not open the window: " + Hex(hr));
    hr = StartRenderer();
    ModelFileOverride.clear();
    source.WorkFolder.Remove();
    if (FAILED(hr)) {
        StopRenderer();
        return Fail(std::string("start-up failed: ") + LastFailedStep() + ": " + Hex(hr));
    }
    zvheadless::PumpMessages();

    int exitCode = 0;
    // Read and checked above, so this is rare (out of memory): a failure all
    // the same, not an empty sweep.
    if (!Model.Header || Model.PendingBufferCount() != 0)
        exitCode = Fail("model " + (options.ModelFile.empty() ? source.Name : options.ModelFile) +
                        " was not loaded by the start-up");

    const std::vector<double> distances = SweepDistances(options);
    const size_t steps = distances.size() * options.Lods.size();
    std::vector<SweepRow> rows;
    rows.reserve(steps);
    AdviceInput advice;
    advice.Target = options.Target;
    advice.Width = options.Width;
    advice.Height = options.Height;
    {
        SweepFrames frames;
        if (exitCode == 0) {
            hr = frames.Prepare(std::move(source.Geometry), options.Lods, error);
            if (FAILED(hr)) exitCode = Fail(error + " (" + Hex(hr) + ")");
        }
        if (exitCode == 0) {
            frames.SetOrbit(options.RotateX, options.RotateY);
            advice.ProjectionScale = frames.ProjectionScale();
            advice.Radius = frames.BoundingRadius();
            for (size_t lod = 0; lod < options.Lods.size(); ++lod) {
                LevelCurve level;
                level.Lod = options.Lods[lod];
                level.Triangles = frames.Triangles(lod);
                level.Error = frames.Error(lod);
                advice.Levels.push_back(level);
            }
        }

        // From here Ctrl-C ends the sweep after the frame it interrupts, and
        // what was done is still written out; a second one ends the process.
        struct sigaction interrupt {};
        interrupt.sa_handler = OnInterrupt;
        sigemptyset(&interrupt.sa_mask);
        sigaction(SIGINT, &interrupt, nullptr);
        if (exitCode == 0 && !options.CsvFile.empty() && !csv.Open(options.CsvFile, error))
            exitCode = Fail(error);

        // The first frame builds the pipelines: not a sweep frame.
        SweepRow row;
        if (exitCode == 0) {
            hr = frames.Step(0, distances[0], row);
            if (FAILED(hr)) exitCode = Fail("the first frame failed: " + Hex(hr));
        }

        Progress progress(steps);
        for (size_t lod = 0; exitCode == 0 && !Interrupted && lod < options.Lods.size(); ++lod) {
            for (size_t d = 0; exitCode == 0 && !Interrupted && d < distances.size(); ++d) {
                hr = frames.Step(lod, distances[d], row);
                if (FAILED(hr)) {
                    progress.Finish();
                    char where[96];
                    std::snprintf(where, sizeof where, "the frame at lod %g, distance %g failed",
                                  options.Lods[lod], distances[d]);
                    exitCode = Fail(std::string(where) + ": " + Hex(hr));
                    break;
                }
                row.Model = source.Name;
                rows.push_back(row);
                if (!csv.Line(CsvRow(row), error)) {
                    progress.Finish();
                    exitCode = Fail(error);
                    break;
                }
                progress.Step(rows.size(), rows.size(), options.Lods[lod], distances[d]);
            }
        }
        progress.Finish();
        frames.Finish();
    }
    StopRenderer();
    // The model's buffers, the device's last references, go now rather than
    // in exit processing: work still queued then (the uploads of a model that
    // a failed run never drew) would be waited for after the driver's
    // threads have been stopped.
    Model.Unload();

    const bool finished = exitCode == 0 || Interrupted;
    if (!csv.Close(finished, error) && exitCode == 0) exitCode = Fail(error);
    if (Interrupted)
        std::fprintf(stderr, "zivivev-sweep: interrupted after %zu of %zu rows\n", rows.size(),
                     steps);
    if (!finished) return exitCode;

    // Levels that an interrupted run never reached have no points.
    for (LevelCurve& level : advice.Levels)
        level.Points = CurvePoints(rows, level.Lod);
    const LodAdvice lodAdvice = AdviseLevels(advice);
    // Standard output is the JSON alone when it is asked for.
    if (!rows.empty()) std::fputs(AdviceTable(lodAdvice).c_str(), options.Json ? stderr : stdout);
    if (options.Json) std::printf("%s\n", SweepJson(JsonRows(rows), lodAdvice).c_str());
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
            for (const LevelCurve& level : advice.Levels)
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
