#include "platform/vulkan/vk_guard_band.h"

#include <algorithm>
#include <cmath>

namespace zvk {

uint32_t ChooseGuardBand(const Viewport& v, const VkPhysicalDeviceLimits& limits) {
    if (!(v.Width > 0 && v.Height > 0)) return 1;
    const double cx = double(v.X) + v.Width / 2.0, cy = double(v.Y) + v.Height / 2.0;
    const double lo = limits.viewportBoundsRange[0], hi = limits.viewportBoundsRange[1];
    auto fits = [&](double k) {
        const double w = v.Width * k, h = v.Height * k;
        return w <= limits.maxViewportDimensions[0] && h <= limits.maxViewportDimensions[1] &&
               cx - w / 2 >= lo && cx + w / 2 <= hi && cy - h / 2 >= lo && cy + h / 2 <= hi;
    };
    uint32_t k = 1;
    while (k < (1u << 30) && fits(2.0 * k))
        k *= 2;
    return k;
}

VkViewport GuardBandViewport(const Viewport& v, uint32_t k) {
    // Centre and half sizes as Vulkan computes them: the same translation,
    // k times the scale, so x / k lands where x did.
    const float cx = v.X + v.Width * 0.5f, cy = v.Y + v.Height * 0.5f;
    const float w = v.Width * float(k), h = v.Height * float(k);
    return {cx - w * 0.5f, cy + h * 0.5f, w, -h, v.MinDepth, v.MaxDepth};
}

VkRect2D ViewportScissor(const Viewport& v, VkExtent2D area, const ScissorRect* scissor) {
    // A pixel is inside when its centre is: [X, X + W) on the pixel grid.
    auto first = [](double edge, int64_t lo, int64_t hi) {
        return std::clamp((int64_t)std::ceil(edge - 0.5), lo, hi);
    };
    int64_t x0 = first(v.X, 0, area.width), x1 = first(double(v.X) + v.Width, 0, area.width);
    int64_t y0 = first(v.Y, 0, area.height), y1 = first(double(v.Y) + v.Height, 0, area.height);
    if (scissor) {
        x0 = std::max<int64_t>(x0, scissor->Left);
        y0 = std::max<int64_t>(y0, scissor->Top);
        x1 = std::min<int64_t>(x1, scissor->Right);
        y1 = std::min<int64_t>(y1, scissor->Bottom);
    }
    if (x1 <= x0 || y1 <= y0) return {{0, 0}, {0, 0}};
    return {{int32_t(x0), int32_t(y0)}, {uint32_t(x1 - x0), uint32_t(y1 - y0)}};
}

} // namespace zvk
