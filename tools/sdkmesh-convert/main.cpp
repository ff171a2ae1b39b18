// sdkmesh-convert: Wavefront OBJ to an SDKMESH file the program loads.
#include "tools/sdkmesh-convert/obj_model.h"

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

} // namespace

int main(int argc, char** argv) {
    float rotateY = 0, rotateX = 0, fit = 0;
    std::string input, output;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg == "--rotate-y" || arg == "--rotate-x" || arg == "--fit") {
            if (i + 1 >= argc) return Fail(arg + " needs a value");
            float value;
            if (!ParseNumber(argv[++i], value))
                return Fail(arg + ": '" + argv[i] + "' is not a number");
            if (arg == "--fit" && value <= 0) return Fail("--fit needs a size above 0");
            (arg == "--rotate-y" ? rotateY : arg == "--rotate-x" ? rotateX : fit) = value;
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
    const std::string meshName = std::filesystem::path(input).stem().string();
    if (!objconvert::WriteSdkMeshFile(model, meshName, output, error)) return Fail(error);
    std::printf("%s: %zu vertices, %zu triangles, %zu subsets, %zu materials\n", output.c_str(),
                model.Vertices.size(), model.Indices.size() / 3, model.Subsets.size(),
                model.Materials.size());
    return 0;
}
