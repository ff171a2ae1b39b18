#include "tools/zivivev-sweep/sweep_run.h"

#include "app/app.h"
#include "mesh/sdk_mesh.h"
#include "platform/win32/win32_host.h"
#include "render/renderer.h"
#include "tools/headless-frame/headless_frame.h"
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
#include <functional>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t Interrupted = 0;

void OnInterrupt(int) {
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

// The rows go to the file as they come, so that a run cut short keeps them.
class CsvWriter {
  public:
    ~CsvWriter() {
        if (File) std::fclose(File);
    }
    bool Open(const std::string& path, std::string& error) {
        File = std::fopen(path.c_str(), "w");
        if (!File) {
            error = "cannot write " + path + ": " + std::strerror(errno);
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
    bool Close(std::string& error) {
        if (!File) return true;
        const bool ok = std::fclose(File) == 0;
        File = nullptr;
        if (!ok) error = "cannot write " + Path + ": " + std::strerror(errno);
        return ok;
    }

  private:
    FILE* File = nullptr;
    std::string Path;
};

// The plot from the CSV (a temporary one without --csv). Returns false on a
// failure; a missing gnuplot is only said.
bool Plot(const SweepOptions& options, const std::string& model, const std::vector<SweepRow>& rows,
          size_t stepsPerLod, std::string& error) {
    PlotRequest request;
    request.PngFile = options.PlotFile;
    request.Model = model;
    request.Width = options.Width;
    request.Height = options.Height;
    for (size_t first = 0; first < rows.size(); first += stepsPerLod) {
        PlotCurve curve;
        curve.Lod = rows[first].Lod;
        curve.Triangles = rows[first].Triangles;
        curve.FirstRow = first;
        curve.RowCount = std::min(stepsPerLod, rows.size() - first);
        for (size_t r = first; r < first + curve.RowCount; ++r)
            curve.HasPoints =
                curve.HasPoints || (rows[r].FrontTriangles > 0 && rows[r].QuadInvocations > 0);
        request.Curves.push_back(curve);
    }

    std::string temporary;
    if (options.CsvFile.empty()) {
        std::string pattern = (fs::temp_directory_path() / "zivivev-sweep-XXXXXX.csv").string();
        const int fd = mkstemps(pattern.data(), 4);
        if (fd < 0) {
            error = std::string("no plot: cannot make a temporary CSV: ") + std::strerror(errno);
            return false;
        }
        close(fd);
        temporary = pattern;
        CsvWriter writer;
        bool ok = writer.Open(temporary, error);
        for (size_t i = 0; ok && i < rows.size(); ++i)
            ok = writer.Line(CsvRow(rows[i]), error);
        ok = writer.Close(error) && ok;
        if (!ok) {
            fs::remove(temporary);
            error = "no plot: " + error;
            return false;
        }
        request.CsvFile = temporary;
    } else {
        request.CsvFile = options.CsvFile;
    }

    std::string reason;
    const PlotResult result = DrawPlot(request, reason);
    if (!temporary.empty()) fs::remove(temporary);
    if (result == PlotResult::NoGnuplot) {
        std::fprintf(stderr, "zivivev-sweep: no plot: %s\n", reason.c_str());
        return true;
    }
    if (result == PlotResult::Failed) {
        error = "no plot " + options.PlotFile + ": " + reason;
        return false;
    }
    return true;
}

// The start-up and the frames of the steps this worker takes (every
// workers-th step from worker, in the order of the levels and distances),
// each row handed to take with its step's index. Returns the exit code.
int RenderSteps(const SweepOptions& options, ModelSource& source, size_t worker, size_t workers,
                const std::function<bool(size_t, const SweepRow&)>& take) {
    // The start-up loads the model given in place of the program's.
    ModelFileOverride = source.Path;
    win32host::SetHeadless(true, options.Width, options.Height);
    HRESULT hr = OpenMainWindow(GetModuleHandleW(nullptr), SW_SHOWDEFAULT);
    if (FAILED(hr)) return Fail("could not open the window: " + Hex(hr));
    hr = StartRenderer();
    ModelFileOverride.clear();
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
    {
        SweepFrames frames;
        std::string error;
        if (exitCode == 0) {
            hr = frames.Prepare(std::move(source.Geometry), options.Lods, error);
            if (FAILED(hr)) exitCode = Fail(error + " (" + Hex(hr) + ")");
        }

        // The first frame builds the pipelines: not a sweep frame.
        SweepRow row;
        if (exitCode == 0) {
            hr = frames.Step(0, distances[0], row);
            if (FAILED(hr)) exitCode = Fail("the first frame failed: " + Hex(hr));
        }

        for (size_t lod = 0; exitCode == 0 && !Interrupted && lod < options.Lods.size(); ++lod) {
            for (size_t d = 0; exitCode == 0 && !Interrupted && d < distances.size(); ++d) {
                const size_t step = lod * distances.size() + d;
                if (step % workers != worker) continue;
                hr = frames.Step(lod, distances[d], row);
                if (FAILED(hr)) {
                    char where[96];
                    std::snprintf(where, sizeof where, "the frame at lod %g, distance %g failed",
                                  options.Lods[lod], distances[d]);
                    exitCode = Fail(std::string(where) + ": " + Hex(hr));
                    break;
                }
                if (!take(step, row)) exitCode = 1;
            }
        }
        frames.Finish();
    }
    StopRenderer();
    // The model's buffers, the device's last references, go now rather than
    // in exit processing: work still queued then (the uploads of a model that
    // a failed run never drew) would be waited for after the driver's
    // threads have been stopped.
    Model.Unload();
    return exitCode;
}

} // namespace

int RunSweep(const SweepOptions& options) {
    std::string error;
    ModelSource source;
    if (!FindModel(options.ModelFile, source, error, options.Up)) return Fail(error);

    // Output places are checked before the frames, not after them.
    CsvWriter csv;
    if (!options.CsvFile.empty() && !csv.Open(options.CsvFile, error)) return Fail(error);
    if (!options.PlotFile.empty()) {
        const fs::path folder = fs::absolute(options.PlotFile).parent_path();
        if (access(folder.c_str(), W_OK) != 0)
            return Fail("cannot write " + options.PlotFile + ": " + std::strerror(errno));
    }

    const std::vector<double> distances = SweepDistances(options);
    const size_t steps = distances.size() * options.Lods.size();
    std::vector<SweepRow> rows;
    rows.reserve(steps);

    // From here Ctrl-C ends the sweep after the frame it interrupts, and
    // what was done is still written out; a second one ends the process.
    struct sigaction interrupt {};
    interrupt.sa_handler = OnInterrupt;
    interrupt.sa_flags = SA_RESETHAND;
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGINT, &interrupt, nullptr);

    // Rows come in step order, from this process or from the workers.
    Progress progress(steps);
    auto take = [&](size_t step, const SweepRow& taken) {
        SweepRow row = taken;
        row.Model = source.Name;
        rows.push_back(row);
        if (!csv.Line(CsvRow(row), error)) {
            progress.Finish();
            Fail(error);
            return false;
        }
        progress.Step(rows.size(), rows.size(), row.Lod, distances[step % distances.size()]);
        return true;
    };
    int exitCode = 0;
    if (options.Jobs > 1) {
        exitCode = RunSweepWorkers(
            static_cast<size_t>(options.Jobs), steps,
            [&](size_t worker, const std::function<bool(size_t, const SweepRow&)>& send) {
                return RenderSteps(options, source, worker, static_cast<size_t>(options.Jobs), send);
            },
            take, [] { return Interrupted != 0; });
    } else {
        exitCode = RenderSteps(options, source, 0, 1, take);
    }
    progress.Finish();

    if (!csv.Close(error) && exitCode == 0) exitCode = Fail(error);
    if (Interrupted)
        std::fprintf(stderr, "zivivev-sweep: interrupted after %zu of %zu rows\n", rows.size(),
                     steps);
    if (options.Json && (exitCode == 0 || Interrupted)) std::printf("%s\n", JsonRows(rows).c_str());
    if (!options.PlotFile.empty() && (exitCode == 0 || Interrupted)) {
        if (rows.empty())
            std::fprintf(stderr, "zivivev-sweep: no plot: no rows\n");
        else if (!Plot(options, source.Name, rows, distances.size(), error))
            exitCode = Fail(error);
    }
    if (Interrupted && exitCode == 0) exitCode = 130;
    return exitCode;
}
