// The multisampling mode of the renderer with the program's own effect: the
// window's key cycles 1x, 4x per pixel and 4x per sample, each frame counts
// into its mode's counter texture, steady four-sample frames allocate and
// create nothing, and the single-sample frame comes back unchanged.
#include "tests/render/render_test_support.h"

#include "app/app.h"
#include "platform/d3d11/d3d11_host.h"
#include "tests/support/allocation_counter.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace rendertest;

namespace {

// The key goes straight to the window procedure, with no message queue between, so its effect can
// be checked as soon as this returns.
void PressM() {
    MainWindowProc(MainWindow, WM_KEYDOWN, 'M', 1);
    // A key-up message carries bit 30 (the key was down before) and bit 31 (it is being released)
    // beside the repeat count of 1.
    MainWindowProc(MainWindow, WM_KEYUP, 'M', 1 | (1u << 30) | (1u << 31));
}

std::string Title() {
    WCHAR text[64] = {};
    GetWindowTextW(MainWindow, text, 64);
    std::string out;
    for (const WCHAR* c = text; *c; ++c)
        out += static_cast<char>(*c);
    return out;
}

// Entry n counts the invocations with n + 1 live lanes, so it is weighted by n + 1: counts {2, 0,
// 0, 5} give 2 + 20 = 22. The vector must hold at least four entries, and the sum is 64-bit so
// that large counters do not wrap.
uint64_t LivePixels(const std::vector<uint32_t>& c) {
    return uint64_t(c[0]) + 2ull * c[1] + 3ull * c[2] + 4ull * c[3];
}

} // namespace

TEST_F(RendererTest, TheKeyCyclesTheMultisamplingModesAndTheSingleSampleFrameComesBack) {
    WriteEffect(ProgramEffect());
    WriteModel(SquareModel(0.3f, 0.1f, 0.0f));
    ASSERT_EQ(Start(), S_OK) << LastFailedStep();
    RenderFrame();
    // Kept as the reference for the last frame of the test, which must match it counter by
    // counter.
    const std::vector<uint32_t> single = ReadTexture1D(RendererState.CounterTexture);
    ASSERT_EQ(single.size(), StatisticsCounterCount);
    // An empty frame would make the final comparison pass with nothing but zeros.
    ASSERT_GT(LivePixels(single), 0u);
    EXPECT_EQ(Title(), "Zivivev");

    PressM();
    EXPECT_EQ(RenderMode.Samples, 4u);
    EXPECT_FALSE(RenderMode.PerSample);
    EXPECT_EQ(Title(), "Zivivev - 4x per pixel");
    RenderFrame();
    const std::vector<uint32_t> perPixel = ReadTexture1D(ActiveCounterTexture());
    ASSERT_EQ(perPixel.size(), MultisampledCounterTexels);
    const uint32_t liveSamples = perPixel[LiveSamplesCounter];
    // Unlike LivePixels this counts each invocation once, whatever its number of live lanes. Four
    // lanes of four samples make 16 shaded samples, so 10 invocations must report 160.
    const uint64_t invocations = uint64_t(perPixel[0]) + perPixel[1] + perPixel[2] + perPixel[3];
    // A square: nearly every live pixel has all four samples.
    EXPECT_GT(liveSamples, 3 * LivePixels(perPixel));
    // With 100 live pixels the two bounds accept 301 to 400 live samples.
    EXPECT_LE(liveSamples, 4 * LivePixels(perPixel));
    EXPECT_EQ(perPixel[ShadedSamplesCounter], 16 * invocations);

    PressM();
    EXPECT_TRUE(RenderMode.PerSample);
    EXPECT_EQ(Title(), "Zivivev - 4x per sample");
    RenderFrame();
    const std::vector<uint32_t> perSample = ReadTexture1D(ActiveCounterTexture());
    // Each covered sample is a lane of its own.
    EXPECT_EQ(LivePixels(perSample), liveSamples);
    EXPECT_EQ(perSample[LiveSamplesCounter], liveSamples);

    PressM();
    EXPECT_EQ(RenderMode.Samples, 1u);
    EXPECT_EQ(Title(), "Zivivev");
    RenderFrame();
    EXPECT_EQ(ReadTexture1D(RendererState.CounterTexture), single);
    EXPECT_EQ(ActiveCounterTexture(), RendererState.CounterTexture);
}

TEST_F(RendererTest, SteadyFourSampleFramesAllocateAndCreateNothing) {
    // Without the validation layer, which allocates on every call it checks.
    const char* was = std::getenv("ZIVIVEV_VALIDATION");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = was ? was : "";
    setenv("ZIVIVEV_VALIDATION", "0", 1);
    WriteEffect(ProgramEffect());
    WriteModel(SquareModel(0.0f, 0.0f, 0.0f));
    const HRESULT hr = Start();
    // Put back before the ASSERT, which would leave the test on a failed start.
    if (was) setenv("ZIVIVEV_VALIDATION", saved.c_str(), 1);
    ASSERT_EQ(hr, S_OK) << LastFailedStep();
    for (bool perSample : {false, true}) {
        ASSERT_EQ(SetRenderMode(4, perSample), S_OK) << LastFailedStep();
        // Ten frames of warm-up let whatever is made once per mode come into being before the
        // baselines are taken.
        for (int i = 0; i < 10; ++i)
            RenderFrame();
        // The read-back itself creates a staging texture and a vector, so both calls of it stay
        // outside the counted frames. Its Map also waits until the copy of the counters is done.
        ReadTexture1D(ActiveCounterTexture());
        const unsigned live = d3d11host::LiveObjectCount();
        const unsigned vulkanObjects = d3d11host::VulkanObjectsCreated(RendererState.Device);
        alloccount::Start();
        for (int i = 0; i < 20; ++i)
            RenderFrame();
        // Counting stops before the checks, so that nothing they allocate is added to the frames.
        const unsigned long allocations = alloccount::Stop();
        EXPECT_EQ(d3d11host::LiveObjectCount(), live);
        EXPECT_EQ(d3d11host::VulkanObjectsCreated(RendererState.Device), vulkanObjects);
        ReadTexture1D(ActiveCounterTexture());
        EXPECT_EQ(allocations, 0u) << (perSample ? "per sample" : "per pixel");
    }
    // No such mode: per sample needs four samples.
    EXPECT_EQ(SetRenderMode(1, true), E_INVALIDARG);
    EXPECT_EQ(SetRenderMode(2, false), E_INVALIDARG);
    // The loop ended in 4x per sample, which is therefore the mode that has to survive both
    // refusals.
    EXPECT_TRUE(RenderMode.PerSample) << "a refused mode leaves the mode as it was";
}

TEST_F(RendererTest, AMissingFeatureIsNamedInOneLineAndTheModeStays) {
    WriteEffect(ProgramEffect());
    WriteModel(SquareModel(0.0f, 0.0f, 0.0f));
    ASSERT_EQ(Start(), S_OK) << LastFailedStep();
    d3d11host::SetMissingMultisampleFeature("sample-rate shading");
    const HRESULT perSample = SetRenderMode(4, true);
    // Copied at once, because the next SetRenderMode may replace the text of the failed step.
    const std::string step = LastFailedStep();
    const HRESULT perPixel = SetRenderMode(4, false);
    d3d11host::SetMissingMultisampleFeature("");
    EXPECT_TRUE(FAILED(perSample));
    EXPECT_EQ(step, "4x per sample: the device lacks sample-rate shading");
    EXPECT_TRUE(FAILED(perPixel)) << "the switch names the feature for either shading";
    EXPECT_EQ(RenderMode.Samples, 1u);
    EXPECT_EQ(RendererState.MultisampledDepthView, nullptr) << "nothing made for a refused mode";
    // The device itself has everything four samples need.
    EXPECT_EQ(d3d11host::MultisampleGap(RendererState.Device, 4, true), "");
    EXPECT_EQ(d3d11host::MultisampleGap(RendererState.Device, 4, false), "");
    // The same running renderer accepts the mode once the feature is back, so a refusal needs no
    // restart.
    EXPECT_EQ(SetRenderMode(4, true), S_OK) << LastFailedStep();
}
