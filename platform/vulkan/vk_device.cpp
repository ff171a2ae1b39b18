/*
 * Owns one Vulkan device on a process-wide shared instance and gets work and memory to and from
 * the GPU. Commands go into a ring of slots, each with a command buffer, a fence and upload
 * chunks: Recording opens the current slot, Submit closes it under the next serial and moves on,
 * and Begin waits for a slot's fence before reusing it. Serials decide when a destroyed object or
 * an upload may be freed. The ring belongs to the recording thread, while UploadAndWait serves
 * other threads through its own pool and shares the queue, spare uploads and memory counts under
 * locks.
 */
#include "platform/vulkan/vk_device.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace zvk {
namespace {

// ---------------------------------------------------------------- instance
struct InstanceState {
    // Held while the instance is created or destroyed and while drivers are opened. It is not
    // recursive, so code called under it must not lock it again.
    std::mutex Lock;
    VkInstance Instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT Messenger = VK_NULL_HANDLE;
    // Devices holding the instance. The first acquire sets it to 1, and the instance is destroyed
    // when it returns to 0.
    unsigned Users = 0;
    // Atomic because the validation callback can run on any thread, and even inside
    // vkCreateInstance while Lock is held.
    std::atomic<unsigned> Messages{0};
    std::set<std::string> OwnLibraries; // loaded before any Vulkan instance
};

// Nothing deletes the state, so a device destroyed by a global's destructor can still lock it and
// release its instance.
InstanceState& Global() {
    static InstanceState* state = new InstanceState; // outlives static destruction
    return *state;
}

// Runs inside Vulkan calls, including ones made with the instance lock held, so it must touch
// nothing but the atomic counter and stderr.
VKAPI_ATTR VkBool32 VKAPI_CALL OnValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                   void*) {
    Global().Messages++;
    // The messenger subscribes to warnings and errors alone, so whatever is below error severity
    // is a warning.
    std::fprintf(stderr, "vulkan %s: %s\n",
                 severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT ? "error" : "warning",
                 data && data->pMessage ? data->pMessage : "");
    // VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would make it fail.
    return VK_FALSE;
}

// Exactly "1" turns validation on. An unset variable, an empty one, "0" or "true" leave it off.
bool ValidationRequested() {
    const char* value = std::getenv("ZIVIVEV_VALIDATION");
    return value && std::strcmp(value, "1") == 0;
}

bool HasLayer(const char* name) {
    // The usual Vulkan pair of calls: a null array asks for the count, and the second call fills
    // at most that many entries.
    uint32_t count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    for (const auto& layer : layers)
        if (std::strcmp(layer.layerName, name) == 0) return true;
    return false;
}

// The shared libraries loaded into the process right now.
std::set<std::string> LoadedLibraries() {
    std::set<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* user) {
            // The main program is reported with an empty name, and there is nothing to pin for it.
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::set<std::string>*>(user)->insert(info->dlpi_name);
            // Any other value would stop the walk at this library.
            return 0;
        },
        &names);
    return names;
}

// Drivers and layers that the loader opens stay loaded for the life of the
// process: instances come and go with devices, and a driver unloaded at
// every instance would be loaded (and its caches rebuilt) again each time,
// with the allocations it never frees left to nobody.
void PinNewLibraries(const std::set<std::string>& before) {
    // RTLD_NOLOAD keeps dlopen from loading anything new, and RTLD_NODELETE marks the library
    // already present so that a later dlclose cannot unmap it. With {a} before and {a, b} now, b
    // alone is pinned.
    for (const std::string& name : LoadedLibraries())
        if (!before.count(name)) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// The loader opens every driver to ask for its instance extensions; the
// count of them. With the lock held.
uint32_t OpenDrivers(InstanceState& g) {
    // Taken once, before the first query to the loader. A snapshot taken later would list the
    // drivers too, and PinNewLibraries would then pass over them.
    if (g.OwnLibraries.empty()) g.OwnLibraries = LoadedLibraries();
    // Devices are chosen here by type, so Mesa's implicit device-select layer
    // has nothing to add; left on, it opens a Wayland connection on every
    // enumeration and complains on machines without a session.
    setenv("NODEVICE_SELECT", "1", 0);
    uint32_t count = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    PinNewLibraries(g.OwnLibraries);
    return count;
}

// Hands out the shared instance, creating it for the first user. Each success must be paired with
// one ReleaseInstance; a failure leaves the user count alone and needs no release.
HRESULT AcquireInstance(VkInstance* out) {
    InstanceState& g = Global();
    std::lock_guard<std::mutex> lock(g.Lock);
    if (g.Instance) {
        ++g.Users;
        *out = g.Instance;
        return S_OK;
    }
    // The drivers are opened before the extensions are listed, so the count from that query sizes
    // the array here.
    uint32_t count = OpenDrivers(g);
    std::vector<VkExtensionProperties> available(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());
    auto has = [&](const char* name) {
        for (const auto& e : available)
            if (std::strcmp(e.extensionName, name) == 0) return true;
        return false;
    };
    // Every window-system surface the loader offers, so that any SDL video
    // driver can make a surface for our instance.
    std::vector<const char*> extensions;
    for (const char* name :
         {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_xcb_surface", "VK_KHR_wayland_surface"})
        if (has(name)) extensions.push_back(name);

    bool validation = ValidationRequested();
    std::vector<const char*> layers;
    if (validation) {
        // Both are needed: the layer finds the problems, and the debug extension carries them to
        // OnValidationMessage.
        if (HasLayer("VK_LAYER_KHRONOS_validation") && has(VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
            layers.push_back("VK_LAYER_KHRONOS_validation");
            extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        } else {
            // Asked for but impossible: count it, so that tests notice.
            g.Messages++;
            std::fprintf(stderr, "vulkan: ZIVIVEV_VALIDATION=1 but the Khronos validation "
                                 "layer is not installed\n");
            // The instance is still created, just without the layer and the messenger.
            validation = false;
        }
    }

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "Zivivev";
    app.pEngineName = "Zivivev";
    // The code calls 1.3 core functions such as vkQueueSubmit2 and vkCmdPipelineBarrier2, and Init
    // turns down devices below that version.
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = (uint32_t)extensions.size();
    info.ppEnabledExtensionNames = extensions.data();
    info.enabledLayerCount = (uint32_t)layers.size();
    info.ppEnabledLayerNames = layers.data();
    VkDebugUtilsMessengerCreateInfoEXT messenger{
        VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    messenger.pfnUserCallback = OnValidationMessage;
    if (validation) info.pNext = &messenger; // also covers instance creation itself
    VkResult result = vkCreateInstance(&info, nullptr, &g.Instance);
    // Done before the result is looked at, so libraries opened by a failed creation stay loaded as
    // well.
    PinNewLibraries(g.OwnLibraries);
    if (result != VK_SUCCESS) {
        // A non-null handle here would send the next AcquireInstance down the path that shares an
        // existing instance.
        g.Instance = VK_NULL_HANDLE;
        return ToHresult(result);
    }
    if (validation) {
        // Extension functions are not exported by the loader and must be looked up. If the lookup
        // gives null, Messenger stays null and ReleaseInstance skips it.
        auto create = (PFN_vkCreateDebugUtilsMessengerEXT)vkGetInstanceProcAddr(
            g.Instance, "vkCreateDebugUtilsMessengerEXT");
        if (create) create(g.Instance, &messenger, nullptr, &g.Messenger);
    }
    g.Users = 1;
    *out = g.Instance;
    return S_OK;
}

// Drops one user and destroys the instance with the last. With two devices, the first call goes
// from 2 to 1 and returns; the second reaches 0 and tears down.
void ReleaseInstance() {
    InstanceState& g = Global();
    std::lock_guard<std::mutex> lock(g.Lock);
    // The test for 0 comes first because the count is unsigned and would wrap to a huge value.
    if (g.Users == 0 || --g.Users > 0) return;
    // The messenger is a child of the instance, so it has to go first.
    if (g.Messenger) {
        auto destroy = (PFN_vkDestroyDebugUtilsMessengerEXT)vkGetInstanceProcAddr(
            g.Instance, "vkDestroyDebugUtilsMessengerEXT");
        if (destroy) destroy(g.Instance, g.Messenger, nullptr);
        g.Messenger = VK_NULL_HANDLE;
    }
    vkDestroyInstance(g.Instance, nullptr);
    g.Instance = VK_NULL_HANDLE;
}

// 4 MiB, or 4,194,304 bytes. Upload gives a request of more than half of this a buffer of its own.
constexpr VkDeviceSize kChunkSize = 4u << 20;

// Records a global memory barrier: all earlier commands finish, and their writes become visible to
// the given stages and accesses. It covers every buffer and image without naming them, but changes
// no image layout.
void Barrier(VkCommandBuffer cmd, VkPipelineStageFlags2 dstStage, VkAccessFlags2 dstAccess) {
    VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    barrier.dstStageMask = dstStage;
    barrier.dstAccessMask = dstAccess;
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.memoryBarrierCount = 1;
    dep.pMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(cmd, &dep);
}

} // namespace

// A total since the process started, which nothing resets. It also includes each instance creation
// that asked for validation and could not have it.
unsigned ValidationMessageCount() {
    return Global().Messages.load();
}

// Opens and pins the drivers ahead of the first device, without making an instance. The library
// snapshot is taken here if no earlier call took it.
void LoadDrivers() {
    InstanceState& g = Global();
    std::lock_guard<std::mutex> lock(g.Lock);
    OpenDrivers(g);
}

// Read without the lock: the use this device took in Init keeps the handle in place until its
// destructor gives it back.
VkInstance Device::Instance() const {
    return Global().Instance;
}

namespace {

// ---------------------------------------------------------- exit draining
// Objects may outlive main (a global model's buffers are released by its
// destructor), so a device can be destroyed during exit processing. By then
// the driver's own exit handler, registered while the first device was made,
// may have stopped its worker threads, and work still queued would never
// finish. A handler registered after that one runs before it: it submits
// and waits for everything still pending on every live device.
struct LiveDevices {
    std::mutex Lock;
    // Plain pointers that own nothing. Create adds a device once it is ready, and the destructor
    // removes it before any teardown.
    std::vector<Device*> List;
};

LiveDevices& Live() {
    static LiveDevices* live = new LiveDevices; // outlives static destruction
    return *live;
}

// The lock is held across the waits. A destructor on another thread blocks on it before touching
// its device, so no device in the list disappears while it is being drained.
void DrainAtExit() {
    LiveDevices& live = Live();
    std::lock_guard lock(live.Lock);
    for (Device* device : live.List)
        device->WaitIdle();
}

} // namespace

// *out is written on success alone. When Init fails, the half-built device is destroyed here, and
// the destructor's checks on each handle cope with whatever was not made.
HRESULT Device::Create(DeviceKind kind, std::unique_ptr<Device>* out) {
    std::unique_ptr<Device> device(new Device);
    HRESULT hr = device->Init(kind);
    if (FAILED(hr)) return hr;
    static std::once_flag registered;
    // Placed after Init because exit handlers run in reverse order of registration. One handler
    // serves all devices, as it walks the live list.
    std::call_once(registered, [] { std::atexit(DrainAtExit); });
    {
        std::lock_guard lock(Live().Lock);
        Live().List.push_back(device.get());
    }
    *out = std::move(device);
    return S_OK;
}

// Takes the first physical device of the wanted kind that meets every requirement. Unsuitable
// devices are skipped, but once one is chosen a failure is returned without trying the next;
// handles made so far are left to the destructor.
HRESULT Device::Init(DeviceKind kind) {
    VkInstance instance = VK_NULL_HANDLE;
    HRESULT hr = AcquireInstance(&instance);
    if (FAILED(hr)) return hr;
    // Set straight after the acquire, so that every later return path lets the destructor release
    // the instance.
    instanceHeld_ = true;

    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> physicals(count);
    vkEnumeratePhysicalDevices(instance, &count, physicals.data());
    PinNewLibraries(Global().OwnLibraries); // the drivers load here
    for (VkPhysicalDevice candidate : physicals) {
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(candidate, &props);
        bool cpu = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
        // Cpu accepts software devices alone. Gpu accepts every other type, so integrated,
        // discrete and virtual devices count alike and the driver's order decides between them.
        if (cpu != (kind == DeviceKind::Cpu)) continue;
        if (props.apiVersion < VK_API_VERSION_1_3) continue;
        uint32_t extCount = 0;
        vkEnumerateDeviceExtensionProperties(candidate, nullptr, &extCount, nullptr);
        std::vector<VkExtensionProperties> exts(extCount);
        vkEnumerateDeviceExtensionProperties(candidate, nullptr, &extCount, exts.data());
        auto has = [&](const char* name) {
            for (const auto& e : exts)
                if (std::strcmp(e.extensionName, name) == 0) return true;
            return false;
        };
        // Tested before the features are read, because the robustness structure chained below
        // belongs to the second extension.
        if (!has(VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME) || !has(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME))
            continue;
        VkPhysicalDeviceRobustness2FeaturesEXT robust{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
        VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
        // One query fills the whole chain: f2 points to f13, which points to robust.
        f13.pNext = &robust;
        VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
        f2.pNext = &f13;
        vkGetPhysicalDeviceFeatures2(candidate, &f2);
        // These cannot be worked around, so a device without any one of them is passed over. The
        // optional features are recorded further down instead.
        if (!robust.nullDescriptor || !f13.dynamicRendering || !f13.synchronization2 ||
            !f2.features.fragmentStoresAndAtomics)
            continue;
        uint32_t familyCount = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(candidate, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> families(familyCount);
        vkGetPhysicalDeviceQueueFamilyProperties(candidate, &familyCount, families.data());
        // UINT32_MAX stands for "not found". The first graphics family wins, and Vulkan guarantees
        // that such a family can do transfers as well.
        uint32_t family = UINT32_MAX;
        for (uint32_t i = 0; i < familyCount; ++i)
            if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
                family = i;
                break;
            }
        if (family == UINT32_MAX) continue;

        // The choice is final from here on: the members are filled in and no later step goes on to
        // another candidate.
        physical_ = candidate;
        cpu_ = cpu;
        queueFamily_ = family;
        name_ = props.deviceName;
        limits_ = props.limits;
        features_.GeometryShader = f2.features.geometryShader;
        features_.DepthClamp = f2.features.depthClamp;
        features_.FillModeNonSolid = f2.features.fillModeNonSolid;
        features_.DepthBiasClamp = f2.features.depthBiasClamp;
        features_.SampleRateShading = f2.features.sampleRateShading;
        features_.PostDepthCoverage = has(VK_EXT_POST_DEPTH_COVERAGE_EXTENSION_NAME);

        // Optional features are copied from what the device reported, since asking for an
        // unsupported one makes vkCreateDevice fail.
        VkPhysicalDeviceFeatures enable{};
        // Direct3D reads zero past the end of a vertex buffer or view.
        enable.robustBufferAccess = f2.features.robustBufferAccess;
        enable.fragmentStoresAndAtomics = VK_TRUE;
        enable.geometryShader = f2.features.geometryShader;
        enable.depthClamp = f2.features.depthClamp;
        enable.depthBiasClamp = f2.features.depthBiasClamp;
        enable.fillModeNonSolid = f2.features.fillModeNonSolid;
        enable.textureCompressionBC = f2.features.textureCompressionBC;
        enable.shaderStorageImageExtendedFormats = f2.features.shaderStorageImageExtendedFormats;
        enable.shaderStorageImageWriteWithoutFormat =
            f2.features.shaderStorageImageWriteWithoutFormat;
        enable.shaderStorageImageReadWithoutFormat =
            f2.features.shaderStorageImageReadWithoutFormat;
        enable.imageCubeArray = f2.features.imageCubeArray;
        enable.independentBlend = f2.features.independentBlend;
        enable.sampleRateShading = f2.features.sampleRateShading;
        VkPhysicalDeviceRobustness2FeaturesEXT robustOn{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
        robustOn.nullDescriptor = VK_TRUE;
        // Vulkan allows robustBufferAccess2 only together with robustBufferAccess, hence both must
        // be supported before it is switched on.
        robustOn.robustBufferAccess2 = robust.robustBufferAccess2 && f2.features.robustBufferAccess;
        robustOn.robustImageAccess2 = robust.robustImageAccess2;
        VkPhysicalDeviceVulkan13Features on13{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
        on13.pNext = &robustOn;
        on13.dynamicRendering = VK_TRUE;
        on13.synchronization2 = VK_TRUE;
        VkPhysicalDeviceFeatures2 on2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
        on2.pNext = &on13;
        on2.features = enable;

        std::vector<const char*> enabled = {VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME,
                                            VK_EXT_ROBUSTNESS_2_EXTENSION_NAME};
        // Optional: a device that cannot present is still accepted for offscreen work.
        if (has(VK_KHR_SWAPCHAIN_EXTENSION_NAME))
            enabled.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
        // glslang's HLSL output carries semantic names as decorate-string
        // decorations: these two extensions make them legal SPIR-V for Vulkan.
        for (const char* name :
             {"VK_GOOGLE_hlsl_functionality1", "VK_GOOGLE_decorate_string", "VK_GOOGLE_user_type"})
            if (has(name)) enabled.push_back(name);
        // Direct3D's input coverage under early depth testing holds only the
        // samples that passed it.
        if (features_.PostDepthCoverage)
            enabled.push_back(VK_EXT_POST_DEPTH_COVERAGE_EXTENSION_NAME);
        // A single queue takes all the work, from the ring and from UploadAndWait alike. That is
        // why each submission goes through queueLock_.
        float priority = 1.0f;
        VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        queueInfo.queueFamilyIndex = family;
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        // The features travel in the pNext chain, so pEnabledFeatures has to stay null; Vulkan
        // forbids giving both.
        info.pNext = &on2;
        info.queueCreateInfoCount = 1;
        info.pQueueCreateInfos = &queueInfo;
        info.enabledExtensionCount = (uint32_t)enabled.size();
        info.ppEnabledExtensionNames = enabled.data();
        VkResult result = vkCreateDevice(candidate, &info, nullptr, &device_);
        if (result != VK_SUCCESS) {
            // Tells the destructor that there is no device to wait for or take apart.
            device_ = VK_NULL_HANDLE;
            return ToHresult(result);
        }
        vkGetDeviceQueue(device_, family, 0, &queue_);
        vkGetPhysicalDeviceMemoryProperties(candidate, &memory_);
        VkPhysicalDevicePushDescriptorPropertiesKHR push{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR};
        VkPhysicalDeviceProperties2 props2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        props2.pNext = &push;
        vkGetPhysicalDeviceProperties2(candidate, &props2);
        maxPushDescriptors_ = push.maxPushDescriptors;
        CmdPushDescriptorSet = (PFN_vkCmdPushDescriptorSetKHR)vkGetDeviceProcAddr(
            device_, "vkCmdPushDescriptorSetKHR");

        VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        // Lets vkBeginCommandBuffer reset one slot's buffer on its own. Without this flag the
        // buffers could only be reset together with the pool.
        poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        poolInfo.queueFamilyIndex = family;
        result = vkCreateCommandPool(device_, &poolInfo, nullptr, &pool_);
        if (result != VK_SUCCESS) return ToHresult(result);
        for (Slot& slot : slots_) {
            VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
            alloc.commandPool = pool_;
            alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
            alloc.commandBufferCount = 1;
            result = vkAllocateCommandBuffers(device_, &alloc, &slot.Cmd);
            if (result != VK_SUCCESS) return ToHresult(result);
            // Created unsignalled. Begin waits on it only when the slot has a serial, so a slot
            // that was never submitted does not block.
            VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
            result = vkCreateFence(device_, &fenceInfo, nullptr, &slot.Fence);
            if (result != VK_SUCCESS) return ToHresult(result);
            // Each slot starts with its upload chunk, so that the first frames
            // in flight create no Vulkan object and allocate nothing.
            slot.Chunks.reserve(4);
            Chunk chunk;
            HRESULT hr = CreateChunk(kChunkSize, &chunk);
            if (FAILED(hr)) return hr;
            // Left out of extraChunkBytes_, which counts the chunks a slot holds beyond its first.
            slot.Chunks.push_back(chunk);
        }
        return S_OK;
    }
    // No device qualified. A missing GPU gets a code of its own, which the caller can tell apart
    // from a general failure.
    return kind == DeviceKind::Gpu ? DXGI_ERROR_UNSUPPORTED : E_FAIL;
}

// Teardown runs in dependency order: leave the live list, wait for the GPU, free what was queued,
// then the slots, the pool, the device and finally the instance.
Device::~Device() {
    {
        LiveDevices& live = Live();
        std::lock_guard lock(live.Lock);
        live.List.erase(std::remove(live.List.begin(), live.List.end(), this), live.List.end());
    }
    if (device_) {
        {
            // The wait covers every queue of the device, so no other thread may submit during it.
            std::lock_guard<std::mutex> lock(queueLock_);
            vkDeviceWaitIdle(device_);
        }
        completed_ = serial_;
        for (auto& item : pending_)
            FreeOne(item.Item);
        pending_.clear();
        for (const Chunk& chunk : capturedChunks_)
            DestroyChunk(chunk);
        ReleaseSpareUploads();
        for (Slot& slot : slots_) {
            // Releases the slot's large uploads and any surplus chunks. At least one chunk
            // survives this, which the loop below destroys.
            Recycle(slot);
            for (const Chunk& chunk : slot.Chunks)
                DestroyChunk(chunk);
            if (slot.Fence) vkDestroyFence(device_, slot.Fence, nullptr);
        }
        if (capturedFence_) vkDestroyFence(device_, capturedFence_, nullptr);
        // Frees the command buffers allocated from it too, both the slots' and the captured one.
        if (pool_) vkDestroyCommandPool(device_, pool_, nullptr);
        vkDestroyDevice(device_, nullptr);
    }
    if (instanceHeld_) ReleaseInstance();
}

// Returns the wanted format if it can be a depth-stencil attachment with optimal tiling, or if no
// fallback was given. The fallback is returned without being checked itself.
VkFormat Device::DepthStencilFormat(VkFormat wanted, VkFormat fallback) const {
    VkFormatProperties props;
    vkGetPhysicalDeviceFormatProperties(physical_, wanted, &props);
    if ((props.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) ||
        fallback == VK_FORMAT_UNDEFINED)
        return wanted;
    return fallback;
}

// Lists what the device lacks for multisampling; an empty string means nothing is missing. For 4
// samples with perSample, a device without standard locations and sample-rate shading gives
// "standard sample locations, sample-rate shading".
std::string Device::MultisampleGap(uint32_t samples, bool perSample) const {
    if (samples == 1) return "";
    if (samples != 4) return "a sample count other than 1 or 4";
    std::string gap;
    auto missing = [&](const char* what) {
        if (!gap.empty()) gap += ", ";
        gap += what;
    };
    if (!limits_.standardSampleLocations) missing("standard sample locations");
    if (!(limits_.framebufferColorSampleCounts & VK_SAMPLE_COUNT_4_BIT)) missing("4-sample colour");
    if (!(limits_.framebufferDepthSampleCounts & VK_SAMPLE_COUNT_4_BIT)) missing("4-sample depth");
    // The two shading modes depend on different features, so each call checks one of these two
    // lines and never both.
    if (perSample && !features_.SampleRateShading) missing("sample-rate shading");
    if (!perSample && !features_.PostDepthCoverage) missing("post-depth coverage");
    return gap;
}

// Asks whether the combination exists at all, then compares the request with its limits. samples
// is a single bit looked up in a mask: with sampleCounts of 5 (1 and 4 samples), 4 passes and 2
// does not.
bool Device::SupportsImage(VkFormat format, VkImageType type, VkImageUsageFlags usage,
                           VkImageCreateFlags flags, VkExtent3D extent, uint32_t mips,
                           uint32_t layers, VkSampleCountFlagBits samples) const {
    VkImageFormatProperties props;
    if (vkGetPhysicalDeviceImageFormatProperties(physical_, format, type, VK_IMAGE_TILING_OPTIMAL,
                                                 usage, flags, &props) != VK_SUCCESS)
        return false;
    return extent.width <= props.maxExtent.width && extent.height <= props.maxExtent.height &&
           extent.depth <= props.maxExtent.depth && mips <= props.maxMipLevels &&
           layers <= props.maxArrayLayers && (props.sampleCounts & samples) != 0;
}

// Picks the first type in the driver's order that the resource allows and that has all the wanted
// properties. memoryTypeBits of 6, for example, allows types 1 and 2. UINT32_MAX means none fits.
uint32_t Device::MemoryType(const VkMemoryRequirements& req, bool hostVisible) const {
    // Coherent memory is required for host access because the mapped writes and reads here do no
    // flushing or invalidating.
    VkMemoryPropertyFlags want =
        hostVisible ? (VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)
                    : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    for (uint32_t i = 0; i < memory_.memoryTypeCount; ++i)
        if ((req.memoryTypeBits & (1u << i)) &&
            (memory_.memoryTypes[i].propertyFlags & want) == want)
            return i;
    // Device-local is a preference, so any allowed type will do in its absence. Host-visible is a
    // requirement and gets no such second pass.
    if (!hostVisible)
        for (uint32_t i = 0; i < memory_.memoryTypeCount; ++i)
            if (req.memoryTypeBits & (1u << i)) return i;
    return UINT32_MAX;
}

namespace {

// Faults in the pages of a fresh range at once, without writing them.
void Populate(void* data, size_t bytes) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start, so the range shrinks to the whole pages inside it. With
    // 4096-byte pages, 10000 bytes at address 5000 give first 8192 and last 12288: one page.
    const uintptr_t first = (uintptr_t(data) + page - 1) / page * page;
    const uintptr_t last = (uintptr_t(data) + bytes) / page * page;
#if defined(MADV_POPULATE_WRITE)
    // A range without a whole page, or a kernel that refuses the request, falls through to the
    // memset, which faults the pages in by writing them.
    if (last > first &&
        madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0)
        return;
#endif
    (void)first;
    (void)last;
    std::memset(data, 0, bytes); // the contents are undefined until written
}

} // namespace

// Applies to a CPU device, whose device-local memory is ordinary host memory. The type is worked
// out again as AllocateMemory does with hostVisible false, so the memory must come from there, and
// it must not be mapped at the time.
void Device::TouchDeviceMemory(VkDeviceMemory memory, const VkMemoryRequirements& req) {
    const uint32_t type = MemoryType(req, false);
    if (!cpu_ || type == UINT32_MAX ||
        !(memory_.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
        return;
    void* mapped = nullptr;
    // A failed mapping is not reported: the pages are then faulted in when they are first used.
    if (vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) return;
    Populate(mapped, size_t(req.size));
    vkUnmapMemory(device_, memory);
}

// Allocates from the matching type, updates the live totals and maps the whole range if asked. For
// memory that is not host-visible, *mapped becomes null. If mapping fails, the allocation and its
// counts are undone.
HRESULT Device::AllocateMemory(const VkMemoryRequirements& req, bool hostVisible,
                               VkDeviceMemory* memory, void** mapped) {
    const uint32_t type = MemoryType(req, hostVisible);
    if (type == UINT32_MAX) return E_OUTOFMEMORY;
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.allocationSize = req.size;
    info.memoryTypeIndex = type;
    VkResult result = vkAllocateMemory(device_, &info, nullptr, memory);
    if (result != VK_SUCCESS) return ToHresult(result);
    ++createdObjects_;
    {
        // Locked because UploadAndWait allocates and frees on other threads. The scope ends before
        // the mapping, as the failure path calls FreeMemory, which takes the same lock.
        std::lock_guard<std::mutex> lock(memoryLock_);
        ++live_.Allocations;
        live_.Bytes += req.size;
        // Keeps the highest total seen: live bytes of 10, 30 and then 20 leave a peak of 30.
        live_.PeakBytes = std::max(live_.PeakBytes, live_.Bytes);
    }
    if (mapped) {
        *mapped = nullptr;
        if (hostVisible) {
            result = vkMapMemory(device_, *memory, 0, VK_WHOLE_SIZE, 0, mapped);
            if (result != VK_SUCCESS) {
                FreeMemory(*memory, req.size);
                *memory = VK_NULL_HANDLE;
                return ToHresult(result);
            }
        }
    }
    return S_OK;
}

// bytes must be the size that was allocated, not the size of the buffer asked for, or the live
// total drifts. A null handle does nothing, and freeing mapped memory also unmaps it.
void Device::FreeMemory(VkDeviceMemory memory, VkDeviceSize bytes) {
    if (!memory) return;
    vkFreeMemory(device_, memory, nullptr);
    std::lock_guard<std::mutex> lock(memoryLock_);
    --live_.Allocations;
    live_.Bytes -= bytes;
}

// Makes a transfer source that stays mapped for its whole life. Size is what uploads may use;
// MemoryBytes is what the allocation really took and is what the counters work with.
HRESULT Device::CreateChunk(VkDeviceSize size, Chunk* chunk) {
    chunk->Size = size;
    return CreateBuffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true, &chunk->Buffer,
                        &chunk->Memory, (void**)&chunk->Data, &chunk->MemoryBytes);
}

// Creates a buffer bound to memory of its own, or leaves nothing behind on failure. *bytes gets
// the allocated size, which can exceed the size asked for and is the one to pass on when the
// memory is freed.
HRESULT Device::CreateBuffer(VkDeviceSize size, VkBufferUsageFlags usage, bool hostVisible,
                             VkBuffer* buffer, VkDeviceMemory* memory, void** mapped,
                             VkDeviceSize* bytes) {
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkResult result = vkCreateBuffer(device_, &info, nullptr, buffer);
    if (result != VK_SUCCESS) return ToHresult(result);
    ++createdObjects_;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device_, *buffer, &req);
    HRESULT hr = AllocateMemory(req, hostVisible, memory, mapped);
    if (FAILED(hr)) {
        vkDestroyBuffer(device_, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        return hr;
    }
    vkBindBufferMemory(device_, *buffer, *memory, 0);
    if (bytes) *bytes = req.size;
    return S_OK;
}

void Device::DestroyChunk(const Chunk& chunk) {
    if (chunk.Buffer) vkDestroyBuffer(device_, chunk.Buffer, nullptr);
    FreeMemory(chunk.Memory, chunk.MemoryBytes);
}

// Frees at once, so the caller must know that the GPU is done with the object. It leaves
// pendingBytes_ alone; Reclaim adjusts that for items taken from the queue.
void Device::FreeOne(const Garbage& g) {
    switch (g.What) {
    case Garbage::Buffer:
        vkDestroyBuffer(device_, (VkBuffer)g.Handle, nullptr);
        break;
    case Garbage::Image:
        vkDestroyImage(device_, (VkImage)g.Handle, nullptr);
        break;
    case Garbage::ImageView:
        vkDestroyImageView(device_, (VkImageView)g.Handle, nullptr);
        break;
    case Garbage::Memory:
        FreeMemory((VkDeviceMemory)g.Handle, g.Bytes);
        break;
    case Garbage::Pipeline:
        vkDestroyPipeline(device_, (VkPipeline)g.Handle, nullptr);
        break;
    case Garbage::Swapchain:
        vkDestroySwapchainKHR(device_, (VkSwapchainKHR)g.Handle, nullptr);
        break;
    case Garbage::Semaphore:
        vkDestroySemaphore(device_, (VkSemaphore)g.Handle, nullptr);
        break;
    }
}

// Frees an object now if the GPU has finished with it, and otherwise queues it under the serial of
// its last use for Reclaim.
void Device::Destroy(Garbage::Kind what, uint64_t handle, uint64_t lastUse, VkDeviceSize bytes) {
    const Garbage item{what, handle, bytes};
    // Never used: freed now, without the recording state (this may be a
    // thread that created an object and failed to finish it).
    if (lastUse == 0) {
        FreeOne(item);
        return;
    }
    // When nothing is being recorded, serial_ belongs to work that has not begun, so the last use
    // is at most the one before it. With serial_ at 7, a lastUse of 7 stays 7 while recording and
    // becomes 6 otherwise.
    const uint64_t last = std::min(lastUse, recording_ ? serial_ : serial_ - 1);
    if (last == 0 || last <= CompletedSerial()) {
        FreeOne(item);
        return;
    }
    pending_.push_back({last, item});
    // Memory is the one kind with a size that matters here. Reclaim takes the same amount off when
    // it frees the item.
    if (what == Garbage::Memory) pendingBytes_ += bytes;
}

void Device::Reclaim() {
    // Saves polling the fences when nothing is waiting.
    if (pending_.empty() && bigUploadBytes_ == 0) return;
    const uint64_t done = CompletedSerial();
    size_t kept = 0;
    for (size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i].Serial <= done) {
            if (pending_[i].Item.What == Garbage::Memory) pendingBytes_ -= pending_[i].Item.Bytes;
            FreeOne(pending_[i].Item);
        } else {
            // Survivors move down in place and keep their order; kept never passes i, so no unread
            // entry is overwritten. With serials 3, 5, 4 and done at 4, the 5 moves to index 0 and
            // the list shrinks to one.
            pending_[kept++] = pending_[i];
        }
    }
    pending_.resize(kept);
    // A frame being captured keeps its uploads: it is submitted again later.
    if (capturing_) return;
    // Large uploads go as soon as their submission is done, without waiting for the slot's next
    // turn. Serial 0 marks a slot that is being recorded or was never submitted, which must keep
    // its uploads.
    for (Slot& slot : slots_)
        if (slot.Serial != 0 && slot.Serial <= done) ReleaseBigUploads(slot);
}

void Device::ReleaseSpareUploads() {
    std::vector<Chunk> spare;
    {
        std::lock_guard<std::mutex> lock(spareLock_);
        if (spareUploads_.empty()) return;
        // The list is emptied under the lock and destroyed after it, so threads in UploadAndWait
        // do not wait for the driver to free memory.
        spare.swap(spareUploads_);
    }
    for (const Chunk& chunk : spare)
        DestroyChunk(chunk);
}

// Removes chunks from the back until keep are left. The GPU must be done with them.
void Device::TrimChunks(Slot& slot, size_t keep) {
    while (slot.Chunks.size() > keep) {
        // The first chunk was never added to the counter. Going from 3 chunks to 1 subtracts two
        // sizes.
        if (slot.Chunks.size() > 1) extraChunkBytes_ -= slot.Chunks.back().MemoryBytes;
        DestroyChunk(slot.Chunks.back());
        slot.Chunks.pop_back();
    }
}

// The GPU must have finished the slot's commands, since they read from these buffers.
void Device::ReleaseBigUploads(Slot& slot) {
    for (const Chunk& chunk : slot.BigUploads) {
        bigUploadBytes_ -= chunk.MemoryBytes;
        DestroyChunk(chunk);
    }
    slot.BigUploads.clear();
}

// Called after a transfer of this many bytes was recorded. It submits once enough has gathered,
// frees what is finished, and then blocks while the memory waiting to be freed is over the budget.
void Device::AfterTransfer(VkDeviceSize bytes) {
    batchWork_ += bytes;
    if (recording_ && batchWork_ >= kBatchBytes) Submit();
    Reclaim();
    // Each pass waits for the oldest holder alone, so the CPU blocks no longer than it takes to
    // get under the budget. The loop ends there, on an error, or when a pass frees nothing.
    while (WaitingBytes() > stagingBudget_) {
        // The oldest submission that holds waiting memory.
        uint64_t oldest = UINT64_MAX;
        for (const Pending& p : pending_)
            oldest = std::min(oldest, p.Serial);
        // A slot holds reclaimable memory if it has large uploads or chunks beyond its first.
        for (const Slot& slot : slots_)
            if ((!slot.BigUploads.empty() || slot.Chunks.size() > 1) && slot.Serial != 0)
                oldest = std::min(oldest, slot.Serial);
        if (oldest == UINT64_MAX) {
            // Only the commands being recorded hold it: submit them.
            if (!recording_ || FAILED(Submit())) return;
            // The submission gave the slot a serial, so the next pass finds it as a holder.
            continue;
        }
        const VkDeviceSize before = WaitingBytes();
        if (FAILED(WaitSerial(oldest))) return;
        Reclaim();
        // Idle slots give back the arena chunks a load added (frames keep
        // theirs: this runs only under the budget's pressure).
        const uint64_t done = CompletedSerial();
        for (Slot& slot : slots_)
            if (slot.Serial != 0 && slot.Serial <= done && !capturing_) TrimChunks(slot, 1);
        if (WaitingBytes() == before) return; // held for a frame being captured
    }
}

// Sends off a large load before a frame's drawing joins the same command buffer. Below the
// threshold the transfers stay with the frame; batchWork_ goes back to 0 at the next Begin.
void Device::SubmitLoadWorkBeforeRendering() {
    if (recording_ && batchWork_ >= kFrameWorkBytes) Submit();
}

void Device::FullBarrier(VkCommandBuffer cmd) {
    Barrier(cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
            VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
}

// Returns the open command buffer, ready for commands such as copies. The callback comes before
// the barrier because Vulkan does not allow a barrier like this inside dynamic rendering.
VkCommandBuffer Device::OutsideRendering() {
    VkCommandBuffer cmd = Recording();
    if (beforeEnd_) beforeEnd_(beforeEndUser_);
    FullBarrier(cmd);
    return cmd;
}

// Polls the fences without blocking. One queue signals its fences in submission order, so the
// highest signalled serial covers all earlier ones: from 5, slots at 8 (busy), 6 and 7 (done) give
// 7.
uint64_t Device::CompletedSerial() {
    for (Slot& slot : slots_)
        if (slot.Serial > completed_ && vkGetFenceStatus(device_, slot.Fence) == VK_SUCCESS)
            completed_ = slot.Serial;
    return completed_;
}

// Makes the slot's upload memory free to use again. Its last commands must have completed, or new
// uploads would overwrite data the GPU is still reading.
void Device::Recycle(Slot& slot) {
    // The arena keeps the chunks its last commands used (at least one), so
    // that steady frames allocate nothing while a load's extra chunks go.
    TrimChunks(slot, std::max<size_t>(1, slot.ChunkIndex + 1));
    // Read by the line above before it is cleared: an index of 2 means chunks 0 to 2 were used and
    // three are kept.
    slot.ChunkIndex = 0;
    slot.ChunkOffset = 0;
    ReleaseBigUploads(slot);
}

// Opens the current slot for recording. Waiting for its previous submission is what limits how far
// the CPU can run ahead of the GPU.
void Device::Begin() {
    Slot& slot = slots_[current_];
    if (slot.Serial != 0) {
        vkWaitForFences(device_, 1, &slot.Fence, VK_TRUE, UINT64_MAX);
        // A fence has to be unsignalled when it is handed to the next submission.
        vkResetFences(device_, 1, &slot.Fence);
        if (slot.Serial > completed_) completed_ = slot.Serial;
        // Keeps CompletedSerial and Reclaim from treating the slot as submitted work while it is
        // being recorded.
        slot.Serial = 0;
    }
    Recycle(slot);
    Reclaim();
    ReleaseSpareUploads();
    batchWork_ = 0;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    // A captured frame is submitted again later, which the one-time flag would forbid.
    begin.flags = capturing_ ? 0 : VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(slot.Cmd, &begin);
    // Set before the callback, so that a call to Recording from inside it returns this buffer
    // instead of beginning again.
    recording_ = true;
    // Orders this buffer after everything submitted before it.
    Barrier(slot.Cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
            VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
    if (afterBegin_) afterBegin_(afterBeginUser_);
}

// The way to get a command buffer: the first call after a submission begins one, and later calls
// return the same.
VkCommandBuffer Device::Recording() {
    if (!recording_) {
        if (captureRequested_) {
            captureRequested_ = false;
            // Must be set before Begin, which picks the buffer's usage flags from it.
            capturing_ = true;
        }
        Begin();
    }
    return slots_[current_].Cmd;
}

// Ends the open command buffer, queues it with the slot's fence and moves to the next slot. It
// does not wait for the GPU. With nothing recorded it does nothing, unless a semaphore is given.
HRESULT Device::Submit(VkSemaphore wait, VkPipelineStageFlags2 waitStage, VkSemaphore signal) {
    ReleaseSpareUploads();
    if (!recording_) {
        if (!wait && !signal) return S_OK;
        // A semaphore still has to be waited on or signalled, so an otherwise empty buffer is
        // recorded to carry it.
        Recording();
    }
    Slot& slot = slots_[current_];
    // Called while recording_ is still true, so the callback can add its last commands to this
    // buffer.
    if (beforeEnd_) beforeEnd_(beforeEndUser_);
    // Makes every write visible to the host (Map) and to later submissions.
    Barrier(slot.Cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT,
            VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_HOST_READ_BIT);
    vkEndCommandBuffer(slot.Cmd);
    recording_ = false;

    VkCommandBufferSubmitInfo cmdInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
    cmdInfo.commandBuffer = slot.Cmd;
    VkSemaphoreSubmitInfo waitInfo{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    waitInfo.semaphore = wait;
    waitInfo.stageMask = waitStage;
    VkSemaphoreSubmitInfo signalInfo{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    signalInfo.semaphore = signal;
    signalInfo.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    submit.commandBufferInfoCount = 1;
    submit.pCommandBufferInfos = &cmdInfo;
    // A count of 0 makes Vulkan ignore the array, so a null semaphore is never read.
    submit.waitSemaphoreInfoCount = wait ? 1 : 0;
    submit.pWaitSemaphoreInfos = &waitInfo;
    submit.signalSemaphoreInfoCount = signal ? 1 : 0;
    submit.pSignalSemaphoreInfos = &signalInfo;
    VkResult result = VK_SUCCESS;
    {
        // Vulkan requires one thread at a time on a queue, and UploadAndWait submits to it from
        // other threads.
        std::lock_guard<std::mutex> lock(queueLock_);
        result = vkQueueSubmit2(queue_, 1, &submit, slot.Fence);
    }
    // While a buffer is recorded, serial_ is already its number, and objects it uses are tagged
    // with that. At 12, the slot gets 12 and the next buffer will be 13.
    slot.Serial = serial_;
    ++serial_;
    current_ = (current_ + 1) % kSlots;
    // ToHresult would turn a lost device into E_FAIL, so it is caught first.
    if (result != VK_SUCCESS)
        return result == VK_ERROR_DEVICE_LOST ? DXGI_ERROR_DEVICE_REMOVED : ToHresult(result);
    return S_OK;
}

// Submitting first keeps earlier work out of the capture. The next call to Recording then starts
// the captured buffer.
void Device::RequestFrameCapture() {
    Submit();
    captureRequested_ = true;
}

// Call it after the frame's Submit, since it takes the slot before the current one. It does
// nothing unless a capture is running.
void Device::MarkFrameEnd() {
    if (!capturing_) return;
    capturing_ = false;
    // The frame's last command buffer is the slot just submitted: take it
    // (and the upload memory it reads) out of the ring.
    unsigned last = (current_ + kSlots - 1) % kSlots;
    // kSlots was added before subtracting because the index is unsigned. With 3 slots and current_
    // at 0, (0 + 3 - 1) % 3 gives 2.
    Slot& slot = slots_[last];
    // The buffer must be idle before it can be submitted again.
    vkWaitForFences(device_, 1, &slot.Fence, VK_TRUE, UINT64_MAX);
    if (captured_) vkFreeCommandBuffers(device_, pool_, 1, &captured_);
    captured_ = slot.Cmd;
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = pool_;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    // The slot gets a fresh buffer and stays in the ring. Its fence is still signalled, so its
    // next Begin passes the wait at once.
    vkAllocateCommandBuffers(device_, &alloc, &slot.Cmd);
    // Keep the arena chunks the captured commands read from.
    for (size_t i = 0; i < slot.Chunks.size(); ++i) {
        // Captured chunks leave the counters because no slot will give them back. They live until
        // the device is destroyed.
        if (i > 0) extraChunkBytes_ -= slot.Chunks[i].MemoryBytes;
        capturedChunks_.push_back(slot.Chunks[i]);
    }
    for (const Chunk& chunk : slot.BigUploads) {
        bigUploadBytes_ -= chunk.MemoryBytes;
        capturedChunks_.push_back(chunk);
    }
    // The slot is left with no chunk, and Upload creates a new first one when it next needs it.
    slot.Chunks.clear();
    slot.BigUploads.clear();
    slot.ChunkIndex = 0;
    slot.ChunkOffset = 0;
    if (!capturedFence_) {
        VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        vkCreateFence(device_, &fenceInfo, nullptr, &capturedFence_);
    }
}

// Runs the captured commands again, one run at a time. E_FAIL means nothing was captured, and
// times of 0 just submits what is being recorded.
HRESULT Device::ResubmitCapturedFrame(unsigned times) {
    if (!captured_) return E_FAIL;
    // Work recorded so far goes first, so the repeated frames follow it on the queue.
    HRESULT hr = Submit();
    if (FAILED(hr)) return hr;
    for (unsigned i = 0; i < times; ++i) {
        VkCommandBufferSubmitInfo cmdInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
        cmdInfo.commandBuffer = captured_;
        VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
        submit.commandBufferInfoCount = 1;
        submit.pCommandBufferInfos = &cmdInfo;
        vkResetFences(device_, 1, &capturedFence_);
        VkResult result = VK_SUCCESS;
        {
            std::lock_guard<std::mutex> lock(queueLock_);
            result = vkQueueSubmit2(queue_, 1, &submit, capturedFence_);
        }
        if (result != VK_SUCCESS) return ToHresult(result);
        // The buffer was not begun for simultaneous use, so one run has to end before the next is
        // queued.
        vkWaitForFences(device_, 1, &capturedFence_, VK_TRUE, UINT64_MAX);
    }
    return S_OK;
}

// Blocks until the given submission is done. Serial 0 means never used and returns at once.
HRESULT Device::WaitSerial(uint64_t serial) {
    if (serial == 0) return S_OK;
    // Commands still being recorded would never complete, so they are submitted before the wait.
    if (recording_ && serial >= serial_) {
        HRESULT hr = Submit();
        if (FAILED(hr)) return hr;
    }
    if (serial <= CompletedSerial()) return S_OK;
    for (Slot& slot : slots_)
        if (slot.Serial == serial) {
            vkWaitForFences(device_, 1, &slot.Fence, VK_TRUE, UINT64_MAX);
            CompletedSerial();
            return S_OK;
        }
    // A slot is reused only after its fence: the serial has completed.
    return S_OK;
}

HRESULT Device::WaitIdle() {
    HRESULT hr = Submit();
    if (FAILED(hr)) return hr;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        // Waits for the whole queue, which includes work other threads submitted through
        // UploadAndWait.
        vkQueueWaitIdle(queue_);
    }
    CompletedSerial();
    return S_OK;
}

// Hands out mapped space that the open command buffer can copy from. The caller fills it before
// that buffer is submitted, and it is reused once the slot comes round again.
HRESULT Device::Upload(VkDeviceSize size, VkDeviceSize alignment, UploadSpan* span) {
    Recording();
    Slot& slot = slots_[current_];
    // The offset must be a multiple of both alignments, and the wanted one may not be a power of
    // two: 12 and 16 would give 48. An alignment of 0 is raised to 1, or the division below would
    // be by zero.
    alignment = std::lcm(std::max<VkDeviceSize>(alignment, 1), kUploadAlignment);
    // Exactly 2 MiB still goes into the arena. Since nothing larger gets past here, a fresh chunk
    // fits any request and the loop below is sure to end.
    if (size > kChunkSize / 2) {
        Chunk big;
        HRESULT hr = CreateChunk(size, &big);
        if (FAILED(hr)) return hr;
        slot.BigUploads.push_back(big);
        bigUploadBytes_ += big.MemoryBytes;
        *span = {big.Buffer, 0, big.Data};
        return S_OK;
    }
    for (;;) {
        // All chunks are used up, or the slot has none after a capture.
        if (slot.ChunkIndex == slot.Chunks.size()) {
            Chunk chunk;
            HRESULT hr = CreateChunk(kChunkSize, &chunk);
            if (FAILED(hr)) return hr;
            if (!slot.Chunks.empty()) extraChunkBytes_ += chunk.MemoryBytes;
            slot.Chunks.push_back(chunk);
            slot.ChunkOffset = 0;
        }
        Chunk& chunk = slot.Chunks[slot.ChunkIndex];
        // Rounds up by division, which works for any alignment: offset 100 with alignment 48 gives
        // 144.
        VkDeviceSize offset = (slot.ChunkOffset + alignment - 1) / alignment * alignment;
        if (offset + size <= chunk.Size) {
            slot.ChunkOffset = offset + size;
            *span = {chunk.Buffer, offset, chunk.Data + offset};
            return S_OK;
        }
        // The rest of this chunk stays unused until the slot is recycled, because later uploads
        // start from the next one.
        ++slot.ChunkIndex;
        slot.ChunkOffset = 0;
    }
}

// Lets a thread other than the recording one copy data to the GPU and return when the copy is
// done. fill writes the staging memory, then record adds the commands that read it.
HRESULT Device::UploadAndWait(VkDeviceSize bytes, const std::function<void(uint8_t*)>& fill,
                              const std::function<void(VkCommandBuffer, VkBuffer)>& record) {
    Chunk staging;
    {
        // The smallest spare that fits without wasting half of itself.
        std::lock_guard<std::mutex> lock(spareLock_);
        // For 3 MiB, a spare of 8 is too wasteful (half of it is 4), while 6 and 4 both qualify
        // and the 4 is taken.
        auto best = spareUploads_.end();
        for (auto it = spareUploads_.begin(); it != spareUploads_.end(); ++it)
            if (it->Size >= bytes && it->Size / 2 <= bytes &&
                (best == spareUploads_.end() || it->Size < best->Size))
                best = it;
        if (best != spareUploads_.end()) {
            // Taken out of the list under the lock, the chunk belongs to this call alone while it
            // is filled and read.
            staging = *best;
            spareUploads_.erase(best);
        }
    }
    if (!staging.Buffer) {
        // Vulkan does not allow a buffer of size 0.
        HRESULT hr = CreateChunk(std::max<VkDeviceSize>(bytes, 1), &staging);
        if (FAILED(hr)) return hr;
    }
    fill(staging.Data);

    // A pool, a command buffer and a fence of its own: those of the ring
    // belong to the thread that records.
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = queueFamily_;
    VkResult result = vkCreateCommandPool(device_, &poolInfo, nullptr, &pool);
    // Each step runs only if the one before succeeded. A failure falls through to the shared
    // cleanup, which skips the handles that were never made.
    if (result == VK_SUCCESS) {
        VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        alloc.commandPool = pool;
        alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        alloc.commandBufferCount = 1;
        result = vkAllocateCommandBuffers(device_, &alloc, &cmd);
    }
    if (result == VK_SUCCESS) {
        VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        result = vkCreateFence(device_, &fenceInfo, nullptr, &fence);
    }
    if (result == VK_SUCCESS) {
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(cmd, &begin);
        record(cmd, staging.Buffer);
        vkEndCommandBuffer(cmd);
        VkCommandBufferSubmitInfo cmdInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
        cmdInfo.commandBuffer = cmd;
        VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
        submit.commandBufferInfoCount = 1;
        submit.pCommandBufferInfos = &cmdInfo;
        {
            // Held for the submission but not for the wait, so the recording thread can go on
            // submitting meanwhile.
            std::lock_guard<std::mutex> lock(queueLock_);
            result = vkQueueSubmit2(queue_, 1, &submit, fence);
        }
        if (result == VK_SUCCESS) result = vkWaitForFences(device_, 1, &fence, VK_TRUE, UINT64_MAX);
    }
    if (fence) vkDestroyFence(device_, fence, nullptr);
    // Frees the command buffer with it.
    if (pool) vkDestroyCommandPool(device_, pool, nullptr);
    {
        std::lock_guard<std::mutex> lock(spareLock_);
        // Up to kSpareUploads chunks are kept for the next call. Begin and Submit empty the list
        // through ReleaseSpareUploads, so spares last only until the recording thread's next
        // submission.
        if (spareUploads_.size() < kSpareUploads) {
            spareUploads_.push_back(staging);
            // The list owns the chunk now; clearing the local copy keeps the line below from
            // destroying it.
            staging = Chunk{};
        }
    }
    if (staging.Buffer) DestroyChunk(staging);
    if (result == VK_ERROR_DEVICE_LOST) return DXGI_ERROR_DEVICE_REMOVED;
    return result == VK_SUCCESS ? S_OK : ToHresult(result);
}

} // namespace zvk
