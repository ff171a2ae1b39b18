/*
 * Runs tests on a software device and brings texture contents back to the CPU for comparison.
 * SetUp notes the validation message count and requires zero live objects before it creates the
 * device; TearDown releases both interfaces and checks the two again. A test therefore has to
 * release what it created before TearDown runs.
 */
#include "tests/texture/gpu_fixture.h"

#include "platform/d3d11/d3d11_host.h"
#include "platform/d3dx/image_format.h"
#include "tests/support/gpu_support.h"

#include <algorithm>
#include <cstring>

namespace fixtures {

void CreateDevice(ID3D11Device** device, ID3D11DeviceContext** context) {
    D3D_FEATURE_LEVEL level{};
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, nullptr, 0,
                                   D3D11_SDK_VERSION, device, &level, context);
    ASSERT_EQ(hr, S_OK) << "no Vulkan CPU device: the texture tests need lavapipe";
    ASSERT_NE(*device, nullptr);
}

std::vector<uint8_t> ReadSubresource(ID3D11Device* device, ID3D11DeviceContext* context,
                                     ID3D11Texture2D* texture, UINT subresource) {
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    ID3D11Texture2D* staging = texture;
    if (desc.Usage != D3D11_USAGE_STAGING || !(desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ)) {
        D3D11_TEXTURE2D_DESC copy = desc;
        copy.Usage = D3D11_USAGE_STAGING;
        // A staging texture may carry no bind flags, and a misc flag such as GENERATE_MIPS demands
        // some, so both are cleared. Size, format, mips and array size stay equal, as CopyResource
        // needs.
        copy.BindFlags = 0;
        copy.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        copy.MiscFlags = 0;
        EXPECT_EQ(device->CreateTexture2D(&copy, nullptr, &staging), S_OK);
        if (!staging) return {};
        context->CopyResource(staging, texture);
    } else {
        // Balances the Release at the end, which would otherwise drop the caller's reference.
        staging->AddRef();
    }
    // Subresources count mips first, then slices: with 4 levels, index 5 is mip 1 of slice 1.
    const UINT mip = subresource % desc.MipLevels;
    const UINT width = std::max(desc.Width >> mip, 1u), height = std::max(desc.Height >> mip, 1u);
    d3dximage::FormatLayout layout{};
    EXPECT_TRUE(d3dximage::GetFormatLayout(desc.Format, &layout));
    const size_t rowBytes = size_t(d3dximage::RowPitch(layout, width));
    const UINT rows = d3dximage::RowCount(layout, height);
    std::vector<uint8_t> bytes;
    D3D11_MAPPED_SUBRESOURCE mapped{};
    HRESULT hr = context->Map(staging, subresource, D3D11_MAP_READ, 0, &mapped);
    EXPECT_EQ(hr, S_OK);
    if (SUCCEEDED(hr)) {
        bytes.resize(rowBytes * rows);
        // The driver's row pitch may exceed rowBytes, so rows are copied singly to drop the
        // padding.
        for (UINT r = 0; r < rows; ++r)
            std::memcpy(bytes.data() + r * rowBytes,
                        static_cast<const uint8_t*>(mapped.pData) + size_t(r) * mapped.RowPitch,
                        rowBytes);
        context->Unmap(staging, subresource);
    }
    staging->Release();
    return bytes;
}

ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

void GpuTest::SetUp() {
    validationAtStart_ = d3d11host::ValidationMessageCount();
    ASSERT_EQ(d3d11host::LiveObjectCount(), 0u) << d3d11host::LiveObjectReport();
    CreateDevice(&Device, &Context);
}

void GpuTest::TearDown() {
    // TearDown runs even after a failed SetUp, when either pointer may still be null.
    if (Context) Context->Release();
    if (Device) Device->Release();
    zvtest::ExpectNoLiveObjects();
    EXPECT_EQ(d3d11host::ValidationMessageCount(), validationAtStart_);
}

} // namespace fixtures
