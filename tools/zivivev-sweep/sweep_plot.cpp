#include "tools/zivivev-sweep/sweep_plot.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <regex>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A gnuplot single-quoted string: no escapes but a doubled quote.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        if (c == '\n' || c == '\r') c = ' ';
        out += c;
    }
    return out + "'";
}

// A gnuplot double-quoted string, whose \\n is a line break.
std::string DoubleQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\r') c = ' ';
        out += c;
    }
    return out + "\"";
}

std::string Number(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::string PlotScript(const PlotRequest& request) {
    std::string counts;
    for (const PlotCurve& curve : request.Curves) {
        if (!counts.empty()) counts += ", ";
        counts += "LOD " + Number("%g", curve.Lod) + ": " + std::to_string(curve.Triangles);
    }
    const std::string title = "Quad efficiency against on-screen triangle size: " + request.Model +
                              ", " + std::to_string(request.Width) + " x " +
                              std::to_string(request.Height) + " pixels\n" + "triangles (" +
                              counts + ")";

    std::string s;
    s += "set terminal pngcairo size 1280,800 noenhanced font 'sans,12'\n";
    s += "set output " + Quoted(request.PngFile) + "\n";
    s += "set datafile separator ','\n";
    s += "set title " + DoubleQuoted(title) + "\n";
    s += "set logscale x 10\n";
    s += "set format x '%g'\n";
    s += "set xlabel 'mean projected triangle area (pixels, log scale)'\n";
    s += "set ylabel 'quad efficiency (%): live pixels / (4 x quad invocations)'\n";
    s += "set y2label 'overshading: lanes shaded per live pixel (dashed)'\n";
    s += "set yrange [0:100]\n";
    s += "set ytics 10 nomirror\n";
    s += "set y2range [0:*]\n";
    s += "set y2tics\n";
    s += "set grid xtics ytics mxtics\n";
    s += "set key inside left center\n";
    s += "set style data linespoints\n";
    s += "plot ";
    const char* colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b"};
    bool first = true;
    for (size_t i = 0; i < request.Curves.size(); ++i) {
        const PlotCurve& curve = request.Curves[i];
        // gnuplot refuses a plot whose every curve is empty.
        if (curve.RowCount == 0 || !curve.HasPoints) continue;
        const std::string rows = "skip 1 every ::" + std::to_string(curve.FirstRow) +
                                 "::" + std::to_string(curve.FirstRow + curve.RowCount - 1);
        const std::string colour = colours[i % 6];
        const std::string lod = "LOD " + Number("%g", curve.Lod);
        if (!first) s += ", \\\n     ";
        first = false;
        // Columns: 8 mean_triangle_area, 15 quad_efficiency, 16 overshading.
        s += Quoted(request.CsvFile) + " " + rows + " using 8:($15*100) lw 2 pt 7 ps 0.8 lc rgb '" +
             colour + "' title " + Quoted(lod + " efficiency");
        s += ", \\\n     '' " + rows + " using 8:16 axes x1y2 lw 2 dt 2 pt 6 ps 0.8 lc rgb '" +
             colour + "' title " + Quoted(lod + " overshading");
    }
    if (first) {
        s.insert(s.rfind("plot "), "set xrange [0.01:100]\nset y2range [0:4]\n"
                                   "set label 'nothing was drawn at any step' at graph 0.5, "
                                   "graph 0.5 center\n");
        s += "NaN notitle";
    }
    s += "\n";
    return s;
}

PlotResult DrawPlot(const PlotRequest& request, std::string& reason) {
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    char program[] = "gnuplot";
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(errors[1]);
    if (spawned != 0) {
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
    WriteAll(input[1], PlotScript(request) + "exit\n");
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

    // gnuplot exits 0 after some errors too. Its message is on a line of its
    // own ("line 12: x range is invalid"), after the script line it echoes.
    std::string first, located;
    const std::regex message(R"(^\s*(?:"[^"]*",\s*)?line \d+:\s*(.*)$)");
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
        if (first.empty() && text != std::string::npos) first = line.substr(text);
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
