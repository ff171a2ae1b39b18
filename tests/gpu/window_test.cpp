// Presenting into a real window (under Xvfb in the test run): the back
// buffer is scaled into the window, which may change size between frames.
#include "platform/d3d11/d3d11_host.h"
#include "platform/win32/win32_host.h"
#include "tests/gpu/shader_fixture.h"
#include "tests/support/gpu_support.h"

#include <gtest/gtest.h>

// X11 last: its macros (None, Bool...) would break the headers above.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using gputest::Release;

namespace {

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

// The window's pixel as the X server shows it (0xRRGGBB).
uint32_t ShownPixel(SDL_Window* window, int x, int y) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        ADD_FAILURE() << "not an X11 window";
        return 0;
    }
    XSync(info.info.x11.display, False);
    XImage* image =
        XGetImage(info.info.x11.display, info.info.x11.window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) {
        ADD_FAILURE() << "XGetImage failed";
        return 0;
    }
    uint32_t pixel = (uint32_t)XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

// A shown window with a host window behind it (null, with a test failure,
// without an X display).
HWND ShownWindow(const char16_t* className) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(0, className, u"gpu test", WS_OVERLAPPEDWINDOW, 0, 0, 64, 48,
                                nullptr, nullptr, wc.hInstance, nullptr);
    if (!hwnd || !win32host::HostWindow(hwnd)) {
        ADD_FAILURE() << "no host window: this test needs an X display";
        return nullptr;
    }
    ShowWindow(hwnd, SW_SHOW);
    Pump();
    return hwnd;
}

// A 32 x 24 RGBA back buffer presented into the window.
DXGI_SWAP_CHAIN_DESC WindowedDesc(HWND hwnd) {
    DXGI_SWAP_CHAIN_DESC desc{};
    desc.BufferDesc = {32, 24, {60, 1}, DXGI_FORMAT_R8G8B8A8_UNORM};
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 1;
    desc.OutputWindow = hwnd;
    desc.Windowed = TRUE;
    return desc;
}

HRESULT CreateWarpAndSwapChain(DXGI_SWAP_CHAIN_DESC desc, IDXGISwapChain** chain,
                               ID3D11Device** device, ID3D11DeviceContext** context = nullptr) {
    return D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, nullptr, 0,
                                         D3D11_SDK_VERSION, &desc, chain, device, nullptr, context);
}

TEST(WindowedSwapChain, ScalesIntoTheWindowAndFollowsItsSize) {
    HWND hwnd = ShownWindow(u"GpuTestWindow");
    ASSERT_NE(hwnd, nullptr);
    SDL_Window* window = win32host::HostWindow(hwnd);
    {
        DXGI_SWAP_CHAIN_DESC desc = WindowedDesc(hwnd);
        IDXGISwapChain* chain = nullptr;
        ID3D11Device* device = nullptr;
        ID3D11DeviceContext* context = nullptr;
        ASSERT_EQ(CreateWarpAndSwapChain(desc, &chain, &device, &context), S_OK);
        ID3D11Texture2D* back = nullptr;
        ASSERT_EQ(chain->GetBuffer(0, __uuidof(ID3D11Texture2D), (void**)&back), S_OK);
        ID3D11RenderTargetView* view = nullptr;
        ASSERT_EQ(device->CreateRenderTargetView(back, nullptr, &view), S_OK);

        struct Step {
            int Width, Height; // window client size for this step
            float Color[4];
            uint32_t Shown;
        } steps[] = {{64, 48, {1, 0, 0, 1}, 0xFF0000},
                     {100, 80, {0, 0, 1, 1}, 0x0000FF},
                     {40, 30, {0, 1, 0, 1}, 0x00FF00}};
        for (const Step& s : steps) {
            SDL_SetWindowSize(window, s.Width, s.Height);
            Pump();
            context->ClearRenderTargetView(view, s.Color);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(chain->Present(0, 0), S_OK);
            Pump();
            // The back buffer keeps its size; the window shows it stretched.
            D3D11_TEXTURE2D_DESC bd;
            back->GetDesc(&bd);
            EXPECT_EQ(bd.Width, 32u);
            EXPECT_EQ(ShownPixel(window, s.Width - 2, s.Height - 2), s.Shown)
                << s.Width << "x" << s.Height;
            EXPECT_EQ(ShownPixel(window, 1, 1), s.Shown);
        }
        context->ClearState();
        Release(view);
        Release(back);
        Release(chain);
        Release(context);
        Release(device);
    }
    DestroyWindow(hwnd);
    Pump();
    zvtest::ExpectNoLiveObjects();
}

TEST(WindowedSwapChain, PresentsWithoutErrorWhenAnotherClientDestroyedTheWindow) {
    // Another X client destroys the window (as xdotool windowclose does)
    // and frames are presented before the host layer has heard of it: the
    // surface then reports nothing usable, and no swap chain may be made
    // from what it did not report.
    HWND hwnd = ShownWindow(u"GpuGoneWindow");
    ASSERT_NE(hwnd, nullptr);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(win32host::HostWindow(hwnd), &info) &&
                info.subsystem == SDL_SYSWM_X11);
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr) << "no second X connection";
    {
        DXGI_SWAP_CHAIN_DESC desc = WindowedDesc(hwnd);
        IDXGISwapChain* chain = nullptr;
        ID3D11Device* device = nullptr;
        ASSERT_EQ(CreateWarpAndSwapChain(desc, &chain, &device), S_OK);
        EXPECT_EQ(chain->Present(0, 0), S_OK);
        XDestroyWindow(other, info.info.x11.window);
        XSync(other, False);
        // Not shown, but neither a failure nor a validation message.
        for (int i = 0; i < 4; ++i) {
            HRESULT hr = chain->Present(0, 0);
            EXPECT_TRUE(hr == S_OK || hr == DXGI_STATUS_OCCLUDED) << std::hex << hr;
        }
        Release(chain);
        Release(device);
    }
    XCloseDisplay(other);
    // The host layer then finds the window gone and destroys it.
    for (int i = 0; i < 50 && IsWindow(hwnd); ++i) {
        Pump();
        SDL_Delay(10);
    }
    EXPECT_FALSE(IsWindow(hwnd));
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    Pump();
    zvtest::ExpectNoLiveObjects();
}

TEST(HeadlessSwapChain, TakesTheClientSizeOfAHeadlessWindowAndOnlySubmits) {
    win32host::SetHeadless(true, 40, 24);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = u"GpuHeadlessWindow";
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(0, u"GpuHeadlessWindow", u"headless", WS_OVERLAPPEDWINDOW, 0, 0,
                                1024, 1024, nullptr, nullptr, wc.hInstance, nullptr);
    win32host::SetHeadless(false);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(win32host::HostWindow(hwnd), nullptr);
    {
        DXGI_SWAP_CHAIN_DESC desc = WindowedDesc(hwnd);
        desc.BufferDesc.Width = desc.BufferDesc.Height = 0; // 0: the client size
        IDXGISwapChain* chain = nullptr;
        ID3D11Device* device = nullptr;
        ASSERT_EQ(CreateWarpAndSwapChain(desc, &chain, &device), S_OK);
        ID3D11Texture2D* back = nullptr;
        ASSERT_EQ(chain->GetBuffer(0, __uuidof(ID3D11Texture2D), (void**)&back), S_OK);
        D3D11_TEXTURE2D_DESC bd;
        back->GetDesc(&bd);
        EXPECT_EQ(bd.Width, 40u);
        EXPECT_EQ(bd.Height, 24u);
        EXPECT_EQ(chain->Present(0, 0), S_OK);
        Release(back);
        Release(chain);
        Release(device);
    }
    DestroyWindow(hwnd);
    zvtest::ExpectNoLiveObjects();
}

} // namespace
