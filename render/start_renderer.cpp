// StartRenderer and its first stages: device and swap chain, back-buffer view,
// depth buffer, output binding and viewport.
#include "render/renderer.h"

namespace {

// Brings the renderer up in a fixed order, each stage using what the ones before it left in
// RendererState. The client size is measured first because the swap chain, the depth buffer and
// the viewport all take it. The first stage to fail ends start-up with its HRESULT, and the
// message names the step. Nothing is undone on failure: objects made so far stay in the record for
// StopRenderer to release.
const char* DriverTypeName(D3D_DRIVER_TYPE type) {
    switch (type) {
    case D3D_DRIVER_TYPE_HARDWARE:
        return "hardware";
    case D3D_DRIVER_TYPE_WARP:
        return "WARP";
    case D3D_DRIVER_TYPE_REFERENCE:
        return "reference";
    default:
        return "unknown";
    }
}

HRESULT CreateDeviceAndSwapChain() {
    DXGI_SWAP_CHAIN_DESC desc{};
    desc.BufferDesc.Width = ClientWidth;
    desc.BufferDesc.Height = ClientHeight;
    desc.BufferDesc.RefreshRate = {60, 1};
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.BufferDesc.ScanlineOrdering = DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED;
    desc.BufferDesc.Scaling = DXGI_MODE_SCALING_UNSPECIFIED;
    // Colour and depth targets bound together must have the same sample count, so this agrees with
    // the single-sample depth buffer from CreateDepthBuffer.
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 1;
    desc.OutputWindow = MainWindow;
    desc.Windowed = TRUE;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    desc.Flags = 0;

    // Tried in this order, so the software drivers, WARP and then reference, are reached only when
    // no hardware device can be made.
    static const D3D_DRIVER_TYPE driverTypes[] = {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP,
                                                  D3D_DRIVER_TYPE_REFERENCE};
    static const D3D_FEATURE_LEVEL featureLevels[] = {
        D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};

    HRESULT hr = E_FAIL;
    for (D3D_DRIVER_TYPE type : driverTypes) {
        // Stored first, so that after a success it names the driver in use.
        RendererState.DriverType = type;
        D3D_FEATURE_LEVEL obtained{};
        hr = D3D11CreateDeviceAndSwapChain(
            nullptr, type, nullptr, 0, featureLevels, 3, D3D11_SDK_VERSION, &desc,
            &RendererState.SwapChain, &RendererState.Device, &obtained, &RendererState.Context);
        if (SUCCEEDED(hr)) break;
    }
    // Reached with a failure only when all three attempts failed. The HRESULT is then that of the
    // last one, the reference driver; the earlier results are overwritten.
    if (FAILED(hr)) {
        SetFailedStep("creating the device and swap chain (hardware, WARP and reference "
                      "drivers; last tried: %s)",
                      DriverTypeName(RendererState.DriverType));
    }
    return hr;
}

HRESULT CreateBackBufferView() {
    ID3D11Texture2D* backBuffer = nullptr;
    // GetBuffer adds a reference to the texture it returns, which is why it has to be released
    // below.
    HRESULT hr = RendererState.SwapChain->GetBuffer(0, __uuidof(ID3D11Texture2D),
                                                    reinterpret_cast<void**>(&backBuffer));
    if (FAILED(hr)) {
        SetFailedStep("getting the swap chain's back buffer");
        return hr;
    }
    hr = RendererState.Device->CreateRenderTargetView(backBuffer, nullptr,
                                                      &RendererState.BackBufferView);
    // The view keeps the texture alive; our own reference goes right away.
    backBuffer->Release();
    if (FAILED(hr)) SetFailedStep("creating the back-buffer view");
    return hr;
}

HRESULT CreateDepthBuffer() {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = ClientWidth;
    desc.Height = ClientHeight;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    desc.CPUAccessFlags = 0;
    desc.MiscFlags = 0;
    // The texture is kept beside its view because CreateMultisampledObjects later reads its
    // description to make the four-sample depth buffer.
    HRESULT hr = RendererState.Device->CreateTexture2D(&desc, nullptr, &RendererState.DepthTexture);
    if (FAILED(hr)) {
        SetFailedStep("creating the depth buffer");
        return hr;
    }

    D3D11_DEPTH_STENCIL_VIEW_DESC viewDesc{};
    viewDesc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    viewDesc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    viewDesc.Flags = 0;
    viewDesc.Texture2D.MipSlice = 0;
    hr = RendererState.Device->CreateDepthStencilView(RendererState.DepthTexture, &viewDesc,
                                                      &RendererState.DepthView);
    if (FAILED(hr)) SetFailedStep("creating the depth-buffer view");
    return hr;
}

} // namespace

HRESULT CreateDeviceAndTargets() {
    RECT client{};
    GetClientRect(MainWindow, &client);
    // A client area of zero width or height does not get past CreateDepthBuffer, as a texture
    // cannot have a zero dimension.
    ClientWidth = static_cast<UINT>(client.right - client.left);
    ClientHeight = static_cast<UINT>(client.bottom - client.top);

    HRESULT hr = CreateDeviceAndSwapChain();
    if (FAILED(hr)) return hr;
    hr = CreateBackBufferView();
    if (FAILED(hr)) return hr;
    hr = CreateDepthBuffer();
    if (FAILED(hr)) return hr;

    // Binding needs both views, so it comes after the two creation steps. The depth buffer has the
    // measured client size, the same as the swap chain's.
    RendererState.Context->OMSetRenderTargets(1, &RendererState.BackBufferView,
                                              RendererState.DepthView);

    // Set once: every pass of every frame draws in full-window coordinates.
    D3D11_VIEWPORT viewport{};
    // Covers the whole client area with the full depth range. At 1280 by 720, clip-space x from -1
    // to 1 lands on 0 to 1280.
    viewport.TopLeftX = 0.0f;
    viewport.TopLeftY = 0.0f;
    viewport.Width = static_cast<float>(ClientWidth);
    viewport.Height = static_cast<float>(ClientHeight);
    viewport.MinDepth = 0.0f;
    viewport.MaxDepth = 1.0f;
    RendererState.Context->RSSetViewports(1, &viewport);
    return S_OK;
}

HRESULT StartRenderer() {
    // Clears the step of an earlier attempt, so that LastFailedStep does not report an old failure
    // after a successful start.
    SetFailedStep("");
    HRESULT hr = CreateDeviceAndTargets();
    if (FAILED(hr)) return hr;
    hr = CreateShaders();
    if (FAILED(hr)) return hr;
    hr = CreateTechniqueObjects();
    if (FAILED(hr)) return hr;
    // Returns nothing, so this last stage cannot make StartRenderer fail.
    LoadModelAndSetUpCamera();
    return S_OK;
}
