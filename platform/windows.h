// Win32 as the program sees it: the system's <windows.h> on Windows, the host
// layer's subset elsewhere. Wide literals are written TEXT("..."): WCHAR is
// wchar_t on Windows and char16_t in the host layer, and both define TEXT to
// match. Calling conventions are spelt WINAPI and CALLBACK, as in the SDK.
#pragma once

#ifdef _WIN32
#ifndef UNICODE
#error "the Windows build defines UNICODE: TEXT() literals must be wide"
#endif
#include <windows.h>
// What the host layer's header also brings: GET_X_LPARAM and friends, the
// wide-string run time (swprintf_s, wcscpy_s) and the fixed-width integers.
#include <windowsx.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#else
#include "platform/win32/win32.h"
#endif
