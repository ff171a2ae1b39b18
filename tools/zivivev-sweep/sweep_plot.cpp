#include "tools/zivivev-sweep/sweep_plot.h"

#include "platform/isolation/child_program.h"
#include "platform/isolation/isolated_call.h"
#include "tools/json/json_text.h"
#include "tools/json/utf8.h"
#include "tools/temp-files/replaced_file.h"
#include "tools/temp-files/signal_cleanup.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Optional(const std::optional<double>& value) {
    return value ? zvjson::FormatNumber("%.10g", *value) : "";
}

const char* const Colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b"};

// The curve's colour: by its place among the curves.
std::string Colour(const PlotRequest& request, const CurveMode& mode, double lod) {
    for (size_t i = 0; i < request.Curves.size(); ++i)
        if (request.Curves[i].Lod == lod && request.Curves[i].Mode == mode) return Colours[i % 6];
    return "#555555";
}

bool SeveralModes(const PlotRequest& request) {
    for (const LevelCurve& curve : request.Curves)
        if (!(curve.Mode == request.Curves.front().Mode)) return true;
    return false;
}

bool Multisampled(const PlotRequest& request) {
    for (const LevelCurve& curve : request.Curves)
        if (curve.Mode.Msaa > 1) return true;
    return false;
}

// "LOD 0.5": the ratio asked for, with the share of the model's triangles
// the level has when that is not it, and the mode when the plot has several:
// "LOD 0.5, 4x per pixel".
std::string CurveName(const PlotRequest& request, const CurveMode& mode, double lod) {
    std::string name = "LOD " + zvjson::FormatNumber("%g", lod);
    for (const LodAdvice& advice : request.Advice) {
        if (!(advice.Mode == mode)) continue;
        for (const LevelAdvice& level : advice.Levels) {
            if (level.Lod != lod) continue;
            const std::string kept = zvjson::FormatNumber("%.3g", level.TriangleRatio);
            if (kept != zvjson::FormatNumber("%.3g", lod)) name += " (kept " + kept + ")";
        }
    }
    if (SeveralModes(request)) name += ", " + ModeName(mode.Msaa, mode.PerSample);
    return name;
}

bool HasPoints(const LevelCurve& curve) {
    for (const LevelCurve::Point& p : curve.Points)
        if (p.Efficiency && p.MeanArea) return true;
    return false;
}

// The target and the switch points, from our own numbers only.
std::string AdviceMarks(const PlotRequest& request) {
    if (request.Advice.empty()) return "";
    const std::string target = zvjson::FormatNumber("%g", request.Advice.front().Target * 100.0);
    std::string s = "set arrow from graph 0, first " + target + " to graph 1, first " + target +
                    " nohead lw 1.5 dt 3 lc rgb '#444444' back\n";
    // Where no curve runs: left of the distance plot, right of the area plot.
    s += "set label 'target " + target + " %' at graph " +
         (request.DistanceAxis ? "0.01" : "0.99") + ", first " + target + " offset 0, 0.6 " +
         (request.DistanceAxis ? "left" : "right") + " tc rgb '#444444'\n";
    double labelHeight = 0.97;
    std::string list; // the area plot's switches, in a corner
    for (const LodAdvice& advice : request.Advice)
        for (const SwitchAdvice& sw : advice.Switches) {
            if (!sw.Distance) continue;
            const std::string colour = Colour(request, advice.Mode, sw.ToLod);
            std::string text = CurveName(request, advice.Mode, sw.FromLod) + " -> " +
                               zvjson::FormatNumber("%g", sw.ToLod) + " at " +
                               zvjson::FormatNumber("%.3g", *sw.Distance);
            if (request.DistanceAxis) {
                const std::string d = zvjson::FormatNumber("%.10g", *sw.Distance);
                if (sw.ScreenSize)
                    text += "\\nscreen size " + zvjson::FormatNumber("%.3g", *sw.ScreenSize);
                if (sw.ErrorPx)
                    text += "\\nerror " + zvjson::FormatNumber("%.2g", *sw.ErrorPx) + " px";
                s += "set arrow from " + d + ", graph 0 to " + d +
                     ", graph 1 nohead lw 1.5 dt 4 lc rgb '" + colour + "' back\n";
                s += "set label \"" + text + "\" at " + d + ", graph " +
                     zvjson::FormatNumber("%.2f", labelHeight) +
                     " offset 0.5, 0 left boxed tc rgb '" + colour + "' front\n";
                labelHeight -= 0.12;
            } else {
                if (sw.ScreenSize)
                    text += ", screen size " + zvjson::FormatNumber("%.3g", *sw.ScreenSize);
                if (sw.ErrorPx)
                    text += ", error " + zvjson::FormatNumber("%.2g", *sw.ErrorPx) + " px";
                list += (list.empty() ? "" : "\\n") + text;
            }
            // The switch on both curves: where the finer level leaves off (open)
            // and the coarser one takes over (filled).
            const struct {
                std::optional<double> X, Efficiency;
                int Point;
            } marks[] = {
                {request.DistanceAxis ? sw.Distance : sw.AreaBefore, sw.EfficiencyBefore, 6},
                {request.DistanceAxis ? sw.Distance : sw.AreaAfter, sw.EfficiencyAfter, 7},
            };
            for (const auto& m : marks) {
                if (!m.X || !m.Efficiency) continue;
                s += "set label '' at " + zvjson::FormatNumber("%.10g", *m.X) + ", first " +
                     zvjson::FormatNumber("%.10g", *m.Efficiency * 100.0) + " point pt " +
                     std::to_string(m.Point) + " ps 2.2 lw 2 lc rgb '" + colour + "' front\n";
            }
        }
    if (!list.empty())
        s += "set label \"switch points (open: level left, filled: level taken):\\n" + list +
             "\" at graph 0.98, graph 0.2 right boxed front\n";
    // Why levels have no switch (our own words and numbers).
    std::string notes;
    for (const LodAdvice& advice : request.Advice)
        for (const std::string& note : advice.Notes)
            notes += (notes.empty() ? "" : "\\n") +
                     (request.Advice.size() > 1
                          ? ModeName(advice.Mode.Msaa, advice.Mode.PerSample) + ": "
                          : std::string()) +
                     note;
    if (!notes.empty())
        s += "set label \"" + notes + "\" at graph 0.5, graph 0.04 center boxed front\n";
    return s;
}

} // namespace

std::string PlotData(const PlotRequest& request) {
    std::string out;
    for (size_t i = 0; i < request.Curves.size(); ++i) {
        if (i) out += "\n\n";
        for (const LevelCurve::Point& p : request.Curves[i].Points)
            out += zvjson::FormatNumber("%.10g", p.Distance) + "," + Optional(p.MeanArea) + "," +
                   Optional(p.Efficiency) + "," +
                   (p.LiveShare && *p.LiveShare > 0
                        ? zvjson::FormatNumber("%.10g", 1.0 / *p.LiveShare)
                        : std::string()) +
                   "\n";
    }
    return out;
}

std::string PlotScript(const PlotRequest& request) {
    std::string counts;
    std::vector<double> counted;
    for (const LevelCurve& curve : request.Curves) {
        if (std::find(counted.begin(), counted.end(), curve.Lod) != counted.end()) continue;
        counted.push_back(curve.Lod);
        if (!counts.empty()) counts += ", ";
        counts +=
            "LOD " + zvjson::FormatNumber("%g", curve.Lod) + ": " + std::to_string(curve.Triangles);
    }
    // At four samples the curves give the sample efficiency, which at one
    // sample is the quad efficiency.
    const bool samples = Multisampled(request);
    const std::string measure = samples ? "Sample efficiency" : "Quad efficiency";
    const std::string against =
        request.DistanceAxis ? "camera distance" : "on-screen triangle size";

    std::string s;
    s += "set terminal pngcairo size 1280,800 noenhanced font 'sans,12'\n";
    s += "set output ARG1\n";
    s += "set datafile separator ','\n";
    s += "set title '" + measure + " against " + against + ": ' . ARG3 . ', " +
         std::to_string(request.Width) + " x " + std::to_string(request.Height) +
         " pixels' . \"\\n\" . 'triangles (" + counts + ")'\n";
    s += "set logscale x 10\n";
    s += "set autoscale xfix\n";
    s += "set format x '%g'\n";
    s += "set style textbox opaque noborder\n";
    s += request.DistanceAxis
             ? "set xlabel 'camera distance from the bounds centre (model units, log scale)'\n"
             : "set xlabel 'mean projected triangle area (pixels, log scale)'\n";
    s += samples ? "set ylabel 'sample efficiency (%): live samples / samples the lanes shade "
                   "(1x: quad efficiency)'\n"
                   "set y2label 'overshading: samples shaded per live sample (dashed)'\n"
                 : "set ylabel 'quad efficiency (%): live pixels / (4 x quad invocations)'\n"
                   "set y2label 'overshading: lanes shaded per live pixel (dashed)'\n";
    s += "set yrange [0:100]\n";
    s += "set ytics 10 nomirror\n";
    s += "set y2range [0:*]\n";
    s += "set y2tics\n";
    s += "set grid xtics ytics mxtics\n";
    s += request.DistanceAxis ? "set key inside right center\n" : "set key inside left center\n";
    s += "set style data linespoints\n";
    s += AdviceMarks(request);
    // Columns: 1 distance, 2 mean triangle area, 3 efficiency, 4 overshading.
    const std::string x = request.DistanceAxis ? "1" : "2";
    std::string plot;
    for (size_t i = 0; i < request.Curves.size(); ++i) {
        const LevelCurve& curve = request.Curves[i];
        // gnuplot refuses a plot whose every curve is empty.
        if (!HasPoints(curve)) continue;
        const std::string block = "index " + std::to_string(i);
        const std::string colour = Colours[i % 6];
        const std::string lod = CurveName(request, curve.Mode, curve.Lod);
        plot += plot.empty() ? "plot " : ", \\\n     ";
        // A point shape per mode. Curves of modes that shade alike (one
        // sample, and four per sample) lie on one another: per sample the
        // line is wide and see-through, so the other shows inside it.
        const bool wide = curve.Mode.PerSample;
        const std::string shape = curve.Mode.Msaa == 1 ? "lw 2 pt 7 ps 0.8"
                                  : wide               ? "lw 6 pt 9 ps 1.6"
                                                       : "lw 2 pt 5 ps 0.9";
        const std::string lineColour = wide ? "#90" + colour.substr(1) : colour;
        plot += "ARG2 " + block + " using " + x + ":(column(3)*100) " + shape + " lc rgb '" +
                lineColour + "' title '" + lod + " efficiency'";
        plot += ", \\\n     ARG2 " + block + " using " + x + ":4 axes x1y2 " +
                (wide ? "lw 6" : "lw 2") + " dt 2 pt 6 ps 0.8 lc rgb '" + lineColour + "' title '" +
                lod + " overshading'";
    }
    if (plot.empty()) {
        s += "unset arrow\nunset label\n";
        s += "set xrange [0.01:100]\nset y2range [0:4]\n"
             "set label 'nothing was drawn at any step' at graph 0.5, graph 0.5 center\n";
        plot = "plot NaN notitle";
    }
    return s + plot + "\n";
}

namespace {

// gnuplot -c reading script from its standard input, with arguments that
// the script sees as ARG1, ARG2, ... and never parses.
PlotResult RunGnuplot(const std::string& script, const std::vector<std::string>& arguments,
                      std::string& reason) {
    int input[2], errors[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        reason = std::string("cannot make a pipe: ") + std::strerror(errno);
        return PlotResult::Failed;
    }
    if (pipe2(errors, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        reason = std::string("cannot make a pipe: ") + std::strerror(errno);
        return PlotResult::Failed;
    }
    isolation::ProgramStart start;
    start.Argv = {"gnuplot", "-c", "/dev/stdin"};
    start.Argv.insert(start.Argv.end(), arguments.begin(), arguments.end());
    start.Stdin = input[0];
    start.Stderr = errors[1];
    // A stop signal ends gnuplot before its output is removed.
    start.Started = zvtemp::SetSignalChild;
    int spawned = 0;
    const pid_t pid = isolation::StartProgram(start, spawned);
    close(input[0]);
    close(errors[1]);
    if (pid < 0) {
        close(input[1]);
        close(errors[0]);
        if (spawned == ENOENT) {
            reason = "gnuplot is not installed (Debian package gnuplot-nox)";
            return PlotResult::NoGnuplot;
        }
        reason = std::string("cannot run gnuplot: ") + std::strerror(spawned);
        return PlotResult::Failed;
    }

    // A gnuplot that dies early must not kill us with SIGPIPE.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    const std::string commands = script + "exit\n";
    isolation::WriteAll(input[1], commands.data(), commands.size());
    close(input[1]);
    sigaction(SIGPIPE, &previous, nullptr);

    std::string complaints;
    char buffer[4096];
    while (true) {
        const ssize_t n = read(errors[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        complaints.append(buffer, static_cast<size_t>(n));
    }
    close(errors[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    zvtemp::SetSignalChild(0);

    // gnuplot exits 0 after some errors too. Its message is on a line of its
    // own ("/dev/stdin" line 12: x range is invalid), after the script line
    // it echoes.
    std::string first, located;
    const std::regex message(R"(^\s*(?:"[^"]*",?\s*)?line \d+:\s*(.*)$)");
    for (size_t start = 0; start < complaints.size();) {
        size_t stop = complaints.find('\n', start);
        if (stop == std::string::npos) stop = complaints.size();
        const std::string line = complaints.substr(start, stop - start);
        start = stop + 1;
        std::smatch m;
        if (std::regex_match(line, m, message)) {
            if (m[1].str().rfind("warning", 0) == 0) continue;
            located = m[1].str();
            break;
        }
        const size_t text = line.find_first_not_of(" \t^");
        // A warning without a line ("Warning: empty x range", one step) is no failure.
        if (text == std::string::npos || line.compare(text, 8, "Warning:") == 0) continue;
        if (first.empty()) first = line.substr(text);
    }
    if (!located.empty()) first = located;
    const bool exitedWell = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!exitedWell || !first.empty()) {
        reason = "gnuplot failed: " +
                 (first.empty() ? std::string("exit status ") + std::to_string(WEXITSTATUS(status))
                                : first);
        return PlotResult::Failed;
    }
    return PlotResult::Drawn;
}

// gnuplot runs a command for an output name that starts with '|' and for a
// data file name that starts with '<'; a path that starts with a folder
// does neither.
std::string PlainPath(const std::string& path) {
    return path.starts_with('/') ? path : "./" + path;
}

} // namespace

PlotResult DrawPlot(const PlotRequest& request, std::string& reason) {
    zvtemp::ReplacedFile png;
    if (!png.Begin(request.PngFile, reason)) return PlotResult::Failed;

    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    std::string data = (folder / "zivivev-sweep-XXXXXX.csv").string();
    int entry = -1;
    const int fd = zvtemp::MakeTempFile(data, 4, entry);
    if (fd < 0) {
        reason = std::string("cannot make a temporary data file: ") + std::strerror(errno);
        return PlotResult::Failed;
    }
    const auto removeData = [&] {
        unlink(data.c_str());
        zvtemp::Forget(entry);
    };
    const std::string rows = PlotData(request);
    const bool written = isolation::WriteAll(fd, rows.data(), rows.size());
    const int err = errno;
    if (close(fd) != 0 || !written) {
        removeData();
        reason = std::string("cannot write a temporary data file: ") + std::strerror(err);
        return PlotResult::Failed;
    }
    // The title is drawn as UTF-8: other bytes of a file name would make
    // gnuplot's text conversion complain (and fall back to Latin-1).
    PlotResult result = RunGnuplot(
        PlotScript(request),
        {PlainPath(png.WritePath()), PlainPath(data), zvjson::ValidUtf8(request.Model)}, reason);
    removeData();

    struct stat st;
    if (result == PlotResult::Drawn && stat(png.WritePath().c_str(), &st) == 0 &&
        S_ISREG(st.st_mode) && st.st_size == 0) {
        reason = "gnuplot wrote nothing";
        result = PlotResult::Failed;
    }
    if (result == PlotResult::Drawn && !png.Commit(reason)) result = PlotResult::Failed;
    return result;
}
