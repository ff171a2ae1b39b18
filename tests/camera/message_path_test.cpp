// A real drag in a real window: pointer events injected into the X server
// reach the window procedure, which hands them to the camera.
#include "camera/model_viewer_camera.h"
#include "platform/win32/win32_host.h"
#include "tests/camera/test_pad_module.h"
#include "tests/camera/test_window.h"

#include <gtest/gtest.h>

// X11 after gtest: Xlib's macros (None, Bool...) clash with its names.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

CModelViewerCamera* g_camera = nullptr;
// Counted inside the window procedure, which runs during Pump on the test's own thread, so plain
// ints are enough. Nothing resets them: a wait compares with zero or with a count saved
// beforehand.
int g_presses = 0, g_moves = 0, g_releases = 0;

// Each comparison adds 1 on a match and 0 otherwise. Counting comes before forwarding, but both
// finish within one dispatch, so a wait that sees a new count can check the camera at once.
void ToCamera(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    g_presses += message == WM_LBUTTONDOWN;
    g_moves += message == WM_MOUSEMOVE;
    g_releases += message == WM_LBUTTONUP;
    if (g_camera) g_camera->OnWindowMessage(hwnd, message, wParam, lParam);
}

// Pumps until the condition holds or two seconds have passed.
template <class F> bool PumpUntil(F done) {
    // The steady clock keeps the limit at two seconds even if the system time is changed
    // meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        testwindow::Pump();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(MessagePath, InjectedDragTurnsTheView) {
    testpad::Install();
    CModelViewerCamera camera;
    camera.SetWindowSize(256, 256);
    camera.SetMouseButtonRoles(0, 8, 5);
    camera.SetView(D3DXVECTOR3(0, 0, -16), D3DXVECTOR3(0, 0, 0));
    g_camera = &camera;
    testwindow::SetHandler(&ToCamera);

    HWND window = testwindow::Create(256, 256);
    ASSERT_NE(window, nullptr) << "no window: the camera tests need a display";
    testwindow::Pump();
    camera.Update(0.0f);
    const D3DXMATRIX before = camera.ViewMatrix;

    // A connection separate from the one SDL uses for the window; injected events go to the server
    // through it and come back as real input.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display";
    int eventBase, errorBase, major, minor;
    ASSERT_TRUE(XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor));

    SDL_SysWMinfo info;
    // SDL requires the caller to fill in the version before SDL_GetWindowWMInfo.
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(win32host::HostWindow(window), &info)) << SDL_GetError();
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    // Wait for the window to be mapped before pointing at it.
    XWindowAttributes attributes{};
    // At most 200 rounds of 10 ms, about two seconds. Pumping in between lets the window side
    // handle its own events.
    for (int i = 0; i < 200; ++i) {
        XGetWindowAttributes(display, info.info.x11.window, &attributes);
        if (attributes.map_state == IsViewable) break;
        testwindow::Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(attributes.map_state, IsViewable);
    int rootX = 0, rootY = 0;
    Window child;
    // XTest takes positions on the root window, so the client area's origin is translated once and
    // added to each point.
    XTranslateCoordinates(display, info.info.x11.window, DefaultRootWindow(display), 0, 0, &rootX,
                          &rootY, &child);

    auto moveTo = [&](int x, int y) {
        XTestFakeMotionEvent(display, -1, rootX + x, rootY + y, 0);
        // Without the sync the request could sit in Xlib's output buffer while the test waits for
        // its message.
        XSync(display, False);
    };
    moveTo(128, 128);
    EXPECT_TRUE(PumpUntil([] { return g_moves > 0; }));
    XTestFakeButtonEvent(display, 1, True, 0);
    XSync(display, False);
    EXPECT_TRUE(PumpUntil([] { return g_presses > 0; }));
    EXPECT_TRUE(camera.CameraArcBall.DragActive);
    EXPECT_EQ(GetCapture(), window);
    // The move to the centre is already counted, so the drag is measured from here.
    const int movesBefore = g_moves;
    for (int i = 1; i <= 8; ++i) {
        // The last step, i = 8, ends at (208, 160), still inside the 256 by 256 client area.
        moveTo(128 + 10 * i, 128 + 4 * i);
        testwindow::Pump();
    }
    EXPECT_TRUE(PumpUntil([&] { return g_moves >= movesBefore + 8; }));
    XTestFakeButtonEvent(display, 1, False, 0);
    XSync(display, False);
    EXPECT_TRUE(PumpUntil([] { return g_releases > 0; }));
    EXPECT_FALSE(camera.CameraArcBall.DragActive);
    EXPECT_EQ(GetCapture(), nullptr);

    camera.Update(0.0f);
    float change = 0.0f;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            change += std::fabs(camera.ViewMatrix(r, c) - before(r, c));
    EXPECT_GT(change, 0.1f);
    const D3DXVECTOR3 d = camera.EyePosition - camera.TargetPosition;
    EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 16.0f, 1e-3f);

    XCloseDisplay(display);
    // Detached before the window goes, so messages sent by its destruction do not reach the
    // camera.
    testwindow::SetHandler(nullptr);
    g_camera = nullptr;
    DestroyWindow(window);
    testwindow::Pump();
    testpad::Unload();
}

} // namespace
