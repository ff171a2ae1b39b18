// The sample framework's one process-wide state record. This program never
// runs the framework's own start-up, so the record only supplies fixed values
// to the texture cache and the camera; it is created on first use and
// destroyed at process exit.
#pragma once

#include "platform/d3d11.h"
#include "platform/windows.h"

// The framework's description of its Direct3D device. Only the last member is
// read here; the framework never has a device in this program.
struct DeviceConfigRecord {
    UINT AdapterOrdinal;
    D3D_DRIVER_TYPE DriverType;
    UINT CreateFlags;
    DXGI_SWAP_CHAIN_DESC SwapChainDesc;
    D3D_FEATURE_LEVEL DeviceFeatureLevel;
};

struct FrameworkState {
    // Members the program reads (under FrameworkLock, one access at a time).
    bool ConvertTexturesToSRGB;
    double AppTimeSeconds; // the framework clock; it never runs here
    DeviceConfigRecord* DeviceConfig;

    // Framework members nothing in this program sets or reads.
    HWND FocusWindow;
    HWND DeviceWindow;
    void* KeyboardHook;
    UINT FrameCount;
    bool Paused;
};

extern CRITICAL_SECTION FrameworkLock;
extern BYTE FrameworkLockEnabled;

// Creates the state on the first call and registers its exit-time destruction.
FrameworkState* GetFrameworkState();
// Exit-time destruction (registered with atexit by the first GetFrameworkState).
void DestroyFrameworkState(FrameworkState* state);

// The sRGB variant of a format while ConvertTexturesToSRGB is set.
DXGI_FORMAT ToSRGBFormat(DXGI_FORMAT format);
// Copies the device configuration into buffer, or zero-fills it when the
// framework holds none (always, here). Returns buffer.
DeviceConfigRecord* CopyDeviceConfig(DeviceConfigRecord* buffer);

// Single locked reads of the members other subsystems use.
bool ReadConvertTexturesToSRGB();
double ReadAppTimeSeconds();

// Tests: whether the state is alive, and a hook run at the end of its
// exit-time destruction.
bool FrameworkStateExists();
void SetFrameworkDestroyHook(void (*hook)());
