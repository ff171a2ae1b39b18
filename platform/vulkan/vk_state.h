// The immediate context's state tracker: bindings are recorded cheaply and
// turned into Vulkan commands only at a draw, clear or copy.
#pragma once

#include "platform/vulkan/vk_guard_band.h"
#include "platform/vulkan/vk_pipeline.h"
#include "platform/vulkan/vk_resources.h"

namespace zvk {

struct RasterState {
    VkCullModeFlags Cull = VK_CULL_MODE_BACK_BIT;
    VkFrontFace Front = VK_FRONT_FACE_CLOCKWISE;
    VkPolygonMode Polygon = VK_POLYGON_MODE_FILL;
    bool DepthClamp = false; // depth clip off
    bool Scissor = false;
    float DepthBias = 0, DepthBiasClamp = 0, SlopeBias = 0;
};

struct StencilFace {
    VkStencilOp Fail = VK_STENCIL_OP_KEEP, Pass = VK_STENCIL_OP_KEEP,
                DepthFail = VK_STENCIL_OP_KEEP;
    VkCompareOp Compare = VK_COMPARE_OP_ALWAYS;
};

struct DepthState {
    bool DepthTest = true;
    bool DepthWrite = true;
    VkCompareOp DepthCompare = VK_COMPARE_OP_LESS;
    bool Stencil = false;
    uint32_t ReadMask = 0xFF, WriteMask = 0xFF;
    StencilFace FrontFace, BackFace;
};

// One subresource of a buffer-backed (staging) texture.
struct BufferLayout {
    VkDeviceSize Offset;
    uint32_t RowPitch;
    uint32_t DepthPitch;
};

class StateTracker {
  public:
    static constexpr uint32_t kVertexSlots = 32;
    static constexpr uint32_t kConstantSlots = 14;
    static constexpr uint32_t kResourceSlots = 128;
    static constexpr uint32_t kUavSlots = 8;
    static constexpr uint32_t kTargets = 8;

    explicit StateTracker(Device* device);
    ~StateTracker();

    // ---- bindings (cheap: pointers and dirty flags)
    void SetTopology(VkPrimitiveTopology topology, bool drawable);
    void SetInputLayout(const InputLayout* layout);
    void SetVertexBuffer(uint32_t slot, Buffer* buffer, uint32_t stride, uint32_t offset);
    void SetIndexBuffer(Buffer* buffer, VkIndexType type, uint32_t offset);
    void SetShader(uint32_t stage, const Shader* shader);
    void SetConstantBuffer(uint32_t stage, uint32_t slot, Buffer* buffer);
    void SetResource(uint32_t stage, uint32_t slot, ImageView* view);
    void SetUav(uint32_t slot, ImageView* view);
    void SetRaster(const RasterState& state);
    void SetDepth(const DepthState& state, uint32_t stencilRef);
    void SetViewport(const Viewport& viewport, bool any);
    void SetScissorRect(const ScissorRect& rect);
    void SetTargets(uint32_t count, ImageView* const* colors, ImageView* depth);
    void Reset(); // everything unbound, default states

    // ---- work
    HRESULT Draw(uint32_t vertexCount, uint32_t firstVertex);
    HRESULT DrawIndexed(uint32_t indexCount, uint32_t firstIndex, int32_t baseVertex);
    void ClearColor(ImageView* view, const float color[4]);
    void ClearUint(ImageView* view, const uint32_t values[4]);
    void ClearDepthStencil(ImageView* view, VkImageAspectFlags aspects, float depth,
                           uint32_t stencil);
    HRESULT UpdateBuffer(Buffer* buffer, VkDeviceSize offset, const void* data, VkDeviceSize size);
    // A box of one image subresource from host rows.
    HRESULT UpdateImage(Image* image, uint32_t mip, uint32_t layer, VkOffset3D offset,
                        VkExtent3D extent, const void* data, uint32_t rowPitch,
                        uint32_t depthPitch);
    void CopyBuffer(Buffer* dst, Buffer* src, VkDeviceSize size);
    void CopyImage(Image* dst, Image* src);
    // Image <-> buffer-backed texture; layouts has mips * layers entries,
    // subresource = mip + layer * mips.
    void CopyImageToBuffer(Buffer* dst, const BufferLayout* layouts, Image* src);
    void CopyBufferToImage(Image* dst, Buffer* src, const BufferLayout* layouts);
    // Ends rendering (called by the device before transfers and submits).
    void CloseRendering();

    PipelineCache& Pipelines() { return pipelines_; }
    unsigned PipelineCount() const { return pipelineCount_; }

  private:
    static void OnClose(void* self) { static_cast<StateTracker*>(self)->CloseRendering(); }
    static void OnBegin(void* self) { static_cast<StateTracker*>(self)->MarkAllDirty(); }
    void MarkAllDirty();
    HRESULT PrepareDraw(VkCommandBuffer* cmd);
    void BeginRendering(VkCommandBuffer cmd);
    void PushDescriptors(VkCommandBuffer cmd);
    void EmitDynamicState(VkCommandBuffer cmd);

    Device* device_;
    PipelineCache pipelines_;
    VkSampler defaultSampler_ = VK_NULL_HANDLE;

    VkPrimitiveTopology topology_ = VK_PRIMITIVE_TOPOLOGY_MAX_ENUM;
    bool topologyDrawable_ = false;
    const InputLayout* layout_ = nullptr;
    struct VertexBinding {
        Buffer* Buf = nullptr;
        uint32_t Stride = 0;
        uint32_t Offset = 0;
    } vertex_[kVertexSlots];
    uint32_t vertexSlotsUsed_ = 0; // one past the highest slot ever set
    Buffer* index_ = nullptr;
    VkIndexType indexType_ = VK_INDEX_TYPE_UINT16;
    uint32_t indexOffset_ = 0;
    const Shader* shaders_[2] = {};
    Buffer* constants_[2][kConstantSlots] = {};
    ImageView* resources_[2][kResourceSlots] = {};
    ImageView* uavs_[kUavSlots] = {};
    RasterState raster_;
    DepthState depth_;
    uint32_t stencilRef_ = 0;
    Viewport viewport_;
    bool haveViewport_ = false;
    uint32_t guardBand_ = 1;       // k for the viewport
    uint32_t activeGuardBand_ = 1; // k of the bound pipeline (1 for shaders without the scale)
    ScissorRect scissorRect_;      // used while the raster state enables scissoring
    ImageView* colors_[kTargets] = {};
    uint32_t colorCount_ = 0;
    ImageView* depthView_ = nullptr;

    // What has been emitted into the current command buffer.
    bool rendering_ = false;
    VkExtent2D renderExtent_{};
    bool targetsDirty_ = true;
    bool pipelineDirty_ = true;
    bool dynamicDirty_ = true;
    bool vertexDirty_ = true;
    bool indexDirty_ = true;
    bool descriptorsDirty_ = true;
    VkPipeline boundPipeline_ = VK_NULL_HANDLE;
    const ProgramLayout* boundProgram_ = nullptr;
    const ProgramLayout* program_ = nullptr;
    VkPipeline pipeline_ = VK_NULL_HANDLE;
    unsigned pipelineCount_ = 0;
};

} // namespace zvk
