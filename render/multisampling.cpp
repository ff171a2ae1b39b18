// The multisampling mode and the four-sample frame's objects: depth at the
// standard sample positions, a counter texture with room for sample counts,
// the per-sample statistics shader and the mode's constants. Made once, the
// first time the mode is chosen; a frame only picks between the two sets.
#include "render/renderer.h"

#include "platform/host.h"

#include <cstring>
#include <string>

namespace {

// Puts a request for one or four samples per pixel into effect, or refuses it and leaves the
// current mode as it was. SetRenderMode checks the request, asks MultisamplingGap what the device
// lacks, has CreateMultisampledObjects derive the new objects from the single-sample ones, and
// assigns RenderMode last. Start-up has to come first, because the descriptions are read from live
// objects in RendererState. The new objects join that record, where StopRenderer releases them and
// sets the mode back to one sample.
const DXGI_SAMPLE_DESC StandardFourSamples = {4, D3D11_STANDARD_MULTISAMPLE_PATTERN};

// What the device lacks for four samples ("" when nothing): 4-sample colour
// and depth, and what the host layer adds (standard sample locations,
// sample-rate shading, post-depth coverage).
std::string MultisamplingGap(bool perSample) {
    ID3D11Device* device = RendererState.Device;
    std::string gap = platformhost::MultisampleGap(device, 4, perSample);
    auto missing = [&](const char* what) {
        // A lack already named in the list is not added again, as the host layer's text may hold
        // the same words. Two lacks read as "4-sample colour, feature level 10.1".
        if (gap.find(what) != std::string::npos) return;
        if (!gap.empty()) gap += ", ";
        gap += what;
    };
    UINT levels = 0;
    // The call can succeed and still give zero quality levels, Direct3D's way of saying that the
    // format does not support this sample count, so both results are tested.
    if (FAILED(device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 4, &levels)) ||
        levels == 0)
        missing("4-sample colour");
    levels = 0;
    if (FAILED(device->CheckMultisampleQualityLevels(DXGI_FORMAT_D24_UNORM_S8_UINT, 4, &levels)) ||
        levels == 0)
        missing("4-sample depth");
    // Direct3D 10.1 and later have the standard pattern and sample-rate shading.
    if (device->GetFeatureLevel() < D3D_FEATURE_LEVEL_10_1) missing("feature level 10.1");
    return gap;
}

// Passes hr through unchanged, so a creation call can be wrapped where it stands. Only a failure
// touches the recorded step, as in "creating the four-sample depth buffer".
HRESULT Failed(HRESULT hr, const char* what) {
    if (FAILED(hr)) SetFailedStep("creating the four-sample %s", what);
    return hr;
}

HRESULT CreateMultisampledObjects() {
    RendererStateRecord& r = RendererState;
    ID3D11Device* device = r.Device;

    // The single-sample objects' descriptions, at four samples.
    D3D11_TEXTURE2D_DESC depth;
    r.DepthTexture->GetDesc(&depth);
    depth.SampleDesc = StandardFourSamples;
    HRESULT hr = Failed(device->CreateTexture2D(&depth, nullptr, &r.MultisampledDepthTexture),
                        "depth buffer");
    if (FAILED(hr)) return hr;
    D3D11_DEPTH_STENCIL_VIEW_DESC depthView;
    r.DepthView->GetDesc(&depthView);
    // A view of a multisampled texture must have this dimension, or its creation fails. It has no
    // mip slice, so the copied one is not used.
    depthView.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DMS;
    hr = Failed(device->CreateDepthStencilView(r.MultisampledDepthTexture, &depthView,
                                               &r.MultisampledDepthView),
                "depth-buffer view");
    if (FAILED(hr)) return hr;

    D3D11_TEXTURE1D_DESC counter;
    r.CounterTexture->GetDesc(&counter);
    // Only the width changes, to 16 texels, so the copied view descriptions below still fit the
    // new texture.
    counter.Width = MultisampledCounterTexels;
    hr = Failed(device->CreateTexture1D(&counter, nullptr, &r.MultisampledCounterTexture),
                "counter texture");
    if (FAILED(hr)) return hr;
    D3D11_SHADER_RESOURCE_VIEW_DESC srv;
    r.CounterSrv->GetDesc(&srv);
    hr = Failed(device->CreateShaderResourceView(r.MultisampledCounterTexture, &srv,
                                                 &r.MultisampledCounterSrv),
                "counter view");
    if (FAILED(hr)) return hr;
    D3D11_UNORDERED_ACCESS_VIEW_DESC uav;
    r.CounterUav->GetDesc(&uav);
    hr = Failed(device->CreateUnorderedAccessView(r.MultisampledCounterTexture, &uav,
                                                  &r.MultisampledCounterUav),
                "counter view");
    if (FAILED(hr)) return hr;

    D3D11_RASTERIZER_DESC raster;
    r.SceneRasterizerState->GetDesc(&raster);
    raster.MultisampleEnable = TRUE;
    hr = Failed(device->CreateRasterizerState(&raster, &r.MultisampledRasterizerState),
                "rasterizer state");
    if (FAILED(hr)) return hr;

    D3D11_BUFFER_DESC constants{};
    // Constant buffers are sized in steps of 16 bytes, here exactly the four UINTs SetRenderMode
    // writes. The contents are undefined until that write.
    constants.ByteWidth = 16;
    constants.Usage = D3D11_USAGE_DEFAULT;
    constants.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    hr = Failed(device->CreateBuffer(&constants, nullptr, &r.ModeConstants), "mode constants");
    if (FAILED(hr)) return hr;

    ID3DBlob* code = nullptr;
    hr = CompileEntryPoint("ScenePerSamplePS", "ps_5_0", &code);
    if (FAILED(hr)) {
        SetFailedStep("compiling ScenePerSamplePS (ps_5_0) from %s", EffectFileNameAnsi);
        return hr;
    }
    hr = device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                   &r.PerSamplePixelShader);
    // The shader object does not need the blob once made, so it is released before the result is
    // looked at, on success and failure alike.
    code->Release();
    if (FAILED(hr)) SetFailedStep("creating the pixel shader of ScenePerSamplePS");
    return hr;
}

} // namespace

const char* RenderModeName(const RenderModeSetting& mode) {
    if (mode.Samples == 1) return "1x";
    return mode.PerSample ? "4x per sample" : "4x per pixel";
}

HRESULT SetRenderMode(UINT samples, bool perSample) {
    RendererStateRecord& r = RendererState;
    // Turns away 2 samples, for example, and also 1 sample with perSample set, which passes the
    // first test but not the second.
    if ((samples != 1 && samples != 4) || (perSample && samples != 4)) {
        SetFailedStep("no such multisampling mode: %u samples %s", samples,
                      perSample ? "per sample" : "per pixel");
        return E_INVALIDARG;
    }
    if (!r.Device || !r.CounterTexture) {
        SetFailedStep("choosing the multisampling mode before start-up");
        return E_FAIL;
    }
    const RenderModeSetting mode{samples, perSample};
    if (samples == 4) {
        const std::string gap = MultisamplingGap(perSample);
        if (!gap.empty()) {
            SetFailedStep("%s: the device lacks %s", RenderModeName(mode), gap.c_str());
            return DXGI_ERROR_UNSUPPORTED;
        }
        if (!r.MultisampledDepthView) {
            HRESULT hr = CreateMultisampledObjects();
            if (FAILED(hr)) return hr;
        }
        if (perSample) {
            HRESULT hr = CreatePerSampleMaterialShaders();
            if (FAILED(hr)) {
                SetFailedStep("compiling the per-sample shaders of cut-outs and two-sided "
                              "materials from %s",
                              EffectFileNameAnsi);
                return hr;
            }
        }
        // Per sample this writes {4, 1, 0, 0}, per pixel {4, 4, 0, 0}. Choosing one sample leaves
        // the buffer as it is.
        const UINT values[4] = {4, perSample ? 1u : 4u, 0, 0};
        r.Context->UpdateSubresource(r.ModeConstants, 0, nullptr, values, 0, 0);
    }
    RenderMode = mode;
    return S_OK;
}

// The pointer is borrowed: no reference is added, so the caller must not release it. It is null
// before the counter texture is created and after StopRenderer.
ID3D11Texture1D* ActiveCounterTexture() {
    return RenderMode.Samples > 1 ? RendererState.MultisampledCounterTexture
                                  : RendererState.CounterTexture;
}
