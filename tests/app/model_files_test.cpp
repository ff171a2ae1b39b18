// The user's model files on their way to the program: zivivev-prepare and the
// run folders of run.sh never change or remove them, never mix files of two
// conversions, take any legal file name, and the capture's and the sweep's
// temporary folders go also when a signal ends them.
#include "tests/mesh/gltf_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/sdkmesh_writer.h"
#include "tools/model-prepare/model_prepare.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>

using namespace zvrun;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Result {
    int Status = -1; // exit code, or 1000 + signal
    std::string Out, Err;
};

Result RunProgram(const fs::path& folder, const fs::path& program,
                  const std::vector<std::string>& args,
                  const std::vector<std::string>& environment = {}) {
    Child child(folder, program, args, environment);
    const std::optional<int> status = child.Wait(120s);
    Result r;
    EXPECT_TRUE(status.has_value()) << program << " still running";
    if (status) r.Status = WIFEXITED(*status) ? WEXITSTATUS(*status) : 1000 + WTERMSIG(*status);
    r.Out = child.Stdout();
    r.Err = child.Stderr();
    return r;
}

const char* const SquareObj = "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nf 1 2 3\nf 1 3 4\n";

// A square whose material's texture is embedded in the file.
std::string GlbWithEmbeddedTexture(const std::string& image) {
    std::vector<uint8_t> bin;
    for (float c : {-1.f, -1.f, 0.f, 1.f, -1.f, 0.f, -1.f, 1.f, 0.f, 1.f, 1.f, 0.f})
        meshtest::Append(bin, c);
    for (uint16_t i : {0, 1, 2, 1, 3, 2})
        meshtest::Append(bin, i);
    bin.insert(bin.end(), image.begin(), image.end());
    const std::string json =
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}]}],)"
        R"("buffers":[{"byteLength":)" +
        std::to_string(bin.size()) +
        R"(}],"bufferViews":[{"buffer":0,"byteLength":48},)"
        R"({"buffer":0,"byteOffset":48,"byteLength":12},{"buffer":0,"byteOffset":60,"byteLength":)" +
        std::to_string(image.size()) +
        R"(}],"accessors":[{"bufferView":0,)"
        R"("componentType":5126,"count":4,"type":"VEC3","min":[-1,-1,0],"max":[1,1,0]},)"
        R"({"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"}],)"
        R"("images":[{"bufferView":2,"mimeType":"image/png"}],"textures":[{"source":0}],)"
        R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}]})";
    const std::vector<uint8_t> glb = meshtest::Glb(json, bin);
    return std::string(glb.begin(), glb.end());
}

std::vector<std::string> Textures(const fs::path& sdkmesh) {
    std::vector<std::string> names;
    std::string error;
    EXPECT_TRUE(zvprepare::TextureNames(sdkmesh.string(), names, error)) << error;
    return names;
}

std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    return names;
}

fs::path Script(const std::string& name) {
    const char* source = std::getenv("ZV_SOURCE_DIR");
    return fs::path(source ? source : "") / "scripts" / name;
}

// A grid of 400 x 400 squares, one triangle each, as OBJ or ASCII PLY: big
// enough that its conversion takes a good part of a second.
std::string BigGrid(bool ply) {
    constexpr int n = 400;
    std::string text;
    if (ply)
        text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string((n + 1) * (n + 1)) +
               "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
               std::to_string(n * n) + "\nproperty list uchar int vertex_indices\nend_header\n";
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            text += (ply ? "" : "v ") + std::to_string(x) + " " + std::to_string(y) + " 0\n";
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // OBJ counts from 1, PLY from 0.
            const int a = y * (n + 1) + x + (ply ? 0 : 1);
            text += (ply ? "3 " : "f ") + std::to_string(a) + " " + std::to_string(a + 1) + " " +
                    std::to_string(a + n + 2) + "\n";
        }
    return text;
}

// A process's name and its parent, from /proc; empty when it has gone.
struct ProcessInfo {
    std::string Name;
    char State = 0; // 'Z': ended, not yet reaped
    pid_t Parent = 0;
};
ProcessInfo Process(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return {};
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return {};
    std::istringstream rest(line.substr(close + 2));
    ProcessInfo info;
    rest >> info.State >> info.Parent;
    info.Name = line.substr(open + 1, close - open - 1);
    return info;
}

// Every process below pid: its children, theirs, and so on.
std::vector<pid_t> Descendants(pid_t pid) {
    std::map<pid_t, std::vector<pid_t>> children;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t p = std::stoi(name);
        children[Process(p).Parent].push_back(p);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> next = {pid};
    while (!next.empty()) {
        const pid_t p = next.back();
        next.pop_back();
        for (pid_t c : children[p]) {
            found.push_back(c);
            next.push_back(c);
        }
    }
    return found;
}

} // namespace

TEST(PrepareTool, TheUsersFilesStayAndOnlyTheModelsOwnTexturesAreTaken) {
    RunCopy run;
    // The model in the very folder it is staged into, as itself and as another name.
    const std::string square = sdkmeshtest::SquareModelBytes();
    run.Write("lib/media/car.sdkmesh", square);
    run.Write("lib/media/notes.txt", "mine");
    for (const char* model : {"lib/media/car.sdkmesh", "lib/media/hebe.sdkmesh"}) {
        const Result r = RunProgram(run.Path(), run.Path() / "zivivev-prepare", {model, "lib"});
        ASSERT_EQ(r.Status, 0) << model << ": " << r.Err;
        EXPECT_TRUE(run.Read("lib/media/car.sdkmesh") == square) << model << ": changed";
        EXPECT_TRUE(run.Read("lib/media/hebe.sdkmesh") == square) << model << ": not staged";
        EXPECT_EQ(run.Read("lib/media/notes.txt"), "mine");
    }
    EXPECT_EQ(Entries(run.Path() / "lib"), std::vector<std::string>{"media"})
        << "a work folder stayed";

    // A texture written out of the model is not replaced by a stale file of
    // the same name beside it.
    run.Write("src/model-0.png", "stale");
    run.Write("src/car-0.png", "stale");
    run.Write("src/car.glb", GlbWithEmbeddedTexture("embedded image"));
    // A relative name that starts like an option.
    run.Write("-square.obj", SquareObj);
    for (const char* model : {"src/car.glb", "-square.obj"}) {
        const std::string folder = model[0] == '-' ? "dash" : "staged";
        const Result r = RunProgram(run.Path(), run.Path() / "zivivev-prepare", {model, folder});
        ASSERT_EQ(r.Status, 0) << model << ": " << r.Err;
        EXPECT_NE(r.Out.find(folder + "/media/hebe.sdkmesh: 4 vertices, 2 triangles"),
                  std::string::npos)
            << r.Out;
    }
    const std::vector<std::string> textures = Textures(run.Path() / "staged/media/hebe.sdkmesh");
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(run.Read("staged/media/" + textures[0]), "embedded image") << textures[0];
    EXPECT_EQ(run.Read("src/model-0.png"), "stale");
}

TEST(RunFolder, EachModelGetsAFreshFolderOfItsOwn) {
    RunCopy run;
    const fs::path script = Script("prepare-run-folder.sh");
    const std::string programs = run.Path().string(), models = (run.Path() / "models").string();
    const auto prepare = [&](const std::string& model) {
        const Result r = RunProgram(run.Path(), script, {programs, models, model});
        EXPECT_EQ(r.Status, 0) << model << ": " << r.Err;
        std::string folder = r.Out;
        while (!folder.empty() && folder.back() == '\n')
            folder.pop_back();
        return fs::path(folder);
    };
    // Two models of one name, the first with a texture beside it.
    run.Write("a/car.obj", std::string("mtllib car.mtl\nusemtl skin\n") + SquareObj);
    run.Write("a/car.mtl", "newmtl skin\nmap_Kd skin.png\n");
    run.Write("a/skin.png", "a's texture");
    run.Write("b/car.obj", "v -1 -1 0\nv 1 -1 0\nv 0 1 0\nf 1 2 3\n");
    const fs::path a = prepare("a/car.obj"), b = prepare("b/car.obj");
    const std::string hash = a.filename().string().substr(4);
    EXPECT_TRUE(a.filename().string().starts_with("car-") && hash.size() == 8 &&
                hash.find_first_not_of("0123456789abcdef") == std::string::npos)
        << a;
    EXPECT_NE(a, b);
    // A long name gives a short folder name: the program's paths stay in reach.
    const std::string longName = std::string(235, 'n') + ".obj";
    run.Write(longName, SquareObj);
    EXPECT_LE(prepare(longName).filename().string().size(), 49u);
    for (const fs::path& folder : {a, b})
        for (const char* file : {"media/hebe.sdkmesh", "zivivev-capture", "Zivivev.fx"})
            EXPECT_TRUE(fs::exists(folder / file)) << folder / file;
    EXPECT_EQ(run.Read(fs::relative(a, run.Path()) / "media/skin.png"), "a's texture");
    EXPECT_FALSE(fs::exists(b / "media/skin.png"));

    // The same model again without its texture: nothing of the first
    // conversion is left for the program to find.
    run.Remove("a/skin.png");
    EXPECT_EQ(prepare("a/car.obj"), a);
    EXPECT_FALSE(fs::exists(a / "media/skin.png"));
    EXPECT_FALSE(fs::exists(run.Path() / "a/skin.png"));

    // A run folder's own model runs and stays, and a failure leaves nothing.
    const std::string own = (a / "media/hebe.sdkmesh").string();
    const std::string bytes = run.Read(fs::relative(own, run.Path()));
    const fs::path again = prepare(own);
    EXPECT_NE(again, a);
    EXPECT_TRUE(run.Read(fs::relative(own, run.Path())) == bytes) << "the input changed";
    EXPECT_TRUE(run.Read(fs::relative(again / "media/hebe.sdkmesh", run.Path())) == bytes);
    run.Write("broken.glb", "not a model");
    const Result broken = RunProgram(run.Path(), script, {programs, models, "broken.glb"});
    EXPECT_EQ(broken.Status, 1);
    EXPECT_NE(broken.Err.find("zivivev-prepare: broken.glb: "), std::string::npos) << broken.Err;
    for (const std::string& entry : Entries(models))
        EXPECT_EQ(entry.find('.'), std::string::npos) << "left behind: " << entry;
    EXPECT_EQ(Entries(models).size(), 4u);
}

TEST(ModelNames, LegalFileNamesLoadInTheCapture) {
    RunCopy run;
    const std::string temp = (run.Path() / "temp").string();
    fs::create_directories(temp);
    const std::string longStem(230, 'n');
    const std::string square = sdkmeshtest::SquareModelBytes();
    // Names the program's own file functions cannot take, and names that look
    // like options.
    for (const std::string& name :
         {std::string("my\\model.sdkmesh"), std::string("my\\model.obj"), longStem + ".sdkmesh",
          longStem + ".obj", std::string("-model.obj")}) {
        run.Write(name, name.ends_with(".obj") ? std::string(SquareObj) : square);
        const Result capture =
            RunProgram(run.Path(), run.Path() / "zivivev-capture",
                       {"--size", "64x64", "--json", "--model", name}, {"TMPDIR=" + temp});
        EXPECT_EQ(capture.Status, 0) << name << ": " << capture.Err;
        EXPECT_NE(capture.Out.find("\"model_loaded\": true"), std::string::npos) << capture.Out;
        EXPECT_TRUE(Entries(temp).empty()) << name << ": the temporary folder stayed";
    }
}

TEST(ModelNames, TheSweepTakesThemTooAndAnUnusableTempFolderIsOneLine) {
    RunCopy run;
    const std::string temp = (run.Path() / "temp").string();
    fs::create_directories(temp);
    run.Write("my\\model.obj", SquareObj);
    const Result sweep = RunProgram(
        run.Path(), run.Path() / "zivivev-sweep",
        {"--size", "64x64", "--distance", "10:20:2", "--json", "--model", "my\\model.obj"},
        {"TMPDIR=" + temp});
    EXPECT_EQ(sweep.Status, 0) << sweep.Err;
    EXPECT_NE(sweep.Out.find("\"model\": \"my\\\\model.obj\""), std::string::npos) << sweep.Out;
    EXPECT_TRUE(Entries(temp).empty());

    // The CPU reference takes a name like an option after "--".
    run.Write("-square.sdkmesh", sdkmeshtest::SquareModelBytes());
    const Result reference = RunProgram(run.Path(), run.Path() / "zivivev-reference",
                                        {"--size", "64x64", "--", "-square.sdkmesh"});
    EXPECT_EQ(reference.Status, 0) << reference.Err;

    // A temporary folder that cannot be made is one line.
    const Result nowhere =
        RunProgram(run.Path(), run.Path() / "zivivev-capture", {"--model", "my\\model.obj"},
                   {"TMPDIR=" + (run.Path() / "missing").string()});
    EXPECT_EQ(nowhere.Status, 1);
    EXPECT_EQ(nowhere.Err.rfind("zivivev-capture: cannot make a temporary folder in ", 0), 0u)
        << nowhere.Err;
}

TEST(ModelNames, ASignalDuringTheConversionLeavesNoTemporaryFolder) {
    RunCopy run;
    run.Write("grid.obj", BigGrid(false));
    const fs::path temp = run.Path() / "temp";
    fs::create_directories(temp);
    for (const char* tool : {"zivivev-capture", "zivivev-sweep"})
        for (int signal : {SIGINT, SIGTERM}) {
            Child child(run.Path(), run.Path() / tool, {"--size", "64x64", "--model", "grid.obj"},
                        {"TMPDIR=" + temp.string()});
            // Once its folder is there, the conversion is under way.
            ASSERT_TRUE(WaitFor(20s, [&] { return !Entries(temp).empty(); })) << tool;
            kill(child.Pid(), signal);
            const std::optional<int> status = child.Wait(20s);
            ASSERT_TRUE(status.has_value()) << tool;
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal)
                << tool << ": " << DescribeStatus(status) << child.Stderr();
            EXPECT_EQ(child.Stderr().find("triangles"), std::string::npos)
                << "the conversion had ended: " << child.Stderr();
            // Nothing comes back either (the converter was ended with it).
            std::this_thread::sleep_for(300ms);
            EXPECT_TRUE(Entries(temp).empty()) << tool << " after signal " << signal;
            fs::remove_all(temp);
            fs::create_directories(temp);
        }
}

// An .sdkmesh is used as it is, so converter options given with it would be
// dropped: every way in refuses them in one line (an unknown option too),
// and without options the file is taken as before.
TEST(ModelFiles, ConverterOptionsWithAnSdkmeshAreRefusedInOneLine) {
    RunCopy run;
    run.Write("square.obj", SquareObj);
    ASSERT_EQ(RunProgram(run.Path(), run.Path() / "zivivev-prepare", {"square.obj", "made"}).Status,
              0);
    fs::copy_file(run.Path() / "made/media/hebe.sdkmesh", run.Path() / "m.sdkmesh");
    const std::string programs = run.Path().string(), models = (run.Path() / "models").string();
    const struct {
        fs::path Program;
        std::vector<std::string> Args;
        std::string Option;
    } cases[] = {
        {run.Path() / "zivivev-prepare", {"m.sdkmesh", "out", "--simplify", "0.5"}, "--simplify"},
        // run.sh's step.
        {Script("prepare-run-folder.sh"), {programs, models, "m.sdkmesh", "--fit", "4"}, "--fit"},
        {run.Path() / "zivivev-capture",
         {"--size", "64x64", "--model", "m.sdkmesh", "--up", "z"},
         "--up"},
        {run.Path() / "zivivev-sweep",
         {"--size", "64x64", "--distance", "8:8:1", "--model", "m.sdkmesh", "--up", "z"},
         "--up"},
    };
    for (const auto& c : cases) {
        const Result r = RunProgram(run.Path(), c.Program, c.Args);
        const std::string shown = c.Program.filename().string() + " " + c.Option;
        EXPECT_EQ(r.Status, 1) << shown << ": " << r.Err;
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << shown << ": " << r.Err;
        EXPECT_NE(r.Err.find("m.sdkmesh: " + c.Option +
                             ": converter options do not apply to an .sdkmesh"),
                  std::string::npos)
            << shown << ": " << r.Err;
    }
    EXPECT_FALSE(fs::exists(run.Path() / "out/media/hebe.sdkmesh"));
    // Without options, as it is.
    const Result plain =
        RunProgram(run.Path(), run.Path() / "zivivev-prepare", {"m.sdkmesh", "out"});
    EXPECT_EQ(plain.Status, 0) << plain.Err;
    EXPECT_EQ(run.Read("out/media/hebe.sdkmesh"), run.Read("m.sdkmesh"));
}

// A tool killed with SIGKILL takes its whole tree with it: the converter it
// runs (and the converter's import child), the study's tools and theirs, the
// sweep's workers. Each process of the tree is stopped before the kill, so
// that none can end by itself; this test, the subreaper, gets every orphan
// and sees how it ended.
TEST(ModelFiles, NoProcessOfAToolsTreeOutlivesItsKill) {
    RunCopy run;
    run.Write("grid.obj", BigGrid(false));
    run.Write("grid.ply", BigGrid(true));
    const struct {
        const char* Tool;
        std::vector<std::string> Args;
        const char *Process, *Parent; // the process to wait for, and its parent's name
    } cases[] = {
        {"zivivev-capture",
         {"--size", "64x64", "--model", "grid.obj"},
         "sdkmesh-convert",
         "zivivev-capture"},
        // The converter's import child.
        {"zivivev-capture",
         {"--size", "64x64", "--model", "grid.ply"},
         "sdkmesh-convert",
         "sdkmesh-convert"},
        {"zivivev-sweep",
         {"--size", "64x64", "--model", "grid.obj"},
         "sdkmesh-convert",
         "zivivev-sweep"},
        {"zivivev-prepare", {"grid.obj", "prepared"}, "sdkmesh-convert", "zivivev-prepare"},
        {"zivivev-study",
         {"grid.obj", "--out", "study", "--size", "64x64"},
         "sdkmesh-convert",
         "zivivev-prepare"},
        {"zivivev-sweep",
         {"--size", "64x64", "--distance", "4:64:40", "--jobs", "2"},
         "zivivev-sweep",
         "zivivev-sweep"},
    };
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const auto& c : cases) {
        std::string shown = c.Tool;
        for (const std::string& a : c.Args)
            shown += " " + a;
        Child tool(run.Path(), run.Path() / c.Tool, c.Args);
        std::vector<pid_t> tree;
        const bool seen = WaitFor(30s, [&] {
            tree = Descendants(tool.Pid());
            for (pid_t p : tree) {
                const ProcessInfo info = Process(p);
                if (info.Name == c.Process && Process(info.Parent).Name == c.Parent) return true;
            }
            return false;
        });
        EXPECT_TRUE(seen) << shown << ": no " << c.Process << " under " << c.Parent;
        // The running ones (a process that has ended already is no matter).
        std::map<pid_t, std::string> left;
        for (pid_t p : tree) {
            const ProcessInfo info = Process(p);
            if (info.State == 'Z' || info.Name.empty()) continue;
            kill(p, SIGSTOP);
            left[p] = info.Name;
        }
        kill(tool.Pid(), SIGKILL);
        ASSERT_TRUE(tool.Wait(20s).has_value()) << shown;
        std::string ended;
        WaitFor(10s, [&] {
            int status = 0;
            for (pid_t p; (p = waitpid(-1, &status, WNOHANG)) > 0;) {
                if (left.count(p) && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
                    ended += " " + left[p] + ": " + DescribeStatus(status);
                left.erase(p);
            }
            return left.empty();
        });
        EXPECT_TRUE(ended.empty()) << shown << ": ended otherwise:" << ended;
        for (const auto& [p, name] : left) {
            ADD_FAILURE() << shown << ": " << name << " (" << p << ") outlived the tool";
            kill(p, SIGKILL);
        }
        // Those reach this process once their parents are gone.
        if (!left.empty())
            while (waitpid(-1, nullptr, 0) > 0) {
            }
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}
