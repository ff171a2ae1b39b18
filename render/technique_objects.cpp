// Stage 8 of start-up: the full-screen quad, the constant buffers with the
// fixed projection, the statistics and counter textures with their views, the
// one-texel texture and the pipeline states.
#include "render/renderer.h"

#include <bit>
#include <cmath>

namespace {

// Creates Direct3D objects on RendererState.Device and keeps them in RendererState, so the device,
// the context and the client size must be set before CreateTechniqueObjects runs. That function
// drives the helpers in turn: quad buffers, constant buffers, textures with their views, then the
// pipeline states. The order matters where one object feeds another: the projection is uploaded
// into a buffer made just before it, and a view is made from a texture that already exists. Where
// a step reports failure, its name goes to SetFailedStep before the HRESULT is returned, and what
// was made earlier stays in RendererState.
struct QuadVertex {
    float X, Y, Z;
    float U, V;
};
// Five floats without padding: the position starts at byte 0 and u, v at byte 12. The array is
// uploaded as raw bytes, so a new field changes the vertex stride too.
static_assert(sizeof(QuadVertex) == 20);

// v is 0 at the bottom edge of the screen and 1 at the top.
const QuadVertex QuadVertices[4] = {
    {-1.0f, -1.0f, 0.0f, 0.0f, 0.0f},
    {1.0f, -1.0f, 0.0f, 1.0f, 0.0f},
    {-1.0f, 1.0f, 0.0f, 0.0f, 1.0f},
    {1.0f, 1.0f, 0.0f, 1.0f, 1.0f},
};
// Two triangles, clockwise on screen and so front-facing.
const uint16_t QuadIndices[6] = {0, 2, 1, 1, 2, 3};

// The buffer is created without initial data, so its contents are undefined until something is
// uploaded.
HRESULT CreateConstantBuffer(ID3D11Buffer** buffer) {
    D3D11_BUFFER_DESC desc{};
    // One 4x4 float matrix, 16 times 4 bytes. Direct3D 11 wants constant buffer sizes in multiples
    // of 16.
    desc.ByteWidth = 64;
    // Default usage cannot be mapped for writing by the CPU as a dynamic buffer is; updates go
    // through UpdateSubresource.
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    return RendererState.Device->CreateBuffer(&desc, nullptr, buffer);
}

// Makes one unsigned integer texture with a view for reading and one for unordered writing. Both
// views are built from *texture, so it has to be created first.
void CreateStatsTexture(ID3D11Texture2D** texture, ID3D11ShaderResourceView** srv,
                        ID3D11UnorderedAccessView** uav) {
    D3D11_TEXTURE2D_DESC desc{};
    // One texel stands for a block of two by two pixels. The integer division rounds down: a width
    // of 1024 gives 512, and 1023 gives 511.
    desc.Width = ClientWidth / 2;
    desc.Height = ClientHeight / 2;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R32_UINT;
    // The sample count has to be set by hand, because the zero left by the initialiser is not a
    // valid count.
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    // Both flags are needed, one for each kind of view. Direct3D does not keep a texture bound for
    // reading and for unordered access at the same time.
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
    RendererState.Device->CreateTexture2D(&desc, nullptr, texture);

    D3D11_SHADER_RESOURCE_VIEW_DESC srvDesc{};
    srvDesc.Format = DXGI_FORMAT_R32_UINT;
    srvDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    srvDesc.Texture2D.MostDetailedMip = 0;
    srvDesc.Texture2D.MipLevels = 1;
    RendererState.Device->CreateShaderResourceView(*texture, &srvDesc, srv);

    D3D11_UNORDERED_ACCESS_VIEW_DESC uavDesc{};
    uavDesc.Format = DXGI_FORMAT_R32_UINT;
    uavDesc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
    uavDesc.Texture2D.MipSlice = 0;
    RendererState.Device->CreateUnorderedAccessView(*texture, &uavDesc, uav);
}

// The width is the one thing that varies, so the counter texture and the one-texel texture share
// this description.
D3D11_TEXTURE1D_DESC CounterTextureDesc(UINT width) {
    D3D11_TEXTURE1D_DESC desc{};
    desc.Width = width;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R32_UINT;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
    return desc;
}

// Nothing here depends on the width, which lets one description serve both one-dimensional
// textures.
D3D11_SHADER_RESOURCE_VIEW_DESC CounterSrvDesc() {
    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    desc.Format = DXGI_FORMAT_R32_UINT;
    desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE1D;
    desc.Texture1D.MostDetailedMip = 0;
    desc.Texture1D.MipLevels = 1;
    return desc;
}

void CreateStates() {
    D3D11_RASTERIZER_DESC raster{};
    raster.FillMode = D3D11_FILL_SOLID;
    raster.CullMode = D3D11_CULL_BACK;
    // Clockwise triangles face the viewer, which is the winding of QuadIndices; turning this to
    // TRUE would cull the quad under back-face culling.
    raster.FrontCounterClockwise = FALSE;
    raster.DepthBias = 0;
    raster.DepthBiasClamp = 0.0f;
    raster.SlopeScaledDepthBias = 0.0f;
    raster.DepthClipEnable = TRUE;
    raster.ScissorEnable = FALSE;
    raster.MultisampleEnable = FALSE;
    raster.AntialiasedLineEnable = FALSE;
    RendererState.Device->CreateRasterizerState(&raster, &RendererState.SceneRasterizerState);

    D3D11_DEPTH_STENCIL_DESC depth{};
    depth.DepthEnable = TRUE;
    // The first state tests depth but leaves the stored depth as it is.
    depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    // Equality passes, so a surface drawn again at the very depth it stored earlier is not
    // rejected.
    depth.DepthFunc = D3D11_COMPARISON_LESS_EQUAL;
    depth.StencilEnable = FALSE;
    depth.StencilReadMask = 0;
    depth.StencilWriteMask = 0;
    depth.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                       D3D11_COMPARISON_ALWAYS};
    depth.BackFace = depth.FrontFace;
    RendererState.Device->CreateDepthStencilState(&depth, &RendererState.DepthTestState);
    // Only the write mask changes before the description is used again, so the two states share
    // one comparison. The test-only state must be created before this line.
    depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
    RendererState.Device->CreateDepthStencilState(&depth, &RendererState.DepthWriteState);
}

} // namespace

// Uploads the four vertices (80 bytes) and six indices (12 bytes) at creation. If the vertex
// buffer fails, its error is returned and the index buffer is not attempted.
HRESULT CreateQuadBuffers() {
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = sizeof QuadVertices;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    D3D11_SUBRESOURCE_DATA data{QuadVertices, 0, 0};
    HRESULT hr = RendererState.Device->CreateBuffer(&desc, &data, &RendererState.QuadVertexBuffer);
    if (FAILED(hr)) return hr;

    // The description and the data record are reused, so size, bind flag and source pointer must
    // all be switched to the indices.
    desc.ByteWidth = sizeof QuadIndices;
    desc.BindFlags = D3D11_BIND_INDEX_BUFFER;
    data.pSysMem = QuadIndices;
    return RendererState.Device->CreateBuffer(&desc, &data, &RendererState.QuadIndexBuffer);
}

// Writes a perspective matrix for row vectors, with a vertical field of view of pi/4. The aspect
// is width over height and must not be zero.
void BuildFixedProjection(float aspect, D3DXMATRIX* projection) {
    // cot(pi/8) from the single-precision angle, cosine and sine rounded to
    // single precision before the division: 2.4142134 exactly.
    const double angle = static_cast<double>(std::bit_cast<float>(0x3EC90FDBu));
    const float cosine = static_cast<float>(std::cos(angle));
    const float sine = static_cast<float>(std::sin(angle));
    const float yScale = cosine / sine;
    // Dividing by the aspect keeps shapes undistorted: at 1 both scales are about 2.414, at 2 the
    // horizontal one halves to about 1.207.
    const float xScale = yScale / aspect;

    D3DXMATRIX& m = *projection;
    m = D3DXMATRIX{};
    m._11 = xScale;
    m._22 = yScale;
    // Left-handed perspective constants for near 0.01 and far 5000, stored.
    m._33 = std::bit_cast<float>(0x3F800011u);
    // Copies the view-space z into w, so the later division by w gives the perspective.
    m._34 = 1.0f;
    m._43 = std::bit_cast<float>(0xBC23D71Fu);
}

HRESULT CreateTechniqueObjects() {
    // Not examined: a missing quad only leaves the visualisation pass empty.
    CreateQuadBuffers();

    HRESULT hr = CreateConstantBuffer(&RendererState.ProjectionConstants);
    if (FAILED(hr)) {
        SetFailedStep("creating the projection constant buffer");
        return hr;
    }
    hr = CreateConstantBuffer(&RendererState.ViewConstants);
    if (FAILED(hr)) {
        SetFailedStep("creating the view constant buffer");
        return hr;
    }

    // Both sides are converted first, since an integer division would turn 1280 / 720 into 1.
    const float aspect = static_cast<float>(ClientWidth) / static_cast<float>(ClientHeight);
    D3DXMATRIX projection, transposed;
    BuildFixedProjection(aspect, &projection);
    // HLSL reads constant buffer matrices column by column by default, while this one is stored by
    // rows for row vectors.
    D3DXMatrixTranspose(&transposed, &projection);
    // The null box replaces the whole buffer, and the two pitches have no meaning for a buffer.
    // ViewConstants gets no contents in this function.
    RendererState.Context->UpdateSubresource(RendererState.ProjectionConstants, 0, nullptr,
                                             &transposed, 0, 0);

    CreateStatsTexture(&RendererState.StatsTexture0, &RendererState.StatsSrv0,
                       &RendererState.StatsUav0);
    CreateStatsTexture(&RendererState.StatsTexture1, &RendererState.StatsSrv1,
                       &RendererState.StatsUav1);
    CreateStatsTexture(&RendererState.StatsTexture2, &RendererState.StatsSrv2,
                       &RendererState.StatsUav2);

    const D3D11_TEXTURE1D_DESC counterDesc = CounterTextureDesc(StatisticsCounterCount);
    const D3D11_SHADER_RESOURCE_VIEW_DESC counterSrvDesc = CounterSrvDesc();
    RendererState.Device->CreateTexture1D(&counterDesc, nullptr, &RendererState.CounterTexture);
    RendererState.Device->CreateShaderResourceView(RendererState.CounterTexture, &counterSrvDesc,
                                                   &RendererState.CounterSrv);
    D3D11_UNORDERED_ACCESS_VIEW_DESC counterUavDesc{};
    counterUavDesc.Format = DXGI_FORMAT_R32_UINT;
    counterUavDesc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE1D;
    counterUavDesc.Texture1D.MipSlice = 0;
    RendererState.Device->CreateUnorderedAccessView(RendererState.CounterTexture, &counterUavDesc,
                                                    &RendererState.CounterUav);

    const D3D11_TEXTURE1D_DESC oneTexelDesc = CounterTextureDesc(1);
    RendererState.Device->CreateTexture1D(&oneTexelDesc, nullptr, &RendererState.OneTexelTexture);
    // The counter view's description fits here too, as it names a format and a mip level but no
    // width.
    hr = RendererState.Device->CreateShaderResourceView(
        RendererState.OneTexelTexture, &counterSrvDesc, &RendererState.OneTexelSrv);
    if (FAILED(hr)) {
        SetFailedStep("creating the one-texel view");
        return hr;
    }

    CreateStates();
    return S_OK;
}
