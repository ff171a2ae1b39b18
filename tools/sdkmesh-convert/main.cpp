// sdkmesh-convert: a model file (OBJ through our own reader, every other
// format assimp reads through an isolated import) to an SDKMESH file the
// program loads.
#include "tools/cli/command_line.h"
#include "tools/sdkmesh-convert/assimp_import.h"
#include "tools/sdkmesh-convert/convert_options.h"
#include "tools/sdkmesh-convert/model_check.h"
#include "tools/sdkmesh-convert/conversion_report.h"
#include "tools/sdkmesh-convert/obj_model.h"
#include "tools/sdkmesh-convert/texture_check.h"
#include "tools/simplify/simplify.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Description appends the format list straight after this text, so it has to end with "Formats:"
// and a line break; without the break the first format would land on the same line.
const char* const Usage =
    "Converts a model into an SDKMESH file with one mesh, one frame and 20-byte\n"
    "vertices (position float3, texture coordinate float2), 32-bit indices when\n"
    "there are more than 65,536 vertices. The right-handed model is mirrored in z\n"
    "into the left-handed frame, front faces clockwise; texture coordinates get a\n"
    "top-left origin. Without --rotate-* and --fit positions are kept bit for bit.\n"
    "\n"
    "Wavefront OBJ (.obj) is read by the converter itself: positions, texture\n"
    "coordinates, faces of any size, groups and objects as subsets, usemtl\n"
    "materials with map_Kd textures from mtllib files.\n"
    "Every other format is imported through assimp in a child process (a crash or\n"
    "a hang of the importer fails the conversion): node transforms applied, points\n"
    "and lines dropped, one subset per mesh of the file (a mesh placed by several\n"
    "nodes once per node), each material with its diffuse or base-colour texture;\n"
    "textures stored inside the file are written beside the output as\n"
    "OUTPUT-N.png (or .jpg). Files the model names outside its own folder are\n"
    "refused. A file that declares its up axis (FBX, Collada) is stood upright.\n"
    "A texture that is missing, that the program cannot read or that leads out\n"
    "of the model's folder is named in a warning; the model is written without\n"
    "it. Formats:\n";

const char* const Footer =
    "The output and its textures are written under temporary names and put in\n"
    "place only when all of them are complete (removed on Ctrl-C). The result is\n"
    "checked first: no triangle, triangles all of zero area, indices past the\n"
    "vertices or numbers that are not finite fail the conversion.";

// The description with the format list, wrapped.
std::string Description() {
    // The list is wrapped word by word: a word joins the current line while the line, a space and
    // the word stay within 78 characters. A line of 74 takes a word of 3 (74 + 1 + 3 = 78), while
    // a word of 4 makes 79 and starts a new line, indented by two spaces.
    std::string text = Usage;
    std::string line = "  obj";
    const std::string formats = objconvert::ImportedFormats();
    size_t at = 0;
    while (at < formats.size()) {
        size_t end = formats.find(' ', at);
        if (end == std::string::npos) end = formats.size();
        const std::string word = formats.substr(at, end - at);
        if (line.size() + 1 + word.size() > 78) {
            text += line + "\n";
            line = "  " + word;
        } else {
            line += " " + word;
        }
        // Skips the space after the word. After the last word `end` is the string's size, so `at`
        // passes it and the loop stops.
        at = end + 1;
    }
    // The line still being filled has not been added to the text yet; without it the last formats
    // would be lost.
    return text + line;
}

// The --report file and what goes into it.
std::string reportPath;
// Filled step by step by main and Warn and read by Fail, so a failure reports whatever was known
// by then. An empty Source also tells Fail that no report may be written yet.
objconvert::ConversionReport report;

// A failure's report carries the error; when even that cannot be written,
// the one line printed stays the only one.
int Fail(const std::string& message) {
    std::fprintf(stderr, "sdkmesh-convert: %s\n", message.c_str());
    if (!reportPath.empty() && !report.Source.empty()) {
        // main sets Converted before the final write, so a write that fails arrives here with it
        // true and has to be reset.
        report.Converted = false;
        report.Error = message;
        const std::string json = objconvert::ReportJson(report);
        const std::vector<uint8_t> bytes(json.begin(), json.end());
        std::string ignored;
        objconvert::WriteFilesAtomically({{reportPath, &bytes}}, ignored);
    }
    return 1;
}

// Warnings are printed once the output is written: a failure stays one line.
void Warn(const std::string& input, const std::string& message) {
    // An empty message means there is nothing to warn about, which lets a caller pass a text on
    // without testing it first.
    if (!message.empty()) report.Warnings.push_back(input + ": " + message);
}

std::string Lower(std::string s) {
    // tolower is defined only for EOF and the values of an unsigned char, so a negative plain
    // char, as in a UTF-8 name, must not reach it directly.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// --alpha-test and --two-sided applied to what the file declares.
struct ModeOptions {
    enum { Auto, Off, Number } Alpha = Auto;
    float Cutoff = 0.5f;
    bool TwoSided = true;
};

// Off makes all materials opaque, blended ones too. A number sets the cutoff on every material but
// the mask only where the texture has alpha or the file already declared a mask: a Blend material
// whose texture has alpha becomes Mask, one without stays Blend. Auto changes neither.
void ApplyModes(objconvert::ObjModel& model, const ModeOptions& options) {
    using objconvert::AlphaMode;
    for (objconvert::MaterialInfo& m : model.Materials) {
        if (options.Alpha == ModeOptions::Off) {
            m.Alpha = AlphaMode::Opaque;
        } else if (options.Alpha == ModeOptions::Number) {
            if (m.TextureAlpha || m.Alpha == AlphaMode::Mask) m.Alpha = AlphaMode::Mask;
            m.AlphaCutoff = options.Cutoff;
        }
        // The option only takes back faces away: when it is true, a material the file declares
        // single-sided stays so.
        if (!options.TwoSided) m.TwoSided = false;
    }
}

// Simplifies each subset and drops the vertices no triangle uses any more.
bool Simplify(objconvert::ObjModel& model, float ratio, std::string& error) {
    std::vector<zvsimplify::Subset> subsets;
    for (const objconvert::SubsetInfo& s : model.Subsets)
        subsets.push_back({s.FirstIndex, s.IndexCount});
    // The pointer leads into model.Vertices, with a whole Vertex as the stride, so the array must
    // not be resized or replaced before the simplifier returns.
    const zvsimplify::Mesh mesh{model.Vertices.empty() ? nullptr : model.Vertices[0].Position,
                                model.Vertices.size(), sizeof(objconvert::Vertex)};
    zvsimplify::Result result;
    if (!zvsimplify::Simplify(mesh, model.Indices, subsets, ratio, result, error)) return false;
    // CheckModel would refuse the empty model later, but only with "no triangles"; testing here
    // lets the message name the option that caused it.
    if (result.TrianglesAfter == 0) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "--simplify %g leaves none of the %zu triangles (use a larger ratio)",
                      double(ratio), result.TrianglesBefore);
        error = text;
        return false;
    }
    // The simplifier works on its own list of runs, so the new ranges are copied back; otherwise
    // the model's subsets would still describe the old index list.
    for (size_t i = 0; i < subsets.size(); ++i) {
        model.Subsets[i].FirstIndex = subsets[i].FirstIndex;
        model.Subsets[i].IndexCount = subsets[i].IndexCount;
    }
    std::vector<uint32_t> kept;
    // kept[new] is the old number of a vertex: with kept = {0, 2, 5} the new vertex 1 is a copy of
    // the old vertex 2. From here on the indices use the new numbers, so the vertex array has to
    // be replaced before anything else reads the model.
    zvsimplify::CompactVertices(model.Indices, model.Vertices.size(), kept);
    std::vector<objconvert::Vertex> vertices(kept.size());
    for (size_t i = 0; i < kept.size(); ++i)
        vertices[i] = model.Vertices[kept[i]];
    model.Vertices = std::move(vertices);
    std::printf("simplified: %zu -> %zu triangles (%.1f %%), error %g (%g of the extent)\n",
                result.TrianglesBefore, result.TrianglesAfter,
                result.TrianglesBefore
                    ? 100.0 * double(result.TrianglesAfter) / double(result.TrianglesBefore)
                    : 100.0,
                double(result.AbsoluteError), double(result.RelativeError));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string input, output;
    objconvert::ConvertOptions options;
    CLI::App app(Description(), "sdkmesh-convert");
    zvcli::Configure(app, 19);
    app.add_option("INPUT", input, "the model")->type_name("");
    app.add_option("OUTPUT.sdkmesh", output, "the SDKMESH file written")->type_name("");
    objconvert::AddConvertOptions(app, options);
    app.footer(Footer);
    if (const std::optional<int> exit = zvcli::Parse(app, argc, argv)) return *exit;
    // INPUT is filled before OUTPUT, so this one test covers a command line with no names and one
    // with only the input.
    if (output.empty()) return zvcli::UsageError(app, "needs an input and an output file");
    reportPath = options.ReportPath;
    const float rotateY = options.RotateY, rotateX = options.RotateX, fit = options.Fit,
                simplify = options.Simplify, timeout = options.ImportTimeout;
    objconvert::ImportOptions importOptions;
    if (options.Up) importOptions.Up = options.Up;
    ModeOptions modes;
    // An empty value or "auto" leaves the mode at Auto. Anything else but "off" is taken as the
    // cutoff, so "0.3" gives Number with a Cutoff of 0.3.
    if (options.AlphaTest == "off") {
        modes.Alpha = ModeOptions::Off;
    } else if (!options.AlphaTest.empty() && options.AlphaTest != "auto") {
        modes.Alpha = ModeOptions::Number;
        modes.Cutoff = std::strtof(options.AlphaTest.c_str(), nullptr);
    }
    modes.TwoSided = options.TwoSided != "off";
    importOptions.TwoSidedSurfaces = modes.TwoSided;
    std::error_code ec;
    // Both paths are resolved before they are compared, so "out.sdkmesh" and "./out.sdkmesh" count
    // as one file even when it does not exist yet. Otherwise model and report would be put in
    // place under the same name.
    if (!reportPath.empty() && fs::weakly_canonical(fs::absolute(reportPath, ec), ec) ==
                                   fs::weakly_canonical(fs::absolute(output, ec), ec))
        return Fail("--report " + reportPath + ": is the output file");
    // Set only after the check above: while Source is empty Fail writes no report, which keeps an
    // error report from replacing the output file itself.
    report.Source = input;

    if (fs::is_directory(input, ec)) return Fail(input + ": is a folder, not a model file");
    if (fs::is_directory(output, ec)) return Fail(output + ": is a folder");
    const std::string extension = Lower(fs::path(input).extension().string());
    // substr(1) would throw on an empty string, hence the test. "Chair.OBJ" gives the extension
    // ".obj" and the format "obj".
    report.Format = extension.empty() ? "" : extension.substr(1);
    objconvert::ObjModel model;
    std::string error;
    if (extension == ".obj") {
        // OBJ texture names stay as written, found or not: they are taken
        // relative to the output, where a texture may still be put.
        if (fs::exists(input, ec) && !fs::is_regular_file(input, ec))
            return Fail(input + ": is not a regular file");
        // The reader fills report.Files directly, so a read that fails still leaves the files it
        // opened or missed for the report.
        if (!objconvert::ReadObj(input, model, error, &report.Files)) return Fail(error);
        // Done before TransformModel, so that --rotate-* and --fit work on the upright model.
        if (importOptions.Up == 'z') objconvert::TurnZUp(model);
        report.UpAxis = importOptions.Up == 'z' ? "z" : "y";
    } else if (objconvert::IsImportedFormat(extension)) {
        if (!fs::exists(input, ec)) return Fail(input + ": cannot open the file");
        if (!fs::is_regular_file(input, ec)) return Fail(input + ": is not a regular file");
        objconvert::ImportReport imported;
        const bool ok = objconvert::ImportIsolated(input, model, imported, error,
                                                   int(timeout * 1000), importOptions);
        // A crashed import names no files: the model's own is still known.
        report.Files = std::move(imported.Files);
        report.Files.AddRead(input);
        // The result is tested only now, so that the report Fail writes already lists the files.
        // Adding the input again does no harm, as AddRead keeps each path once.
        if (!ok) return Fail(error);
        report.UpAxis = std::string(1, imported.UpAxis);
        if (imported.Reimported)
            Warn(input, "assimp's flattening of the node graph crashed; imported again with the "
                        "node transforms applied here");
        if (imported.DroppedPoints || imported.DroppedLines)
            Warn(input, std::to_string(imported.DroppedPoints) + " points and " +
                            std::to_string(imported.DroppedLines) +
                            " lines dropped (only triangles are drawn)");
    } else {
        return Fail(input + ": unknown model format '" + extension +
                    "' (see --help for the formats)");
    }
    // Textures are looked for beside the model's file itself: a model reached
    // through a symbolic link names them from where it really is, as the
    // import reads its buffers from there.
    const fs::path folder = fs::weakly_canonical(fs::absolute(input, ec), ec).parent_path();
    const objconvert::TextureCheck textures =
        objconvert::CheckTextures(folder, model, extension == ".obj", &report.Files);
    report.TexturesFound = textures.Found;
    report.MissingTextures = textures.Missing;
    report.UnreadableTextures = textures.Unreadable;
    report.TexturesConverted = textures.Converted;
    Warn(input, objconvert::TextureWarning(textures));
    ApplyModes(model, modes);
    if (!objconvert::TransformModel(model, rotateY, rotateX, fit, error, &report.Scale))
        return Fail(input + ": " + error);
    // Comes after the transform, so the simplifier sees the positions at their final size. A ratio
    // of 1 or more skips the step and leaves vertices and indices untouched.
    if (simplify < 1 && !Simplify(model, simplify, error)) return Fail(input + ": " + error);

    std::vector<std::string> warnings;
    // Placed after the last step that changes vertices, indices or subsets, so it judges what will
    // really be written. The code below relies on it for whole triangles and valid indices.
    if (!objconvert::CheckModel(model, warnings, error)) return Fail(input + ": " + error);
    for (const std::string& w : warnings) Warn(input, w);

    // Textures from inside the model go beside the output, named after it.
    const fs::path out(output);
    std::vector<std::string> texturePaths;
    for (size_t t = 0; t < model.Textures.size(); ++t) {
        // For the output "out/chair.sdkmesh" a first texture of type png is named "chair-0.png"
        // and written to "out/chair-0.png".
        const std::string name =
            out.stem().string() + "-" + std::to_string(t) + "." + model.Textures[t].Extension;
        texturePaths.push_back((out.parent_path() / name).string());
        // The material gets the bare name, since texture and model share a folder. The loop goes
        // on after a match because several materials may use one texture; -1 matches none.
        for (objconvert::MaterialInfo& m : model.Materials)
            if (m.EmbeddedTexture == int(t)) m.DiffuseMap = name;
    }
    const std::string meshName = fs::path(input).stem().string();
    std::vector<uint8_t> bytes;
    // Builds the file in memory only; `bytes` reaches the disk in one batch with the textures and
    // the report.
    if (!objconvert::BuildSdkMesh(model, meshName, output, bytes, error)) return Fail(error);
    // Set before the write because the report belongs to the same batch as the model and must
    // already tell of success.
    report.Converted = true;
    report.Vertices = model.Vertices.size();
    report.Triangles = model.Indices.size() / 3;
    report.Subsets = model.Subsets.size();
    report.Materials = model.Materials.size();
    for (const objconvert::MaterialInfo& m : model.Materials) {
        // Each comparison adds 0 or 1: two Mask materials and one Blend add 2 to AlphaTested and 1
        // to SeeThrough. Counted after ApplyModes, the numbers describe the materials as written,
        // not as the file declared them.
        report.AlphaTested += m.Alpha == objconvert::AlphaMode::Mask;
        report.SeeThrough += m.Alpha == objconvert::AlphaMode::Blend;
        report.TwoSided += m.TwoSided;
    }
    // The report's text is fixed here, so every count and warning has to be in place before; a
    // later one would not reach the file.
    const std::string json = objconvert::ReportJson(report);
    const std::vector<uint8_t> reportBytes(json.begin(), json.end());
    // Each entry only points at its bytes, so model.Textures, `bytes` and reportBytes have to stay
    // alive and unchanged until the write returns.
    std::vector<objconvert::OutputFile> files;
    for (size_t t = 0; t < model.Textures.size(); ++t)
        files.push_back({texturePaths[t], &model.Textures[t].Bytes});
    files.push_back({output, &bytes});
    // The summary goes in place with the model, or not at all.
    if (!reportPath.empty()) files.push_back({reportPath, &reportBytes});
    if (!objconvert::WriteFilesAtomically(files, error)) return Fail(error);
    for (const std::string& warning : report.Warnings)
        std::fprintf(stderr, "sdkmesh-convert: warning: %s\n", warning.c_str());
    std::printf("%s: %zu vertices, %zu triangles, %zu subsets, %zu materials", output.c_str(),
                model.Vertices.size(), model.Indices.size() / 3, model.Subsets.size(),
                model.Materials.size());
    if (!model.Textures.empty())
        std::printf(", %zu textures written beside it", model.Textures.size());
    std::printf("\n");
    return 0;
}
