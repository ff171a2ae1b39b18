// DXGI formats and the Vulkan formats they are stored in.
#pragma once

#include "platform/dxgi/dxgi_format.h"
#include "platform/vulkan/vk_common.h"

namespace zvk {

// The flags of the shared DXGI format facts.
enum FormatFlags : uint32_t {
    kFormatDepth = dxgiformat::kDepth,
    kFormatStencil = dxgiformat::kStencil,
    kFormatCompressed = dxgiformat::kCompressed, // 4 x 4 blocks
    kFormatTypeless = dxgiformat::kTypeless,
};

// A supported DXGI format's facts with the Vulkan format it is stored in.
struct FormatInfo {
    DXGI_FORMAT Dxgi = DXGI_FORMAT_UNKNOWN;
    VkFormat Vk = VK_FORMAT_UNDEFINED;
    uint32_t BlockBytes = 0; // bytes per texel, or per 4 x 4 block when compressed
    uint32_t Flags = 0;
    DXGI_FORMAT Group = DXGI_FORMAT_UNKNOWN; // the typeless format of its family
    const char* Name = "UNKNOWN";            // without the DXGI_FORMAT_ prefix
    VkFormat Fallback = VK_FORMAT_UNDEFINED; // used when the device lacks Vk
};

// Null for formats the layer does not support.
const FormatInfo* LookUpFormat(DXGI_FORMAT format);
const char* FormatName(DXGI_FORMAT format);

inline VkImageAspectFlags AspectOf(const FormatInfo& info) {
    VkImageAspectFlags aspect = 0;
    if (info.Flags & kFormatDepth) aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
    if (info.Flags & kFormatStencil) aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
    return aspect ? aspect : (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT;
}

// Bytes of one row of texels (or of blocks) and the number of rows for a
// width x height level.
uint32_t RowPitchOf(const FormatInfo& info, uint32_t width);
uint32_t RowCountOf(const FormatInfo& info, uint32_t height);

// 1 for unsigned, 2 for signed integer formats, 0 for the others.
int IntegerKind(VkFormat format);

// The clear value that stores the low bits of each value in each channel
// unconverted (ClearUnorderedAccessViewUint), as the format's clear value.
VkClearColorValue ClearValueFromBits(VkFormat format, const uint32_t values[4]);

} // namespace zvk
