// zivivev-sweep as a user runs it: a child in a copy of the run folder, with
// the bunny or a scene of our own as the model.
#include "tests/support/program_run.h"
#include "tests/sweep/tool_run.h"
#include "tests/support/sdkmesh_writer.h"
#include "tests/sweep/grid_model.h"

#include "tools/json/json_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zvrun;
using namespace std::chrono_literals;

namespace {

using CsvRow = std::map<std::string, std::string>;

const char* const Columns =
    "model,lod,triangles,distance,width,height,front_triangles,mean_triangle_area,live_pixels,"
    "quad_invocations,live1,live2,live3,live4,quad_efficiency,overshading,frame_ms,subset,subset_"
    "name,discarded_pixels,quads_all_discarded,back_face_share,msaa,shading,live_samples,"
    "discarded_samples,sample_efficiency";

// The rows of a CSV whose header must be exactly the sweep's columns.
std::vector<CsvRow> ReadCsv(const std::string& text) {
    std::stringstream in(text);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, Columns);
    const std::vector<std::string> names = SplitLine(header);
    std::vector<CsvRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = SplitLine(line);
        EXPECT_EQ(fields.size(), names.size()) << line;
        CsvRow row;
        for (size_t i = 0; i < names.size() && i < fields.size(); ++i)
            row[names[i]] = fields[i];
        rows.push_back(row);
    }
    return rows;
}

double Number(const CsvRow& row, const std::string& name) {
    const auto it = row.find(name);
    return it == row.end() || it->second.empty() ? std::nan("") : std::stod(it->second);
}

std::string ModelBytes(const sdkmeshtest::Model& model) {
    const std::vector<uint8_t> bytes = sdkmeshtest::WriteSdkMesh(model);
    return std::string(bytes.begin(), bytes.end());
}

// Meshes of triangles (three corners each), one subset each; the second
// mesh's indices are 32-bit.
std::string TrianglesModel(const std::vector<std::vector<sdkmeshtest::Position>>& meshes) {
    sdkmeshtest::Model model;
    for (size_t m = 0; m < meshes.size(); ++m) {
        std::vector<uint32_t> indices;
        for (size_t i = 0; i < meshes[m].size(); ++i)
            indices.push_back(static_cast<uint32_t>(i));
        model.VertexStreams.push_back(sdkmeshtest::MakeVertices(meshes[m]));
        if (m == 1) {
            model.IndexStreams.push_back(sdkmeshtest::MakeIndices32(indices));
        } else {
            model.IndexStreams.push_back(
                sdkmeshtest::MakeIndices16(std::vector<uint16_t>(indices.begin(), indices.end())));
        }
        const uint32_t n = static_cast<uint32_t>(m);
        model.Meshes.push_back(sdkmeshtest::Mesh{{n}, n, {n}});
        sdkmeshtest::Subset subset;
        subset.Total = indices.size();
        model.Subsets.push_back(subset);
    }
    model.Frames.push_back(sdkmeshtest::Frame{"root", 0, NoIndex, NoIndex});
    return ModelBytes(model);
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

bool OneLine(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n') == 1 && text.rfind("zivivev-sweep: ", 0) == 0;
}

struct Png {
    int Width = 0, Height = 0;
};

// The size from the PNG signature and its IHDR chunk; zero when not a PNG.
Png PngSize(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!in || !std::equal(signature, signature + 8, head) ||
        std::string(head + 12, head + 16) != "IHDR")
        return {};
    auto be32 = [&](int at) {
        return int(head[at]) << 24 | int(head[at + 1]) << 16 | int(head[at + 2]) << 8 |
               head[at + 3];
    };
    return {be32(16), be32(20)};
}

} // namespace

TEST(SweepTool, BadOptionsAndFailuresSayWhyInOneLine) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    run.Write("broken.sdkmesh", "not a model");
    run.Write("broken.obj", "v 1 2\nf 1 2 3\n");
    // Two meshes drawing from one index buffer: a level of detail cannot
    // give each its own.
    sdkmeshtest::Model shared =
        sdkmeshtest::SingleMeshModel(sdkmeshtest::MakeVertices({{0, 0, 0}, {1, 0, 0}, {0, -1, 0}}),
                                     sdkmeshtest::MakeIndices16({0, 1, 2}));
    shared.Meshes.push_back(shared.Meshes[0]);
    run.Write("shared.sdkmesh", ModelBytes(shared));
    struct Case {
        std::vector<std::string> Args;
        int Status;
    };
    const Case cases[] = {
        {{"--size", "12"}, 2},
        {{"--size", "1x8"}, 2},
        {{"--distance", "4:256"}, 2},
        {{"--distance", "0.5:8:3"}, 2}, // nearer than the camera comes
        {{"--distance", "8:4:3"}, 2},   // far before near
        {{"--distance", "4:8:1"}, 2},   // one step needs NEAR = FAR
        {{"--distance", "4:8:0"}, 2},
        {{"--lod", "0"}, 2},
        {{"--lod", "1,1.5"}, 2},
        {{"--lod", "0.5,0.5"}, 2},
        {{"--lod", "1,"}, 2},
        {{"--lod", "auto,0.5"}, 2},
        {{"--target", "0"}, 2},
        {{"--target", "1"}, 2},
        {{"--target", "half"}, 2},
        {{"--x", "triangles"}, 2},
        {{"--rotate-x", "91"}, 2}, // over the top
        {{"--rotate-x", "-90.5"}, 2},
        {{"--rotate-y", "400"}, 2},
        {{"--csv"}, 2},
        {{"--csv", "--json"}, 2}, // a forgotten value, not a file named --json
        {{"--bogus"}, 2},
        {{"--up", "x"}, 2},
        {{"--msaa", "2"}, 2},
        {{"--msaa", "4,4"}, 2},
        {{"--shading", "sample"}, 2}, // one sample is shaded per pixel
        {{"--shading", "quad"}, 2},
        {{"--model", "missing.sdkmesh"}, 1},
        {{"--model", "broken.sdkmesh"}, 1},
        {{"--model", "media"}, 1},
        {{"--model", "broken.obj"}, 1},
        {{"--model", "shared.sdkmesh", "--lod", "1,0.5", "--size", "64x64"}, 1},
        {{"--csv", "no/such/folder/x.csv"}, 1},
        {{"--plot", "no/such/folder/x.png"}, 1},
    };
    for (const Case& c : cases) {
        const ToolRun r = RunTool(run, "zivivev-sweep", c.Args);
        std::string shown;
        for (const std::string& a : c.Args)
            shown += a + " ";
        EXPECT_EQ(r.Status, c.Status) << shown << r.Err;
        EXPECT_TRUE(OneLine(r.Err)) << shown << r.Err;
        EXPECT_TRUE(r.Out.empty()) << shown;
    }

    // No model to sweep is a failure, not an empty sweep.
    run.Remove("media/hebe.sdkmesh");
    const ToolRun none = RunTool(run, "zivivev-sweep", {"--size", "64x64", "--json"});
    EXPECT_EQ(none.Status, 1);
    EXPECT_TRUE(OneLine(none.Err)) << none.Err;
    EXPECT_NE(none.Err.find("hebe.sdkmesh"), std::string::npos) << none.Err;
    EXPECT_TRUE(none.Out.empty());

    const ToolRun help = RunTool(run, "zivivev-sweep", {"--help"});
    EXPECT_EQ(help.Status, 0);
    EXPECT_NE(help.Out.find("--distance NEAR:FAR:STEPS"), std::string::npos);
}

TEST(SweepTool, StartViewRowCarriesTheCaptureToolsCounters) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    const ToolRun capture = RunTool(run, "zivivev-capture", {"--size", "320x240", "--json"});
    const ToolRun sweep = RunTool(run, "zivivev-sweep",
                                  {"--size", "320x240", "--distance", "16:16:1", "--csv", "s.csv"});
    ASSERT_EQ(capture.Status, 0) << capture.Err;
    ASSERT_EQ(sweep.Status, 0) << sweep.Err;

    const std::vector<CsvRow> rows = ReadCsv(run.Read("s.csv"));
    ASSERT_EQ(rows.size(), 1u);
    const CsvRow& row = rows[0];
    std::smatch m;
    ASSERT_TRUE(std::regex_search(capture.Out, m,
                                  std::regex("\"counters\": \\[([0-9]+), ([0-9]+), ([0-9]+), "
                                             "([0-9]+)\\], \"quad_invocations\": ([0-9]+), "
                                             "\"live_pixels\": ([0-9]+), \"quad_efficiency\": "
                                             "([0-9.e+-]+), \"overshading\": ([0-9.e+-]+)")))
        << capture.Out;
    EXPECT_EQ(row.at("live1"), m[1].str());
    EXPECT_EQ(row.at("live2"), m[2].str());
    EXPECT_EQ(row.at("live3"), m[3].str());
    EXPECT_EQ(row.at("live4"), m[4].str());
    EXPECT_EQ(row.at("quad_invocations"), m[5].str());
    EXPECT_EQ(row.at("live_pixels"), m[6].str());
    EXPECT_EQ(row.at("quad_efficiency"), m[7].str());
    EXPECT_EQ(row.at("overshading"), m[8].str());
    EXPECT_EQ(row.at("model"), "hebe.sdkmesh");
    EXPECT_EQ(row.at("lod"), "1");
    EXPECT_EQ(row.at("distance"), "16");
    EXPECT_EQ(row.at("width"), "320");
    EXPECT_EQ(row.at("height"), "240");
    EXPECT_GT(Number(row, "triangles"), 60000);
    EXPECT_GT(Number(row, "front_triangles"), 0);
    EXPECT_LT(Number(row, "front_triangles"), Number(row, "triangles"));
    EXPECT_GT(Number(row, "frame_ms"), 0);
}

// At the start view, z = 0 lies 16 units ahead; the fixed projection's scale
// s = cot(pi / 8) = 2.4142134 makes one unit there 128 s / 16 = 8 s pixels
// on a 256 x 256 screen, whose edge is at x = 16 / s = 6.63 units.
TEST(SweepTool, FrontTrianglesAndTheirMeanAreaMatchAHandWorkedScene) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    // clang-format off
    run.Write("scene.sdkmesh", TrianglesModel({{
        // Front, on screen: half a unit square, 0.5 (8 s)^2 pixels.
        {0, 0, 0}, {1, 0, 0}, {0, -1, 0},
        // The same as a back face.
        {-3, 0, 0}, {-3, -1, 0}, {-2, 0, 0},
        // Front but wholly past the right edge.
        {7, -1, 0}, {8, -1, 0}, {7, -2, 0},
        // Degenerate.
        {1, 1, 0}, {2, 2, 0}, {3, 3, 0},
        // Behind the eye (at z = -16), facing it when divided naively.
        {0, 0, -20}, {1, 0, -20}, {0, -1, -20},
        // A far back face that centres this first mesh's bounds, which the
        // camera aims at, on the origin.
        {-8, -3, 20}, {-7, -3, 20}, {-8, -2, 20},
    }, {
        // A second mesh: front, partly past the right edge, counted whole: 2 (8 s)^2.
        {6, 3, 0}, {8, 3, 0}, {6, 1, 0},
    }}));
    // clang-format on
    const ToolRun r = RunTool(run, "zivivev-sweep",
                              {"--model", "scene.sdkmesh", "--size", "256x256", "--distance",
                               "16:16:1", "--csv", "scene.csv", "--json"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::vector<CsvRow> rows = ReadCsv(run.Read("scene.csv"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("model"), "scene.sdkmesh");
    EXPECT_EQ(rows[0].at("triangles"), "7");
    EXPECT_EQ(rows[0].at("front_triangles"), "2");
    const double pixelsPerUnit = 8.0 * 2.4142134;
    const double expected = (0.5 + 2.0) / 2.0 * pixelsPerUnit * pixelsPerUnit;
    EXPECT_NEAR(Number(rows[0], "mean_triangle_area"), expected, expected * 1e-6);
    EXPECT_GT(Number(rows[0], "live_pixels"), 0);
    // The JSON carries the same row.
    EXPECT_NE(r.Out.find("\"front_triangles\": 2,"), std::string::npos) << r.Out;
}

TEST(SweepTool, SweepsTheDistancesWithProgressAndPlot) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    const ToolRun r =
        RunTool(run, "zivivev-sweep",
                {"--size", "128x128", "--distance", "4:64:5", "--csv", "d.csv", "--plot", "d.png"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::vector<CsvRow> rows = ReadCsv(run.Read("d.csv"));
    ASSERT_EQ(rows.size(), 5u);
    const double distances[] = {4, 8, 16, 32, 64};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(Number(rows[i], "distance"), distances[i]);
        // Farther away, the same triangles are smaller and shade no better
        // (at 128 x 128 the far ones are down to one live pixel a quad).
        if (i > 0) {
            EXPECT_LT(Number(rows[i], "mean_triangle_area"),
                      Number(rows[i - 1], "mean_triangle_area"));
            EXPECT_LE(Number(rows[i], "quad_efficiency"), Number(rows[i - 1], "quad_efficiency"));
        }
    }
    EXPECT_GT(Number(rows[0], "quad_efficiency"), 0.5);
    EXPECT_EQ(Number(rows[4], "quad_efficiency"), 0.25);
    // Standard error is no terminal here: one line per step.
    EXPECT_EQ(LinesStartingWith(r.Err, "zivivev-sweep: step ").size(), 5u) << r.Err;
    EXPECT_NE(r.Err.find("zivivev-sweep: step 5/5 (lod 1, distance 64): 5 rows"), std::string::npos)
        << r.Err;
    const Png png = PngSize(run.Path() / "d.png");
    EXPECT_EQ(png.Width, 1280);
    EXPECT_EQ(png.Height, 800);
}

TEST(SweepTool, WithoutGnuplotTheCsvIsStillWritten) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    const ToolRun r =
        RunTool(run, "zivivev-sweep",
                {"--size", "64x64", "--distance", "16:16:1", "--csv", "g.csv", "--plot", "g.png"},
                {"PATH=/nonexistent"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(ReadCsv(run.Read("g.csv")).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(run.Path() / "g.png"));
    const std::vector<std::string> lines = LinesStartingWith(r.Err, "zivivev-sweep: no plot: ");
    ASSERT_EQ(lines.size(), 1u) << r.Err;
    EXPECT_NE(lines[0].find("gnuplot"), std::string::npos);
}

TEST(SweepTool, InterruptStopsAfterTheFrameWithTheRowsSoFar) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    Child child(run.Path(), run.Path() / "zivivev-sweep",
                {"--size", "128x128", "--distance", "4:256:2000", "--csv", "i.csv", "--plot",
                 "i.png", "--json"});
    ASSERT_TRUE(WaitFor(120s, [&] { return child.Stderr().find("step 3/") != std::string::npos; }))
        << child.Stderr();
    kill(child.Pid(), SIGINT);
    const std::optional<int> status = child.Wait(120s);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status)) << DescribeStatus(status);
    EXPECT_EQ(WEXITSTATUS(*status), 130);

    const std::vector<CsvRow> rows = ReadCsv(run.Read("i.csv"));
    EXPECT_GE(rows.size(), 3u);
    EXPECT_LT(rows.size(), 2000u);
    const std::string err = child.Stderr();
    EXPECT_NE(err.find("interrupted after " + std::to_string(rows.size()) + " of 2000 rows"),
              std::string::npos)
        << err;
    // The JSON and the plot have the same rows.
    const std::string out = child.Stdout();
    EXPECT_EQ(Occurrences(out, "{\"model\": "), rows.size()) << out;
    EXPECT_EQ(PngSize(run.Path() / "i.png").Width, 1280);
}

TEST(SweepTool, LevelsOfDetailAreSwappedInAndTheModelsOwnComesBack) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    run.Write("grid.sdkmesh", ModelBytes(TwoSubsetGrid()));
    const std::vector<std::string> common = {"--model", "grid.sdkmesh", "--size",
                                             "256x256", "--distance",   "16:16:1"};
    auto sweep = [&](const std::string& lods, const std::string& csv) {
        std::vector<std::string> args = common;
        for (const std::string& a : {std::string("--lod"), lods, std::string("--csv"), csv})
            args.push_back(a);
        const ToolRun r = RunTool(run, "zivivev-sweep", args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        return ReadCsv(run.Read(csv));
    };
    const std::vector<CsvRow> down = sweep("1,0.5", "down.csv");
    const std::vector<CsvRow> up = sweep("0.5,1", "up.csv");
    ASSERT_EQ(down.size(), 2u);
    ASSERT_EQ(up.size(), 2u);
    const CsvRow &full = down[0], &half = down[1];
    EXPECT_EQ(full.at("lod"), "1");
    EXPECT_EQ(half.at("lod"), "0.5");
    EXPECT_EQ(full.at("triangles"), "1024");
    EXPECT_LE(Number(half, "triangles"), 1024 * 0.55);
    EXPECT_GE(Number(half, "triangles"), 1024 * 0.2);
    // The simplified grid is drawn from its own buffer: the same pixels,
    // fewer triangles, so fewer quads shaded twice along their edges.
    EXPECT_EQ(half.at("live_pixels"), full.at("live_pixels"));
    EXPECT_LT(Number(half, "quad_invocations"), Number(full, "quad_invocations"));
    EXPECT_EQ(half.at("front_triangles"), half.at("triangles"));
    // Level 1 after level 0.5 is the model as loaded again, figure for figure.
    EXPECT_EQ(up[0].at("triangles"), half.at("triangles"));
    for (const char* column : {"triangles", "front_triangles", "mean_triangle_area", "live_pixels",
                               "quad_invocations", "live1", "live2", "live3", "live4"})
        EXPECT_EQ(up[1].at(column), full.at(column)) << column;
}

TEST(SweepTool, OnATerminalProgressIsOneBarRedrawnInPlace) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(run.Path().c_str()) != 0) _exit(126);
        const std::string program = (run.Path() / "zivivev-sweep").string();
        execl(program.c_str(), program.c_str(), "--size", "64x64", "--distance", "4:64:5",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    char buffer[512];
    ssize_t n;
    // The terminal reports EIO once the child is gone.
    while ((n = read(terminal, buffer, sizeof buffer)) > 0)
        seen.append(buffer, static_cast<size_t>(n));
    close(terminal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_NE(seen.find("\r[######"), std::string::npos) << seen;
    EXPECT_NE(seen.find("] step 5/5  rows 5  0:00 left"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("zivivev-sweep: step"), std::string::npos) << seen;
}

TEST(SweepTool, NothingDrawnLeavesTheRatiosEmptyAndStillPlots) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    // One triangle facing away from the camera.
    run.Write("back.sdkmesh", TrianglesModel({{{0, 0, 0}, {0, -1, 0}, {1, 0, 0}}}));
    const ToolRun r = RunTool(run, "zivivev-sweep",
                              {"--model", "back.sdkmesh", "--size", "64x64", "--distance", "4:16:3",
                               "--csv", "b.csv", "--plot", "b.png", "--json"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::vector<CsvRow> rows = ReadCsv(run.Read("b.csv"));
    ASSERT_EQ(rows.size(), 3u);
    for (const CsvRow& row : rows) {
        EXPECT_EQ(row.at("triangles"), "1");
        EXPECT_EQ(row.at("front_triangles"), "0");
        EXPECT_EQ(row.at("quad_invocations"), "0");
        EXPECT_EQ(row.at("mean_triangle_area"), "");
        EXPECT_EQ(row.at("quad_efficiency"), "");
        EXPECT_EQ(row.at("overshading"), "");
    }
    EXPECT_NE(r.Out.find("\"quad_efficiency\": null, \"overshading\": null"), std::string::npos)
        << r.Out;
    EXPECT_EQ(PngSize(run.Path() / "b.png").Width, 1280);
    // Each empty row says why, once.
    const std::vector<std::string> lines = LinesStartingWith(r.Err, "zivivev-sweep: lod 1, ");
    ASSERT_EQ(lines.size(), 3u) << r.Err;
    EXPECT_EQ(lines[0], "zivivev-sweep: lod 1, distance 4: nothing drawn: of 1 triangle, 1 faces "
                        "away or is seen edge-on, 0 lie outside the view and 0 cover no pixel "
                        "centre");
}

TEST(SweepTool, AModelInAnotherFormatIsConvertedWithTheDefaultFit) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    // Two triangles making a 2 x 1 rectangle facing the camera (OBJ's
    // counter-clockwise front faces), fitted to 9 units across: 9 x 4.5 at 16
    // units, 8 s pixels a unit on 256 x 256.
    run.Write("wide.obj", "v -1 -0.5 0\nv -1 0.5 0\nv 1 0.5 0\nv 1 -0.5 0\nf 1 3 2\nf 1 4 3\n");
    const ToolRun r = RunTool(
        run, "zivivev-sweep",
        {"--model", "wide.obj", "--size", "256x256", "--distance", "16:16:1", "--csv", "w.csv"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::vector<CsvRow> rows = ReadCsv(run.Read("w.csv"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("model"), "wide.obj");
    EXPECT_EQ(rows[0].at("triangles"), "2");
    EXPECT_EQ(rows[0].at("front_triangles"), "2");
    const double pixelsPerUnit = 8.0 * 2.4142134;
    const double expected = 9.0 * 4.5 / 2.0 * pixelsPerUnit * pixelsPerUnit;
    EXPECT_NEAR(Number(rows[0], "mean_triangle_area"), expected, expected * 1e-5);
    EXPECT_GT(Number(rows[0], "live_pixels"), 0);
}

namespace {

// The numbers of key in the items of the JSON object's array, in order (NaN
// for null).
std::vector<double> JsonNumbers(const std::string& text, const char* array, const char* key) {
    zvjson::Json value;
    std::string error;
    EXPECT_TRUE(zvjson::Parse(text, value, error)) << error;
    std::vector<double> values;
    for (const zvjson::Json& item : zvjson::ItemsOf(zvjson::Member(value, array)))
        values.push_back(zvjson::NumberOf(zvjson::Member(item, key)).value_or(std::nan("")));
    return values;
}

} // namespace

TEST(SweepTool, LevelOfDetailAdviceAsTableJsonAndPlot) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    const ToolRun r = RunTool(run, "zivivev-sweep",
                              {"--lod", "auto", "--size", "128x128", "--distance", "4:64:5",
                               "--csv", "a.csv", "--json", "--plot", "a.png", "--x", "distance"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out.rfind("{\"rows\": [", 0), 0u) << r.Out;
    EXPECT_EQ(Occurrences(r.Out, "{\"model\": "), 20u);
    EXPECT_NE(r.Out.find("\"target\": 0.5,"), std::string::npos) << r.Out;
    // With --json standard output is the JSON alone; the table goes to stderr.
    EXPECT_NE(r.Err.find("Level-of-detail advice for quad efficiency 0.5 (128 x 128 pixels"),
              std::string::npos)
        << r.Err;

    // The advice at the top level; "modes" repeats it for the one mode swept.
    {
        zvjson::Json all;
        std::string parseError;
        ASSERT_TRUE(zvjson::Parse(r.Out, all, parseError)) << parseError;
        const zvjson::Json& modes = zvjson::ItemsOf(zvjson::Member(all, "modes"));
        ASSERT_EQ(modes.size(), 1u) << r.Out;
        EXPECT_EQ(modes[0].at("msaa"), 1);
        EXPECT_EQ(modes[0].at("shading"), "pixel");
        for (const char* part : {"levels", "switches", "notes"})
            EXPECT_EQ(modes[0].at(part), zvjson::Member(all, part)) << part;
    }
    const std::vector<double> lods = JsonNumbers(r.Out, "levels", "lod");
    const std::vector<double> errors = JsonNumbers(r.Out, "levels", "error");
    const std::vector<double> at = JsonNumbers(r.Out, "levels", "distance_at_target");
    ASSERT_EQ(lods, (std::vector<double>{1, 0.5, 0.25, 0.125}));
    EXPECT_EQ(errors[0], 0);
    for (size_t i = 1; i < errors.size(); ++i)
        EXPECT_GT(errors[i], errors[i - 1]) << "coarser levels are further from the model";

    // Each level's distance lies between its last step at or above the
    // target and the next one below it.
    const std::vector<CsvRow> rows = ReadCsv(run.Read("a.csv"));
    ASSERT_EQ(rows.size(), 20u);
    for (size_t level = 0; level < 4; ++level) {
        ASSERT_FALSE(std::isnan(at[level])) << "the bunny falls below 0.5 at 128 x 128";
        for (size_t i = level * 5; i < level * 5 + 5; ++i) {
            const double d = Number(rows[i], "distance"), e = Number(rows[i], "quad_efficiency");
            if (d <= at[level]) {
                EXPECT_GE(e, 0.5) << level << " at " << d;
            } else {
                EXPECT_LT(e, 0.5) << level << " at " << d;
            }
        }
    }

    // The switches: from where the level before falls, with the sweep's own
    // projection (cot(pi / 8), 128 pixels high).
    const char* const marker = "switches";
    const std::vector<double> distance = JsonNumbers(r.Out, marker, "distance");
    const std::vector<double> size = JsonNumbers(r.Out, marker, "screen_size");
    const std::vector<double> diameter = JsonNumbers(r.Out, marker, "diameter_px");
    const std::vector<double> before = JsonNumbers(r.Out, marker, "efficiency_before");
    const std::vector<double> after = JsonNumbers(r.Out, marker, "efficiency_after");
    const std::vector<double> shading = JsonNumbers(r.Out, marker, "overshading_after");
    const std::vector<double> errorPx = JsonNumbers(r.Out, marker, "error_px");
    zvjson::Json sweep;
    std::string parseError;
    ASSERT_TRUE(zvjson::Parse(r.Out, sweep, parseError)) << parseError;
    const std::optional<double> radius = zvjson::NumberOf(zvjson::Member(sweep, "bounding_radius"));
    ASSERT_EQ(distance.size(), 3u);
    ASSERT_TRUE(radius);
    // The bunny is fitted to 9 units across.
    EXPECT_GT(*radius, 4.5);
    EXPECT_LT(*radius, 4.5 * std::sqrt(3.0));
    const double scale = 2.4142134;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(distance[i], at[i], 1e-4 * at[i]);
        EXPECT_NEAR(before[i], 0.5, 1e-5);
        EXPECT_GT(after[i], 0.5) << "a coarser level shades better at the same distance";
        EXPECT_NEAR(shading[i], 1.0 / after[i], 1e-4);
        const double d = distance[i], rr = *radius;
        EXPECT_NEAR(size[i], scale * rr / std::sqrt(d * d - rr * rr), 1e-4 * size[i]);
        EXPECT_NEAR(diameter[i], size[i] * 128, 1e-3 * diameter[i]);
        EXPECT_NEAR(errorPx[i], errors[i + 1] * scale * 64 / d, 1e-4 * errorPx[i]);
    }
    EXPECT_EQ(PngSize(run.Path() / "a.png").Width, 1280);

    // Without --json the table is the standard output; --target moves it.
    const ToolRun table =
        RunTool(run, "zivivev-sweep",
                {"--lod", "1,0.5", "--target", "0.7", "--size", "64x64", "--distance", "4:64:3"});
    ASSERT_EQ(table.Status, 0) << table.Err;
    EXPECT_EQ(table.Out.rfind("Level-of-detail advice for quad efficiency 0.7 (64 x 64 pixels", 0),
              0u)
        << table.Out;
    EXPECT_NE(table.Out.find("  1 -> 0.5  "), std::string::npos) << table.Out;
}

// Triangles that share no vertex cannot be simplified (every edge is a
// border): no level of the sweep is one to switch to, and the advice says so
// in the table, the JSON and the plot, with each level's real ratio.
TEST(SweepTool, AModelSimplificationCannotReduceGetsNoSwitchButAWord) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    std::vector<sdkmeshtest::Position> soup;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const float left = -1.0f + 0.25f * float(x), bottom = -1.0f + 0.25f * float(y);
            soup.push_back({left, bottom, 0});
            soup.push_back({left, bottom + 0.2f, 0});
            soup.push_back({left + 0.2f, bottom, 0});
        }
    run.Write("soup.sdkmesh", TrianglesModel({soup}));
    const ToolRun r = RunTool(run, "zivivev-sweep",
                              {"--model", "soup.sdkmesh", "--lod", "auto", "--size", "64x64",
                               "--distance", "2:32:3", "--json", "--plot", "soup.png"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::string word =
        "simplification kept 64 of 64 triangles: no level of detail to switch to";
    EXPECT_NE(r.Out.find("\"switches\": [], \"notes\": [\"" + word + "\"]}"), std::string::npos)
        << r.Out;
    EXPECT_EQ(JsonNumbers(r.Out, "levels", "triangle_ratio"),
              (std::vector<double>{1, 1, 1, 1}));
    EXPECT_NE(r.Err.find("  " + word + "\n"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("Switches"), std::string::npos) << r.Err;
    EXPECT_EQ(PngSize(run.Path() / "soup.png").Width, 1280);
}

// A flat model seen edge-on shows nothing; the orbit raises the camera above
// it or turns it to face it. At 16 units from the bounds centre (0, 0, -0.5)
// on 256 x 256, one unit at depth 16 is 8 s pixels.
TEST(SweepTool, TheOrbitSeesAFlatModelFromAboveOrTheSide) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    // clang-format off
    run.Write("flat.sdkmesh", TrianglesModel({{
        // Lying in y = 0, facing up: legs 1.
        {-0.5, 0, 0}, {-0.5, 0, 1}, {0.5, 0, 0},
        // Standing in x = 0, facing -x: legs 2.
        {0, -1, 0}, {0, 1, 0}, {0, -1, -2},
    }}));
    // clang-format on
    const double s = 2.4142134;
    auto area = [&](double legs, double depth) {
        const double pixels = 128 * s / depth;
        return 0.5 * legs * legs * pixels * pixels;
    };
    struct Case {
        std::vector<std::string> Orbit;
        int Front;
        double MeanArea;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{"--rotate-x", "90"}, 1, area(1, 16)},
        {{"--rotate-x", "90", "--rotate-y", "180"}, 1, area(1, 16)}, // turned, still above
        {{"--rotate-x", "-90"}, 0, 0},                               // below: its back
        {{"--rotate-y", "90"}, 1, area(2, 16)},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--model",    "flat.sdkmesh", "--size", "256x256",
                                         "--distance", "16:16:1",      "--csv",  "f.csv"};
        args.insert(args.end(), c.Orbit.begin(), c.Orbit.end());
        const ToolRun r = RunTool(run, "zivivev-sweep", args);
        const std::string shown = c.Orbit.empty() ? "no orbit" : c.Orbit[0] + " " + c.Orbit[1];
        ASSERT_EQ(r.Status, 0) << shown << r.Err;
        const std::vector<CsvRow> rows = ReadCsv(run.Read("f.csv"));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(Number(rows[0], "front_triangles"), c.Front) << shown;
        if (c.Front) {
            EXPECT_NEAR(Number(rows[0], "mean_triangle_area"), c.MeanArea, c.MeanArea * 1e-4)
                << shown;
            // The frame was drawn with the same view.
            EXPECT_GT(Number(rows[0], "live_pixels"), c.MeanArea * 0.9) << shown;
        } else {
            EXPECT_EQ(rows[0].at("live_pixels"), "0") << shown;
        }
    }
}

// Text from outside (the model's name, the plot's file name, the temporary
// folder) is never read by gnuplot as script or as a command: none runs,
// and the exact file is written. A name that is not UTF-8 (a file name may
// hold any bytes) still gets its plot.
TEST(SweepTool, OutsideTextReachesGnuplotOnlyAsData) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    // gnuplot reads a data file named "<..." from a command.
    std::filesystem::create_directory(run.Path() / "<id>OUT;");
    const struct {
        std::string Model, Plot;
    } cases[] = {
        {"b`id>OUT`'@ARG1.obj", "a\nb.png"},
        {"mod\xe9le \xff\xfe.obj", "latin1.png"},
    };
    for (const auto& c : cases) {
        run.Write(c.Model, "v -1 -0.5 0\nv -1 0.5 0\nv 1 0.5 0\nv 1 -0.5 0\nf 1 3 2\nf 1 4 3\n");
        const ToolRun r = RunTool(run, "zivivev-sweep",
                                  {"--model", c.Model, "--size", "64x64", "--distance", "8:16:2",
                                   "--csv", "o.csv", "--plot", c.Plot},
                                  {"TMPDIR=<id>OUT;"});
        ASSERT_EQ(r.Status, 0) << c.Plot << ": " << r.Err;
        EXPECT_FALSE(std::filesystem::exists(run.Path() / "OUT")) << "gnuplot ran a name";
        EXPECT_EQ(PngSize(run.Path() / c.Plot).Width, 1280) << c.Plot;
        EXPECT_EQ(ReadCsv(run.Read("o.csv"))[0].at("model"), c.Model);
    }
    EXPECT_FALSE(std::filesystem::exists(run.Path() / "a b.png"));
}

// Outputs are replaced only by complete ones: a sweep that fails before its
// rows are done, or a plot that fails, leaves earlier files as they were,
// and no temporary file behind. Devices are written in place.
TEST(SweepTool, AFailedRunLeavesEarlierOutputsAsTheyWere) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    // A gnuplot that writes part of a picture and fails.
    run.Write("bin/gnuplot",
              "#!/bin/sh\nprintf partial > \"$3\"\necho 'line 1: no luck' >&2\nexit 1\n");
    std::filesystem::permissions(run.Path() / "bin/gnuplot", std::filesystem::perms::owner_all);
    const std::string fakePath = "PATH=" + (run.Path() / "bin").string();
    const std::vector<std::string> quick = {"--size", "64x64", "--distance", "16:16:1"};
    struct Case {
        const char* Name;
        std::vector<std::string> Args, Environment;
        bool RemoveEffect;
        bool CsvReplaced;
    };
    const Case cases[] = {
        {"unwritable plot",
         {"--csv", "keep.csv", "--plot", "no/such/folder/p.png"},
         {},
         false,
         false},
        {"failing gnuplot", {"--csv", "keep.csv", "--plot", "p.png"}, {fakePath}, false, true},
        {"no effect", {"--csv", "keep.csv", "--plot", "p.png"}, {}, true, false},
    };
    for (const Case& c : cases) {
        run.Write("keep.csv", "earlier rows\n");
        run.Write("p.png", "earlier picture");
        if (c.RemoveEffect) run.Remove("Zivivev.fx");
        const std::set<std::string> files = run.Files();
        std::vector<std::string> args = c.Args;
        args.insert(args.end(), quick.begin(), quick.end());
        const ToolRun r = RunTool(run, "zivivev-sweep", args, c.Environment);
        EXPECT_EQ(r.Status, 1) << c.Name << r.Err;
        EXPECT_TRUE(OneLine(r.Err.substr(r.Err.rfind("zivivev-sweep: ", r.Err.size() - 2))))
            << c.Name << r.Err;
        EXPECT_EQ(run.Read("p.png"), "earlier picture") << c.Name;
        if (c.CsvReplaced)
            EXPECT_EQ(ReadCsv(run.Read("keep.csv")).size(), 1u) << c.Name;
        else
            EXPECT_EQ(run.Read("keep.csv"), "earlier rows\n") << c.Name;
        EXPECT_EQ(run.Files(), files) << c.Name << ": a temporary file was left";
    }

    // A device stays a device (the run folder now lacks the effect), and the
    // plot of a single step (gnuplot warns of its empty range) is drawn.
    RunCopy again;
    ASSERT_TRUE(again.Valid());
    std::vector<std::string> args = {"--csv", "/dev/null", "--plot", "one.png"};
    args.insert(args.end(), quick.begin(), quick.end());
    const ToolRun r = RunTool(again, "zivivev-sweep", args);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_EQ(PngSize(again.Path() / "one.png").Width, 1280);
}
