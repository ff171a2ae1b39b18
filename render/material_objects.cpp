// The objects that cut-outs, see-through and two-sided materials need,
// made once the model is loaded and only for the kinds of material it has.
#include "render/renderer.h"

#include "mesh/material_modes.h"
#include "mesh/sdk_mesh.h"

#include <cstdio>
#include <new>

// Fills one global record from the loaded model: a table of flags, texture and constants per
// material, and the shaders and rasterizer state that materials of a kind share.
// CreateMaterialObjects empties the record, has CreateObjects fill it, and empties it again on
// failure, so no half-made set is left for drawing. CreatePerSampleMaterialShaders runs as part of
// this in per-sample mode, and may be called later because it makes only what is lacking. The
// device and model must be ready first.
MaterialObjectsRecord MaterialObjects{};

namespace {

// What SceneAlphaDepthPS and SceneAlphaPS read from b2.
struct AlphaConstants {
    float Cutoff;
    float BaseAlpha;
    float HasTexture; // 1: alpha = BaseAlpha x the texture's alpha; 0: BaseAlpha alone
    // Pads the record to 16 bytes, since Direct3D 11 takes constant buffer sizes in multiples of
    // 16.
    float Unused;
};
static_assert(sizeof(AlphaConstants) == 16);

// Takes the pointer by reference and nulls it, so releasing the same holder twice does nothing the
// second time.
template <class T> void ReleaseHolder(T*& holder) {
    if (holder) holder->Release();
    holder = nullptr;
}

HRESULT CompileVertexShader(const char* entry, ID3D11VertexShader** shader) {
    ID3DBlob* code = nullptr;
    HRESULT hr = CompileEntryPoint(entry, "vs_5_0", &code);
    if (FAILED(hr)) return hr;
    hr = RendererState.Device->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(),
                                                  nullptr, shader);
    // The bytecode is needed only while the shader is created, so it is released whether or not
    // that worked.
    code->Release();
    return hr;
}

HRESULT CompilePixelShader(const char* entry, ID3D11PixelShader** shader) {
    ID3DBlob* code = nullptr;
    HRESULT hr = CompileEntryPoint(entry, "ps_5_0", &code);
    if (FAILED(hr)) return hr;
    hr = RendererState.Device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(),
                                                 nullptr, shader);
    code->Release();
    return hr;
}

// Sets step before each operation that may fail, so the caller can name the one that did. On
// failure it returns with objects half made; the caller releases them.
HRESULT CreateObjects(const char*& step) {
    MaterialObjectsRecord& o = MaterialObjects;
    const UINT count = Model.Header->MaterialCount;
    // The trailing parentheses zero the table, so a release partway through finds null for buffers
    // not yet made.
    o.Materials = new (std::nothrow) MaterialDraw[count]();
    if (!o.Materials) return E_OUTOFMEMORY;
    o.MaterialCount = count;
    bool alpha = false, twoSided = false;
    for (UINT m = 0; m < count; ++m) {
        const MaterialModes modes = ReadMaterialModes(Model.Materials[m]);
        o.Materials[m].Flags = modes.Flags;
        alpha |= (modes.Flags & MaterialAlphaTested) != 0;
        twoSided |= (modes.Flags & MaterialTwoSided) != 0;
        // Materials without an alpha test need only their flags: no texture or constants.
        if (!(modes.Flags & MaterialAlphaTested)) continue;
        ID3D11ShaderResourceView* view = Model.Materials[m].TextureView0.Get();
        // Borrowed from the model without adding a reference, and not released here, so the
        // model's view must outlive this table.
        o.Materials[m].Texture = IsLiveResource(view) ? view : nullptr;
        const AlphaConstants constants = {modes.AlphaCutoff, modes.BaseAlpha,
                                          o.Materials[m].Texture ? 1.0f : 0.0f, 0.0f};
        D3D11_BUFFER_DESC desc{};
        desc.ByteWidth = sizeof constants;
        // The contents are fixed at creation; a different cutoff or base alpha needs a new buffer.
        desc.Usage = D3D11_USAGE_IMMUTABLE;
        desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
        D3D11_SUBRESOURCE_DATA data{&constants, 0, 0};
        step = "the constants of an alpha-tested material";
        HRESULT hr = RendererState.Device->CreateBuffer(&desc, &data, &o.Materials[m].Constants);
        if (FAILED(hr)) return hr;
    }
    HRESULT hr = S_OK;
    if (alpha) {
        step = "compiling SceneAlphaVS, SceneAlphaDepthPS and SceneAlphaPS";
        hr = CompileVertexShader("SceneAlphaVS", &o.AlphaVertexShader);
        if (SUCCEEDED(hr)) hr = CompilePixelShader("SceneAlphaDepthPS", &o.AlphaDepthPixelShader);
        if (SUCCEEDED(hr)) hr = CompilePixelShader("SceneAlphaPS", &o.AlphaScenePixelShader);
        if (FAILED(hr)) return hr;
    }
    if (twoSided) {
        step = "compiling SceneTwoSidedPS";
        hr = CompilePixelShader("SceneTwoSidedPS", &o.TwoSidedScenePixelShader);
        if (FAILED(hr)) return hr;
        D3D11_RASTERIZER_DESC raster{};
        raster.FillMode = D3D11_FILL_SOLID;
        raster.CullMode = D3D11_CULL_NONE;
        // Set explicitly because the zeroed description would turn depth clipping off.
        raster.DepthClipEnable = TRUE;
        step = "the rasterizer state of two-sided materials";
        hr = RendererState.Device->CreateRasterizerState(&raster, &o.TwoSidedRasterizerState);
        if (FAILED(hr)) return hr;
    }
    if (RenderMode.PerSample) {
        step = "compiling the per-sample shaders of cut-outs and two-sided materials";
        hr = CreatePerSampleMaterialShaders();
    }
    return hr;
}

} // namespace

HRESULT CreatePerSampleMaterialShaders() {
    MaterialObjectsRecord& o = MaterialObjects;
    HRESULT hr = S_OK;
    // The ordinary shader shows that the model has cut-outs. The per-sample scene shader is made
    // last, so its presence stands for the pair.
    if (o.AlphaScenePixelShader && !o.AlphaScenePerSampleShader) {
        hr = CompilePixelShader("SceneAlphaDepthPerSamplePS", &o.AlphaDepthPerSampleShader);
        if (SUCCEEDED(hr))
            hr = CompilePixelShader("SceneAlphaPerSamplePS", &o.AlphaScenePerSampleShader);
        if (FAILED(hr)) {
            // Keeps the pair whole or absent; otherwise a retry would overwrite this pointer and
            // leak the shader.
            ReleaseHolder(o.AlphaDepthPerSampleShader);
            return hr;
        }
    }
    if (o.TwoSidedScenePixelShader && !o.TwoSidedScenePerSampleShader)
        hr = CompilePixelShader("SceneTwoSidedPerSamplePS", &o.TwoSidedScenePerSampleShader);
    return hr;
}

HRESULT CreateMaterialObjects() {
    ReleaseMaterialObjects();
    // Success with an empty table: MaterialBinding::Prepare then leaves the opaque state bound for
    // each subset.
    if (Model.Header == nullptr || Model.Header->MaterialCount == 0) return S_OK;
    const char* step = "the material list";
    const HRESULT hr = CreateObjects(step);
    if (FAILED(hr)) {
        ReleaseMaterialObjects();
        std::fprintf(stderr,
                     "zivivev: %s failed (HRESULT 0x%08X): every material is drawn opaque and "
                     "one-sided\n",
                     step, static_cast<unsigned>(hr));
    }
    return hr;
}

void ReleaseMaterialObjects() {
    MaterialObjectsRecord& o = MaterialObjects;
    // The constant buffers go before the array, which holds the pointers to them. The null test
    // allows a call when nothing was made.
    for (UINT m = 0; o.Materials && m < o.MaterialCount; ++m)
        ReleaseHolder(o.Materials[m].Constants);
    delete[] o.Materials;
    o.Materials = nullptr;
    o.MaterialCount = 0;
    ReleaseHolder(o.AlphaVertexShader);
    ReleaseHolder(o.AlphaDepthPixelShader);
    ReleaseHolder(o.AlphaScenePixelShader);
    ReleaseHolder(o.TwoSidedScenePixelShader);
    ReleaseHolder(o.TwoSidedRasterizerState);
    ReleaseHolder(o.AlphaDepthPerSampleShader);
    ReleaseHolder(o.AlphaScenePerSampleShader);
    ReleaseHolder(o.TwoSidedScenePerSampleShader);
}
