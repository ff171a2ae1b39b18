// Host windows destroyed from outside the program. Another X client may
// destroy our window (xdotool windowclose does); the window layer then treats
// it as destroyed, and the requests still made about it afterwards (by SDL,
// by the Vulkan surface) must not end the process through Xlib's default
// error handler. Does nothing under other video drivers.
#pragma once

union SDL_Event;
struct SDL_Window;

namespace win32host::detail {

// Once, after the video subsystem has started: installs the X error handler
// (chaining to the one before it for every other error) and asks SDL for the
// X events that report a destroyed window.
void WatchHostWindows();

// Just before a host window is made. Until the WatchHostWindow that follows
// (with null when making it failed), an error saying that a window we do not
// know of does not exist is absorbed and remembered: when it names the new
// window, someone else destroyed it while it was being made, and it is
// watched as gone from the start.
void ExpectHostWindow();

// A new host window, and one the layer is about to destroy itself. Its X id
// stays known, so that errors about it once it is gone (SDL's own teardown of
// a window someone else destroyed) are absorbed.
void WatchHostWindow(SDL_Window* window);
void ForgetHostWindow(SDL_Window* window);

// Feeds SDL's window-system events (the rest is ignored).
void NoteHostEvent(const SDL_Event& event);

// True once after any watched window has been found gone since the last
// call; HostWindowGone then tells which.
bool TakeGoneHostWindows();
bool HostWindowGone(SDL_Window* window);

// Asks the X server (one round trip) whether the window still exists; true
// when it is known gone or the server says so.
bool ProbeHostWindowGone(SDL_Window* window);

// Calls act (SDL_ShowWindow, SDL_HideWindow: they wait for the window's map
// or unmap event, which never comes for a window destroyed meanwhile, and
// read its state unchecked) only while the window exists: the X server is
// grabbed from the check to the end of act, so that no other client can
// destroy it in between. A map that a window manager carries out cannot
// complete under a grab: with one running (mapping), the window is only
// checked first. False, act not called, when the window is gone.
bool WhileHostWindowExists(SDL_Window* window, bool mapping, void (*act)(SDL_Window*));

} // namespace win32host::detail
