// The frame: its calls in order, the timing branch, the wrapping tick count,
// nothing created per frame, and what the passes compute.
#include "tests/render/render_test_support.h"

#include "camera/model_viewer_camera.h"
#include "platform/d3d11/d3d11_host.h"
#include "platform/win32/win32_host.h"

#include <cstring>

using namespace rendertest;

namespace {

// Writes a pointer the way the trace does, so that it can be searched for in a traced line.
std::string P(const void* object) {
    return d3d11host::TracePointer(object);
}

// Cuts a traced line at its first parenthesis: "DrawIndexed(6, 0, 0)" becomes "DrawIndexed". A
// line without one is returned whole.
std::string Method(const std::string& line) {
    return line.substr(0, line.find('('));
}

// Returns the calls of exactly one frame. The trace is cleared first and recording is on only
// around RenderFrame, so calls from start-up do not appear.
std::vector<std::string> FrameTrace() {
    d3d11host::ClearTrace();
    d3d11host::SetTraceEnabled(true);
    RenderFrame();
    d3d11host::SetTraceEnabled(false);
    return d3d11host::Trace();
}

// Sends a whole left-button drag with a stop halfway. SendMessageW returns only after the window
// procedure has handled the message, so the input has arrived before the next frame is rendered.
void Drag(int x0, int y0, int x1, int y1) {
    SendMessageW(MainWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x0, y0));
    SendMessageW(MainWindow, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM((x0 + x1) / 2, (y0 + y1) / 2));
    SendMessageW(MainWindow, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x1, y1));
    SendMessageW(MainWindow, WM_LBUTTONUP, 0, MAKELPARAM(x1, y1));
}

} // namespace

TEST_F(RendererTest, FrameMakesItsCallsInTheGivenOrder) {
    WriteModel(SquareModel(0.0f, 0.0f, 0.0f));
    ASSERT_EQ(Start(), S_OK) << LastFailedStep();
    const RendererStateRecord& r = RendererState;
    const std::vector<std::string> trace = FrameTrace();

    // One mesh, one subset: each scene pass binds its stream and indices and
    // draws once.
    const std::vector<std::string> drawMesh = {"IASetVertexBuffers", "IASetIndexBuffer",
                                               "DrawIndexed"};
    // The position in this list matters: the argument checks below use it as an index into the
    // trace. These are entries 0 to 15, with pass 1 starting at 12; a call added or removed here
    // shifts the later numbers.
    std::vector<std::string> expected = {
        "ClearRenderTargetView", "ClearDepthStencilView", "ClearUnorderedAccessViewUint",
        "ClearUnorderedAccessViewUint", "ClearUnorderedAccessViewUint",
        "ClearUnorderedAccessViewUint", "UpdateSubresource", "IASetPrimitiveTopology",
        "IASetInputLayout", "VSSetShader", "VSSetConstantBuffers", "PSSetConstantBuffers",
        // pass 1
        "PSSetShader", "RSSetState", "OMSetDepthStencilState",
        "OMSetRenderTargetsAndUnorderedAccessViews"};
    // Entries 16 to 18, the draw of the depth-only pass.
    expected.insert(expected.end(), drawMesh.begin(), drawMesh.end());
    // Entries 19 to 22 switch to the statistics pass; its draw fills 23 to 25.
    for (const char* m : {"PSSetShader", "PSSetShaderResources",
                          "OMSetRenderTargetsAndUnorderedAccessViews", "OMSetDepthStencilState"})
        expected.push_back(m);
    expected.insert(expected.end(), drawMesh.begin(), drawMesh.end());
    // Entries 26 to 34 draw the statistics to the back buffer as a picture.
    for (const char* m : {"OMSetRenderTargetsAndUnorderedAccessViews", "IASetVertexBuffers",
                          "IASetIndexBuffer", "IASetPrimitiveTopology", "IASetInputLayout",
                          "VSSetShader", "PSSetShader", "PSSetShaderResources", "DrawIndexed"})
        expected.push_back(m);

    std::vector<std::string> methods;
    for (const std::string& line : trace)
        methods.push_back(Method(line));
    // This has to stop the test on a mismatch, since the checks below index the trace up to entry
    // 34 without looking at its size.
    ASSERT_EQ(methods, expected) << ::testing::PrintToString(trace);

    // The arguments that make the technique: what each call names.
    auto has = [&](size_t i, const std::string& text) {
        EXPECT_NE(trace[i].find(text), std::string::npos) << trace[i] << " lacks " << text;
    };
    has(0, P(r.BackBufferView));
    has(0, "[0, 0, 0, 1]");
    // Flag 1 clears depth only; depth is set to 1, the far end, and stencil to 0.
    has(1, P(r.DepthView) + ", 1, 1, 0)");
    // The first statistics view is cleared to all ones, 0xFFFFFFFF in each component, while the
    // other two and the counters start at 0.
    has(2, P(r.StatsUav0) + ", [4294967295, 4294967295, 4294967295, 4294967295]");
    has(3, P(r.StatsUav1) + ", [0, 0, 0, 0]");
    has(4, P(r.StatsUav2) + ", [0, 0, 0, 0]");
    has(5, P(r.CounterUav) + ", [0, 0, 0, 0]");
    has(6, P(r.ViewConstants) + ", 0, ");
    has(7, "(4)");
    has(8, P(r.SceneInputLayout));
    has(9, P(r.SceneVertexShader));
    has(10, "(0, 2, [" + P(r.ProjectionConstants) + ", " + P(r.ViewConstants) + "])");
    has(11, "(0, 2, [" + P(r.ProjectionConstants) + ", " + P(r.ViewConstants) + "])");
    has(12, P(r.DepthPixelShader));
    has(13, P(r.SceneRasterizerState));
    has(14, P(r.DepthWriteState) + ", 0)");
    // No colour target and, in the next check, no unordered access views: this pass writes depth
    // and nothing else.
    has(15, "(0, ");
    has(15, P(r.DepthView) + ", 0, 0, ");
    has(19, P(r.ScenePixelShader));
    has(20, "(0, 3, [" + P(r.OneTexelSrv) + ", " + P(r.OneTexelSrv) + ", null])");
    // The four views are bound from slot 0 in the order the clears used: the three statistics
    // views, then the counters.
    has(21, P(r.DepthView) + ", 0, 4, [" + P(r.StatsUav0) + ", " + P(r.StatsUav1) + ", " +
                P(r.StatsUav2) + ", " + P(r.CounterUav) + "]");
    has(22, P(r.DepthTestState) + ", 0)");
    // One colour target and zero unordered access views, so the statistics are released from
    // writing. This must come before entry 33 binds them for reading, because Direct3D 11 does not
    // let a resource be bound for both at once.
    has(26, "(1, [" + P(r.BackBufferView) + "], " + P(r.DepthView) + ", 0, 0, ");
    has(27, "(0, 1, [" + P(r.QuadVertexBuffer) + "], [20], [0])");
    // 57 is DXGI_FORMAT_R16_UINT, so the quad's indices are 16 bits wide.
    has(28, "(" + P(r.QuadIndexBuffer) + ", 57, 0)");
    has(29, "(4)");
    has(30, P(r.VisInputLayout));
    has(31, P(r.VisVertexShader));
    has(32, P(r.VisPixelShader));
    // The order is part of the check: the counters sit in slot 1, between the two statistics
    // textures.
    has(33, "(0, 3, [" + P(r.StatsSrv1) + ", " + P(r.CounterSrv) + ", " + P(r.StatsSrv2) + "])");
    EXPECT_EQ(trace[34], "DrawIndexed(6, 0, 0)");
}

// Both failures must be set before Start, which then falls back to the reference driver. Drag and
// wheel input must leave the view matrix exactly equal.
TEST_F(RendererTest, ReferenceDriverNeverMovesTheCamera) {
    d3d11host::SetDriverTypeFailure(D3D_DRIVER_TYPE_HARDWARE, E_FAIL);
    d3d11host::SetDriverTypeFailure(D3D_DRIVER_TYPE_WARP, E_FAIL);
    WriteModel(SquareModel(0.0f, 0.0f, 0.0f));
    ASSERT_EQ(Start(), S_OK) << LastFailedStep();
    ASSERT_EQ(RendererState.DriverType, D3D_DRIVER_TYPE_REFERENCE);
    RenderFrame();
    const D3DXMATRIX start = Camera.ViewMatrix;
    Drag(512, 512, 800, 600);
    // The wheel distance goes in the high word, here one notch; the low word says that no key or
    // button is held.
    SendMessageW(MainWindow, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(512, 512));
    RenderFrame();
    RenderFrame();
    EXPECT_TRUE(Camera.ViewMatrix == start);
    EXPECT_EQ(FirstFrameTick, 0u) << "the reference branch takes no time";
}

// Shows that the drag used in the reference test really is enough to move the camera, so the
// unchanged matrix there comes from the driver type.
TEST_F(RendererTest, OtherDriversMoveTheCameraWithTheSameInput) {
    WriteModel(SquareModel(0.0f, 0.0f, 0.0f));
    ASSERT_EQ(Start(), S_OK) << LastFailedStep();
    ASSERT_EQ(RendererState.DriverType, D3D_DRIVER_TYPE_WARP);
    RenderFrame();
    const D3DXMATRIX start = Camera.ViewMatrix;
    Drag(512, 512, 800, 600);
    RenderFrame();
    EXPECT_FALSE(Camera.ViewMatrix == start);
}

TEST_F(RendererTest, FrameTimeCountsFromTheFirstFrameAcrossTheTickWrap) {
    WriteModel(SquareModel(0.0f, 0.0f, 0.0f));
    ASSERT_EQ(Start(), S_OK) << LastFailedStep();
    // Set after Start, so the tick recorded as the first must come from the first frame and not
    // from start-up.
    win32host::SetTickCountOverride(true, 0xFFFFFF00u);
    RenderFrame();
    EXPECT_EQ(FirstFrameTick, 0xFFFFFF00u);
    EXPECT_EQ(FrameTime, 0.0f);

    win32host::SetTickCountOverride(true, 0xFFFFFFF0u);
    RenderFrame();
    // 0xFFFFFFF0 less 0xFFFFFF00 is 0xF0, or 240 ms, which gives 0.24 seconds.
    EXPECT_EQ(FrameTime, static_cast<float>(0xF0u) * 0.001f);

    // 0x100 past the wrap: 0x200 ms after the first frame, not a negative or
    // huge time.
    win32host::SetTickCountOverride(true, 0x00000100u);
    RenderFrame();
    EXPECT_EQ(FirstFrameTick, 0xFFFFFF00u) << "set once, never reset";
    EXPECT_EQ(FrameTime, static_cast<float>(0x200u) * 0.001f);
    // 0x200 is a power of two, so multiplying and dividing by it changes only the exponent and
    // must give back 0.001f bit for bit.
    EXPECT_EQ(Bits(FrameTime / static_cast<float>(0x200u)), Bits(0.001f));
}

TEST_F(RendererTest, NoDirect3DObjectIsCreatedAfterTheFirstFrame) {
    WriteModel(SquareModel(0.0f, 0.0f, 0.0f));
    ASSERT_EQ(Start(), S_OK) << LastFailedStep();
    RenderFrame();
    const unsigned live = d3d11host::LiveObjectCount();
    // The count alone would miss one object being released and another created in its place, so
    // the report is compared as well.
    const std::string report = d3d11host::LiveObjectReport();
    // Underneath, the layer makes nothing either: every frame in flight has
    // its command buffer and upload space from the device's creation.
    const unsigned vulkanObjects = d3d11host::VulkanObjectsCreated(RendererState.Device);
    for (int i = 0; i < 7; ++i) {
        // The end point changes with i, so each frame has new camera input to deal with.
        Drag(500, 500, 520 + i, 510);
        RenderFrame();
    }
    EXPECT_EQ(d3d11host::LiveObjectCount(), live);
    EXPECT_EQ(d3d11host::LiveObjectReport(), report);
    EXPECT_EQ(d3d11host::VulkanObjectsCreated(RendererState.Device), vulkanObjects);
}

// With the test effect each shaded pixel adds one to its quad's StatsTexture1
// texel and to counter 0, and the picture is white where a quad was shaded.
TEST_F(RendererTest, StatisticsPassShadesOnlyWhatTheDepthPrePassLeftVisible) {
    // A small square in front of a large one: the large one's hidden middle
    // fails the depth test, so the shaded pixels are those of the large
    // square's outline alone.
    auto vertices = sdkmeshtest::MakeVertices({{-1.0f, -1.0f, -2.0f},
                                               {-1.0f, 1.0f, -2.0f},
                                               {1.0f, 1.0f, -2.0f},
                                               {1.0f, -1.0f, -2.0f},
                                               {-2.0f, -2.0f, 0.0f},
                                               {-2.0f, 2.0f, 0.0f},
                                               {2.0f, 2.0f, 0.0f},
                                               {2.0f, -2.0f, 0.0f}});
    // The far square, vertices 4 to 7, is listed first. Without the depth pre-pass its middle
    // would be shaded before the near square covered it, and the counter would come out too high.
    auto indices = sdkmeshtest::MakeIndices16({4, 5, 6, 4, 6, 7, 0, 1, 2, 0, 2, 3});
    WriteModel(sdkmeshtest::SingleMeshModel(vertices, indices));
    ASSERT_EQ(Start(), S_OK) << LastFailedStep();
    // Bounds centre (0, 0, -1): the far square is 17 units away.
    ASSERT_EQ(Camera.EyePosition, D3DXVECTOR3(0.0f, 0.0f, -17.0f));
    RenderFrame();
    RenderFrame(); // the second frame must start from cleared statistics

    const std::vector<uint32_t> counters = ReadTexture1D(RendererState.CounterTexture);
    ASSERT_EQ(counters.size(), size_t(StatisticsCounterCount));
    UINT w = 0, h = 0;
    const std::vector<uint32_t> stats = ReadTexture2D(RendererState.StatsTexture1, &w, &h);
    // Half the back buffer's 1024: one texel stands for a quad of 2 x 2 pixels.
    ASSERT_EQ(w, 512u);
    uint64_t sum = 0, quads = 0;
    for (uint32_t v : stats) {
        // sum adds up shaded pixels, while quads counts each touched texel once, however many of
        // its pixels were shaded.
        sum += v;
        quads += v != 0;
    }
    EXPECT_EQ(sum, counters[0]) << "every shaded pixel counted once, in this frame only";
    // Half-width in pixels: 2 / (17 tan 22.5 degrees) x 512 = 145.4.
    const double side = 2.0 * 2.0 / (17.0 * 0.41421356) * 512.0;
    // side is about 290.8 pixels, so some 84,600 are expected, give or take one pixel along each
    // edge. Counts left over from the first frame would double the figure and fail here.
    EXPECT_NEAR(static_cast<double>(counters[0]), side * side, 4.0 * side);

    UINT bw = 0, bh = 0;
    const std::vector<uint32_t> picture = ReadBackBuffer(&bw, &bh);
    ASSERT_EQ(bw, 1024u);
    ASSERT_EQ(bh, 1024u);
    // Row 512, column 512 of a picture 1024 wide; the mask leaves out the top byte, which holds
    // alpha.
    EXPECT_EQ(picture[512 * 1024 + 512] & 0xFFFFFFu, 0xFFFFFFu) << "the centre is shaded";
    EXPECT_EQ(picture[0] & 0xFFFFFFu, 0u) << "a corner shows the cleared statistics";
    uint64_t white = 0;
    for (uint32_t p : picture)
        white += (p & 0xFFFFFFu) == 0xFFFFFFu;
    // A quad turns white as a whole even if only one of its pixels was shaded, so the white area
    // is four pixels per touched texel and not the pixel counter.
    EXPECT_EQ(white, quads * 4) << "the picture shows every shaded quad";
}
