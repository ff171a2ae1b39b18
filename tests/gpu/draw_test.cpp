// Drawing through the layer, checked pixel by pixel against Direct3D's rules.
#include "platform/d3d11/d3d11_host.h"
#include "tests/gpu/shader_fixture.h"
#include "tests/support/gpu_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

using namespace gputest;

// Counts the program's heap allocations, to check that a steady frame makes none.
static std::atomic<size_t> g_allocations{0};
// Replaces the global operator for the whole program, so allocations of other code linked in count
// too, while direct malloc calls do not. The array forms call these operators by default. A size
// of 0 becomes 1 because malloc(0) may return null, which would be taken for a failure.
void* operator new(size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
} // NOLINT: pairs with the new above
// The compiler may call the sized form instead of the plain one; malloc needs no size to free, so
// it is ignored.
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
// Reports failure by returning null where the plain form throws.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(size ? size : 1);
}
// Called when a constructor throws inside a nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
// Used for types whose alignment exceeds the default one. The size is rounded up to a multiple of
// the alignment, as aligned_alloc traditionally requires: 100 bytes aligned to 64 give (100 + 63)
// / 64 * 64 = 128.
void* operator new(size_t size, std::align_val_t align) {
    ++g_allocations;
    size_t a = (size_t)align;
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
// Memory from aligned_alloc is returned with free, just like that from malloc, so the aligned
// deletes need no separate path.
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace {

// The vertex shader passes the position through with w = 1, so vertices in these tests are
// clip-space coordinates as they stand. The pixel shader's white reads back as 0xFFFFFFFF.
const char* kColorShaders = R"(
float4 PositionVS(float3 p : POSITION) : SV_Position { return float4(p, 1); }
float4 WhitePS(float4 p : SV_Position) : SV_Target { return float4(1, 1, 1, 1); }
)";

// googletest builds a new fixture object for each test, so each one gets its own device, shaders
// and layout. Buffers added to the vector are released in TearDown, not by the tests.
struct Drawing : ::testing::Test {
    zvtest::Gpu gpu;
    ID3D11VertexShader* vs = nullptr;
    ID3D11PixelShader* ps = nullptr;
    ID3D11InputLayout* layout = nullptr;
    std::vector<ID3D11Buffer*> buffers;

    // A fatal failure here makes googletest skip the test body, so the bodies can rely on the
    // shaders having compiled.
    void SetUp() override {
        ASSERT_TRUE(gpu);
        auto vsCode = Compile(kColorShaders, "PositionVS", "vs_5_0");
        auto psCode = Compile(kColorShaders, "WhitePS", "ps_5_0");
        ASSERT_FALSE(vsCode.empty() || psCode.empty());
        vs = MakeVertexShader(gpu.Device, vsCode);
        ps = MakePixelShader(gpu.Device, psCode);
        // The layout is checked against the vertex shader's input signature, which is why it needs
        // that shader's code.
        layout = MakePositionLayout(gpu.Device, vsCode);
    }
    void TearDown() override {
        // Unbinds everything first, so the context holds none of the objects released next. gpu
        // itself is destroyed later, with the fixture.
        gpu.Context->ClearState();
        for (auto* b : buffers)
            b->Release();
        Release(layout);
        Release(ps);
        Release(vs);
    }
    // Takes three floats per vertex, 4 bytes each. The returned pointer is borrowed: the fixture
    // keeps the reference, and a test that released it would release it twice.
    ID3D11Buffer* Vertices(const std::vector<float>& xyz) {
        buffers.push_back(
            MakeBuffer(gpu.Device, D3D11_BIND_VERTEX_BUFFER, xyz.data(), (UINT)(xyz.size() * 4)));
        return buffers.back();
    }
    // Sets up the input assembler and both shaders, but not the targets, viewport or rasterizer
    // state. A test that wants another stride, topology, layout or vertex shader must set it after
    // this call, which would overwrite it. A null pixel shader is allowed, for depth-only drawing.
    void Bind(ID3D11Buffer* vertices, ID3D11PixelShader* pixel) {
        UINT stride = 12, offset = 0;
        gpu.Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        gpu.Context->IASetInputLayout(layout);
        gpu.Context->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
        gpu.Context->VSSetShader(vs, nullptr, 0);
        gpu.Context->PSSetShader(pixel, nullptr, 0);
    }
};

// Lit pixels of an 8 x 8 R8G8B8A8 target, as a picture row by row.
std::string Picture(const std::vector<uint32_t>& pixels, UINT width) {
    std::string s;
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Any nonzero bit counts as lit, alpha included, so targets must be cleared with alpha 0
        // for an untouched pixel to show as a dot.
        s += pixels[i] ? '#' : '.';
        // The line ends after the last column: with a width of 8 at i = 7, 15, 23 and so on.
        if (i % width == width - 1) s += '\n';
    }
    return s;
}

TEST_F(Drawing, ClockwiseTriangleIsFrontFacingWhereDirect3DPutsIt) {
    // The first picture is taken without a clear, so it relies on a new target starting at zero.
    Target target(gpu.Device, 8, 8);
    // Clip space y is up: (-1, 1) is the top-left corner of the target.
    ID3D11Buffer* clockwise = Vertices({-1, 1, 0, 1, 1, 0, -1, -1, 0});
    // The same three corners with the last two swapped, so the covered area is equal and just the
    // winding differs.
    ID3D11Buffer* counter = Vertices({-1, 1, 0, -1, -1, 0, 1, 1, 0});
    gpu.Context->OMSetRenderTargets(1, &target.View, nullptr);
    SetViewport(gpu.Context, 8, 8);
    Bind(clockwise, ps);
    gpu.Context->Draw(3, 0);
    // Back faces are culled by default: this one draws nothing.
    Bind(counter, ps);
    gpu.Context->Draw(3, 0);
    // Pixel centres on the diagonal lie on the right edge: not drawn.
    const char* expected = "#######.\n"
                           "######..\n"
                           "#####...\n"
                           "####....\n"
                           "###.....\n"
                           "##......\n"
                           "#.......\n"
                           "........\n";
    // The centre of pixel (x, y) lies inside when x + y + 1 < 8. Row 0 lights x = 0 to 6, each row
    // below one fewer, 28 in all. Pixels with x + y = 7 have their centre exactly on the slanted
    // edge, which is neither a top nor a left edge.
    EXPECT_EQ(Picture(zvtest::ReadBack32(gpu.Context, target.Texture), 8), expected);

    // FrontCounterClockwise turns it around.
    D3D11_RASTERIZER_DESC desc{D3D11_FILL_SOLID, D3D11_CULL_BACK, TRUE, 0, 0, 0, TRUE};
    ID3D11RasterizerState* ccw = nullptr;
    ASSERT_EQ(gpu.Device->CreateRasterizerState(&desc, &ccw), S_OK);
    // Alpha is 0 as well, so that cleared pixels count as unlit in Picture.
    const float black[4] = {0, 0, 0, 0};
    gpu.Context->ClearRenderTargetView(target.View, black);
    gpu.Context->RSSetState(ccw);
    // The counter-clockwise triangle is still bound from above. It was culled under the default
    // state and must now give the full picture.
    gpu.Context->Draw(3, 0);
    std::string flipped = Picture(zvtest::ReadBack32(gpu.Context, target.Texture), 8);
    EXPECT_EQ(flipped, expected);
    // The clockwise triangle has become the back face, so the cleared target has to stay empty.
    Bind(clockwise, ps);
    gpu.Context->ClearRenderTargetView(target.View, black);
    gpu.Context->Draw(3, 0);
    std::string empty;
    for (int y = 0; y < 8; ++y)
        empty += "........\n";
    EXPECT_EQ(Picture(zvtest::ReadBack32(gpu.Context, target.Texture), 8), empty);
    // The context still has this state bound; TearDown's ClearState lets it go.
    Release(ccw);
}

TEST_F(Drawing, AViewportDrawsItsOwnPixelsAtTheirOwnPositionsAndNoOthers) {
    // A triangle reaching far past every edge of the viewport, drawn whole
    // (Direct3D's guard band), must light exactly the pixels whose centres
    // lie in the viewport (and in the scissor rectangle when scissoring is
    // on), each knowing its own position.
    auto code = Compile("float4 PS(float4 p : SV_Position) : SV_Target {"
                        " return float4(floor(p.xy) / 255, 0, 1); }",
                        "PS", "ps_5_0");
    ASSERT_FALSE(code.empty());
    // floor(p.xy) / 255 stores the pixel's own x in the red byte and y in the green one, so a
    // picture drawn in the right shape but shifted would still be caught.
    ID3D11PixelShader* positionPs = MakePixelShader(gpu.Device, code);
    // The slanted edge is the line y = x - 21, far below the viewport's lower right corner at (1,
    // -1), so the whole viewport lies inside. The triangle covers any viewport, and only clipping
    // or scissoring can limit what is drawn.
    ID3D11Buffer* huge = Vertices({-9, 9, 0, 30, 9, 0, -9, -30, 0});
    // The last TRUE turns scissoring on; the other fields match the default state used by the
    // cases without it.
    D3D11_RASTERIZER_DESC desc{D3D11_FILL_SOLID, D3D11_CULL_BACK, FALSE, 0, 0, 0, TRUE, TRUE};
    ID3D11RasterizerState* scissoring = nullptr;
    ASSERT_EQ(gpu.Device->CreateRasterizerState(&desc, &scissoring), S_OK);
    // The third value enables scissoring with no rectangle set, which must draw nothing and not
    // fall back to the full viewport.
    enum Scissor { Off, On, OnWithoutRectangle };
    // In the fractional case x runs from 2.5 to 12.5: the centre of pixel 2 lies on the left edge
    // and counts, that of pixel 12 on the right edge and doesn't, giving [2, 12). y runs from 3.25
    // to 12.75 and takes in the centres 3.5 to 12.5, giving [3, 13).
    struct Case {
        D3D11_VIEWPORT Viewport;
        Scissor Scissoring;
        D3D11_RECT Rectangle;
        UINT X0, Y0, X1, Y1; // the pixels expected lit, [X0, X1) x [Y0, Y1)
    } cases[] = {
        {{8, 4, 20, 12, 0, 1}, Off, {}, 8, 4, 28, 16},
        {{0, 0, 32, 32, 0, 1}, Off, {}, 0, 0, 32, 32},
        // Centres on the left and top edges are inside, on the right and bottom ones outside.
        {{2.5f, 3.25f, 10, 9.5f, 0, 1}, Off, {}, 2, 3, 12, 13},
        // Reaching past the target, and so large that no guard band fits the device's limits.
        {{-16, -8, 16384, 16384, 0, 1}, Off, {}, 0, 0, 32, 32},
        {{20, 24, 30, 30, 0, 1}, Off, {}, 20, 24, 32, 32},
        // Scissoring: the rectangle within the viewport, wherever it reaches.
        {{8, 4, 20, 12, 0, 1}, On, {10, 0, 20, 30}, 10, 4, 20, 16},
        {{0, 0, 32, 32, 0, 1}, On, {-5, 7, 3, 40}, 0, 7, 3, 32},
        {{0, 0, 32, 32, 0, 1}, On, {9, 9, 9, 20}, 0, 0, 0, 0},
        {{0, 0, 32, 32, 0, 1}, OnWithoutRectangle, {}, 0, 0, 0, 0},
    };
    Target target(gpu.Device, 32, 32);
    for (const Case& c : cases) {
        const float black[4] = {0, 0, 0, 0};
        gpu.Context->ClearRenderTargetView(target.View, black);
        gpu.Context->OMSetRenderTargets(1, &target.View, nullptr);
        gpu.Context->RSSetViewports(1, &c.Viewport);
        // A null state brings back the defaults, in which scissoring is off.
        gpu.Context->RSSetState(c.Scissoring == Off ? nullptr : scissoring);
        // A count of 0 drops the rectangle left by an earlier case; otherwise the case without a
        // rectangle would be tested with an old one.
        gpu.Context->RSSetScissorRects(c.Scissoring == On ? 1 : 0, &c.Rectangle);
        Bind(huge, positionPs);
        gpu.Context->Draw(3, 0);
        std::vector<uint32_t> pixels = zvtest::ReadBack32(gpu.Context, target.Texture);
        // Wrong pixels are counted, not asserted one by one, so a failing case gives one message
        // instead of up to 1024.
        size_t wrong = 0;
        for (UINT y = 0; y < 32; ++y)
            for (UINT x = 0; x < 32; ++x) {
                bool inside = x >= c.X0 && x < c.X1 && y >= c.Y0 && y < c.Y1;
                // Pixel (10, 4) must read 0xFF00040A: alpha 255, blue 0, y in the second byte, x
                // in the lowest. Pixels outside must be exactly 0, so stray drawing counts as
                // wrong too.
                wrong += pixels[y * 32 + x] != (inside ? 0xFF000000u | y << 8 | x : 0u);
            }
        EXPECT_EQ(wrong, 0u) << "viewport at " << c.Viewport.TopLeftX << ", " << c.Viewport.TopLeftY
                             << " sized " << c.Viewport.Width << " x " << c.Viewport.Height
                             << ", scissoring " << c.Scissoring;
    }
    // Unbound first, so the release below drops the last hold on the state.
    gpu.Context->RSSetState(nullptr);
    Release(scissoring);
    Release(positionPs);
}

TEST_F(Drawing, StridesUpTo2048ReachTheDeviceAndLargerOnesReadAsUnbound) {
    // Direct3D's (and Vulkan's least) limit is 2048 bytes. Past it the slot
    // reads zeros: every vertex at the origin, nothing drawn.
    Target target(gpu.Device, 8, 8);
    // The clockwise triangle of the first test, which lights 28 pixels of an 8 x 8 target.
    const float corners[3][3] = {{-1, 1, 0}, {1, 1, 0}, {-1, -1, 0}};
    for (UINT stride : {2048u, 4096u}) {
        // The size is in floats. With a stride of 2048 each vertex takes 512 floats, 1536 in all,
        // and vertex v starts at v * 512; what lies between the vertices is zero.
        std::vector<float> spaced(3 * stride / 4, 0.0f);
        for (int v = 0; v < 3; ++v)
            std::copy(corners[v], corners[v] + 3, spaced.begin() + v * stride / 4);
        ID3D11Buffer* vertices = Vertices(spaced);
        const float black[4] = {0, 0, 0, 0};
        gpu.Context->ClearRenderTargetView(target.View, black);
        gpu.Context->OMSetRenderTargets(1, &target.View, nullptr);
        SetViewport(gpu.Context, 8, 8);
        Bind(vertices, ps);
        UINT offset = 0;
        // Must follow Bind, which has just bound the same buffer with a stride of 12. With that
        // stride the vertices after the first would come from the zero padding.
        gpu.Context->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
        gpu.Context->Draw(3, 0);
        UINT lit = 0;
        for (uint32_t p : zvtest::ReadBack32(gpu.Context, target.Texture))
            lit += p != 0;
        // 28 is 7 + 6 + ... + 1. With zeros read for each vertex the three corners coincide, and a
        // triangle without area lights nothing.
        EXPECT_EQ(lit, stride <= 2048 ? 28u : 0u) << "stride " << stride;
    }
}

TEST_F(Drawing, EveryTopologyDrawsWhatItNames) {
    Target target(gpu.Device, 8, 8);
    // Triangle (0, 0)-(8, 0)-(0, 8) with adjacency vertices far away, which
    // only a geometry shader would see.
    ID3D11Buffer* adjacent = Vertices({-1, 1, 0, 5, 5, 0, 1, 1, 0, 5, -5, 0, -1, -1, 0, -5, 5, 0});
    // Strip order: the second triangle shares the edge between vertices 1 and 2. Direct3D flips
    // the winding of every other strip triangle, so both face front and together cover all 64
    // pixels.
    ID3D11Buffer* strip = Vertices({-1, 1, 0, 1, 1, 0, -1, -1, 0, 1, -1, 0});
    // With adjacency the triangle's own corners are vertices 0, 2 and 4, which give the 28-pixel
    // triangle; using the odd ones would change the count. The undefined topology gets the strip's
    // vertices, so drawing them by mistake would light pixels where 0 are expected.
    struct Case {
        D3D11_PRIMITIVE_TOPOLOGY Topology;
        ID3D11Buffer* Vertices;
        UINT Count;
        UINT Lit; // pixels
    } cases[] = {{D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST_ADJ, adjacent, 6, 28},
                 {D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, strip, 4, 64},
                 {D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP_ADJ, adjacent, 6, 28},
                 {D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED, strip, 4, 0}};
    for (const Case& c : cases) {
        const float black[4] = {0, 0, 0, 0};
        gpu.Context->ClearRenderTargetView(target.View, black);
        Bind(c.Vertices, ps);
        // After Bind, which sets a plain triangle list.
        gpu.Context->IASetPrimitiveTopology(c.Topology);
        gpu.Context->OMSetRenderTargets(1, &target.View, nullptr);
        SetViewport(gpu.Context, 8, 8);
        gpu.Context->Draw(c.Count, 0);
        std::vector<uint32_t> pixels = zvtest::ReadBack32(gpu.Context, target.Texture);
        UINT lit = 0;
        for (uint32_t p : pixels)
            lit += p != 0;
        EXPECT_EQ(lit, c.Lit) << "topology " << c.Topology;
    }
}

TEST_F(Drawing, LessEqualWithoutWritesPassesTheDepthThePrePassWrote) {
    Target target(gpu.Device, 8, 8);
    // One mip level and one sample, the same size as the colour target it is bound with.
    D3D11_TEXTURE2D_DESC dd{8,
                            8,
                            1,
                            1,
                            DXGI_FORMAT_D24_UNORM_S8_UINT,
                            {1, 0},
                            D3D11_USAGE_DEFAULT,
                            D3D11_BIND_DEPTH_STENCIL,
                            0,
                            0};
    ID3D11Texture2D* depth = nullptr;
    ASSERT_EQ(gpu.Device->CreateTexture2D(&dd, nullptr, &depth), S_OK);
    D3D11_DEPTH_STENCIL_VIEW_DESC dvd{DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_DSV_DIMENSION_TEXTURE2D,
                                      0};
    ID3D11DepthStencilView* dsv = nullptr;
    ASSERT_EQ(gpu.Device->CreateDepthStencilView(depth, &dvd, &dsv), S_OK);
    // Two triangles covering the target at z = 0.5.
    ID3D11Buffer* quad = Vertices({-1, 1, 0.5f, 1, 1, 0.5f, -1, -1, 0.5f, //
                                   1, 1, 0.5f, 1, -1, 0.5f, -1, -1, 0.5f});
    // The second pass draws at the stored depth of 0.5. LESS_EQUAL accepts 0.5 against 0.5 and
    // LESS rejects it, so the pair shows both that the pre-pass wrote its depth and that the two
    // passes compute the same value.
    struct Case {
        D3D11_COMPARISON_FUNC Func;
        bool Drawn;
        bool PrePassShader; // a colour output with no render target is dropped
    } cases[] = {{D3D11_COMPARISON_LESS_EQUAL, true, false},
                 {D3D11_COMPARISON_LESS, false, false},
                 {D3D11_COMPARISON_LESS_EQUAL, true, true}};
    for (const Case& c : cases) {
        D3D11_DEPTH_STENCIL_DESC write{TRUE, D3D11_DEPTH_WRITE_MASK_ALL,
                                       D3D11_COMPARISON_LESS_EQUAL};
        // Stencil stays off, as StencilEnable is zero from the initialiser. The operations and
        // functions are still filled in, because zero is not a value of those enumerations.
        write.FrontFace = write.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                            D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
        // Copied from the pre-pass state, so the two differ in nothing but the write mask and the
        // comparison.
        D3D11_DEPTH_STENCIL_DESC test = write;
        test.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
        test.DepthFunc = c.Func;
        ID3D11DepthStencilState *writeState = nullptr, *testState = nullptr;
        ASSERT_EQ(gpu.Device->CreateDepthStencilState(&write, &writeState), S_OK);
        ASSERT_EQ(gpu.Device->CreateDepthStencilState(&test, &testState), S_OK);
        const float black[4] = {0, 0, 0, 0};
        gpu.Context->ClearRenderTargetView(target.View, black);
        // Depth starts at the far value 1, so the pre-pass at 0.5 passes its own LESS_EQUAL test
        // and replaces it. This has to be done again for each case, or the depth of the last one
        // would remain.
        gpu.Context->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH, 1.0f, 0);
        SetViewport(gpu.Context, 8, 8);
        // Pre-pass: depth only, no render target.
        Bind(quad, c.PrePassShader ? ps : nullptr);
        gpu.Context->OMSetDepthStencilState(writeState, 0);
        gpu.Context->OMSetRenderTargetsAndUnorderedAccessViews(0, nullptr, dsv, 0, 0, nullptr,
                                                               nullptr);
        gpu.Context->Draw(6, 0);
        // Same depth again, tested without writing.
        Bind(quad, ps);
        // The same depth view stays in use while colour is now bound too. Since this state doesn't
        // write, the values from the pre-pass are what each pixel is tested against.
        gpu.Context->OMSetDepthStencilState(testState, 0);
        gpu.Context->OMSetRenderTargets(1, &target.View, dsv);
        gpu.Context->Draw(6, 0);
        std::vector<uint32_t> pixels = zvtest::ReadBack32(gpu.Context, target.Texture);
        ASSERT_EQ(pixels.size(), 64u);
        // The quad covers the target, so a case gives either all white or all clear; a mixture
        // would mean the depths differ between passes.
        for (uint32_t p : pixels)
            EXPECT_EQ(p, c.Drawn ? 0xFFFFFFFFu : 0u) << c.Func;
        // Unbinds the views and the state before the releases, so the next case starts without
        // leftovers.
        gpu.Context->OMSetRenderTargets(0, nullptr, nullptr);
        gpu.Context->OMSetDepthStencilState(nullptr, 0);
        Release(writeState);
        Release(testState);
    }
    Release(dsv);
    Release(depth);
}

TEST_F(Drawing, PixelShaderAtomicsIntoUintViewsReadBackExactly) {
    // Each 8 x 8 pixel adds 1 to the texel of its 2 x 2 block, so the 16 texels of Quads get 4
    // each. Counter 0 takes the least x + 8y + 5, which is 5 at pixel (0, 0); counter 1 counts the
    // 64 pixels; counter 2 takes the greatest x + 8y, 7 + 56 = 63. Counter 3 is not touched.
    const char* source = R"(
RWTexture2D<uint> Quads : register(u0);
RWTexture1D<uint> Counters : register(u1);
float4 PositionVS(float3 p : POSITION) : SV_Position { return float4(p, 1); }
void CountPS(float4 pos : SV_Position) {
    uint2 pixel = uint2(pos.xy);
    InterlockedAdd(Quads[pixel / 2], 1);
    InterlockedMin(Counters[0], pixel.x + 8 * pixel.y + 5);
    InterlockedAdd(Counters[1], 1);
    InterlockedMax(Counters[2], pixel.x + 8 * pixel.y);
}
)";
    auto psCode = Compile(source, "CountPS", "ps_5_0");
    ASSERT_FALSE(psCode.empty());
    ID3D11PixelShader* count = MakePixelShader(gpu.Device, psCode);
    // 4 x 4 because the shader halves the coordinates of an 8 x 8 area. The integer format is what
    // the atomic operations need.
    D3D11_TEXTURE2D_DESC qd{4,
                            4,
                            1,
                            1,
                            DXGI_FORMAT_R32_UINT,
                            {1, 0},
                            D3D11_USAGE_DEFAULT,
                            D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_SHADER_RESOURCE,
                            0,
                            0};
    D3D11_TEXTURE1D_DESC cd{4,
                            1,
                            1,
                            DXGI_FORMAT_R32_UINT,
                            D3D11_USAGE_DEFAULT,
                            D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_SHADER_RESOURCE,
                            0,
                            0};
    ID3D11Texture2D* quads = nullptr;
    ID3D11Texture1D* counters = nullptr;
    ASSERT_EQ(gpu.Device->CreateTexture2D(&qd, nullptr, &quads), S_OK);
    ASSERT_EQ(gpu.Device->CreateTexture1D(&cd, nullptr, &counters), S_OK);
    D3D11_UNORDERED_ACCESS_VIEW_DESC qv{DXGI_FORMAT_R32_UINT, D3D11_UAV_DIMENSION_TEXTURE2D};
    D3D11_UNORDERED_ACCESS_VIEW_DESC cv{DXGI_FORMAT_R32_UINT, D3D11_UAV_DIMENSION_TEXTURE1D};
    // The index in this array is the register number, as both are bound from slot 0: the quads at
    // u0, the counters at u1.
    ID3D11UnorderedAccessView* uavs[2] = {};
    ASSERT_EQ(gpu.Device->CreateUnorderedAccessView(quads, &qv, &uavs[0]), S_OK);
    ASSERT_EQ(gpu.Device->CreateUnorderedAccessView(counters, &cv, &uavs[1]), S_OK);

    // This clear writes integers without any conversion, so all 32 bits survive. A single-channel
    // format uses the first of the four values.
    const UINT ones[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    const UINT zeros[4] = {0, 0, 0, 0};
    gpu.Context->ClearUnorderedAccessViewUint(uavs[1], ones);
    // Checked before any drawing, so a wrong clear isn't mistaken for a wrong atomic later.
    EXPECT_EQ(zvtest::ReadBack32(gpu.Context, counters), std::vector<uint32_t>(4, 0xFFFFFFFFu));
    gpu.Context->ClearUnorderedAccessViewUint(uavs[0], zeros);
    // Counter 1 and 2 start at 0 for the add and the max; 0 stays 0xFFFFFFFF.
    D3D11_BOX box{1, 0, 0, 3, 1, 1};
    // The box covers texels 1 and 2, right end excluded, hence two values. The pitches can be 0
    // because there is just one row.
    const uint32_t two[2] = {0, 0};
    gpu.Context->UpdateSubresource(counters, 0, &box, two, 0, 0);

    // The two triangles share a diagonal, and the fill rule gives each pixel on it to one of them.
    // Shading a pixel twice would push its texel above 4 and the count above 64.
    ID3D11Buffer* quad = Vertices({-1, 1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, 1, -1, 0, -1, -1, 0});
    Bind(quad, count);
    SetViewport(gpu.Context, 8, 8);
    // No render target at all: the viewport gives the area.
    gpu.Context->OMSetRenderTargetsAndUnorderedAccessViews(0, nullptr, nullptr, 0, 2, uavs,
                                                           nullptr);
    gpu.Context->Draw(6, 0);
    // The views are unbound before the textures are read back.
    gpu.Context->OMSetRenderTargetsAndUnorderedAccessViews(0, nullptr, nullptr, 0, 0, nullptr,
                                                           nullptr);
    // Exact equality is the point: a lost or repeated atomic would change a value.
    EXPECT_EQ(zvtest::ReadBack32(gpu.Context, quads), std::vector<uint32_t>(16, 4u));
    EXPECT_EQ(zvtest::ReadBack32(gpu.Context, counters),
              (std::vector<uint32_t>{5, 64, 63, 0xFFFFFFFFu}));
    Release(uavs[0]);
    Release(uavs[1]);
    Release(quads);
    Release(counters);
    Release(count);
}

TEST_F(Drawing, ConstantBuffersB0AndB1ReachBothStages) {
    // Each channel of the result stands for one buffer in one stage: red is b0 and green b1
    // through the vertex shader, blue is b0 and alpha b1 in the pixel shader. A wrong channel
    // therefore names the binding that failed.
    const char* source = R"(
cbuffer First : register(b0) { float4 A; };
cbuffer Second : register(b1) { float4 B; };
struct VsOut { float4 Pos : SV_Position; float2 Rg : TEXCOORD0; };
VsOut PassVS(float3 p : POSITION) {
    VsOut o;
    o.Pos = float4(p, 1);
    o.Rg = float2(A.x, B.x);
    return o;
}
float4 MixPS(VsOut i) : SV_Target { return float4(i.Rg, A.y, B.y); }
)";
    auto vsCode = Compile(source, "PassVS", "vs_5_0");
    auto psCode = Compile(source, "MixPS", "ps_5_0");
    ASSERT_FALSE(vsCode.empty() || psCode.empty());
    ID3D11VertexShader* pass = MakeVertexShader(gpu.Device, vsCode);
    ID3D11PixelShader* mix = MakePixelShader(gpu.Device, psCode);
    // This vertex shader has its own code, so it gets a layout made from that code and not the
    // fixture's.
    ID3D11InputLayout* positions = MakePositionLayout(gpu.Device, vsCode);
    const float a[4] = {0.2f, 0.6f, 0, 0}, b[4] = {0.4f, 1.0f, 0, 0};
    // The first buffer is created empty and filled by UpdateSubresource, the second gets its data
    // at creation, so both ways of supplying constants are covered.
    ID3D11Buffer* cbs[2] = {MakeBuffer(gpu.Device, D3D11_BIND_CONSTANT_BUFFER, nullptr, 16),
                            MakeBuffer(gpu.Device, D3D11_BIND_CONSTANT_BUFFER, b, 16)};
    // A null box replaces the buffer's whole contents.
    gpu.Context->UpdateSubresource(cbs[0], 0, nullptr, a, 0, 0);
    Target target(gpu.Device, 4, 4);
    // One triangle reaching to 3 and -3 covers the whole target, without an inner edge.
    ID3D11Buffer* tri = Vertices({-1, 1, 0, 3, 1, 0, -1, -3, 0});
    Bind(tri, mix);
    // Both of these replace what Bind has just set, so they have to come after it.
    gpu.Context->IASetInputLayout(positions);
    gpu.Context->VSSetShader(pass, nullptr, 0);
    gpu.Context->VSSetConstantBuffers(0, 2, cbs);
    gpu.Context->PSSetConstantBuffers(0, 2, cbs);
    gpu.Context->OMSetRenderTargets(1, &target.View, nullptr);
    SetViewport(gpu.Context, 4, 4);
    gpu.Context->Draw(3, 0);
    // (0.2, 0.4, 0.6, 1.0) as bytes.
    EXPECT_EQ(zvtest::ReadBack32(gpu.Context, target.Texture),
              std::vector<uint32_t>(16, 0xFF996633u));
    // A null constant buffer reads zero.
    ID3D11Buffer* none[1] = {nullptr};
    // Unbinds b1 in the pixel stage alone. Green comes from B.x through the vertex shader and
    // stays 0x66, while alpha, read from B.y in the pixel shader, drops to 0. No clear is needed,
    // because the triangle overwrites every pixel.
    gpu.Context->PSSetConstantBuffers(1, 1, none);
    gpu.Context->Draw(3, 0);
    EXPECT_EQ(zvtest::ReadBack32(gpu.Context, target.Texture),
              std::vector<uint32_t>(16, 0x00996633u));
    // Lets go of the buffers, layout and shaders made here before their releases; the fixture's
    // own objects follow in TearDown.
    gpu.Context->ClearState();
    Release(cbs[0]);
    Release(cbs[1]);
    Release(positions);
    Release(mix);
    Release(pass);
}

TEST_F(Drawing, NullShaderResourceViewReadsZero) {
    // The added 0.2 tells a read of zero from a draw that never happened: the first gives 0x33 in
    // each channel, the second leaves the target as it was.
    const char* source = R"(
Texture2D<float4> Source : register(t0);
float4 CopyPS(float4 pos : SV_Position) : SV_Target { return Source.Load(int3(0, 0, 0)) + 0.2; }
)";
    auto psCode = Compile(source, "CopyPS", "ps_5_0");
    ASSERT_FALSE(psCode.empty());
    ID3D11PixelShader* copy = MakePixelShader(gpu.Device, psCode);
    const uint32_t texel = 0xFF808080u;
    D3D11_TEXTURE2D_DESC td{1,
                            1,
                            1,
                            1,
                            DXGI_FORMAT_R8G8B8A8_UNORM,
                            {1, 0},
                            D3D11_USAGE_IMMUTABLE,
                            D3D11_BIND_SHADER_RESOURCE,
                            0,
                            0};
    // An immutable texture can't be written later, so its data comes at creation. Both pitches are
    // 4, the size of the single texel.
    D3D11_SUBRESOURCE_DATA init{&texel, 4, 4};
    ID3D11Texture2D* texture = nullptr;
    ASSERT_EQ(gpu.Device->CreateTexture2D(&td, &init, &texture), S_OK);
    ID3D11ShaderResourceView* srv = nullptr;
    ASSERT_EQ(gpu.Device->CreateShaderResourceView(texture, nullptr, &srv), S_OK);
    Target target(gpu.Device, 2, 2);
    Bind(Vertices({-1, 1, 0, 3, 1, 0, -1, -3, 0}), copy);
    gpu.Context->OMSetRenderTargets(1, &target.View, nullptr);
    SetViewport(gpu.Context, 2, 2);
    gpu.Context->PSSetShaderResources(0, 1, &srv);
    gpu.Context->Draw(3, 0);
    // 0x80 / 255 + 0.2 = 0.702 -> 179; alpha saturates.
    EXPECT_EQ(zvtest::ReadBack32(gpu.Context, target.Texture)[0], 0xFFB3B3B3u);
    // With no view bound all four channels read 0, alpha included, so the result is 0.2 * 255 = 51
    // = 0x33 in each.
    ID3D11ShaderResourceView* none = nullptr;
    gpu.Context->PSSetShaderResources(0, 1, &none);
    gpu.Context->Draw(3, 0);
    EXPECT_EQ(zvtest::ReadBack32(gpu.Context, target.Texture)[0], 0x33333333u);
    // An X8 format reads alpha 1 whatever its fourth byte holds.
    const uint32_t noAlpha = 0x00808080u;
    // Same size, usage and binding as the first texture; just the format differs. Red, green and
    // blue hold equal bytes, so the swapped channel order can't affect the result.
    D3D11_TEXTURE2D_DESC xd = td;
    xd.Format = DXGI_FORMAT_B8G8R8X8_UNORM;
    D3D11_SUBRESOURCE_DATA xinit{&noAlpha, 4, 4};
    ID3D11Texture2D* opaque = nullptr;
    ASSERT_EQ(gpu.Device->CreateTexture2D(&xd, &xinit, &opaque), S_OK);
    ID3D11ShaderResourceView* opaqueView = nullptr;
    ASSERT_EQ(gpu.Device->CreateShaderResourceView(opaque, nullptr, &opaqueView), S_OK);
    gpu.Context->PSSetShaderResources(0, 1, &opaqueView);
    gpu.Context->Draw(3, 0);
    // Alpha is 1 + 0.2, saturated to 0xFF. If the fourth byte, 0, were read as alpha, the top byte
    // would be 0x33.
    EXPECT_EQ(zvtest::ReadBack32(gpu.Context, target.Texture)[0], 0xFFB3B3B3u);
    gpu.Context->ClearState();
    Release(opaqueView);
    Release(opaque);
    Release(srv);
    Release(texture);
    Release(copy);
}

TEST_F(Drawing, ATextureBoundForOutputIsNotReadAtTheSameTime) {
    // The same shader as in the null view test: the result tells a read of the texture from a read
    // of zero at each step of the binding sequence.
    const char* source = R"(
Texture2D<float4> Source : register(t0);
float4 CopyPS(float4 pos : SV_Position) : SV_Target { return Source.Load(int3(0, 0, 0)) + 0.2; }
)";
    auto psCode = Compile(source, "CopyPS", "ps_5_0");
    ASSERT_FALSE(psCode.empty());
    ID3D11PixelShader* copy = MakePixelShader(gpu.Device, psCode);
    // One texture with both a shader view and an unordered access view, so the same memory can be
    // asked for as input and as output.
    D3D11_TEXTURE2D_DESC td{1,
                            1,
                            1,
                            1,
                            DXGI_FORMAT_R8G8B8A8_UNORM,
                            {1, 0},
                            D3D11_USAGE_DEFAULT,
                            D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS,
                            0,
                            0};
    ID3D11Texture2D* texture = nullptr;
    ASSERT_EQ(gpu.Device->CreateTexture2D(&td, nullptr, &texture), S_OK);
    ID3D11ShaderResourceView* srv = nullptr;
    ID3D11UnorderedAccessView* uav = nullptr;
    ASSERT_EQ(gpu.Device->CreateShaderResourceView(texture, nullptr, &srv), S_OK);
    ASSERT_EQ(gpu.Device->CreateUnorderedAccessView(texture, nullptr, &uav), S_OK);
    // For an 8-bit format the low byte of each value is stored, 0x80, so alpha is grey here too
    // and doesn't saturate after the addition.
    const UINT grey[4] = {0x80808080u, 0x80808080u, 0x80808080u, 0x80808080u};
    gpu.Context->ClearUnorderedAccessViewUint(uav, grey);
    Target target(gpu.Device, 1, 1);
    Bind(Vertices({-1, 1, 0, 3, 1, 0, -1, -3, 0}), copy);
    SetViewport(gpu.Context, 1, 1);
    // Draws with whatever is bound at the time and returns the one pixel. The triangle covers the
    // target, so no result of an earlier step can remain.
    auto draw = [&] {
        gpu.Context->Draw(3, 0);
        return zvtest::ReadBack32(gpu.Context, target.Texture)[0];
    };
    // 0x80 / 255 + 0.2 = 0.702, times 255 is 179 = 0xB3; a zero read gives 51 = 0x33.
    const uint32_t readsTexture = 0xB3B3B3B3u, readsZero = 0x33333333u;
    gpu.Context->OMSetRenderTargets(1, &target.View, nullptr);
    gpu.Context->PSSetShaderResources(0, 1, &srv);
    EXPECT_EQ(draw(), readsTexture);
    // Binding it for output unbinds the view that reads it...
    gpu.Context->OMSetRenderTargetsAndUnorderedAccessViews(1, &target.View, nullptr, 1, 1, &uav,
                                                           nullptr);
    // No shader resource call was made since the last draw, so the change comes from the output
    // binding alone. The unordered access view sits in slot 1 because the render target takes slot
    // 0 of the same range.
    EXPECT_EQ(draw(), readsZero);
    // ...and while it is bound, it cannot be bound for reading.
    gpu.Context->PSSetShaderResources(0, 1, &srv);
    EXPECT_EQ(draw(), readsZero);
    gpu.Context->OMSetRenderTargets(1, &target.View, nullptr); // unbinds the UAV too
    EXPECT_EQ(draw(), readsZero); // nothing binds the view back by itself
    // The output binding is gone, so the same call that had no effect before now takes hold.
    gpu.Context->PSSetShaderResources(0, 1, &srv);
    EXPECT_EQ(draw(), readsTexture);
    gpu.Context->ClearState();
    Release(uav);
    Release(srv);
    Release(texture);
    Release(copy);
}

TEST_F(Drawing, IndexedDrawsWith16And32BitIndicesAndBaseVertex) {
    // Vertices 0-3 cover the left half, 4-7 the right half.
    ID3D11Buffer* vertices = Vertices({-1, 1, 0, 0, 1, 0, -1, -1, 0, 0, -1, 0, //
                                       0,  1, 0, 1, 1, 0, 0,  -1, 0, 1, -1, 0});
    // The two leading 9s point past the 8 vertices and must be skipped by the start index. The
    // rest is a quad of two clockwise triangles, 0 1 2 and 2 1 3.
    const uint16_t i16[] = {9, 9, 0, 1, 2, 2, 1, 3};
    const uint32_t i32[] = {9, 9, 0, 1, 2, 2, 1, 3};
    ID3D11Buffer* index16 = MakeBuffer(gpu.Device, D3D11_BIND_INDEX_BUFFER, i16, sizeof i16);
    ID3D11Buffer* index32 = MakeBuffer(gpu.Device, D3D11_BIND_INDEX_BUFFER, i32, sizeof i32);
    // Handed to the fixture, so TearDown releases them along with the vertex buffers.
    buffers.push_back(index16);
    buffers.push_back(index32);
    // Row is one line of the picture; the target's two lines must be equal. The base is added to
    // each index, so 4 turns 0-3 into 4-7 and moves the quad to the right half.
    struct Case {
        ID3D11Buffer* Indices;
        DXGI_FORMAT Format;
        INT Base;
        const char* Row;
    } cases[] = {{index16, DXGI_FORMAT_R16_UINT, 0, "####....\n"},
                 {index16, DXGI_FORMAT_R16_UINT, 4, "....####\n"},
                 {index32, DXGI_FORMAT_R32_UINT, 0, "####....\n"},
                 {index32, DXGI_FORMAT_R32_UINT, 4, "....####\n"}};
    Target target(gpu.Device, 8, 2);
    for (const Case& c : cases) {
        const float black[4] = {0, 0, 0, 0};
        gpu.Context->ClearRenderTargetView(target.View, black);
        Bind(vertices, ps);
        // Bind doesn't set an index buffer, so it is set here along with the format, which decides
        // whether an index takes 2 or 4 bytes.
        gpu.Context->IASetIndexBuffer(c.Indices, c.Format, 0);
        gpu.Context->OMSetRenderTargets(1, &target.View, nullptr);
        SetViewport(gpu.Context, 8, 2);
        gpu.Context->DrawIndexed(6, 2, c.Base); // skips the two junk indices
        std::string row = c.Row;
        EXPECT_EQ(Picture(zvtest::ReadBack32(gpu.Context, target.Texture), 8), row + row)
            << c.Format << " base " << c.Base;
    }
    // Past the end: the count stops at the buffer's end, and an index past
    // the vertices reads a zero vertex (its triangle is degenerate).
    const uint16_t wild[] = {0, 1, 2, 2, 1, 3, 1000, 1, 2};
    ID3D11Buffer* wildIndices = MakeBuffer(gpu.Device, D3D11_BIND_INDEX_BUFFER, wild, sizeof wild);
    buffers.push_back(wildIndices);
    const float black[4] = {0, 0, 0, 0};
    gpu.Context->ClearRenderTargetView(target.View, black);
    gpu.Context->IASetIndexBuffer(wildIndices, DXGI_FORMAT_R16_UINT, 0);
    // Vertices, shaders, target and viewport are still those of the last case. Of the 600 indices
    // asked for 9 exist. With base 4 the first two triangles fill the right half; the third has
    // corners (0, 0), (1, 1) and (0, -1), all within that half, so it can't change the picture.
    gpu.Context->DrawIndexed(600, 0, 4);
    // Starts beyond the last index, so nothing is left to draw. With base 0 any triangle drawn
    // from this buffer's start would light the left half.
    gpu.Context->DrawIndexed(6, 600, 0);
    EXPECT_EQ(Picture(zvtest::ReadBack32(gpu.Context, target.Texture), 8), "....####\n....####\n");
}

TEST_F(Drawing, InputLayoutMustFeedTheShaderSignature) {
    // The shader takes two inputs, so a layout has to supply both, matched by semantic name and
    // index.
    const char* source = R"(
struct VsIn { float3 Pos : POSITION; float2 Uv : TEXCOORD0; };
float4 UvVS(VsIn i) : SV_Position { return float4(i.Pos.xy + i.Uv, i.Pos.z, 1); }
)";
    auto code = Compile(source, "UvVS", "vs_5_0");
    ASSERT_FALSE(code.empty());
    // A count of 1 leaves out the second element, which must be refused as a missing input, like a
    // wrong name or a wrong index.
    struct Case {
        const char* Second;
        UINT Index;
        UINT Count;
        HRESULT Expected;
    } cases[] = {{"TEXCOORD", 0, 2, S_OK},
                 {"texCoord", 0, 2, S_OK}, // semantic names ignore case
                 {"TEXCOORD", 1, 2, E_INVALIDARG},
                 {"NORMAL", 0, 2, E_INVALIDARG},
                 {"TEXCOORD", 0, 1, E_INVALIDARG}};
    for (const Case& c : cases) {
        // The lower case "position" makes each accepted case depend on names being compared
        // without case. The second element starts at byte 12, right after the three floats of the
        // first.
        D3D11_INPUT_ELEMENT_DESC elements[2] = {
            {"position", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
            {c.Second, c.Index, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0}};
        ID3D11InputLayout* made = nullptr;
        EXPECT_EQ(gpu.Device->CreateInputLayout(elements, c.Count, code.data(), code.size(), &made),
                  c.Expected)
            << c.Second << c.Index << " x" << c.Count;
        // A refused layout must leave the output null, and an accepted one must fill it.
        EXPECT_EQ(made != nullptr, c.Expected == S_OK);
        // Also reached with a null pointer in the refused cases.
        Release(made);
    }
    // A pixel shader's code is not a vertex signature.
    auto psCode = Compile(kColorShaders, "WhitePS", "ps_5_0");
    D3D11_INPUT_ELEMENT_DESC one{
        "POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    ID3D11InputLayout* made = nullptr;
    EXPECT_EQ(gpu.Device->CreateInputLayout(&one, 1, psCode.data(), psCode.size(), &made),
              E_INVALIDARG);
    // The shader stage is checked as well: pixel shader code can't become a vertex shader.
    ID3D11VertexShader* wrong = nullptr;
    EXPECT_EQ(gpu.Device->CreateVertexShader(psCode.data(), psCode.size(), nullptr, &wrong),
              E_INVALIDARG);
}

TEST_F(Drawing, SteadyFramesCreateNoVulkanObjects) {
    Target target(gpu.Device, 8, 8);
    ID3D11Buffer* tri = Vertices({-1, 1, 0, 3, 1, 0, -1, -3, 0});
    const float color[4] = {0, 0, 1, 1};
    // Sets all its state again, as an application does each frame, so repeated binding must find
    // the existing objects and not make new ones.
    auto frame = [&] {
        gpu.Context->ClearRenderTargetView(target.View, color);
        Bind(tri, ps);
        gpu.Context->OMSetRenderTargets(1, &target.View, nullptr);
        SetViewport(gpu.Context, 8, 8);
        gpu.Context->Draw(3, 0);
        gpu.Context->Flush();
    };
    for (int i = 0; i < 4; ++i)
        frame(); // every ring slot has been used once
    // A running total of creations, so an object made and destroyed within a frame would also
    // show, which a count of live objects would miss.
    unsigned before = d3d11host::VulkanObjectsCreated(gpu.Device);
    for (int i = 0; i < 10; ++i)
        frame();
    EXPECT_EQ(d3d11host::VulkanObjectsCreated(gpu.Device), before);
}

// The validation layer allocates on every call it checks: this one device is
// made without it, so that only the layer's own allocations are counted. The
// same frame runs validated in the test above.
TEST(SteadyFrames, AllocateNothingOnTheHeap) {
    // The allocation counter covers the whole process, so another device at work could add to it.
    ASSERT_EQ(d3d11host::LiveObjectCount(), 0u) << "needs the only device of the process";
    const char* was = std::getenv("ZIVIVEV_VALIDATION");
    // Copied because setenv may invalidate the pointer that getenv returned.
    std::string saved = was ? was : "";
    setenv("ZIVIVEV_VALIDATION", "0", 1);
    {
        // The device has to be created while the variable is "0". The Drawing fixture would not
        // do: its gpu member is built before the test body runs, so this test makes its own
        // objects.
        zvtest::Gpu gpu;
        if (was) setenv("ZIVIVEV_VALIDATION", saved.c_str(), 1);
        // After the variable has been put back, because a failing ASSERT leaves the function here.
        ASSERT_TRUE(gpu);
        auto vsCode = Compile(kColorShaders, "PositionVS", "vs_5_0");
        auto psCode = Compile(kColorShaders, "WhitePS", "ps_5_0");
        ID3D11VertexShader* vs = MakeVertexShader(gpu.Device, vsCode);
        ID3D11PixelShader* ps = MakePixelShader(gpu.Device, psCode);
        ID3D11InputLayout* layout = MakePositionLayout(gpu.Device, vsCode);
        const float tri[9] = {-1, 1, 0, 3, 1, 0, -1, -3, 0};
        ID3D11Buffer* vb = MakeBuffer(gpu.Device, D3D11_BIND_VERTEX_BUFFER, tri, sizeof tri);
        // 64 bytes hold the 4 x 4 matrix of 16 floats that each frame uploads.
        ID3D11Buffer* cb = MakeBuffer(gpu.Device, D3D11_BIND_CONSTANT_BUFFER, nullptr, 64);
        Target target(gpu.Device, 8, 8);
        const float color[4] = {0, 0, 1, 1}, matrix[16] = {1};
        // Besides the draw it updates a constant buffer, so the upload path has to manage without
        // the heap too. The data sits in plain arrays outside, so the test itself adds nothing to
        // the count.
        auto frame = [&] {
            gpu.Context->ClearRenderTargetView(target.View, color);
            gpu.Context->UpdateSubresource(cb, 0, nullptr, matrix, 0, 0);
            UINT stride = 12, offset = 0;
            gpu.Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
            gpu.Context->IASetInputLayout(layout);
            gpu.Context->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
            gpu.Context->VSSetShader(vs, nullptr, 0);
            gpu.Context->VSSetConstantBuffers(0, 1, &cb);
            gpu.Context->PSSetShader(ps, nullptr, 0);
            gpu.Context->OMSetRenderTargets(1, &target.View, nullptr);
            SetViewport(gpu.Context, 8, 8);
            gpu.Context->Draw(3, 0);
            gpu.Context->Flush();
        };
        // The first frames may allocate, for pipelines or growing containers, and are left out of
        // the count.
        for (int i = 0; i < 4; ++i)
            frame();
        // A snapshot taken after the warm-up; just the difference over the next ten frames
        // matters, not what the setup used.
        size_t allocations = g_allocations;
        for (int i = 0; i < 10; ++i)
            frame();
        EXPECT_EQ(g_allocations - allocations, 0u);
        // Unbinds and releases while gpu still exists, as the device is destroyed at the end of
        // this block.
        gpu.Context->ClearState();
        Release(cb);
        Release(vb);
        Release(layout);
        Release(ps);
        Release(vs);
    }
    if (was) setenv("ZIVIVEV_VALIDATION", saved.c_str(), 1);
}

TEST_F(Drawing, TraceNamesEveryCall) {
    // Created before tracing starts, so its creation is not part of the expected list.
    ID3D11Buffer* tri = Vertices({-1, 1, 0, 3, 1, 0, -1, -3, 0});
    // Drops anything an earlier test recorded, since the trace is not tied to a device.
    d3d11host::ClearTrace();
    d3d11host::SetTraceEnabled(true);
    UINT stride = 12, offset = 0;
    gpu.Context->IASetVertexBuffers(0, 1, &tri, &stride, &offset);
    // No index buffer is bound. The trace records the call and its arguments, whether or not it
    // can draw, and must keep the sign of the base vertex.
    gpu.Context->DrawIndexed(6, 0, -2);
    const float color[4] = {0, 0.5f, 1, 1};
    gpu.Context->ClearRenderTargetView(nullptr, color);
    // The Draw after this must be absent from the trace, which shows that switching it off works.
    d3d11host::SetTraceEnabled(false);
    gpu.Context->Draw(3, 0);
    // Arrays appear in brackets and floats in their short form. The buffer's name is asked from
    // TracePointer because it is not known in advance.
    std::vector<std::string> expected = {
        "IASetVertexBuffers(0, 1, [" + d3d11host::TracePointer(tri) + "], [12], [0])",
        "DrawIndexed(6, 0, -2)", "ClearRenderTargetView(null, [0, 0.5, 1, 1])"};
    EXPECT_EQ(d3d11host::Trace(), expected);
    // Leaves an empty trace for the tests that follow.
    d3d11host::ClearTrace();
}

} // namespace

// A read-back in the middle of recorded work submits what came before it;
// the draws after it build pipelines never built before. Each step's count
// comes back exact, round after round (the validation layer watches every
// submission, and a fault in the back end's order of submitting, recording
// and freeing would show as a wrong count or a crash).
TEST_F(Drawing, ReadBacksInTheMiddleOfWorkThenNewPipelinesKeepEveryCount) {
    // Each shaded pixel adds the constant from b0, so a draw's effect is its pixel count times the
    // value of Add that it saw.
    const char* source = R"(
RWTexture1D<uint> Counters : register(u1);
cbuffer Step : register(b0) { uint Add; };
float4 PositionVS(float3 p : POSITION) : SV_Position { return float4(p, 1); }
void CountPS(float4 pos : SV_Position) { InterlockedAdd(Counters[0], Add); }
)";
    auto psCode = Compile(source, "CountPS", "ps_5_0");
    ASSERT_FALSE(psCode.empty());
    D3D11_TEXTURE1D_DESC cd{4, 1, 1, DXGI_FORMAT_R32_UINT, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_UNORDERED_ACCESS, 0, 0};
    ID3D11Texture1D* counters = nullptr;
    ASSERT_EQ(gpu.Device->CreateTexture1D(&cd, nullptr, &counters), S_OK);
    D3D11_UNORDERED_ACCESS_VIEW_DESC cv{DXGI_FORMAT_R32_UINT, D3D11_UAV_DIMENSION_TEXTURE1D};
    ID3D11UnorderedAccessView* uav = nullptr;
    ASSERT_EQ(gpu.Device->CreateUnorderedAccessView(counters, &cv, &uav), S_OK);
    // Same shape as the counters, so CopyResource accepts the pair. A staging texture can't be
    // bound to the pipeline, hence no bind flags, and needs CPU read access for Map.
    D3D11_TEXTURE1D_DESC sd = cd;
    sd.Usage = D3D11_USAGE_STAGING;
    sd.BindFlags = 0;
    sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    constexpr UINT kSteps = 6, kRounds = 4;
    // One staging copy per step, so each step maps a texture that its own copy has just written.
    ID3D11Texture1D* copies[kSteps] = {};
    for (ID3D11Texture1D*& copy : copies)
        ASSERT_EQ(gpu.Device->CreateTexture1D(&sd, nullptr, &copy), S_OK);
    ID3D11Buffer* step = MakeBuffer(gpu.Device, D3D11_BIND_CONSTANT_BUFFER, nullptr, 16);
    ID3D11Buffer* quad = Vertices({-1, 1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, 1, -1, 0, -1, -1, 0});
    Target target(gpu.Device, 8, 8);
    const UINT zeros[4] = {0, 0, 0, 0};
    for (UINT round = 0; round < kRounds; ++round) {
        // New shader objects: every draw of the round needs a new pipeline.
        ID3D11PixelShader* counting[kSteps] = {};
        for (ID3D11PixelShader*& shader : counting)
            shader = MakePixelShader(gpu.Device, psCode);
        // The counter starts at zero in each round, along with expected below.
        gpu.Context->ClearUnorderedAccessViewUint(uav, zeros);
        SetViewport(gpu.Context, 8, 8);
        // The running total over the round: 64 after step 0, 64 + 128 = 192 after step 1, 384
        // after step 2, and 64 * 21 = 1344 at the end.
        uint32_t expected = 0;
        for (UINT k = 0; k < kSteps; ++k) {
            // Each step adds a different amount, so a draw that is lost, repeated or run with the
            // constants of another step gives a total that doesn't match.
            const uint32_t add[4] = {k + 1, 0, 0, 0};
            gpu.Context->UpdateSubresource(step, 0, nullptr, add, 0, 0);
            Bind(quad, counting[k]);
            gpu.Context->PSSetConstantBuffers(0, 1, &step);
            gpu.Context->OMSetRenderTargetsAndUnorderedAccessViews(1, &target.View, nullptr, 1, 1,
                                                                   &uav, nullptr);
            gpu.Context->Draw(6, 0);
            // A colour pass as well, with the plain shader: one more pipeline
            // for the target's format after the read-back.
            gpu.Context->OMSetRenderTargets(1, &target.View, nullptr);
            // The fixture's shader doesn't touch the counters, so this pass must not change the
            // total. It draws just the first triangle of the quad.
            Bind(quad, ps);
            gpu.Context->Draw(3, 0);
            // Recorded after the counting draw, so it must see that draw's additions and those of
            // all steps before it in the round.
            gpu.Context->CopyResource(copies[k], counters);
            // The quad covers 8 x 8 = 64 pixels, each shaded once.
            expected += 64 * (k + 1);
            D3D11_MAPPED_SUBRESOURCE mapped{};
            // Map for reading with no flags waits until the copy has finished, so it forces the
            // recorded work to be submitted in the middle of the round.
            ASSERT_EQ(gpu.Context->Map(copies[k], 0, D3D11_MAP_READ, 0, &mapped), S_OK);
            EXPECT_EQ(*static_cast<const uint32_t*>(mapped.pData), expected)
                << "round " << round << ", step " << k;
            gpu.Context->Unmap(copies[k], 0);
        }
        // Clears the outputs and the pixel shader before this round's shaders are released, so
        // they are let go with nothing bound from the loop.
        gpu.Context->OMSetRenderTargets(0, nullptr, nullptr);
        gpu.Context->PSSetShader(nullptr, nullptr, 0);
        for (ID3D11PixelShader*& shader : counting)
            Release(shader);
    }
    // Released after the last round, as the copies, the constant buffer and the counters are used
    // again in each one.
    for (ID3D11Texture1D*& copy : copies)
        Release(copy);
    Release(step);
    Release(uav);
    Release(counters);
}
