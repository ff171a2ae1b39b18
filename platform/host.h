// What the program asks of the platform beyond Win32, Direct3D 11 and
// XInput. On Linux the host layer answers; on Windows the system stands
// underneath and has none of it, so these say so or do nothing.
#pragma once

#ifndef _WIN32
#include "platform/d3d11/d3d11_host.h"
#include "platform/xinput/xinput_host.h"
#endif

#include "platform/d3d11.h"

#include <string>

namespace platformhost {

// Direct3D objects alive in the process, or -1 where the platform does not
// count them (Windows).
inline long LiveDirect3DObjects() {
#ifdef _WIN32
    return -1;
#else
    return static_cast<long>(d3d11host::LiveObjectCount());
#endif
}

// What the device lacks for the host layer's four-sample rendering beyond
// what Direct3D reports (standard sample locations, sample-rate shading,
// post-depth coverage), as a list for one line; "" when nothing. Windows'
// Direct3D 10.1 and later devices have all of it.
inline std::string MultisampleGap(ID3D11Device* device, UINT samples, bool perSample) {
#ifdef _WIN32
    (void)device, (void)samples, (void)perSample;
    return "";
#else
    return d3d11host::MultisampleGap(device, samples, perSample);
#endif
}

// Makes the run-time modules the program loads by name ("xinput1_3.dll")
// available to LoadLibraryW. Windows has them on its own.
inline void PrepareRuntimeModules() {
#ifndef _WIN32
    xinputhost::EnsureBuiltinModule();
#endif
}

} // namespace platformhost
