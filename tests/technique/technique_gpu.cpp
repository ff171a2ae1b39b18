/*
 * Runs a small Direct3D 11 technique on a software device and copies the results back to memory,
 * so that tests can compare counts and pixels. One device, its context and one compiled effect are
 * created on first use, shared by every frame, and released when the test run tears down. A frame
 * owns the targets, buffers and states for one size; drawing fills depth, then gathers statistics
 * against that depth, then turns the statistics into a picture. Drawing ignores compile errors, so
 * a caller should first check that the frame is ready and ask for the effect with a failure
 * string. Compiling also moves the whole process into the run folder.
 */
#include "tests/technique/technique_gpu.h"

#include "platform/d3d11/d3d11_host.h"
#include "platform/d3dx/d3dx11.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace techniquetest {

namespace {

// Holds raw pointers rather than Ref members, so the release happens in TearDown and not in the
// destructor of a static object. EffectTried tells "not attempted yet" apart from "attempted and
// failed".
struct Gpu {
    ID3D11Device* Device = nullptr;
    ID3D11DeviceContext* Context = nullptr;
    Effect* CompiledEffect = nullptr;
    std::string EffectFailure;
    bool EffectTried = false;
};
// The function-local static is built on the first call, so it doesn't depend on the initialisation
// order of other globals.
Gpu& TheGpu() {
    static Gpu gpu;
    return gpu;
}

// One device for the program, released before static destruction so the
// layer can report what is left.
class GpuEnvironment : public ::testing::Environment {
  public:
    // Runs once after the last test. The counts are checked at the end, when the references held
    // here have been given up; checking earlier would still find the device and the effect alive.
    void TearDown() override {
        Gpu& gpu = TheGpu();
        // The context keeps what is bound alive.
        if (gpu.Context) gpu.Context->ClearState();
        // Deleting the effect releases its shaders and input layouts through their Ref members,
        // and does so while the device that made them still exists.
        delete gpu.CompiledEffect;
        gpu.CompiledEffect = nullptr;
        if (gpu.Context) gpu.Context->Release();
        if (gpu.Device) gpu.Device->Release();
        gpu.Context = nullptr;
        gpu.Device = nullptr;
        EXPECT_EQ(d3d11host::ValidationMessageCount(), 0u) << "validation messages were reported";
        EXPECT_EQ(d3d11host::LiveObjectCount(), 0u) << d3d11host::LiveObjectReport();
    }
};
// The variable exists only so that its initialiser registers the environment before main runs the
// tests. GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new GpuEnvironment);

// Twelve bytes of position followed by eight of texture coordinate make a 20-byte vertex, which is
// the stride both the scene and the quad are drawn with. Changing an element means changing those
// strides and the vertex data too.
const D3D11_INPUT_ELEMENT_DESC kElements[2] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
};

// Writes the failure text only when compilation fails, and leaves it alone otherwise. On success
// the caller owns the returned blob.
HRESULT Compile(const char* entry, const char* profile, ID3DBlob** code, std::string* failure) {
    ID3DBlob* errors = nullptr;
    HRESULT hr =
        D3DX11CompileFromFileW(u"Zivivev.fx", nullptr, nullptr, entry, profile,
                               D3D10_SHADER_ENABLE_STRICTNESS, 0, nullptr, code, &errors, nullptr);
    if (FAILED(hr)) {
        *failure = std::string(entry) + " does not compile";
        if (errors) *failure += ": " + std::string((const char*)errors->GetBufferPointer());
    }
    // The compiler can hand back warnings on success as well, so the blob is released on both
    // paths.
    if (errors) errors->Release();
    return hr;
}

// Default-usage textures can't be mapped by the CPU, so the content goes through a staging copy of
// the same size and format. The result is tightly packed rows, or an empty vector if the copy
// can't be created or mapped. The texel size must match the texture's format.
std::vector<uint8_t> ReadTexture2D(ID3D11Texture2D* texture, uint32_t bytesPerTexel) {
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    // A staging resource may not carry bind flags, so those inherited from the source are cleared.
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    Ref<ID3D11Texture2D> staging;
    std::vector<uint8_t> out;
    if (FAILED(Device()->CreateTexture2D(&desc, nullptr, &staging))) return out;
    Context()->CopyResource(staging, texture);
    D3D11_MAPPED_SUBRESOURCE mapped;
    // Mapping for reading without the do-not-wait flag blocks until the copy has finished, so no
    // separate flush or fence is needed.
    if (FAILED(Context()->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) return out;
    size_t row = size_t(desc.Width) * bytesPerTexel;
    out.resize(row * desc.Height);
    // Rows are copied one at a time because the mapped pitch may be wider than the pixels. With 10
    // texels of 4 bytes and a pitch of 64, row 2 is read from byte 128 and written at byte 80.
    for (uint32_t y = 0; y < desc.Height; ++y)
        std::memcpy(&out[y * row], (const uint8_t*)mapped.pData + size_t(y) * mapped.RowPitch, row);
    Context()->Unmap(staging, 0);
    return out;
}

} // namespace

// Returns a borrowed pointer, or null when creation fails. Since a failure leaves the pointer
// null, the next call tries again.
ID3D11Device* Device() {
    Gpu& gpu = TheGpu();
    if (!gpu.Device) {
        // Shader model 5 profiles and unordered-access views in pixel shaders need this feature
        // level, so no lower one is offered.
        const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
        D3D_FEATURE_LEVEL obtained;
        HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, &level, 1,
                                       D3D11_SDK_VERSION, &gpu.Device, &obtained, &gpu.Context);
        if (FAILED(hr)) {
            gpu.Device = nullptr;
            gpu.Context = nullptr;
        }
    }
    return gpu.Device;
}

// Asks for the device first, because the context is created together with it. Null if there is no
// device.
ID3D11DeviceContext* Context() {
    Device();
    return TheGpu().Context;
}

// The returned reference is valid even after a failure, but shaders that weren't reached are then
// null. The failure string is overwritten on each call and is empty on success.
const Effect& CompiledEffect(std::string* failure) {
    Gpu& gpu = TheGpu();
    if (!gpu.EffectTried) {
        // Set before the work starts, so a failed attempt isn't repeated and later callers get the
        // same message.
        gpu.EffectTried = true;
        gpu.CompiledEffect = new Effect;
        Effect& e = *gpu.CompiledEffect;
        // The program compiles "Zivivev.fx" from its current directory: the run folder.
        const char* run = std::getenv("ZV_RUN_DIR");
        std::error_code ec;
        if (!run) {
            gpu.EffectFailure = "ZV_RUN_DIR is not set";
        } else if (std::filesystem::current_path(run, ec), ec) {
            // The condition uses the comma operator: it changes directory first, then tests the
            // error code. The change must precede compilation, since the effect file is opened by
            // a relative name.
            gpu.EffectFailure = "cannot enter the run folder";
        } else if (!Device()) {
            gpu.EffectFailure = "no WARP (CPU) Direct3D device";
        } else {
            struct Step {
                const char* Entry;
                const char* Profile;
            };
            const Step steps[] = {
                {"SceneVS", "vs_5_0"},      {"ScenePS", "ps_5_0"}, {"ScenePerSamplePS", "ps_5_0"},
                {"SceneDepthPS", "ps_5_0"}, {"VisVS", "vs_5_0"},   {"VisPS", "ps_5_0"}};
            for (const Step& s : steps) {
                Ref<ID3DBlob> code;
                // Stops at the first failure, so the message describes that entry point and isn't
                // overwritten by a later one.
                if (FAILED(Compile(s.Entry, s.Profile, &code, &gpu.EffectFailure))) break;
                const void* bytes = code->GetBufferPointer();
                SIZE_T size = code->GetBufferSize();
                HRESULT hr = E_FAIL;
                std::string what = s.Entry;
                // The input layout is created next to its vertex shader because it is validated
                // against the input signature in that shader's bytecode.
                if (what == "SceneVS") {
                    hr = Device()->CreateVertexShader(bytes, size, nullptr, &e.SceneVS);
                    if (SUCCEEDED(hr))
                        hr = Device()->CreateInputLayout(kElements, 2, bytes, size, &e.SceneLayout);
                } else if (what == "VisVS") {
                    hr = Device()->CreateVertexShader(bytes, size, nullptr, &e.VisVS);
                    if (SUCCEEDED(hr))
                        hr = Device()->CreateInputLayout(kElements, 2, bytes, size, &e.VisLayout);
                } else {
                    // SceneDepthPS is the final fallback of this chain. A new pixel shader added
                    // to the steps needs its own arm, or it would replace the depth shader.
                    Ref<ID3D11PixelShader>& ps = what == "ScenePS"            ? e.ScenePS
                                                 : what == "ScenePerSamplePS" ? e.ScenePerSamplePS
                                                 : what == "VisPS"            ? e.VisPS
                                                                              : e.SceneDepthPS;
                    hr = Device()->CreatePixelShader(bytes, size, nullptr, &ps);
                }
                if (FAILED(hr)) {
                    gpu.EffectFailure = what + ": shader or input layout creation failed";
                    break;
                }
            }
        }
    }
    if (failure) *failure = gpu.EffectFailure;
    return *gpu.CompiledEffect;
}

// Without a device the constructor returns early and the frame stays not ready. Otherwise it
// carries on past individual failures, and readiness requires that every creation succeeded.
Frame::Frame(uint32_t width, uint32_t height, quadref::Sampling sampling)
    : width_(width), height_(height), sampling_(sampling) {
    ID3D11Device* d = Device();
    if (!d) return;
    HRESULT hr = S_OK;
    // Only failures are recorded, so a later success can't hide an earlier error.
    auto check = [&](HRESULT r) {
        if (FAILED(r)) hr = r;
    };

    D3D11_TEXTURE2D_DESC t = {};
    t.Width = width;
    t.Height = height;
    t.MipLevels = 1;
    t.ArraySize = 1;
    t.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    t.SampleDesc = {1, 0};
    t.Usage = D3D11_USAGE_DEFAULT;
    t.BindFlags = D3D11_BIND_RENDER_TARGET;
    check(d->CreateTexture2D(&t, nullptr, &backBuffer_));
    if (backBuffer_) check(d->CreateRenderTargetView(backBuffer_, nullptr, &backBufferView_));
    t.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    t.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    check(d->CreateTexture2D(&t, nullptr, &depth_));
    D3D11_DEPTH_STENCIL_VIEW_DESC dsv = {};
    dsv.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    dsv.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    if (depth_) check(d->CreateDepthStencilView(depth_, &dsv, &depthView_));
    // The extra depth buffer serves the scene passes alone. The single-sample one is still needed,
    // because the picture pass binds it with a single-sample back buffer and their sample counts
    // must agree. Any sample count other than 4 is treated as one sample.
    if (sampling.Samples == 4) {
        t.SampleDesc = {4, D3D11_STANDARD_MULTISAMPLE_PATTERN};
        check(d->CreateTexture2D(&t, nullptr, &sceneDepth_));
        dsv.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DMS;
        if (sceneDepth_) check(d->CreateDepthStencilView(sceneDepth_, &dsv, &sceneDepthView_));
        // The description is reused for the statistics textures below, which must be
        // single-sampled to have unordered-access views.
        t.SampleDesc = {1, 0};
    }

    // One texel stands for a block of two by two pixels: a 64 by 48 frame gets 32 by 24 texels.
    t.Width = width / 2;
    t.Height = height / 2;
    t.Format = DXGI_FORMAT_R32_UINT;
    t.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
    D3D11_SHADER_RESOURCE_VIEW_DESC srv = {};
    srv.Format = DXGI_FORMAT_R32_UINT;
    srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    srv.Texture2D = {0, 1};
    D3D11_UNORDERED_ACCESS_VIEW_DESC uav = {};
    uav.Format = DXGI_FORMAT_R32_UINT;
    uav.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
    for (int i = 0; i < 3; ++i) {
        check(d->CreateTexture2D(&t, nullptr, &stats_[i]));
        if (!stats_[i]) continue;
        check(d->CreateShaderResourceView(stats_[i], &srv, &statsSrv_[i]));
        check(d->CreateUnorderedAccessView(stats_[i], &uav, &statsUav_[i]));
    }

    D3D11_TEXTURE1D_DESC t1 = {};
    // The renderer's four-sample counter texture: its samples counted at 8 and 9.
    t1.Width = sampling.Samples == 4 ? 16 : 4;
    t1.MipLevels = 1;
    t1.ArraySize = 1;
    t1.Format = DXGI_FORMAT_R32_UINT;
    t1.Usage = D3D11_USAGE_DEFAULT;
    t1.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
    // The view descriptions are switched to one dimension but keep their R32_UINT format, which
    // the counter and the one-texel texture share.
    srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE1D;
    srv.Texture1D = {0, 1};
    uav.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE1D;
    uav.Texture1D = {0};
    check(d->CreateTexture1D(&t1, nullptr, &counter_));
    if (counter_) {
        check(d->CreateShaderResourceView(counter_, &srv, &counterSrv_));
        check(d->CreateUnorderedAccessView(counter_, &uav, &counterUav_));
    }
    t1.Width = 1;
    check(d->CreateTexture1D(&t1, nullptr, &oneTexel_));
    if (oneTexel_) check(d->CreateShaderResourceView(oneTexel_, &srv, &oneTexelSrv_));

    D3D11_BUFFER_DESC b = {};
    b.ByteWidth = 64;
    b.Usage = D3D11_USAGE_DEFAULT;
    b.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    check(d->CreateBuffer(&b, nullptr, &projection_));
    check(d->CreateBuffer(&b, nullptr, &view_));
    if (sampling.Samples == 4) {
        // Per-sample shading gives {4, 1, 0, 0}, otherwise {4, 4, 0, 0}. The two zeros pad the
        // data to 16 bytes, as constant buffer sizes must be multiples of 16. At one sample no
        // buffer is made and the picture pass binds null.
        const UINT mode[4] = {4, sampling.PerSample ? 1u : 4u, 0, 0};
        D3D11_SUBRESOURCE_DATA modeData = {mode, 0, 0};
        b.ByteWidth = 16;
        check(d->CreateBuffer(&b, &modeData, &mode_));
    }
    // The full-screen quad: v is 0 at the bottom; both triangles clockwise.
    const float quad[20] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1};
    // Indices 0, 2, 1 run bottom left, top left, bottom right, and 1, 2, 3 run bottom right, top
    // left, top right. Both are clockwise, which the zeroed rasterizer description counts as
    // front-facing, so back-face culling keeps them.
    const uint16_t quadIndices[6] = {0, 2, 1, 1, 2, 3};
    D3D11_SUBRESOURCE_DATA init = {quad, 0, 0};
    b.ByteWidth = sizeof quad;
    b.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    check(d->CreateBuffer(&b, &init, &quadVertices_));
    init.pSysMem = quadIndices;
    b.ByteWidth = sizeof quadIndices;
    b.BindFlags = D3D11_BIND_INDEX_BUFFER;
    check(d->CreateBuffer(&b, &init, &quadIndices_));

    D3D11_RASTERIZER_DESC r = {};
    r.FillMode = D3D11_FILL_SOLID;
    r.CullMode = D3D11_CULL_BACK;
    r.DepthClipEnable = TRUE;
    check(d->CreateRasterizerState(&r, &rasterizer_));
    D3D11_DEPTH_STENCIL_DESC ds = {};
    ds.DepthEnable = TRUE;
    ds.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    // Less-or-equal, not less: the statistics pass redraws the same triangles, and their visible
    // fragments have exactly the depth the first pass stored.
    ds.DepthFunc = D3D11_COMPARISON_LESS_EQUAL;
    ds.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                    D3D11_COMPARISON_ALWAYS};
    ds.BackFace = ds.FrontFace;
    check(d->CreateDepthStencilState(&ds, &depthTest_));
    ds.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
    check(d->CreateDepthStencilState(&ds, &depthWrite_));
    ready_ = SUCCEEDED(hr);
}

// Needs a ready frame and a compiled effect. Each call starts from cleared targets and counters,
// so results don't add up over several draws.
void Frame::Draw(const quadref::Model& model, const D3DXMATRIX& view,
                 const D3DXMATRIX& projection) {
    const Effect& e = CompiledEffect(nullptr);
    ID3D11DeviceContext* c = Context();
    ID3D11Device* d = Device();

    // The vertex layout the program's models use: position, then a texture coordinate.
    std::vector<float> vertices;
    vertices.reserve(model.Positions.size() * 5);
    for (const D3DXVECTOR3& p : model.Positions)
        vertices.insert(vertices.end(), {p.x, p.y, p.z, 0, 0});
    // These references end with the function. The context holds its own while the buffers are
    // bound, and the picture pass then binds the quad's buffers instead.
    Ref<ID3D11Buffer> vb, ib;
    D3D11_BUFFER_DESC b = {};
    b.Usage = D3D11_USAGE_DEFAULT;
    // Zero-sized buffers can't be created, so a model without indices gets none. The clears and
    // the picture pass still run.
    if (!model.Indices.empty()) {
        b.ByteWidth = UINT(vertices.size() * sizeof(float));
        b.BindFlags = D3D11_BIND_VERTEX_BUFFER;
        D3D11_SUBRESOURCE_DATA init = {vertices.data(), 0, 0};
        d->CreateBuffer(&b, &init, &vb);
        b.ByteWidth = UINT(model.Indices.size() * sizeof(uint32_t));
        b.BindFlags = D3D11_BIND_INDEX_BUFFER;
        init.pSysMem = model.Indices.data();
        d->CreateBuffer(&b, &init, &ib);
    }

    const FLOAT black[4] = {0, 0, 0, 1};
    // The first statistics texture starts with all bits set, while the other two and the counter
    // start at zero.
    const UINT ones[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    const UINT zeros[4] = {0, 0, 0, 0};
    c->ClearRenderTargetView(backBufferView_, black);
    c->ClearDepthStencilView(depthView_, D3D11_CLEAR_DEPTH, 1.0f, 0);
    if (sceneDepthView_) c->ClearDepthStencilView(sceneDepthView_, D3D11_CLEAR_DEPTH, 1.0f, 0);
    c->ClearUnorderedAccessViewUint(statsUav_[0], ones);
    c->ClearUnorderedAccessViewUint(statsUav_[1], zeros);
    c->ClearUnorderedAccessViewUint(statsUav_[2], zeros);
    c->ClearUnorderedAccessViewUint(counterUav_, zeros);

    // D3DX matrices lie in memory row by row, while HLSL packs constant-buffer matrices by column
    // unless told otherwise, hence the transpose.
    D3DXMATRIX transposed;
    D3DXMatrixTranspose(&transposed, &projection);
    c->UpdateSubresource(projection_, 0, nullptr, &transposed, 0, 0);
    D3DXMatrixTranspose(&transposed, &view);
    c->UpdateSubresource(view_, 0, nullptr, &transposed, 0, 0);

    D3D11_VIEWPORT viewport = {0, 0, float(width_), float(height_), 0, 1};
    c->RSSetViewports(1, &viewport);
    c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    c->IASetInputLayout(e.SceneLayout);
    c->VSSetShader(e.SceneVS, nullptr, 0);
    ID3D11Buffer* constants[2] = {projection_, view_};
    c->VSSetConstantBuffers(0, 2, constants);
    c->PSSetConstantBuffers(0, 2, constants);
    const UINT stride = 20, offset = 0;
    ID3D11Buffer* vbs[1] = {vb};
    c->IASetVertexBuffers(0, 1, vbs, &stride, &offset);
    c->IASetIndexBuffer(ib, DXGI_FORMAT_R32_UINT, 0);
    // Drops an incomplete last triangle: 7 indices give 7 / 3 * 3 = 6.
    const UINT count = UINT(model.Indices.size() / 3 * 3);

    // Pass 1: depth pre-pass.
    ID3D11DepthStencilView* sceneDepth = sceneDepthView_ ? sceneDepthView_.p : depthView_.p;
    c->PSSetShader(e.SceneDepthPS, nullptr, 0);
    c->RSSetState(rasterizer_);
    c->OMSetDepthStencilState(depthWrite_, 0);
    // Neither colour targets nor unordered-access views are bound, so this pass leaves only depth
    // behind.
    c->OMSetRenderTargetsAndUnorderedAccessViews(0, nullptr, sceneDepth, 0, 0, nullptr, nullptr);
    if (count) c->DrawIndexed(count, 0, 0);

    // Pass 2: statistics against that depth.
    c->PSSetShader(sampling_.PerSample ? e.ScenePerSamplePS : e.ScenePS, nullptr, 0);
    // Slots 0 and 1 get the one-texel texture instead of the statistics, because a resource can't
    // be bound for reading and for unordered writing at once.
    ID3D11ShaderResourceView* oneTexel[2] = {oneTexelSrv_, oneTexelSrv_};
    c->PSSetShaderResources(0, 2, oneTexel);
    ID3D11UnorderedAccessView* uavs[4] = {statsUav_[0], statsUav_[1], statsUav_[2], counterUav_};
    c->OMSetRenderTargetsAndUnorderedAccessViews(0, nullptr, sceneDepth, 0, 4, uavs, nullptr);
    // Depth writing is off here, so the statistics pass leaves the stored depth unchanged.
    c->OMSetDepthStencilState(depthTest_, 0);
    if (count) c->DrawIndexed(count, 0, 0);

    PicturePass();
}

// Expects (width / 2) * (height / 2) quad values, row by row. For a width of 64 the source pitch
// is 32 * 4 = 128 bytes.
void Frame::WriteStatistics(const std::vector<uint32_t>& quads,
                            const std::array<uint32_t, 4>& counters) {
    Context()->UpdateSubresource(stats_[1], 0, nullptr, quads.data(), (width_ / 2) * 4, 0);
    // The box limits the update to the first four texels. At four samples the texture is 16 wide,
    // and a full update would read past the four supplied values.
    const D3D11_BOX four = {0, 0, 0, 4, 1, 1};
    Context()->UpdateSubresource(counter_, 0, &four, counters.data(), 16, 0);
}

// The box is half-open, so texel 8 covers 8 up to 9. The index must be below the texture's width:
// 4 at one sample, 16 at four.
void Frame::WriteCounter(uint32_t texel, uint32_t value) {
    const D3D11_BOX one = {texel, 0, 0, texel + 1, 1, 1};
    Context()->UpdateSubresource(counter_, 0, &one, &value, 4, 0);
}

// Leaves the statistics and the counter untouched, and sets the viewport, rasterizer and depth
// state that PicturePass expects from its caller.
void Frame::DrawPictureOnly() {
    ID3D11DeviceContext* c = Context();
    const FLOAT black[4] = {0, 0, 0, 1};
    c->ClearRenderTargetView(backBufferView_, black);
    c->ClearDepthStencilView(depthView_, D3D11_CLEAR_DEPTH, 1.0f, 0);
    D3D11_VIEWPORT viewport = {0, 0, float(width_), float(height_), 0, 1};
    c->RSSetViewports(1, &viewport);
    c->RSSetState(rasterizer_);
    c->OMSetDepthStencilState(depthTest_, 0);
    PicturePass();
}

void Frame::PicturePass() {
    const Effect& e = CompiledEffect(nullptr);
    ID3D11DeviceContext* c = Context();
    // This comes before the shader inputs are set, because it also unbinds the unordered-access
    // views; while they are bound, the same textures can't be read. The address is taken of the
    // inner pointer, since Ref's own address operator would release the view.
    c->OMSetRenderTargetsAndUnorderedAccessViews(1, &backBufferView_.p, depthView_, 0, 0, nullptr,
                                                 nullptr);
    const UINT stride = 20, offset = 0;
    c->IASetVertexBuffers(0, 1, &quadVertices_.p, &stride, &offset);
    c->IASetIndexBuffer(quadIndices_, DXGI_FORMAT_R16_UINT, 0);
    c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    c->IASetInputLayout(e.VisLayout);
    c->VSSetShader(e.VisVS, nullptr, 0);
    c->PSSetShader(e.VisPS, nullptr, 0);
    // Copied to a plain pointer for the same reason: taking the address of the Ref would drop the
    // buffer.
    ID3D11Buffer* mode = mode_;
    c->PSSetConstantBuffers(3, 1, &mode);
    ID3D11ShaderResourceView* views[2] = {statsSrv_[1], counterSrv_};
    c->PSSetShaderResources(0, 2, views);
    c->DrawIndexed(6, 0, 0);
    // Leave nothing bound that a later frame writes through an unordered-access view.
    ID3D11ShaderResourceView* none[2] = {nullptr, nullptr};
    c->PSSetShaderResources(0, 2, none);
}

// Yields four zeros if the texture can't be read back.
std::array<uint32_t, 4> Frame::ReadCounters() {
    std::array<uint32_t, 4> out{};
    const std::vector<uint32_t> texels = ReadCounterTexels();
    if (texels.size() >= 4) std::copy(texels.begin(), texels.begin() + 4, out.begin());
    return out;
}

// Texel 8 exists only in the four-sample texture, so a one-sample frame returns 0.
uint32_t Frame::ReadLiveSamples() {
    const std::vector<uint32_t> texels = ReadCounterTexels();
    return texels.size() > 8 ? texels[8] : 0;
}

// A one-dimensional texture has a single row, so one copy is enough and the pitch doesn't matter.
std::vector<uint32_t> Frame::ReadCounterTexels() {
    std::vector<uint32_t> out;
    D3D11_TEXTURE1D_DESC desc;
    counter_->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    Ref<ID3D11Texture1D> staging;
    if (FAILED(Device()->CreateTexture1D(&desc, nullptr, &staging))) return out;
    Context()->CopyResource(staging, counter_);
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (FAILED(Context()->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) return out;
    out.resize(desc.Width);
    std::memcpy(out.data(), mapped.pData, out.size() * sizeof(uint32_t));
    Context()->Unmap(staging, 0);
    return out;
}

// The block at column x and row y is element y * (width / 2) + x: for a width of 64, column 3 of
// row 2 is element 67. Empty if the read-back fails.
std::vector<uint32_t> Frame::ReadQuads() {
    std::vector<uint8_t> bytes = ReadTexture2D(stats_[1], 4);
    std::vector<uint32_t> out(bytes.size() / 4);
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

std::vector<uint8_t> Frame::ReadPicture() {
    return ReadTexture2D(backBuffer_, 4);
}

// The pixels must be tightly packed, width * height * 4 bytes, which is the layout ReadPicture
// returns on success.
bool WritePng(const std::string& path, const std::vector<uint8_t>& rgba, uint32_t width,
              uint32_t height) {
    return stbi_write_png(path.c_str(), int(width), int(height), 4, rgba.data(), int(width) * 4) !=
           0;
}

} // namespace techniquetest
