// Shared by the Vulkan back end: the Vulkan header and result helpers. The
// back end speaks Vulkan and DXGI formats; results are HRESULTs, with DXGI's
// codes for a lost device and an occluded window.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/dxgi/dxgi_types.h"
#include "platform/win32/win32.h"

namespace zvk {

// Vulkan results the Direct3D layer reports: allocation failures become
// E_OUTOFMEMORY, everything else E_FAIL.
inline HRESULT ToHresult(VkResult result) {
    if (result == VK_SUCCESS) return S_OK;
    if (result == VK_ERROR_OUT_OF_HOST_MEMORY || result == VK_ERROR_OUT_OF_DEVICE_MEMORY)
        return E_OUTOFMEMORY;
    return E_FAIL;
}

} // namespace zvk
