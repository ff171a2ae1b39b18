// Arbitrary text through the converter's OBJ reader: it must fail cleanly or
// give a model whose indices, subsets and numbers all hold together.
#include "tools/sdkmesh-convert/obj_model.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// A file in a folder of its own, removed at exit (kept alive until then).
const std::string& InputPath() {
    static const std::string* path = [] {
        std::string folder =
            (std::filesystem::temp_directory_path() / "zv-fuzz-obj-XXXXXX").string();
        if (!mkdtemp(folder.data())) std::abort();
        std::atexit(
            [] { std::filesystem::remove_all(std::filesystem::path(InputPath()).parent_path()); });
        return new std::string(folder + "/in.obj");
    }();
    return *path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(InputPath().c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    objconvert::ObjModel model;
    std::string error;
    if (!objconvert::ReadObj(InputPath(), model, error)) {
        if (error.empty() || error.find('\n') != std::string::npos) __builtin_trap();
        return 0;
    }
    if (model.Indices.empty() || model.Indices.size() % 3 != 0) __builtin_trap();
    for (uint32_t i : model.Indices)
        if (i >= model.Vertices.size()) __builtin_trap();
    uint64_t next = 0;
    for (const objconvert::SubsetInfo& s : model.Subsets) {
        if (s.FirstIndex != next || s.IndexCount == 0 || s.IndexCount % 3 != 0) __builtin_trap();
        if (s.Material >= int(model.Materials.size())) __builtin_trap();
        next += s.IndexCount;
    }
    if (next != model.Indices.size()) __builtin_trap();
    for (const objconvert::Vertex& v : model.Vertices)
        for (float c : v.Position)
            if (!std::isfinite(c)) __builtin_trap();
    // The transform never produces a non-finite position.
    std::string transformError;
    if (objconvert::TransformModel(model, 37, -90, 9, transformError))
        for (const objconvert::Vertex& v : model.Vertices)
            for (float c : v.Position)
                if (!std::isfinite(c)) __builtin_trap();
    return 0;
}
