// Shared pieces of the mesh tests: a temporary folder that becomes the
// current directory, and a few small models.
#pragma once

#include "mesh/sdk_mesh.h"
#include "tests/support/sdkmesh_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace meshtest {

namespace fs = std::filesystem;
using namespace sdkmeshtest;

class TempFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zv-mesh-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = fs::canonical(tmpl);
        oldCwd_ = fs::current_path();
        fs::current_path(root_);
    }
    void TearDown() override {
        fs::current_path(oldCwd_);
        fs::remove_all(root_);
    }
    fs::path WriteFile(const fs::path& rel, const std::vector<uint8_t>& bytes) {
        fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    fs::path root_;
    fs::path oldCwd_;
};

// A model with a bit of everything: two meshes sharing one vertex stream,
// 16-bit and 32-bit index streams, three subsets (one used twice), two
// frames, two materials.
inline Model RichModel() {
    Model model;
    model.VertexStreams.push_back(
        MakeVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}}, 20));
    model.IndexStreams.push_back(MakeIndices16({0, 2, 1, 1, 2, 3}));
    model.IndexStreams.push_back(MakeIndices32({0, 4, 5, 0, 5, 1}));
    model.Subsets.push_back({0, 0, 0, 6, 0});
    model.Subsets.push_back({1, 0, 0, 3, 0});
    model.Subsets.push_back({NoIndex, 0, 3, 3, 0});
    model.Meshes.push_back({{0}, 0, {0}});
    model.Meshes.push_back({{0}, 1, {1, 2, 1}});
    model.Frames.push_back({"Root", 0, 1, NoIndex});
    model.Frames.push_back({"Child", 1, NoIndex, NoIndex});
    model.Materials.push_back({"", "", ""});
    model.Materials.push_back({"a.png", "", "c.dds"});
    return model;
}

inline bool IsEmpty(const CSdkMesh& mesh) {
    return mesh.Header == nullptr && mesh.ModelBlock == nullptr && mesh.OwnedBlock == nullptr &&
           mesh.VertexHeaders == nullptr && mesh.IndexHeaders == nullptr &&
           mesh.Meshes == nullptr && mesh.Subsets == nullptr && mesh.Frames == nullptr &&
           mesh.Materials == nullptr && mesh.VertexData == nullptr && mesh.IndexData == nullptr;
}

} // namespace meshtest
