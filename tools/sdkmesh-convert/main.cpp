// sdkmesh-convert: Wavefront OBJ to an SDKMESH file the program loads.
#include "tools/sdkmesh-convert/obj_model.h"
#include "tools/simplify/simplify.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const char* const Usage =
    "usage: sdkmesh-convert [options] INPUT.obj OUTPUT.sdkmesh\n"
    "\n"
    "Converts a Wavefront OBJ model (positions, texture coordinates, faces of any\n"
    "size, groups and objects as subsets, usemtl materials with map_Kd textures from\n"
    "mtllib files) into an SDKMESH file with one mesh, one frame and 20-byte vertices\n"
    "(position float3, texture coordinate float2). The right-handed OBJ model is\n"
    "mirrored in z into the left-handed frame, front faces clockwise.\n"
    "\n"
    "options:\n"
    "  --rotate-y DEG   turn the model about the vertical axis (after mirroring)\n"
    "  --rotate-x DEG   then turn it about the x axis\n"
    "  --fit SIZE       centre the model at the origin and scale its largest\n"
    "                   extent to SIZE\n"
    "  --help           show this text\n";

bool ParseNumber(const char* text, float& value) {
    errno = 0;
    char* end = nullptr;
    value = std::strtof(text, &end);
    return end != text && *end == 0 && errno != ERANGE && std::isfinite(value);
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "sdkmesh-convert: %s\n", message.c_str());
    return 1;
}

// Simplifies each subset and drops the vertices no triangle uses any more.
bool Simplify(objconvert::ObjModel& model, float ratio, std::string& error) {
    std::vector<zvsimplify::Subset> subsets;
    for (const objconvert::SubsetInfo& s : model.Subsets)
        subsets.push_back({s.FirstIndex, s.IndexCount});
    const zvsimplify::Mesh mesh{model.Vertices.empty() ? nullptr : model.Vertices[0].Position,
                                model.Vertices.size(), sizeof(objconvert::Vertex)};
    zvsimplify::Result result;
    if (!zvsimplify::Simplify(mesh, model.Indices, subsets, ratio, result, error)) return false;
    for (size_t i = 0; i < subsets.size(); ++i) {
        model.Subsets[i].FirstIndex = subsets[i].FirstIndex;
        model.Subsets[i].IndexCount = subsets[i].IndexCount;
    }
    std::vector<uint32_t> kept;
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
    float rotateY = 0, rotateX = 0, fit = 0, simplify = 1;
    std::string input, output;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg == "--rotate-y" || arg == "--rotate-x" || arg == "--fit" || arg == "--simplify") {
            if (i + 1 >= argc) return Fail(arg + " needs a value");
            float value;
            if (!ParseNumber(argv[++i], value))
                return Fail(arg + ": '" + argv[i] + "' is not a number");
            if (arg == "--fit" && value <= 0) return Fail("--fit needs a size above 0");
            if (arg == "--simplify" && !(value > 0 && value <= 1))
                return Fail("--simplify needs a ratio above 0 and at most 1");
            (arg == "--rotate-y"   ? rotateY
             : arg == "--rotate-x" ? rotateX
             : arg == "--fit"      ? fit
                                   : simplify) = value;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return Fail("unknown option '" + arg + "' (see --help)");
        } else if (input.empty()) {
            input = arg;
        } else if (output.empty()) {
            output = arg;
        } else {
            return Fail("too many arguments (see --help)");
        }
    }
    if (output.empty()) return Fail("needs an input and an output file (see --help)");

    objconvert::ObjModel model;
    std::string error;
    if (!objconvert::ReadObj(input, model, error)) return Fail(error);
    objconvert::TransformModel(model, rotateY, rotateX, fit);
    if (simplify < 1 && !Simplify(model, simplify, error)) return Fail(input + ": " + error);
    const std::string meshName = std::filesystem::path(input).stem().string();
    if (!objconvert::WriteSdkMeshFile(model, meshName, output, error)) return Fail(error);
    std::printf("%s: %zu vertices, %zu triangles, %zu subsets, %zu materials\n", output.c_str(),
                model.Vertices.size(), model.Indices.size() / 3, model.Subsets.size(),
                model.Materials.size());
    return 0;
}
