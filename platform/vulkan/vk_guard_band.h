// Direct3D's guard band on Vulkan. Direct3D rasterises a triangle that
// crosses the viewport's edge whole and only scissors it; a Vulkan driver may
// clip it against the viewport instead, and the parts' shared edges shade the
// quads along them twice. Positions shrunk by k in x and y (a power of two:
// exact) into a viewport k times as large around the same centre land on the
// same pixels, and the clipper then cuts only far outside; the scissor keeps
// the picture inside the Direct3D viewport.
#pragma once

#include "platform/vulkan/vk_common.h"

#include <cstdint>

namespace zvk {

struct Viewport {
    float X = 0, Y = 0, Width = 0, Height = 0, MinDepth = 0, MaxDepth = 0;
};

// A Direct3D scissor rectangle: left and top inside, right and bottom
// outside; empty unless right > left and bottom > top.
struct ScissorRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// The largest k whose enlarged viewport stays within maxViewportDimensions
// and viewportBoundsRange; 1 for an empty viewport.
uint32_t ChooseGuardBand(const Viewport& viewport, const VkPhysicalDeviceLimits& limits);

// The Vulkan viewport for a Direct3D one, k times as large around its
// centre, with a negative height: Direct3D's y-up clip space with a top-left
// origin.
VkViewport GuardBandViewport(const Viewport& viewport, uint32_t k);

// The pixels whose centres lie inside the Direct3D viewport, within the
// render area, and inside the scissor rectangle when one is given.
VkRect2D ViewportScissor(const Viewport& viewport, VkExtent2D renderArea,
                         const ScissorRect* scissor = nullptr);

} // namespace zvk
