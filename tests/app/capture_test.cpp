// zivivev-capture: options, the picture and the statistics of a real run in a
// copy of the run folder, with a model of our own as hebe.sdkmesh.
#include "tests/mesh/gltf_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/sdkmesh_writer.h"

#include "tools/json/json_text.h"

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <sys/wait.h>

using namespace zvrun;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs the command-line tools as child processes in copies of the run folder and judges them from
// outside, by exit status, standard output, standard error and the files they leave. A test
// prepares a RunCopy, Capture runs zivivev-capture there and returns a CaptureRun, and the helpers
// then take numbers from its JSON or pixels from its PNG. Status stays -1 when the tool did not
// exit by itself, which matches none of the expected codes. The rendered counts are checked
// against each other, against other formats of the same model and against the results of
// zivivev-reference.
struct CaptureRun {
    int Status = -1;
    std::string Out, Err;
};

// Waits up to two minutes and reads both streams after the wait. A timeout or a signal is recorded
// as a test failure here and also leaves Status at -1, so a caller that asserts on Status stops
// there.
CaptureRun Capture(const RunCopy& run, const std::vector<std::string>& arguments) {
    Child child(run.Path(), run.Path() / "zivivev-capture", arguments);
    CaptureRun result;
    const std::optional<int> status = child.Wait(120s);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so cannot be
    // used in a function that returns one.
    EXPECT_TRUE(status.has_value()) << "zivivev-capture still running";
    if (status) {
        EXPECT_TRUE(WIFEXITED(*status)) << "ended by a signal";
        result.Status = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
    result.Out = child.Stdout();
    result.Err = child.Stderr();
    return result;
}

// Text that does not parse becomes a default-constructed value instead of an error, so the mistake
// shows up in the caller as an absent field or an empty counter list.
zvjson::Json Parsed(const std::string& json) {
    zvjson::Json value;
    std::string error;
    return zvjson::Parse(json, value, error) ? value : zvjson::Json();
}

// A number field of the capture's JSON object; NaN if absent.
double Field(const std::string& json, const std::string& name) {
    // NaN is unequal to everything, itself included, and fails the ordered comparisons too. A
    // missing field therefore cannot satisfy a check, even when two runs that both lack it are
    // compared.
    return zvjson::NumberOf(zvjson::Member(Parsed(json), name.c_str())).value_or(std::nan(""));
}

// Gives an empty list when the member is missing or is no array, which is why tests check for a
// size of 4 before they index the result.
std::vector<long> Counters(const std::string& json) {
    const zvjson::Json counters = zvjson::Member(Parsed(json), "counters");
    return counters.is_array() ? counters.get<std::vector<long>>() : std::vector<long>{};
}

// Four bytes per pixel, row after row from the top, so pixel (x, y) starts at byte (y * Width + x)
// * 4.
struct Picture {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Rgba;
};

// Asks for four channels whatever the file holds, which keeps the pixel arithmetic the same for
// every picture. If decoding fails, Rgba stays empty, so tests check the size before they read
// pixels.
Picture LoadPng(const std::filesystem::path& file) {
    Picture p;
    int channels = 0;
    stbi_uc* data = stbi_load(file.c_str(), &p.Width, &p.Height, &channels, 4);
    if (data) {
        // The cast comes first so that the product is computed in size_t rather than int. The
        // pixels are copied because stb's buffer has to be released with its own function.
        p.Rgba.assign(data, data + static_cast<size_t>(p.Width) * p.Height * 4);
        stbi_image_free(data);
    }
    return p;
}

} // namespace

// A rejected command line must exit with 2, say one line under the tool's name, print nothing on
// standard output and leave the folder untouched.
TEST(CaptureTool, BadOptionsExitNonZeroWithOneLine) {
    RunCopy run;
    // The first case spells out its type because the element type of the braced list is deduced
    // from it; the other cases then convert to that type.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--size", "12"},
                                                      {"--size", "0x10"},
                                                      {"--frames", "0"},
                                                      {"--frames"},
                                                      {"--drag", "1,2,3"},
                                                      {"--wheel", "x"},
                                                      {"--bogus"},
                                                      {"--up", "x"},
                                                      {"--msaa", "8"},
                                                      {"--shading", "quad"},
                                                      // one sample is shaded per pixel
                                                      {"--shading", "sample"},
                                                      // a forgotten value: the next option
                                                      // is not taken for it
                                                      {"--out", "--json"},
                                                      {"--size", "--frames", "2"}}) {
        // Taken afresh for each case, so that a file written by one command line is not blamed on
        // the next.
        const std::set<std::string> before = run.Files();
        const CaptureRun r = Capture(run, arguments);
        EXPECT_EQ(r.Status, 2) << arguments[0];
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // test for a prefix.
        EXPECT_EQ(r.Err.rfind("zivivev-capture: ", 0), 0u) << r.Err;
        EXPECT_TRUE(r.Out.empty());
        EXPECT_EQ(run.Files(), before) << "a file was written";
    }
    // Asking for help is not an error: it exits with 0 and answers on standard output, including
    // the meaning of exit status 3.
    const CaptureRun help = Capture(run, {"--help"});
    EXPECT_EQ(help.Status, 0);
    EXPECT_NE(help.Out.find("--size WxH"), std::string::npos);
    EXPECT_NE(help.Out.find("3 the picture and statistics are written, but the model was not"),
              std::string::npos)
        << help.Out;
}

TEST(CaptureTool, WritesThePictureAndConsistentStatistics) {
    RunCopy run;
    run.Write("hebe.sdkmesh", sdkmeshtest::SquareModelBytes());
    const CaptureRun r =
        Capture(run, {"--size", "256x192", "--frames", "3", "--json", "--out", "a.png"});
    // Asserted, not expected, since the fields below mean nothing if the run failed.
    ASSERT_EQ(r.Status, 0) << r.Err;

    EXPECT_NE(r.Out.find("\"model_loaded\": true"), std::string::npos) << r.Out;
    EXPECT_EQ(Field(r.Out, "width"), 256);
    EXPECT_EQ(Field(r.Out, "height"), 192);
    EXPECT_EQ(Field(r.Out, "frames"), 3);
    const std::vector<long> c = Counters(r.Out);
    ASSERT_EQ(c.size(), 4u) << r.Out;
    // Counter i holds the quads with i + 1 live pixels. With counters 10, 20, 30 and 40 there are
    // 100 invocations and 10 + 40 + 90 + 160 = 300 live pixels.
    const long invocations = c[0] + c[1] + c[2] + c[3];
    const long live = c[0] + 2 * c[1] + 3 * c[2] + 4 * c[3];
    EXPECT_GT(invocations, 0) << "the square was not drawn: " << r.Out;
    EXPECT_EQ(Field(r.Out, "quad_invocations"), invocations);
    EXPECT_EQ(Field(r.Out, "live_pixels"), live);
    // A quad shades four pixels whether they are live or not, so 300 live pixels in 100 quads give
    // 300 / 400 = 0.75. Overshading is the reciprocal, about 1.333. The tolerance allows for
    // decimals lost in printing.
    EXPECT_NEAR(Field(r.Out, "quad_efficiency"), live / (4.0 * invocations), 1e-5);
    EXPECT_NEAR(Field(r.Out, "overshading"), 4.0 * invocations / live, 1e-5);
    EXPECT_GT(Field(r.Out, "frame_ms"), 0.0);

    const Picture p = LoadPng(run.Path() / "a.png");
    // The size is asserted before any pixel is read, because the lookup below does no bounds check
    // of its own.
    ASSERT_EQ(p.Width, 256);
    ASSERT_EQ(p.Height, 192);
    // The square is drawn in the middle: the centre differs from a corner.
    auto pixel = [&](int x, int y) {
        const uint8_t* q = &p.Rgba[(static_cast<size_t>(y) * p.Width + x) * 4];
        // Red, green and blue are packed into one number for comparison; alpha is left out.
        return uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16;
    };
    EXPECT_NE(pixel(128, 96), pixel(2, 2));
}

TEST(CaptureTool, ScriptedDragAndWheelChangeTheView) {
    RunCopy run;
    run.Write("hebe.sdkmesh", sdkmeshtest::SquareModelBytes());
    // The three runs share model and size, so a difference in live pixels comes from the drag or
    // the wheel alone.
    const CaptureRun still = Capture(run, {"--size", "128x128", "--json"});
    const CaptureRun dragged =
        Capture(run, {"--size", "128x128", "--json", "--drag", "64,64,100,64"});
    const CaptureRun zoomed = Capture(run, {"--size", "128x128", "--json", "--wheel", "5"});
    ASSERT_EQ(still.Status, 0) << still.Err;
    ASSERT_EQ(dragged.Status, 0) << dragged.Err;
    ASSERT_EQ(zoomed.Status, 0) << zoomed.Err;
    const double base = Field(still.Out, "live_pixels");
    // With nothing drawn in the still view, the comparisons below would say nothing about the
    // camera.
    EXPECT_GT(base, 0);
    // Orbiting turns the square away: fewer pixels. Zooming in: more.
    EXPECT_LT(Field(dragged.Out, "live_pixels"), base) << dragged.Out;
    EXPECT_GT(Field(zoomed.Out, "live_pixels"), base) << zoomed.Out;
}

// Without the effect file the first shader cannot be compiled. The HRESULT is the Win32 "file not
// found" error, and the exit status is 1, apart from the 2 of bad options and the 3 of a model
// that did not load.
TEST(CaptureTool, StartUpFailureExitsNonZeroWithTheReason) {
    RunCopy run;
    std::filesystem::remove(run.Path() / "Zivivev.fx");
    const CaptureRun r = Capture(run, {"--json"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("zivivev-capture: start-up failed: compiling SceneVS (vs_5_0) from "
                         "Zivivev.fx: HRESULT 0x80070002"),
              std::string::npos)
        << r.Err;
    // No JSON is printed for a run that never rendered, so a script cannot take it for a result.
    EXPECT_TRUE(r.Out.empty());
}

namespace {

// A tilted square in OBJ and in GLB (the same positions, faces and winding).
const char* const TiltedObj = "v -1 -1 0\nv 1 -1 0.5\nv -1 1 0\nv 1 1 0.5\nf 1 2 3\nf 2 4 3\n";

// Builds the binary twin of TiltedObj. OBJ counts vertices from 1 and glTF from 0, so the faces 1
// 2 3 and 2 4 3 become 0 1 2 and 1 3 2.
std::string TiltedGlb() {
    std::vector<uint8_t> bin;
    // Four positions of three floats take 48 bytes and six 16-bit indices take 12. The JSON below
    // repeats these figures as byteOffset 48 and byteLength 60, so both must change together.
    for (float c : {-1.f, -1.f, 0.f, 1.f, -1.f, 0.5f, -1.f, 1.f, 0.f, 1.f, 1.f, 0.5f})
        meshtest::Append(bin, c);
    for (uint16_t i : {0, 1, 2, 1, 3, 2})
        meshtest::Append(bin, i);
    // glTF requires min and max on the position accessor, so they have to follow the coordinates
    // if the square is changed.
    const std::string json =
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
        R"("buffers":[{"byteLength":60}],"bufferViews":[{"buffer":0,"byteLength":48},)"
        R"({"buffer":0,"byteOffset":48,"byteLength":12}],"accessors":[{"bufferView":0,)"
        R"("componentType":5126,"count":4,"type":"VEC3","min":[-1,-1,0],"max":[1,1,0.5]},)"
        R"({"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"}]})";
    const std::vector<uint8_t> glb = meshtest::Glb(json, bin);
    // RunCopy::Write is given its contents as a string, so the bytes are repacked without being
    // altered.
    return std::string(glb.begin(), glb.end());
}

} // namespace

// Draws one surface from OBJ, GLB and .sdkmesh and on the CPU, and wants identical counters
// throughout. The comparison is exact, so a change of winding, scale or rasterisation in one path
// shows up even if it moves a single quad between counters.
TEST(CaptureTool, ModelOptionDrawsAnyFormatAsTheCpuReferenceDoes) {
    RunCopy run;
    run.Write("tilted.obj", TiltedObj);
    run.Write("tilted.glb", TiltedGlb());
    const CaptureRun obj = Capture(run, {"--size", "128x96", "--json", "--model", "tilted.obj"});
    const CaptureRun glb = Capture(run, {"--size", "128x96", "--json", "--model", "tilted.glb"});
    ASSERT_EQ(obj.Status, 0) << obj.Err;
    ASSERT_EQ(glb.Status, 0) << glb.Err;
    const std::vector<long> counters = Counters(obj.Out);
    ASSERT_EQ(counters.size(), 4u) << obj.Out;
    // The last counter holds fully covered quads. Requiring more than 100 keeps the equalities
    // below from passing on a picture that is empty or nearly so.
    EXPECT_GT(counters[3], 100) << "the square was not drawn: " << obj.Out;
    EXPECT_EQ(Counters(glb.Out), counters) << glb.Out;
    // --up reaches the conversion: stood on its z axis the square is seen
    // nearly edge-on.
    const CaptureRun turned =
        Capture(run, {"--size", "128x96", "--json", "--model", "tilted.obj", "--up", "z"});
    ASSERT_EQ(turned.Status, 0) << turned.Err;
    // The size is checked again because the next line reads the fourth element.
    ASSERT_EQ(Counters(turned.Out).size(), 4u) << turned.Out;
    EXPECT_LT(Counters(turned.Out)[3], counters[3] / 2) << turned.Out;

    // The CPU reference on the same conversion (the default fit), and the
    // .sdkmesh itself given to --model.
    Child convert(run.Path(), run.Path() / "sdkmesh-convert",
                  {"--fit", "9", "tilted.glb", "tilted.sdkmesh"});
    // Compares the raw wait status: 0 means a normal exit with code 0, while an empty optional
    // means the time ran out. The converter has to finish here because the runs below read the
    // file it writes.
    ASSERT_EQ(convert.Wait(60s), std::optional<int>(0)) << convert.Stderr();
    Child reference(run.Path(), run.Path() / "zivivev-reference",
                    {"--size", "128x96", "tilted.sdkmesh"});
    ASSERT_EQ(reference.Wait(60s), std::optional<int>(0)) << reference.Stderr();
    // The reference prints its counters under the same JSON name, so the same helper reads them.
    EXPECT_EQ(Counters(reference.Stdout()), counters) << reference.Stdout();
    const CaptureRun direct =
        Capture(run, {"--size", "128x96", "--json", "--model", "tilted.sdkmesh"});
    ASSERT_EQ(direct.Status, 0) << direct.Err;
    EXPECT_EQ(Counters(direct.Out), counters);
    // The triangle figures are the converted model's, although its
    // temporary folder goes once it is loaded.
    EXPECT_GT(Field(direct.Out, "front_triangles"), 0) << direct.Out;
    for (const CaptureRun* converted : {&obj, &glb}) {
        // Exact equality is possible because the figures being compared describe the same
        // geometry. An absent field would be NaN and fail.
        EXPECT_EQ(Field(converted->Out, "front_triangles"), Field(direct.Out, "front_triangles"))
            << converted->Out;
        EXPECT_EQ(Field(converted->Out, "mean_triangle_area"),
                  Field(direct.Out, "mean_triangle_area"))
            << converted->Out;
    }
}

// Compares GPU and CPU at four samples, once shading per pixel and once per sample. Both sides
// read a single converted file, so a mismatch cannot come from two different conversions.
TEST(CaptureTool, FourSamplesPerPixelAndPerSampleMatchTheCpuReference) {
    RunCopy run;
    run.Write("tilted.obj", TiltedObj);
    Child convert(run.Path(), run.Path() / "sdkmesh-convert",
                  {"--fit", "9", "tilted.obj", "tilted.sdkmesh"});
    ASSERT_EQ(convert.Wait(60s), std::optional<int>(0)) << convert.Stderr();
    for (const char* shading : {"pixel", "sample"}) {
        const CaptureRun gpu =
            Capture(run, {"--size", "128x96", "--json", "--model", "tilted.sdkmesh", "--msaa", "4",
                          "--shading", shading});
        ASSERT_EQ(gpu.Status, 0) << gpu.Err;
        Child reference(
            run.Path(), run.Path() / "zivivev-reference",
            {"--size", "128x96", "--msaa", "4", "--shading", shading, "tilted.sdkmesh"});
        ASSERT_EQ(reference.Wait(60s), std::optional<int>(0)) << reference.Stderr();
        const std::string cpu = reference.Stdout();
        EXPECT_EQ(Counters(gpu.Out), Counters(cpu)) << shading;
        // Guards the equality below against two runs that agree on having drawn nothing.
        EXPECT_GT(Field(gpu.Out, "live_samples"), 0) << gpu.Out;
        EXPECT_EQ(Field(gpu.Out, "live_samples"), Field(cpu, "live_samples")) << shading;
        EXPECT_EQ(Field(gpu.Out, "msaa"), 4);
        // Searched as text because this field is a string, and Field returns numbers.
        EXPECT_NE(gpu.Out.find(std::string("\"shading\": \"") + shading + "\""), std::string::npos);
        // Shading per pixel, one lane can serve four samples; per sample, it serves one. For 1200
        // live samples, 100 quads per pixel give 1200 / (4 * 4 * 100) = 0.75, and 400 quads per
        // sample give 1200 / (4 * 1 * 400) = 0.75 as well.
        const double perLane = std::string(shading) == "pixel" ? 4.0 : 1.0;
        EXPECT_NEAR(Field(gpu.Out, "sample_efficiency"),
                    Field(gpu.Out, "live_samples") /
                        (4.0 * perLane * Field(gpu.Out, "quad_invocations")),
                    1e-5);
    }
    // One sample: the samples are the live pixels, the efficiencies one.
    const CaptureRun one =
        Capture(run, {"--size", "128x96", "--json", "--model", "tilted.sdkmesh"});
    ASSERT_EQ(one.Status, 0) << one.Err;
    EXPECT_EQ(Field(one.Out, "live_samples"), Field(one.Out, "live_pixels"));
    EXPECT_EQ(Field(one.Out, "sample_efficiency"), Field(one.Out, "quad_efficiency"));
}

TEST(CaptureTool, ABadModelGivesOneLineNamingIt) {
    RunCopy run;
    // Starts with the four magic bytes of a binary glTF file, but no valid header follows them.
    run.Write("broken.glb", "glTF not really");
    run.Write("model.xyz", "x");
    // A folder with a known model extension, so the name by itself would be acceptable.
    std::filesystem::create_directories(run.Path() / "folder.obj");
    const struct {
        const char* File;
        const char* Reason;
    } cases[] = {{"broken.glb", "broken.glb: assimp cannot read it"},
                 {"model.xyz", "model.xyz: unknown model format"},
                 {"folder.obj", "folder.obj: is a folder"},
                 {"none.ply", "none.ply: no such file"}};
    for (const auto& c : cases) {
        const CaptureRun r = Capture(run, {"--json", "--model", c.File});
        EXPECT_EQ(r.Status, 1) << c.File;
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
        // Only the start of the line is fixed, so further detail may follow the reason. The file
        // must be named as it was given on the command line.
        EXPECT_EQ(r.Err.rfind(std::string("zivivev-capture: ") + c.Reason, 0), 0u) << r.Err;
        EXPECT_TRUE(r.Out.empty());
    }

    // An .sdkmesh that does not load is named as given, not as the default model.
    run.Write("junk.sdkmesh", "not a model");
    const CaptureRun junk = Capture(run, {"--json", "--model", "junk.sdkmesh"});
    // Status 3 where the cases above give 1: per the help text, 3 means that the picture and
    // statistics were written although the model was not loaded.
    EXPECT_EQ(junk.Status, 3);
    EXPECT_NE(junk.Err.find("junk.sdkmesh not loaded"), std::string::npos) << junk.Err;
    EXPECT_EQ(junk.Err.find("hebe.sdkmesh"), std::string::npos) << junk.Err;
}

// Follows a textured model from staging to drawing: the texture must keep its path relative to the
// model, and the staged folder must serve as a run folder once the effect is added.
TEST(PrepareTool, StagesAModelWithItsTexturesForTheProgram) {
    RunCopy run;
    // A glTF naming a texture in a folder beside it.
    std::string glb = TiltedGlb();
    // A GLB file has a 12-byte header, then the JSON chunk: its length at byte 12, its type at 16
    // and its text from 20.
    const uint32_t jsonLength = *reinterpret_cast<const uint32_t*>(glb.data() + 12);
    std::string json = glb.substr(20, jsonLength);
    // The 11 characters replaced are exactly the "indices":1 member, which is put back with a
    // material index beside it.
    json.replace(json.find(R"("indices":1)"), 11, R"("indices":1,"material":0)");
    json.pop_back(); // the closing brace (JSON padding is trailing blanks)
    while (json.back() == ' ')
        json.pop_back();
    json.pop_back();
    // The references form a chain: material 0 uses texture 0, which uses image 0, which names
    // pics/skin.png. The last brace closes the root object again.
    json += R"(,"images":[{"uri":"pics/skin.png"}],"textures":[{"source":0}],)"
            R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}]})";
    // Skips the 8 bytes of length and type that head the binary chunk.
    const std::string bin = glb.substr(20 + jsonLength + 8);
    const std::vector<uint8_t> binBytes(bin.begin(), bin.end());
    // The container is built anew because the JSON has grown and the lengths in the chunk headers
    // have to match it.
    const std::vector<uint8_t> textured = meshtest::Glb(json, binBytes);
    std::filesystem::create_directories(run.Path() / "source" / "pics");
    run.Write("source/textured.glb", std::string(textured.begin(), textured.end()));
    // Not a real picture: the test wants these bytes copied as they are, so their contents need
    // not decode.
    run.Write("source/pics/skin.png", "png bytes");

    Child prepare(run.Path(), run.Path() / "zivivev-prepare",
                  {"source/textured.glb", "staged", "--simplify", "0.5"});
    ASSERT_EQ(prepare.Wait(60s), std::optional<int>(0)) << prepare.Stderr();
    // The square has two triangles, so the count before simplifying is known; the count after it
    // is left open.
    EXPECT_NE(prepare.Stdout().find("simplified: 2 -> "), std::string::npos) << prepare.Stdout();
    // The texture lands below the model in the same subfolder, so the relative path inside the
    // model still leads to it.
    EXPECT_EQ(run.Read("staged/media/pics/skin.png"), "png bytes");
    EXPECT_FALSE(run.Read("staged/media/hebe.sdkmesh").empty());
    // The staged .sdkmesh is itself a model: staged again, as it is.
    Child again(run.Path(), run.Path() / "zivivev-prepare", {"staged/media/hebe.sdkmesh", "again"});
    ASSERT_EQ(again.Wait(60s), std::optional<int>(0)) << again.Stderr();
    // Staging a model that is already in the program's format must be a plain copy, byte for byte,
    // and its texture must come along.
    EXPECT_EQ(run.Read("again/media/hebe.sdkmesh"), run.Read("staged/media/hebe.sdkmesh"));
    EXPECT_EQ(run.Read("again/media/pics/skin.png"), "png bytes");
    // The capture run in the staged folder draws it.
    std::filesystem::copy_file(run.Path() / "Zivivev.fx", run.Path() / "staged" / "Zivivev.fx");
    // The program file comes from the run folder while the working directory is the staged one, so
    // the model and the effect are found there.
    Child capture(run.Path() / "staged", run.Path() / "zivivev-capture",
                  {"--size", "64x64", "--json"});
    ASSERT_EQ(capture.Wait(60s), std::optional<int>(0)) << capture.Stderr();
    EXPECT_GT(Field(capture.Stdout(), "quad_invocations"), 0) << capture.Stdout();
}

TEST(CaptureTool, AFailedPictureWriteIsAFailureAndLeavesNoPartialFile) {
    RunCopy run;
    // A full device, and a write cut short by the file size limit (its
    // signal ignored, so that the write itself fails).
    run.Write("a.png", "the previous picture");
    const std::set<std::string> before = run.Files();
    // The first case fails on a device that refuses every write, the second partway through a
    // file. In the second, exec makes the tool take the shell's place, so the status is its own,
    // and a signal ignored by the shell stays ignored across it.
    struct Case {
        std::string Program;
        std::vector<std::string> Arguments;
        std::string Line;
    } cases[] = {
        {"zivivev-capture",
         {"--size", "64x64", "--json", "--out", "/dev/full"},
         "zivivev-capture: cannot write /dev/full: No space left on device\n"},
        {"/bin/sh",
         {"-c", "trap '' XFSZ; ulimit -f 4; exec ./zivivev-capture --size 256x256 --json --out "
                "a.png"},
         "zivivev-capture: cannot write a.png: File too large\n"},
    };
    for (const Case& c : cases) {
        // No shader cache: its writes would meet the same limit.
        Child child(run.Path(), c.Program[0] == '/' ? fs::path(c.Program) : run.Path() / c.Program,
                    c.Arguments, {"ZIVIVEV_SHADER_CACHE=0"});
        const std::optional<int> status = child.Wait(120s);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeStatus(status);
        // The whole of standard error is compared, newline included, so a second message would
        // fail the test.
        EXPECT_EQ(child.Stderr(), c.Line);
        EXPECT_TRUE(child.Stdout().empty()) << "statistics of a failed run: " << child.Stdout();
        // The old picture must survive a failed write, which rules out writing over it in place.
        EXPECT_EQ(run.Read("a.png"), "the previous picture");
        EXPECT_EQ(run.Files(), before) << "a temporary file was left behind";
    }

    // The same write without the limit replaces the picture with a whole PNG.
    const CaptureRun r = Capture(run, {"--size", "256x256", "--out", "a.png"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::string png = run.Read("a.png");
    // Makes sure that the subtraction in the next line cannot wrap around on a short file.
    ASSERT_GT(png.size(), 12u);
    // A PNG ends with an empty chunk of 12 bytes: length, type and checksum, 4 bytes each. The
    // type therefore starts 8 bytes from the end, and finding it shows that the file was written
    // to its end.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
    EXPECT_EQ(LoadPng(run.Path() / "a.png").Width, 256);
    EXPECT_EQ(run.Files(), before);
}

TEST(CaptureTool, WithoutTheModelWritesItsOutputAndExitsThree) {
    RunCopy run;
    run.Remove("media/hebe.sdkmesh");
    const CaptureRun r = Capture(run, {"--size", "64x64", "--json", "--out", "a.png"});
    EXPECT_EQ(r.Status, 3) << r.Err;
    EXPECT_NE(r.Out.find("\"model_loaded\": false"), std::string::npos) << r.Out;
    // Zero has to be reported as a number: a missing field would read as NaN and fail.
    EXPECT_EQ(Field(r.Out, "quad_invocations"), 0) << r.Out;
    // The picture is written even with no model to draw, at the size that was asked for.
    EXPECT_EQ(LoadPng(run.Path() / "a.png").Width, 64);
    EXPECT_NE(r.Err.find("zivivev: model hebe.sdkmesh not loaded: not found"), std::string::npos)
        << r.Err;
}

TEST(CaptureTool, AnEmptyPictureIsExplainedInOneLine) {
    RunCopy run;
    // A flat square in the plane y = 0, which holds the start view's eye:
    // seen edge-on, it covers nothing.
    auto vertices = sdkmeshtest::MakeVertices(
        {{-2.0f, 0.0f, -2.0f}, {-2.0f, 0.0f, 2.0f}, {2.0f, 0.0f, 2.0f}, {2.0f, 0.0f, -2.0f}});
    const std::vector<uint8_t> flat = sdkmeshtest::WriteSdkMesh(
        sdkmeshtest::SingleMeshModel(vertices, sdkmeshtest::MakeIndices16({0, 1, 2, 0, 2, 3})));
    run.Write("media/hebe.sdkmesh", std::string(flat.begin(), flat.end()));
    // The three figures add up to the number of triangles, since a triangle is counted under one
    // reason only. Here both fall under the first.
    const std::string reason =
        "nothing drawn: of 2 triangles, 2 face away or are seen edge-on, 0 lie outside the view "
        "and 0 cover no pixel centre";
    const CaptureRun r = Capture(run, {"--size", "64x64", "--json", "--bare", "bare.png"});
    // An empty picture of a model that loaded is a valid result, so the status is 0 and not 3.
    EXPECT_EQ(r.Status, 0) << r.Err;
    // The same sentence goes to standard error and into the JSON below, so its wording must change
    // in both places together.
    EXPECT_EQ(r.Err, "zivivev-capture: " + reason + "\n");
    EXPECT_NE(r.Out.find("\"bare_bounds\": null"), std::string::npos) << r.Out;
    EXPECT_FALSE(fs::exists(run.Path() / "bare.png")) << "nothing shaded, yet a bare picture";
    EXPECT_NE(
        r.Out.find("\"front_triangles\": 0, \"mean_triangle_area\": null, \"empty_reason\": \"" +
                   reason + "\""),
        std::string::npos)
        << r.Out;

    // The square seen from above: drawn, so no line and no reason.
    run.Write("media/hebe.sdkmesh", sdkmeshtest::SquareModelBytes());
    const CaptureRun drawn = Capture(run, {"--size", "64x64", "--json"});
    // Standard error must be completely silent once something is drawn.
    EXPECT_EQ(drawn.Err, "");
    EXPECT_NE(drawn.Out.find("\"front_triangles\": 2, \"mean_triangle_area\": "),
              std::string::npos);
    EXPECT_NE(drawn.Out.find("\"empty_reason\": null"), std::string::npos) << drawn.Out;
    EXPECT_GT(Field(drawn.Out, "startup_ms"), 0);
    EXPECT_GT(Field(drawn.Out, "first_frame_ms"), 0);
}

// Takes both pictures from a single run and compares them pixel by pixel, leaving out the areas
// covered by panels. It shows that the crop keeps the frame's colours, loses nothing shaded and
// reveals what the panels hide.
TEST(CaptureTool, TheBarePictureIsTheFrameWithoutItsPanelsCroppedToTheShadedQuads) {
    RunCopy run; // the bunny, near enough to reach under the statistics panel
    // At four samples the statistics panel has two more lines.
    const struct {
        std::vector<std::string> Mode;
        // The first row below the panel: 2 + 69 = 71 at one sample and 2 + 87 = 89 at four.
        int PanelHeight;
    } modes[] = {
        {{}, 71},
        {{"--msaa", "4"}, 89},
        {{"--msaa", "4", "--shading", "sample"}, 89},
    };
    for (const auto& mode : modes) {
        std::vector<std::string> args = {"--size", "512x400",  "--wheel", "4",       "--json",
                                         "--out",  "full.png", "--bare",  "bare.png"};
        args.insert(args.end(), mode.Mode.begin(), mode.Mode.end());
        const std::string name = mode.Mode.empty() ? "1x" : mode.Mode.back();
        const CaptureRun r = Capture(run, args);
        ASSERT_EQ(r.Status, 0) << name << r.Err;
        const zvjson::Json bounds = zvjson::Member(Parsed(r.Out), "bare_bounds");
        ASSERT_TRUE(bounds.is_array() && bounds.size() == 4) << r.Out;
        // The crop's left and top edges in the full frame, then its width and height. Pixel (x, y)
        // of the frame is pixel (x - x0, y - y0) of the bare picture.
        const int x0 = bounds[0], y0 = bounds[1], w = bounds[2], h = bounds[3];
        const Picture full = LoadPng(run.Path() / "full.png");
        const Picture bare = LoadPng(run.Path() / "bare.png");
        ASSERT_EQ(full.Width, 512);
        ASSERT_EQ(bare.Width, w);
        ASSERT_EQ(bare.Height, h);
        // Together with the next check this keeps the crop inside the frame, so the loops below
        // meet all of its pixels.
        ASSERT_LE(x0 + w, 512);
        ASSERT_LE(y0 + h, 400);
        // One pixel per unit at this size: the panel's 109 x 69 (87 at four
        // samples) at (2, 2), the legend's 100 x 38 at (2, 400 - 40).
        auto inPanel = [&](int x, int y) {
            // The limits are 2 + 109 = 111, 2 + 100 = 102 and 400 - 40 = 360. The thin strips
            // between panels and screen edge count as covered too, which merely leaves them out of
            // the comparison.
            return (x < 111 && y < mode.PanelHeight) || (x < 102 && y >= 360);
        };
        auto rgb = [](const Picture& p, int x, int y) {
            const uint8_t* q = &p.Rgba[(static_cast<size_t>(y) * p.Width + x) * 4];
            return uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16;
        };
        // The frame has 512 * 400 = 204800 pixels, so mismatches are tallied and checked once at
        // the end instead of failing pixel by pixel.
        long compared = 0, differing = 0, shadedOutside = 0, underPanel = 0;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 512; ++x) {
                const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
                if (inPanel(x, y)) {
                    // The bare picture is read only inside the crop, as && stops before the lookup
                    // elsewhere. The result adds 1 for a pixel that is not black.
                    underPanel += inside && rgb(bare, x - x0, y - y0) != 0;
                    continue;
                }
                if (!inside) {
                    // Beyond the crop and the panels the full frame must be black; a coloured
                    // pixel there was cut off.
                    shadedOutside += rgb(full, x, y) != 0;
                    continue;
                }
                ++compared;
                differing += rgb(full, x, y) != rgb(bare, x - x0, y - y0);
            }
        // An equality over few pixels would prove little, so the crop must leave more than 10000
        // of them to compare.
        EXPECT_GT(compared, 10000) << name;
        EXPECT_EQ(differing, 0) << name << ": the bare picture's colours are not the effect's";
        EXPECT_EQ(shadedOutside, 0) << name << ": the crop cuts off shaded quads";
        EXPECT_GT(underPanel, 0) << name << ": the bunny should show where the panel hides it";
        // A margin of black on every side that the screen leaves room for.
        for (int y = 0; y < h; ++y) {
            // A crop that begins at column 0 has no room for a margin on the left, so its first
            // column may be coloured. The right side is treated likewise when x0 + w reaches 512.
            if (x0 > 0) {
                EXPECT_EQ(rgb(bare, 0, y), 0u) << name;
            }
            if (x0 + w < 512) {
                EXPECT_EQ(rgb(bare, w - 1, y), 0u) << name;
            }
        }
    }
}
