// zivivev-study over a few tiny generated models: the table and page, a
// garbage file's row, resumed runs, shards merged.
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace zvrun;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A flat grid of n x n squares facing the camera, as OBJ.
std::string GridObj(int n) {
    std::ostringstream obj;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) obj << "v " << x << " " << y << " 0\n";
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x + 1, b = a + 1, c = a + n + 1, d = c + 1;
            obj << "f " << a << " " << b << " " << d << "\nf " << a << " " << d << " " << c << "\n";
        }
    return obj.str();
}

// A unit square of two triangles as glTF whose geometry lives in the buffer
// file `bin`, shared by whichever models name it.
std::string QuadGltf(const std::string& bin) {
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
           R"("buffers":[{"uri":")" +
           bin + R"(","byteLength":60}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},)"
                 R"({"buffer":0,"byteOffset":48,"byteLength":12}],"accessors":[)"
                 R"({"bufferView":0,"componentType":5126,"count":4,"type":"VEC3","min":[0,0,0],)"
                 R"("max":[1,1,0]},{"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"}]})";
}

// Its buffer: four corners, then six 16-bit indices; `lift` moves a corner.
std::string QuadBuffer(float lift = 0) {
    const float corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, lift};
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    return std::string(reinterpret_cast<const char*>(corners), sizeof corners) +
           std::string(reinterpret_cast<const char*>(indices), sizeof indices);
}

// The processes whose parent is `parent`, whose name is `name` and whose
// arguments hold `argument`.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name,
                                 const std::string& argument) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        std::string line, comm;
        long ppid = -1;
        while (std::getline(status, line)) {
            if (line.starts_with("Name:")) comm = line.substr(line.find_first_not_of(" \t", 5));
            if (line.starts_with("PPid:")) ppid = std::stol(line.substr(5));
        }
        // getline, not a stream iterator: a process that ends while it is read
        // makes the read fail, which an iterator throws and getline only flags.
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string arguments, part;
        while (std::getline(cmdline, part, '\0'))
            arguments += part + ' ';
        if (ppid == parent && comm == name.substr(0, 15) &&
            arguments.find(argument) != std::string::npos)
            found.push_back(std::stoi(pid));
    }
    return found;
}

struct StudyResult {
    int Status = -1;
    std::string Out, Err;
};

// Small sizes and few steps: the study's figures, not the sweep's, matter.
StudyResult Study(const RunCopy& run, std::vector<std::string> args) {
    for (const char* a : {"--size", "64x64", "--distance", "8:32:2", "--lod", "1", "--jobs", "2"})
        args.push_back(a);
    Child child(run.Path(), run.Path() / "zivivev-study", args);
    StudyResult result;
    const std::optional<int> status = child.Wait(120s);
    EXPECT_TRUE(status && WIFEXITED(*status)) << DescribeStatus(status);
    if (status && WIFEXITED(*status)) result.Status = WEXITSTATUS(*status);
    result.Out = child.Stdout();
    result.Err = child.Stderr();
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The table with the columns that change from run to run left out.
std::string StableColumns(const std::string& csv) {
    const std::vector<std::string> timing = {"convert_ms", "load_ms", "first_frame_ms",
                                             "peak_memory_mb"};
    std::string out;
    std::vector<bool> keep;
    for (const std::string& line : Lines(csv)) {
        // The generated names need no CSV quoting, so commas split fields.
        std::vector<std::string> fields;
        std::stringstream in(line + ",");
        for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
        if (keep.empty())
            for (const std::string& f : fields)
                keep.push_back(std::find(timing.begin(), timing.end(), f) == timing.end());
        for (size_t i = 0; i < fields.size() && i < keep.size(); ++i)
            if (keep[i]) out += fields[i] + ",";
        out += "\n";
    }
    return out;
}

class StudyTool : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(run.Valid());
        fs::create_directories(run.Path() / "library" / "sub");
        run.Write("library/small.obj", GridObj(2));
        run.Write("library/sub/medium.obj", GridObj(6));
        run.Write("library/large.obj", GridObj(12));
        // Outside text reaches the page only escaped.
        run.Write("library/sub/<i>odd & 'name'.obj", GridObj(3));
        // Not a model at all: its row says why.
        run.Write("library/sub/broken.ply", "this is no model\n");
        // Not searched for: not a model extension.
        run.Write("library/notes.txt", "v 0 0 0\n");
    }
    RunCopy run;
};

} // namespace

TEST_F(StudyTool, EveryModelGetsItsRowFilesAndPageAndAGarbageFileItsReason) {
    const StudyResult r = Study(run, {"library", "--out", "out"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("5 models, 1 failed"), std::string::npos) << r.Out;
    const std::vector<std::string> rows = Lines(run.Read("out/study.csv"));
    ASSERT_EQ(rows.size(), 6u) << run.Read("out/study.csv");
    for (const std::string& row : rows) {
        if (row.find("broken.ply") != std::string::npos) {
            EXPECT_NE(row.find(",failed,the conversion failed"), std::string::npos) << row;
        } else if (row.find(".obj") != std::string::npos) {
            EXPECT_NE(row.find(",ok,"), std::string::npos) << row;
            EXPECT_NE(row.find("/picture.png"), std::string::npos) << row;
        }
    }
    const std::string json = run.Read("out/study.json");
    EXPECT_NE(json.find("\"triangles\": 288"), std::string::npos) << json; // 12 x 12 x 2
    // The page's rows are its data script's (JSON, which the page's script
    // puts in as text); each model's own page escapes the name as HTML.
    const std::string data = run.Read("out/study-data.js");
    for (const char* name :
         {"small.obj", "medium.obj", "large.obj", "broken.ply", "<i>odd & 'name'.obj"})
        EXPECT_NE(data.find(name), std::string::npos) << name;
    EXPECT_NE(run.Read("out/index.html").find("<script src=\"study-data.js\">"), std::string::npos);
    // Each model's folder has its page; each studied one its pictures, the
    // tools' reports, sweep and plot; the work folders are gone.
    int folders = 0, odd = 0;
    for (const auto& entry : fs::directory_iterator(run.Path() / "out" / "models")) {
        ++folders;
        EXPECT_FALSE(fs::exists(entry.path() / "work")) << entry.path();
        const std::string own =
            run.Read("out/models/" + entry.path().filename().string() + "/index.html");
        if (entry.path().filename().string().starts_with("_i_odd")) {
            ++odd;
            EXPECT_NE(own.find("&lt;i&gt;odd &amp; &#39;name&#39;.obj"), std::string::npos) << own;
            EXPECT_EQ(own.find("<i>"), std::string::npos);
        }
        if (entry.path().filename().string().starts_with("broken")) {
            EXPECT_NE(own.find("the conversion failed"), std::string::npos) << own;
            continue;
        }
        for (const char* file : {"picture.png", "bare.png", "thumb.png", "sweep.csv", "plot.png",
                                 "capture.json", "sweep.json", "conversion.json"})
            EXPECT_TRUE(fs::exists(entry.path() / file)) << entry.path() / file;
        // The sweep's rows (and its plot's title) name the model, not the
        // prepared copy's fixed file name.
        for (const std::string stem : {"small", "medium", "large"}) {
            if (!entry.path().filename().string().starts_with(stem + ".obj-")) continue;
            const std::vector<std::string> sweep =
                Lines(run.Read("out/models/" + entry.path().filename().string() + "/sweep.csv"));
            ASSERT_GE(sweep.size(), 2u) << entry.path();
            EXPECT_TRUE(sweep[1].starts_with(stem + ".sdkmesh,")) << sweep[1];
        }
    }
    EXPECT_EQ(folders, 5);
    EXPECT_EQ(odd, 1) << "the odd name's folder";
    // The progress counts the failure.
    EXPECT_NE(r.Err.find("5/5 models, 1 failed"), std::string::npos) << r.Err;
}

TEST_F(StudyTool, FourSamplesPerSampleReachTheCaptureAndTheSweep) {
    const StudyResult r = Study(run, {"library/small.obj", "--out", "out", "--size", "64x64",
                                      "--distance", "8:16:2", "--msaa", "4", "--shading", "sample"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::vector<std::string> rows = Lines(run.Read("out/study.csv"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].find(",msaa,shading,live_samples,discarded_samples,sample_efficiency,"),
              std::string::npos)
        << rows[0];
    EXPECT_NE(rows[1].find(",4,sample,"), std::string::npos) << rows[1];
    for (const auto& entry : fs::directory_iterator(run.Path() / "out" / "models")) {
        const std::vector<std::string> sweep =
            Lines(run.Read("out/models/" + entry.path().filename().string() + "/sweep.csv"));
        ASSERT_EQ(sweep.size(), 3u);
        EXPECT_NE(sweep[1].find(",4,sample,"), std::string::npos) << sweep[1];
    }
}

TEST_F(StudyTool, AResumedRunReusesAllButTheModelWhoseFileChanged) {
    ASSERT_EQ(Study(run, {"library", "--out", "out"}).Status, 0);
    const std::string first = StableColumns(run.Read("out/study.csv"));

    StudyResult again = Study(run, {"library", "--out", "out"});
    ASSERT_EQ(again.Status, 0) << again.Err;
    EXPECT_NE(again.Out.find("(0 studied, 5 reused)"), std::string::npos) << again.Out;
    EXPECT_EQ(StableColumns(run.Read("out/study.csv")), first);

    // Same size, other content: the hash tells.
    run.Write("library/sub/medium.obj", GridObj(6) + "# edited\n");
    again = Study(run, {"library", "--out", "out"});
    EXPECT_NE(again.Out.find("(1 studied, 4 reused)"), std::string::npos) << again.Out;

    // Other options are other results; --force recomputes everything.
    again = Study(run, {"library", "--out", "out", "--target", "0.4"});
    EXPECT_NE(again.Out.find("(5 studied, 0 reused)"), std::string::npos) << again.Out;
    again = Study(run, {"library", "--out", "out", "--target", "0.4", "--force"});
    EXPECT_NE(again.Out.find("(5 studied, 0 reused)"), std::string::npos) << again.Out;
}

TEST_F(StudyTool, ThreeShardsMergedGiveTheTableOfOneRun) {
    ASSERT_EQ(Study(run, {"library", "--out", "whole"}).Status, 0);
    size_t studied = 0;
    for (const char* shard : {"1/3", "2/3", "3/3"}) {
        const StudyResult r = Study(run, {"library", "--out", std::string("shard") + shard[0],
                                          "--shard", shard});
        ASSERT_EQ(r.Status, 0) << r.Err;
        studied += Lines(run.Read(std::string("shard") + shard[0] + "/study.csv")).size() - 1;
    }
    EXPECT_EQ(studied, 5u);
    Child merge(run.Path(), run.Path() / "zivivev-study",
                {"--merge", "shard1", "shard2", "shard3", "--out", "merged"});
    const std::optional<int> status = merge.Wait(60s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << merge.Stderr();
    EXPECT_EQ(StableColumns(run.Read("merged/study.csv")),
              StableColumns(run.Read("whole/study.csv")));
    // The pictures came along, so the merged page's links work.
    for (const auto& entry : fs::directory_iterator(run.Path() / "whole" / "models"))
        EXPECT_EQ(fs::exists(entry.path() / "picture.png"),
                  fs::exists(run.Path() / "merged" / "models" / entry.path().filename() /
                             "picture.png"))
            << entry.path();
}

TEST_F(StudyTool, BadInputsAndOptionsSayWhyInOneLine) {
    struct Case {
        std::vector<std::string> Args;
        const char* Says;
    } cases[] = {
        {{"library"}, "--out DIR is needed"},
        {{"nowhere", "--out", "o"}, "no such model or folder: nowhere"},
        {{"@missing.list", "--out", "o"}, "cannot read the list"},
        {{"@library", "--out", "o"}, "cannot read the list library: it is a folder"},
        {{"@/proc/self/mem", "--out", "o"}, "cannot read the list /proc/self/mem: Input/output error"},
        {{"library", "--out", "o", "--shard", "4/3"}, "bad --shard '4/3'"},
        {{"library", "--out", "o", "--jobs", "0"}, "bad --jobs '0'"},
        {{"library", "--out", "o", "--up", "x"}, "bad --up 'x'"},
        {{"library", "--out", "o", "--size", "9x"}, "bad --size '9x'"},
        {{"library", "--out", "o", "--distance", "9:1:3"}, "bad --distance '9:1:3'"},
        {{"library", "--out", "o", "--msaa", "2"}, "bad --msaa '2'"},
        {{"library", "--out", "o", "--shading", "sample"}, "--shading sample needs --msaa 4"},
        {{"--merge", "--out", "o"}, "--merge needs shard folders"},
        {{"--merge", "library", "--out", "o"}, "cannot read"},
    };
    for (const Case& c : cases) {
        Child child(run.Path(), run.Path() / "zivivev-study", c.Args);
        const std::optional<int> status = child.Wait(30s);
        ASSERT_TRUE(status && WIFEXITED(*status)) << DescribeStatus(status);
        EXPECT_NE(WEXITSTATUS(*status), 0) << c.Says;
        const std::string err = child.Stderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(c.Says), std::string::npos) << err;
    }
}

TEST_F(StudyTool, AListFileNamesModelsRelativeToItself) {
    run.Write("library/models.list", "# two of them\nsmall.obj\n\nsub/medium.obj\n");
    const StudyResult r = Study(run, {"@library/models.list", "--out", "out"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("2 models, 0 failed"), std::string::npos) << r.Out;
}

TEST_F(StudyTool, CtrlCKeepsTheFinishedModelsAndStillWritesTableAndPage) {
    std::vector<std::string> args = {"library", "--out", "out", "--jobs", "1", "--size", "64x64",
                                     "--distance", "4:256:400", "--lod", "1"};
    Child child(run.Path(), run.Path() / "zivivev-study", args);
    ASSERT_TRUE(WaitFor(120s, [&] { return child.Stderr().find("1/5 models") != std::string::npos; }))
        << child.Stderr();
    kill(child.Pid(), SIGINT);
    const std::optional<int> status = child.Wait(60s);
    ASSERT_TRUE(status && WIFEXITED(*status)) << DescribeStatus(status);
    EXPECT_EQ(WEXITSTATUS(*status), 130);
    const size_t rows = Lines(run.Read("out/study.csv")).size() - 1;
    EXPECT_GE(rows, 1u);
    EXPECT_LT(rows, 5u);
    EXPECT_NE(child.Stderr().find("models not studied"), std::string::npos) << child.Stderr();
    EXPECT_TRUE(fs::exists(run.Path() / "out" / "index.html"));
    // The model in work left nothing behind.
    size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(run.Path() / "out" / "models")) {
        ++folders;
        EXPECT_FALSE(fs::exists(entry.path() / "work")) << entry.path();
    }
    EXPECT_EQ(folders, rows);
}

TEST_F(StudyTool, AToolOverItsTimeLimitFailsTheModelAndIsTriedAgainNextTime) {
    const std::vector<std::string> args = {"library/large.obj", "--out", "out", "--timeout", "1",
                                           "--size", "64x64", "--distance", "4:256:10000",
                                           "--lod", "1"};
    for (int run_ = 0; run_ < 2; ++run_) {
        Child child(run.Path(), run.Path() / "zivivev-study", args);
        const std::optional<int> status = child.Wait(60s);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << DescribeStatus(status) << child.Stderr();
        EXPECT_NE(child.Stdout().find("1 models, 1 failed"), std::string::npos) << child.Stdout();
        EXPECT_NE(child.Stdout().find("(1 studied, 0 reused)"), std::string::npos)
            << child.Stdout();
        EXPECT_NE(run.Read("out/study.csv").find("took longer than 1 s"),
                  std::string::npos)
            << run.Read("out/study.csv");
    }
}

namespace {

// Triangles that share no vertex, as OBJ: every edge a border, nothing the
// simplifier can take away.
std::string SoupObj(int n) {
    std::ostringstream obj;
    for (int i = 0; i < n; ++i) {
        const int x = i % 10, y = i / 10;
        obj << "v " << x << " " << y << " 0\nv " << x + 0.8 << " " << y << " 0\nv " << x << " "
            << y + 0.8 << " 0\nf " << 3 * i + 1 << " " << 3 * i + 2 << " " << 3 * i + 3 << "\n";
    }
    return obj.str();
}

// The study's CSV row of the model whose path ends so.
std::string RowOf(const std::string& csv, const std::string& model) {
    for (const std::string& line : Lines(csv))
        if (line.find(model + ",") != std::string::npos) return line;
    return {};
}

// The study as the tests above run it, but slow enough to be caught at work.
std::vector<std::string> SlowStudy(const std::string& input, const std::string& steps) {
    return {input, "--out", "out", "--jobs", "1", "--size", "64x64", "--distance",
            "4:256:" + steps, "--lod", "1"};
}

void ExpectOneLine(const std::string& err, const std::string& says) {
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(says), std::string::npos) << err;
}

} // namespace

// One study in a folder at a time: another would remove this one's model
// folders while its tools write there. A second study into the folder, or a
// merge of it, is refused with one line naming the holder; the first goes on.
TEST_F(StudyTool, ASecondStudyIntoAFolderInUseIsRefusedAndTheFirstGoesOn) {
    Child first(run.Path(), run.Path() / "zivivev-study", SlowStudy("library", "80"));
    ASSERT_TRUE(WaitFor(60s, [&] {
        return run.Read("out/.zivivev-study.lock").find("pid") != std::string::npos;
    })) << first.Stderr();
    const std::string holder = "out is in use by the study of pid " + std::to_string(first.Pid());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"library/small.obj", "--out", "out"},
          std::vector<std::string>{"--merge", "out", "--out", "merged"}}) {
        Child second(run.Path(), run.Path() / "zivivev-study", args);
        const std::optional<int> status = second.Wait(30s);
        ASSERT_TRUE(status && WIFEXITED(*status)) << DescribeStatus(status);
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        ExpectOneLine(second.Stderr(), holder);
    }
    const std::optional<int> status = first.Wait(120s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << DescribeStatus(status) << first.Stderr();
    EXPECT_NE(first.Stdout().find("5 models, 1 failed"), std::string::npos) << first.Stdout();
    // Once it is done, the folder is free again.
    EXPECT_EQ(Study(run, {"library", "--out", "out"}).Status, 0);
}

// A batch system's cancel or a service stop reaches the tools too: a tool
// ended so fails the model for this run only, never stored as its result.
TEST_F(StudyTool, AToolStoppedFromOutsideFailsTheModelForThisRunOnly) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        Child study(run.Path(), run.Path() / "zivivev-study", SlowStudy("library/large.obj", "5000"));
        std::vector<pid_t> sweep;
        ASSERT_TRUE(WaitFor(60s, [&] {
            // The sweep of the model, not the probe of its options.
            sweep = ChildrenNamed(study.Pid(), "zivivev-sweep", " --csv ");
            return !sweep.empty();
        })) << study.Stderr();
        kill(sweep.front(), signal);
        const std::optional<int> status = study.Wait(60s);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << DescribeStatus(status) << study.Stderr();
        EXPECT_NE(study.Stdout().find("1 models, 1 failed"), std::string::npos) << study.Stdout();
        EXPECT_NE(run.Read("out/study.csv").find("the sweep was stopped from outside"),
                  std::string::npos)
            << signal << ": " << run.Read("out/study.csv");
        for (const auto& model : fs::directory_iterator(run.Path() / "out" / "models"))
            EXPECT_FALSE(fs::exists(model.path() / "result.json")) << signal;
    }
}

// The key holds every file the conversion read (a glTF's buffers, an OBJ's
// material library and textures), the ones it looked for in vain, and the
// effect: exactly the models a change touches are studied again.
TEST_F(StudyTool, AnEditToAFileAModelReadsOrToTheEffectStudiesAgainWhatReadsIt) {
    fs::create_directories(run.Path() / "kit");
    run.Write("kit/shared.bin", QuadBuffer());
    run.Write("kit/a.gltf", QuadGltf("shared.bin"));
    run.Write("kit/b.gltf", QuadGltf("shared.bin"));
    run.Write("kit/own.bin", QuadBuffer());
    run.Write("kit/c.gltf", QuadGltf("own.bin"));
    run.Write("kit/crate.mtl", "newmtl wood\nmap_Kd wood.png\n");
    run.Write("kit/crate.obj", "mtllib crate.mtl\nusemtl wood\n" + GridObj(2));
    run.Write("kit/plain.obj", GridObj(3));
    ASSERT_EQ(Study(run, {"kit", "--out", "out"}).Status, 0);
    struct Case {
        const char* Edit;
        std::function<void()> Make;
        const char* Says;
    } cases[] = {
        {"nothing", [] {}, "(0 studied, 5 reused)"},
        {"a shared buffer", [&] { run.Write("kit/shared.bin", QuadBuffer(0.5f)); },
         "(2 studied, 3 reused)"},
        {"a material library", [&] { run.Write("kit/crate.mtl", "newmtl wood\nmap_Kd oak.png\n"); },
         "(1 studied, 4 reused)"},
        {"a texture looked for appears", [&] { run.Write("kit/oak.png", "not yet a picture"); },
         "(1 studied, 4 reused)"},
        {"the effect", [&] { run.Write("Zivivev.fx", run.Read("Zivivev.fx") + "\n// edited\n"); },
         "(5 studied, 0 reused)"},
    };
    for (const Case& c : cases) {
        c.Make();
        const StudyResult r = Study(run, {"kit", "--out", "out"});
        ASSERT_EQ(r.Status, 0) << c.Edit << ": " << r.Err;
        EXPECT_NE(r.Out.find(c.Says), std::string::npos) << c.Edit << ": " << r.Out;
    }
}

// A shard's table and folder are outside input: the merge joins only shards
// of one set made with the same options, each slice once, with the ids the
// study makes; it removes nothing but out/models/ID and copies only the
// shard's own files.
TEST_F(StudyTool, TheMergeTakesOnlyOneWholeSetOfShardsAndItsOwnFiles) {
    for (const char* shard : {"1/2", "2/2"})
        ASSERT_EQ(Study(run, {"library", "--out", std::string("made/shard") + shard[0], "--shard",
                              shard})
                      .Status,
                  0);
    run.Write("private.txt", "not for the page");
    // A shard's first model row, to tamper with.
    const auto editTable = [&](const std::string& shard, const std::string& from,
                               const std::string& to) {
        std::string table = run.Read(shard + "/study.json");
        const size_t at = table.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        table.replace(at, from.size(), to);
        run.Write(shard + "/study.json", table);
    };
    const auto firstId = [&](const std::string& shard) {
        const std::string table = run.Read(shard + "/study.json");
        const size_t at = table.find("\"id\": \"") + 7;
        return table.substr(at, table.find('"', at) - at);
    };
    struct Case {
        const char* Name;
        std::function<void(const std::string&)> Tamper; // given the case's folder
        std::vector<std::string> Shards;
        int Status;
        const char* Says;
    } cases[] = {
        {"a whole set", [](const std::string&) {}, {"shard1", "shard2"}, 0, ""},
        {"other options",
         [&](const std::string& c) { editTable(c + "/shard2", "\"size\": \"64x64\"", "\"size\": \"32x32\""); },
         {"shard1", "shard2"}, 1, "were made with other options (size 64x64 against 32x32)"},
        {"a slice missing", [](const std::string&) {}, {"shard1"}, 1, "slice 2 of 2 missing"},
        {"a slice twice",
         [&](const std::string& c) {
             fs::copy(run.Path() / c / "shard1", run.Path() / c / "again", fs::copy_options::recursive);
         },
         {"shard1", "again", "shard2"}, 1, "slice 1 of 2 is given twice"},
        {"an id of '.'",
         [&](const std::string& c) {
             editTable(c + "/shard1", "\"id\": \"" + firstId(c + "/shard1") + "\"", "\"id\": \".\"");
         },
         {"shard1", "shard2"}, 1, "the model id '.' is not the study's"},
        {"an id holding a NUL",
         [&](const std::string& c) {
             editTable(c + "/shard1", "\"id\": \"" + firstId(c + "/shard1") + "\"",
                       "\"id\": \"x\\u0000y\"");
         },
         {"shard1", "shard2"}, 1, "is not the study's"},
        {"an interrupted shard",
         [&](const std::string& c) { editTable(c + "/shard2", "\"complete\": true", "\"complete\": false"); },
         {"shard1", "shard2"}, 1, "was interrupted"},
        {"links in a model folder",
         [&](const std::string& c) {
             const fs::path model = run.Path() / c / "shard1" / "models" / firstId(c + "/shard1");
             fs::remove(model / "picture.png");
             fs::create_symlink(run.Path() / "private.txt", model / "picture.png");
             fs::create_directory_symlink(run.Path() / "library", model / "linked");
         },
         {"shard1", "shard2"}, 0, "a symbolic link (only a shard's own files are merged)"},
    };
    for (const Case& c : cases) {
        const std::string folder = std::string("case-") + std::to_string(&c - cases);
        fs::copy(run.Path() / "made", run.Path() / folder, fs::copy_options::recursive);
        c.Tamper(folder);
        // What is already in the output and not a merged model stays.
        run.Write(folder + "/merged/models/keep.txt", "kept");
        std::vector<std::string> args = {"--merge"};
        for (const std::string& shard : c.Shards) args.push_back(folder + "/" + shard);
        args.insert(args.end(), {"--out", folder + "/merged"});
        Child merge(run.Path(), run.Path() / "zivivev-study", args);
        const std::optional<int> status = merge.Wait(60s);
        ASSERT_TRUE(status && WIFEXITED(*status)) << c.Name << ": " << DescribeStatus(status);
        EXPECT_EQ(WEXITSTATUS(*status), c.Status) << c.Name << ": " << merge.Stderr();
        if (c.Status != 0) ExpectOneLine(merge.Stderr(), c.Says);
        else EXPECT_NE(merge.Stderr().find(c.Says), std::string::npos) << c.Name << ": " << merge.Stderr();
        EXPECT_EQ(run.Read(folder + "/merged/models/keep.txt"), "kept") << c.Name;
        if (c.Status != 0) {
            EXPECT_FALSE(fs::exists(run.Path() / folder / "merged" / "study.json")) << c.Name;
            continue;
        }
        // The merged table records the options, and the private file and
        // the linked folder did not come along.
        EXPECT_NE(run.Read(folder + "/merged/study.json").find("\"size\": \"64x64\""),
                  std::string::npos);
        EXPECT_NE(run.Read(folder + "/merged/index.html").find("size 64x64"), std::string::npos);
        for (const auto& file : fs::recursive_directory_iterator(run.Path() / folder / "merged"))
            EXPECT_NE(run.Read(fs::relative(file.path(), run.Path()).string()), "not for the page")
                << file.path();
        EXPECT_FALSE(fs::exists(run.Path() / folder / "merged" / "models" /
                                firstId(folder + "/shard1") / "linked"));
    }
}

// Lists that name lists (each other, or themselves) are read once each, the
// entries collapsed as they come: the study starts at once with one model.
TEST_F(StudyTool, ListsNamingListsAreReadOnceEach) {
    std::string lines[3];
    for (int i = 0; i < 2100; ++i) {
        lines[0] += "@b.list\n@a.list\n";
        lines[1] += "@c.list\n";
        lines[2] += "small.obj\n";
    }
    run.Write("library/a.list", lines[0]);
    run.Write("library/b.list", lines[1]);
    run.Write("library/c.list", lines[2]);
    const StudyResult r = Study(run, {"@library/a.list", "--out", "out"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("1 models, 0 failed"), std::string::npos) << r.Out;
}

// A stop signal in the study's first moments, while the tools' --help runs
// write into temporary files, still leaves none of them behind.
TEST_F(StudyTool, AStopSignalDuringTheToolProbesLeavesNoTemporaryFile) {
    // A converter whose --help hangs holds the study at its first probe.
    run.Write("sdkmesh-convert", "#!/bin/sh\ntouch probe-started\nexec sleep 60\n");
    fs::permissions(run.Path() / "sdkmesh-convert", fs::perms::owner_all);
    fs::create_directories(run.Path() / "tmp");
    Child study(run.Path(), run.Path() / "zivivev-study", {"library", "--out", "out"},
                {"TMPDIR=" + (run.Path() / "tmp").string()});
    ASSERT_TRUE(WaitFor(30s, [&] { return fs::exists(run.Path() / "probe-started"); }));
    EXPECT_FALSE(fs::is_empty(run.Path() / "tmp")); // the probe's output file
    kill(study.Pid(), SIGTERM);
    const std::optional<int> status = study.Wait(30s);
    ASSERT_TRUE(status && WIFEXITED(*status)) << DescribeStatus(status);
    EXPECT_EQ(WEXITSTATUS(*status), 130);
    EXPECT_TRUE(fs::is_empty(run.Path() / "tmp"));
    EXPECT_FALSE(fs::exists(run.Path() / "out"));
}

// The column of advised switches names each switch by its pair of levels; a
// model the simplifier cannot reduce says why it has none.
TEST_F(StudyTool, AdvisedSwitchesNameTheirLevelsOrWhyThereAreNone) {
    run.Write("lod/soup.obj", SoupObj(40));
    fs::copy_file(run.Path() / "library/large.obj", run.Path() / "lod/large.obj");
    Child child(run.Path(), run.Path() / "zivivev-study",
                {"lod", "--out", "out", "--size", "64x64", "--distance", "8:32:2", "--lod",
                 "1,0.25", "--jobs", "2"});
    const std::optional<int> status = child.Wait(120s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << DescribeStatus(status) << child.Stderr();
    const std::string csv = run.Read("out/study.csv");
    EXPECT_NE(RowOf(csv, "large.obj").find(",1 -> 0.25 at "), std::string::npos) << csv;
    EXPECT_NE(
        RowOf(csv, "soup.obj")
            .find(",simplification kept 40 of 40 triangles: no level of detail to switch to,"),
        std::string::npos)
        << csv;
    // The page's advice column, from its data: the pair with its screen size,
    // or the note.
    const std::string data = run.Read("out/study-data.js");
    EXPECT_NE(data.find("1 \u2192 0.25 at "), std::string::npos) << data;
    EXPECT_NE(data.find("\"simplification kept 40 of 40 triangles: no level of detail to "
                        "switch to\""),
              std::string::npos)
        << data;
}

// An .sdkmesh is studied as it is; a converter option given to the study
// fails that model alone, with the reason in its row.
TEST_F(StudyTool, AnSdkmeshIsStudiedAsItIsAndAConverterOptionFailsItsRow) {
    Child prepare(run.Path(), run.Path() / "zivivev-prepare", {"library/small.obj", "made"});
    ASSERT_TRUE(prepare.Wait(60s).has_value());
    fs::create_directories(run.Path() / "mixed");
    fs::copy_file(run.Path() / "made/media/hebe.sdkmesh", run.Path() / "mixed/model.sdkmesh");
    fs::copy_file(run.Path() / "library/small.obj", run.Path() / "mixed/small.obj");
    for (const bool up : {false, true}) {
        std::vector<std::string> args = {"mixed",  "--out", up ? "up" : "plain",
                                         "--size", "64x64", "--distance",
                                         "8:32:2", "--lod", "1",
                                         "--jobs", "2"};
        if (up) args.insert(args.end(), {"--up", "z"});
        Child child(run.Path(), run.Path() / "zivivev-study", args);
        const std::optional<int> status = child.Wait(120s);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << DescribeStatus(status) << child.Stderr();
        const std::string csv = run.Read(std::string(up ? "up" : "plain") + "/study.csv");
        const std::string sdkmesh = RowOf(csv, "model.sdkmesh");
        // (Stood up by --up z, the flat grid is seen edge-on: empty, not failed.)
        EXPECT_EQ(RowOf(csv, "small.obj").find(",failed,"), std::string::npos) << csv;
        if (up) {
            EXPECT_NE(sdkmesh.find(",failed,"), std::string::npos) << csv;
            EXPECT_NE(sdkmesh.find("--up: converter options do not apply to an .sdkmesh"),
                      std::string::npos)
                << csv;
        } else {
            EXPECT_NE(sdkmesh.find(",ok,"), std::string::npos) << csv;
        }
    }
}
