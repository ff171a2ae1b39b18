// zivivev-study over a few tiny generated models: the table and page, a
// garbage file's row, resumed runs, shards merged.
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <sstream>
#include <sys/wait.h>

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
        {{"library", "--out", "o", "--shard", "4/3"}, "bad --shard '4/3'"},
        {{"library", "--out", "o", "--jobs", "0"}, "bad --jobs '0'"},
        {{"library", "--out", "o", "--up", "x"}, "bad --up 'x'"},
        {{"library", "--out", "o", "--size", "9x"}, "bad --size '9x'"},
        {{"library", "--out", "o", "--distance", "9:1:3"}, "bad --distance '9:1:3'"},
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
