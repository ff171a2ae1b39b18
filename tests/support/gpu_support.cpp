/*
 * Links two validation checks into a test program and gives its tests a software Direct3D 11
 * device and a way to read textures. The checks register themselves during static initialisation,
 * so no test has to call them. Both rely on the running message count of d3d11host. A test creates
 * a Gpu, renders with its context and passes that context to ReadBack, which copies the texture
 * into memory the CPU can map.
 */
#include "tests/support/gpu_support.h"

#include "platform/d3d11/d3d11_host.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zvtest {
namespace {

// Fails the test during which the validation layer spoke, and the program
// if it spoke at all (also outside tests).
class ValidationListener : public ::testing::EmptyTestEventListener {
    // Count when the current test began; gtest runs tests one after another, so one value is
    // enough.
    unsigned before_ = 0;
    void OnTestStart(const ::testing::TestInfo&) override {
        before_ = d3d11host::ValidationMessageCount();
    }
    // gtest sends end events to listeners in reverse order, so this appended one runs before the
    // default printer and its failure still shows in the test's result.
    void OnTestEnd(const ::testing::TestInfo& info) override {
        unsigned now = d3d11host::ValidationMessageCount();
        if (now != before_)
            ADD_FAILURE() << now - before_ << " validation message(s) during " << info.name()
                          << " (printed on standard error)";
    }
};

class ValidationEnvironment : public ::testing::Environment {
    void SetUp() override {
        ::testing::UnitTest::GetInstance()->listeners().Append(new ValidationListener);
    }
    // Also catches messages from outside a test's start and end, such as those from a suite's
    // set-up.
    void TearDown() override {
        EXPECT_EQ(d3d11host::ValidationMessageCount(), 0u)
            << "validation messages in this program (see standard error)";
    }
};

// The variable exists for its initialiser, which registers the environment before main runs. gtest
// takes ownership of the environment, and of the listener it appends, so neither is deleted here.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ValidationEnvironment);

template <class T> void SafeRelease(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

} // namespace

HWND HeadlessWindow() {
    static int marker;
    // The address of a static is non-null and the same on every call.
    return reinterpret_cast<HWND>(&marker);
}

Gpu::Gpu() {
    D3D_FEATURE_LEVEL level;
    Result = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, nullptr, 0,
                               D3D11_SDK_VERSION, &Device, &level, &Context);
    // EXPECT records the failure but lets the test go on, so callers check the Gpu before using
    // its members.
    EXPECT_EQ(Result, S_OK) << "no WARP device";
}

Gpu::Gpu(UINT width, UINT height) {
    DXGI_SWAP_CHAIN_DESC desc{};
    desc.BufferDesc.Width = width;
    desc.BufferDesc.Height = height;
    desc.BufferDesc.RefreshRate = {60, 1};
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 1;
    desc.OutputWindow = HeadlessWindow();
    desc.Windowed = TRUE;
    D3D_FEATURE_LEVEL level;
    Result = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, nullptr, 0,
                                           D3D11_SDK_VERSION, &desc, &SwapChain, &Device, &level,
                                           &Context);
    EXPECT_EQ(Result, S_OK) << "no WARP device with a headless swap chain";
}

Gpu::~Gpu() {
    // The context holds references to whatever is bound; unbinding it first lets those objects go
    // before the device.
    if (Context) Context->ClearState();
    SafeRelease(SwapChain);
    SafeRelease(Context);
    SafeRelease(Device);
}

std::vector<uint8_t> ReadBack(ID3D11DeviceContext* context, ID3D11Resource* texture,
                              UINT subresource) {
    std::vector<uint8_t> bytes;
    D3D11_RESOURCE_DIMENSION dim = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    texture->GetType(&dim);
    ID3D11Device* device = nullptr;
    // GetDevice adds a reference, given back once the staging texture has been requested.
    context->GetDevice(&device);
    ID3D11Resource* staging = nullptr;
    UINT width = 0, height = 1, depth = 1, mips = 1, bytesPerTexel = 4;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    // Stays E_FAIL for a resource that is no texture, such as a buffer, which then ends in a test
    // failure and an empty vector.
    HRESULT hr = E_FAIL;
    if (dim == D3D11_RESOURCE_DIMENSION_TEXTURE1D) {
        D3D11_TEXTURE1D_DESC d;
        static_cast<ID3D11Texture1D*>(texture)->GetDesc(&d);
        width = d.Width, mips = d.MipLevels, format = d.Format;
        // Size, mip count and format stay the source's, because CopyResource needs matching
        // textures; staging usage allows no bind flags.
        d.Usage = D3D11_USAGE_STAGING, d.BindFlags = 0, d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        d.MiscFlags = 0;
        ID3D11Texture1D* t = nullptr;
        hr = device->CreateTexture1D(&d, nullptr, &t);
        staging = t;
    } else if (dim == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
        D3D11_TEXTURE2D_DESC d;
        static_cast<ID3D11Texture2D*>(texture)->GetDesc(&d);
        width = d.Width, height = d.Height, mips = d.MipLevels, format = d.Format;
        d.Usage = D3D11_USAGE_STAGING, d.BindFlags = 0, d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        // Keeps only the cube flag; others, such as mip generation, need bind flags that a staging
        // texture cannot have.
        d.MiscFlags &= D3D11_RESOURCE_MISC_TEXTURECUBE;
        ID3D11Texture2D* t = nullptr;
        hr = device->CreateTexture2D(&d, nullptr, &t);
        staging = t;
    } else if (dim == D3D11_RESOURCE_DIMENSION_TEXTURE3D) {
        D3D11_TEXTURE3D_DESC d;
        static_cast<ID3D11Texture3D*>(texture)->GetDesc(&d);
        width = d.Width, height = d.Height, depth = d.Depth, mips = d.MipLevels, format = d.Format;
        d.Usage = D3D11_USAGE_STAGING, d.BindFlags = 0, d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        d.MiscFlags = 0;
        ID3D11Texture3D* t = nullptr;
        hr = device->CreateTexture3D(&d, nullptr, &t);
        staging = t;
    }
    device->Release();
    EXPECT_EQ(hr, S_OK) << "staging copy of the texture";
    if (FAILED(hr)) return bytes;
    switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
    case DXGI_FORMAT_R32G32B32A32_UINT:
        bytesPerTexel = 16;
        break;
    case DXGI_FORMAT_R32G32_FLOAT:
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
        bytesPerTexel = 8;
        break;
    case DXGI_FORMAT_R16_UINT:
    case DXGI_FORMAT_R16_FLOAT:
    case DXGI_FORMAT_R8G8_UNORM:
        bytesPerTexel = 2;
        break;
    case DXGI_FORMAT_R8_UNORM:
        bytesPerTexel = 1;
        break;
    // Formats not listed count as four bytes a texel, so one of another size needs its own case.
    default:
        bytesPerTexel = 4;
        break;
    }
    // Subresources count mips first, then array slices: with 4 mips, index 6 is mip 2 of slice 1,
    // and a width of 256 becomes 64. The lower bound matters for small mips, as 4 >> 3 would be 0.
    UINT mip = subresource % mips;
    width = std::max(1u, width >> mip), height = std::max(1u, height >> mip);
    depth = std::max(1u, depth >> mip);
    context->CopyResource(staging, texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Without the do-not-wait flag, Map blocks until the copy is finished.
    hr = context->Map(staging, subresource, D3D11_MAP_READ, 0, &mapped);
    EXPECT_EQ(hr, S_OK) << "Map of the staging copy";
    if (SUCCEEDED(hr)) {
        UINT row = width * bytesPerTexel;
        bytes.resize((size_t)row * height * depth);
        // Mapped rows and slices may be padded, so each row is copied alone. With 3 texels of 4
        // bytes and a height of 4, row 2 of slice 1 lands at (1 * 4 + 2) * 12 = 72.
        for (UINT z = 0; z < depth; ++z)
            for (UINT y = 0; y < height; ++y)
                std::memcpy(bytes.data() + ((size_t)z * height + y) * row,
                            (const uint8_t*)mapped.pData + (size_t)z * mapped.DepthPitch +
                                (size_t)y * mapped.RowPitch,
                            row);
        context->Unmap(staging, subresource);
    }
    staging->Release();
    return bytes;
}

std::vector<uint32_t> ReadBack32(ID3D11DeviceContext* context, ID3D11Resource* texture,
                                 UINT subresource) {
    std::vector<uint8_t> bytes = ReadBack(context, texture, subresource);
    // Bytes are regrouped in fours whatever the format, and a remainder is dropped: 6 bytes give
    // one value.
    std::vector<uint32_t> values(bytes.size() / 4);
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

void ExpectNoLiveObjects() {
    // gtest evaluates the streamed message only on failure, so the report is not built when the
    // count is zero.
    EXPECT_EQ(d3d11host::LiveObjectCount(), 0u) << d3d11host::LiveObjectReport();
}

} // namespace zvtest
