// A steady frame allocates nothing on the heap: every operator new of the
// test program is counted while frames render.
#include "tests/render/render_test_support.h"

#include "tests/support/allocation_counter.h"

using namespace rendertest;

TEST_F(RendererTest, SteadyFramesAllocateNothing) {
    // The validation layer allocates on every call it checks: this device
    // goes without it; the same frames run validated in the other tests.
    const char* was = std::getenv("ZIVIVEV_VALIDATION");
    const std::string saved = was ? was : "";
    setenv("ZIVIVEV_VALIDATION", "0", 1);
    WriteModel(SquareModel(0.0f, 0.0f, 0.0f));
    const HRESULT hr = Start();
    if (was) setenv("ZIVIVEV_VALIDATION", saved.c_str(), 1);
    ASSERT_EQ(hr, S_OK) << LastFailedStep();
    // The driver builds its code for the first frames while it runs them,
    // and the upload space settles over the first few: waiting for that work
    // leaves only what steady frames do.
    for (int i = 0; i < 10; ++i)
        RenderFrame();
    ReadTexture1D(RendererState.CounterTexture);
    alloccount::Start();
    for (int i = 0; i < 30; ++i)
        RenderFrame();
    const unsigned long allocations = alloccount::Stop();
    ReadTexture1D(RendererState.CounterTexture);
    EXPECT_EQ(allocations, 0u);
}
