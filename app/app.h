// The application shell: entry point, main window, window procedure.
#pragma once

#include "platform/windows.h"

// The icon of the window class.
#define IDI_ZIVIVEV 107

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine,
                    int showCommand);
HRESULT OpenMainWindow(HINSTANCE instance, int showCommand);
LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Optional report for tests and diagnosis, on when the environment variable
// ZIVIVEV_LIVE_REPORT is 1: lines "zivivev: report: ..." on standard error
// with the live Direct3D object count and the frames rendered.
bool LiveReportEnabled();
void LiveReport(const char* when);
