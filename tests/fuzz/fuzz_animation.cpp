// Animation files attached to a small valid model: the bytes go through a
// real file, since attaching reads with the file calls.
#include "mesh/sdk_mesh.h"
#include "platform/win32/win32_host.h"
#include "tests/support/sdkmesh_writer.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Builds the smallest useful model: one triangle, one subset over its three indices, and two named
// frames. The name "child" is lower case, while the fuzz target looks up "CHILD".
std::vector<uint8_t> ModelBytes() {
    using namespace sdkmeshtest;
    Model model;
    model.VertexStreams.push_back(MakeVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    model.IndexStreams.push_back(MakeIndices16({0, 1, 2}));
    Mesh mesh;
    mesh.SubsetList = {0};
    model.Meshes.push_back(mesh);
    Subset subset;
    subset.Total = 3;
    model.Subsets.push_back(subset);
    model.Frames.push_back({"Root", 0, 1, NoIndex});
    model.Frames.push_back({"child", NoIndex, NoIndex, NoIndex});
    return WriteSdkMesh(model);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once and reused for all inputs, since only the animation bytes vary.
    static const std::vector<uint8_t> model = ModelBytes();
    // The process id in the name keeps fuzzers running side by side from overwriting each other's
    // file.
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("zv-fuzz-anim-" + std::to_string(getpid())))
            .string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    // An empty input still leaves an empty file to attach; only the write is skipped.
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    CSdkMesh mesh;
    // A fresh copy for each input, so nothing done to the buffer can carry over into the next run.
    std::vector<uint8_t> copy = model;
    if (SUCCEEDED(mesh.LoadFromMemory(nullptr, nullptr, copy.data(), (UINT)copy.size(), false,
                                      true, nullptr, nullptr))) {
        std::u16string wide = win32host::FromHostPath(path);
        (void)mesh.AttachAnimationFile(wide.c_str());
        (void)mesh.FindFrameByName("CHILD");
    }
    // Runs after a failed load as well, so unloading is exercised in both states.
    mesh.Unload();
    std::remove(path.c_str());
    return 0;
}
