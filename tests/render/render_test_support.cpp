/*
 * Runs the real start-up for each test in a folder of its own and copies what the GPU holds back
 * to the CPU. SetUp makes a temporary folder current; the test then writes its effect and model
 * there, calls Start, draws frames and reads textures or buffers through staging copies made on
 * the renderer's device. TearDown stops the renderer, unloads the model and destroys the window
 * before it checks that no device object is left and that the validation layer stayed silent. The
 * window, the model and the renderer are globals shared by the whole process, so that clean-up is
 * what keeps tests apart.
 */
#include "tests/render/render_test_support.h"

#include "app/app.h"
#include "camera/model_viewer_camera.h"
#include "platform/d3d11/d3d11_host.h"
#include "platform/win32/win32_host.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace rendertest {

// Uses EXPECT because an ASSERT cannot return from a function with a result. Without the variable
// the path falls back to the current folder, and the failure is already recorded.
std::string ProgramEffect() {
    const char* run = std::getenv("ZV_RUN_DIR");
    EXPECT_NE(run, nullptr);
    std::ifstream in(std::filesystem::path(run ? run : ".") / "Zivivev.fx");
    EXPECT_TRUE(in.good()) << "no Zivivev.fx in the run folder";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The environment variable wins over the folder fixed at compile time, so the tests can run
// against sources that have moved.
std::string MinimalEffect() {
    const char* source = std::getenv("ZV_SOURCE_DIR");
    if (!source) source = ZV_DEFAULT_SOURCE_DIR;
    std::ifstream in(std::filesystem::path(source) / "tests" / "render" / "fixtures" /
                     "minimal_effect.fx");
    EXPECT_TRUE(in.good()) << "minimal effect fixture missing";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

sdkmeshtest::Model SquareModel(float cx, float cy, float cz, float half) {
    auto vertices = sdkmeshtest::MakeVertices({{cx - half, cy - half, cz},
                                               {cx - half, cy + half, cz},
                                               {cx + half, cy + half, cz},
                                               {cx + half, cy - half, cz}});
    auto indices = sdkmeshtest::MakeIndices16({0, 1, 2, 0, 2, 3});
    return sdkmeshtest::SingleMeshModel(vertices, indices);
}

// Lets tests compare floats exactly: 1.0f gives 0x3F800000. The memcpy avoids reading a float
// through an integer pointer, which is undefined.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

void RendererTest::SetUp() {
    // Objects left over from an earlier test are reported here instead of being blamed on this
    // one.
    ASSERT_EQ(d3d11host::LiveObjectCount(), 0u) << d3d11host::LiveObjectReport();
    ValidationAtStart = d3d11host::ValidationMessageCount();
    PreviousFolder = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "zv-render-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable and Folder is
    // taken from it only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Folder = pattern;
    std::filesystem::current_path(Folder);
    // The frame clock is global, so it is reset to keep one test's time out of the next.
    FirstFrameTick = 0;
    FrameTime = 0.0f;
}

void RendererTest::TearDown() {
    // The model's buffers hold references to the device, so the device goes only after both the
    // renderer and the model have let go.
    StopRenderer();
    Model.Unload();
    if (MainWindow) {
        DestroyWindow(MainWindow);
        MainWindow = nullptr;
    }
    MSG msg;
    // Drains what is left in the thread's queue, so that no old message reaches the next test's
    // window.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    win32host::SetHeadless(false);
    win32host::SetTickCountOverride(false);
    d3d11host::SetTraceEnabled(false);
    d3d11host::ClearTrace();
    // S_OK takes back any failure a test set for a driver type.
    for (D3D_DRIVER_TYPE type :
         {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_REFERENCE})
        d3d11host::SetDriverTypeFailure(type, S_OK);

    EXPECT_EQ(d3d11host::LiveObjectCount(), 0u) << d3d11host::LiveObjectReport();
    EXPECT_EQ(d3d11host::ValidationMessageCount(), ValidationAtStart)
        << "the validation layer reported messages";
    // The process leaves the temporary folder before deleting it. The error code keeps a failed
    // removal from throwing.
    std::filesystem::current_path(PreviousFolder);
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
}

void RendererTest::WriteFile(const std::string& name, const std::string& text) {
    std::ofstream out(Folder / name, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good());
}

void RendererTest::WriteModel(const sdkmeshtest::Model& model) {
    const std::vector<uint8_t> bytes = sdkmeshtest::WriteSdkMesh(model);
    std::ofstream out(Folder / "hebe.sdkmesh", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
}

void RendererTest::OpenWindow(int width, int height) {
    // The class is registered once per process, as the program does once.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = MainWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = u"RenderTestWindow";
        return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    win32host::SetHeadless(true, width, height);
    MainWindow = CreateWindowExW(0, u"RenderTestWindow", u"Zivivev", WS_OVERLAPPEDWINDOW,
                                 CW_USEDEFAULT, CW_USEDEFAULT, width, height, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(MainWindow, nullptr);
}

HRESULT RendererTest::Start() {
    // Defaults are added only for what the test has not prepared. A model is not among them:
    // without WriteModel the renderer starts with none loaded.
    if (!std::filesystem::exists(Folder / "Zivivev.fx")) WriteEffect(MinimalEffect());
    if (!MainWindow) OpenWindow(1024, 1024);
    return StartRenderer();
}

namespace {

// Returns a CPU-readable copy that the caller must release, or null after a recorded failure. The
// source's own description comes back through desc, and callers size their results from it.
template <class Texture, class Desc> Texture* StagingCopy(Texture* source, Desc& desc) {
    source->GetDesc(&desc);
    Desc staging = desc;
    // Size and format stay as they are because CopyResource needs them to match. A staging
    // resource may have no bind flags.
    staging.Usage = D3D11_USAGE_STAGING;
    staging.BindFlags = 0;
    staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    staging.MiscFlags = 0;
    Texture* copy = nullptr;
    HRESULT hr;
    // The branch is chosen at compile time, since the other call would not compile with this
    // texture type.
    if constexpr (std::is_same_v<Texture, ID3D11Texture1D>)
        hr = RendererState.Device->CreateTexture1D(&staging, nullptr, &copy);
    else
        hr = RendererState.Device->CreateTexture2D(&staging, nullptr, &copy);
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr)) return nullptr;
    RendererState.Context->CopyResource(copy, source);
    return copy;
}

} // namespace

std::vector<uint32_t> ReadTexture1D(ID3D11Texture1D* texture) {
    D3D11_TEXTURE1D_DESC desc;
    ID3D11Texture1D* copy = StagingCopy(texture, desc);
    if (!copy) return {};
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Starts as zeros, so a failed Map yields zeros beside the recorded failure. Texels are taken
    // to be 4 bytes wide.
    std::vector<uint32_t> texels(desc.Width);
    EXPECT_EQ(RendererState.Context->Map(copy, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    if (mapped.pData) std::memcpy(texels.data(), mapped.pData, texels.size() * 4);
    RendererState.Context->Unmap(copy, 0);
    copy->Release();
    return texels;
}

std::vector<uint32_t> ReadTexture2D(ID3D11Texture2D* texture, UINT* width, UINT* height) {
    D3D11_TEXTURE2D_DESC desc;
    ID3D11Texture2D* copy = StagingCopy(texture, desc);
    if (!copy) return {};
    D3D11_MAPPED_SUBRESOURCE mapped{};
    std::vector<uint32_t> texels(static_cast<size_t>(desc.Width) * desc.Height);
    EXPECT_EQ(RendererState.Context->Map(copy, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    // Rows are copied one by one because RowPitch may be larger than the row. At width 511 a row
    // has 2044 bytes; with a pitch of 2048, row 1 is read from byte 2048 and stored at element
    // 511.
    if (mapped.pData)
        for (UINT y = 0; y < desc.Height; ++y)
            std::memcpy(&texels[static_cast<size_t>(y) * desc.Width],
                        static_cast<const uint8_t*>(mapped.pData) +
                            static_cast<size_t>(y) * mapped.RowPitch,
                        desc.Width * 4);
    RendererState.Context->Unmap(copy, 0);
    copy->Release();
    if (width) *width = desc.Width;
    if (height) *height = desc.Height;
    return texels;
}

std::vector<uint8_t> ReadBuffer(ID3D11Buffer* buffer) {
    D3D11_BUFFER_DESC desc;
    buffer->GetDesc(&desc);
    D3D11_BUFFER_DESC staging = desc;
    staging.Usage = D3D11_USAGE_STAGING;
    staging.BindFlags = 0;
    staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Buffer* copy = nullptr;
    EXPECT_EQ(RendererState.Device->CreateBuffer(&staging, nullptr, &copy), S_OK);
    if (!copy) return {};
    RendererState.Context->CopyResource(copy, buffer);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    std::vector<uint8_t> bytes(desc.ByteWidth);
    EXPECT_EQ(RendererState.Context->Map(copy, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    if (mapped.pData) std::memcpy(bytes.data(), mapped.pData, bytes.size());
    RendererState.Context->Unmap(copy, 0);
    copy->Release();
    return bytes;
}

std::vector<uint32_t> ReadBackBuffer(UINT* width, UINT* height) {
    ID3D11Texture2D* backBuffer = nullptr;
    EXPECT_EQ(RendererState.SwapChain->GetBuffer(0, __uuidof(ID3D11Texture2D),
                                                 reinterpret_cast<void**>(&backBuffer)),
              S_OK);
    if (!backBuffer) return {};
    std::vector<uint32_t> pixels = ReadTexture2D(backBuffer, width, height);
    // GetBuffer added a reference, which would otherwise show up as a live object in TearDown.
    backBuffer->Release();
    return pixels;
}

} // namespace rendertest
