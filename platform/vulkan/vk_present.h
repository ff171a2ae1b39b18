// Presentation into an SDL window: a Vulkan surface swap chain that follows
// the window size; the back buffer is blitted into it, scaled.
#pragma once

#include "platform/vulkan/vk_resources.h"

struct SDL_Window;

namespace zvk {

class Presenter {
  public:
    static HRESULT Create(Device* device, SDL_Window* window, std::unique_ptr<Presenter>* out);
    ~Presenter();
    // Submits the recorded commands and shows the image. A minimised window
    // only submits (DXGI_STATUS_OCCLUDED).
    HRESULT Present(Image* backBuffer);

  private:
    Presenter() = default;
    HRESULT Recreate(VkExtent2D extent);
    VkExtent2D WindowExtent();
    void DropSwapchain();

    Device* device_ = nullptr;
    SDL_Window* window_ = nullptr;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
    VkFormat format_ = VK_FORMAT_UNDEFINED;
    VkExtent2D extent_{};
    std::vector<VkImage> images_;
    std::vector<VkSemaphore> rendered_; // one per swap chain image
    static constexpr unsigned kAcquire = 4;
    VkSemaphore acquired_[kAcquire] = {};
    unsigned nextAcquire_ = 0;
};

} // namespace zvk
