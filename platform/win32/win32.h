// The Win32 subset the program is written against: types, result codes,
// messages, virtual keys and the user32 / kernel32 calls it makes.
// Implemented on SDL2 and POSIX; no host header appears here.
#pragma once

#ifdef _WIN32
#error "the host layer is not part of the Windows build: include platform/windows.h"
#endif

#include <climits>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- types
using BYTE = uint8_t;
using UINT8 = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using BOOL = int32_t;
using BOOLEAN = uint8_t;
using FLOAT = float;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using UINT64 = uint64_t;
using SIZE_T = size_t;
using UINT_PTR = uintptr_t;
using INT_PTR = intptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using HRESULT = int32_t;
using ATOM = uint16_t;
using CHAR = char;
using WCHAR = char16_t; // wide strings are UTF-16
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPVOID = void*;
using LPCVOID = const void*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define MAX_PATH 260

// Calling conventions matter only to 32-bit Windows; here they are empty.
#define WINAPI
#define CALLBACK

// Wide literals, written the same way for both WCHAR types.
#define TEXT(quote) u##quote

// Opaque handles. Each kind is a distinct pointer type, as with STRICT.
struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HDC__;
using HDC = HDC__*;
using HANDLE = void*;

// All bits set, not null, so a failed file open must be tested against this value; a null check
// would miss it.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

// Both views share the same 8 bytes, low half first as on a little-endian host: QuadPart
// 0x100000002 reads as LowPart 2 and HighPart 1. The halves are reached through u.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

// Right and bottom lie just outside the area, which is how PtInRect tests them: {0, 0, 800, 600}
// contains (799, 599) but not (800, 600).
struct RECT {
    LONG left, top, right, bottom;
};
struct POINT {
    LONG x, y;
};
struct MSG {
    // Null for WM_QUIT and for messages posted to no window; DispatchMessageW returns 0 for those
    // without calling a procedure, so the message loop must look at them itself.
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
struct PAINTSTRUCT {
    // BeginPaint gives every window the same placeholder address. It is only good for telling
    // success from failure (null), not for drawing.
    HDC hdc;
    BOOL fErase;
    // BeginPaint sets this to the whole client area, as no smaller damaged region is tracked.
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// What WM_NCCREATE and WM_CREATE carry in lParam.
struct CREATESTRUCTW {
    // The last argument of CreateWindowExW, passed through untouched. It lets a window procedure
    // find its object during WM_NCCREATE, before the creating call has returned a handle.
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    // Height comes before width and y before x. CreateWindowExW fills this structure by position,
    // so swapping two of these ints would still compile and silently exchange the values. Both
    // sizes are those the window really got, which in headless mode differ from the ones
    // requested.
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    // Points into the window's own title, and the structure itself is a local of CreateWindowExW.
    // Copy whatever must outlive the message.
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};

struct WNDCLASSEXW {
    // Must be sizeof(WNDCLASSEXW) or 48, otherwise registration fails. 48 is the twelve fields at
    // 4 bytes each, as laid out with 32-bit pointers.
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    // Reaches the host window only when it is the handle LoadIconW returns for resource 107;
    // CreateWindowExW ignores other values.
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    // Must be a non-empty string, not a small integer. RegisterClassExW copies the text, so the
    // caller's buffer need not outlive the call.
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

// Do not copy one: the copy would hold the same Impl pointer, and two sections would then claim
// one mutex.
struct CRITICAL_SECTION {
    void* Impl; // the host mutex, owned
    DWORD SpinCount;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

struct SECURITY_ATTRIBUTES;
using FARPROC = void (*)();

// ---------------------------------------------------------------- result codes
#define S_OK ((HRESULT)0)
// Positive, so SUCCEEDED accepts it; compare with S_OK where the two outcomes differ.
#define S_FALSE ((HRESULT)1)
// The cast to a 32-bit signed type makes the value negative (-2147467259), which FAILED depends
// on. With a 64-bit long the bare constant would be positive.
#define E_FAIL ((HRESULT)0x80004005L)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_POINTER ((HRESULT)0x80004003L)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_DEVICE_NOT_CONNECTED 1167L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_NAME 123L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
constexpr HRESULT HRESULT_FROM_WIN32(unsigned long x) {
    // Zero stays S_OK, and a value that is already a failure HRESULT is negative and passes
    // through, so wrapping twice is harmless. Otherwise the low 16 bits are joined to facility 7
    // and the failure bit: 2 becomes 0x80070002.
    return (HRESULT)(x) <= 0 ? (HRESULT)(x) : (HRESULT)(((x) & 0x0000FFFF) | (7 << 16) | 0x80000000);
}

// ---------------------------------------------------------------- messages
#define WM_NULL 0x0000
// Only a result of -1 cancels creation, whereas WM_NCCREATE cancels it by returning 0.
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
// Sent directly by CreateWindowExW and ShowWindow but queued when it stems from an SDL event. A
// repeat of the last reported state and size is dropped.
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
// PeekMessageW makes this up again on each call until BeginPaint clears the flag, even with
// PM_REMOVE. A handler that skips BeginPaint keeps receiving it.
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_GETMINMAXINFO 0x0024
#define WM_NCCREATE 0x0081
// The last message DestroyWindow sends. The handle still resolves while it is handled and is
// erased afterwards, so per-window data can be released here.
#define WM_NCDESTROY 0x0082
#define WM_NCCALCSIZE 0x0083
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_MOUSEMOVE 0x0200
// For each button the codes must stay in the order down, up, double click: PostMouseButton adds 1
// or 2 to the down code, so 0x0201 gives 0x0202 and 0x0203.
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
#define WM_MOUSEWHEEL 0x020A
#define WM_CAPTURECHANGED 0x0215
#define WM_USER 0x0400

#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

// Mouse messages carry the button state after the event, so WM_LBUTTONUP arrives with this bit
// already clear.
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010

#define WHEEL_DELTA 120

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

// ---------------------------------------------------------------- windows
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008

#define WS_OVERLAPPED 0x00000000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_THICKFRAME 0x00040000L
#define WS_SYSMENU 0x00080000L
#define WS_CAPTION 0x00C00000L
#define WS_VISIBLE 0x10000000L
#define WS_OVERLAPPEDWINDOW                                                                     \
    (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)

// Given as either width or height it replaces both, with 800 by 600. Given as x it makes y ignored
// too.
#define CW_USEDEFAULT ((int)0x80000000)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
// Same value as SW_SHOWMAXIMIZED, so a switch can name only one of them; naming both is a
// duplicate case.
#define SW_MAXIMIZE 3
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

#define COLOR_WINDOW 5

// Resource identifiers are small integers passed in a pointer.
#define MAKEINTRESOURCEW(i) ((LPCWSTR)(ULONG_PTR)((WORD)(i)))
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)

// ---------------------------------------------------------------- packing helpers
#define LOWORD(l) ((WORD)(((ULONG_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((ULONG_PTR)(l)) >> 16) & 0xffff))
// The SHORT cast restores the sign. With the mouse captured a point can lie left of the window:
// 0xFFFB must read as -5, not 65531.
#define GET_X_LPARAM(lp) ((int)(SHORT)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(SHORT)HIWORD(lp))
#define GET_WHEEL_DELTA_WPARAM(wp) ((SHORT)HIWORD(wp))
#define MAKELONG(a, b) ((LONG)(((WORD)(((ULONG_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((ULONG_PTR)(b)) & 0xffff))) << 16))
// Going through DWORD stops sign extension to 64 bits: halves 0 and 0xFFFF give 0xFFFF0000 with
// the upper 32 bits clear.
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))

// ---------------------------------------------------------------- virtual keys
#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
// '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A.
#define VK_NUMPAD0 0x60
#define VK_NUMPAD1 0x61
#define VK_NUMPAD2 0x62
#define VK_NUMPAD3 0x63
#define VK_NUMPAD4 0x64
#define VK_NUMPAD5 0x65
#define VK_NUMPAD6 0x66
#define VK_NUMPAD7 0x67
#define VK_NUMPAD8 0x68
#define VK_NUMPAD9 0x69
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_F12 0x7B
// VirtualKey reports VK_SHIFT, VK_CONTROL and VK_MENU for both sides, not these codes. The side
// can still be read from lParam: scan code 0x2A or 0x36 for shift, bit 24 for right control and
// alt.
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_CLEAR 0x0C
#define VK_CAPITAL 0x14
#define VK_SNAPSHOT 0x2C
#define VK_LWIN 0x5B
#define VK_RWIN 0x5C
#define VK_APPS 0x5D
#define VK_F4 0x73
#define VK_NUMLOCK 0x90
#define VK_SCROLL 0x91
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5
#define VK_OEM_1 0xBA
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE
#define VK_OEM_2 0xBF
#define VK_OEM_3 0xC0
#define VK_OEM_4 0xDB
#define VK_OEM_5 0xDC
#define VK_OEM_6 0xDD
#define VK_OEM_7 0xDE

// ---------------------------------------------------------------- files
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define FILE_READ_DATA 0x0001
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
// Has every attribute bit set, so compare with it before testing FILE_ATTRIBUTE_DIRECTORY, or a
// missing file looks like a directory.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

// ---------------------------------------------------------------- code pages
#define CP_ACP 0 // UTF-8 here
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008

// ---------------------------------------------------------------- user32
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
// Returns whether the window was visible before, not whether the call worked: a successful first
// show returns FALSE.
BOOL ShowWindow(HWND hwnd, int showCommand);
// A nested call from a WM_DESTROY handler returns TRUE at once, because the window is already
// marked as being destroyed.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The call that collects SDL events, so input stalls unless it is made regularly. It can also run
// window procedures itself, when a host window was destroyed from outside.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
// Cuts the title to maxCount - 1 characters and terminates it: "abcdef" with maxCount 4 gives
// "abc" and returns 3.
int GetWindowTextW(HWND hwnd, LPWSTR text, int maxCount);
HWND GetForegroundWindow();
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
BOOL PtInRect(const RECT* rect, POINT pt);
BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
HMODULE GetModuleHandleW(LPCWSTR moduleName);

// ---------------------------------------------------------------- kernel32
// Paths are in Windows form (backslashes); see win32_host.h for the mapping.
HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD creation, DWORD flags, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               void* overlapped);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPointer,
                      DWORD moveMethod);
BOOL CloseHandle(HANDLE handle);
DWORD GetFileAttributesW(LPCWSTR fileName);
DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
DWORD GetLastError();
void SetLastError(DWORD error);

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount,
                        LPWSTR wide, int wideCount);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte,
                        int multiByteCount, LPCSTR defaultChar, BOOL* usedDefaultChar);

// Wraps after about 49.7 days. Compare times by unsigned subtraction: 0x10 - 0xFFFFFFF0 is still
// 32 ms.
DWORD GetTickCount();
void OutputDebugStringA(LPCSTR text);

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spinCount);
void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

HMODULE LoadLibraryW(LPCWSTR fileName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);

// ---------------------------------------------------------------- C run time
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrlenW(LPCWSTR s);
int _stricmp(const char* a, const char* b);
// Wide formatting into a fixed buffer: %s takes a wide string, %hs / %S an
// 8-bit one, %d %u %x %c as usual. Returns the length written, or -1 (with
// the buffer terminated) when the result does not fit.
int swprintf_s(WCHAR* buffer, size_t count, const WCHAR* format, ...);
// Returns 0, or ERANGE with dest[0] = 0 when src does not fit in count.
int wcscpy_s(WCHAR* dest, size_t count, const WCHAR* src);
// Counts 16-bit units. The host's wcslen cannot stand in, since wchar_t is usually 32 bits wide on
// POSIX systems.
size_t wcslen16(const WCHAR* s);
