// Device creation, driver fallback, feature levels, the headless swap chain,
// reference counting and the live-object report.
#include "platform/d3d11/d3d11_host.h"
#include "tests/gpu/shader_fixture.h"
#include "tests/support/gpu_support.h"

#include <gtest/gtest.h>

using gputest::Release;

namespace {

// Passes no adapter, no software module and no flags, so the tests vary just the driver type, the
// level list and the outputs. Null levels with a count of 0 asks for the default list, and a null
// output pointer means the caller doesn't want that object.
HRESULT CreateDevice(D3D_DRIVER_TYPE type, const D3D_FEATURE_LEVEL* levels, UINT count,
                     ID3D11Device** device, D3D_FEATURE_LEVEL* obtained,
                     ID3D11DeviceContext** context) {
    return D3D11CreateDevice(nullptr, type, nullptr, 0, levels, count, D3D11_SDK_VERSION, device,
                             obtained, context);
}

TEST(DeviceCreation, WarpIsTheCpuDeviceAndReachesLevel11) {
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    D3D_FEATURE_LEVEL level{};
    ASSERT_EQ(CreateDevice(D3D_DRIVER_TYPE_WARP, nullptr, 0, &device, &level, &context), S_OK);
    // No list was passed, so this is the level the layer picks by default; the device must report
    // the same one as the creation call.
    EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_0);
    EXPECT_EQ(device->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_0);
    // llvmpipe is Mesa's software rasterizer, so finding it in the name shows that the WARP type
    // really landed on a CPU device. The full name is printed on failure.
    EXPECT_NE(d3d11host::DeviceName(device).find("llvmpipe"), std::string::npos)
        << d3d11host::DeviceName(device);
    ID3D11Device* owner = nullptr;
    // GetDevice hands out a reference of its own, so owner needs a release besides the one for
    // device, or the live-object check at the end would fail.
    context->GetDevice(&owner);
    EXPECT_EQ(owner, device);
    Release(owner);
    Release(context);
    Release(device);
    zvtest::ExpectNoLiveObjects();
}

TEST(DeviceCreation, ObtainsTheFirstLevelOfTheList) {
    // The list is an order of preference, not a set to take the maximum from: 10_1 stands first,
    // so it must win although 11_0 is higher and also available.
    const D3D_FEATURE_LEVEL list[] = {D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_11_0};
    ID3D11Device* device = nullptr;
    D3D_FEATURE_LEVEL level{};
    ASSERT_EQ(CreateDevice(D3D_DRIVER_TYPE_REFERENCE, list, 2, &device, &level, nullptr), S_OK);
    EXPECT_EQ(level, D3D_FEATURE_LEVEL_10_1);
    Release(device);
    // A list pointer with no entries, an unknown level, a wrong SDK version.
    EXPECT_EQ(CreateDevice(D3D_DRIVER_TYPE_WARP, list, 0, &device, &level, nullptr), E_INVALIDARG);
    // A list holding just a level the layer doesn't know is refused; it must not fall back to the
    // default list.
    const D3D_FEATURE_LEVEL unknown[] = {(D3D_FEATURE_LEVEL)0xc000};
    EXPECT_EQ(CreateDevice(D3D_DRIVER_TYPE_WARP, unknown, 1, &device, &level, nullptr),
              E_INVALIDARG);
    // Called directly because the helper above fixes the SDK version; the 6 here differs from
    // D3D11_SDK_VERSION.
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, nullptr, 0, 6, &device,
                                nullptr, nullptr),
              E_INVALIDARG);
    // None of the refused calls may leave a device in the output.
    EXPECT_EQ(device, nullptr);
    // Validation only: no device asked for.
    EXPECT_EQ(CreateDevice(D3D_DRIVER_TYPE_WARP, nullptr, 0, nullptr, &level, nullptr), S_FALSE);
    zvtest::ExpectNoLiveObjects();
}

TEST(DeviceCreation, FallsBackFromAFailingHardwareDriver) {
    // The switch belongs to the process, not to a device, so it outlives this test unless it is
    // set back to S_OK.
    d3d11host::SetDriverTypeFailure(D3D_DRIVER_TYPE_HARDWARE, E_FAIL);
    ID3D11Device* device = nullptr;
    D3D_FEATURE_LEVEL level{};
    HRESULT hr = E_FAIL;
    D3D_DRIVER_TYPE used = D3D_DRIVER_TYPE_UNKNOWN;
    // Hardware returns E_FAIL and the loop goes on, WARP succeeds and ends it, so the reference
    // type is not tried and used stays at WARP.
    for (D3D_DRIVER_TYPE type :
         {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_REFERENCE}) {
        used = type;
        hr = CreateDevice(type, nullptr, 0, &device, &level, nullptr);
        if (SUCCEEDED(hr)) break;
        EXPECT_EQ(hr, E_FAIL); // the switch's result, unchanged
    }
    // Reset before the ASSERT below: a failing ASSERT leaves the function at once, and later tests
    // would then inherit the failing hardware driver.
    d3d11host::SetDriverTypeFailure(D3D_DRIVER_TYPE_HARDWARE, S_OK);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(used, D3D_DRIVER_TYPE_WARP);
    Release(device);
    // Types the layer has no device for fail.
    EXPECT_TRUE(FAILED(CreateDevice(D3D_DRIVER_TYPE_NULL, nullptr, 0, &device, &level, nullptr)));
    EXPECT_TRUE(
        FAILED(CreateDevice(D3D_DRIVER_TYPE_SOFTWARE, nullptr, 0, &device, &level, nullptr)));
    zvtest::ExpectNoLiveObjects();
}

TEST(SwapChain, HeadlessBackBufferIsRgbaAndPresents) {
    {
        // The inner block destroys gpu, and with it the device and swap chain, before the
        // live-object check that follows the block.
        zvtest::Gpu gpu(32, 16);
        ASSERT_TRUE(gpu);
        ID3D11Texture2D* back = nullptr;
        // GetBuffer adds a reference that has to be released before gpu goes away.
        ASSERT_EQ(gpu.SwapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), (void**)&back), S_OK);
        D3D11_TEXTURE2D_DESC desc;
        back->GetDesc(&desc);
        EXPECT_EQ(desc.Width, 32u);
        EXPECT_EQ(desc.Height, 16u);
        EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
        EXPECT_TRUE(desc.BindFlags & D3D11_BIND_RENDER_TARGET);
        ID3D11RenderTargetView* view = nullptr;
        ASSERT_EQ(gpu.Device->CreateRenderTargetView(back, nullptr, &view), S_OK);
        // In bytes the channels are 0.2 * 255 = 51 (0x33), 102 (0x66), 153 (0x99) and 255 (0xFF).
        // With red in the lowest byte a pixel reads 0xFF996633.
        const float color[4] = {0.2f, 0.4f, 0.6f, 1.0f};
        gpu.Context->ClearRenderTargetView(view, color);
        EXPECT_EQ(gpu.SwapChain->Present(0, 0), S_OK);
        // Read after Present, so presenting must leave the pixels in the buffer.
        std::vector<uint32_t> pixels = zvtest::ReadBack32(gpu.Context, back);
        ASSERT_EQ(pixels.size(), 32u * 16u);
        for (uint32_t p : pixels)
            ASSERT_EQ(p, 0xFF996633u);
        // Index 0 is the sole buffer an application can reach here; any other is an invalid call
        // and must not write a pointer.
        ID3D11Texture2D* second = nullptr;
        EXPECT_EQ(gpu.SwapChain->GetBuffer(1, __uuidof(ID3D11Texture2D), (void**)&second),
                  DXGI_ERROR_INVALID_CALL);
        EXPECT_EQ(second, nullptr);
        DXGI_SWAP_CHAIN_DESC scd;
        EXPECT_EQ(gpu.SwapChain->GetDesc(&scd), S_OK);
        EXPECT_EQ(scd.BufferDesc.Width, 32u);
        Release(view);
        Release(back);
    }
    zvtest::ExpectNoLiveObjects();
}

TEST(SwapChain, NeedsAnOutputWindow) {
    // Zero-initialised and then filled in except for OutputWindow, which stays null and is the
    // reason for the refusal.
    DXGI_SWAP_CHAIN_DESC desc{};
    desc.BufferDesc = {8, 8, {60, 1}, DXGI_FORMAT_R8G8B8A8_UNORM};
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 1;
    desc.Windowed = TRUE;
    IDXGISwapChain* chain = nullptr;
    ID3D11Device* device = nullptr;
    EXPECT_EQ(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, nullptr, 0,
                                            D3D11_SDK_VERSION, &desc, &chain, &device, nullptr,
                                            nullptr),
              DXGI_ERROR_INVALID_CALL);
    EXPECT_EQ(chain, nullptr);
    // Device and chain are made by one call, so a refused chain must not leave a device behind
    // that the caller doesn't know to release.
    EXPECT_EQ(device, nullptr);
    zvtest::ExpectNoLiveObjects();
}

TEST(Objects, QueryInterfaceAndReferenceCounts) {
    zvtest::Gpu gpu;
    ASSERT_TRUE(gpu);
    D3D11_TEXTURE2D_DESC desc{4,
                              4,
                              1,
                              1,
                              DXGI_FORMAT_R8G8B8A8_UNORM,
                              {1, 0},
                              D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE,
                              0,
                              0};
    ID3D11Texture2D* texture = nullptr;
    ASSERT_EQ(gpu.Device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    void* p = nullptr;
    // The interfaces form a single inheritance chain, so each query must give the same address. A
    // successful query adds a reference, which is dropped at once to keep the count at 1.
    for (const IID* iid :
         {&IID_IUnknown, &IID_ID3D11DeviceChild, &IID_ID3D11Resource, &IID_ID3D11Texture2D}) {
        ASSERT_EQ(texture->QueryInterface(*iid, &p), S_OK);
        EXPECT_EQ(p, (void*)texture);
        static_cast<IUnknown*>(p)->Release();
    }
    EXPECT_EQ(texture->QueryInterface(IID_ID3D11Buffer, &p), E_NOINTERFACE);
    // p still held the texture from the loop, so null here proves that a failed query clears its
    // output.
    EXPECT_EQ(p, nullptr);
    // The 2 also confirms that the queries above were balanced: one reference from creation plus
    // this one.
    EXPECT_EQ(texture->AddRef(), 2u);
    EXPECT_EQ(texture->Release(), 1u);

    // A view keeps its resource; the resource keeps the device.
    ID3D11ShaderResourceView* view = nullptr;
    // A null description makes the view cover the whole texture in its own format, which the
    // GetDesc checks below confirm.
    ASSERT_EQ(gpu.Device->CreateShaderResourceView(texture, nullptr, &view), S_OK);
    EXPECT_EQ(texture->Release(), 0u); // the view's hold is not a public reference
    ID3D11Resource* resource = nullptr;
    // The public count was 0, but the view kept the object alive, so it can be handed out again
    // with a new reference.
    view->GetResource(&resource);
    EXPECT_EQ(resource, (ID3D11Resource*)texture);
    D3D11_SHADER_RESOURCE_VIEW_DESC vd;
    view->GetDesc(&vd);
    EXPECT_EQ(vd.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2D);
    EXPECT_EQ(vd.Texture2D.MipLevels, 1u);
    Release(resource);
    // TracePointer is the text form of a pointer in the call trace: "null", or a name starting
    // with "#".
    EXPECT_EQ(d3d11host::TracePointer(nullptr), "null");
    EXPECT_EQ(d3d11host::TracePointer(view).substr(0, 1), "#");
    // Still bound when every holder lets go: the device release frees it.
    gpu.Context->PSSetShaderResources(0, 1, &view);
    Release(view);
    // The two references are taken out of gpu and its members cleared, because they are released
    // by hand here and must not be released a second time.
    ID3D11Device* device = gpu.Device;
    ID3D11DeviceContext* context = gpu.Context;
    gpu.Device = nullptr;
    gpu.Context = nullptr;
    context->Release();
    device->Release();
    zvtest::ExpectNoLiveObjects();
}

TEST(Objects, NullOutputOnlyValidates) {
    zvtest::Gpu gpu;
    ASSERT_TRUE(gpu);
    // Constant buffer sizes must be multiples of 16 bytes: 64 passes, while the 60 below is 3 * 16
    // + 12 and fails. With a null output a valid description gives S_FALSE, which SUCCEEDED would
    // not tell from S_OK.
    D3D11_BUFFER_DESC good{64, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    EXPECT_EQ(gpu.Device->CreateBuffer(&good, nullptr, nullptr), S_FALSE);
    D3D11_BUFFER_DESC bad{60, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    EXPECT_EQ(gpu.Device->CreateBuffer(&bad, nullptr, nullptr), E_INVALIDARG);
    D3D11_RASTERIZER_DESC raster{D3D11_FILL_SOLID, D3D11_CULL_BACK};
    EXPECT_EQ(gpu.Device->CreateRasterizerState(&raster, nullptr), S_FALSE);
    // The equal count afterwards shows that a refused creation leaves no half-made object behind.
    unsigned before = d3d11host::LiveObjectCount();
    EXPECT_EQ(gpu.Device->CreateTexture2D(nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(d3d11host::LiveObjectCount(), before);
}

TEST(Objects, IdenticalStateDescriptionsShareOneObject) {
    zvtest::Gpu gpu;
    ASSERT_TRUE(gpu);
    D3D11_RASTERIZER_DESC raster{D3D11_FILL_SOLID, D3D11_CULL_BACK, FALSE, 0, 0, 0, TRUE};
    ID3D11RasterizerState *r1 = nullptr, *r2 = nullptr, *r3 = nullptr;
    // r1 and r2 are the same object, yet each successful call returned a reference of its own, so
    // both are released below.
    ASSERT_EQ(gpu.Device->CreateRasterizerState(&raster, &r1), S_OK);
    ASSERT_EQ(gpu.Device->CreateRasterizerState(&raster, &r2), S_OK);
    // Just one field changes, so the comparison that finds a shared state has to include the cull
    // mode. The depth states below test the write mask in the same way.
    raster.CullMode = D3D11_CULL_NONE;
    ASSERT_EQ(gpu.Device->CreateRasterizerState(&raster, &r3), S_OK);
    EXPECT_EQ(r1, r2);
    EXPECT_NE(r1, r3);
    D3D11_DEPTH_STENCIL_DESC depth{TRUE, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_LESS_EQUAL};
    ID3D11DepthStencilState *d1 = nullptr, *d2 = nullptr;
    ASSERT_EQ(gpu.Device->CreateDepthStencilState(&depth, &d1), S_OK);
    depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
    ASSERT_EQ(gpu.Device->CreateDepthStencilState(&depth, &d2), S_OK);
    EXPECT_NE(d1, d2);
    Release(r1);
    Release(r2);
    Release(r3);
    Release(d1);
    Release(d2);
    // Released states are gone: a new request makes a new object.
    unsigned before = d3d11host::LiveObjectCount();
    // depth still equals the description of the released d2. Had the layer kept that object, the
    // live count would not go up by one.
    ASSERT_EQ(gpu.Device->CreateDepthStencilState(&depth, &d1), S_OK);
    EXPECT_EQ(d3d11host::LiveObjectCount(), before + 1);
    Release(d1);
}

} // namespace
