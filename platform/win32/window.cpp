// Window classes, windows and the message queue over SDL2. SDL events become
// queued messages in arrival order; messages Win32 sends are delivered by
// calling the window procedure directly.
#include "platform/win32/host_window_watch.h"
#include "platform/win32/icon.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_host.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct WindowClass {
    std::u16string name;
    ATOM atom;
    WNDCLASSEXW wc;
    int windows = 0;
};

struct Window {
    HWND handle;
    WindowClass* cls;
    WNDPROC proc;
    DWORD style;
    SDL_Window* sdl = nullptr;
    Uint32 sdlId = 0;
    int width = 0, height = 0; // client size (the headless size without a host window)
    std::u16string title;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool needsPaint = false;
    bool destroying = false;
    // Destroyed by another client while SDL was making it: SDL's record of it
    // was read from a window that no longer existed (see CreateWindowExW).
    bool goneWhileMade = false;
    // The last WM_SIZE reported, so that SDL's several events for one change
    // give one message.
    int sizeType = -1, sizeW = -1, sizeH = -1;
};

struct State {
    std::vector<std::unique_ptr<WindowClass>> classes;
    std::unordered_map<HWND, std::unique_ptr<Window>> windows;
    std::deque<MSG> queue;
    bool quitPending = false;
    int quitCode = 0;
    HWND capture = nullptr;
    bool videoReady = false;
    bool headless = false;
    int headlessW = 1024, headlessH = 1024;
    uintptr_t nextHandle = 0x10010;
    ATOM nextAtom = 0xC000;
    Uint32 buttons = 0; // SDL button mask, as of the last event turned into a message
    Uint16 mods = 0;    // SDL modifier state, likewise
    HWND lastPress = nullptr; // a double click needs both presses on one window
    POINT cursor{};           // screen point of the last mouse event, for MSG::pt
};

// Reached from static constructors of other files (GetForegroundWindow), so
// a function-local static.
State& S() {
    static State state;
    return state;
}

// Stock objects: addresses of ours, never dereferenced by callers.
char g_icon107, g_arrowCursor, g_paintDc;

bool EqualNoCase(const std::u16string& a, LPCWSTR b) {
    size_t n = wcslen16(b);
    if (a.size() != n)
        return false;
    auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; };
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool IsAtom(LPCWSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

WindowClass* FindClass(LPCWSTR name) {
    for (auto& c : S().classes) {
        if (IsAtom(name) ? c->atom == ATOM(reinterpret_cast<uintptr_t>(name))
                         : EqualNoCase(c->name, name))
            return c.get();
    }
    return nullptr;
}

Window* Find(HWND hwnd) {
    auto it = S().windows.find(hwnd);
    return it == S().windows.end() ? nullptr : it->second.get();
}

Window* FindSdl(Uint32 id) {
    for (auto& [h, w] : S().windows)
        if (w->sdl && w->sdlId == id && !w->destroying)
            return w.get();
    return nullptr;
}

bool EnsureVideo() {
    State& s = S();
    if (s.videoReady)
        return true;
    // Without a session bus, D-Bus would launch one for the X display (and
    // leave it running); there is no bus to use then, so say so.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
    // Win32 delivers the click that activates a window; so should we.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        OutputDebugStringA("video initialisation failed: ");
        OutputDebugStringA(SDL_GetError());
        OutputDebugStringA("\n");
        return false;
    }
    // Key messages carry virtual keys; text input would only add IME work.
    SDL_StopTextInput();
    win32host::detail::WatchHostWindows();
    s.videoReady = true;
    return true;
}

LRESULT Send(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
    return w->proc(w->handle, message, wParam, lParam);
}

void Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG m{};
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = GetTickCount();
    m.pt = S().cursor;
    S().queue.push_back(m);
}

LPARAM PackPoint(int x, int y) { return MAKELPARAM(WORD(SHORT(x)), WORD(SHORT(y))); }

WPARAM MouseKeyFlags(Uint32 buttons, Uint16 mods) {
    WPARAM mk = 0;
    if (buttons & SDL_BUTTON_LMASK)
        mk |= MK_LBUTTON;
    if (buttons & SDL_BUTTON_RMASK)
        mk |= MK_RBUTTON;
    if (buttons & SDL_BUTTON_MMASK)
        mk |= MK_MBUTTON;
    if (mods & KMOD_SHIFT)
        mk |= MK_SHIFT;
    if (mods & KMOD_CTRL)
        mk |= MK_CONTROL;
    return mk;
}

// Current client size of a window, as SDL knows it. The minimised and
// maximised state is ours: ShowWindow and SDL's window events set it, since
// without a window manager SDL's own flags never change.
// A window destroyed from outside keeps the size it had: SDL's may be
// anything then.
void Refresh(Window* w) {
    if (w->sdl && !win32host::detail::HostWindowGone(w->sdl))
        SDL_GetWindowSize(w->sdl, &w->width, &w->height);
}

// WM_SIZE for the window's present state, unless that state was reported last.
void ReportSize(Window* w, bool post) {
    int type = w->minimized ? SIZE_MINIMIZED : w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
    int cw = w->minimized ? 0 : w->width, ch = w->minimized ? 0 : w->height;
    if (type == w->sizeType && cw == w->sizeW && ch == w->sizeH)
        return;
    w->sizeType = type;
    w->sizeW = cw;
    w->sizeH = ch;
    if (post)
        Post(w->handle, WM_SIZE, WPARAM(type), MAKELPARAM(cw, ch));
    else
        Send(w, WM_SIZE, WPARAM(type), MAKELPARAM(cw, ch));
}

// Set-1 scan code (bit 8: extended key) for an SDL scancode.
unsigned ScanCode(SDL_Scancode sc) {
    constexpr unsigned E = 0x100;
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
        static const unsigned char letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,
                                                  0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31,
                                                  0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16,
                                                  0x2F, 0x11, 0x2D, 0x15, 0x2C};
        return letters[sc - SDL_SCANCODE_A];
    }
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_0)
        return 0x02 + (sc - SDL_SCANCODE_1);
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F10)
        return 0x3B + (sc - SDL_SCANCODE_F1);
    switch (sc) {
    case SDL_SCANCODE_RETURN: return 0x1C;
    case SDL_SCANCODE_ESCAPE: return 0x01;
    case SDL_SCANCODE_BACKSPACE: return 0x0E;
    case SDL_SCANCODE_TAB: return 0x0F;
    case SDL_SCANCODE_SPACE: return 0x39;
    case SDL_SCANCODE_MINUS: return 0x0C;
    case SDL_SCANCODE_EQUALS: return 0x0D;
    case SDL_SCANCODE_LEFTBRACKET: return 0x1A;
    case SDL_SCANCODE_RIGHTBRACKET: return 0x1B;
    case SDL_SCANCODE_BACKSLASH: return 0x2B;
    case SDL_SCANCODE_SEMICOLON: return 0x27;
    case SDL_SCANCODE_APOSTROPHE: return 0x28;
    case SDL_SCANCODE_GRAVE: return 0x29;
    case SDL_SCANCODE_COMMA: return 0x33;
    case SDL_SCANCODE_PERIOD: return 0x34;
    case SDL_SCANCODE_SLASH: return 0x35;
    case SDL_SCANCODE_CAPSLOCK: return 0x3A;
    case SDL_SCANCODE_F11: return 0x57;
    case SDL_SCANCODE_F12: return 0x58;
    case SDL_SCANCODE_PRINTSCREEN: return E | 0x37;
    case SDL_SCANCODE_SCROLLLOCK: return 0x46;
    case SDL_SCANCODE_PAUSE: return 0x45;
    case SDL_SCANCODE_INSERT: return E | 0x52;
    case SDL_SCANCODE_HOME: return E | 0x47;
    case SDL_SCANCODE_PAGEUP: return E | 0x49;
    case SDL_SCANCODE_DELETE: return E | 0x53;
    case SDL_SCANCODE_END: return E | 0x4F;
    case SDL_SCANCODE_PAGEDOWN: return E | 0x51;
    case SDL_SCANCODE_RIGHT: return E | 0x4D;
    case SDL_SCANCODE_LEFT: return E | 0x4B;
    case SDL_SCANCODE_DOWN: return E | 0x50;
    case SDL_SCANCODE_UP: return E | 0x48;
    case SDL_SCANCODE_NUMLOCKCLEAR: return E | 0x45;
    case SDL_SCANCODE_KP_DIVIDE: return E | 0x35;
    case SDL_SCANCODE_KP_MULTIPLY: return 0x37;
    case SDL_SCANCODE_KP_MINUS: return 0x4A;
    case SDL_SCANCODE_KP_PLUS: return 0x4E;
    case SDL_SCANCODE_KP_ENTER: return E | 0x1C;
    case SDL_SCANCODE_KP_1: return 0x4F;
    case SDL_SCANCODE_KP_2: return 0x50;
    case SDL_SCANCODE_KP_3: return 0x51;
    case SDL_SCANCODE_KP_4: return 0x4B;
    case SDL_SCANCODE_KP_5: return 0x4C;
    case SDL_SCANCODE_KP_6: return 0x4D;
    case SDL_SCANCODE_KP_7: return 0x47;
    case SDL_SCANCODE_KP_8: return 0x48;
    case SDL_SCANCODE_KP_9: return 0x49;
    case SDL_SCANCODE_KP_0: return 0x52;
    case SDL_SCANCODE_KP_PERIOD: return 0x53;
    case SDL_SCANCODE_LCTRL: return 0x1D;
    case SDL_SCANCODE_LSHIFT: return 0x2A;
    case SDL_SCANCODE_LALT: return 0x38;
    case SDL_SCANCODE_LGUI: return E | 0x5B;
    case SDL_SCANCODE_RCTRL: return E | 0x1D;
    case SDL_SCANCODE_RSHIFT: return 0x36;
    case SDL_SCANCODE_RALT: return E | 0x38;
    case SDL_SCANCODE_RGUI: return E | 0x5C;
    case SDL_SCANCODE_APPLICATION: return E | 0x5D;
    default: return 0;
    }
}

// Virtual-key code of a key event, 0 for keys the layer does not map.
// Letters and digits follow the keyboard layout; the rest follow the key's
// position, with the number pad reading as navigation keys when num lock is off.
int VirtualKey(const SDL_Keysym& k) {
    if (k.sym >= SDLK_a && k.sym <= SDLK_z)
        return 'A' + (k.sym - SDLK_a);
    if (k.sym >= SDLK_0 && k.sym <= SDLK_9)
        return '0' + (k.sym - SDLK_0);
    SDL_Scancode sc = k.scancode;
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z)
        return 'A' + (sc - SDL_SCANCODE_A);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
        return '1' + (sc - SDL_SCANCODE_1);
    if (sc == SDL_SCANCODE_0)
        return '0';
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12)
        return VK_F1 + (sc - SDL_SCANCODE_F1);
    bool numLock = k.mod & KMOD_NUM;
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_PERIOD) {
        static const int on[11] = {VK_NUMPAD1, VK_NUMPAD2, VK_NUMPAD3, VK_NUMPAD4,
                                   VK_NUMPAD5, VK_NUMPAD6, VK_NUMPAD7, VK_NUMPAD8,
                                   VK_NUMPAD9, VK_NUMPAD0, VK_DECIMAL};
        static const int off[11] = {VK_END,  VK_DOWN, VK_NEXT,  VK_LEFT,   VK_CLEAR, VK_RIGHT,
                                    VK_HOME, VK_UP,   VK_PRIOR, VK_INSERT, VK_DELETE};
        return (numLock ? on : off)[sc - SDL_SCANCODE_KP_1];
    }
    switch (sc) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return VK_RETURN;
    case SDL_SCANCODE_ESCAPE: return VK_ESCAPE;
    case SDL_SCANCODE_BACKSPACE: return VK_BACK;
    case SDL_SCANCODE_TAB: return VK_TAB;
    case SDL_SCANCODE_SPACE: return VK_SPACE;
    case SDL_SCANCODE_MINUS: return VK_OEM_MINUS;
    case SDL_SCANCODE_EQUALS: return VK_OEM_PLUS;
    case SDL_SCANCODE_LEFTBRACKET: return VK_OEM_4;
    case SDL_SCANCODE_RIGHTBRACKET: return VK_OEM_6;
    case SDL_SCANCODE_BACKSLASH: return VK_OEM_5;
    case SDL_SCANCODE_SEMICOLON: return VK_OEM_1;
    case SDL_SCANCODE_APOSTROPHE: return VK_OEM_7;
    case SDL_SCANCODE_GRAVE: return VK_OEM_3;
    case SDL_SCANCODE_COMMA: return VK_OEM_COMMA;
    case SDL_SCANCODE_PERIOD: return VK_OEM_PERIOD;
    case SDL_SCANCODE_SLASH: return VK_OEM_2;
    case SDL_SCANCODE_CAPSLOCK: return VK_CAPITAL;
    case SDL_SCANCODE_PRINTSCREEN: return VK_SNAPSHOT;
    case SDL_SCANCODE_SCROLLLOCK: return VK_SCROLL;
    case SDL_SCANCODE_PAUSE: return VK_PAUSE;
    case SDL_SCANCODE_INSERT: return VK_INSERT;
    case SDL_SCANCODE_HOME: return VK_HOME;
    case SDL_SCANCODE_PAGEUP: return VK_PRIOR;
    case SDL_SCANCODE_DELETE: return VK_DELETE;
    case SDL_SCANCODE_END: return VK_END;
    case SDL_SCANCODE_PAGEDOWN: return VK_NEXT;
    case SDL_SCANCODE_RIGHT: return VK_RIGHT;
    case SDL_SCANCODE_LEFT: return VK_LEFT;
    case SDL_SCANCODE_DOWN: return VK_DOWN;
    case SDL_SCANCODE_UP: return VK_UP;
    case SDL_SCANCODE_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDL_SCANCODE_KP_DIVIDE: return VK_DIVIDE;
    case SDL_SCANCODE_KP_MULTIPLY: return VK_MULTIPLY;
    case SDL_SCANCODE_KP_MINUS: return VK_SUBTRACT;
    case SDL_SCANCODE_KP_PLUS: return VK_ADD;
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL: return VK_CONTROL;
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT: return VK_SHIFT;
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT: return VK_MENU;
    case SDL_SCANCODE_LGUI: return VK_LWIN;
    case SDL_SCANCODE_RGUI: return VK_RWIN;
    case SDL_SCANCODE_APPLICATION: return VK_APPS;
    default: return 0;
    }
}

// The window that gets a mouse event: the capture window if there is one,
// with the point moved into its client area; otherwise the window under the
// mouse. Returns null for windows not ours.
Window* MouseTarget(Uint32 windowId, int& x, int& y) {
    Window* over = FindSdl(windowId);
    Window* cap = S().capture ? Find(S().capture) : nullptr;
    if (cap && cap != over && cap->sdl) {
        int ox = 0, oy = 0, cx = 0, cy = 0;
        if (over)
            SDL_GetWindowPosition(over->sdl, &ox, &oy);
        else
            SDL_GetGlobalMouseState(&ox, &oy), x = y = 0;
        SDL_GetWindowPosition(cap->sdl, &cx, &cy);
        x += ox - cx;
        y += oy - cy;
        return cap;
    }
    return over;
}

void PostMouseButton(const SDL_MouseButtonEvent& e) {
    State& s = S();
    Uint32 mask = SDL_BUTTON(e.button);
    if (e.state == SDL_PRESSED)
        s.buttons |= mask;
    else
        s.buttons &= ~mask;
    UINT base;
    switch (e.button) {
    case SDL_BUTTON_LEFT: base = WM_LBUTTONDOWN; break;
    case SDL_BUTTON_RIGHT: base = WM_RBUTTONDOWN; break;
    case SDL_BUTTON_MIDDLE: base = WM_MBUTTONDOWN; break;
    default: return; // side buttons have no message here
    }
    int x = e.x, y = e.y;
    Window* w = MouseTarget(e.windowID, x, y);
    if (!w)
        return;
    UINT message = base; // DOWN
    if (e.state != SDL_PRESSED)
        message = base + 1; // UP
    else if ((w->cls->wc.style & CS_DBLCLKS) && e.clicks >= 2 && e.clicks % 2 == 0 &&
             s.lastPress == w->handle)
        message = base + 2; // DBLCLK
    if (e.state == SDL_PRESSED)
        s.lastPress = w->handle;
    Post(w->handle, message, MouseKeyFlags(s.buttons, s.mods), PackPoint(x, y));
}

void Translate(const SDL_Event& e) {
    State& s = S();
    switch (e.type) {
    case SDL_MOUSEMOTION: {
        s.buttons = e.motion.state;
        int x = e.motion.x, y = e.motion.y;
        if (Window* over = FindSdl(e.motion.windowID)) {
            int wx = 0, wy = 0;
            SDL_GetWindowPosition(over->sdl, &wx, &wy); // cached by SDL: no round trip
            s.cursor = {wx + x, wy + y};
        }
        if (Window* w = MouseTarget(e.motion.windowID, x, y))
            Post(w->handle, WM_MOUSEMOVE, MouseKeyFlags(s.buttons, s.mods), PackPoint(x, y));
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        PostMouseButton(e.button);
        break;
    case SDL_MOUSEWHEEL: {
        Window* w = FindSdl(e.wheel.windowID);
        if (!w || e.wheel.y == 0)
            break;
        int delta = e.wheel.y * WHEEL_DELTA;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
            delta = -delta;
        // The wheel message carries a screen point.
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(w->sdl, &wx, &wy);
        if (Window* cap = s.capture ? Find(s.capture) : nullptr)
            w = cap;
        Post(w->handle, WM_MOUSEWHEEL,
             MAKEWPARAM(WORD(MouseKeyFlags(s.buttons, s.mods)), WORD(SHORT(delta))),
             PackPoint(wx + e.wheel.mouseX, wy + e.wheel.mouseY));
        break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        s.mods = e.key.keysym.mod;
        Window* w = FindSdl(e.key.windowID);
        int vk = VirtualKey(e.key.keysym);
        if (!w || vk == 0)
            break;
        bool down = e.type == SDL_KEYDOWN;
        unsigned scan = ScanCode(e.key.keysym.scancode);
        DWORD bits = 1 | ((scan & 0xFF) << 16) | ((scan & 0x100) ? (1u << 24) : 0);
        if (!down || e.key.repeat)
            bits |= 1u << 30; // the key was down before this message
        if (!down)
            bits |= 1u << 31;
        bool alt = (e.key.keysym.mod & KMOD_ALT) || vk == VK_MENU;
        bool ctrl = e.key.keysym.mod & KMOD_CTRL;
        if (alt)
            bits |= 1u << 29;
        UINT message = (alt && !ctrl) ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP)
                                      : (down ? WM_KEYDOWN : WM_KEYUP);
        Post(w->handle, message, WPARAM(vk), LPARAM(bits));
        break;
    }
    case SDL_WINDOWEVENT: {
        Window* w = FindSdl(e.window.windowID);
        if (!w)
            break;
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            Post(w->handle, WM_CLOSE, 0, 0);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            w->needsPaint = true;
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
            if (e.window.event == SDL_WINDOWEVENT_MINIMIZED)
                w->minimized = true;
            else if (e.window.event == SDL_WINDOWEVENT_MAXIMIZED)
                w->minimized = false, w->maximized = true;
            else if (e.window.event == SDL_WINDOWEVENT_RESTORED)
                w->minimized = w->maximized = false;
            Refresh(w);
            ReportSize(w, true);
            if (e.window.event != SDL_WINDOWEVENT_MINIMIZED)
                w->needsPaint = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            Post(w->handle, WM_SETFOCUS, 0, 0);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            Post(w->handle, WM_KILLFOCUS, 0, 0);
            break;
        default:
            break;
        }
        break;
    }
    case SDL_QUIT: {
        // A quit request (the last window closed, or a termination signal)
        // asks every window of ours to close, once.
        for (auto& [h, w] : s.windows) {
            if (w->destroying || !w->sdl)
                continue;
            bool pending = false;
            for (const MSG& m : s.queue)
                pending |= m.hwnd == h && m.message == WM_CLOSE;
            if (!pending)
                Post(h, WM_CLOSE, 0, 0);
        }
        break;
    }
    case SDL_SYSWMEVENT:
        win32host::detail::NoteHostEvent(e);
        break;
    default:
        break;
    }
}

// A host window destroyed from outside is a destroyed window: WM_DESTROY and
// WM_NCDESTROY, as if DestroyWindow had been called, with no WM_CLOSE first
// (nobody was asked).
void DestroyGoneWindows() {
    std::vector<HWND> gone;
    for (auto& [h, w] : S().windows)
        if (w->sdl && !w->destroying && win32host::detail::HostWindowGone(w->sdl))
            gone.push_back(h);
    for (HWND h : gone)
        DestroyWindow(h);
}

void Pump() {
    if (!S().videoReady)
        return;
    SDL_PumpEvents();
    SDL_Event events[64];
    int n;
    while ((n = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0)
        for (int i = 0; i < n; ++i)
            Translate(events[i]);
    if (win32host::detail::TakeGoneHostWindows())
        DestroyGoneWindows();
}

bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
    if (hwnd && m.hwnd != hwnd)
        return false;
    if ((lo || hi) && (m.message < lo || m.message > hi))
        return false;
    return true;
}

bool MatchesRange(UINT message, UINT lo, UINT hi) {
    return !(lo || hi) || (message >= lo && message <= hi);
}

SDL_Surface* IconSurface() {
    using namespace win32host::detail;
    // SDL copies the pixels when it sets the icon, so the const cast is safe.
    return SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(IconPixels()), kIconSize,
                                              kIconSize, 32, kIconSize * 4,
                                              SDL_PIXELFORMAT_RGBA32);
}

} // namespace

namespace win32host {

SDL_Window* HostWindow(HWND hwnd) {
    Window* w = Find(hwnd);
    return w ? w->sdl : nullptr;
}

bool HostWindowDestroyedOutside(HWND hwnd) {
    Window* w = Find(hwnd);
    return w && w->sdl && detail::ProbeHostWindowGone(w->sdl);
}

void SetHeadless(bool on, int clientWidth, int clientHeight) {
    State& s = S();
    s.headless = on;
    s.headlessW = clientWidth;
    s.headlessH = clientHeight;
}

bool IsHeadless() { return S().headless; }

} // namespace win32host

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    // 48 is the size the structure has in a 32-bit program.
    if (!wc || (wc->cbSize != sizeof(WNDCLASSEXW) && wc->cbSize != 48) || !wc->lpfnWndProc ||
        !wc->lpszClassName || IsAtom(wc->lpszClassName) || !*wc->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (FindClass(wc->lpszClassName)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto c = std::make_unique<WindowClass>();
    c->name = wc->lpszClassName;
    c->atom = S().nextAtom++;
    c->wc = *wc;
    c->wc.lpszClassName = nullptr; // the copy in name is the one kept
    c->wc.lpszMenuName = nullptr;
    S().classes.push_back(std::move(c));
    return S().classes.back()->atom;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
    WindowClass* c = className ? FindClass(className) : nullptr;
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (c->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    auto& v = S().classes;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it->get() == c) {
            v.erase(it);
            break;
        }
    return TRUE;
}

BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu) {
    // The window manager's frame lies outside the client area: nothing to add.
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    State& s = S();
    WindowClass* cls = className ? FindClass(className) : nullptr;
    if (!cls) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    if (width == CW_USEDEFAULT || height == CW_USEDEFAULT) {
        width = 800;
        height = 600;
    }
    if (width <= 0 || height <= 0) {
        width = width <= 0 ? 1 : width;
        height = height <= 0 ? 1 : height;
    }
    auto w = std::make_unique<Window>();
    w->handle = reinterpret_cast<HWND>(s.nextHandle);
    s.nextHandle += 0x10; // handles are never reused
    w->cls = cls;
    w->proc = cls->wc.lpfnWndProc;
    w->style = style;
    w->title = windowName ? windowName : u"";
    if (s.headless) {
        w->width = s.headlessW;
        w->height = s.headlessH;
    } else {
        if (!EnsureVideo()) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        int px = x == CW_USEDEFAULT ? int(SDL_WINDOWPOS_UNDEFINED) : x;
        int py = x == CW_USEDEFAULT ? int(SDL_WINDOWPOS_UNDEFINED) : y;
        Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_VULKAN;
        if (style & WS_THICKFRAME)
            flags |= SDL_WINDOW_RESIZABLE;
        std::string title = win32host::Narrow(w->title);
        win32host::detail::ExpectHostWindow();
        w->sdl = SDL_CreateWindow(title.c_str(), px, py, width, height, flags);
        if (!w->sdl) {
            // Without a usable Vulkan driver SDL refuses a Vulkan window. The
            // window itself is still fine: the device creation that follows
            // is the step that fails, and says so.
            w->sdl = SDL_CreateWindow(title.c_str(), px, py, width, height,
                                      flags & ~Uint32(SDL_WINDOW_VULKAN));
        }
        if (!w->sdl) {
            win32host::detail::WatchHostWindow(nullptr);
            OutputDebugStringA("window creation failed: ");
            OutputDebugStringA(SDL_GetError());
            OutputDebugStringA("\n");
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        w->sdlId = SDL_GetWindowID(w->sdl);
        win32host::detail::WatchHostWindow(w->sdl);
        // SDL reads the new window's size and state back from the server,
        // unchecked: for one destroyed while being made, the size is what was
        // asked for.
        w->goneWhileMade = win32host::detail::HostWindowGone(w->sdl);
        w->width = width;
        w->height = height;
        Refresh(w.get());
        if (cls->wc.hIcon == reinterpret_cast<HICON>(&g_icon107)) {
            if (SDL_Surface* icon = IconSurface()) {
                SDL_SetWindowIcon(w->sdl, icon);
                SDL_FreeSurface(icon);
            }
        }
    }
    HWND hwnd = w->handle;
    Window* win = w.get();
    s.windows.emplace(hwnd, std::move(w));
    ++cls->windows;

    CREATESTRUCTW cs{param,  instance, menu, parent,          win->height,        win->width,
                     y,      x,        LONG(style), win->title.c_str(), cls->name.c_str(), exStyle};
    if (!Send(win, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        DestroyWindow(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (Send(win, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!IsWindow(hwnd))
        return nullptr; // destroyed by its own procedure during creation
    ReportSize(win, false);
    if (style & WS_VISIBLE)
        ShowWindow(hwnd, SW_SHOW);
    return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL ShowWindow(HWND hwnd, int showCommand) {
    Window* w = Find(hwnd);
    if (!w || w->destroying) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    BOOL wasVisible = w->visible ? TRUE : FALSE;
    if (showCommand == SW_HIDE) {
        if (w->visible) {
            Send(w, WM_SHOWWINDOW, FALSE, 0);
            w->visible = false;
            if (w->sdl) win32host::detail::WhileHostWindowExists(w->sdl, false, SDL_HideWindow);
        }
        return wasVisible;
    }
    if (!w->visible) {
        Send(w, WM_SHOWWINDOW, TRUE, 0);
        if (!Find(hwnd))
            return wasVisible;
        w->visible = true;
        w->needsPaint = true;
        // SDL waits for the map to be reported, which never happens for a
        // window another client has destroyed (the next pump destroys it).
        if (w->sdl) win32host::detail::WhileHostWindowExists(w->sdl, true, SDL_ShowWindow);
    }
    switch (showCommand) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
        if (w->sdl)
            SDL_MinimizeWindow(w->sdl);
        w->minimized = true;
        w->maximized = false;
        break;
    case SW_SHOWMAXIMIZED:
        if (w->sdl) {
            SDL_MaximizeWindow(w->sdl);
            SDL_GetWindowSize(w->sdl, &w->width, &w->height);
        }
        w->minimized = false;
        w->maximized = true;
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
        if (w->sdl && (w->minimized || w->maximized)) {
            SDL_RestoreWindow(w->sdl);
            SDL_GetWindowSize(w->sdl, &w->width, &w->height);
        }
        w->minimized = false;
        w->maximized = false;
        break;
    default: // SW_SHOW and the rest keep the present state
        break;
    }
    ReportSize(w, false);
    return wasVisible;
}

BOOL DestroyWindow(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->destroying)
        return TRUE;
    w->destroying = true;
    State& s = S();
    if (s.capture == hwnd)
        ReleaseCapture();
    if (w->visible && w->sdl)
        win32host::detail::WhileHostWindowExists(w->sdl, false, SDL_HideWindow);
    Send(w, WM_DESTROY, 0, 0);
    Send(w, WM_NCDESTROY, 0, 0);
    if (w->sdl) {
        win32host::detail::ForgetHostWindow(w->sdl);
        // SDL_DestroyWindow hides a window it believes shown and waits for the
        // unmap, which a window gone before SDL read its state may be; that
        // record stays with SDL, which frees it with the video subsystem.
        if (!w->goneWhileMade) SDL_DestroyWindow(w->sdl);
    }
    --w->cls->windows;
    // Messages still queued for the window are dropped, as Win32 does.
    for (auto it = s.queue.begin(); it != s.queue.end();)
        it = it->hwnd == hwnd ? s.queue.erase(it) : it + 1;
    s.windows.erase(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    Window* w = Find(hwnd);
    return w ? TRUE : FALSE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        if (BeginPaint(hwnd, &ps))
            EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_SYSKEYDOWN:
        if (wParam == VK_F4 && (lParam & (1 << 29)))
            SendMessageW(hwnd, WM_CLOSE, 0, 0);
        return 0;
    default:
        return 0;
    }
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State& s = S();
    Pump();
    bool remove = removeFlags & PM_REMOVE;
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
        if (!Matches(*it, hwnd, filterMin, filterMax))
            continue;
        *msg = *it;
        if (remove)
            s.queue.erase(it);
        return TRUE;
    }
    // WM_QUIT comes once everything else has been taken, whatever the filter.
    if (s.quitPending) {
        *msg = MSG{};
        msg->message = WM_QUIT;
        msg->wParam = WPARAM(s.quitCode);
        msg->time = GetTickCount();
        if (remove)
            s.quitPending = false;
        return TRUE;
    }
    // WM_PAINT is made while the window needs painting; BeginPaint ends that.
    if (MatchesRange(WM_PAINT, filterMin, filterMax)) {
        for (auto& [h, w] : s.windows) {
            if (w->needsPaint && w->visible && !w->minimized && !w->destroying &&
                (!hwnd || hwnd == h)) {
                *msg = MSG{};
                msg->hwnd = h;
                msg->message = WM_PAINT;
                msg->time = GetTickCount();
                return TRUE;
            }
        }
    }
    return FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
    // No character messages are made: nothing here reads text input.
    return msg && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg || !msg->hwnd)
        return 0;
    Window* w = Find(msg->hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return Send(w, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd && !Find(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Post(hwnd, message, wParam, lParam);
    return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return Send(w, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
    S().quitPending = true;
    S().quitCode = exitCode;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
    Window* w = Find(hwnd);
    if (!w || !paint) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    w->needsPaint = false;
    *paint = PAINTSTRUCT{};
    paint->hdc = reinterpret_cast<HDC>(&g_paintDc);
    paint->rcPaint = {0, 0, w->width, w->height};
    return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) { return Find(hwnd) ? TRUE : FALSE; }

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    Window* w = Find(hwnd);
    if (!w || !rect) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Refresh(w);
    // A minimised window has an empty client area, as in Win32.
    *rect = w->minimized ? RECT{0, 0, 0, 0} : RECT{0, 0, w->width, w->height};
    return TRUE;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->title = text ? text : u"";
    if (w->sdl)
        SDL_SetWindowTitle(w->sdl, win32host::Narrow(w->title).c_str());
    return TRUE;
}

int GetWindowTextW(HWND hwnd, LPWSTR text, int maxCount) {
    Window* w = Find(hwnd);
    if (!w || !text || maxCount <= 0) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    size_t n = std::min(w->title.size(), size_t(maxCount - 1));
    std::memcpy(text, w->title.data(), n * sizeof(WCHAR));
    text[n] = 0;
    return int(n);
}

HWND GetForegroundWindow() {
    State& s = S();
    // Before the first window nothing has started SDL; that stays so.
    if (!s.videoReady || s.windows.empty())
        return nullptr;
    SDL_Window* focus = SDL_GetKeyboardFocus();
    if (!focus)
        return nullptr;
    Window* w = FindSdl(SDL_GetWindowID(focus));
    return w ? w->handle : nullptr;
}

HWND SetCapture(HWND hwnd) {
    State& s = S();
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    HWND previous = s.capture;
    s.capture = hwnd;
    // The host capture is best effort: without it, moves outside the window
    // are simply not seen.
    if (w->sdl)
        SDL_CaptureMouse(SDL_TRUE);
    if (previous && previous != hwnd)
        if (Window* old = Find(previous))
            Send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return previous;
}

BOOL ReleaseCapture() {
    State& s = S();
    HWND previous = s.capture;
    if (!previous)
        return TRUE;
    s.capture = nullptr;
    if (s.videoReady)
        SDL_CaptureMouse(SDL_FALSE);
    if (Window* old = Find(previous))
        Send(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() { return S().capture; }

BOOL PtInRect(const RECT* rect, POINT pt) {
    if (!rect)
        return FALSE;
    return pt.x >= rect->left && pt.x < rect->right && pt.y >= rect->top && pt.y < rect->bottom;
}

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
    if (!rect)
        return FALSE;
    *rect = {left, top, right, bottom};
    return TRUE;
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    if (IsAtom(name) && reinterpret_cast<uintptr_t>(name) == 107)
        return reinterpret_cast<HICON>(&g_icon107);
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    if (!instance && name == IDC_ARROW)
        return reinterpret_cast<HCURSOR>(&g_arrowCursor);
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}
