#include "platform/win32/host_window_watch.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(SDL_VIDEO_DRIVER_X11)

namespace {

struct Watched {
    SDL_Window* sdl; // null once the layer has destroyed it
    ::Window xid;
    bool gone;
};

// The error handler may run inside any Xlib call, on whichever thread made it.
std::mutex& WatchMutex() {
    static std::mutex m;
    return m;
}
std::vector<Watched>& Windows() {
    static std::vector<Watched> windows;
    return windows;
}
std::atomic<bool> g_newlyGone{false};
// Between ExpectHostWindow and WatchHostWindow: X ids found gone meanwhile.
bool g_expecting = false;
std::vector<::Window> g_goneUnwatched;
bool g_watching = false;
XErrorHandler g_previousHandler = nullptr;

int OnXError(Display* display, XErrorEvent* error) {
    {
        std::lock_guard lock(WatchMutex());
        for (Watched& w : Windows()) {
            if (w.xid != error->resourceid) continue;
            // An error saying the window does not exist: it was destroyed,
            // by someone else if the layer still had it. Anything more about
            // it is absorbed as well.
            if (error->error_code == BadWindow || error->error_code == BadDrawable) {
                if (!w.gone && w.sdl) g_newlyGone = true;
                w.gone = true;
            }
            if (w.gone) return 0;
        }
        if (g_expecting && (error->error_code == BadWindow || error->error_code == BadDrawable)) {
            g_goneUnwatched.push_back(error->resourceid);
            return 0;
        }
    }
    return g_previousHandler ? g_previousHandler(display, error) : 0;
}

void MarkGone(::Window xid) {
    std::lock_guard lock(WatchMutex());
    for (Watched& w : Windows())
        if (w.xid == xid && !w.gone) {
            w.gone = true;
            if (w.sdl) g_newlyGone = true;
        }
}

} // namespace

namespace win32host::detail {

void WatchHostWindows() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (g_watching || !driver || std::strcmp(driver, "x11") != 0) return;
    g_watching = true;
    g_previousHandler = XSetErrorHandler(OnXError);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void ExpectHostWindow() {
    std::lock_guard lock(WatchMutex());
    g_expecting = g_watching;
    g_goneUnwatched.clear();
}

void WatchHostWindow(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    const bool x11 = g_watching && window && SDL_GetWindowWMInfo(window, &info) &&
                     info.subsystem == SDL_SYSWM_X11;
    std::lock_guard lock(WatchMutex());
    g_expecting = false;
    if (x11) {
        const ::Window xid = info.info.x11.window;
        const bool gone =
            std::find(g_goneUnwatched.begin(), g_goneUnwatched.end(), xid) != g_goneUnwatched.end();
        Windows().push_back({window, xid, gone});
        if (gone) g_newlyGone = true;
    }
    g_goneUnwatched.clear();
}

void ForgetHostWindow(SDL_Window* window) {
    // Kept by its X id: an error about it after this is about a window that
    // no longer exists, whoever destroyed it first.
    std::lock_guard lock(WatchMutex());
    for (Watched& w : Windows())
        if (w.sdl == window) w.sdl = nullptr;
}

void NoteHostEvent(const SDL_Event& event) {
    if (event.type != SDL_SYSWMEVENT || !event.syswm.msg ||
        event.syswm.msg->subsystem != SDL_SYSWM_X11)
        return;
    const XEvent& x = event.syswm.msg->msg.x11.event;
    if (x.type == DestroyNotify) MarkGone(x.xdestroywindow.window);
}

bool TakeGoneHostWindows() {
    return g_newlyGone.exchange(false);
}

bool HostWindowGone(SDL_Window* window) {
    std::lock_guard lock(WatchMutex());
    for (const Watched& w : Windows())
        if (w.sdl == window) return w.gone;
    return false;
}

bool ProbeHostWindowGone(SDL_Window* window) {
    if (HostWindowGone(window)) return true;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!g_watching || !window || !SDL_GetWindowWMInfo(window, &info) ||
        info.subsystem != SDL_SYSWM_X11)
        return false;
    // A BadWindow reply reaches OnXError, which marks the window gone.
    XWindowAttributes attributes;
    XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes);
    return HostWindowGone(window);
}

bool WhileHostWindowExists(SDL_Window* window, bool mapping, void (*act)(SDL_Window*)) {
    if (HostWindowGone(window)) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!g_watching || !window || !SDL_GetWindowWMInfo(window, &info) ||
        info.subsystem != SDL_SYSWM_X11) {
        act(window);
        return true;
    }
    Display* display = info.info.x11.display;
    XGrabServer(display);
    // A BadWindow reply reaches OnXError, which marks the window gone.
    XWindowAttributes attributes{};
    const bool exists = XGetWindowAttributes(display, info.info.x11.window, &attributes) != 0 &&
                        !HostWindowGone(window);
    XWindowAttributes root{};
    const bool managed = exists && mapping &&
                         XGetWindowAttributes(display, attributes.root, &root) != 0 &&
                         (root.all_event_masks & SubstructureRedirectMask) != 0;
    if (managed) XUngrabServer(display);
    if (exists) act(window);
    if (!managed) XUngrabServer(display);
    XFlush(display);
    return exists;
}

} // namespace win32host::detail

#else // no X11 in this SDL: nothing to watch

namespace win32host::detail {
void WatchHostWindows() {}
void ExpectHostWindow() {}
void WatchHostWindow(SDL_Window*) {}
void ForgetHostWindow(SDL_Window*) {}
void NoteHostEvent(const SDL_Event&) {}
bool TakeGoneHostWindows() {
    return false;
}
bool HostWindowGone(SDL_Window*) {
    return false;
}
bool ProbeHostWindowGone(SDL_Window*) {
    return false;
}
bool WhileHostWindowExists(SDL_Window* window, bool, void (*act)(SDL_Window*)) {
    act(window);
    return true;
}
} // namespace win32host::detail

#endif
