// The tools' statistics per subset, as a user runs them (children in a copy
// of the run folder), against the CPU reference: the depth pre-pass of the
// whole model, each subset's quads counted on their own.
#include "tests/support/program_run.h"
#include "tests/sweep/tool_run.h"
#include "tools/json/json_text.h"
#include "tools/quad-reference/sdkmesh_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>

using namespace zvrun;
using namespace std::chrono_literals;

namespace {

// OBJ: a group "large" of two triangles making an 8 x 8 square at z = 0,
// and small triangles (0.05 to 0.5 units) in layers in front of it and
// behind it, each at a depth of its own, split into `smallGroups` groups
// ("small" alone, or "small0", "small1", ...). OBJ faces the camera
// counter-clockwise seen from +z, where the converted model's camera is.
std::string LayeredScene(int smallGroups) {
    std::ostringstream obj;
    obj << "g large\nv -4 -4 0\nv 4 -4 0\nv 4 4 0\nv -4 4 0\nf 1 2 3\nf 1 3 4\n";
    Random rng{5};
    const int small = 140;
    int vertex = 4;
    for (int i = 0; i < small; ++i) {
        if (i % (small / smallGroups) == 0)
            obj << "g small"
                << (smallGroups == 1 ? std::string() : std::to_string(i / (small / smallGroups)))
                << "\n";
        const float x = rng.Range(-4.2f, 4.2f), y = rng.Range(-4.2f, 4.2f);
        const float r = rng.Range(0.05f, 0.5f);
        // Alternately 0.3 to 1 unit in front of the square and behind it.
        const float z = (i % 2 ? -1.0f : 1.0f) * (0.3f + 0.005f * float(i));
        obj << "v " << x << " " << y << " " << z << "\n";
        obj << "v " << x + r << " " << y + rng.Range(-r, r) * 0.3f << " " << z << "\n";
        obj << "v " << x + rng.Range(-r, r) * 0.3f << " " << y + r << " " << z << "\n";
        obj << "f " << vertex + 1 << " " << vertex + 2 << " " << vertex + 3 << "\n";
        vertex += 3;
    }
    return obj.str();
}

struct SubsetJson {
    uint32_t Index = 0;
    std::string Name;
    std::array<uint32_t, 4> Counters{};
    uint64_t Triangles = 0, WastedLanes = 0;
};

zvjson::Json Parsed(const std::string& json) {
    zvjson::Json value;
    std::string error;
    return zvjson::Parse(json, value, error) ? value : zvjson::Json();
}

std::vector<SubsetJson> SubsetsOf(const std::string& json) {
    std::vector<SubsetJson> out;
    const zvjson::Json capture = Parsed(json);
    for (const zvjson::Json& item : zvjson::ItemsOf(zvjson::Member(capture, "subsets"))) {
        SubsetJson s;
        s.Index = item.at("index").get<uint32_t>();
        s.Name = item.at("name").get<std::string>();
        s.Triangles = item.at("triangles").get<uint64_t>();
        s.Counters = item.at("counters").get<std::array<uint32_t, 4>>();
        s.WastedLanes = item.at("wasted_lanes").get<uint64_t>();
        out.push_back(s);
    }
    return out;
}

std::array<uint32_t, 4> FrameCounters(const std::string& json) {
    const zvjson::Json counters = zvjson::Member(Parsed(json), "counters");
    return counters.is_array() ? counters.get<std::array<uint32_t, 4>>()
                               : std::array<uint32_t, 4>{};
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

quadref::Statistics Reference(const std::vector<uint8_t>& file, uint32_t width, uint32_t height,
                              quadref::Sampling sampling = {}) {
    quadref::Model model;
    D3DXVECTOR3 center;
    EXPECT_EQ(quadref::ModelFromSdkMesh(file, &model, &center), S_OK);
    return quadref::ComputeStatistics(model, quadref::StartView(center),
                                      quadref::FixedProjection(width, height), width, height,
                                      quadref::ClipRules::Direct3D, sampling);
}

// The scene as NAME.sdkmesh in run, converted with the default model's fit.
std::vector<uint8_t> ConvertScene(const RunCopy& run, const std::string& name, int smallGroups) {
    run.Write(name + ".obj", LayeredScene(smallGroups));
    const ToolRun convert =
        RunTool(run, "sdkmesh-convert", {"--fit", "9", name + ".obj", name + ".sdkmesh"});
    EXPECT_EQ(convert.Status, 0) << convert.Err;
    return ReadBytes(run.Path() / (name + ".sdkmesh"));
}

} // namespace

TEST(SubsetStatistics, EachSubsetMatchesTheReferenceAndTheSubsetsSumToTheFrame) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    struct Scene {
        int SmallGroups;
        std::vector<std::string> Sizes;
    };
    // Two subsets at two sizes; then more subsets than the counter copies
    // taken before each read-back: the first read-back comes in the middle of
    // the first frame, before the pipelines of the rest of it are built (the
    // test's shader caches start empty).
    const Scene scenes[] = {{1, {"256x256", "160x120"}}, {70, {"128x128"}}};
    for (const Scene& scene : scenes) {
        const std::string name = "layers" + std::to_string(scene.SmallGroups);
        const std::vector<uint8_t> file = ConvertScene(run, name, scene.SmallGroups);
        for (const std::string& size : scene.Sizes) {
            const std::string where = name + " at " + size;
            uint32_t width = 0, height = 0;
            ASSERT_EQ(std::sscanf(size.c_str(), "%ux%u", &width, &height), 2);
            const quadref::Statistics ref = Reference(file, width, height);
            const ToolRun capture =
                RunTool(run, "zivivev-capture",
                        {"--model", name + ".sdkmesh", "--size", size, "--by-subset", "--json"});
            ASSERT_EQ(capture.Status, 0) << where << capture.Err;
            EXPECT_EQ(FrameCounters(capture.Out), ref.Counters) << where << capture.Out;
            const std::vector<SubsetJson> subsets = SubsetsOf(capture.Out);
            ASSERT_EQ(subsets.size(), size_t(1 + scene.SmallGroups)) << where << capture.Out;
            ASSERT_EQ(ref.SubsetCounters.size(), subsets.size()) << where;
            std::array<uint32_t, 4> sum{};
            uint64_t hiddenOrShown = 0;
            for (size_t i = 0; i < subsets.size(); ++i) {
                EXPECT_EQ(subsets[i].Index, i) << where;
                EXPECT_EQ(subsets[i].Counters, ref.SubsetCounters[i])
                    << where << ", subset " << subsets[i].Name;
                for (int k = 0; k < 4; ++k)
                    sum[k] += subsets[i].Counters[k];
                hiddenOrShown += subsets[i].Counters[0] + subsets[i].Counters[3];
            }
            EXPECT_EQ(sum, ref.Counters) << where;
            EXPECT_GT(hiddenOrShown, 0u) << where;
            EXPECT_EQ(subsets[0].Name, "large");
            EXPECT_EQ(subsets[0].Triangles, 2u);
            EXPECT_EQ(subsets[1].Name, scene.SmallGroups == 1 ? "small" : "small0");
        }
    }
}

TEST(SubsetStatistics, OneSubsetAloneIsCountedAgainstTheWholeModelsDepth) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    ConvertScene(run, "layers1", 1);
    // Broken down or not, the frame's picture is the same.
    const ToolRun both = RunTool(run, "zivivev-capture",
                                 {"--model", "layers1.sdkmesh", "--size", "256x256", "--by-subset",
                                  "--json", "--out", "split.png"});
    const ToolRun plain =
        RunTool(run, "zivivev-capture",
                {"--model", "layers1.sdkmesh", "--size", "256x256", "--out", "plain.png"});
    ASSERT_EQ(plain.Status, 0) << plain.Err;
    EXPECT_EQ(plain.Out, "");
    EXPECT_TRUE(run.Read("split.png") == run.Read("plain.png"));

    // --subset counts only that subset's quads, against the whole model's
    // depth: the small triangles behind the square stay hidden.
    const std::vector<SubsetJson> subsets = SubsetsOf(both.Out);
    ASSERT_EQ(subsets.size(), 2u) << both.Out;
    for (const std::string& which : {std::string("small"), std::string("0")}) {
        const ToolRun only = RunTool(
            run, "zivivev-capture",
            {"--model", "layers1.sdkmesh", "--size", "256x256", "--subset", which, "--json"});
        ASSERT_EQ(only.Status, 0) << only.Err;
        EXPECT_EQ(FrameCounters(only.Out), subsets[which == "0" ? 0 : 1].Counters) << which;
    }
    const ToolRun missing =
        RunTool(run, "zivivev-capture",
                {"--model", "layers1.sdkmesh", "--size", "64x64", "--subset", "wing"});
    EXPECT_EQ(missing.Status, 2);
    EXPECT_EQ(missing.Err.find("wing"), std::string("zivivev-capture: --subset ").size())
        << missing.Err;
}

TEST(SubsetStatistics, TheSweepsCsvHasTheSameFiguresSubsetBySubset) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    const std::vector<uint8_t> file = ConvertScene(run, "layers1", 1);
    // At the start view, in each mode: the frame's row, then one per subset.
    const ToolRun sweep =
        RunTool(run, "zivivev-sweep",
                {"--model", "layers1.sdkmesh", "--size", "256x256", "--distance", "16:16:1",
                 "--by-subset", "--csv", "s.csv", "--msaa", "1,4", "--shading", "pixel,sample"});
    ASSERT_EQ(sweep.Status, 0) << sweep.Err;
    std::istringstream csv(run.Read("s.csv"));
    std::string line;
    std::getline(csv, line);
    std::vector<std::string> rows;
    while (std::getline(csv, line))
        rows.push_back(line);
    ASSERT_EQ(rows.size(), 9u) << run.Read("s.csv");
    // live1..live4 are columns 10 to 13, subset and subset_name 17 and 18,
    // then the lanes' three columns, msaa, shading, live_samples and
    // discarded_samples.
    const quadref::Sampling modes[] = {{1, false}, {4, false}, {4, true}};
    for (size_t m = 0; m < 3; ++m) {
        const quadref::Statistics ref = Reference(file, 256, 256, modes[m]);
        for (size_t r = 0; r < 3; ++r) {
            const std::string& row = rows[m * 3 + r];
            const std::vector<std::string> f = SplitLine(row);
            ASSERT_EQ(f.size(), 27u) << row;
            const std::array<uint32_t, 4>& expected =
                r == 0 ? ref.Counters : ref.SubsetCounters[r - 1];
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(f[10 + k], std::to_string(expected[k])) << row;
            EXPECT_EQ(f[17], r == 0 ? "" : std::to_string(r - 1)) << row;
            EXPECT_EQ(f[18], r == 0 ? "" : r == 1 ? "large" : "small") << row;
            EXPECT_EQ(f[22], std::to_string(modes[m].Samples)) << row;
            EXPECT_EQ(f[23], modes[m].PerSample ? "sample" : "pixel") << row;
            EXPECT_EQ(f[24],
                      std::to_string(r == 0 ? ref.LiveSamples : ref.SubsetLiveSamples[r - 1]))
                << row;
            const quadref::LaneCounts& lanes = r == 0 ? ref.Lanes : ref.SubsetLanes[r - 1];
            EXPECT_EQ(f[25], std::to_string(lanes.DiscardedSamples)) << row;
        }
    }
    // The table on standard output, worst first.
    EXPECT_NE(sweep.Out.find("wasted lanes"), std::string::npos) << sweep.Out;
}
