/*
 * Provides a real window whose procedure shows each message to a replaceable handler and then
 * passes it to DefWindowProcW. The handler's result is not used, so default processing happens
 * either way. Create registers the class on first use, and queued messages arrive only while Pump
 * runs.
 */
#include "tests/camera/test_window.h"

namespace testwindow {
namespace {

Handler g_handler = nullptr;

LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (g_handler) g_handler(hwnd, message, wParam, lParam);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool RegisterOnce() {
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = &Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = u"CameraTestWindow";
        // Set only on success, so a failed registration is tried again by the next Create.
        registered = RegisterClassExW(&wc) != 0;
    }
    return registered;
}

} // namespace

void SetHandler(Handler handler) {
    g_handler = handler;
}

HWND Create(int width, int height) {
    if (!RegisterOnce()) return nullptr;
    RECT rect{0, 0, width, height};
    // Grows the client size by the frame and caption; left and top may turn negative, hence the
    // subtractions below.
    AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
    HWND hwnd = CreateWindowExW(0, u"CameraTestWindow", u"camera test", WS_OVERLAPPEDWINDOW, 0, 0,
                                rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (hwnd) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

void Pump() {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

} // namespace testwindow
