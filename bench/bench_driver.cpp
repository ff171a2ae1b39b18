/*
 * Starts benchmark children one after another, takes medians of what they print, and turns them
 * into table rows with optional goals. Driver prepares the folders and environment, RunAll works
 * through the wanted groups, and RunChild is the step that launches a process and collects its
 * output, exit state and peak memory. Results gather in the Bench object as Rows and Failures, so
 * the work folder can be deleted before anything is printed. A failed child becomes a line in
 * Failures and the other groups still run. Cases to be compared are run in turns, not one after
 * the other.
 */
#include "bench/bench_driver.h"

#include "bench/bench_page.h"
#include "bench/bench_study.h"
#include "bench/median.h"
#include "bench/sphere_model.h"
#include "bench/texture_file.h"
#include "tools/cli/command_line.h"
#include "tools/json/json_text.h"
#include "tools/zivivev-study/thumbnail.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zvbench {

namespace {

using Figures = std::map<std::string, double>;

// Either Ran is true or Failure says why not. Stdout and MaxRssKb are filled for a child that
// failed or timed out too, so Ran has to be checked before they are used. They stay empty and 0
// only when the fork itself failed.
struct ChildResult {
    bool Ran = false;    // exited normally with status 0
    std::string Failure; // why not, with its standard error
    std::string Stdout;
    long MaxRssKb = 0;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs program with arguments in folder, its output into files there, and
// waits up to timeout; the result carries the child's own peak memory.
// environment: "NAME=value" settings for the child.
ChildResult RunChild(const fs::path& folder, const std::string& program,
                     const std::vector<std::string>& arguments, std::chrono::seconds timeout,
                     const std::vector<std::string>& environment = {}) {
    ChildResult result;
    // The file names are fixed, so two children must not run in one folder at the same time. The
    // folder has to be an absolute path: the child opens these files after changing directory, and
    // the parent reads them without having done so.
    const fs::path out = folder / "bench-child.out";
    const fs::path err = folder / "bench-child.err";
    // Empties the output buffers first, so the forked copy starts with nothing pending in them.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        result.Failure = "fork failed";
        return result;
    }
    if (pid == 0) {
        // Up to execv the child is a copy of the driver, so it leaves with _exit, which runs none
        // of the driver's exit handlers. Code 126 means that the folder or the output files
        // failed, 127 that the program could not be started.
        if (chdir(folder.c_str()) != 0) _exit(126);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) _exit(126);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        // Set in the child alone, so the driver and later children are not affected. The split is
        // at the first equals sign, so a value may contain more of them: "ZIVIVEV_SHADER_CACHE=0"
        // sets that name to "0".
        for (const std::string& setting : environment) {
            const size_t equals = setting.find('=');
            setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv needs a null pointer after the last argument. The other entries point into strings
        // that stay alive until the call.
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    rusage usage{};
    // Looks every 20 ms, as wait4 with WNOHANG returns 0 while the child runs. The children time
    // themselves, so this coarse step does not enter the figures they print.
    while (true) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // This wait blocks until the killed child is collected, which leaves no zombie and
            // still fills in its memory use. Failure is already set, so the status is not decoded
            // below.
            wait4(pid, &status, 0, &usage);
            result.Failure = "timed out";
            break;
        }
        usleep(20000);
    }
    // Both files are read and removed whatever the outcome, since the folder may be the build's
    // run folder and is often used for the next child.
    result.Stdout = ReadFile(out);
    const std::string errors = ReadFile(err);
    fs::remove(out);
    fs::remove(err);
    result.MaxRssKb = usage.ru_maxrss;
    if (result.Failure.empty()) {
        // Only a normal exit with code 0 counts as having run. A crash is reported by its signal
        // number, and any other exit by its code.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            result.Ran = true;
        else if (WIFEXITED(status))
            result.Failure = "exit code " + std::to_string(WEXITSTATUS(status));
        else
            result.Failure = "signal " + std::to_string(WTERMSIG(status));
    }
    if (!result.Ran) result.Failure += "; standard error:\n" + errors;
    return result;
}

// Reads pairs until one does not fit, so text that is not "name number" ends the parse without an
// error. "frame_ms 12.5" followed by "limit_ms 11.9" gives two entries, and a repeated name keeps
// its last value.
Figures ParseFigures(const std::string& text) {
    Figures figures;
    std::istringstream in(text);
    std::string name;
    double value;
    while (in >> name >> value)
        figures[name] = value;
    return figures;
}

// Goal is only the text shown. The caller does the comparison and passes the outcome as GoalMet,
// which has no meaning while Goal is empty.
struct Row {
    std::string Group, Case, Figure, Unit;
    double Value = NAN;
    std::string Goal; // empty: none
    bool GoalMet = true;
};

// Self is this executable, started again for the measuring modes; RunDir is the build's folder
// with the shader, the model and the tools; Work is the temporary folder for all that is
// generated. RunDir and Work must be absolute, because the children change directory.
class Bench {
  public:
    fs::path Self, RunDir, Work;
    int Runs = 5;
    int Frames = 20;
    std::string Only; // one group, or all when empty
    // Compares the whole name. A name that matches no group is no error: the run then yields just
    // the machine rows.
    bool Wants(const std::string& group) const { return Only.empty() || Only == group; }
    std::vector<Row> Rows;
    std::vector<std::string> Failures;

    void Add(const std::string& group, const std::string& c, const std::string& figure,
             double value, const std::string& unit, const std::string& goal = "", bool met = true) {
        Rows.push_back({group, c, figure, unit, value, goal, met});
    }

    // A folder holding Zivivev.fx and media/hebe.sdkmesh (model, or the
    // run folder's default).
    fs::path MakeFolder(const std::string& name, const fs::path& model = {}) {
        // A model passed in is moved, not copied, so the caller's file is gone afterwards. A
        // rename works only within one file system, which holds because the generated models are
        // written below Work, as the folder is. It takes the default model's name, where the
        // program looks for its mesh.
        const fs::path folder = Work / name;
        fs::create_directories(folder / "media");
        fs::copy_file(RunDir / "Zivivev.fx", folder / "Zivivev.fx",
                      fs::copy_options::overwrite_existing);
        if (model.empty())
            fs::copy_file(RunDir / "media" / "hebe.sdkmesh", folder / "media" / "hebe.sdkmesh",
                          fs::copy_options::overwrite_existing);
        else
            fs::rename(model, folder / "media" / "hebe.sdkmesh");
        return folder;
    }

    // Runs the same child Runs times; the figures are the medians over the
    // runs that worked.
    std::optional<Figures> Repeat(const std::string& what, const fs::path& folder,
                                  const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  std::vector<long>* rss = nullptr,
                                  const std::vector<std::string>& environment = {}) {
        // One list per figure name, with one value from each run.
        std::map<std::string, std::vector<double>> all;
        for (int run = 0; run < Runs; ++run) {
            const ChildResult child =
                RunChild(folder, program, arguments, std::chrono::seconds(900), environment);
            // The first failed run ends the repetition with an empty result, and figures from
            // earlier runs are dropped. Memory values already added to rss remain there, so the
            // caller should use them only when the result is not empty.
            if (!child.Ran) {
                Failures.push_back(what + ": " + child.Failure);
                std::fprintf(stderr, "zivivev-bench: %s failed: %s\n", what.c_str(),
                             child.Failure.c_str());
                return std::nullopt;
            }
            for (const auto& [name, value] : ParseFigures(child.Stdout))
                all[name].push_back(value);
            if (rss) rss->push_back(child.MaxRssKb);
        }
        Figures medians;
        for (const auto& [name, values] : all)
            medians[name] = Median(values);
        std::fprintf(stderr, "zivivev-bench: %s done\n", what.c_str());
        return medians;
    }

    // Counter k is weighted as quads with k + 1 live pixels out of four. Counts of 10, 10, 20 and
    // 60 are 100 quads with 10 + 20 + 60 + 240 = 330 live pixels, and 330 / 400 = 0.825. The
    // result lies between 0.25 and 1, and is NAN when nothing was counted.
    static double QuadEfficiency(const Figures& f) {
        double quads = 0, live = 0;
        for (int k = 0; k < 4; ++k) {
            const auto it = f.find("counter" + std::to_string(k));
            const double c = it == f.end() ? 0 : it->second;
            quads += c;
            live += (k + 1) * c;
        }
        return quads > 0 ? live / (4.0 * quads) : NAN;
    }

    void FrameRows(const std::string& group, const std::string& c, const Figures& f,
                   bool withGoal) {
        // Both figures must be present, as at() throws for a missing name. The ratio is the share
        // of the frame that the driver needs in any case: a limit of 19 ms in a frame of 20 ms
        // gives 0.95 and just meets the goal.
        const double frame = f.at("frame_ms"), limit = f.at("limit_ms");
        Add(group, c, "frame", frame, "ms");
        Add(group, c, "driver limit", limit, "ms");
        const double ratio = limit / frame;
        if (withGoal)
            Add(group, c, "limit / frame", ratio, "", ">= 0.95", ratio >= 0.95);
        else
            Add(group, c, "limit / frame", ratio, "");
        Add(group, c, "quad efficiency", QuadEfficiency(f), "");
    }

    // A four-sample frame: the rows of any frame with the goal, and its time
    // against the single-sample frame's.
    void MultisampledFrameRows(const std::string& c, const Figures& f, const Figures& single) {
        FrameRows("frame", c, f, true);
        // Above 1 by as much as the extra samples cost: 30 ms against 20 ms is 1.5. single must
        // come from the same model and size for this to mean anything.
        Add("frame", c, "4x / 1x frame", f.at("frame_ms") / single.at("frame_ms"), "");
    }

    // The default model (the bunny) converted as the build does, with one
    // material alpha-tested through OBJ's map_d, its texture of alpha 1; the
    // folder, or empty after a failure.
    fs::path AlphaTestedDefaultModel() {
        const fs::path folder = Work / "alpha-tested";
        fs::create_directories(folder);
        // Each of these streams is a temporary that closes at the end of its statement, so the
        // files are complete on disk before the converter starts.
        std::ofstream(folder / "bunny.mtl") << "newmtl cut\nmap_Kd opaque.png\nmap_d opaque.png\n";
        const std::vector<uint8_t> png = TexturePng(64);
        std::ofstream(folder / "opaque.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        // The two lines go ahead of the model's own text, because in OBJ a material applies to the
        // faces that follow it.
        std::ofstream(folder / "bunny.obj") << "mtllib bunny.mtl\nusemtl cut\n"
                                            << ReadFile(ZV_BUNNY_OBJ);
        // Runs inside the folder, so the bare file names here and in the material file are found
        // there.
        const ChildResult convert =
            RunChild(folder, (RunDir / "sdkmesh-convert").string(),
                     {"--rotate-y", "-90", "--fit", "9", "bunny.obj", "bunny.sdkmesh"},
                     std::chrono::seconds(300));
        if (!convert.Ran) {
            Failures.push_back("converting the alpha-tested bunny: " + convert.Failure);
            return {};
        }
        // MakeFolder takes the converted mesh away, but it knows nothing of textures, so the image
        // is copied next to the mesh separately.
        const fs::path run = MakeFolder("alpha-tested-run", folder / "bunny.sdkmesh");
        fs::copy_file(folder / "opaque.png", run / "media" / "opaque.png",
                      fs::copy_options::overwrite_existing);
        return run;
    }

    void StartupCaches(const fs::path& folder);
    void TextureLoads();
    void SubsetRows(const fs::path& defaultFolder);
    void PageRows();
    void RunAll();
    void Print() const;
    bool WriteJson(const fs::path& path) const;
};

// The one-minute load average: other work on the machine slows lavapipe's
// threads, so the table says how busy the machine was.
double LoadAverage() {
    double load[1] = {NAN};
    // Anything but one sample returned means that the value is unknown, and the table then shows
    // NAN.
    return getloadavg(load, 1) == 1 ? load[0] : NAN;
}

void Bench::RunAll() {
    // Made before anything else and kept until the end, since several groups below share it. The
    // machine rows are added whichever group was asked for.
    const fs::path defaultFolder = MakeFolder("default");
    Add("machine", "before the runs", "load average (1 min)", LoadAverage(), "");
    Add("machine", "before the runs", "CPUs", static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN)),
        "");

    // Every frame case: the default model at 1024 x 1024 against the
    // driver's own limit, spheres of the default model's size with more and
    // more triangles, and the default model at other client sizes.
    struct FrameCase {
        // Runs collects one value per run under each figure's name. Once Failed is set the case is
        // neither run again nor shown, and the values it already has are ignored.
        std::string Group, Case;
        fs::path Folder;
        int Size = 1024;
        std::map<std::string, std::vector<double>> Runs = {};
        bool Failed = false;
        std::vector<std::string> Mode = {}; // --msaa 4 [--shading sample]; empty: 1x
    };
    std::vector<FrameCase> cases;
    auto addCase = [&](const std::string& group, const std::string& c, const fs::path& folder,
                       int size) {
        FrameCase frameCase;
        frameCase.Group = group;
        frameCase.Case = c;
        frameCase.Folder = folder;
        frameCase.Size = size;
        cases.push_back(std::move(frameCase));
    };
    // The client size group uses this case as its 1024 entry, so it is needed even when the frame
    // group was not asked for.
    if (Wants("frame") || Wants("client size"))
        addCase("frame", "1024 x 1024, default model", defaultFolder, 1024);
    if (Wants("frame")) {
        addCase("frame", "1024 x 1024, default model, 4x per pixel", defaultFolder, 1024);
        // The mode belongs to the case added on the line before, so these pairs must stay
        // together.
        cases.back().Mode = {"--msaa", "4"};
        addCase("frame", "1024 x 1024, default model, 4x per sample", defaultFolder, 1024);
        cases.back().Mode = {"--msaa", "4", "--shading", "sample"};
    }
    if (Wants("triangles")) {
        for (const uint64_t triangles : {1000ull, 10000ull, 100000ull, 1000000ull}) {
            // The requested count names the folder and the file, while the table shows
            // info.Triangles, the number the sphere really has; a whole number of rings need not
            // hit the request exactly.
            const std::string name = "sphere-" + std::to_string(triangles);
            const fs::path file = Work / (name + ".sdkmesh");
            SphereFile info;
            std::string error;
            // A sphere that cannot be written is noted and left out, and the other sizes are still
            // measured.
            if (!WriteSphere(file.string(), RingsForTriangles(triangles), info, error)) {
                Failures.push_back(error);
                continue;
            }
            addCase("triangles", "sphere, " + std::to_string(info.Triangles) + " triangles",
                    MakeFolder(name, file), 1024);
        }
    }
    // The default model drawn as a cut-out with alpha 1 everywhere against
    // it opaque: what the alpha-tested shaders cost when they discard nothing.
    if (Wants("alpha test")) {
        // The opaque model is measured again within this group, so both sides of the comparison
        // come from the same rounds.
        addCase("alpha test", "1024 x 1024, default model opaque", defaultFolder, 1024);
        const fs::path cutout = AlphaTestedDefaultModel();
        if (!cutout.empty())
            addCase("alpha test", "1024 x 1024, default model alpha-tested (alpha 1)", cutout,
                    1024);
    }
    if (Wants("client size"))
        for (const int size : {256, 512, 2048})
            addCase("client size",
                    std::to_string(size) + " x " + std::to_string(size) + ", default model",
                    defaultFolder, size);

    // Round robin: run r of every case before run r + 1 of any, so that a
    // busy spell on the machine weighs on all cases alike.
    for (int run = 0; run < Runs; ++run) {
        for (FrameCase& c : cases) {
            // One failure takes a case out of all later rounds, which spares the run further waits
            // of up to 900 seconds on it.
            if (c.Failed) continue;
            std::vector<std::string> arguments = {"frame", "--size", std::to_string(c.Size),
                                                  "--frames", std::to_string(Frames)};
            // The mode options come last; for a single-sample case the list is empty and the
            // child's defaults apply.
            arguments.insert(arguments.end(), c.Mode.begin(), c.Mode.end());
            const ChildResult child =
                RunChild(c.Folder, Self.string(), arguments, std::chrono::seconds(900));
            if (!child.Ran) {
                c.Failed = true;
                Failures.push_back(c.Case + ": " + child.Failure);
                std::fprintf(stderr, "zivivev-bench: %s failed: %s\n", c.Case.c_str(),
                             child.Failure.c_str());
                continue;
            }
            for (const auto& [name, value] : ParseFigures(child.Stdout))
                c.Runs[name].push_back(value);
        }
        std::fprintf(stderr, "zivivev-bench: frame cases, run %d of %d done\n", run + 1, Runs);
    }
    auto medians = [](const FrameCase& c) {
        Figures f;
        for (const auto& [name, values] : c.Runs)
            f[name] = Median(values);
        return f;
    };
    // Points into cases, which must not grow from here on. It stays null if the single-sample
    // frame case failed or was not wanted.
    const FrameCase* single = nullptr;
    for (const FrameCase& c : cases)
        if (!c.Failed && c.Group == "frame" && c.Mode.empty()) single = &c;
    // The rows follow this order of groups, not the order in which the cases ran.
    for (const char* group : {"frame", "triangles", "alpha test"})
        for (const FrameCase& c : cases) {
            // Checking Wants again hides the 1024 frame case here when it was added only for the
            // client size group.
            if (c.Failed || c.Group != group || !Wants(group)) continue;
            // With no single-sample result to divide by, a multisampled case still gets its
            // ordinary frame rows and goal, just without the 4x / 1x row.
            if (!c.Mode.empty() && single)
                MultisampledFrameRows(c.Case, medians(c), medians(*single));
            else
                FrameRows(group, c.Case, medians(c), c.Group == std::string("frame"));
        }
    // Client sizes in order; the 1024 case is the frame case.
    std::vector<const FrameCase*> sizes;
    // Picks the single-sample cases only. After sorting they stand as 256, 512, 1024 and 2048, if
    // none has failed.
    for (const FrameCase& c : cases)
        if (!c.Failed && c.Mode.empty() && (c.Group == "client size" || c.Group == "frame"))
            sizes.push_back(&c);
    std::sort(sizes.begin(), sizes.end(),
              [](const FrameCase* x, const FrameCase* y) { return x->Size < y->Size; });
    if (Wants("client size"))
        for (const FrameCase* c : sizes)
            FrameRows("client size", c->Case, medians(*c), false);
    // Generated models are dropped as soon as their rows are made. The default folder has to stay
    // for the groups that follow.
    for (const FrameCase& c : cases)
        if (c.Folder != defaultFolder) fs::remove_all(c.Folder);

    // A sweep step against a program frame, at the same view, size and model.
    if (std::optional<Figures> f =
            Wants("sweep") ? Repeat("sweep", defaultFolder, Self.string(),
                                    {"sweep", "--size", "1024", "--frames", std::to_string(Frames)})
                           : std::nullopt) {
        const std::string c = "1024 x 1024, default model, start view";
        const double frame = f->at("frame_ms"), step = f->at("sweep_step_ms");
        // Frame over step, so higher is better: a frame of 45 ms against a step of 50 ms gives
        // 0.9, the least that meets the goal.
        const double ratio = frame / step;
        Add("sweep", c, "program frame", frame, "ms");
        Add("sweep", c, "sweep frame (whole step)", step, "ms");
        Add("sweep", c, "sweep frame_ms column", f->at("sweep_frame_ms"), "ms");
        Add("sweep", c, "frame / sweep frame", ratio, "", ">= 0.9", ratio >= 0.9);
    }

    // Start-up, stage by stage, every compilation through the compiler (the
    // compiled-shader cache off; Mesa's own cache warm after the first run).
    if (std::optional<Figures> f = Wants("start-up")
                                       ? Repeat("start-up", defaultFolder, Self.string(),
                                                {"startup"}, nullptr, {"ZIVIVEV_SHADER_CACHE=0"})
                                       : std::nullopt) {
        const std::string c = "1024 x 1024, default model, shader cache off";
        Add("start-up", c, "headless window", f->at("window_ms"), "ms");
        Add("start-up", c, "device creation", f->at("device_ms"), "ms");
        double compiles = 0;
        // These names must match the entry points that the startup child compiles, because at()
        // throws for a figure that was not printed.
        for (const char* entry : {"SceneVS", "ScenePS", "SceneDepthPS", "VisVS", "VisPS"}) {
            const double ms = f->at(std::string("compile_") + entry + "_ms");
            compiles += ms;
            Add("start-up", c, std::string("compile ") + entry + " (alone)", ms, "ms");
        }
        Add("start-up", c, "shaders and layouts (stage)", f->at("shaders_ms"), "ms");
        Add("start-up", c, "technique objects", f->at("objects_ms"), "ms");
        Add("start-up", c, "model load", f->at("model_ms"), "ms");
        Add("start-up", c, "first frame", f->at("first_frame_ms"), "ms");
        Add("start-up", c, "to the first presented frame", f->at("total_ms"), "ms");
    }
    // Measured separately from the stages above, since it needs the caches that were turned off
    // there.
    if (Wants("start-up")) StartupCaches(defaultFolder);

    // Model load against the bare read and buffer creation.
    if (Wants("model load")) {
        const fs::path folder = Work / "load";
        fs::create_directories(folder);
        SphereFile info;
        std::string error;
        const std::string name = "large.sdkmesh";
        if (!WriteSphere((folder / name).string(), RingsForTriangles(2000000), info, error)) {
            Failures.push_back(error);
        } else {
            // The order is the one that the load child's --layout expects: vertex offset, vertex
            // bytes, index offset, index bytes. Passing the places along lets the plain load make
            // its buffers without reading the file's headers.
            const std::string layout =
                std::to_string(info.VertexOffset) + "," + std::to_string(info.VertexBytes) + "," +
                std::to_string(info.IndexOffset) + "," + std::to_string(info.IndexBytes);
            // The shift by 20 divides by 1048576 and drops the rest: 157286400 bytes are shown as
            // 150 MiB.
            const std::string c = std::to_string(info.Triangles) + " triangles, " +
                                  std::to_string(info.FileBytes >> 20) + " MiB";
            if (std::optional<Figures> f =
                    Repeat("model load", folder, Self.string(),
                           {"load", "--file", name, "--layout", layout, "--repeats", "5"})) {
                // Loader time over plain time, so lower is better: 60 ms against 50 ms gives 1.2,
                // which is within the goal.
                const double ratio = f->at("load_ms") / f->at("plain_ms");
                Add("model load", c, "LoadFromFile", f->at("load_ms"), "ms");
                Add("model load", c, "read + create buffers", f->at("plain_ms"), "ms");
                Add("model load", c, "load / plain", ratio, "", "<= 1.5", ratio <= 1.5);
            }
        }
        fs::remove_all(folder);
    }
    if (Wants("model load")) TextureLoads();

    // The capture's frame broken down by subset against its plain frame:
    // the default model (one subset) and a sphere of its size in 100 bands.
    if (Wants("subsets")) SubsetRows(defaultFolder);

    // Peak memory of a capture run.
    if (Wants("peak memory")) {
        std::vector<long> rss;
        // The medians of the capture's printed output are not used. What counts is that every run
        // worked and that rss holds one peak for each.
        if (Repeat("peak memory", defaultFolder, (RunDir / "zivivev-capture").string(),
                   {"--frames", "10"}, &rss)) {
            std::vector<double> mib;
            // The kernel reports kilobytes: 204800 becomes 200 MiB.
            for (long kb : rss)
                mib.push_back(kb / 1024.0);
            Add("peak memory", "zivivev-capture --frames 10", "max RSS", Median(mib), "MiB");
        }
    }
    // The study and the sweep on every core against one worker.
    if (Wants("jobs"))
        for (const ParallelRow& r : ParallelRows(RunDir, Work, true, true, Runs, Failures))
            Add(r.Group, r.Case, r.Figure, r.Value, r.Unit, r.Goal, r.GoalMet);
    if (Wants("page")) PageRows();
    Add("machine", "after the runs", "load average (1 min)", LoadAverage(), "");
}

// The report page of a generated study of 10,000 models in Chromium:
// opened, sorted and filtered, each the median of five tries.
void Bench::PageRows() {
    const int models = 10000;
    const fs::path out = Work / "page-study";
    fs::create_directories(out);
    // A real thumbnail, the default model's bare start view, for every row.
    const ChildResult capture =
        RunChild(RunDir, (RunDir / "zivivev-capture").string(),
                 {"--bare", (out / "bare.png").string()}, std::chrono::seconds(120));
    std::string error;
    // The thumbnail is tried only after a capture that worked. The message below therefore takes
    // its reason from error in the one case and from the capture in the other.
    if (!capture.Ran || !zvstudy::WriteThumbnail((out / "bare.png").string(),
                                                 (out / "thumb.png").string(), error)) {
        Failures.push_back("page: " + (capture.Ran ? error : capture.Failure));
        return;
    }
    // The result is the time the writing took, in milliseconds, and is empty on failure with the
    // reason in error.
    const std::optional<double> written =
        WriteGeneratedStudy(out, models, out / "thumb.png", error);
    if (!written) {
        Failures.push_back("page: " + error);
        return;
    }
    const std::string what = "study of 10,000 generated models, 1400 x 900";
    Add("page", what, "index.html and study-data.js written", *written, "ms");
    // The script's output is read by ParseFigures, so it must consist of name and number pairs, as
    // the bench's own children print.
    const ChildResult timing =
        RunChild(Work, "/usr/bin/python3",
                 {(fs::path(ZV_SOURCE_DIR) / "bench" / "page_timing.py").string(),
                  (out / "index.html").string()},
                 std::chrono::seconds(600));
    if (!timing.Ran) {
        Failures.push_back("page timing: " + timing.Failure);
        return;
    }
    const Figures figures = ParseFigures(timing.Stdout);
    // Pairs each name that the script prints with its text in the table, in the order of the rows.
    const struct {
        const char *Key, *Figure;
    } shown[] = {{"open_ms", "opened (navigation to the load event)"},
                 {"sort_ms", "sorted by a click (to the next frame)"},
                 {"sort_back_ms", "the order turned round"},
                 {"filter_ms", "filtered by a typed letter"},
                 {"filter_clear_ms", "the filter cleared"}};
    for (const auto& s : shown) {
        const auto it = figures.find(s.Key);
        // A missing figure is a failure of its own and does not hide the others. The script's
        // output goes into the message to show what did arrive.
        if (it == figures.end()) {
            Failures.push_back(std::string("page timing: no ") + s.Key + " in " + timing.Stdout);
            continue;
        }
        // The limit itself is not met: 999 ms passes and 1000 ms does not.
        Add("page", what, s.Figure, it->second, "ms", "< 1000", it->second < 1000);
    }
}

// zivivev-capture --frames F with and without --by-subset, alternating run
// by run; frame_ms is the capture's own median frame.
void Bench::SubsetRows(const fs::path& defaultFolder) {
    const fs::path banded = Work / "banded.sdkmesh";
    SphereFile info;
    std::string error;
    // The last argument asks for 100 bands, which makes 100 subsets. The actual triangle count
    // comes back in info and is used in the row's name.
    if (!WriteSphere(banded.string(), RingsForTriangles(70000), info, error, {}, 100)) {
        Failures.push_back(error);
        return;
    }
    const fs::path bandedFolder = MakeFolder("banded", banded);
    const struct {
        std::string Case;
        fs::path Folder;
    } models[] = {
        {"1024 x 1024, default model (1 subset)", defaultFolder},
        {"1024 x 1024, sphere of " + std::to_string(info.Triangles) + " triangles in 100 subsets",
         bandedFolder}};
    const std::string program = (RunDir / "zivivev-capture").string();
    for (const auto& model : models) {
        std::vector<double> plain, split;
        for (int run = 0; run < Runs; ++run) {
            // The plain capture comes first in each pair, and both are done before the next run
            // begins, so a change in the machine's load falls on the two alike.
            for (const bool bySubset : {false, true}) {
                std::vector<std::string> arguments = {"--json", "--frames", std::to_string(Frames)};
                if (bySubset) arguments.push_back("--by-subset");
                const ChildResult child =
                    RunChild(model.Folder, program, arguments, std::chrono::seconds(900));
                zvjson::Json capture;
                std::string ignored;
                // Empty when the child failed, when its output is not JSON or when frame_ms is no
                // number. All three count as a failure.
                const std::optional<double> frameMs =
                    child.Ran && zvjson::Parse(child.Stdout, capture, ignored)
                        ? zvjson::NumberOf(zvjson::Member(capture, "frame_ms"))
                        : std::nullopt;
                if (!frameMs) {
                    Failures.push_back(model.Case + ": " + child.Failure);
                    std::fprintf(stderr, "zivivev-bench: subsets, %s failed: %s\n",
                                 model.Case.c_str(), child.Failure.c_str());
                    // Stops the whole group and removes the banded folder on the way out. Rows
                    // already added for the default model remain in the table.
                    fs::remove_all(bandedFolder);
                    return;
                }
                (bySubset ? split : plain).push_back(*frameMs);
            }
        }
        // Above 1 by the cost of splitting the frame: 22 ms against 20 ms is 1.1. No goal is set
        // for it.
        const double ratio = Median(split) / Median(plain);
        Add("subsets", model.Case, "capture frame", Median(plain), "ms");
        Add("subsets", model.Case, "capture frame --by-subset", Median(split), "ms");
        Add("subsets", model.Case, "by subset / plain", ratio, "");
    }
    std::fprintf(stderr, "zivivev-bench: subsets done\n");
    fs::remove_all(bandedFolder);
}

// Start-up from empty caches against start-up with what the previous run
// left: the compiled-shader cache and Mesa's shader cache, both under
// XDG_CACHE_HOME. The two warm-alone states show what each cache does.
void Bench::StartupCaches(const fs::path& folder) {
    const fs::path cache = Work / "startup-cache";
    // The states share one cache folder and depend on their order. The cold run fills both caches
    // for the warm one. The third state then removes the compiled shaders and keeps Mesa's cache;
    // its run writes the shaders again, so the fourth can remove Mesa's cache and keep them.
    struct State {
        const char* Name;
        const char* Removed[2]; // cleared before the run: nullptr keeps
        std::map<std::string, std::vector<double>> Runs = {};
    } states[] = {
        {"cold (both caches empty)", {"zivivev", "mesa_shader_cache"}},
        {"warm (both caches)", {nullptr, nullptr}},
        {"Mesa's cache alone", {"zivivev", nullptr}},
        {"shader cache alone", {"mesa_shader_cache", nullptr}},
    };
    // Replaces, for these children only, the cache folder that Driver set for all.
    const std::vector<std::string> environment = {"XDG_CACHE_HOME=" + cache.string()};
    // Round robin, as for the frame cases; each run starts from nothing.
    for (int run = 0; run < Runs; ++run) {
        fs::remove_all(cache);
        for (State& state : states) {
            for (const char* removed : state.Removed)
                if (removed) fs::remove_all(cache / removed);
            const ChildResult child = RunChild(folder, Self.string(), {"startup"},
                                               std::chrono::seconds(900), environment);
            // Each state builds on what the run before it left, so one failure ends the
            // measurement. No row has been added yet at this point.
            if (!child.Ran) {
                Failures.push_back(std::string("start-up, ") + state.Name + ": " + child.Failure);
                std::fprintf(stderr, "zivivev-bench: start-up %s failed: %s\n", state.Name,
                             child.Failure.c_str());
                fs::remove_all(cache);
                return;
            }
            for (const auto& [name, value] : ParseFigures(child.Stdout))
                state.Runs[name].push_back(value);
        }
        std::fprintf(stderr, "zivivev-bench: start-up with caches, run %d of %d done\n", run + 1,
                     Runs);
    }
    fs::remove_all(cache);
    // A figure that was never printed becomes NAN. Comparing NAN is false, so a goal that depends
    // on it shows as not met.
    auto median = [](const State& state, const char* figure) {
        const auto it = state.Runs.find(figure);
        return it == state.Runs.end() ? NAN : Median(it->second);
    };
    const std::string c = "1024 x 1024, default model";
    const double cold = median(states[0], "total_ms"), warm = median(states[1], "total_ms");
    Add("start-up", c, "cold start to first frame", cold, "ms");
    Add("start-up", c, "warm start to first frame", warm, "ms");
    // A warm start of 300 ms against a cold one of 1000 ms gives 0.3 and meets the goal.
    Add("start-up", c, "warm / cold", warm / cold, "", "<= 0.4", warm / cold <= 0.4);
    for (const State& state : states) {
        const std::string s = std::string(" (") + state.Name + ")";
        Add("start-up", c, "shaders and layouts" + s, median(state, "shaders_ms"), "ms");
        Add("start-up", c, "first frame" + s, median(state, "first_frame_ms"), "ms");
        // The totals of the first two states were added above as the cold and warm start, so only
        // the other two get a row here.
        if (&state != &states[0] && &state != &states[1])
            Add("start-up", c, "start to first frame" + s, median(state, "total_ms"), "ms");
    }
}

// Start-up of a model whose materials name 2048 x 2048 PNG files: 1 or 64
// materials naming one file, 1 or 32 materials naming no file, and 32
// distinct ones; and the PNG's decode alone. Each run is a fresh process
// (start-up and the first frame, no other compilations), run r of every
// case before run r + 1 of any.
void Bench::TextureLoads() {
    const int size = 2048;
    const std::string side = std::to_string(size) + " x " + std::to_string(size);
    // One entry of Materials stands for one material, and an empty name for a material without a
    // texture. Ms and RssMib get one value per successful run.
    struct Case {
        std::string Name;
        std::vector<std::string> Materials;
        fs::path Folder;
        std::vector<double> Ms, RssMib;
        bool Failed = false;
    };
    // The rows below refer to these cases by index, so their order must not change.
    std::vector<Case> cases(5);
    cases[0].Name = "1 material naming one " + side + " texture";
    cases[0].Materials = {"shared.png"};
    cases[1].Name = "64 materials naming one " + side + " texture";
    cases[1].Materials.assign(64, "shared.png");
    cases[2].Name = "32 materials, no textures";
    cases[2].Materials.assign(32, "");
    cases[3].Name = "32 materials naming 32 distinct " + side + " textures";
    for (int i = 0; i < 32; ++i)
        cases[3].Materials.push_back("t" + std::to_string(i) + ".png");
    cases[4].Name = "1 material, no texture";
    cases[4].Materials = {""};
    std::vector<double> decodeMs;

    // The same image bytes are written under every name. The 32 distinct textures therefore differ
    // only by file name, and each costs as much to decode as the shared one.
    const std::vector<uint8_t> png = TexturePng(size);
    for (size_t k = 0; k < cases.size(); ++k) {
        Case& c = cases[k];
        const std::string name = "textures-" + std::to_string(k);
        const fs::path file = Work / (name + ".sdkmesh");
        SphereFile info;
        std::string error;
        // Each case asks for the same sphere size, so the differences between them come from
        // materials and textures.
        if (!WriteSphere(file.string(), RingsForTriangles(20000), info, error, c.Materials)) {
            Failures.push_back(error);
            return;
        }
        c.Folder = MakeFolder(name, file);
        for (const std::string& texture : c.Materials) {
            // A name that comes up again is already on disk, so 64 materials sharing one texture
            // leave a single file.
            if (texture.empty() || fs::exists(c.Folder / "media" / texture)) continue;
            std::ofstream out(c.Folder / "media" / texture, std::ios::binary);
            out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
            if (!out) {
                Failures.push_back("cannot write the texture " + texture);
                return;
            }
        }
    }
    for (int run = 0; run < Runs; ++run) {
        for (Case& c : cases) {
            if (c.Failed) continue;
            const ChildResult child = RunChild(
                c.Folder, Self.string(), {"startup", "--no-compiles"}, std::chrono::seconds(900));
            const Figures f = ParseFigures(child.Stdout);
            // A child that exits with 0 but lacks one of the two figures is treated as failed, so
            // the at() calls below cannot throw.
            if (!child.Ran || !f.count("model_ms") || !f.count("first_frame_ms")) {
                c.Failed = true;
                Failures.push_back(c.Name + ": " + child.Failure);
                std::fprintf(stderr, "zivivev-bench: %s failed: %s\n", c.Name.c_str(),
                             child.Failure.c_str());
                continue;
            }
            c.Ms.push_back(f.at("model_ms") + f.at("first_frame_ms"));
            c.RssMib.push_back(child.MaxRssKb / 1024.0);
        }
        // The decode takes its turn in each round, under the same load as the cases. It needs the
        // file in the first case's folder. A failed decode just adds no value and is reported at
        // the end only if none worked.
        if (!cases[0].Failed) {
            const ChildResult child =
                RunChild(cases[0].Folder, Self.string(),
                         {"decode", "--file", "media/shared.png", "--repeats", "3"},
                         std::chrono::seconds(900));
            const Figures f = ParseFigures(child.Stdout);
            if (child.Ran && f.count("decode_ms")) decodeMs.push_back(f.at("decode_ms"));
        }
        std::fprintf(stderr, "zivivev-bench: texture loads, run %d of %d done\n", run + 1, Runs);
    }
    for (Case& c : cases)
        fs::remove_all(c.Folder);
    // The ratios reach across the cases, so one failed case drops all of this group's rows, not
    // just its own.
    for (const Case& c : cases)
        if (c.Failed) return;

    const std::string group = "model load";
    for (const Case& c : cases) {
        Add(group, c.Name, "model load + first frame", Median(c.Ms), "ms");
        Add(group, c.Name, "peak memory (max RSS)", Median(c.RssMib), "MiB");
    }
    const std::string shared =
        "64 materials naming one " + side + " texture / one material naming it";
    // Dividing by the case with one material shows whether sharing holds: 330 ms against 300 ms
    // gives 1.1, within the goal, while loading the image once per material would go far past it.
    const double time = Median(cases[1].Ms) / Median(cases[0].Ms);
    const double memory = Median(cases[1].RssMib) / Median(cases[0].RssMib);
    Add(group, shared, "time", time, "", "<= 1.2", time <= 1.2);
    Add(group, shared, "peak memory", memory, "", "<= 1.2", memory <= 1.2);
    const std::string one = "one " + side + " texture";
    const double distinct = Median(cases[3].Ms) / Median(cases[0].Ms);
    Add(group, "32 distinct " + side + " textures / " + one, "model load + first frame", distinct,
        "", "<= 3", distinct <= 3);
    if (!decodeMs.empty()) {
        // Subtracting the start without a texture leaves the cost of the texture alone: 500 ms
        // less 200 ms is 300 ms. Against a decode of 250 ms that is a ratio of 1.2.
        const double textureMs = Median(cases[0].Ms) - Median(cases[4].Ms);
        const double decode = Median(decodeMs);
        Add(group, one, "its load (1 material naming it - 1 material, no texture)", textureMs,
            "ms");
        Add(group, one, "its PNG decode alone", decode, "ms");
        Add(group, one + " / its PNG decode alone", "time", textureMs / decode, "", "<= 1.5",
            textureMs / decode <= 1.5);
    } else {
        Failures.push_back("the PNG decode alone failed");
    }
    const double textureMib = 32.0 * double(TextureBytesWithMips(size)) / (1024.0 * 1024.0);
    // The expected peak is the run with 32 untextured materials plus the bytes of 32 textures.
    // With 160 MiB and 640 MiB the expectation is 800 MiB, and a measured peak of 1000 MiB gives
    // 1.25.
    const double expected = Median(cases[2].RssMib) + textureMib;
    const double ratio = Median(cases[3].RssMib) / expected;
    Add(group, "32 distinct " + side + " textures", "the textures' bytes with mips", textureMib,
        "MiB");
    Add(group,
        "32 distinct " + side +
            " textures: peak memory / (the model without textures + the textures' bytes with mips)",
        "peak memory", ratio, "", "<= 1.5", ratio <= 1.5);
}

void Bench::Print() const {
    // The widths start at the lengths of the headings "group", "case" and "figure", so a column is
    // never narrower than its title, and then grow to the longest entry.
    size_t w[3] = {5, 4, 6};
    for (const Row& r : Rows) {
        w[0] = std::max(w[0], r.Group.size());
        w[1] = std::max(w[1], r.Case.size());
        w[2] = std::max(w[2], r.Figure.size());
    }
    std::printf("%-*s  %-*s  %-*s  %12s  %-4s  %s\n", int(w[0]), "group", int(w[1]), "case",
                int(w[2]), "figure", "median", "unit", "goal");
    // The 36 covers what follows the three variable columns: five gaps of two spaces, 12 for the
    // value and 4 for the unit make 26, which leaves 10 dashes under the goal.
    std::string rule(w[0] + w[1] + w[2] + 36, '-');
    std::printf("%s\n", rule.c_str());
    for (const Row& r : Rows) {
        std::string goal = r.Goal;
        // Rows without a goal leave the column blank, so only those with one carry a verdict.
        if (!goal.empty()) goal += r.GoalMet ? "  met" : "  NOT MET";
        std::printf("%-*s  %-*s  %-*s  %12.3f  %-4s  %s\n", int(w[0]), r.Group.c_str(), int(w[1]),
                    r.Case.c_str(), int(w[2]), r.Figure.c_str(), r.Value, r.Unit.c_str(),
                    goal.c_str());
    }
    for (const std::string& f : Failures)
        std::printf("FAILED: %s\n", f.c_str());
}

bool Bench::WriteJson(const fs::path& path) const {
    zvjson::Json out;
    out["runs"] = Runs;
    out["frames_per_run"] = Frames;
    out["rows"] = zvjson::Json::array();
    for (const Row& r : Rows) {
        zvjson::Json& row = out["rows"].emplace_back();
        row["group"] = r.Group;
        row["case"] = r.Case;
        row["figure"] = r.Figure;
        // Six significant digits are kept, so 12.3456789 is written as 12.3457.
        row["median"] = zvjson::Number("%.6g", r.Value);
        row["unit"] = r.Unit;
        // The two goal keys are left out for a row without a goal, so a reader of the JSON must
        // treat them as optional.
        if (!r.Goal.empty()) {
            row["goal"] = r.Goal;
            row["goal_met"] = r.GoalMet;
        }
    }
    out["failures"] = Failures;
    std::ofstream file(path);
    file << zvjson::Dump(out) << "\n";
    return static_cast<bool>(file);
}

} // namespace

int Driver(int argc, char** argv) {
    Bench bench;
    std::string json, runDir;
    CLI::App app("Timing runs of the program's own start-up, frames and model load, each in a\n"
                 "fresh child process, every figure the median of repeated runs: one table,\n"
                 "also as JSON.",
                 "zivivev-bench");
    zvcli::Configure(app, 18);
    zvcli::AddFile(app, "--run-dir", "DIR", runDir, "the build's run folder", "a folder");
    zvcli::AddFile(app, "--json", "FILE", json, "also write the table as JSON");
    zvcli::AddInt(app, "--runs", bench.Runs, 1, 1000, "runs of each case (the median is taken)");
    zvcli::AddInt(app, "--frames", bench.Frames, 1, 100000, "frames of each run");
    zvcli::AddFile(app, "--only", "GROUP", bench.Only, "only the cases of GROUP", "a group");
    if (const std::optional<int> exit = zvcli::Parse(app, argc, argv)) return *exit;
    bench.RunDir = runDir;
    // A missing or wrong run folder is a usage error and returns 2, while failures during the run
    // return 1.
    if (bench.RunDir.empty() || !fs::exists(bench.RunDir / "Zivivev.fx")) {
        std::fprintf(stderr, "zivivev-bench: --run-dir must name the build's run folder\n");
        return 2;
    }
    // Made absolute now, because the children change directory before they use paths below it.
    bench.RunDir = fs::absolute(bench.RunDir);
    // The link names the running executable however it was started, so the children run exactly
    // this program in its measuring modes.
    bench.Self = fs::read_symlink("/proc/self/exe");
    // Timings are of the program as users run it: no validation layer.
    unsetenv("ZIVIVEV_VALIDATION");

    char pattern[] = "zivivev-bench-XXXXXX";
    const std::string base = (fs::temp_directory_path() / pattern).string();
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer that
    // ends in a zero, not the string itself.
    std::vector<char> name(base.begin(), base.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) {
        std::fprintf(stderr, "zivivev-bench: cannot make a temporary folder\n");
        return 1;
    }
    bench.Work = name.data();
    // Every child's caches (compiled shaders, Mesa's) live in the work
    // folder: the benchmarks neither read nor fill the user's.
    setenv("XDG_CACHE_HOME", (bench.Work / "cache").c_str(), 1);
    bench.RunAll();
    // Nothing below reads from the work folder: the rows and failures are held in memory.
    fs::remove_all(bench.Work);

    bench.Print();
    if (!json.empty()) {
        if (!bench.WriteJson(json)) {
            std::fprintf(stderr, "zivivev-bench: cannot write %s\n", json.c_str());
            return 1;
        }
        // The driver never changes its own directory, so a relative file name still refers to the
        // place it was started from.
        std::printf("JSON: %s\n", fs::absolute(json).c_str());
    }
    // The exit code reflects failures only. A goal that was not met shows in the table and the
    // JSON but still returns 0.
    return bench.Failures.empty() ? 0 : 1;
}

} // namespace zvbench
