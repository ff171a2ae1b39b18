// Helpers for tests that use the Direct3D 11 layer on the CPU Vulkan device.
// Linking them installs two checks for the whole test program: a test fails
// when the validation layer reported anything during it, and the program
// fails when anything was reported at all.
#pragma once

#include "platform/d3d11/d3d11.h"

#include <cstdint>
#include <vector>

namespace zvtest {

// A WARP device (validation on when ZIVIVEV_VALIDATION=1, as every test
// sets it). With width and height, also a headless swap chain of that size
// (R8G8B8A8_UNORM, on a window without a host window).
struct Gpu {
    ID3D11Device* Device = nullptr;
    ID3D11DeviceContext* Context = nullptr;
    IDXGISwapChain* SwapChain = nullptr;
    HRESULT Result = E_FAIL;

    Gpu();
    Gpu(UINT width, UINT height);
    ~Gpu(); // ClearState, then releases what it holds
    Gpu(const Gpu&) = delete;
    Gpu& operator=(const Gpu&) = delete;
    explicit operator bool() const { return Device != nullptr; }
};

// A handle that no host window stands behind: swap chains on it are headless.
HWND HeadlessWindow();

// The texels of one subresource of a texture (any kind, any usage), copied
// through a STAGING texture and Map; rows are tightly packed. Empty on
// failure (with a test failure added).
std::vector<uint8_t> ReadBack(ID3D11DeviceContext* context, ID3D11Resource* texture,
                              UINT subresource = 0);
// ReadBack as 32-bit values (R32_UINT, R8G8B8A8...).
std::vector<uint32_t> ReadBack32(ID3D11DeviceContext* context, ID3D11Resource* texture,
                                 UINT subresource = 0);

// Adds a failure naming every object still alive.
void ExpectNoLiveObjects();

} // namespace zvtest
