// What the host layer offers beyond Win32 itself: the path mapping, the host
// window behind an HWND, headless windows, built-in run-time modules and the
// switches tests use to provoke host behaviour.
#pragma once

#include "platform/win32/win32.h"

#include <string>

struct SDL_Window;

namespace win32host {

// Paths: a Windows-form path ("\home\u\x", "media\a.dds") maps to the host
// form ("/home/u/x", "media/a.dds") by turning each backslash into a slash.
std::string ToHostPath(LPCWSTR windowsPath);
std::u16string FromHostPath(const std::string& hostPath);

// UTF-8 <-> UTF-16 helpers for the layer's own use and for tests.
std::u16string Widen(const std::string& utf8);
std::string Narrow(const std::u16string& utf16);

// The SDL window of a window made by CreateWindowExW; null for a headless
// window or an unknown handle.
SDL_Window* HostWindow(HWND hwnd);
// True when the host window behind hwnd has been destroyed by another client
// (asks the window system); the window layer destroys hwnd at the next pump.
bool HostWindowDestroyedOutside(HWND hwnd);

// Headless mode: windows created while it is on have no host window; their
// client size is the given one (whatever CreateWindowExW asked for), input
// reaches them only through PostMessageW / SendMessageW, and a swap chain on
// them has no surface. Used by the frame-capture tool and by tests.
void SetHeadless(bool on, int clientWidth = 1024, int clientHeight = 1024);
bool IsHeadless();

// Built-in run-time modules for LoadLibraryW / GetProcAddress. The name is
// matched case-insensitively ("xinput1_3.dll"). A loader returning false
// makes LoadLibraryW fail (as when the library is missing). Registering a
// name again replaces the earlier entry; a null resolver removes it.
using ProcResolver = FARPROC (*)(const char* procName);
using ModuleLoader = bool (*)();
void RegisterModule(const char* name, ProcResolver resolver, ModuleLoader loader = nullptr);

// Tests: the path GetModuleFileNameW reports (host form); empty restores the
// real executable path.
void SetModuleFileNameOverride(const std::string& hostPath);

// Tests: the tick count GetTickCount reports, or the real clock again when off.
void SetTickCountOverride(bool on, DWORD value = 0);

} // namespace win32host
