// The one top-level window and its window procedure.
#include "app/app.h"

#include "camera/model_viewer_camera.h"
#include "render/renderer.h"

#include <cstdio>

HWND MainWindow = nullptr;

namespace {

// The multisampling key: 1x, 4x per pixel, 4x per sample, and round again.
// A mode the device cannot draw is passed over with one line saying why.
void NextRenderMode(HWND hwnd) {
    if (!RendererState.Device) return;
    static const RenderModeSetting modes[3] = {{1, false}, {4, false}, {4, true}};
    int current = 0;
    for (int i = 0; i < 3; ++i)
        if (modes[i].Samples == RenderMode.Samples && modes[i].PerSample == RenderMode.PerSample)
            current = i;
    for (int step = 1; step < 3; ++step) {
        const RenderModeSetting& next = modes[(current + step) % 3];
        if (SUCCEEDED(SetRenderMode(next.Samples, next.PerSample))) break;
        std::fprintf(stderr, "zivivev: %s\n", LastFailedStep());
    }
    // The title names the mode beyond the single-sample frame.
    if (RenderMode.Samples == 1)
        SetWindowTextW(hwnd, TEXT("Zivivev"));
    else if (RenderMode.PerSample)
        SetWindowTextW(hwnd, TEXT("Zivivev - 4x per sample"));
    else
        SetWindowTextW(hwnd, TEXT("Zivivev - 4x per pixel"));
}

} // namespace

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
    case WM_KEYDOWN:
        // M: the multisampling mode; held down, it does not repeat.
        if (wParam == 'M' && !(lParam & (1 << 30))) NextRenderMode(hwnd);
        return DefWindowProcW(hwnd, message, wParam, lParam);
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
