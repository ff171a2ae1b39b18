// DrawModel and SubmitMesh bind what each record names, straight from the
// loaded tables.
#include "tests/render/render_test_support.h"

#include "platform/d3d11/d3d11_host.h"

using namespace rendertest;

namespace {

std::string P(const void* object) {
    return d3d11host::TracePointer(object);
}

std::vector<std::string> DrawTrace() {
    d3d11host::ClearTrace();
    d3d11host::SetTraceEnabled(true);
    DrawModel(RendererState.Context);
    d3d11host::SetTraceEnabled(false);
    return d3d11host::Trace();
}

// Three meshes over two vertex streams (strides 20 and 32) and two index
// streams (16-bit and 32-bit). Mesh 0 binds both streams in reverse order,
// index stream 1, and lists subset 2 twice; mesh 1 has no stream at all;
// meshes 1 and 2 share index stream 0.
sdkmeshtest::Model ThreeMeshModel() {
    using sdkmeshtest::Frame;
    using sdkmeshtest::MakeIndices16;
    using sdkmeshtest::MakeIndices32;
    using sdkmeshtest::MakeVertices;
    using sdkmeshtest::Mesh;
    using sdkmeshtest::Position;
    using sdkmeshtest::Subset;
    const std::vector<Position> square = {
        {-1.0f, -1.0f, 0.0f}, {-1.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {1.0f, -1.0f, 0.0f}};
    sdkmeshtest::Model model;
    model.VertexStreams = {MakeVertices(square, 20), MakeVertices(square, 32)};
    model.IndexStreams = {MakeIndices16({0, 1, 2, 0, 2, 3}), MakeIndices32({0, 1, 2, 0, 2, 3})};
    Mesh mesh0;
    mesh0.Streams = {1, 0};
    mesh0.IndexStream = 1;
    mesh0.SubsetList = {2, 0, 2};
    Mesh mesh1;
    mesh1.Streams = {};
    mesh1.IndexStream = 0;
    mesh1.SubsetList = {1};
    Mesh mesh2;
    mesh2.Streams = {0};
    mesh2.IndexStream = 0;
    mesh2.SubsetList = {0};
    model.Meshes = {mesh0, mesh1, mesh2};
    Subset s0;
    s0.First = 0;
    s0.Total = 3;
    Subset s1;
    s1.First = 3;
    s1.Total = 3;
    s1.BaseVertex = 1;
    Subset s2;
    s2.First = 0;
    s2.Total = 6;
    model.Subsets = {s0, s1, s2};
    model.Frames = {Frame{"root", 0, NoIndex, NoIndex}};
    return model;
}

} // namespace

class Submission : public RendererTest {
  protected:
    void SetUp() override {
        RendererTest::SetUp();
        WriteModel(ThreeMeshModel());
        ASSERT_EQ(Start(), S_OK) << LastFailedStep();
        ASSERT_NE(Model.Header, nullptr) << "the test model did not load";
        ASSERT_EQ(Model.Header->MeshCount, 3u);
        vb0 = P(Model.VertexHeaders[0].Buffer.Get());
        vb1 = P(Model.VertexHeaders[1].Buffer.Get());
        ib0 = P(Model.IndexHeaders[0].Buffer.Get());
        ib1 = P(Model.IndexHeaders[1].Buffer.Get());
    }
    std::string vb0, vb1, ib0, ib1;
};

TEST_F(Submission, EveryMeshBindsTheStreamsAndIndicesItsRecordNames) {
    const std::vector<std::string> trace = DrawTrace();
    ASSERT_EQ(trace.size(), 11u) << ::testing::PrintToString(trace);
    EXPECT_EQ(trace[0], "IASetVertexBuffers(0, 2, [" + vb1 + ", " + vb0 + "], [32, 20], [0, 0])");
    EXPECT_EQ(trace[1], "IASetIndexBuffer(" + ib1 + ", 42, 0)");
    // Subset list order, the repeated subset drawn twice.
    EXPECT_EQ(trace[2], "DrawIndexed(6, 0, 0)");
    EXPECT_EQ(trace[3], "DrawIndexed(3, 0, 0)");
    EXPECT_EQ(trace[4], "DrawIndexed(6, 0, 0)");
    // No stream, but the index buffer and the draws still happen.
    EXPECT_EQ(trace[5].rfind("IASetVertexBuffers(0, 0", 0), 0u) << trace[5];
    EXPECT_EQ(trace[6], "IASetIndexBuffer(" + ib0 + ", 57, 0)");
    EXPECT_EQ(trace[7], "DrawIndexed(3, 3, 1)");
    // The shared index buffer is bound again for the mesh that names it.
    EXPECT_EQ(trace[8], "IASetVertexBuffers(0, 1, [" + vb0 + "], [20], [0])");
    EXPECT_EQ(trace[9], "IASetIndexBuffer(" + ib0 + ", 57, 0)");
    EXPECT_EQ(trace[10], "DrawIndexed(3, 0, 0)");
}

TEST_F(Submission, IndexWidthOneIsThirtyTwoBitAndEveryOtherValueSixteen) {
    for (uint32_t width : {0u, 1u, 2u, 7u, 0xFFFFFFFFu}) {
        Model.IndexHeaders[1].IndexWidth = width;
        const std::vector<std::string> trace = DrawTrace();
        ASSERT_GE(trace.size(), 2u);
        EXPECT_EQ(trace[1], "IASetIndexBuffer(" + ib1 + (width == 1 ? ", 42, 0)" : ", 57, 0)"))
            << "IndexWidth " << width;
    }
    Model.IndexHeaders[1].IndexWidth = 1;
}

TEST_F(Submission, MeshWithMoreThanSixteenStreamsIsSkipped) {
    Model.Meshes[0].VertexBufferCount = 17;
    const std::vector<std::string> trace = DrawTrace();
    Model.Meshes[0].VertexBufferCount = 2;
    ASSERT_EQ(trace.size(), 6u) << ::testing::PrintToString(trace);
    EXPECT_EQ(trace[0].rfind("IASetVertexBuffers(0, 0", 0), 0u) << "mesh 1 comes first now";
}

TEST_F(Submission, NothingIsDrawnWhileAnyBufferOfTheModelIsMissing) {
    // Mesh 2 does not use vertex stream 1, yet no mesh is drawn.
    ID3D11Buffer* buffer = Model.VertexHeaders[1].Buffer.Get();
    Model.VertexHeaders[1].Buffer.Set(nullptr);
    const std::vector<std::string> trace = DrawTrace();
    Model.VertexHeaders[1].Buffer.Set(buffer);
    EXPECT_TRUE(trace.empty()) << ::testing::PrintToString(trace);
}

TEST_F(RendererTest, NoModelDrawsNothing) {
    ASSERT_EQ(Start(), S_OK) << LastFailedStep();
    ASSERT_EQ(Model.Header, nullptr);
    EXPECT_TRUE(DrawTrace().empty());
}
