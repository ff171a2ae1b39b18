// Real windows for the camera tests (the display comes from the test run).
#pragma once

#include "platform/win32/win32.h"

namespace testwindow {

// Every message a test window receives goes to this handler first, as the
// program's window procedure hands them to its camera. Null: none.
using Handler = void (*)(HWND, UINT, WPARAM, LPARAM);
void SetHandler(Handler handler);

// A shown window with the given client size; null when it cannot be made.
HWND Create(int width, int height);

// Dispatches every queued message.
void Pump();

} // namespace testwindow
