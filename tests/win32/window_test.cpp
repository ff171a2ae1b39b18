#include "tests/win32/window_support.h"

#include "platform/win32/host_window_watch.h"

#include <X11/Xatom.h>

#include <string>

using namespace w32test;

namespace {

// Asked during static construction, as the camera's arcball does: no window
// exists yet and nothing may start the video subsystem.
const HWND g_foregroundAtStart = GetForegroundWindow();

LRESULT RefuseCreate(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Log().push_back({hwnd, message, wParam, lParam});
    if (message == WM_CREATE)
        return -1;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

std::vector<UINT> MessagesOf(HWND hwnd, size_t from = 0) {
    std::vector<UINT> out;
    for (size_t i = from; i < Log().size(); ++i)
        if (Log()[i].hwnd == hwnd)
            out.push_back(Log()[i].message);
    return out;
}

} // namespace

using Win32Window = XDisplay;
using Win32Headless = XDisplay;

TEST(Win32Foreground, NullDuringStaticConstruction) {
    EXPECT_EQ(g_foregroundAtStart, nullptr);
    RECT r{1, 2, 3, 4};
    EXPECT_FALSE(GetClientRect(g_foregroundAtStart, &r)); // fails cleanly, as the arcball expects
}

TEST_F(Win32Window, OpensAsTheProgramOpensIt) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = 48; // the size the program states for the structure
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &RecordingProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(107));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = u"WindowClass";
    wc.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(107));
    ASSERT_NE(wc.hIcon, nullptr);
    ASSERT_NE(wc.hCursor, nullptr);
    ASSERT_NE(RegisterClassExW(&wc), 0);
    EXPECT_EQ(RegisterClassExW(&wc), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));

    RECT rc{0, 0, 1024, 1024};
    ASSERT_TRUE(AdjustWindowRect(&rc, WS_OVERLAPPEDWINDOW, FALSE));
    HWND hwnd = CreateWindowExW(0, u"WindowClass", u"Zivivev", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, rc.right - rc.left, rc.bottom - rc.top, nullptr,
                                nullptr, instance, nullptr);
    ASSERT_NE(hwnd, nullptr);
    windows.push_back(hwnd);
    // Creation messages arrive before CreateWindowExW returns.
    std::vector<UINT> created = MessagesOf(hwnd);
    ASSERT_GE(created.size(), 3u);
    EXPECT_EQ(created[0], UINT(WM_NCCREATE));
    EXPECT_EQ(created[1], UINT(WM_CREATE));
    const Received* size = FindMessage(hwnd, WM_SIZE);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->wParam, WPARAM(SIZE_RESTORED));
    EXPECT_EQ(size->lParam, MAKELPARAM(1024, 1024));

    EXPECT_FALSE(ShowWindow(hwnd, SW_SHOWDEFAULT)); // it was hidden
    ASSERT_NE(FindMessage(hwnd, WM_SHOWWINDOW), nullptr);
    EXPECT_EQ(FindMessage(hwnd, WM_SHOWWINDOW)->wParam, WPARAM(TRUE));

    RECT client{};
    ASSERT_TRUE(GetClientRect(hwnd, &client));
    EXPECT_EQ(client.right - client.left, 1024);
    EXPECT_EQ(client.bottom - client.top, 1024);
    WCHAR title[16];
    EXPECT_EQ(GetWindowTextW(hwnd, title, 16), 7);
    EXPECT_EQ(std::u16string(title), u"Zivivev");
    EXPECT_EQ(GetWindowTextW(hwnd, title, 4), 3); // cut to fit, terminated
    EXPECT_EQ(std::u16string(title), u"Ziv");

    // What the X server sees: the size, the title and the 32 x 32 icon.
    ASSERT_TRUE(WaitViewable(hwnd));
    Window xw = XWindowOf(hwnd);
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(display, xw, &attrs));
    EXPECT_EQ(attrs.width, 1024);
    EXPECT_EQ(attrs.height, 1024);
    EXPECT_STREQ(SDL_GetWindowTitle(win32host::HostWindow(hwnd)), "Zivivev");
    EXPECT_TRUE(SDL_GetWindowFlags(win32host::HostWindow(hwnd)) & SDL_WINDOW_VULKAN);
    Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type;
    int format;
    unsigned long items = 0, after;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(display, xw, icon, 0, 2, False, AnyPropertyType, &type, &format,
                                 &items, &after, &data),
              Success);
    ASSERT_EQ(items, 2u);
    EXPECT_EQ(reinterpret_cast<long*>(data)[0], 32);
    EXPECT_EQ(reinterpret_cast<long*>(data)[1], 32);
    XFree(data);

    // The first WM_PAINT comes once the queue is otherwise empty.
    EXPECT_TRUE(PumpUntil([&] { return FindMessage(hwnd, WM_PAINT) != nullptr; }));

    // The class cannot go while its window lives.
    EXPECT_FALSE(UnregisterClassW(u"WindowClass", instance));
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_TRUE(UnregisterClassW(u"windowclass", instance));
}

TEST_F(Win32Window, CloseRequestEndsTheLoop) {
    EnsureClass(u"ZvClose", 0);
    HWND hwnd = Open(u"ZvClose", 40, 40, 320, 240);
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(WaitViewable(hwnd));
    // Close the way a window manager does: the WM_DELETE_WINDOW protocol.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = XWindowOf(hwnd);
    ev.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    ASSERT_TRUE(XSendEvent(display, ev.xclient.window, False, NoEventMask, &ev));
    XFlush(display);

    size_t from = Log().size();
    MSG quit{};
    ASSERT_TRUE(PumpUntil([&] { return quit.message == WM_QUIT; }, 5000, &quit));
    EXPECT_EQ(quit.wParam, 0u);
    std::vector<UINT> got = MessagesOf(hwnd, from);
    std::vector<UINT> tail;
    for (UINT m : got)
        if (m == WM_CLOSE || m == WM_DESTROY || m == WM_NCDESTROY)
            tail.push_back(m);
    EXPECT_EQ(tail, (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(win32host::HostWindow(hwnd), nullptr);
    EXPECT_FALSE(PostMessageW(hwnd, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Win32Window, DestroyedByAnotherClientIsDestroyed) {
    // Another X client (this test's own connection) destroys the window, as
    // xdotool windowclose does. Xlib's default handler would end the process
    // on the first request SDL makes about it afterwards.
    EnsureClass(u"ZvGone", 0);
    HWND gone = Open(u"ZvGone", 40, 40, 320, 240);
    HWND other = Open(u"ZvGone", 400, 40, 200, 200);
    ASSERT_NE(gone, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(WaitViewable(gone));
    ASSERT_TRUE(WaitViewable(other));
    XDestroyWindow(display, XWindowOf(gone));
    XFlush(display);

    size_t from = Log().size();
    MSG quit{};
    ASSERT_TRUE(PumpUntil([&] { return quit.message == WM_QUIT; }, 5000, &quit));
    EXPECT_EQ(quit.wParam, 0u);
    std::vector<UINT> tail;
    for (UINT m : MessagesOf(gone, from))
        if (m == WM_CLOSE || m == WM_DESTROY || m == WM_NCDESTROY)
            tail.push_back(m);
    EXPECT_EQ(tail, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(gone));

    // The other window is untouched and still works with the host.
    EXPECT_TRUE(IsWindow(other));
    EXPECT_TRUE(SetWindowTextW(other, u"still here"));
    EXPECT_TRUE(ShowWindow(other, SW_HIDE));
    // Time for any late X error about either window to arrive and be handled.
    PumpUntil([] { return false; }, 300);
    EXPECT_TRUE(IsWindow(other));
    EXPECT_TRUE(DestroyWindow(other));
}

TEST_F(Win32Window, DestroyedByAnotherClientBeforeItWasShownIsDestroyed) {
    // Found (by its _NET_WM_PID, say) and destroyed while still hidden:
    // showing it must neither wait for a map that never comes nor end the
    // process.
    EnsureClass(u"ZvGoneHidden", 0);
    HWND gone = CreateWindowExW(0, u"ZvGoneHidden", u"hidden", WS_OVERLAPPEDWINDOW, 40, 40, 320,
                                240, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(gone, nullptr);
    windows.push_back(gone);
    XDestroyWindow(display, XWindowOf(gone));
    XSync(display, False);
    size_t from = Log().size();
    ShowWindow(gone, SW_SHOWDEFAULT);
    PumpUntil([&] { return !IsWindow(gone); });
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_NE(FindMessage(gone, WM_DESTROY, from), nullptr);
}

TEST_F(Win32Window, ErrorsAboutAWindowDestroyedWhileBeingMadeMarkItGone) {
    // Destroyed by another client while SDL is still making it: the errors
    // about it come before the layer knows its X id. Xlib's default handler
    // would end the process.
    EnsureClass(u"ZvEarly", 0);
    ASSERT_NE(Open(u"ZvEarly", 0, 0, 100, 100), nullptr); // starts the host layer
    win32host::detail::ExpectHostWindow();
    SDL_Window* made = SDL_CreateWindow("early", 0, 0, 50, 50, SDL_WINDOW_HIDDEN);
    ASSERT_NE(made, nullptr);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(made, &info) && info.subsystem == SDL_SYSWM_X11);
    XDestroyWindow(display, info.info.x11.window);
    XSync(display, False);
    SDL_SetWindowTitle(made, "still being made");
    XSync(info.info.x11.display, False); // the error arrives here
    win32host::detail::WatchHostWindow(made);
    EXPECT_TRUE(win32host::detail::HostWindowGone(made));
    EXPECT_TRUE(win32host::detail::TakeGoneHostWindows());
    win32host::detail::ForgetHostWindow(made);
    SDL_DestroyWindow(made);
    XSync(info.info.x11.display, False);
}

TEST_F(Win32Window, ShowStatesReportSizes) {
    EnsureClass(u"ZvShow", 0);
    HWND hwnd = Open(u"ZvShow", 60, 60, 300, 200);
    ASSERT_NE(hwnd, nullptr);
    size_t from = Log().size();
    EXPECT_TRUE(ShowWindow(hwnd, SW_MINIMIZE));
    const Received* min = FindMessage(hwnd, WM_SIZE, from);
    ASSERT_NE(min, nullptr);
    EXPECT_EQ(min->wParam, WPARAM(SIZE_MINIMIZED));
    RECT r{};
    GetClientRect(hwnd, &r);
    EXPECT_EQ(r.right, 0);
    from = Log().size();
    ShowWindow(hwnd, SW_RESTORE);
    const Received* restored = FindMessage(hwnd, WM_SIZE, from);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->wParam, WPARAM(SIZE_RESTORED));
    EXPECT_EQ(restored->lParam, MAKELPARAM(300, 200));
    from = Log().size();
    ShowWindow(hwnd, SW_SHOWMAXIMIZED);
    const Received* max = FindMessage(hwnd, WM_SIZE, from);
    ASSERT_NE(max, nullptr);
    EXPECT_EQ(max->wParam, WPARAM(SIZE_MAXIMIZED));
    // A size change made on the host side arrives as a queued WM_SIZE.
    ShowWindow(hwnd, SW_RESTORE);
    ASSERT_TRUE(WaitViewable(hwnd));
    from = Log().size();
    SDL_SetWindowSize(win32host::HostWindow(hwnd), 500, 400);
    ASSERT_TRUE(PumpUntil([&] {
        const Received* r = FindMessage(hwnd, WM_SIZE, from);
        return r && r->lParam == MAKELPARAM(500, 400) && r->wParam == SIZE_RESTORED;
    }));
    GetClientRect(hwnd, &r);
    EXPECT_EQ(r.right, 500);
    EXPECT_EQ(r.bottom, 400);
    from = Log().size();
    EXPECT_TRUE(ShowWindow(hwnd, SW_HIDE));
    ASSERT_NE(FindMessage(hwnd, WM_SHOWWINDOW, from), nullptr);
    EXPECT_EQ(FindMessage(hwnd, WM_SHOWWINDOW, from)->wParam, WPARAM(FALSE));
    EXPECT_FALSE(ShowWindow(hwnd, SW_HIDE));
}

TEST_F(Win32Window, CaptureMovesBetweenWindows) {
    EnsureClass(u"ZvCapture", 0);
    HWND a = Open(u"ZvCapture", 10, 10, 200, 200, u"a");
    HWND b = Open(u"ZvCapture", 300, 10, 200, 200, u"b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(SetCapture(a), nullptr);
    EXPECT_EQ(GetCapture(), a);
    size_t from = Log().size();
    EXPECT_EQ(SetCapture(b), a);
    const Received* lost = FindMessage(a, WM_CAPTURECHANGED, from);
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->lParam, reinterpret_cast<LPARAM>(b));
    EXPECT_EQ(FindMessage(b, WM_CAPTURECHANGED, from), nullptr);
    from = Log().size();
    EXPECT_EQ(SetCapture(b), b); // taking it again tells nobody
    EXPECT_EQ(FindMessage(b, WM_CAPTURECHANGED, from), nullptr);
    EXPECT_TRUE(ReleaseCapture());
    EXPECT_EQ(GetCapture(), nullptr);
    const Received* released = FindMessage(b, WM_CAPTURECHANGED, from);
    ASSERT_NE(released, nullptr);
    EXPECT_EQ(released->lParam, 0);
    // A window that goes away gives the capture up.
    SetCapture(a);
    DestroyWindow(a);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Win32Window, CreationRefusedByTheProcedure) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &RefuseCreate;
    wc.lpszClassName = u"ZvRefuse";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    Log().clear();
    EXPECT_EQ(CreateWindowExW(0, u"ZvRefuse", u"x", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                              nullptr, nullptr, nullptr),
              nullptr);
    ASSERT_FALSE(Log().empty());
    EXPECT_EQ(Log().back().message, UINT(WM_NCDESTROY));
    EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"x", 0, 0, 0, 10, 10, nullptr, nullptr,
                              nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CANNOT_FIND_WND_CLASS));
    wc.lpszClassName = u"ZvNoProc";
    wc.lpfnWndProc = nullptr;
    EXPECT_EQ(RegisterClassExW(&wc), 0);
    // Only icon 107 and the arrow exist.
    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(108)), nullptr);
    EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(32513)), nullptr);
}

TEST_F(Win32Headless, QueueOrderFiltersAndQuit) {
    win32host::SetHeadless(true, 320, 200);
    EnsureClass(u"ZvHeadless", 0);
    HWND hwnd = Open(u"ZvHeadless", 0, 0, 1024, 1024);
    win32host::SetHeadless(false);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(win32host::HostWindow(hwnd), nullptr);
    RECT r{};
    ASSERT_TRUE(GetClientRect(hwnd, &r));
    EXPECT_EQ(r.right, 320);
    EXPECT_EQ(r.bottom, 200);
    // The first paint is pending; take it so that the queue is empty.
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_PAINT));
    DispatchMessageW(&m);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));

    PostQuitMessage(7);
    ASSERT_TRUE(PostMessageW(hwnd, WM_USER + 1, 11, 12));
    ASSERT_TRUE(PostMessageW(hwnd, WM_USER + 2, 21, 22));
    ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 3, 0, 0)); // a thread message
    // PM_NOREMOVE leaves the message in place.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 1));
    // A range filter skips earlier messages that do not match.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 2));
    EXPECT_EQ(m.wParam, 21u);
    EXPECT_EQ(m.lParam, 22);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 1));
    EXPECT_EQ(m.hwnd, hwnd);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 3));
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_EQ(DispatchMessageW(&m), 0);
    // The quit comes last, with the exit code, and only once.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, UINT(WM_QUIT));
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_QUIT));
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));

    // Sent messages reach the procedure at once; a posted WM_CLOSE destroys
    // through the default procedure.
    Log().clear();
    EXPECT_EQ(SendMessageW(hwnd, WM_USER + 9, 1, 2), 0);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].message, UINT(WM_USER + 9));
    ASSERT_TRUE(PostMessageW(hwnd, WM_CLOSE, 0, 0));
    ASSERT_TRUE(PostMessageW(hwnd, WM_USER + 4, 0, 0)); // dropped with the window
    MSG quit{};
    ASSERT_TRUE(PumpUntil([&] { return quit.message == WM_QUIT; }, 2000, &quit));
    EXPECT_EQ(MessagesOf(hwnd), (std::vector<UINT>{WM_USER + 9, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST(Win32Rect, PtInRectIsHalfOpen) {
    RECT r;
    ASSERT_TRUE(SetRect(&r, INT_MIN, INT_MIN, INT_MAX, INT_MAX));
    EXPECT_TRUE(PtInRect(&r, POINT{0, 0}));
    EXPECT_TRUE(PtInRect(&r, POINT{INT_MIN, -5}));
    EXPECT_FALSE(PtInRect(&r, POINT{INT_MAX, 0}));
    SetRect(&r, 10, 20, 30, 40);
    struct Case {
        POINT p;
        bool in;
    };
    for (Case c : {Case{{10, 20}, true}, Case{{29, 39}, true}, Case{{30, 25}, false},
                   Case{{15, 40}, false}, Case{{9, 25}, false}})
        EXPECT_EQ(PtInRect(&r, c.p) != FALSE, c.in) << c.p.x << "," << c.p.y;
}
