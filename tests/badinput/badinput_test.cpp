// The whole program against bad input: a damaged effect file, model file or
// texture file, or no Vulkan driver at all. Each case runs the real program
// in a private copy of the run folder with one file spoilt, and checks that
// it ends as documented (exit code, one line saying why), is not killed by a
// signal, reports nothing to a sanitizer or the validation layer, and leaves
// no file behind but those it was asked to write.
#include "tests/support/program_run.h"
#include "tests/support/sdkmesh_writer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The same limit serves the program under test and the model converter. Running past it leaves the
// status empty, and that counts as a failure of the case.
constexpr auto ChildTimeout = 120s;

// The iterator range keeps zero bytes, so binary files pass unchanged through the string-based
// Write of the run copy.
std::string Bytes(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// Replaces every whole-word occurrence of name.
std::string RenameWord(const std::string& text, const std::string& name, const std::string& to) {
    // The word boundaries keep a name from matching inside a longer one: SceneVS is not found in
    // SceneVSWithoutNormal. The name goes into the pattern unescaped, so it must be a plain
    // identifier.
    return std::regex_replace(text, std::regex("\\b" + name + "\\b"), to);
}

// The bytes depend only on n and seed, so a failing case can be repeated exactly.
std::string Garbage(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (char& c : s) {
        // Unsigned arithmetic wraps by definition, and bits 16 to 23 are taken because the low
        // bits of such a generator repeat quickly. Seed 7 becomes 3429651764, which gives 0x6C as
        // the first byte.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

// Ended holds the raw wait status, not an exit code, and is empty if the time ran out. It must go
// through WIFEXITED before WEXITSTATUS means anything.
struct Outcome {
    std::optional<int> Ended;
    std::string Out, Err;
    std::set<std::string> Before, After;

    bool ExitedWith(int code) const {
        // A timeout and a death by signal both give false here, so callers may ask without
        // checking Ended first.
        return Ended && WIFEXITED(*Ended) && WEXITSTATUS(*Ended) == code;
    }
    std::string Describe() const {
        return zvrun::DescribeStatus(Ended) + "\nstandard error:\n" + Err;
    }
};

// Runs program of the copy with arguments, noting the files before and after.
Outcome RunProgram(const zvrun::RunCopy& run, const std::string& program,
                   const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment = {}) {
    Outcome outcome;
    // The listing must come after the case has spoilt its files and before the child starts.
    // Otherwise the test's own files would count as left behind by the program.
    outcome.Before = run.Files();
    zvrun::Child child(run.Path(), run.Path() / program, arguments, environment);
    outcome.Ended = child.Wait(ChildTimeout);
    outcome.Out = child.Stdout();
    outcome.Err = child.Stderr();
    // Listed only after the wait, so temporary files that the program removes before it ends do
    // not count.
    outcome.After = run.Files();
    return outcome;
}

// What every case checks, whatever its expected ending.
// The validation layer's messenger also carries the loader's own complaints,
// which are expected only when there is no driver to load.
enum class Loader { Quiet, MayComplain };

// An ASSERT in this helper leaves only the helper. The calling test goes on, so its later checks
// must cope with an empty Ended, as ExitedWith does.
void ExpectCleanEnding(const Outcome& o, const std::set<std::string>& allowedNewFiles = {},
                       Loader loader = Loader::Quiet) {
    // The status is dereferenced on the next line, so this has to be an ASSERT.
    ASSERT_TRUE(o.Ended.has_value()) << "no end within the time limit" << o.Describe();
    EXPECT_TRUE(WIFEXITED(*o.Ended)) << o.Describe();
    EXPECT_FALSE(zvrun::HasSanitizerReport(o.Err)) << o.Err;
    if (loader == Loader::Quiet) {
        EXPECT_TRUE(zvrun::LinesStartingWith(o.Err, "vulkan error").empty()) << o.Err;
    }
    // Only additions are judged. An allowed file need not appear, and a file that was removed or
    // rewritten is not noticed here.
    for (const std::string& f : o.After)
        EXPECT_TRUE(o.Before.count(f) || allowedNewFiles.count(f)) << "left behind: " << f;
}

// ---------------------------------------------------------------- effect

struct EffectCase {
    // It selects the damage in DamageEffect and also ends the generated test name, so it must be
    // unique and made of letters and digits.
    const char* Name;
    // The step the one line names, and the result.
    const char* Step;
    const char* Result;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name instead of
// dumping the bytes of the struct.
void PrintTo(const EffectCase& c, std::ostream* os) {
    *os << c.Name;
}

// "Missing" must not come here: it has no branch and would fall through to the entry point
// renaming at the end. The caller removes the file for that case instead.
std::string DamageEffect(const std::string& name, const std::string& effect) {
    if (name == "Empty") return "";
    if (name == "BinaryGarbage") return Garbage(4096, 7);
    // Text on which the HLSL compiler itself crashes (found by fuzzing).
    if (name == "CompilerCrash") return std::string("int\xff" "e[s\xff" "e", 9);
    // The real SceneVS is renamed first so that the new one can take its name without a clash.
    // Every entry point then still compiles, and the failure moves on to the input layout step.
    if (name == "WrongInputSignature") {
        // SceneVS now reads a NORMAL, which the input layout does not give.
        return RenameWord(effect, "SceneVS", "SceneVSWithoutNormal") +
               "\nstruct VertexWithNormal\n{\n    float3 Position : POSITION;\n"
               "    float3 Normal : NORMAL;\n};\n\n"
               "float4 SceneVS(VertexWithNormal input) : SV_Position\n{\n"
               "    return mul(mul(float4(input.Position + input.Normal, 1.0), View), "
               "Projection);\n}\n";
    }
    // "No<EntryPoint>": the entry point renamed away.
    const std::string entry = name.substr(2);
    // "NoVisPS" gives the entry "VisPS", which becomes "VisPSGone" throughout the text. The other
    // entry points keep their names, so the error line must name this one.
    return RenameWord(effect, entry, entry + "Gone");
}

// A file that fails as a whole is reported at SceneVS, while a single missing entry point is
// reported under its own name. The missing file has its own result code, and the other compile
// failures share one.
const EffectCase EffectCases[] = {
    {"Missing", "compiling SceneVS (vs_5_0) from Zivivev.fx", "0x80070002"},
    {"Empty", "compiling SceneVS (vs_5_0) from Zivivev.fx", "0x80004005"},
    {"BinaryGarbage", "compiling SceneVS (vs_5_0) from Zivivev.fx", "0x80004005"},
    {"CompilerCrash", "compiling SceneVS (vs_5_0) from Zivivev.fx", "0x80004005"},
    {"NoSceneVS", "compiling SceneVS (vs_5_0) from Zivivev.fx", "0x80004005"},
    {"NoScenePS", "compiling ScenePS (ps_5_0) from Zivivev.fx", "0x80004005"},
    {"NoSceneDepthPS", "compiling SceneDepthPS (ps_5_0) from Zivivev.fx", "0x80004005"},
    {"NoVisVS", "compiling VisVS (vs_5_0) from Zivivev.fx", "0x80004005"},
    {"NoVisPS", "compiling VisPS (ps_5_0) from Zivivev.fx", "0x80004005"},
    {"WrongInputSignature", "creating the input layout for SceneVS", "0x80070057"},
};

// The program (headless capture, or the window program under X) that runs
// the case.
enum class Program { Capture, Window };

void PrintTo(Program p, std::ostream* os) {
    *os << (p == Program::Capture ? "capture" : "window");
}

// The result is both the executable's name in the run copy and the prefix of its start-up error
// line, so the two must stay equal.
std::string ProgramFile(Program p) {
    return p == Program::Capture ? "zivivev-capture" : "zivivev";
}

// The line is compared whole, for example "zivivev-capture: start-up failed: compiling VisPS
// (ps_5_0) from Zivivev.fx: HRESULT 0x80004005". No new file is allowed, so a failed start must
// not leave a picture either.
void ExpectStartUpFailure(const Outcome& o, Program program, const std::string& step,
                          const std::string& result) {
    ExpectCleanEnding(o);
    EXPECT_TRUE(o.ExitedWith(1)) << o.Describe();
    const std::string prefix = ProgramFile(program) + ": ";
    const std::vector<std::string> ours = zvrun::LinesStartingWith(o.Err, prefix);
    // The count is asserted before ours[0] is read, since an empty list has no first element.
    ASSERT_EQ(ours.size(), 1u) << "one line of the program's own: " << o.Err;
    EXPECT_EQ(ours[0], prefix + "start-up failed: " + step + ": HRESULT " + result) << o.Err;
    EXPECT_TRUE(o.Out.empty()) << o.Out;
}

// Without a display the window cases fail instead of being skipped. The connection is opened only
// as a probe and closed before the program makes its own.
void RequireDisplay(Program program) {
    if (program != Program::Window) return;
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "the window program needs an X display (DISPLAY)";
    XCloseDisplay(display);
}

// Combine pairs each program with each damage, so the ten effect cases make twenty tests.
class EffectFile : public ::testing::TestWithParam<std::tuple<Program, EffectCase>> {};

TEST_P(EffectFile, EndsStartUpWithOneLineNamingTheStep) {
    const auto [program, c] = GetParam();
    RequireDisplay(program);
    zvrun::RunCopy run;
    ASSERT_TRUE(run.Valid());
    const std::string effect = run.Read("Zivivev.fx");
    // A control on the input: if SceneVS were not in the text, renaming it would change nothing
    // and the case would test an undamaged effect.
    ASSERT_NE(effect.find("SceneVS"), std::string::npos);
    if (std::string(c.Name) == "Missing")
        run.Remove("Zivivev.fx");
    else
        run.Write("Zivivev.fx", DamageEffect(c.Name, effect));

    const Outcome o = RunProgram(run, ProgramFile(program), {});
    ExpectStartUpFailure(o, program, c.Step, c.Result);
}

INSTANTIATE_TEST_SUITE_P(Programs, EffectFile,
                         ::testing::Combine(::testing::Values(Program::Capture, Program::Window),
                                            ::testing::ValuesIn(EffectCases)),
                         [](const auto& info) {
                             // The program comes first, as in "CaptureNoVisPS", so the same damage
                             // gets a different test name for each program.
                             return std::string(std::get<0>(info.param) == Program::Capture
                                                    ? "Capture"
                                                    : "Window") +
                                    std::get<1>(info.param).Name;
                         });

// ---------------------------------------------------------------- device

class NoDevice : public ::testing::TestWithParam<Program> {};

TEST_P(NoDevice, EndsStartUpWithOneLineNamingDeviceCreation) {
    RequireDisplay(GetParam());
    zvrun::RunCopy run;
    ASSERT_TRUE(run.Valid());
    // Both the older and the newer loader variable, at a file that is not there.
    const std::string icd = (run.Path() / "no-such-driver.json").string();
    // The path lies in the private run copy, where no such file exists, so the result does not
    // depend on which drivers the machine has installed.
    const Outcome o =
        RunProgram(run, ProgramFile(GetParam()), {},
                   {"VK_ICD_FILENAMES=" + icd, "VK_DRIVER_FILES=" + icd, "-VK_ADD_DRIVER_FILES"});
    // Only the check for "vulkan error" lines is relaxed. Sanitizer reports, signals and leftover
    // files still fail the case.
    ExpectCleanEnding(o, {}, Loader::MayComplain);
    EXPECT_TRUE(o.ExitedWith(1)) << o.Describe();
    const std::string prefix = ProgramFile(GetParam()) + ": ";
    const std::vector<std::string> ours = zvrun::LinesStartingWith(o.Err, prefix);
    ASSERT_EQ(ours.size(), 1u) << o.Err;
    // Only the start of the line is fixed here, since rfind from position 0 tests for a prefix.
    // The next check accepts any result whose first hex digit is 8.
    EXPECT_EQ(ours[0].rfind(prefix + "start-up failed: creating the device", 0), 0u) << ours[0];
    EXPECT_NE(ours[0].find(": HRESULT 0x8"), std::string::npos) << ours[0];
}

INSTANTIATE_TEST_SUITE_P(Programs, NoDevice, ::testing::Values(Program::Capture, Program::Window),
                         [](const auto& info) {
                             return std::string(info.param == Program::Capture ? "Capture"
                                                                               : "Window");
                         });

// ---------------------------------------------------------------- model

// A capture run's JSON figure, or -1.
long JsonNumber(const std::string& json, const std::string& name) {
    std::smatch m;
    // The pattern wants exactly one space after the colon and reads digits only. As -1 means the
    // figure is absent, a check for 0 also proves that it was printed.
    if (!std::regex_search(json, m, std::regex("\"" + name + "\": ([0-9]+)"))) return -1;
    return std::stol(m[1]);
}

// The picture's path is relative to the child's folder, the root of the run copy. Tests therefore
// read it back as picture.png and allow it as the one new file.
const std::vector<std::string> CaptureArguments = {"--out", "picture.png", "--json"};

// The capture's exit status when it went on without the model.
constexpr int ModelNotLoaded = 3;

// The picture of the cleared statistics: what a capture shows with no model.
const std::string& ClearedPicture() {
    // The run is made on first use and shared by later cases in the same process, so the many
    // model cases do not each pay for a second capture.
    static std::once_flag once;
    static std::string picture;
    std::call_once(once, [] {
        zvrun::RunCopy run;
        run.Remove("media/hebe.sdkmesh");
        const Outcome o = RunProgram(run, "zivivev-capture", CaptureArguments);
        // The picture stays empty unless the capture ended as expected. Callers must assert that
        // it is not empty before comparing, or they would compare with nothing.
        if (o.ExitedWith(ModelNotLoaded)) picture = run.Read("picture.png");
    });
    return picture;
}

// A small valid model in front of the start-up camera: a square drawn with
// both windings, one of which survives back-face culling; two frames.
struct Fixture {
    std::vector<uint8_t> File;
    // Offsets of the tables within File, filled in by WriteSdkMesh. They hold only while File
    // keeps its layout, so damage must overwrite bytes in place and never insert any.
    sdkmeshtest::Layout Layout;
};

Fixture ValidModel() {
    using namespace sdkmeshtest;
    // Four corners and twelve indices: triangles 0 1 2 and 0 2 3, then the same two with their
    // winding reversed.
    Model model = SingleMeshModel(MakeVertices({{-3, -3, 0}, {3, -3, 0}, {3, 3, 0}, {-3, 3, 0}}),
                                  MakeIndices16({0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2}));
    // The second frame becomes the child of the first. The frame damage cases need this parent and
    // child pair to build their loops.
    model.Frames[0].FirstChild = 1;
    model.Frames.push_back(Frame{"child", NoIndex, NoIndex, NoIndex});
    Fixture f;
    f.File = WriteSdkMesh(model, &f.Layout);
    return f;
}

// Name picks the damage and names the test. Reason and Result together form the end of the one
// expected line.
struct ModelCase {
    const char* Name;
    const char* Reason; // what the one line says after "not loaded: "
    const char* Result;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << c.Name;
}

// One field of the valid fixture spoilt (or the default model cut short).
std::string DamagedModel(const std::string& name, const std::string& defaultModel) {
    using sdkmeshtest::Put;
    // The fixture is built afresh for each call, and each name changes one thing. A name without a
    // branch returns the valid file, so a misspelt table row fails because the model loads.
    Fixture f = ValidModel();
    std::vector<uint8_t>& file = f.File;
    const sdkmeshtest::Layout& l = f.Layout;
    const uint64_t size = file.size();
    if (name == "Empty") return "";
    if (name == "Truncated") return defaultModel.substr(0, defaultModel.size() / 2);
    // The header is intact, but the tables it points to are cut off.
    if (name == "HeaderOnly") return defaultModel.substr(0, sizeof(MeshFileHeader));
    // The header has a 64-bit field at offset 72, so 50 bytes cannot hold all of it.
    if (name == "ShorterThanHeader") return defaultModel.substr(0, 50);
    if (name == "Garbage") return Garbage(4096, 11);
    if (name == "FormatVersion102") Put<uint32_t>(file, 0, 102);
    // An offset equal to the file size points at the first byte past the end, the smallest offset
    // that is out of range.
    if (name == "DescriptionPastEnd") Put<uint64_t>(file, 16, size);
    if (name == "VertexHeaderCountPastEnd") Put<uint32_t>(file, 32, 0x10000000);
    // Multiplied by a record size, this count does not fit in 32 bits, so it also catches a size
    // computation that wraps around.
    if (name == "MeshCountPastEnd") Put<uint32_t>(file, 40, 0xFFFFFFFF);
    if (name == "FrameCountPastEnd") Put<uint32_t>(file, 48, 100000);
    if (name == "MaterialCountPastEnd") Put<uint32_t>(file, 52, 7);
    // Three bytes on, the table breaks the alignment rule, which a check of bounds alone would not
    // notice.
    if (name == "MisalignedMeshTable") Put<uint64_t>(file, 72, l.MeshTable + 3);
    if (name == "VertexDataPastEnd")
        Put<uint64_t>(file, l.VertexHeaderTable + offsetof(VertexBufferHeader, Buffer), size - 8);
    // The size is 256 below 2^32, so adding an offset of 256 or more would wrap to a small sum in
    // 32-bit arithmetic.
    if (name == "IndexBytesPastEnd")
        Put<uint64_t>(file, l.IndexHeaderTable + offsetof(IndexBufferHeader, DataBytes),
                      0xFFFFFF00);
    if (name == "SeventeenStreams")
        Put<uint8_t>(file, l.MeshTable + offsetof(MeshRecord, VertexBufferCount), 17);
    if (name == "StreamIndexOutside")
        Put<uint32_t>(file, l.MeshTable + offsetof(MeshRecord, VertexBufferIndices), 5);
    if (name == "IndexBufferIndexOutside")
        Put<uint32_t>(file, l.MeshTable + offsetof(MeshRecord, IndexBufferIndex), 1);
    if (name == "SubsetListPastEnd")
        Put<uint64_t>(file, l.MeshTable + offsetof(MeshRecord, SubsetIndices), size + 64);
    if (name == "SubsetNumberOutside") Put<uint32_t>(file, l.SubsetLists[0], 1000);
    // The fixture has twelve indices, so a run of 1000 goes far past them.
    if (name == "SubsetRunPastIndices")
        Put<uint64_t>(file, l.SubsetTable + offsetof(SubsetRecord, IndexTotal), 1000);
    // Two bytes in is the second 16-bit index. It now asks for vertex 60000 of a mesh with four.
    if (name == "IndexPastVertices") Put<uint16_t>(file, l.IndexData[0] + 2, 60000);
    if (name == "MaterialIndexOutside")
        Put<uint32_t>(file, l.SubsetTable + offsetof(SubsetRecord, MaterialIndex), 3);
    // The child's next sibling becomes frame 0, its own parent. A walk would go from 0 to 1 by the
    // child link and back to 0 by the sibling link without end.
    if (name == "FrameCycle")
        Put<uint32_t>(file, l.FrameTable + sizeof(FrameRecord) + offsetof(FrameRecord, NextSibling),
                      0);
    // Frame 1 names itself as its first child, so a recursive descent would never reach a leaf.
    if (name == "FrameOwnChild")
        Put<uint32_t>(file, l.FrameTable + sizeof(FrameRecord) + offsetof(FrameRecord, FirstChild),
                      1);
    // There are two frames, so only links 0 and 1 exist.
    if (name == "FrameLinkOutside")
        Put<uint32_t>(file, l.FrameTable + offsetof(FrameRecord, FirstChild), 9);
    return Bytes(file);
}

const char* const NotValid = "rejected: not a valid model file";

// Garbage shares its result with FormatVersion102 because the version is the first word of the
// file, and random bytes already fail there. The other damaged files keep a good version, or are
// too short, and get the general reason.
const ModelCase ModelCases[] = {
    {"Missing", "not found", "0x80040903"},
    // Opening a FIFO would wait for a writer forever: it is no model file.
    {"Fifo", "not found", "0x80040903"},
    {"Empty", NotValid, "0x80070057"},
    {"ShorterThanHeader", NotValid, "0x80070057"},
    {"HeaderOnly", NotValid, "0x80070057"},
    {"Truncated", NotValid, "0x80070057"},
    {"Garbage", "rejected: unsupported format version", "0x80004002"},
    {"FormatVersion102", "rejected: unsupported format version", "0x80004002"},
    {"DescriptionPastEnd", NotValid, "0x80070057"},
    {"VertexHeaderCountPastEnd", NotValid, "0x80070057"},
    {"MeshCountPastEnd", NotValid, "0x80070057"},
    {"FrameCountPastEnd", NotValid, "0x80070057"},
    {"MaterialCountPastEnd", NotValid, "0x80070057"},
    {"MisalignedMeshTable", NotValid, "0x80070057"},
    {"VertexDataPastEnd", NotValid, "0x80070057"},
    {"IndexBytesPastEnd", NotValid, "0x80070057"},
    {"SeventeenStreams", NotValid, "0x80070057"},
    {"StreamIndexOutside", NotValid, "0x80070057"},
    {"IndexBufferIndexOutside", NotValid, "0x80070057"},
    {"SubsetListPastEnd", NotValid, "0x80070057"},
    {"SubsetNumberOutside", NotValid, "0x80070057"},
    {"SubsetRunPastIndices", NotValid, "0x80070057"},
    {"IndexPastVertices", NotValid, "0x80070057"},
    {"MaterialIndexOutside", NotValid, "0x80070057"},
    {"FrameCycle", NotValid, "0x80070057"},
    {"FrameOwnChild", NotValid, "0x80070057"},
    {"FrameLinkOutside", NotValid, "0x80070057"},
};

TEST(ModelFile, ValidFixtureLoadsAndIsDrawn) {
    // The control for the damaged cases: undamaged, the same bytes draw.
    zvrun::RunCopy run;
    ASSERT_TRUE(run.Valid());
    run.Write("media/hebe.sdkmesh", Bytes(ValidModel().File));
    const Outcome o = RunProgram(run, "zivivev-capture", CaptureArguments);
    ExpectCleanEnding(o, {"picture.png"});
    EXPECT_TRUE(o.ExitedWith(0)) << o.Describe();
    EXPECT_TRUE(zvrun::LinesStartingWith(o.Err, "zivivev").empty()) << o.Err;
    // Greater than zero also rules out the -1 of a missing figure.
    EXPECT_GT(JsonNumber(o.Out, "quad_invocations"), 0) << o.Out;
    ASSERT_FALSE(ClearedPicture().empty());
    // Together with the counter this shows that the fixture changes the picture. Without that, an
    // equal picture in the damaged cases would prove nothing.
    EXPECT_NE(run.Read("picture.png"), ClearedPicture());
}

class ModelFile : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelFile, StartUpGoesOnWithOneLineAndTheClearedStatistics) {
    const ModelCase& c = GetParam();
    zvrun::RunCopy run;
    ASSERT_TRUE(run.Valid());
    const std::string defaultModel = run.Read("media/hebe.sdkmesh");
    // The cut-down cases take 50 bytes, a header or half of this file, so it must be long enough
    // for the cuts to be real.
    ASSERT_GT(defaultModel.size(), 1000u);
    const std::string name = c.Name;
    // The FIFO case also needs the model gone, because mkfifo fails when the path already exists.
    if (name == "Missing" || name == "Fifo") run.Remove("media/hebe.sdkmesh");
    if (name == "Fifo")
        ASSERT_EQ(mkfifo((run.Path() / "media/hebe.sdkmesh").c_str(), 0644), 0);
    else if (name != "Missing")
        run.Write("media/hebe.sdkmesh", DamagedModel(c.Name, defaultModel));

    const Outcome o = RunProgram(run, "zivivev-capture", CaptureArguments);
    ExpectCleanEnding(o, {"picture.png"});
    EXPECT_TRUE(o.ExitedWith(ModelNotLoaded)) << o.Describe();
    EXPECT_NE(o.Out.find("\"model_loaded\": false"), std::string::npos) << o.Out;
    // The prefix has no colon, so it catches lines under "zivivev-capture" as well as "zivivev".
    // The expected line begins with "zivivev:" although the capture program ran.
    const std::vector<std::string> ours = zvrun::LinesStartingWith(o.Err, "zivivev");
    ASSERT_EQ(ours.size(), 1u) << o.Err;
    EXPECT_EQ(ours[0], std::string("zivivev: model hebe.sdkmesh not loaded: ") + c.Reason +
                           " (HRESULT " + c.Result + ")");
    EXPECT_EQ(JsonNumber(o.Out, "quad_invocations"), 0) << o.Out;
    ASSERT_FALSE(ClearedPicture().empty()) << "no picture without a model";
    // The files are compared byte for byte, so this relies on the same image being written as the
    // same PNG bytes each time.
    EXPECT_EQ(run.Read("picture.png"), ClearedPicture()) << "not the cleared statistics";
}

INSTANTIATE_TEST_SUITE_P(Damage, ModelFile, ::testing::ValuesIn(ModelCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ModelFile, OffsetsWithAHighHalfAreReadByTheirLowHalf) {
    // Documented: only the low 32 bits of 64-bit offsets count, so this file
    // loads and draws as the undamaged one does.
    Fixture f = ValidModel();
    // With a mesh table at 200, say, the stored offset becomes 4294967496, whose low 32 bits are
    // 200 again.
    sdkmeshtest::Put<uint64_t>(f.File, 72, f.Layout.MeshTable | (uint64_t{1} << 32));
    zvrun::RunCopy run;
    ASSERT_TRUE(run.Valid());
    run.Write("media/hebe.sdkmesh", Bytes(f.File));
    const Outcome o = RunProgram(run, "zivivev-capture", CaptureArguments);
    ExpectCleanEnding(o, {"picture.png"});
    EXPECT_TRUE(o.ExitedWith(0)) << o.Describe();
    EXPECT_TRUE(zvrun::LinesStartingWith(o.Err, "zivivev").empty()) << o.Err;
    EXPECT_GT(JsonNumber(o.Out, "quad_invocations"), 0) << o.Out;
}

// ---------------------------------------------------------------- textures

// A 2 x 2 24-bit BMP.
std::string SmallBmp() {
    std::string s = "BM";
    // BMP fields are little-endian, so the lowest byte goes first whatever the byte order of the
    // machine.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s += static_cast<char>(v >> (8 * i));
    };
    auto u16 = [&](uint16_t v) {
        s += static_cast<char>(v);
        s += static_cast<char>(v >> 8);
    };
    // The 54 bytes are a 14-byte file header and a 40-byte info header; with 16 bytes of pixels
    // the file is 70 bytes long.
    u32(54 + 16); // file size
    u32(0);
    u32(54); // pixel data offset
    u32(40); // info header size
    u32(2);  // width
    u32(2);  // height
    u16(1);  // planes
    u16(24); // bits per pixel
    u32(0);  // no compression
    u32(16); // image bytes: two rows of 6 bytes padded to 8
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    // The explicit length keeps the zero bytes, where a plain literal would end at the first one.
    // Pixels are blue, green, red with the bottom row first: blue and green here, then red and
    // white, each row ending in two bytes of padding.
    s += std::string("\xff\x00\x00\x00\xff\x00\x00\x00", 8);
    s += std::string("\x00\x00\xff\xff\xff\xff\x00\x00", 8);
    return s;
}

// A DDS header claiming a texture far larger than its bytes.
std::string HostileDds() {
    std::string s = "DDS ";
    // Thirty-one words make the 124-byte DDS header that follows the four-byte magic.
    std::vector<uint32_t> header(31, 0);
    header[0] = 124;                                // size
    header[1] = 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000; // caps, height, width, pixel format, mips
    // 0x40000 is 262144, so the top level alone would take 262144 x 262144 x 4 bytes, or 256 GiB.
    // The file holds 192 bytes in all.
    header[2] = 0x40000;                            // height
    header[3] = 0x40000;                            // width
    // A full chain for this size has 19 levels, so the mip count is impossible too.
    header[6] = 60;                                 // mip count
    header[18] = 32;                                // pixel format size
    header[19] = 0x41;                              // RGB with alpha
    header[21] = 32;                                // bits
    header[22] = 0x00ff0000;
    header[23] = 0x0000ff00;
    header[24] = 0x000000ff;
    header[25] = 0xff000000;
    header[26] = 0x1000; // texture
    for (uint32_t v : header)
        for (int i = 0; i < 4; ++i)
            s += static_cast<char>(v >> (8 * i));
    return s + std::string(64, '\x7f');
}

struct TextureCase {
    const char* Name;
    const char* File; // the name map_Kd gives
};

void PrintTo(const TextureCase& c, std::ostream* os) {
    *os << c.Name;
}

// "Valid" is the control: the damaged rows must end just as it does. The extension matches the
// format that the bytes claim to be, so the damage is not hidden behind a mismatched name.
const TextureCase TextureCases[] = {
    {"Valid", "skin.bmp"},      {"Missing", "skin.png"},      {"Empty", "skin.png"},
    {"Garbage", "skin.png"},    {"TruncatedPng", "skin.png"}, {"HugeBmp", "skin.bmp"},
    {"HostileDds", "skin.dds"}, {"Directory", "skin.png"},    {"OutsideFolder", "../../skin.png"},
    {"Fifo", "skin.png"},
};

std::string TextureBytes(const std::string& name) {
    if (name == "Valid") return SmallBmp();
    if (name == "Empty") return "";
    if (name == "Garbage") return Garbage(2048, 5);
    // The 26 bytes are the signature, the chunk length and type, and ten of the header's thirteen
    // bytes. They announce a 4096 x 4096 image and stop before the header is complete.
    if (name == "TruncatedPng")
        return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x10\0\0\0\x10\0\x08\x06", 26);
    if (name == "HugeBmp") {
        // Only the two size fields change. The file then claims 12 GiB of pixels but still carries
        // 16 bytes.
        std::string bmp = SmallBmp();
        for (int offset : {18, 22}) // width and height: 65536 each
            bmp.replace(offset, 4, std::string("\0\0\x01\0", 4));
        return bmp;
    }
    if (name == "HostileDds") return HostileDds();
    return "";
}

class TextureFile : public ::testing::TestWithParam<TextureCase> {};

TEST_P(TextureFile, TheModelStillLoadsAndIsDrawn) {
    const TextureCase& c = GetParam();
    zvrun::RunCopy run;
    ASSERT_TRUE(run.Valid());

    // The model comes from the converter, with a material naming the texture.
    const fs::path source = run.Path().parent_path() / (run.Path().filename().string() + "-obj");
    // The folder stands beside the run copy, not in it, so the converter's input is not part of
    // the run folder. Its name comes from the copy's own, which keeps the two together.
    fs::create_directories(source);
    {
        // The streams live in this inner block so that they are closed, and their text is on disk,
        // before the converter starts.
        std::ofstream obj(source / "square.obj");
        // The two faces list the same corners in opposite order, so one of them survives back-face
        // culling.
        obj << "mtllib square.mtl\n"
               "v -3 -3 0\nv 3 -3 0\nv 3 3 0\nv -3 3 0\n"
               "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
               "usemtl skin\n"
               "f 1/1 2/2 3/3 4/4\nf 4/4 3/3 2/2 1/1\n";
        std::ofstream mtl(source / "square.mtl");
        mtl << "newmtl skin\nKd 1 1 1\nmap_Kd " << c.File << "\n";
    }
    // The converter runs in the source folder, so the relative names square.obj and square.mtl
    // resolve there.
    zvrun::Child convert(source, ZV_SDKMESH_CONVERT,
                         {"square.obj", (run.Path() / "media" / "hebe.sdkmesh").string()});
    const std::optional<int> converted = convert.Wait(ChildTimeout);
    const std::string convertErr = convert.Stderr();
    // The folder is removed before the result is asserted, so a failed conversion does not leave
    // it behind.
    fs::remove_all(source);
    ASSERT_TRUE(converted && WIFEXITED(*converted) && WEXITSTATUS(*converted) == 0)
        << zvrun::DescribeStatus(converted) << convertErr;
    const std::string model = run.Read("media/hebe.sdkmesh");
    // If the converter dropped the name, the program would never look for the texture and each
    // case would pass without testing anything.
    ASSERT_NE(model.find(c.File), std::string::npos) << "the material does not name the texture";

    // "Missing" and "OutsideFolder" put nothing on disk. Everything else is created before
    // RunProgram, so it counts as already there.
    const std::string name = c.Name;
    if (name == "Directory")
        fs::create_directories(run.Path() / "media" / c.File);
    else if (name == "Fifo")
        ASSERT_EQ(mkfifo((run.Path() / "media" / c.File).c_str(), 0644), 0);
    else if (name != "Missing" && name != "OutsideFolder")
        run.Write(std::string("media/") + c.File, TextureBytes(name));

    const Outcome o = RunProgram(run, "zivivev-capture", CaptureArguments);
    ExpectCleanEnding(o, {"picture.png"});
    EXPECT_TRUE(o.ExitedWith(0)) << o.Describe();
    // Unlike a bad model, a bad texture is passed over in silence: the exit code is 0 and the
    // program prints no line of its own.
    EXPECT_TRUE(zvrun::LinesStartingWith(o.Err, "zivivev").empty()) << o.Err;
    EXPECT_GT(JsonNumber(o.Out, "quad_invocations"), 0) << "the model is not drawn: " << o.Out;
}

INSTANTIATE_TEST_SUITE_P(Damage, TextureFile, ::testing::ValuesIn(TextureCases),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
