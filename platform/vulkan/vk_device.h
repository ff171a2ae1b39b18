// The Vulkan instance and device behind a Direct3D 11 device: memory, the
// ring of command buffers the immediate context records into, the upload
// arena, and destruction deferred until the GPU is done with an object.
#pragma once

#include "platform/vulkan/vk_common.h"

#include <cstdint>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

namespace zvk {

// Process-wide: the Vulkan instance exists while at least one device does.
unsigned ValidationMessageCount();

// Loads the drivers' libraries the Vulkan loader finds, and keeps them, with
// no instance, device or driver thread made: a process that forks workers
// calls it first, so that each worker finds them loaded and relocated
// rather than loading them again.
void LoadDrivers();

enum class DeviceKind { Gpu, Cpu };

struct DeviceFeatures {
    bool GeometryShader = false; // adjacency topologies without a geometry shader
    bool DepthClamp = false;
    bool FillModeNonSolid = false;
    bool DepthBiasClamp = false;
    bool SampleRateShading = false;
    bool PostDepthCoverage = false; // VK_EXT_post_depth_coverage is enabled
};

// Destroyed once the submission that last used it has finished.
struct Garbage {
    enum Kind : uint32_t { Buffer, Image, ImageView, Memory, Pipeline, Swapchain, Semaphore };
    Kind What;
    uint64_t Handle;
    VkDeviceSize Bytes = 0; // memory: the size of the allocation
};

// Device memory allocated now (all of it, the upload arena included), and
// the most allocated at once since the device was made or the peak reset.
struct MemoryTotals {
    uint64_t Allocations = 0;
    uint64_t Bytes = 0;
    uint64_t PeakBytes = 0;
};

// Serial for Destroy: the object may be used by anything recorded so far.
constexpr uint64_t kAnyUse = UINT64_MAX;

struct UploadSpan {
    VkBuffer Buffer = VK_NULL_HANDLE;
    VkDeviceSize Offset = 0;
    uint8_t* Data = nullptr;
};

// Offsets of buffer data for copies and uploads are multiples of this.
constexpr VkDeviceSize kUploadAlignment = 16;
// The offset alignment of a buffer-image copy of texels (or blocks) of the
// given size: a multiple of the texel size too, which 12-byte texels are not
// at 16.
inline VkDeviceSize CopyAlignment(uint32_t texelBytes) {
    return std::lcm(kUploadAlignment, VkDeviceSize(texelBytes ? texelBytes : 1));
}

class Device {
  public:
    // Creates a device of the given kind; E_FAIL (or DXGI_ERROR_UNSUPPORTED)
    // when the machine has none.
    static HRESULT Create(DeviceKind kind, std::unique_ptr<Device>* out);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    VkInstance Instance() const;
    VkPhysicalDevice Physical() const { return physical_; }
    VkDevice Handle() const { return device_; }
    VkQueue Queue() const { return queue_; }
    // Held around every use of the queue: textures created on other
    // threads submit their uploads to it too.
    std::mutex& QueueLock() { return queueLock_; }
    uint32_t QueueFamily() const { return queueFamily_; }
    const std::string& Name() const { return name_; }
    const DeviceFeatures& Features() const { return features_; }
    const VkPhysicalDeviceLimits& Limits() const { return limits_; }
    uint32_t PushDescriptorLimit() const { return maxPushDescriptors_; }
    VkFormat DepthStencilFormat(VkFormat wanted, VkFormat fallback) const;
    bool SupportsImage(VkFormat format, VkImageType type, VkImageUsageFlags usage,
                       VkImageCreateFlags flags, VkExtent3D extent, uint32_t mips, uint32_t layers,
                       VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) const;

    // What 4-sample rendering at Direct3D's standard positions lacks here
    // ("" when nothing): standard sample locations, 4-sample colour and
    // depth targets, post-depth coverage (for per-pixel shading) and
    // sample-rate shading (perSample).
    std::string MultisampleGap(uint32_t samples, bool perSample) const;

    PFN_vkCmdPushDescriptorSetKHR CmdPushDescriptorSet = nullptr;

    // Memory: one allocation per resource (of req.size bytes). hostVisible
    // asks for mappable (coherent) memory; the result is mapped then. Any
    // thread may allocate and free; the totals are kept under a lock.
    HRESULT AllocateMemory(const VkMemoryRequirements& req, bool hostVisible,
                           VkDeviceMemory* memory, void** mapped);
    // On a CPU device, whose device memory is host memory: faults in the
    // pages of an allocation on the calling thread, so that the queue's one
    // thread does not fault them in while it copies. Elsewhere nothing.
    void TouchDeviceMemory(VkDeviceMemory memory, const VkMemoryRequirements& req);
    // bytes (optional) receives the size of the buffer's memory.
    HRESULT CreateBuffer(VkDeviceSize size, VkBufferUsageFlags usage, bool hostVisible,
                         VkBuffer* buffer, VkDeviceMemory* memory, void** mapped,
                         VkDeviceSize* bytes = nullptr);
    MemoryTotals LiveMemory() const {
        std::lock_guard<std::mutex> lock(memoryLock_);
        return live_;
    }
    void ResetMemoryPeak() {
        std::lock_guard<std::mutex> lock(memoryLock_);
        live_.PeakBytes = live_.Bytes;
    }

    // For any thread but the one that records: bytes of staging memory
    // that fill writes, then commands of their own that record copies from
    // it, submitted and waited for here. Whatever is submitted later runs
    // after them; nothing of the commands being recorded is touched.
    HRESULT UploadAndWait(VkDeviceSize bytes, const std::function<void(uint8_t*)>& fill,
                          const std::function<void(VkCommandBuffer, VkBuffer)>& record);

    // Commands. Recording() begins the current command buffer on demand.
    VkCommandBuffer Recording();
    bool IsRecording() const { return recording_; }
    // The current command buffer outside any rendering, after a full barrier:
    // ready for copies and clears ordered after everything recorded before.
    VkCommandBuffer OutsideRendering();
    static void FullBarrier(VkCommandBuffer cmd);
    // The serial of the commands being recorded now; completed serials are
    // below CompletedSerial().
    uint64_t CurrentSerial() const { return serial_; }
    uint64_t CompletedSerial();
    // Ends and submits the current commands (if any). wait / signal are
    // optional semaphores for presentation.
    HRESULT Submit(VkSemaphore wait = VK_NULL_HANDLE,
                   VkPipelineStageFlags2 waitStage = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                   VkSemaphore signal = VK_NULL_HANDLE);
    // Waits until the commands of the given serial have run (submitting
    // them first when they are still being recorded).
    HRESULT WaitSerial(uint64_t serial);
    HRESULT WaitIdle();
    // The state tracker's way to end its dynamic rendering: called before
    // transfer commands and before the command buffer ends.
    void SetCloseRenderingHook(void (*hook)(void*), void* user) {
        beforeEnd_ = hook;
        beforeEndUser_ = user;
    }
    // Called right after a new command buffer begins.
    void SetAfterBeginHook(void (*hook)(void*), void* user) {
        afterBegin_ = hook;
        afterBeginUser_ = user;
    }

    // Host-visible bytes valid for the commands being recorded, at an offset
    // that is a multiple of both alignment and kUploadAlignment.
    HRESULT Upload(VkDeviceSize size, VkDeviceSize alignment, UploadSpan* span);

    // Called after each transfer or clear of resource contents, where
    // nothing holds the command buffer, with the bytes the GPU writes there
    // (load work in the commands being recorded): a batch of load work past
    // kBatchBytes is submitted, and while memory held for the GPU (released
    // and not yet given back, large uploads, the arena's extra chunks)
    // exceeds the staging budget, the oldest of that work is waited for and
    // freed. So a load needs its live resources plus about that budget,
    // whatever its number of textures.
    void AfterTransfer(VkDeviceSize bytes);
    // Tests: another budget than kStagingBudget.
    void SetStagingBudget(VkDeviceSize bytes) { stagingBudget_ = bytes; }
    // Before rendering starts in the commands being recorded: load work
    // recorded so far goes into a submission of its own, so that the first
    // frame after a load carries none of it.
    void SubmitLoadWorkBeforeRendering();
    static constexpr VkDeviceSize kBatchBytes = 64u << 20;
    static constexpr VkDeviceSize kStagingBudget = 128u << 20;
    // More than a frame's own transfers (its constant buffers) ever are.
    static constexpr VkDeviceSize kFrameWorkBytes = 1u << 20;

    // Destroys the object (frees the memory of bytes) once the submission
    // with the serial lastUse has run: now when it has, or when it was never
    // used (0). kAnyUse: whatever has been recorded or submitted so far.
    void Destroy(Garbage::Kind what, uint64_t handle, uint64_t lastUse, VkDeviceSize bytes);
    template <class T>
    void Destroy(Garbage::Kind what, T handle, uint64_t lastUse = kAnyUse, VkDeviceSize bytes = 0) {
        if (handle != VK_NULL_HANDLE) Destroy(what, (uint64_t)handle, lastUse, bytes);
    }
    // Frees what the GPU has finished with: released objects and the large
    // uploads of completed submissions.
    void Reclaim();

    // Records the commands of the next submitted frame so that it can be
    // submitted again unchanged (benchmarks). Costs nothing when unused.
    // Work recorded so far is submitted first: the capture starts clean.
    void RequestFrameCapture();
    bool HasCapturedFrame() const { return captured_ != VK_NULL_HANDLE; }
    HRESULT ResubmitCapturedFrame(unsigned times);
    void MarkFrameEnd(); // Present calls it after its submission

    unsigned CreatedObjectCount() const { return createdObjects_.load(); }
    void CountCreatedObject() { ++createdObjects_; }

  private:
    Device() = default;
    struct Chunk {
        VkBuffer Buffer = VK_NULL_HANDLE;
        VkDeviceMemory Memory = VK_NULL_HANDLE;
        uint8_t* Data = nullptr;
        VkDeviceSize Size = 0;
        VkDeviceSize MemoryBytes = 0;
    };
    struct Slot {
        VkCommandBuffer Cmd = VK_NULL_HANDLE;
        VkFence Fence = VK_NULL_HANDLE;
        uint64_t Serial = 0; // the serial submitted with Fence, 0 if none
        std::vector<Chunk> Chunks;
        size_t ChunkIndex = 0;
        VkDeviceSize ChunkOffset = 0;
        std::vector<Chunk> BigUploads;
    };
    HRESULT Init(DeviceKind kind);
    // The memory type AllocateMemory takes for req (UINT32_MAX: none).
    uint32_t MemoryType(const VkMemoryRequirements& req, bool hostVisible) const;
    void Begin();
    void Recycle(Slot& slot);
    void FreeOne(const Garbage& item);
    void ReleaseBigUploads(Slot& slot);
    void TrimChunks(Slot& slot, size_t keep);
    // UploadAndWait's staging buffers, kept between the textures of a load
    // (their pages already faulted in) until the recording thread begins
    // or submits its next commands (a Flush gives them back).
    void ReleaseSpareUploads();
    static constexpr size_t kSpareUploads = 2;
    std::mutex spareLock_;
    std::vector<Chunk> spareUploads_;
    void FreeMemory(VkDeviceMemory memory, VkDeviceSize bytes);
    void DestroyChunk(const Chunk& chunk);
    HRESULT CreateChunk(VkDeviceSize size, Chunk* chunk);
    // Memory held for the GPU: released and not yet freed, uploads larger
    // than half a chunk, and the arena's chunks past the first of each slot.
    VkDeviceSize WaitingBytes() const { return pendingBytes_ + bigUploadBytes_ + extraChunkBytes_; }
    struct Pending {
        uint64_t Serial;
        Garbage Item;
    };
    std::vector<Pending> pending_; // in no particular order of serials
    VkDeviceSize pendingBytes_ = 0;
    VkDeviceSize bigUploadBytes_ = 0;
    VkDeviceSize extraChunkBytes_ = 0;
    VkDeviceSize batchWork_ = 0; // load work in the commands being recorded
    VkDeviceSize stagingBudget_ = kStagingBudget;
    mutable std::mutex memoryLock_; // guards live_
    MemoryTotals live_;
    std::mutex queueLock_;
    std::vector<Chunk> capturedChunks_;

    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    bool cpu_ = false;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    uint32_t queueFamily_ = 0;
    std::string name_;
    DeviceFeatures features_;
    VkPhysicalDeviceLimits limits_{};
    uint32_t maxPushDescriptors_ = 32;
    VkPhysicalDeviceMemoryProperties memory_{};
    VkCommandPool pool_ = VK_NULL_HANDLE;
    static constexpr unsigned kSlots = 3;
    Slot slots_[kSlots];
    unsigned current_ = 0;
    uint64_t serial_ = 1;
    uint64_t completed_ = 0;
    bool recording_ = false;
    void (*beforeEnd_)(void*) = nullptr;
    void* beforeEndUser_ = nullptr;
    void (*afterBegin_)(void*) = nullptr;
    void* afterBeginUser_ = nullptr;
    bool instanceHeld_ = false;

    bool captureRequested_ = false;
    bool capturing_ = false;
    VkCommandBuffer captured_ = VK_NULL_HANDLE;
    VkFence capturedFence_ = VK_NULL_HANDLE;
    std::atomic<unsigned> createdObjects_{0};
};

} // namespace zvk
