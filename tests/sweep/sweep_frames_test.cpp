// Sweep steps in the test process, after the real start-up: switching levels
// of detail and distances creates no Direct3D or Vulkan object and allocates
// nothing, and the model ends as it was loaded.
#include "tests/render/render_test_support.h"
#include "tests/support/allocation_counter.h"
#include "tests/sweep/grid_model.h"
#include "tools/zivivev-sweep/model_source.h"
#include "tools/zivivev-sweep/sweep_frames.h"

#include "platform/d3d11/d3d11_host.h"

namespace {

using namespace rendertest;

class SweepFramesTest : public RendererTest {
  protected:
    // The grid as the program's model, started up, its geometry read as the
    // sweep reads it.
    void StartWithGrid(bool validation) {
        WriteModel(TwoSubsetGrid());
        const char* was = std::getenv("ZIVIVEV_VALIDATION");
        const std::string saved = was ? was : "";
        // The validation layer allocates on every call it checks.
        if (!validation) setenv("ZIVIVEV_VALIDATION", "0", 1);
        const HRESULT hr = Start();
        if (was) setenv("ZIVIVEV_VALIDATION", saved.c_str(), 1);
        ASSERT_EQ(hr, S_OK) << LastFailedStep();
        std::string error;
        ASSERT_TRUE(FindModel("", Source, error)) << error;
        ASSERT_EQ(Frames.Prepare(std::move(Source.Geometry), {1.0, 0.5, 0.25}, error), S_OK)
            << error;
    }

    // Every level at a few distances, twice over.
    void Sweep(SweepRow& row) {
        for (int round = 0; round < 2; ++round)
            for (size_t lod = 0; lod < 3; ++lod)
                for (double distance : {8.0, 16.0, 32.0})
                    ASSERT_EQ(Frames.Step(lod, distance, row), S_OK);
    }

    void TearDown() override {
        Frames.Finish();
        RendererTest::TearDown();
    }

    ModelSource Source;
    SweepFrames Frames;
};

TEST_F(SweepFramesTest, StepsCreateNoObjectAndTheModelEndsAsLoaded) {
    StartWithGrid(true);
    const uint64_t firstIndex = Model.Subsets[1].FirstIndex;
    const uint64_t baseVertex = Model.Subsets[1].BaseVertex;
    ID3D11Buffer* const buffer = Model.IndexHeaders[0].Buffer.Get();
    SweepRow row;
    Sweep(row); // the first frames build the pipelines
    const unsigned live = d3d11host::LiveObjectCount();
    const unsigned vulkanObjects = d3d11host::VulkanObjectsCreated(RendererState.Device);
    Sweep(row);
    EXPECT_EQ(d3d11host::LiveObjectCount(), live);
    EXPECT_EQ(d3d11host::VulkanObjectsCreated(RendererState.Device), vulkanObjects);

    // The last step drew a simplified level; Finish gives the model back and
    // releases the two levels' buffers and the read-back texture (the
    // teardown checks nothing is left).
    EXPECT_NE(Model.IndexHeaders[0].Buffer.Get(), buffer);
    Frames.Finish();
    EXPECT_EQ(Model.IndexHeaders[0].Buffer.Get(), buffer);
    EXPECT_EQ(Model.IndexHeaders[0].IndexWidth, 0u);
    EXPECT_EQ(Model.Subsets[1].FirstIndex, firstIndex);
    EXPECT_EQ(Model.Subsets[1].BaseVertex, baseVertex);
    EXPECT_EQ(d3d11host::LiveObjectCount(), live - 3);
}

// The steps after the warm-up create nothing: its pipelines are theirs, in
// each mode, and it leaves no object behind.
TEST_F(SweepFramesTest, TheWarmUpBuildsWhatTheStepsDrawWith) {
    WriteEffect(ProgramEffect()); // with the four-sample shaders
    StartWithGrid(true);
    for (const auto& [samples, perSample] : {std::pair{1, false}, std::pair{4, true}}) {
        std::string error;
        ASSERT_EQ(Frames.SetMode(samples, perSample, error), S_OK) << error;
        const unsigned live = d3d11host::LiveObjectCount();
        ASSERT_EQ(Frames.WarmUp(32.0), S_OK);
        EXPECT_EQ(d3d11host::LiveObjectCount(), live) << samples;
        const unsigned vulkanObjects = d3d11host::VulkanObjectsCreated(RendererState.Device);
        SweepRow row;
        Sweep(row);
        EXPECT_EQ(d3d11host::VulkanObjectsCreated(RendererState.Device), vulkanObjects) << samples;
    }
}

TEST_F(SweepFramesTest, StepsAllocateNothing) {
    StartWithGrid(false);
    SweepRow row;
    // The driver builds its code for the first frames while it runs them.
    Sweep(row);
    Sweep(row);
    alloccount::Start();
    Sweep(row);
    EXPECT_EQ(alloccount::Stop(), 0u);
}

} // namespace
