/*
 * Creates and releases buffers, images and image views, and gives new storage its first contents.
 * Each creation function fills a local unique_ptr and sets Owner once the handle exists, which
 * arms the destructor, so later early returns clean up by themselves. Buffers and images pass
 * their LastUse serial to Device::Destroy, so whoever records commands that touch one must update
 * it. Zeroing is normally recorded into the device's command buffer; mapped buffers are cleared by
 * the CPU, and Unrecorded images are left for FillImageAndWait.
 */
#include "platform/vulkan/vk_resources.h"

#include <cstring>
#include <vector>

namespace zvk {

// Owner stays null until the device has made both handles, so a failed creation has nothing to
// release here.
Buffer::~Buffer() {
    if (!Owner) return;
    // Given back as soon as the last commands that used it have run.
    Owner->Destroy(Garbage::Buffer, Handle, LastUse);
    Owner->Destroy(Garbage::Memory, Memory, LastUse, MemoryBytes);
}

// The mapped pointer, not hostVisible itself, decides how the buffer is zeroed: by the CPU at
// once, or by a recorded fill that runs with the next submitted commands.
HRESULT CreateBuffer(Device* device, VkDeviceSize size, VkBufferUsageFlags usage, bool hostVisible,
                     std::unique_ptr<Buffer>* out) {
    auto buffer = std::make_unique<Buffer>();
    void* mapped = nullptr;
    // Added for every buffer: the fill below needs the destination bit, and both let the buffer
    // take part in copies whatever the caller asked for.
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
        // vkCmdFillBuffer is not allowed inside a render pass, hence a command buffer outside
        // rendering.
        VkCommandBuffer cmd = device->OutsideRendering();
        vkCmdFillBuffer(cmd, buffer->Handle, 0, VK_WHOLE_SIZE, 0);
        // Keeps the buffer alive until the fill has run, even if the caller drops it straight
        // away. A mapped buffer has no pending commands, so its serial stays 0.
        buffer->LastUse = device->CurrentSerial();
    }
    *out = std::move(buffer);
    // Only recorded work: a mapped buffer may be made on any thread.
    if (!mapped) device->AfterTransfer(size);
    return S_OK;
}

Image::~Image() {
    if (!Owner) return;
    Owner->Destroy(Garbage::Image, Handle, LastUse);
    Owner->Destroy(Garbage::Memory, Memory, LastUse, MemoryBytes);
}

namespace {

// Moves every mip and layer to GENERAL. The old layout is UNDEFINED, which throws away the
// contents, so this is only for an image with nothing in it worth keeping. The wide destination
// stages and accesses let any kind of command follow without a further barrier for the layout
// change.
void ToGeneral(VkCommandBuffer cmd, const Image& image) {
    VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image.Handle;
    barrier.subresourceRange = {image.Desc.Aspect, 0, image.Desc.Mips, 0, image.Desc.Layers};
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.imageMemoryBarrierCount = 1;
    dep.pImageMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(cmd, &dep);
}

} // namespace

// Makes the image, binds memory of its own and then starts it as asked. The Zeroed and General
// starts record commands, so they belong on the recording thread; Unrecorded touches no command
// buffer.
HRESULT CreateImage(Device* device, const ImageDesc& desc, std::unique_ptr<Image>* out,
                    ImageStart start) {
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
    // The destination bit is needed by the clears and copies that fill the image, the source bit
    // by blits and copies out of it.
    info.usage = desc.Usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkDevice vk = device->Handle();
    VkResult result = vkCreateImage(vk, &info, nullptr, &image->Handle);
    if (result != VK_SUCCESS) return ToHresult(result);
    device->CountCreatedObject();
    // From here on an early return destroys the image through its destructor; before this line
    // there was no handle to release.
    image->Owner = device;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(vk, image->Handle, &req);
    HRESULT hr = device->AllocateMemory(req, false, &image->Memory, nullptr);
    if (FAILED(hr)) return hr; // the destructor frees the image
    image->MemoryBytes = req.size;
    vkBindImageMemory(vk, image->Handle, image->Memory, 0);
    // The image leaves here still in the UNDEFINED layout and with a serial of 0, so it must go
    // through FillImageAndWait before other commands use it.
    if (start == ImageStart::Unrecorded) {
        // Its creator's thread, not the queue's, pays for the fresh pages.
        device->TouchDeviceMemory(image->Memory, req);
        *out = std::move(image);
        return S_OK;
    }

    // Into GENERAL, then zero (unless uploads fill it whole): compressed
    // formats cannot be cleared, so they get a copy from zeroed upload memory.
    VkCommandBuffer cmd = device->OutsideRendering();
    ToGeneral(cmd, *image);
    // Set as soon as the barrier is recorded, because the upload below can fail and destroy the
    // image while that barrier is still pending.
    image->LastUse = device->CurrentSerial();
    VkImageSubresourceRange all{desc.Aspect, 0, desc.Mips, 0, desc.Layers};
    if (start == ImageStart::Zeroed) {
        // Vulkan has separate clear commands for depth/stencil and colour, and the aspects in the
        // range must suit the command.
        if (desc.Aspect & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) {
            VkClearDepthStencilValue zero{0.0f, 0};
            vkCmdClearDepthStencilImage(cmd, image->Handle, VK_IMAGE_LAYOUT_GENERAL, &zero, 1,
                                        &all);
        } else if (!desc.Compressed) {
            VkClearColorValue zero{};
            vkCmdClearColorImage(cmd, image->Handle, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &all);
        } else {
            // 16 bytes per 4 x 4 block at most: the largest level bounds every copy.
            VkExtent3D e = desc.Extent;
            // Sizes round up to whole blocks: 10 x 6 texels are 3 x 2 blocks, so 96 bytes at depth
            // 1. Formats with 8-byte blocks read only half of that.
            VkDeviceSize bytes =
                (VkDeviceSize)((e.width + 3) / 4) * ((e.height + 3) / 4) * e.depth * 16;
            UploadSpan span;
            hr = device->Upload(bytes, 16, &span);
            if (FAILED(hr)) return hr;
            std::memset(span.Data, 0, bytes);
            cmd = device->Recording();
            for (uint32_t mip = 0; mip < desc.Mips; ++mip) {
                VkBufferImageCopy region{};
                // Every level and layer reads from the same offset, since the source is zeros
                // throughout; one span the size of the top level serves them all.
                region.bufferOffset = span.Offset;
                region.imageSubresource = {desc.Aspect, mip, 0, 1};
                region.imageExtent = image->MipExtent(mip);
                // One layer per copy: a region with several layers would read them one after
                // another and run past the span.
                for (uint32_t layer = 0; layer < desc.Layers; ++layer) {
                    region.imageSubresource.baseArrayLayer = layer;
                    vkCmdCopyBufferToImage(cmd, span.Buffer, image->Handle, VK_IMAGE_LAYOUT_GENERAL,
                                           1, &region);
                }
            }
        }
    }
    *out = std::move(image);
    // A General start has written no texels yet, so it reports 0 bytes.
    device->AfterTransfer(start == ImageStart::Zeroed ? req.size : 0);
    return S_OK;
}

// Works out a packed staging layout, then gives UploadAndWait one callback that fills the staging
// memory and one that records the copy. Both capture locals by reference, so they are valid only
// during this call. sources must hold Mips x Layers entries, ordered as layer * Mips + mip.
HRESULT FillImageAndWait(Device* device, Image* image, const SubresourceSource* sources) {
    const ImageDesc& d = image->Desc;
    // Each subresource tightly packed, at the copy alignment of its texels.
    struct Part {
        VkDeviceSize Offset, RowBytes;
        uint32_t Rows;
    };
    std::vector<Part> parts;
    parts.reserve(size_t(d.Mips) * d.Layers);
    const VkDeviceSize alignment = CopyAlignment(d.BlockBytes);
    VkDeviceSize bytes = 0;
    for (uint32_t layer = 0; layer < d.Layers; ++layer)
        for (uint32_t mip = 0; mip < d.Mips; ++mip) {
            const VkExtent3D e = image->MipExtent(mip);
            // Compressed levels are counted in blocks, rounded up: a 5 x 3 level is 2 blocks wide
            // and 1 row high.
            const uint32_t wide = d.Compressed ? (e.width + 3) / 4 : e.width;
            const uint32_t rows = d.Compressed ? (e.height + 3) / 4 : e.height;
            // Rounds up to the next multiple: 20 with an alignment of 16 becomes 32. Dividing and
            // multiplying also works when the alignment is not a power of two.
            bytes = (bytes + alignment - 1) / alignment * alignment;
            parts.push_back({bytes, VkDeviceSize(wide) * d.BlockBytes, rows});
            bytes += parts.back().RowBytes * rows * e.depth;
        }
    auto fill = [&](uint8_t* staging) {
        for (size_t i = 0; i < parts.size(); ++i) {
            const Part& p = parts[i];
            // Mips vary fastest: with 3 mips, part 4 is mip 1 of layer 1.
            const uint32_t depth = image->MipExtent(uint32_t(i % d.Mips)).depth;
            const uint8_t* src = static_cast<const uint8_t*>(sources[i].Data);
            uint8_t* dst = staging + p.Offset;
            // The source is addressed by its own pitches, while dst just moves on by one packed
            // row and runs on from slice to slice without a reset. The size_t casts keep large
            // offsets from wrapping at 32 bits.
            for (uint32_t z = 0; z < depth; ++z)
                for (uint32_t r = 0; r < p.Rows; ++r, dst += p.RowBytes)
                    std::memcpy(dst,
                                src + size_t(z) * sources[i].DepthPitch +
                                    size_t(r) * sources[i].RowPitch,
                                p.RowBytes);
        }
    };
    auto record = [&](VkCommandBuffer cmd, VkBuffer buffer) {
        // The copy names GENERAL as the image's layout, so the change must be recorded first.
        ToGeneral(cmd, *image);
        std::vector<VkBufferImageCopy> regions(parts.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            const uint32_t mip = uint32_t(i % d.Mips), layer = uint32_t(i / d.Mips);
            // Row length and image height stay 0, which tells Vulkan that the rows and slices are
            // tightly packed, just as fill wrote them.
            regions[i] = VkBufferImageCopy{};
            regions[i].bufferOffset = parts[i].Offset;
            regions[i].imageSubresource = {d.Aspect, mip, layer, 1};
            regions[i].imageExtent = image->MipExtent(mip);
        }
        vkCmdCopyBufferToImage(cmd, buffer, image->Handle, VK_IMAGE_LAYOUT_GENERAL,
                               uint32_t(regions.size()), regions.data());
    };
    return device->UploadAndWait(bytes, fill, record);
}

ImageView::~ImageView() {
    if (Owner) Owner->Destroy(Garbage::ImageView, Handle);
}

// The view keeps a plain pointer to its image and does not own it, so the image has to outlive any
// use of Target.
HRESULT CreateImageView(Device* device, Image* image, VkImageViewType type, VkFormat format,
                        const VkImageSubresourceRange& range, VkImageUsageFlags usage,
                        std::unique_ptr<ImageView>* out, bool alphaOne) {
    auto view = std::make_unique<ImageView>();
    VkImageViewUsageCreateInfo usageInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO};
    usageInfo.usage = usage;
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    // Without this the view would inherit all of the image's usages, and its format would have to
    // support every one of them.
    info.pNext = &usageInfo;
    info.image = image->Handle;
    info.viewType = type;
    info.format = format;
    info.subresourceRange = range;
    // The other components stay zero, which is the identity swizzle.
    if (alphaOne) info.components.a = VK_COMPONENT_SWIZZLE_ONE;
    VkResult result = vkCreateImageView(device->Handle(), &info, nullptr, &view->Handle);
    if (result != VK_SUCCESS) return ToHresult(result);
    device->CountCreatedObject();
    view->Owner = device;
    view->Target = image;
    view->Type = type;
    view->Format = format;
    view->Range = range;
    // The size of the first mip in the range: a view starting at mip 2 of a 256 x 64 image gets 64
    // x 16.
    view->Extent = image->MipExtent(range.baseMipLevel);
    *out = std::move(view);
    return S_OK;
}

} // namespace zvk
