// Finding the program's window on the X display and closing it as a window
// manager would. Include it after GoogleTest: Xlib's macros (None, Bool)
// break GoogleTest's names.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <vector>

namespace zvx11 {

// The process a window says it belongs to (_NET_WM_PID), or -1.
long WindowPid(Display* display, Window window);

// The window's title, empty when it has none.
std::string WindowName(Display* display, Window window);

// Every window of the tree below `top` (itself included) that `match`
// accepts. Other tests may have windows of their own on the same display.
std::vector<Window> FindWindows(Display* display, Window top,
                                const std::function<bool(Window)>& match);

// Asks the window to close (WM_DELETE_WINDOW) and flushes the request.
void SendClose(Display* display, Window window);

} // namespace zvx11
