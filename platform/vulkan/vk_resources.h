// Back-end resources: buffers (also the storage of staging textures),
// images and image views. Images stay in the GENERAL layout for life.
#pragma once

#include "platform/vulkan/vk_device.h"
#include "platform/vulkan/vk_format.h"

namespace zvk {

struct Buffer {
    Device* Owner = nullptr;
    VkBuffer Handle = VK_NULL_HANDLE;
    VkDeviceMemory Memory = VK_NULL_HANDLE;
    VkDeviceSize Size = 0;
    uint8_t* Mapped = nullptr; // host-visible buffers only
    uint64_t LastUse = 0;      // serial of the last commands that touched it
    VkDeviceSize MemoryBytes = 0;

    ~Buffer();
};

// hostVisible buffers are mapped for life (staging); others live in device
// memory. Every buffer starts zero-filled.
HRESULT CreateBuffer(Device* device, VkDeviceSize size, VkBufferUsageFlags usage, bool hostVisible,
                     std::unique_ptr<Buffer>* out);

struct ImageDesc {
    VkImageType Type = VK_IMAGE_TYPE_2D;
    VkFormat Format = VK_FORMAT_UNDEFINED;
    VkExtent3D Extent = {1, 1, 1};
    uint32_t Mips = 1;
    uint32_t Layers = 1;
    VkSampleCountFlagBits Samples = VK_SAMPLE_COUNT_1_BIT;
    VkImageUsageFlags Usage = 0;
    VkImageCreateFlags Flags = 0;
    VkImageAspectFlags Aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    bool Compressed = false;
    uint32_t BlockBytes = 4; // bytes per texel, or per 4 x 4 block when compressed
};

struct Image {
    Device* Owner = nullptr;
    VkImage Handle = VK_NULL_HANDLE;
    VkDeviceMemory Memory = VK_NULL_HANDLE;
    VkDeviceSize MemoryBytes = 0;
    ImageDesc Desc;
    uint64_t LastUse = 0; // serial of the last commands that touched it

    VkExtent3D MipExtent(uint32_t mip) const {
        auto half = [&](uint32_t v) { return (v >> mip) ? (v >> mip) : 1u; };
        return {half(Desc.Extent.width), half(Desc.Extent.height), half(Desc.Extent.depth)};
    }
    ~Image();
};

// How a new image starts: in the GENERAL layout and zero-filled; in the
// GENERAL layout only (every subresource is uploaded next); or with
// nothing recorded at all, for FillImageAndWait on another thread.
enum class ImageStart { Zeroed, General, Unrecorded };
HRESULT CreateImage(Device* device, const ImageDesc& desc, std::unique_ptr<Image>* out,
                    ImageStart start = ImageStart::Zeroed);

// Host data of one subresource, rows (of blocks) rowPitch apart and slices
// depthPitch apart.
struct SubresourceSource {
    const void* Data = nullptr;
    uint32_t RowPitch = 0;
    uint32_t DepthPitch = 0;
};
// Off the recording thread: an image created ImageStart::Unrecorded gets
// its every subresource (mip-major within each layer, layer after layer)
// and the GENERAL layout through Device::UploadAndWait.
HRESULT FillImageAndWait(Device* device, Image* image, const SubresourceSource* sources);

struct ImageView {
    Device* Owner = nullptr;
    Image* Target = nullptr;
    VkImageView Handle = VK_NULL_HANDLE;
    VkImageViewType Type = VK_IMAGE_VIEW_TYPE_2D;
    VkFormat Format = VK_FORMAT_UNDEFINED;
    VkImageSubresourceRange Range{};
    VkExtent3D Extent{}; // of the view's first mip

    ~ImageView();
};

// usage: what the view is for (sampled, storage, attachment), a subset of
// the image's usage. alphaOne (sampled views only) reads alpha as 1, for
// the X8 formats stored with an alpha channel.
HRESULT CreateImageView(Device* device, Image* image, VkImageViewType type, VkFormat format,
                        const VkImageSubresourceRange& range, VkImageUsageFlags usage,
                        std::unique_ptr<ImageView>* out, bool alphaOne = false);

} // namespace zvk
