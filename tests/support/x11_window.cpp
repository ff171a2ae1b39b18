/*
 * Finds windows by walking the X window tree with a caller's test, reads the process id and title
 * such a test can use, and asks a window to close. All calls share the caller's display
 * connection, and buffers that Xlib allocates are freed here after their contents are copied.
 */
#include "tests/support/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace zvx11 {

long WindowPid(Display* display, Window window) {
    const Atom property = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data) {
        // Xlib hands over format 32 items as longs, even where a long has 64 bits, so reading an
        // int array would be wrong.
        if (items == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return pid;
}

std::string WindowName(Display* display, Window window) {
    char* name = nullptr;
    std::string result;
    if (XFetchName(display, window, &name) && name) {
        result = name;
        XFree(name);
    }
    return result;
}

namespace {

// Adds a window before its descendants. If the query fails, that window's subtree is skipped and
// the search goes on.
void Collect(Display* display, Window window, const std::function<bool(Window)>& match,
             std::vector<Window>& found) {
    if (match(window)) found.push_back(window);
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i)
            Collect(display, children[i], match, found);
        if (children) XFree(children);
    }
}

} // namespace

std::vector<Window> FindWindows(Display* display, Window top,
                                const std::function<bool(Window)>& match) {
    std::vector<Window> found;
    Collect(display, top, match, found);
    return found;
}

void SendClose(Display* display, Window window) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window.
    XSendEvent(display, window, False, NoEventMask, &close);
    // Without the flush the request could wait in Xlib's output buffer. Returning does not mean
    // the window has closed.
    XFlush(display);
}

} // namespace zvx11
