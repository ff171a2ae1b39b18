// The guard band's choice of k and its viewport, against a device's limits.
#include "platform/vulkan/vk_guard_band.h"

#include <gtest/gtest.h>

namespace {

VkPhysicalDeviceLimits Limits(uint32_t maxWidth, uint32_t maxHeight, float lo, float hi) {
    VkPhysicalDeviceLimits l{};
    l.maxViewportDimensions[0] = maxWidth;
    l.maxViewportDimensions[1] = maxHeight;
    l.viewportBoundsRange[0] = lo;
    l.viewportBoundsRange[1] = hi;
    return l;
}

TEST(GuardBand, KIsTheLargestPowerOfTwoTheLimitsAllow) {
    const VkPhysicalDeviceLimits cpu = Limits(16384, 16384, -32768, 32768);
    struct Case {
        zvk::Viewport Viewport;
        VkPhysicalDeviceLimits Limits;
        uint32_t K;
    } cases[] = {
        {{0, 0, 1024, 1024, 0, 1}, cpu, 16},
        {{0, 0, 256, 256, 0, 1}, cpu, 64},
        {{0, 0, 1000, 600, 0, 1}, cpu, 16},    // the wider side decides
        {{0, 0, 16384, 16384, 0, 1}, cpu, 1},  // no room: clipped as before
        {{30000, 0, 100, 100, 0, 1}, cpu, 32}, // the bounds decide, not the size
        {{0, 0, 1024, 1024, 0, 1}, Limits(4096, 8192, -8192, 8191), 4},
        {{0, 0, 1024, 300, 0, 1}, Limits(16384, 1200, -32768, 32768), 4},
        {{0, 0, 0, 64, 0, 1}, cpu, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zvk::ChooseGuardBand(c.Viewport, c.Limits), c.K)
            << c.Viewport.X << ", " << c.Viewport.Y << " sized " << c.Viewport.Width << " x "
            << c.Viewport.Height;
}

TEST(GuardBand, PositionsScaledByOneOverKLandOnTheSameWindowCoordinates) {
    // Vulkan's viewport transform, o + p / 2 x, against Direct3D's for the
    // original viewport, for points inside and far outside it.
    for (zvk::Viewport v : {zvk::Viewport{0, 0, 1024, 1024, 0, 1},
                            zvk::Viewport{8.5f, 3.25f, 300, 200, 0.25f, 0.75f}}) {
        for (uint32_t k : {1u, 4u, 64u}) {
            VkViewport vk = zvk::GuardBandViewport(v, k);
            EXPECT_EQ(vk.width, v.Width * float(k));
            EXPECT_EQ(vk.height, -v.Height * float(k)); // y up in clip space
            EXPECT_EQ(vk.minDepth, v.MinDepth);
            EXPECT_EQ(vk.maxDepth, v.MaxDepth);
            for (float x : {-1.0f, -0.3125f, 0.0f, 1.0f, 7.5f, -40.0f}) {
                float d3dX = v.X + (x + 1) * v.Width / 2, d3dY = v.Y + (1 - x) * v.Height / 2;
                float vkX = (vk.x + vk.width / 2) + vk.width / 2 * (x / float(k));
                float vkY = (vk.y + vk.height / 2) + vk.height / 2 * (x / float(k));
                EXPECT_EQ(vkX, d3dX) << "x " << x << ", k " << k;
                EXPECT_EQ(vkY, d3dY) << "y " << x << ", k " << k;
            }
        }
    }
}

} // namespace
