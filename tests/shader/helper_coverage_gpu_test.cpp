// On the real device: helper lanes must see an input coverage of 0, as on
// Direct3D. A pixel shader sums the live lanes of its quad through fine
// derivatives; a quad with one covered pixel must sum to 1, not 4.
#include "tests/shader/shader_test_util.h"

#include "platform/d3d11/d3d11.h"
#include "platform/d3d11/d3d11_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <utility>

namespace {

// Draws two triangles on a software device and checks, through counters the pixel shader adds up,
// that helper lanes read a coverage of 0. The expected counts come from a small CPU rasterizer in
// the test that walks the same triangles and groups covered pixels into 2x2 quads. The shader's
// counts travel from an unordered access texture through a staging copy to the CPU. The smart
// pointer here owns one COM reference and releases it at scope end, which the live object check
// after the inner block relies on.
template <class T> struct Ref {
    T* p = nullptr;
    Ref() = default;
    // A copy would release the same single reference twice.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p) p->Release();
    }
    // Gives creation functions the slot to fill. It does not release a pointer already held, so
    // use it only on an empty Ref.
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    // Lends the pointer without adding a reference; the Ref must outlive the use.
    operator T*() const { return p; }
};

// Traced for a lone live pixel at (1, 1), the odd corner of its quad: live = 1 and dx = 1 - 0, so
// pair = 2 - 1 = 1; dy = 1 - 0, so quad = 2 - 1 = 1. If the helper lanes also saw coverage, both
// derivatives would be 0 and quad would be 2 * 2 = 4. Counts[0] gathers pixels alone in their
// quad, Counts[1] live pixels and Counts[2] the quad sums.
const char* const kQuadEffect = R"(
RWTexture1D<uint> Counts : register(u0);

float4 CountVS(float3 p : POSITION) : SV_Position { return float4(p, 1); }

struct CountIn {
    float4 Position : SV_Position;
    uint Coverage : SV_Coverage;
};

void CountPS(CountIn i) {
    // D3D quads start at even pixel coordinates; a fine derivative is
    // right minus left (bottom minus top), the same in both lanes.
    float live = i.Coverage != 0 ? 1 : 0;
    uint2 xy = uint2(i.Position.xy);
    float dx = ddx_fine(live);
    float pair = (xy.x & 1) ? 2 * live - dx : 2 * live + dx;
    float dy = ddy_fine(pair);
    float quad = (xy.y & 1) ? 2 * pair - dy : 2 * pair + dy;
    if (i.Coverage != 0) {
        uint lanes = (uint)(quad + 0.5);
        InterlockedAdd(Counts[0], lanes == 1 ? 1 : 0);
        InterlockedAdd(Counts[1], 1);
        InterlockedAdd(Counts[2], lanes);
    }
}
)";

// Sets the viewport, the depth buffer and the CPU pixel loop alike, so the two rasterizations
// cover the same grid.
constexpr UINT kSize = 16;

// Pixel coordinates to clip space for a kSize x kSize viewport.
void Vertex(std::vector<float>* v, float px, float py) {
    // Y is flipped because clip space points up. Dividing by 16 keeps quarter pixels exact: 1.25
    // becomes -0.84375 in x and 0.84375 in y. Depth 0.5 lies in front of the cleared 1.0.
    v->insert(v->end(), {px / kSize * 2 - 1, 1 - py / kSize * 2, 0.5f});
}

TEST(HelperCoverageGpu, HelperLanesSeeNoCoverage) {
    shadertest::TempCurrentDir dir;
    dir.Write("quad.fx", kQuadEffect);
    shadertest::CompileResult vs = shadertest::Compile(u"quad.fx", "CountVS", "vs_5_0");
    shadertest::CompileResult ps = shadertest::Compile(u"quad.fx", "CountPS", "ps_5_0");
    ASSERT_EQ(vs.Hr, S_OK) << vs.Errors;
    ASSERT_EQ(ps.Hr, S_OK) << ps.Errors;
    // Taken before the device exists, so the final comparison also covers messages from creation
    // and teardown.
    const unsigned validationBefore = d3d11host::ValidationMessageCount();
    {
        Ref<ID3D11Device> device;
        Ref<ID3D11DeviceContext> context;
        D3D_FEATURE_LEVEL level{};
        // The 7 is D3D11_SDK_VERSION; the null list of feature levels asks for the default ones.
        ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, nullptr, 0, 7,
                                    &device, &level, &context),
                  S_OK)
            << "no CPU Vulkan device";

        Ref<ID3D11VertexShader> vertexShader;
        Ref<ID3D11PixelShader> pixelShader;
        Ref<ID3D11InputLayout> layout;
        ASSERT_EQ(
            device->CreateVertexShader(vs.Code.data(), vs.Code.size(), nullptr, &vertexShader),
            S_OK);
        ASSERT_EQ(device->CreatePixelShader(ps.Code.data(), ps.Code.size(), nullptr, &pixelShader),
                  S_OK);
        const D3D11_INPUT_ELEMENT_DESC element = {
            "POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
        ASSERT_EQ(device->CreateInputLayout(&element, 1, vs.Code.data(), vs.Code.size(), &layout),
                  S_OK);

        // One triangle over a single pixel centre (1.5, 1.5), alone in its
        // quad, and one larger triangle whose slanted edge cuts quads into
        // one, two, three and four live pixels. Corners sit on quarter
        // pixels, exact through the viewport transform and the snapping.
        const float triangles[2][3][2] = {{{1.25f, 1.25f}, {2.0f, 1.25f}, {1.25f, 2.0f}},
                                          {{4.0f, 4.0f}, {14.25f, 4.0f}, {4.0f, 12.75f}}};
        std::vector<float> vertices;
        // Counts from both triangles would merge in a shared quad, although a GPU shades quads per
        // triangle. The first triangle stays in quad (0, 0) and the second starts at (2, 2), so
        // that does not arise.
        std::map<std::pair<int, int>, unsigned> live; // quad -> covered pixels
        for (const auto& t : triangles) {
            for (const auto& v : t)
                Vertex(&vertices, v[0], v[1]);
            for (int y = 0; y < int(kSize); ++y)
                for (int x = 0; x < int(kSize); ++x) {
                    double e[3];
                    for (int k = 0; k < 3; ++k) {
                        const float* a = t[k];
                        const float* b = t[(k + 1) % 3];
                        // Edge function: its sign tells on which side of edge a-b the pixel centre
                        // lies. For the first triangle and centre (1.5, 1.5) all three values are
                        // 0.1875, so the pixel is covered.
                        e[k] = (b[0] - a[0]) * (y + 0.5 - a[1]) - (b[1] - a[1]) * (x + 0.5 - a[0]);
                        // A centre on an edge would be decided by the rasterizer's fill rule,
                        // which this loop does not model.
                        ASSERT_GT(std::abs(e[k]), 1e-3) << "a pixel centre on an edge";
                    }
                    // Equal signs mean inside for either winding, matching the cull mode of none
                    // used for the draw.
                    if ((e[0] > 0) == (e[1] > 0) && (e[1] > 0) == (e[2] > 0))
                        ++live[{x / 2, y / 2}];
                }
        }
        unsigned lanes = 0, squares = 0, singles = 0;
        std::set<unsigned> kinds;
        // Each of a quad's n live pixels adds n in the shader, hence n * n. One quad of each kind
        // would give 10 lanes and 30 squares, against 40 if helpers counted as live.
        for (auto& [quad, n] : live)
            singles += n == 1, lanes += n, squares += n * n, kinds.insert(n);
        ASSERT_EQ(kinds, (std::set<unsigned>{1, 2, 3, 4}))
            << "the fixture must mix every quad kind";

        const D3D11_BUFFER_DESC vbDesc = {
            UINT(vertices.size() * 4), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
        const D3D11_SUBRESOURCE_DATA vbData = {vertices.data(), 0, 0};
        Ref<ID3D11Buffer> vb;
        ASSERT_EQ(device->CreateBuffer(&vbDesc, &vbData, &vb), S_OK);

        const D3D11_TEXTURE1D_DESC countsDesc = {
            4, 1, 1, DXGI_FORMAT_R32_UINT, D3D11_USAGE_DEFAULT, D3D11_BIND_UNORDERED_ACCESS, 0, 0};
        Ref<ID3D11Texture1D> counts;
        ASSERT_EQ(device->CreateTexture1D(&countsDesc, nullptr, &counts), S_OK);
        Ref<ID3D11UnorderedAccessView> countsView;
        ASSERT_EQ(device->CreateUnorderedAccessView(counts, nullptr, &countsView), S_OK);
        // The CPU cannot map the default-usage texture. CopyResource needs matching size and
        // format, so only usage, binding and access differ; a staging resource may have no bind
        // flags.
        D3D11_TEXTURE1D_DESC stagingDesc = countsDesc;
        stagingDesc.Usage = D3D11_USAGE_STAGING;
        stagingDesc.BindFlags = 0;
        stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        Ref<ID3D11Texture1D> staging;
        ASSERT_EQ(device->CreateTexture1D(&stagingDesc, nullptr, &staging), S_OK);

        const D3D11_TEXTURE2D_DESC depthDesc = {kSize,
                                                kSize,
                                                1,
                                                1,
                                                DXGI_FORMAT_D32_FLOAT,
                                                {1, 0},
                                                D3D11_USAGE_DEFAULT,
                                                D3D11_BIND_DEPTH_STENCIL,
                                                0,
                                                0};
        Ref<ID3D11Texture2D> depth;
        ASSERT_EQ(device->CreateTexture2D(&depthDesc, nullptr, &depth), S_OK);
        Ref<ID3D11DepthStencilView> depthView;
        ASSERT_EQ(device->CreateDepthStencilView(depth, nullptr, &depthView), S_OK);
        const D3D11_RASTERIZER_DESC rsDesc = {
            D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, FALSE, FALSE, FALSE};
        Ref<ID3D11RasterizerState> rasterizer;
        ASSERT_EQ(device->CreateRasterizerState(&rsDesc, &rasterizer), S_OK);

        const UINT zero[4] = {0, 0, 0, 0};
        // The texture was created without initial data, and the shader only adds to it.
        context->ClearUnorderedAccessViewUint(countsView, zero);
        context->ClearDepthStencilView(depthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
        ID3D11UnorderedAccessView* uavs[] = {countsView};
        // No colour target is bound, so the view can take slot 0, which is the shader's u0.
        context->OMSetRenderTargetsAndUnorderedAccessViews(0, nullptr, depthView, 0, 1, uavs,
                                                           nullptr);
        const D3D11_VIEWPORT viewport = {0, 0, float(kSize), float(kSize), 0, 1};
        context->RSSetViewports(1, &viewport);
        context->RSSetState(rasterizer);
        context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        context->IASetInputLayout(layout);
        ID3D11Buffer* vbs[] = {vb};
        // Three floats per vertex, as the input layout declares.
        const UINT stride = 12, offset = 0;
        context->IASetVertexBuffers(0, 1, vbs, &stride, &offset);
        context->VSSetShader(vertexShader, nullptr, 0);
        context->PSSetShader(pixelShader, nullptr, 0);
        context->Draw(6, 0);
        context->CopyResource(staging, counts);

        D3D11_MAPPED_SUBRESOURCE mapped{};
        // A read map without the do-not-wait flag blocks until the draw and copy have finished.
        ASSERT_EQ(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        const auto* got = static_cast<const uint32_t*>(mapped.pData);
        EXPECT_EQ(got[1], lanes) << "live pixels";
        EXPECT_EQ(got[0], singles) << "quads with a single live pixel";
        // Each live pixel adds its quad's live count: the sum of squares,
        // where helper lanes counted as live would give 4 per live pixel.
        EXPECT_EQ(got[2], squares) << "not " << 4 * lanes;
        context->Unmap(staging, 0);
        // Unbinds everything, so the context keeps no references when the Refs let go and the live
        // object count can reach 0.
        context->ClearState();
    }
    EXPECT_EQ(d3d11host::ValidationMessageCount(), validationBefore);
    EXPECT_EQ(d3d11host::LiveObjectCount(), 0u) << d3d11host::LiveObjectReport();
}

} // namespace
