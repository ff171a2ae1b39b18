// Process entry: the main window, the renderer's start-up, the message loop
// that renders whenever the queue is empty, and the teardown.
#include "app/app.h"

#include "render/renderer.h"

#include <cstdio>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int showCommand) {
    HRESULT hr = OpenMainWindow(instance, showCommand);
    if (FAILED(hr)) {
        std::fprintf(stderr, "zivivev: could not open the main window: HRESULT 0x%08X\n",
                     static_cast<unsigned>(hr));
        return 1;
    }

    hr = StartRenderer();
    if (FAILED(hr)) {
        StopRenderer();
        // A failed start-up is a failure: one line naming the step, after
        // whatever the compiler wrote, and a non-zero exit code.
        std::fprintf(stderr, "zivivev: start-up failed: %s: HRESULT 0x%08X\n", LastFailedStep(),
                     static_cast<unsigned>(hr));
        return 1;
    }
    LiveReport("started");

    MSG msg{};
    while (msg.message != WM_QUIT) {
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            RenderFrame();
        }
    }

    LiveReport("stopping");
    StopRenderer();
    LiveReport("stopped");
    return static_cast<int>(msg.wParam);
}
