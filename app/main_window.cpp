// The one top-level window and its window procedure.
#include "app/app.h"

#include "camera/model_viewer_camera.h"
#include "render/renderer.h"

HWND MainWindow = nullptr;

HRESULT OpenMainWindow(HINSTANCE instance, int showCommand) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(WNDCLASSEXW);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWindowProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_ZIVIVEV));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = TEXT("WindowClass");
    wc.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(IDI_ZIVIVEV));
    if (!RegisterClassExW(&wc)) return E_FAIL;

    RECT rect = {0, 0, 1024, 1024};
    AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
    MainWindow = CreateWindowExW(0, TEXT("WindowClass"), TEXT("Zivivev"), WS_OVERLAPPEDWINDOW,
                                 CW_USEDEFAULT, CW_USEDEFAULT, rect.right - rect.left,
                                 rect.bottom - rect.top, nullptr, nullptr, instance, nullptr);
    if (!MainWindow) return E_FAIL;

    ShowWindow(MainWindow, showCommand);
    return S_OK;
}

LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The camera sees every message, also those sent while the window is
    // being created, before start-up has configured it.
    Camera.OnWindowMessage(hwnd, message, wParam, lParam);

    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(hwnd, &paint);
        EndPaint(hwnd, &paint);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}
