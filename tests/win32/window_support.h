// Windows under the X server the tests run with: a recording window
// procedure, a bounded message pump and the X window behind an HWND.
#pragma once

#include "platform/win32/win32.h"
#include "platform/win32/win32_host.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <vector>

namespace w32test {

struct Received {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Everything any test window procedure received, in order.
inline std::vector<Received>& Log() {
    static std::vector<Received> log;
    return log;
}

// Records the message, quits on WM_DESTROY as the program's own window does,
// and leaves the rest to the default procedure.
inline LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Log().push_back({hwnd, message, wParam, lParam});
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

inline ATOM EnsureClass(const char16_t* name, UINT style) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = style;
    wc.lpfnWndProc = &RecordingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(107));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = name;
    wc.hIconSm = wc.hIcon;
    ATOM a = RegisterClassExW(&wc);
    return a ? a : ATOM(1); // already registered by an earlier test
}

// Runs the program's loop shape (peek, translate, dispatch) until done()
// holds or the time runs out; waits on SDL's queue in between, never blindly.
// The last WM_QUIT taken, if any, is left in quit.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000,
                      MSG* quit = nullptr) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT && quit)
                *quit = m;
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        SDL_WaitEventTimeout(nullptr, 10);
    }
}

inline const Received* FindMessage(HWND hwnd, UINT message, size_t from = 0) {
    for (size_t i = from; i < Log().size(); ++i)
        if (Log()[i].hwnd == hwnd && Log()[i].message == message)
            return &Log()[i];
    return nullptr;
}

inline Window XWindowOf(HWND hwnd) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window* w = win32host::HostWindow(hwnd);
    if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

// The test's own connection to the X server; a missing display fails the test.
class XDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        const char* name = std::getenv("DISPLAY");
        ASSERT_NE(name, nullptr) << "window tests need an X display (DISPLAY is not set)";
        display = XOpenDisplay(name);
        ASSERT_NE(display, nullptr) << "cannot open X display " << name;
        win32host::SetHeadless(false);
        Log().clear();
    }
    void TearDown() override {
        for (HWND h : windows)
            if (IsWindow(h))
                DestroyWindow(h);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
        if (display)
            XCloseDisplay(display);
    }

    HWND Open(const char16_t* cls, int x, int y, int w, int h, const char16_t* title = u"Zivivev") {
        HWND hwnd = CreateWindowExW(0, cls, title, WS_OVERLAPPEDWINDOW, x, y, w, h, nullptr,
                                    nullptr, GetModuleHandleW(nullptr), nullptr);
        if (hwnd) {
            windows.push_back(hwnd);
            ShowWindow(hwnd, SW_SHOWDEFAULT);
        }
        return hwnd;
    }

    // Waits until the X server shows the window, so that focus and pointer
    // events can reach it.
    bool WaitViewable(HWND hwnd) {
        Window xw = XWindowOf(hwnd);
        return xw && PumpUntil([&] {
                   XWindowAttributes a;
                   return XGetWindowAttributes(display, xw, &a) && a.map_state == IsViewable;
               });
    }

    POINT ScreenOrigin(HWND hwnd) {
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display, XWindowOf(hwnd), DefaultRootWindow(display), 0, 0, &x, &y,
                              &child);
        return {x, y};
    }

    Display* display = nullptr;
    std::vector<HWND> windows;
};

} // namespace w32test
