// Direct3D 11 and DXGI as the program sees them: the system's headers on
// Windows, the host layer's (over Vulkan) elsewhere.
#pragma once

#include "platform/windows.h"

#ifdef _WIN32
#include <d3d11.h>
#include <dxgi.h>
#else
#include "platform/d3d11/d3d11.h"
#endif
