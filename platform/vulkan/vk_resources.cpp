#include "platform/vulkan/vk_resources.h"

#include <cstring>

namespace zvk {

Buffer::~Buffer() {
    if (!Owner) return;
    // Given back as soon as the last commands that used it have run.
    Owner->Destroy(Garbage::Buffer, Handle, LastUse);
    Owner->Destroy(Garbage::Memory, Memory, LastUse, MemoryBytes);
}

HRESULT CreateBuffer(Device* device, VkDeviceSize size, VkBufferUsageFlags usage, bool hostVisible,
                     std::unique_ptr<Buffer>* out) {
    auto buffer = std::make_unique<Buffer>();
    void* mapped = nullptr;
    usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    HRESULT hr = device->CreateBuffer(size, usage, hostVisible, &buffer->Handle, &buffer->Memory,
                                      &mapped, &buffer->MemoryBytes);
    if (FAILED(hr)) return hr;
    buffer->Owner = device;
    buffer->Size = size;
    buffer->Mapped = (uint8_t*)mapped;
    if (mapped) {
        std::memset(mapped, 0, size);
    } else {
        VkCommandBuffer cmd = device->OutsideRendering();
        vkCmdFillBuffer(cmd, buffer->Handle, 0, VK_WHOLE_SIZE, 0);
        buffer->LastUse = device->CurrentSerial();
    }
    *out = std::move(buffer);
    device->AfterTransfer(mapped ? 0 : size);
    return S_OK;
}

Image::~Image() {
    if (!Owner) return;
    Owner->Destroy(Garbage::Image, Handle, LastUse);
    Owner->Destroy(Garbage::Memory, Memory, LastUse, MemoryBytes);
}

HRESULT CreateImage(Device* device, const ImageDesc& desc, std::unique_ptr<Image>* out) {
    auto image = std::make_unique<Image>();
    image->Desc = desc;
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.flags = desc.Flags;
    info.imageType = desc.Type;
    info.format = desc.Format;
    info.extent = desc.Extent;
    info.mipLevels = desc.Mips;
    info.arrayLayers = desc.Layers;
    info.samples = desc.Samples;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = desc.Usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkDevice vk = device->Handle();
    VkResult result = vkCreateImage(vk, &info, nullptr, &image->Handle);
    if (result != VK_SUCCESS) return ToHresult(result);
    device->CountCreatedObject();
    image->Owner = device;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(vk, image->Handle, &req);
    HRESULT hr = device->AllocateMemory(req, false, &image->Memory, nullptr);
    if (FAILED(hr)) return hr; // the destructor frees the image
    image->MemoryBytes = req.size;
    vkBindImageMemory(vk, image->Handle, image->Memory, 0);

    // Into GENERAL, then zero: compressed formats cannot be cleared, so they
    // get a copy from zeroed upload memory.
    VkCommandBuffer cmd = device->OutsideRendering();
    VkImageSubresourceRange all{desc.Aspect, 0, desc.Mips, 0, desc.Layers};
    VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image->Handle;
    barrier.subresourceRange = all;
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.imageMemoryBarrierCount = 1;
    dep.pImageMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(cmd, &dep);
    image->LastUse = device->CurrentSerial();
    if (desc.Aspect & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) {
        VkClearDepthStencilValue zero{0.0f, 0};
        vkCmdClearDepthStencilImage(cmd, image->Handle, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &all);
    } else if (!desc.Compressed) {
        VkClearColorValue zero{};
        vkCmdClearColorImage(cmd, image->Handle, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &all);
    } else {
        // 16 bytes per 4 x 4 block at most: the largest level bounds every copy.
        VkExtent3D e = desc.Extent;
        VkDeviceSize bytes =
            (VkDeviceSize)((e.width + 3) / 4) * ((e.height + 3) / 4) * e.depth * 16;
        UploadSpan span;
        hr = device->Upload(bytes, 16, &span);
        if (FAILED(hr)) return hr;
        std::memset(span.Data, 0, bytes);
        cmd = device->Recording();
        for (uint32_t mip = 0; mip < desc.Mips; ++mip) {
            VkBufferImageCopy region{};
            region.bufferOffset = span.Offset;
            region.imageSubresource = {desc.Aspect, mip, 0, 1};
            region.imageExtent = image->MipExtent(mip);
            for (uint32_t layer = 0; layer < desc.Layers; ++layer) {
                region.imageSubresource.baseArrayLayer = layer;
                vkCmdCopyBufferToImage(cmd, span.Buffer, image->Handle, VK_IMAGE_LAYOUT_GENERAL, 1,
                                       &region);
            }
        }
    }
    *out = std::move(image);
    device->AfterTransfer(req.size);
    return S_OK;
}

ImageView::~ImageView() {
    if (Owner) Owner->Destroy(Garbage::ImageView, Handle);
}

HRESULT CreateImageView(Device* device, Image* image, VkImageViewType type, VkFormat format,
                        const VkImageSubresourceRange& range, VkImageUsageFlags usage,
                        std::unique_ptr<ImageView>* out, bool alphaOne) {
    auto view = std::make_unique<ImageView>();
    VkImageViewUsageCreateInfo usageInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO};
    usageInfo.usage = usage;
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.pNext = &usageInfo;
    info.image = image->Handle;
    info.viewType = type;
    info.format = format;
    info.subresourceRange = range;
    if (alphaOne) info.components.a = VK_COMPONENT_SWIZZLE_ONE;
    VkResult result = vkCreateImageView(device->Handle(), &info, nullptr, &view->Handle);
    if (result != VK_SUCCESS) return ToHresult(result);
    device->CountCreatedObject();
    view->Owner = device;
    view->Target = image;
    view->Type = type;
    view->Format = format;
    view->Range = range;
    view->Extent = image->MipExtent(range.baseMipLevel);
    *out = std::move(view);
    return S_OK;
}

} // namespace zvk
