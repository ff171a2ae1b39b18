// Start-up: sizes and the fixed projection, the camera aimed at the model,
// the model that does not load, the driver fallback, the shader-stage
// failures and what StopRenderer releases.
#include "tests/render/render_test_support.h"

#include "camera/model_viewer_camera.h"
#include "platform/d3d11/d3d11_host.h"

#include <array>
#include <cstring>

using namespace rendertest;

namespace {

// Every holder, for "what exists after this start-up" checks.
std::vector<std::pair<const char*, const void*>> Holders() {
    // The order and the names both matter: the shader-stage test picks the names containing Shader
    // or Layout and compares them, in this order, with its expected lists. A holder missing from
    // this table is not noticed by the checks that everything exists or that everything is
    // released.
    const RendererStateRecord& r = RendererState;
    return {{"Device", r.Device},
            {"Context", r.Context},
            {"SwapChain", r.SwapChain},
            {"BackBufferView", r.BackBufferView},
            {"DepthTexture", r.DepthTexture},
            {"DepthView", r.DepthView},
            {"SceneVertexShader", r.SceneVertexShader},
            {"SceneInputLayout", r.SceneInputLayout},
            {"ScenePixelShader", r.ScenePixelShader},
            {"DepthPixelShader", r.DepthPixelShader},
            {"VisVertexShader", r.VisVertexShader},
            {"VisInputLayout", r.VisInputLayout},
            {"VisPixelShader", r.VisPixelShader},
            {"QuadVertexBuffer", r.QuadVertexBuffer},
            {"QuadIndexBuffer", r.QuadIndexBuffer},
            {"ProjectionConstants", r.ProjectionConstants},
            {"ViewConstants", r.ViewConstants},
            {"StatsTexture0", r.StatsTexture0},
            {"StatsTexture1", r.StatsTexture1},
            {"StatsTexture2", r.StatsTexture2},
            {"StatsUav0", r.StatsUav0},
            {"StatsUav1", r.StatsUav1},
            {"StatsUav2", r.StatsUav2},
            {"CounterUav", r.CounterUav},
            {"StatsSrv0", r.StatsSrv0},
            {"StatsSrv1", r.StatsSrv1},
            {"StatsSrv2", r.StatsSrv2},
            {"CounterSrv", r.CounterSrv},
            {"OneTexelSrv", r.OneTexelSrv},
            {"CounterTexture", r.CounterTexture},
            {"OneTexelTexture", r.OneTexelTexture},
            {"SceneRasterizerState", r.SceneRasterizerState},
            {"DepthWriteState", r.DepthWriteState},
            {"DepthTestState", r.DepthTestState}};
}

// The names of the holders that are set.
std::vector<std::string> SetHolders() {
    // Keeps the order of Holders. Pointers are only tested for null and not followed, so this can
    // be called after StopRenderer or a failed start.
    std::vector<std::string> names;
    for (auto& [name, object] : Holders())
        if (object) names.push_back(name);
    return names;
}

} // namespace

struct SizeCase {
    int Width, Height;
    UINT StatsWidth, StatsHeight;
    uint32_t XScaleBits, YScaleBits;
};

// Found by GoogleTest when it prints a parameter; without it a failing case would be shown as raw
// bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.Width << "x" << c.Height;
}

// Inherits the renderer fixture, so each size gets its own folder, window and device through SetUp
// and TearDown.
class StartupSizes : public RendererTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(StartupSizes, EverySizeFollowsTheClientAreaMeasuredOnce) {
    const SizeCase& c = GetParam();
    // Opened before Start, which would otherwise make a window of 1024 x 1024.
    OpenWindow(c.Width, c.Height);
    ASSERT_EQ(Start(), S_OK) << LastFailedStep();
    EXPECT_EQ(ClientWidth, static_cast<UINT>(c.Width));
    EXPECT_EQ(ClientHeight, static_cast<UINT>(c.Height));

    DXGI_SWAP_CHAIN_DESC chain{};
    ASSERT_EQ(RendererState.SwapChain->GetDesc(&chain), S_OK);
    EXPECT_EQ(chain.BufferDesc.Width, ClientWidth);
    EXPECT_EQ(chain.BufferDesc.Height, ClientHeight);
    EXPECT_EQ(chain.BufferDesc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(chain.BufferCount, 1u);
    EXPECT_EQ(chain.OutputWindow, MainWindow);

    D3D11_TEXTURE2D_DESC depth;
    RendererState.DepthTexture->GetDesc(&depth);
    EXPECT_EQ(depth.Width, ClientWidth);
    EXPECT_EQ(depth.Height, ClientHeight);
    EXPECT_EQ(depth.Format, DXGI_FORMAT_D24_UNORM_S8_UINT);

    // All three statistics textures share one size and format, and each can be both written as an
    // unordered access view and read as a shader resource.
    for (ID3D11Texture2D* stats :
         {RendererState.StatsTexture0, RendererState.StatsTexture1, RendererState.StatsTexture2}) {
        D3D11_TEXTURE2D_DESC desc;
        stats->GetDesc(&desc);
        EXPECT_EQ(desc.Width, c.StatsWidth);
        EXPECT_EQ(desc.Height, c.StatsHeight);
        EXPECT_EQ(desc.Format, DXGI_FORMAT_R32_UINT);
        EXPECT_EQ(desc.BindFlags, UINT(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS));
    }
    D3D11_TEXTURE1D_DESC counter, oneTexel;
    RendererState.CounterTexture->GetDesc(&counter);
    RendererState.OneTexelTexture->GetDesc(&oneTexel);
    EXPECT_EQ(counter.Width, StatisticsCounterCount);
    EXPECT_EQ(oneTexel.Width, 1u);

    // The buffer holds the transpose of the fixed projection.
    const std::vector<uint8_t> bytes = ReadBuffer(RendererState.ProjectionConstants);
    // Sixteen floats of 4 bytes. The ASSERT also protects the memcpy below from a shorter buffer.
    ASSERT_EQ(bytes.size(), 64u);
    std::array<uint32_t, 16> got;
    std::memcpy(got.data(), bytes.data(), 64);
    // Through the transposition _43 lands at index 11 and _34 at index 14. Comparing integers
    // instead of floats demands the exact bits, so even a negative zero would fail.
    const std::array<uint32_t, 16> expected = {
        c.XScaleBits, 0, 0, 0,           0, c.YScaleBits, 0, 0, 0, 0, 0x3F800011u,
        0xBC23D71Fu,  0, 0, 0x3F800000u, 0};
    EXPECT_EQ(got, expected);

    // A later resize changes nothing that was measured.
    SendMessageW(MainWindow, WM_SIZE, SIZE_RESTORED, MAKELPARAM(2000, 1500));
    // A frame is drawn after the message, so that a resize put off until the next frame would show
    // as well.
    RenderFrame();
    EXPECT_EQ(ClientWidth, static_cast<UINT>(c.Width));
    EXPECT_EQ(ClientHeight, static_cast<UINT>(c.Height));
    // Asked again, because chain still holds the description from before the resize.
    ASSERT_EQ(RendererState.SwapChain->GetDesc(&chain), S_OK);
    EXPECT_EQ(chain.BufferDesc.Width, ClientWidth);
    EXPECT_EQ(chain.BufferDesc.Height, ClientHeight);
}

// 2.4142134 is 0x401A8279; 1024 x 768 gives 2.4142134 / 1.3333334.
INSTANTIATE_TEST_SUITE_P(
    Sizes, StartupSizes,
    ::testing::Values(SizeCase{1024, 1024, 512, 512, 0x401A8279u, 0x401A8279u},
                      SizeCase{1023, 1023, 511, 511, 0x401A8279u, 0x401A8279u},
                      SizeCase{1024, 768, 512, 384, Bits(2.4142134f / (1024.0f / 768.0f)),
                               0x401A8279u},
                      SizeCase{3, 5, 1, 2, Bits(2.4142134f / 0.6f), 0x401A8279u}));

// At aspect ratio 1 both scales are 2.4142134, which is 1 / tan(pi / 8), the scale of a field of
// view of pi / 4. The bits of _33 are 17 steps above 1.0f, about 1.000002, and _43 is about -0.01.
// Tests on the constant buffer rely on the same patterns, so a change of the projection has to be
// made in both places.
TEST_F(RendererTest, FixedProjectionHasTheExactBitPatterns) {
    D3DXMATRIX m;
    BuildFixedProjection(1.0f, &m);
    EXPECT_EQ(Bits(m._11), 0x401A8279u);
    EXPECT_EQ(Bits(m._22), 0x401A8279u);
    EXPECT_EQ(Bits(m._33), 0x3F800011u);
    // With _34 at 1 and _44 at 0, w becomes the view-space depth, as a left-handed perspective
    // needs.
    EXPECT_EQ(Bits(m._34), 0x3F800000u);
    EXPECT_EQ(Bits(m._43), 0xBC23D71Fu);
    EXPECT_EQ(m._44, 0.0f);
    EXPECT_EQ(m._12, 0.0f);
    EXPECT_EQ(m._41, 0.0f);
}

TEST_F(RendererTest, CameraStartsSixteenUnitsInFrontOfTheFirstMeshCentre) {
    // The centre is off the origin on all three axes with three different values, so a swapped
    // axis or a camera left at its default target would show.
    WriteModel(SquareModel(3.0f, -2.0f, 5.0f));
    ASSERT_EQ(Start(), S_OK) << LastFailedStep();
    ASSERT_NE(Model.Header, nullptr);

    const D3DXVECTOR3 centre(3.0f, -2.0f, 5.0f);
    const float* bounds = Model.Meshes[0].BoundsCenter;
    // The camera is aimed by the bounds of the first mesh, so these are checked before anything
    // that follows from them.
    EXPECT_EQ(D3DXVECTOR3(bounds[0], bounds[1], bounds[2]), centre);
    // Only z differs from the centre: 5 - 16 = -11. The eye therefore looks along +z.
    EXPECT_EQ(Camera.EyePosition, D3DXVECTOR3(3.0f, -2.0f, -11.0f));
    EXPECT_EQ(Camera.TargetPosition, centre);
    EXPECT_EQ(Camera.OrbitDistance, 16.0f);
    EXPECT_EQ(Camera.ModelRotateRoles, 0);
    EXPECT_EQ(Camera.ZoomRoles, 8);
    EXPECT_EQ(Camera.CameraOrbitRoles, 5);
    // As floats these are pi / 4 for the angle, 0.1 for the near distance and 5000 for the far
    // one. The fixed projection has its own depth terms, so the camera's near distance does not
    // describe it.
    EXPECT_EQ(Bits(Camera.VerticalFieldOfView), 0x3F490FDBu);
    EXPECT_EQ(Camera.AspectRatio, 1.0f);
    EXPECT_EQ(Bits(Camera.NearDistance), 0x3DCCCCCDu);
    EXPECT_EQ(Bits(Camera.FarDistance), 0x459C4000u);
    // The arc ball covers the client area of the default window that Start opened.
    EXPECT_EQ(Camera.CameraArcBall.AreaWidth, 1024);
    EXPECT_EQ(Camera.CameraArcBall.AreaHeight, 1024);

    D3DXMATRIX lookAt;
    const D3DXVECTOR3 eye(3.0f, -2.0f, -11.0f), up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&lookAt, &eye, &centre, &up);
    // Compared without a tolerance: the view must come from the same eye, target and up vector as
    // this look-at matrix.
    EXPECT_TRUE(Camera.ViewMatrix == lookAt);
}

// Line is the text that must occur in the error output. The missing file is matched to the end of
// its line, while the garbage file is matched only up to the word rejected, which leaves the
// detail after it open.
struct ModelFailureCase {
    const char* Name;
    const char* Bytes; // null: no file at all
    const char* Line;
};

void PrintTo(const ModelFailureCase& c, std::ostream* os) {
    *os << c.Name;
}

class ModelNotLoaded : public RendererTest,
                       public ::testing::WithParamInterface<ModelFailureCase> {};

TEST_P(ModelNotLoaded, StartUpGoesOnAimingAtTheOriginAndSaysWhy) {
    // The temporary folder starts empty, so writing nothing is enough to make the model missing.
    if (GetParam().Bytes) WriteFile("hebe.sdkmesh", GetParam().Bytes);
    testing::internal::CaptureStderr();
    const HRESULT hr = Start();
    // The capture ends before the first ASSERT, which could otherwise leave the test with the
    // error output still redirected.
    const std::string err = testing::internal::GetCapturedStderr();
    // A model that cannot be loaded is no reason for start-up to fail; the error text and the null
    // header are the only signs of it.
    ASSERT_EQ(hr, S_OK) << LastFailedStep();
    EXPECT_EQ(Model.Header, nullptr);
    EXPECT_NE(err.find(GetParam().Line), std::string::npos) << err;
    EXPECT_EQ(Camera.TargetPosition, D3DXVECTOR3(0.0f, 0.0f, 0.0f));
    // The distance of 16 holds for the fallback too, measured from the origin instead of a mesh
    // centre.
    EXPECT_EQ(Camera.EyePosition, D3DXVECTOR3(0.0f, 0.0f, -16.0f));

    // The frame still clears, runs its passes and presents; nothing is counted.
    RenderFrame();
    // All counters must be zero, which also shows that they are cleared and do not keep what the
    // texture held before.
    EXPECT_EQ(ReadTexture1D(RendererState.CounterTexture),
              std::vector<uint32_t>(StatisticsCounterCount, 0u));
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    ASSERT_FALSE(pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelNotLoaded,
    ::testing::Values(
        ModelFailureCase{
            "Missing", nullptr,
            "zivivev: model hebe.sdkmesh not loaded: not found (HRESULT 0x80040903)\n"},
        ModelFailureCase{"Garbage", "not a model",
                         "zivivev: model hebe.sdkmesh not loaded: rejected"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Used is the driver type recorded last. When every attempt fails it still names the reference
// driver, although no device exists.
struct DriverCase {
    const char* Name;
    std::vector<D3D_DRIVER_TYPE> Failing;
    HRESULT Result;
    D3D_DRIVER_TYPE Used;
};

void PrintTo(const DriverCase& c, std::ostream* os) {
    *os << c.Name;
}

class DriverFallback : public RendererTest, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(DriverFallback, TriesHardwareThenWarpThenReference) {
    // Distinct results, to see which attempt's result comes back.
    const HRESULT failures[] = {HRESULT(0x887A0004), HRESULT(0x887A0005), HRESULT(0x80004005)};
    // Types not listed keep working, so each case decides how far down the list start-up has to
    // go.
    for (D3D_DRIVER_TYPE type : GetParam().Failing) {
        // The result belongs to the type and not to its place in the list: hardware gets the
        // first, WARP the second, reference the third.
        const int index = type == D3D_DRIVER_TYPE_HARDWARE ? 0
                          : type == D3D_DRIVER_TYPE_WARP   ? 1
                                                           : 2;
        d3d11host::SetDriverTypeFailure(type, failures[index]);
    }
    // A failure followed by a working driver is forgotten and the call returns S_OK. When all
    // three fail, the third result, 0x80004005, must come back and not the first.
    EXPECT_EQ(Start(), GetParam().Result);
    EXPECT_EQ(RendererState.DriverType, GetParam().Used);
    if (FAILED(GetParam().Result)) {
        EXPECT_EQ(RendererState.Device, nullptr);
        EXPECT_EQ(RendererState.Context, nullptr);
        // The start-up that failed must leave no holder set, not even those of objects made before
        // or beside the device.
        EXPECT_TRUE(SetHolders().empty());
        EXPECT_NE(std::string(LastFailedStep()).find("creating the device"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, DriverFallback,
    ::testing::Values(
        DriverCase{"HardwareFails", {D3D_DRIVER_TYPE_HARDWARE}, S_OK, D3D_DRIVER_TYPE_WARP},
        DriverCase{"HardwareAndWarpFail",
                   {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP},
                   S_OK,
                   D3D_DRIVER_TYPE_REFERENCE},
        DriverCase{"AllFail",
                   {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_REFERENCE},
                   HRESULT(0x80004005),
                   D3D_DRIVER_TYPE_REFERENCE}),
    [](const auto& info) { return std::string(info.param.Name); });

// Effect is a keyword for an edit of the minimal effect and not the text itself: "syntax" breaks
// it and "novisps" takes one entry point away. Step must match LastFailedStep exactly, and Created
// must follow the order of Holders.
struct EffectFailureCase {
    const char* Name;
    const char* Effect; // null: no Zivivev.fx
    HRESULT Result;
    const char* Step;
    std::vector<std::string> Created; // shader holders that exist afterwards
    bool CompilerText;
};

void PrintTo(const EffectFailureCase& c, std::ostream* os) {
    *os << c.Name;
}

class ShaderStageFailure : public RendererTest,
                           public ::testing::WithParamInterface<EffectFailureCase> {};

TEST_P(ShaderStageFailure, StopsAtTheFailingStepKeepingEarlierShaders) {
    const EffectFailureCase& c = GetParam();
    std::string effect = MinimalEffect();
    if (c.Effect) {
        const std::string edit = c.Effect;
        // The open declaration stands at the end of the file, yet the very first compilation
        // fails, because every entry point is compiled from the whole text.
        if (edit == "syntax") effect += "\nfloat4 Broken( {\n";
        // Renames every occurrence, and the loop ends because the new name does not contain the
        // old one. The file stays valid, so the earlier entry points compile and only the one that
        // asks for VisPS fails.
        if (edit == "novisps")
            for (size_t at; (at = effect.find("VisPS")) != std::string::npos;)
                effect.replace(at, 5, "OtherPS");
        WriteEffect(effect);
    }
    OpenWindow(1024, 1024);
    testing::internal::CaptureStderr();
    // Called directly and not through Start, which would write the minimal effect when the file is
    // absent and so hide the missing-file case.
    const HRESULT hr = StartRenderer();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(hr, c.Result);
    EXPECT_STREQ(LastFailedStep(), c.Step);
    // Only cases in which the compiler had a text to read expect its message, recognised by the
    // file name in it.
    if (c.CompilerText) {
        EXPECT_NE(err.find("Zivivev.fx"), std::string::npos) << err;
    }

    std::vector<std::string> shaders;
    // Narrows the set holders to those of the shader stage, since the device, the swap chain and
    // the depth buffer exist by now as well.
    for (const std::string& name : SetHolders())
        if (name.find("Shader") != std::string::npos || name.find("Layout") != std::string::npos)
            shaders.push_back(name);
    // Compares order as well as content. For VisPSAbsent six holders are left, everything but
    // VisPixelShader; a failure at SceneVS leaves none.
    EXPECT_EQ(shaders, c.Created);
    // Nothing of the later stages exists yet.
    EXPECT_EQ(RendererState.QuadVertexBuffer, nullptr);
    EXPECT_EQ(RendererState.ProjectionConstants, nullptr);
    // The depth view belongs to an earlier stage, so it must have survived the failure: a failed
    // start cleans nothing up by itself.
    EXPECT_NE(RendererState.DepthView, nullptr);

    // The caller has to stop a half-started renderer, and this must cope with holders that were
    // never filled. TearDown calls it again, so a second call has to be harmless.
    StopRenderer();
    EXPECT_TRUE(SetHolders().empty());
    // No model was written in this test, so nothing else holds the device and the count drops to
    // zero at once.
    EXPECT_EQ(d3d11host::LiveObjectCount(), 0u) << d3d11host::LiveObjectReport();
}

INSTANTIATE_TEST_SUITE_P(
    Effects, ShaderStageFailure,
    ::testing::Values(EffectFailureCase{"Missing",
                                        nullptr,
                                        HRESULT(0x80070002),
                                        "compiling SceneVS (vs_5_0) from Zivivev.fx",
                                        {},
                                        false},
                      EffectFailureCase{"SyntaxError",
                                        "syntax",
                                        E_FAIL,
                                        "compiling SceneVS (vs_5_0) from Zivivev.fx",
                                        {},
                                        true},
                      EffectFailureCase{"VisPSAbsent",
                                        "novisps",
                                        E_FAIL,
                                        "compiling VisPS (ps_5_0) from Zivivev.fx",
                                        {"SceneVertexShader", "SceneInputLayout",
                                         "ScenePixelShader", "DepthPixelShader", "VisVertexShader",
                                         "VisInputLayout"},
                                        true}),
    [](const auto& info) { return std::string(info.param.Name); });

// Stopping the renderer and unloading the model are separate steps, and the objects left between
// the two are counted and named here.
TEST_F(RendererTest, StopRendererReleasesExactlyWhatStartUpCreated) {
    WriteModel(SquareModel(0.0f, 0.0f, 0.0f));
    ASSERT_EQ(Start(), S_OK) << LastFailedStep();
    // Comparing the two sizes proves the table complete without repeating its names, and gives the
    // emptiness check after StopRenderer its meaning.
    EXPECT_EQ(SetHolders().size(), Holders().size()) << "every holder exists after start-up";
    RenderFrame();
    StopRenderer();
    EXPECT_TRUE(SetHolders().empty());
    // What is left are the model's one vertex and one index buffer, which keep
    // the device (and with it its immediate context) alive until the model goes.
    const std::string left = d3d11host::LiveObjectReport();
    // Two buffers, the device and its context make four; a fifth object would be one that
    // StopRenderer forgot.
    EXPECT_EQ(d3d11host::LiveObjectCount(), 4u) << left;
    // The space before and the line end after the pointer make the search match a whole value, so
    // that a longer one beginning with the same digits does not pass.
    for (const void* buffer : {static_cast<const void*>(Model.VertexHeaders[0].Buffer.Get()),
                               static_cast<const void*>(Model.IndexHeaders[0].Buffer.Get())})
        EXPECT_NE(left.find(" " + d3d11host::TracePointer(buffer) + "\n"), std::string::npos)
            << left;
    // Drops the last references to the device, which then goes together with its context.
    Model.Unload();
    EXPECT_EQ(d3d11host::LiveObjectCount(), 0u) << d3d11host::LiveObjectReport();
}

// The counterpart of the shader-stage failures: compiler text may reach the error output only when
// a compilation fails.
TEST_F(RendererTest, WarningsOfASuccessfulCompilationAppearNowhere) {
    // "#pragma once" in a main file draws a warning from the compiler.
    WriteEffect("#pragma once\n" + MinimalEffect());
    WriteModel(SquareModel(0.0f, 0.0f, 0.0f));
    testing::internal::CaptureStderr();
    const HRESULT hr = Start();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(hr, S_OK) << LastFailedStep();
    EXPECT_EQ(err.find("warning"), std::string::npos) << err;
    // Compiler messages carry the file name, so this also catches a message that does not contain
    // the word warning.
    EXPECT_EQ(err.find("Zivivev.fx"), std::string::npos) << err;
}

TEST_F(RendererTest, AfterAFailedDeviceCreationStopRendererCallsNothing) {
    for (D3D_DRIVER_TYPE type :
         {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_REFERENCE})
        d3d11host::SetDriverTypeFailure(type, E_FAIL);
    ASSERT_EQ(Start(), E_FAIL);
    // Cleared and switched on only after the failed start, so the trace holds nothing but what
    // StopRenderer does.
    d3d11host::ClearTrace();
    d3d11host::SetTraceEnabled(true);
    StopRenderer();
    d3d11host::SetTraceEnabled(false);
    // An empty trace means that no call was made on the device, the context or any other holder,
    // all of which are null here.
    EXPECT_TRUE(d3d11host::Trace().empty());
    EXPECT_EQ(d3d11host::LiveObjectCount(), 0u);
}
