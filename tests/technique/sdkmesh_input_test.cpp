// The reference reads a model as the renderer draws it: every mesh, its
// first stream's positions, its own index buffer, its subsets in list order.
#include "tests/support/sdkmesh_writer.h"
#include "tools/quad-reference/sdkmesh_input.h"

#include <gtest/gtest.h>

namespace {

using sdkmeshtest::MakeIndices16;
using sdkmeshtest::MakeIndices32;
using sdkmeshtest::MakeVertices;

sdkmeshtest::Model TwoMeshes() {
    sdkmeshtest::Model m;
    m.VertexStreams.push_back(
        MakeVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}}, 32));
    m.VertexStreams.push_back(MakeVertices({{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}));
    m.IndexStreams.push_back(MakeIndices16({0, 1, 2, 0, 1, 2}));
    m.IndexStreams.push_back(MakeIndices32({2, 1, 0}));
    // Subset 0: the second triangle of stream 0 with base vertex 2; subset 1: the first.
    m.Subsets.push_back({NoIndex, 4, 3, 3, 2});
    m.Subsets.push_back({NoIndex, 4, 0, 3, 0});
    m.Subsets.push_back({NoIndex, 4, 0, 3, 0});
    sdkmeshtest::Mesh a;
    a.Streams = {0};
    a.IndexStream = 0;
    a.SubsetList = {1, 0};
    sdkmeshtest::Mesh b;
    b.Streams = {1};
    b.IndexStream = 1;
    b.SubsetList = {2};
    m.Meshes = {a, b};
    m.Frames.push_back({"root", 0, NoIndex, NoIndex});
    return m;
}

TEST(SdkMeshInput, WalksMeshesAndSubsetsAsTheRendererDraws) {
    quadref::Model model;
    D3DXVECTOR3 center;
    ASSERT_EQ(quadref::ModelFromSdkMesh(sdkmeshtest::WriteSdkMesh(TwoMeshes()), &model, &center),
              S_OK);
    ASSERT_EQ(model.Positions.size(), 8u);
    EXPECT_EQ(model.Positions[4], D3DXVECTOR3(2, 2, 0)); // the 32-byte stride is honoured
    EXPECT_EQ(model.Positions[5], D3DXVECTOR3(5, 5, 5));
    // Mesh 0 lists subset 1 first; subset 0 adds its base vertex; mesh 1's
    // 32-bit indices address its own stream.
    EXPECT_EQ(model.Indices, (std::vector<uint32_t>{0, 1, 2, 2, 3, 4, 7, 6, 5}));
    EXPECT_FLOAT_EQ(center.x, 0.5f); // mesh 0's box over the indices it lists
    EXPECT_FLOAT_EQ(center.y, 0.5f);
}

TEST(SdkMeshInput, FilesThatDoNotLoadAreRefused) {
    std::vector<uint8_t> file = sdkmeshtest::WriteSdkMesh(TwoMeshes());
    quadref::Model model;
    D3DXVECTOR3 center;
    std::vector<uint8_t> truncated(file.begin(), file.begin() + file.size() / 2);
    EXPECT_TRUE(FAILED(quadref::ModelFromSdkMesh(truncated, &model, &center)));
    EXPECT_TRUE(FAILED(quadref::ModelFromSdkMesh({}, &model, &center)));
}

TEST(SdkMeshInput, StartViewLooksAlongZFromSixteenUnitsInFront) {
    D3DXMATRIX view = quadref::StartView(D3DXVECTOR3(1, 2, 3));
    D3DXVECTOR3 centre(1, 2, 3), seen;
    D3DXVec3TransformCoord(&seen, &centre, &view);
    EXPECT_NEAR(seen.x, 0, 1e-6);
    EXPECT_NEAR(seen.y, 0, 1e-6);
    EXPECT_NEAR(seen.z, 16, 1e-5);
}

} // namespace
