// Every tool command the README gives as an example, run as a user would:
// from a folder of their own, the tool named by its path in the run folder.
// The models the examples name are stood in for by small files of the same
// name and format, and the frames are made small.
#include "tests/mesh/gltf_fixture.h"
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zvrun::Child;
using zvrun::DescribeStatus;
using zvrun::HasSanitizerReport;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Whitespace-separated words; a README example quotes nothing.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The examples: code spans (which may wrap a line) and indented code lines
// that start with a tool's name, less the synopses ("[--opt]"), the
// placeholders (NAME|INDEX, N) and the lines that need a cluster.
std::vector<std::string> Examples(const std::string& readme) {
    static const std::regex tool(R"(^(build/run/)?(zivivev-[a-z]+|sdkmesh-convert)( |$))");
    static const std::regex placeholder(R"((\[|\||\.\.\.| N$| N | [A-Z]{2,}))");
    std::vector<std::string> found;
    auto consider = [&](std::string command) {
        for (char& c : command)
            if (c == '\n') c = ' ';
        command = std::regex_replace(command, std::regex(" +"), " ");
        // A bare name is a reference, not an example.
        if (!std::regex_search(command, tool) || std::regex_search(command, placeholder) ||
            command.find(' ') == std::string::npos)
            return;
        for (const std::string& f : found)
            if (f == command) return;
        found.push_back(command);
    };
    for (size_t at = readme.find('`'); at != std::string::npos;) {
        const size_t end = readme.find('`', at + 1);
        if (end == std::string::npos) break;
        consider(readme.substr(at + 1, end - at - 1));
        at = readme.find('`', end + 1);
    }
    std::istringstream lines(readme);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("    ", 0) == 0 && line.find('\\') == std::string::npos)
            consider(line.substr(4));
    return found;
}

// A triangle pair as AC3D, in two objects (two subsets).
std::string Ac3d() {
    std::string text = "AC3Db\nMATERIAL \"grey\" rgb 0.8 0.8 0.8  amb 0.2 0.2 0.2  emis 0 0 0  "
                       "spec 0 0 0  shi 10  trans 0\nOBJECT world\nkids 2\n";
    for (const char* name : {"body", "tail"}) {
        text += std::string("OBJECT poly\nname \"") + name +
                "\"\nnumvert 3\n-1 -1 0\n1 -1 0\n0 1 0\nnumsurf 1\nSURF 0x10\nmat 0\nrefs 3\n"
                "0 0 0\n1 1 0\n2 0.5 1\nkids 0\n";
    }
    return text;
}

std::string Obj() {
    return "v -1 -1 0\nv 1 -1 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 2 4\nf 2 3 4\nf 3 1 4\n";
}

std::vector<uint8_t> TriangleGlb() {
    std::vector<uint8_t> buffer;
    for (float v : {-1.0f, -1.0f, 0.0f, 1.0f, -1.0f, 0.0f, 0.0f, 1.0f, 0.0f})
        meshtest::Append(buffer, v);
    const std::string json =
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
        R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3",)"
        R"("min":[-1,-1,0],"max":[1,1,0]}],"bufferViews":[{"buffer":0,"byteLength":36}],)"
        R"("buffers":[{"byteLength":36}]})";
    return meshtest::Glb(json, buffer);
}

TEST(ReadmeExamples, EveryToolExampleRunsFromAnotherFolder) {
    const char* source = std::getenv("ZV_SOURCE_DIR");
    const char* runDir = std::getenv("ZV_RUN_DIR");
    ASSERT_TRUE(source && runDir) << "the test needs ZV_SOURCE_DIR and ZV_RUN_DIR";
    const std::vector<std::string> examples = Examples(ReadText(fs::path(source) / "README.md"));
    // The README's examples of the capture, the sweep, the study and the
    // converter: a README edit that hides them from this test fails it.
    for (const char* tool :
         {"zivivev-capture ", "zivivev-sweep ", "zivivev-study ", "sdkmesh-convert ", "--merge "}) {
        bool named = false;
        for (const std::string& e : examples)
            named = named || e.find(tool) != std::string::npos;
        EXPECT_TRUE(named) << "no README example with " << tool;
    }

    // A user's folder with the models the examples name; no Zivivev.fx.
    const fs::path user = fs::temp_directory_path() / ("zv-readme-" + std::to_string(getpid()));
    fs::remove_all(user);
    const fs::path home = user / "home";
    WriteText(user / "buccaneer-low-poly.ac", Ac3d());
    WriteText(user / "nimitz.ac", Ac3d());
    WriteText(home / "assets/props/crate.obj", Obj());
    {
        const std::vector<uint8_t> glb = TriangleGlb();
        fs::create_directories(home / "assets/vehicles");
        std::ofstream(home / "assets/vehicles/truck.glb", std::ios::binary)
            .write(reinterpret_cast<const char*>(glb.data()), std::streamsize(glb.size()));
    }
    WriteText(user / "barrel.obj", Obj());
    WriteText(user / "more.list", "# one more\nbarrel.obj\n");
    // The cluster's shard folders, made by one shard run of the study.
    const fs::path shared = user / "shared";

    for (const std::string& example : examples) {
        SCOPED_TRACE(example);
        std::printf("example: %s\n", example.c_str());
        std::vector<std::string> words = Words(example);
        std::string program = words[0];
        if (program.rfind("build/run/", 0) == 0) program = program.substr(10);
        words.erase(words.begin());
        std::vector<std::string> args;
        for (std::string w : words) {
            if (w.rfind("~/", 0) == 0) w = (home / w.substr(2)).string();
            if (w.rfind("/shared/", 0) == 0) w = (shared / w.substr(8)).string();
            args.push_back(w);
        }
        // Small frames and few distances: the examples' own options stay.
        if (program == "zivivev-capture" || program == "zivivev-sweep" ||
            (program == "zivivev-study" && example.find("--merge") == std::string::npos)) {
            args.insert(args.end(), {"--size", "96x96"});
            if (program != "zivivev-capture") args.insert(args.end(), {"--distance", "4:64:3"});
        }
        if (example.find("--merge") != std::string::npos) {
            // The shards it joins, as each machine would make them (of one
            // model, to keep the test short).
            for (const char* shard : {"1/2", "2/2"}) {
                const std::vector<std::string> sharded = {
                    "@more.list",
                    "--out",
                    (shared / "study" / (std::string("shard-") + shard[0])).string(),
                    "--shard",
                    shard,
                    "--size",
                    "96x96",
                    "--distance",
                    "4:64:3"};
                Child child(user, fs::path(runDir) / program, sharded);
                const std::optional<int> status = child.Wait(std::chrono::seconds(600));
                ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
                    << DescribeStatus(status) << "\n"
                    << child.Stderr();
            }
            args.clear();
            for (const std::string& w : words)
                if (w.find('*') == std::string::npos)
                    args.push_back(w.rfind("/shared/", 0) == 0 ? (shared / w.substr(8)).string()
                                                               : w);
            for (const char* k : {"1", "2"})
                args.insert(args.begin() + 1,
                            (shared / "study" / (std::string("shard-") + k)).string());
        }
        Child child(user, fs::path(runDir) / program, args);
        const std::optional<int> status = child.Wait(std::chrono::seconds(600));
        const std::string err = child.Stderr();
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << DescribeStatus(status) << "\n"
            << err;
        EXPECT_FALSE(HasSanitizerReport(err)) << err;
        EXPECT_EQ(err.find("0x80070002"), std::string::npos) << err;
        // The user's folder gets no effect file of the tools'.
        EXPECT_FALSE(fs::exists(user / "Zivivev.fx"));
    }

    // A user's own effect in the current folder wins over the tools' one.
    WriteText(user / "Zivivev.fx", "float4 Broken( {\n");
    Child child(user, fs::path(runDir) / "zivivev-capture", {"--size", "96x96"});
    const std::optional<int> status = child.Wait(std::chrono::seconds(600));
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1)
        << DescribeStatus(status);
    EXPECT_NE(child.Stderr().find("compiling SceneVS (vs_5_0) from Zivivev.fx: HRESULT 0x80004005"),
              std::string::npos)
        << child.Stderr();
    fs::remove_all(user);
}

} // namespace
