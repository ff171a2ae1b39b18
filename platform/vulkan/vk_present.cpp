/*
 * Shows a back buffer in an SDL window by blitting it into a Vulkan swap chain image. Creation
 * makes only the surface, the format choice and the acquire semaphores; the swap chain itself is
 * built inside Present when there is none or the window size no longer matches. Each shown frame
 * then goes through acquire, blit, submit and queue present, with one semaphore linking acquire to
 * submit and another linking submit to present. A swap chain that has gone stale is dropped, and
 * its null handle is what makes a later pass build a new one. The device must be idle before a
 * swap chain is dropped.
 */
#include "platform/vulkan/vk_present.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_vulkan.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <vulkan/vulkan_xlib.h>
#endif

#include <algorithm>

namespace zvk {

// Builds the presenter in a local owner, so each early return runs the destructor and releases
// whatever exists so far. The device is stored first because the destructor does nothing without
// it. On failure *out is left untouched.
HRESULT Presenter::Create(Device* device, SDL_Window* window, std::unique_ptr<Presenter>* out) {
    std::unique_ptr<Presenter> p(new Presenter);
    p->device_ = device;
    p->window_ = window;
    if (!SDL_Vulkan_CreateSurface(window, device->Instance(), &p->surface_)) {
        // Windows made without SDL_WINDOW_VULKAN: make the surface ourselves.
        SDL_SysWMinfo info;
        // SDL reads the version field to learn which layout of the struct the caller was built
        // with, so it must be filled in before the query.
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window, &info)) return E_FAIL;
        // Cleared so that the null check after the platform branch can tell whether a surface was
        // made; on another window system it stays null and creation fails.
        p->surface_ = VK_NULL_HANDLE;
#if defined(SDL_VIDEO_DRIVER_X11)
        if (info.subsystem == SDL_SYSWM_X11) {
            // An extension function, looked up at run time; the lookup gives null when the
            // instance lacks the extension, hence the test of create before the call.
            auto create = (PFN_vkCreateXlibSurfaceKHR)vkGetInstanceProcAddr(
                device->Instance(), "vkCreateXlibSurfaceKHR");
            VkXlibSurfaceCreateInfoKHR xinfo{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
            xinfo.dpy = info.info.x11.display;
            xinfo.window = info.info.x11.window;
            if (create && create(device->Instance(), &xinfo, nullptr, &p->surface_) != VK_SUCCESS)
                p->surface_ = VK_NULL_HANDLE;
        }
#endif
        if (!p->surface_) return E_FAIL;
    }
    VkBool32 supported = VK_FALSE;
    // Being able to create a surface does not mean this queue family can present to it, and
    // Present uses the device's one queue for both drawing and showing.
    vkGetPhysicalDeviceSurfaceSupportKHR(device->Physical(), device->QueueFamily(), p->surface_,
                                         &supported);
    if (!supported) return E_FAIL;
    uint32_t count = 0;
    // The usual Vulkan pair of calls: the first gets the count, the second fills the array.
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->Physical(), p->surface_, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->Physical(), p->surface_, &count, formats.data());
    // UNORM so that the window shows the back buffer's bytes unchanged.
    for (const auto& f : formats)
        if (f.format == VK_FORMAT_B8G8R8A8_UNORM || f.format == VK_FORMAT_R8G8B8A8_UNORM) {
            // The first of the two formats in the surface's own order wins; either channel order
            // will do because a blit converts between them.
            p->format_ = f.format;
            break;
        }
    // With neither UNORM format on offer, the surface's first format is taken.
    if (p->format_ == VK_FORMAT_UNDEFINED && !formats.empty()) p->format_ = formats[0].format;
    VkSemaphoreCreateInfo semInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    // A failure part way leaves the remaining slots null, which the destructor skips.
    for (auto& s : p->acquired_)
        if (vkCreateSemaphore(device->Handle(), &semInfo, nullptr, &s) != VK_SUCCESS) return E_FAIL;
    *out = std::move(p);
    return S_OK;
}

// Waits first, since submitted work may still use the semaphores or swap chain images. Vulkan
// requires the swap chain to be destroyed before its surface, so the surface goes last.
Presenter::~Presenter() {
    if (!device_) return;
    device_->WaitIdle();
    DropSwapchain();
    for (auto s : acquired_)
        if (s) vkDestroySemaphore(device_->Handle(), s, nullptr);
    if (surface_) vkDestroySurfaceKHR(device_->Instance(), surface_, nullptr);
}

// Does no waiting of its own: callers idle the device beforehand. It may be called with no swap
// chain, and afterwards the null handle tells Present to rebuild.
void Presenter::DropSwapchain() {
    for (auto s : rendered_)
        vkDestroySemaphore(device_->Handle(), s, nullptr);
    rendered_.clear();
    // The images belong to the swap chain and go with it, so the handles are only forgotten.
    images_.clear();
    if (swapchain_) vkDestroySwapchainKHR(device_->Handle(), swapchain_, nullptr);
    swapchain_ = VK_NULL_HANDLE;
}

// Zero when the surface cannot say: its window may have been destroyed
// (by another X client, say) before the program has heard of it.
VkExtent2D Presenter::WindowExtent() {
    VkSurfaceCapabilitiesKHR caps{};
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device_->Physical(), surface_, &caps) !=
        VK_SUCCESS)
        return {0, 0};
    // A width of UINT32_MAX means the surface takes its size from the swap chain, so SDL is asked
    // for the drawable size in pixels instead.
    if (caps.currentExtent.width != UINT32_MAX) return caps.currentExtent;
    int w = 0, h = 0;
    SDL_Vulkan_GetDrawableSize(window_, &w, &h);
    return {(uint32_t)std::max(w, 0), (uint32_t)std::max(h, 0)};
}

// Replaces the swap chain, its image list and its per-image semaphores together. After a failure
// at or beyond the creation call no swap chain is left; an earlier failure leaves the old one in
// place.
HRESULT Presenter::Recreate(VkExtent2D extent) {
    device_->WaitIdle();
    VkSurfaceCapabilitiesKHR caps{};
    VkResult result =
        vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device_->Physical(), surface_, &caps);
    if (result != VK_SUCCESS) return ToHresult(result);
    // A surface whose window has gone reports no sizes at all.
    if (caps.maxImageExtent.width == 0 || caps.maxImageExtent.height == 0) return E_FAIL;
    uint32_t count = 0;
    result =
        vkGetPhysicalDeviceSurfacePresentModesKHR(device_->Physical(), surface_, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    if (result == VK_SUCCESS)
        result = vkGetPhysicalDeviceSurfacePresentModesKHR(device_->Physical(), surface_, &count,
                                                           modes.data());
    // VK_INCOMPLETE only means that the list grew between the two calls; the entries that were
    // written are still usable, and the resize below trims the array to them.
    if (result != VK_SUCCESS && result != VK_INCOMPLETE) return ToHresult(result);
    modes.resize(count);
    // Never wait for vertical blank when the surface allows it.
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    // FIFO is the mode Vulkan guarantees, so it is the fallback. Immediate is tested last and
    // therefore wins over mailbox when both are offered.
    if (std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_MAILBOX_KHR) != modes.end())
        mode = VK_PRESENT_MODE_MAILBOX_KHR;
    if (std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end())
        mode = VK_PRESENT_MODE_IMMEDIATE_KHR;
    // At least two images, within the surface's limits, where a maximum of 0 means no limit. A
    // minimum of 1 gives 2; with a maximum of 1 as well it comes back to 1.
    uint32_t imageCount = std::max(caps.minImageCount, 2u);
    if (caps.maxImageCount) imageCount = std::min(imageCount, caps.maxImageCount);
    extent.width = std::clamp(extent.width, caps.minImageExtent.width, caps.maxImageExtent.width);
    extent.height =
        std::clamp(extent.height, caps.minImageExtent.height, caps.maxImageExtent.height);
    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = surface_;
    info.minImageCount = imageCount;
    info.imageFormat = format_;
    info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    // The images are written only by the blit in Present, so transfer destination is the one usage
    // needed.
    info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    // Opaque if supported, otherwise the lowest bit that is: x & -x keeps just that bit, so a mask
    // of 10 (binary 1010) gives 2. Exactly one bit must be passed.
    info.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                              ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                              : (VkCompositeAlphaFlagBitsKHR)(caps.supportedCompositeAlpha &
                                                              -caps.supportedCompositeAlpha);
    info.presentMode = mode;
    info.clipped = VK_TRUE;
    // Handing over the old swap chain retires it, even if creation fails, which is why it is
    // dropped below before the result is looked at.
    info.oldSwapchain = swapchain_;
    VkSwapchainKHR created = VK_NULL_HANDLE;
    result = vkCreateSwapchainKHR(device_->Handle(), &info, nullptr, &created);
    DropSwapchain();
    if (result != VK_SUCCESS) return ToHresult(result);
    swapchain_ = created;
    extent_ = extent;
    count = 0;
    result = vkGetSwapchainImagesKHR(device_->Handle(), swapchain_, &count, nullptr);
    images_.resize(count);
    if (result == VK_SUCCESS)
        result = vkGetSwapchainImagesKHR(device_->Handle(), swapchain_, &count, images_.data());
    VkSemaphoreCreateInfo semInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    // Stops at the first failure; the semaphores already pushed are destroyed by the DropSwapchain
    // that follows.
    for (uint32_t i = 0; result == VK_SUCCESS && i < count; ++i) {
        VkSemaphore s = VK_NULL_HANDLE;
        result = vkCreateSemaphore(device_->Handle(), &semInfo, nullptr, &s);
        if (result == VK_SUCCESS) rendered_.push_back(s);
    }
    if (result != VK_SUCCESS) {
        DropSwapchain();
        return ToHresult(result);
    }
    return S_OK;
}

// Records a layout change for the single mip and layer of a swap chain image. Present uses it on
// both sides of the blit.
static void Transition(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to,
                       VkPipelineStageFlags2 srcStage, VkAccessFlags2 srcAccess,
                       VkPipelineStageFlags2 dstStage, VkAccessFlags2 dstAccess) {
    VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    barrier.srcStageMask = srcStage;
    barrier.srcAccessMask = srcAccess;
    barrier.dstStageMask = dstStage;
    barrier.dstAccessMask = dstAccess;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.imageMemoryBarrierCount = 1;
    dep.pImageMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(cmd, &dep);
}

// Whichever way it leaves, the recorded commands have been handed to Submit, even when nothing can
// be shown. The back buffer is read in the GENERAL layout.
HRESULT Presenter::Present(Image* backBuffer) {
    VkExtent2D window = WindowExtent();
    if (window.width == 0 || window.height == 0) {
        HRESULT hr = device_->Submit();
        return FAILED(hr) ? hr : DXGI_STATUS_OCCLUDED;
    }
    // Only an out-of-date swap chain leads to another pass. If all three passes end that way, the
    // work is submitted without being shown.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!swapchain_ || window.width != extent_.width || window.height != extent_.height) {
            // No swap chain to be had (the window has gone, say): the work
            // is still done, only not shown.
            if (FAILED(Recreate(window))) {
                HRESULT hr = device_->Submit();
                return FAILED(hr) ? hr : DXGI_STATUS_OCCLUDED;
            }
        }
        // The image index is unknown until the acquire returns, so these semaphores are taken in
        // turn (0, 1, 2, 3, 0) and not by image.
        VkSemaphore acquired = acquired_[nextAcquire_];
        uint32_t index = 0;
        VkResult result = vkAcquireNextImageKHR(device_->Handle(), swapchain_, UINT64_MAX, acquired,
                                                VK_NULL_HANDLE, &index);
        if (result == VK_ERROR_OUT_OF_DATE_KHR) {
            device_->WaitIdle();
            DropSwapchain();
            // The window has probably changed size, so it is measured again before the next pass
            // rebuilds.
            window = WindowExtent();
            continue;
        }
        if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) return device_->Submit();
        // Moves on only after a successful acquire; a failed one leaves the semaphore unsignalled,
        // and it can be used again.
        nextAcquire_ = (nextAcquire_ + 1) % kAcquire;

        VkCommandBuffer cmd = device_->OutsideRendering();
        VkImage target = images_[index];
        // UNDEFINED discards the old contents, which is fine because the blit covers the whole
        // image. The source stage matches the stage at which the submit waits for the acquire
        // semaphore, so the layout change cannot run before the image is available.
        Transition(cmd, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                   VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0, VK_PIPELINE_STAGE_2_BLIT_BIT,
                   VK_ACCESS_2_TRANSFER_WRITE_BIT);
        VkExtent3D src = backBuffer->Desc.Extent;
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.srcOffsets[1] = {(int32_t)src.width, (int32_t)src.height, 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.dstOffsets[1] = {(int32_t)extent_.width, (int32_t)extent_.height, 1};
        // At equal sizes each texel maps onto exactly one pixel, so nearest filtering copies it
        // unchanged; linear is for real scaling.
        bool same = src.width == extent_.width && src.height == extent_.height;
        // Marks the back buffer as used by these commands, so that its destruction is held back
        // until they have run.
        backBuffer->LastUse = device_->CurrentSerial();
        vkCmdBlitImage(cmd, backBuffer->Handle, VK_IMAGE_LAYOUT_GENERAL, target,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit,
                       same ? VK_FILTER_NEAREST : VK_FILTER_LINEAR);
        // No destination access is needed: the semaphore given to the present makes the writes
        // visible to it.
        Transition(cmd, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                   VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_PIPELINE_STAGE_2_BLIT_BIT,
                   VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0);
        HRESULT hr =
            device_->Submit(acquired, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, rendered_[index]);
        if (FAILED(hr)) return hr;
        VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
        present.waitSemaphoreCount = 1;
        present.pWaitSemaphores = &rendered_[index];
        present.swapchainCount = 1;
        present.pSwapchains = &swapchain_;
        present.pImageIndices = &index;
        {
            // Vulkan demands that access to a queue be serialised, and a present counts as such
            // access.
            std::lock_guard<std::mutex> lock(device_->QueueLock());
            result = vkQueuePresentKHR(device_->Queue(), &present);
        }
        if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) {
            // Recreated at the next Present, with the window's new size.
            device_->WaitIdle();
            DropSwapchain();
        }
        return S_OK;
    }
    return device_->Submit();
}

} // namespace zvk
