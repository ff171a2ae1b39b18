// Arbitrary files through the isolated assimp import (the first byte picks
// the format's extension): whatever the importer does in its child process,
// the converter gets a sound model or a one-line error, never a signal or a
// hang (a second at most: these files are small). The same bytes also go
// straight to the decoder of the child's message, which must refuse anything
// that does not add up.
#include "tools/sdkmesh-convert/assimp_import.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const char* const Extensions[] = {"glb", "gltf", "ply", "stl", "fbx",
                                  "dae", "3ds",  "off", "x",   "ase"};

// A folder of its own, removed at exit (kept alive until then).
const std::string& Folder() {
    static const std::string* folder = [] {
        auto* f = new std::string(
            (std::filesystem::temp_directory_path() / "zv-fuzz-import-XXXXXX").string());
        if (!mkdtemp(f->data())) std::abort();
        std::atexit([] { std::filesystem::remove_all(Folder()); });
        return f;
    }();
    return *folder;
}

void CheckModel(const objconvert::ObjModel& model) {
    if (model.Indices.size() % 3 != 0) __builtin_trap();
    for (uint32_t i : model.Indices)
        if (i >= model.Vertices.size()) __builtin_trap();
    uint64_t next = 0;
    for (const objconvert::SubsetInfo& s : model.Subsets) {
        if (s.FirstIndex != next || s.IndexCount % 3 != 0) __builtin_trap();
        if (s.Material >= int(model.Materials.size())) __builtin_trap();
        next += s.IndexCount;
    }
    if (next != model.Indices.size()) __builtin_trap();
    for (const objconvert::MaterialInfo& m : model.Materials)
        if (m.EmbeddedTexture >= int(model.Textures.size())) __builtin_trap();
    for (const objconvert::Vertex& v : model.Vertices)
        for (float c : v.Position)
            if (!std::isfinite(c)) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    objconvert::ObjModel model;
    objconvert::ImportReport report;
    std::string error;
    if (objconvert::DecodeMessage(std::vector<uint8_t>(data, data + size), model, report, error))
        CheckModel(model);
    else if (error.empty() || error.find('\n') != std::string::npos)
        __builtin_trap();
    if (size == 0) return 0;

    const std::string path =
        Folder() + "/in." + Extensions[data[0] % (sizeof Extensions / sizeof Extensions[0])];
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    if (objconvert::ImportIsolated(path, model, report, error, 1'000)) {
        if (model.Indices.empty()) __builtin_trap();
        CheckModel(model);
    } else if (error.rfind(path + ": ", 0) != 0 || error.find('\n') != std::string::npos) {
        __builtin_trap();
    }
    std::remove(path.c_str());
    return 0;
}
