/*
 * Defers Direct3D-style bindings and replays them as Vulkan commands. The setters store pointers
 * or values and raise dirty flags; Draw and DrawIndexed go through PrepareDraw, which resolves a
 * pipeline, opens dynamic rendering and then emits just the groups whose flag is raised. Clears,
 * updates and copies skip that path: they take a command buffer from OutsideRendering and record
 * straight into it. Two device hooks tie this to the command buffer's life, one closing an open
 * rendering and one marking everything dirty when recording begins anew. Objects a command uses
 * get the current serial in LastUse.
 */
#include "platform/vulkan/vk_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zvk {

// The device keeps a raw pointer to this tracker through both hooks, and the destructor calls back
// into the device, so the device has to outlive the tracker and the tracker must not move in
// memory.
StateTracker::StateTracker(Device* device) : device_(device), pipelines_(device) {
    device_->SetCloseRenderingHook(&StateTracker::OnClose, this);
    device_->SetAfterBeginHook(&StateTracker::OnBegin, this);
    // Shaders that declare a sampler get the default sampler state: no
    // sampler binding exists in the interface.
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = VK_FILTER_LINEAR;
    info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.addressModeU = info.addressModeV = info.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // Without a maximum LOD the sampler would be held to the zero the initializer leaves here,
    // which is the largest mip.
    info.maxLod = VK_LOD_CLAMP_NONE;
    vkCreateSampler(device_->Handle(), &info, nullptr, &defaultSampler_);
}

StateTracker::~StateTracker() {
    // Unhook first, so the device has no way to call OnClose or OnBegin on a destroyed tracker.
    device_->SetCloseRenderingHook(nullptr, nullptr);
    device_->SetAfterBeginHook(nullptr, nullptr);
    if (defaultSampler_) vkDestroySampler(device_->Handle(), defaultSampler_, nullptr);
}

// A new command buffer inherits no state from the one before it, so whatever was emitted has to be
// emitted again. The bindings themselves are kept. Re-emitting also renews LastUse on the bound
// objects, because the stamps are written at the places where state is bound.
void StateTracker::MarkAllDirty() {
    // Cleared without vkCmdEndRendering: a command buffer that has just begun has no rendering
    // open.
    rendering_ = false;
    targetsDirty_ = pipelineDirty_ = dynamicDirty_ = vertexDirty_ = indexDirty_ =
        descriptorsDirty_ = true;
    // Null matches no resolved pipeline or program, so the comparisons in PrepareDraw rebind both.
    boundPipeline_ = VK_NULL_HANDLE;
    boundProgram_ = nullptr;
}

// Does nothing when no rendering is open, so callers need not check. Pipeline, vertex and
// descriptor bindings survive the end of a rendering within one command buffer, which is why no
// dirty flag is raised here; BeginRendering raises the one it needs.
void StateTracker::CloseRendering() {
    if (!rendering_) return;
    VkCommandBuffer cmd = device_->Recording();
    vkCmdEndRendering(cmd);
    rendering_ = false;
}

// ---------------------------------------------------------------- bindings

void StateTracker::SetTopology(VkPrimitiveTopology topology, bool drawable) {
    // The exact topology is dynamic state, but the pipeline fixes its class: points, lines or
    // triangles. Going from a triangle list to a triangle strip stays in class 2 and keeps the
    // pipeline; going on to a line list gives class 1 and needs another one. PrepareDraw groups
    // topologies the same way when it fills the key, so the two switches must stay in step.
    auto classOf = [](VkPrimitiveTopology t) {
        switch (t) {
        case VK_PRIMITIVE_TOPOLOGY_POINT_LIST:
            return 0;
        case VK_PRIMITIVE_TOPOLOGY_LINE_LIST:
        case VK_PRIMITIVE_TOPOLOGY_LINE_STRIP:
        case VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY:
        case VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY:
            return 1;
        default:
            return 2;
        }
    };
    if (classOf(topology) != classOf(topology_)) pipelineDirty_ = true;
    topology_ = topology;
    // PrepareDraw skips the draw while this is false.
    topologyDrawable_ = drawable;
    dynamicDirty_ = true;
}

void StateTracker::SetInputLayout(const InputLayout* layout) {
    if (layout_ == layout) return;
    layout_ = layout;
    pipelineDirty_ = true;
}

// The slot indexes a fixed array, so it must be below kVertexSlots. Binding the same buffer,
// stride and offset again costs nothing later, because the flag stays down.
void StateTracker::SetVertexBuffer(uint32_t slot, Buffer* buffer, uint32_t stride,
                                   uint32_t offset) {
    VertexBinding& b = vertex_[slot];
    if (b.Buf == buffer && b.Stride == stride && b.Offset == offset) return;
    b = {buffer, stride, offset};
    vertexSlotsUsed_ = std::max(vertexSlotsUsed_, slot + 1);
    vertexDirty_ = true;
}

void StateTracker::SetIndexBuffer(Buffer* buffer, VkIndexType type, uint32_t offset) {
    if (index_ == buffer && indexType_ == type && indexOffset_ == offset) return;
    index_ = buffer;
    indexType_ = type;
    indexOffset_ = offset;
    indexDirty_ = true;
}

void StateTracker::SetShader(uint32_t stage, const Shader* shader) {
    if (shaders_[stage] == shader) return;
    shaders_[stage] = shader;
    pipelineDirty_ = true;
}

// Compares the pointer, not the contents. New data in the same buffer needs no new descriptor,
// since the descriptor refers to the buffer itself.
void StateTracker::SetConstantBuffer(uint32_t stage, uint32_t slot, Buffer* buffer) {
    if (constants_[stage][slot] == buffer) return;
    constants_[stage][slot] = buffer;
    descriptorsDirty_ = true;
}

void StateTracker::SetResource(uint32_t stage, uint32_t slot, ImageView* view) {
    if (resources_[stage][slot] == view) return;
    resources_[stage][slot] = view;
    descriptorsDirty_ = true;
}

// UAV slots have no stage: PushDescriptors gives vertex and pixel shaders the same table.
void StateTracker::SetUav(uint32_t slot, ImageView* view) {
    if (uavs_[slot] == view) return;
    uavs_[slot] = view;
    descriptorsDirty_ = true;
}

void StateTracker::SetRaster(const RasterState& state) {
    // Polygon mode and depth clamp are part of the pipeline key. The remaining raster fields are
    // emitted by EmitDynamicState, so a change of cull mode or bias keeps the pipeline.
    if (state.Polygon != raster_.Polygon || state.DepthClamp != raster_.DepthClamp)
        pipelineDirty_ = true;
    raster_ = state;
    dynamicDirty_ = true;
}

// Depth and stencil settings are entirely dynamic here, so the pipeline stays valid.
void StateTracker::SetDepth(const DepthState& state, uint32_t stencilRef) {
    depth_ = state;
    stencilRef_ = stencilRef;
    dynamicDirty_ = true;
}

// Stores the viewport and picks the guard band factor k for it. With no viewport k is 1. A new k
// dirties the pipeline even if the current vertex shader has no position scale; PrepareDraw then
// reduces the key to 1 and finds the same pipeline again.
void StateTracker::SetViewport(const Viewport& viewport, bool any) {
    viewport_ = viewport;
    haveViewport_ = any;
    uint32_t k = any ? ChooseGuardBand(viewport, device_->Limits()) : 1;
    if (k != guardBand_) pipelineDirty_ = true; // the position scale is baked in
    guardBand_ = k;
    dynamicDirty_ = true;
    // Without attachments BeginRendering derives the render area from the viewport, so an open
    // rendering would keep the old size unless it is reopened.
    if (colorCount_ == 0 && !depthView_) targetsDirty_ = true; // the render area follows it
}

void StateTracker::SetScissorRect(const ScissorRect& rect) {
    scissorRect_ = rect;
    dynamicDirty_ = true;
}

// count must not exceed kTargets, because BeginRendering fills an array of that size up to
// colorCount_. Entries of colors may be null and leave a gap at that index.
void StateTracker::SetTargets(uint32_t count, ImageView* const* colors, ImageView* depth) {
    bool same = count == colorCount_ && depth == depthView_;
    for (uint32_t i = 0; i < count && same; ++i)
        same = colors[i] == colors_[i];
    // Setting the same targets again keeps the open rendering, which avoids a needless end,
    // barrier and begin.
    if (same) return;
    // Slots past count are cleared so that no pointer to an earlier target stays behind.
    for (uint32_t i = 0; i < kTargets; ++i)
        colors_[i] = i < count ? colors[i] : nullptr;
    colorCount_ = count;
    depthView_ = depth;
    // Attachment formats and sample count are in the pipeline key, and the scissor and the depth
    // and stencil enables depend on the targets, so three groups go dirty together.
    targetsDirty_ = pipelineDirty_ = dynamicDirty_ = true;
}

// Touches bindings and flags only. A rendering that is open stays open until the next draw sees
// targetsDirty_ or the device closes it, and boundPipeline_ still describes what the command
// buffer holds.
void StateTracker::Reset() {
    topology_ = VK_PRIMITIVE_TOPOLOGY_MAX_ENUM;
    topologyDrawable_ = false;
    layout_ = nullptr;
    for (auto& b : vertex_)
        b = {};
    index_ = nullptr;
    indexOffset_ = 0;
    shaders_[0] = shaders_[1] = nullptr;
    std::memset(constants_, 0, sizeof(constants_));
    std::memset(resources_, 0, sizeof(resources_));
    std::memset(uavs_, 0, sizeof(uavs_));
    raster_ = RasterState{};
    depth_ = DepthState{};
    stencilRef_ = 0;
    viewport_ = Viewport{};
    haveViewport_ = false;
    guardBand_ = 1;
    scissorRect_ = ScissorRect{};
    for (auto& c : colors_)
        c = nullptr;
    colorCount_ = 0;
    depthView_ = nullptr;
    targetsDirty_ = pipelineDirty_ = dynamicDirty_ = vertexDirty_ = indexDirty_ =
        descriptorsDirty_ = true;
}

// ---------------------------------------------------------------- draws

void StateTracker::BeginRendering(VkCommandBuffer cmd) {
    // Everything before (copies, clears, the previous rendering) is
    // finished and visible before this rendering starts.
    Device::FullBarrier(cmd);
    // Starting from the largest value lets the first attachment set the size and later ones shrink
    // it. Targets of 1024x1024 and 800x600 give an area of 800x600, since the render area must fit
    // inside each attachment.
    VkRenderingAttachmentInfo colors[kTargets]{};
    uint32_t width = UINT32_MAX, height = UINT32_MAX;
    bool any = false;
    for (uint32_t i = 0; i < colorCount_; ++i) {
        colors[i].sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
        // A null view keeps the index of an unbound target, so shader output 2 still lands in
        // attachment 2. PrepareDraw puts VK_FORMAT_UNDEFINED in the key for the same slot, and the
        // two must agree.
        colors[i].imageView = colors_[i] ? colors_[i]->Handle : VK_NULL_HANDLE;
        colors[i].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        // Load and store keep the contents, because one set of targets may be closed for a copy
        // and reopened several times. Clears are separate commands, not load operations.
        colors[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        colors[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        if (colors_[i]) {
            colors_[i]->Target->LastUse = device_->CurrentSerial();
            width = std::min(width, colors_[i]->Extent.width);
            height = std::min(height, colors_[i]->Extent.height);
            any = true;
        }
    }
    VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    VkRenderingAttachmentInfo stencil{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    bool hasStencil = false;
    if (depthView_) {
        depthView_->Target->LastUse = device_->CurrentSerial();
        depth.imageView = depthView_->Handle;
        depth.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        hasStencil = (depthView_->Target->Desc.Aspect & VK_IMAGE_ASPECT_STENCIL_BIT) != 0;
        // Depth and stencil live in one image and share the view, layout and load and store
        // operations.
        stencil = depth;
        width = std::min(width, depthView_->Extent.width);
        height = std::min(height, depthView_->Extent.height);
        any = true;
    }
    if (!any) {
        // No attachment (UAV-only drawing): the viewport decides the area.
        const auto& limits = device_->Limits();
        // The right edge is rounded up so a partly covered pixel column stays inside: X 10 with
        // width 100.5 gives 110.5, hence 111. An edge at or left of zero gives 0, which the clamp
        // below lifts to 1, because an empty render area is not valid.
        width =
            haveViewport_ ? (uint32_t)std::ceil(std::max(0.0f, viewport_.X + viewport_.Width)) : 1;
        height =
            haveViewport_ ? (uint32_t)std::ceil(std::max(0.0f, viewport_.Y + viewport_.Height)) : 1;
        width = std::clamp(width, 1u, limits.maxFramebufferWidth);
        height = std::clamp(height, 1u, limits.maxFramebufferHeight);
    }
    VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
    info.renderArea = {{0, 0}, {width, height}};
    info.layerCount = 1;
    info.colorAttachmentCount = colorCount_;
    info.pColorAttachments = colors;
    info.pDepthAttachment = depthView_ ? &depth : nullptr;
    info.pStencilAttachment = hasStencil ? &stencil : nullptr;
    vkCmdBeginRendering(cmd, &info);
    rendering_ = true;
    // The scissor is cut to this extent, so the dynamic state has to be emitted again after the
    // rendering begins.
    renderExtent_ = {width, height};
    dynamicDirty_ = true;
}

// Emits the whole dynamic group at once. It reads renderExtent_ and activeGuardBand_, so
// PrepareDraw must have begun the rendering and settled the pipeline key before calling it.
void StateTracker::EmitDynamicState(VkCommandBuffer cmd) {
    // Placeholder for a missing or empty viewport: Vulkan requires a width above zero, so a 1x1
    // viewport is set and the empty scissor rejects the pixels. The negative height flips Y, as
    // Vulkan's clip space points down where Direct3D's points up.
    VkViewport vp{0, 1, 1, -1, 0, 1};
    VkRect2D scissor{{0, 0}, {0, 0}}; // no viewport: nothing is drawn
    if (haveViewport_ && viewport_.Width > 0 && viewport_.Height > 0) {
        // The factor must be the one baked into the bound pipeline, not guardBand_: a shader
        // without the scale is drawn with 1 even when the viewport asked for more.
        vp = GuardBandViewport(viewport_, activeGuardBand_);
        scissor =
            ViewportScissor(viewport_, renderExtent_, raster_.Scissor ? &scissorRect_ : nullptr);
    }
    vkCmdSetViewportWithCount(cmd, 1, &vp);
    vkCmdSetScissorWithCount(cmd, 1, &scissor);
    vkCmdSetCullMode(cmd, raster_.Cull);
    vkCmdSetFrontFace(cmd, raster_.Front);
    VkPrimitiveTopology topology = topology_ == VK_PRIMITIVE_TOPOLOGY_MAX_ENUM
                                       ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST
                                       : topology_;
    vkCmdSetPrimitiveTopology(cmd, topology);
    bool strip = topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP ||
                 topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP ||
                 topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY ||
                 topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY;
    // Restart is a matter of strips. In a list the highest index value is an ordinary index, and
    // enabling restart there would need an extra device feature.
    vkCmdSetPrimitiveRestartEnable(cmd, strip ? VK_TRUE : VK_FALSE);
    bool hasDepth = depthView_ != nullptr;
    bool hasStencil =
        hasDepth && (depthView_->Target->Desc.Aspect & VK_IMAGE_ASPECT_STENCIL_BIT) != 0;
    // The tests also depend on what is bound: a depth state that asks for testing has no effect
    // without a depth view, nor stencil without a stencil aspect. This is why SetTargets raises
    // dynamicDirty_.
    vkCmdSetDepthTestEnable(cmd, hasDepth && depth_.DepthTest);
    vkCmdSetDepthWriteEnable(cmd, hasDepth && depth_.DepthTest && depth_.DepthWrite);
    vkCmdSetDepthCompareOp(cmd, depth_.DepthCompare);
    vkCmdSetDepthBoundsTestEnable(cmd, VK_FALSE);
    vkCmdSetStencilTestEnable(cmd, hasStencil && depth_.Stencil);
    vkCmdSetStencilOp(cmd, VK_STENCIL_FACE_FRONT_BIT, depth_.FrontFace.Fail, depth_.FrontFace.Pass,
                      depth_.FrontFace.DepthFail, depth_.FrontFace.Compare);
    vkCmdSetStencilOp(cmd, VK_STENCIL_FACE_BACK_BIT, depth_.BackFace.Fail, depth_.BackFace.Pass,
                      depth_.BackFace.DepthFail, depth_.BackFace.Compare);
    vkCmdSetStencilCompareMask(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, depth_.ReadMask);
    vkCmdSetStencilWriteMask(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, depth_.WriteMask);
    vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, stencilRef_);
    bool bias = raster_.DepthBias != 0 || raster_.SlopeBias != 0;
    vkCmdSetDepthBiasEnable(cmd, bias);
    // A non-zero clamp is valid only if the device has the depthBiasClamp feature, so it falls
    // back to 0, which means no clamp.
    vkCmdSetDepthBias(cmd, raster_.DepthBias,
                      device_->Features().DepthBiasClamp ? raster_.DepthBiasClamp : 0.0f,
                      raster_.SlopeBias);
    vkCmdSetRasterizerDiscardEnable(cmd, VK_FALSE);
    dynamicDirty_ = false;
}

// Writes the complete set for the current program from the binding tables. It needs program_
// resolved by PrepareDraw. Slots that are empty, out of range or of the wrong view type get a null
// descriptor, so a register the shader declares does not keep what an earlier draw pushed.
void StateTracker::PushDescriptors(VkCommandBuffer cmd) {
    descriptorsDirty_ = false;
    const auto& bindings = program_->Bindings;
    if (bindings.empty()) return;
    // Fixed arrays keep the addresses stored in each write valid until the push; a growing
    // container could move them. Entry n of images or buffers belongs to write n.
    constexpr size_t kMax = 64;
    VkWriteDescriptorSet writes[kMax];
    VkDescriptorImageInfo images[kMax];
    VkDescriptorBufferInfo buffers[kMax];
    static const VkBufferView kNullTexel = VK_NULL_HANDLE;
    uint32_t n = 0;
    VkDeviceSize maxRange = device_->Limits().maxUniformBufferRange;
    const uint64_t serial = device_->CurrentSerial();
    for (const ProgramBinding& b : bindings) {
        if (n == kMax) break;
        VkWriteDescriptorSet& w = writes[n];
        w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstBinding = b.Binding;
        w.descriptorCount = 1;
        w.descriptorType = b.Type;
        // Both infos start out as null descriptors, so the cases below fill in a handle just when
        // there is something to bind.
        images[n] = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL};
        buffers[n] = {VK_NULL_HANDLE, 0, VK_WHOLE_SIZE};
        switch (b.Type) {
        case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER: {
            Buffer* cb = b.Register < kConstantSlots ? constants_[b.Stage][b.Register] : nullptr;
            if (cb) {
                // A uniform range may not exceed the device limit. With a limit of 65536, a buffer
                // of 100000 bytes is bound as its first 65536 bytes.
                buffers[n] = {cb->Handle, 0, std::min(cb->Size, maxRange)};
                cb->LastUse = serial;
            }
            w.pBufferInfo = &buffers[n];
            break;
        }
        case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE: {
            ImageView* v = b.Register < kResourceSlots ? resources_[b.Stage][b.Register] : nullptr;
            // A view of another dimension than the shader declares reads zero.
            if (v && v->Type == b.ViewType) {
                images[n].imageView = v->Handle;
                v->Target->LastUse = serial;
            }
            w.pImageInfo = &images[n];
            break;
        }
        case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE: {
            ImageView* v = b.Register < kUavSlots ? uavs_[b.Register] : nullptr;
            if (v && v->Type == b.ViewType) {
                images[n].imageView = v->Handle;
                v->Target->LastUse = serial;
            }
            w.pImageInfo = &images[n];
            break;
        }
        case VK_DESCRIPTOR_TYPE_SAMPLER:
            images[n].sampler = defaultSampler_;
            w.pImageInfo = &images[n];
            break;
        case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
            // The write stores a pointer to the view handle, so the null handle needs an address
            // that is still valid at the push.
            w.pTexelBufferView = &kNullTexel;
            break;
        default:
            w.pBufferInfo = &buffers[n];
            break;
        }
        ++n;
    }
    device_->CmdPushDescriptorSet(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, program_->Layout, 0, n,
                                  writes);
}

// Brings the command buffer up to date with the bindings. S_FALSE means the state cannot draw and
// the call is to be skipped; a failure code comes from building the program or pipeline. In both
// cases *out is not written, so callers must test for S_OK exactly. The steps run in a fixed
// order: pipeline key, rendering, pipeline bind, dynamic state, buffers, descriptors.
HRESULT StateTracker::PrepareDraw(VkCommandBuffer* out) {
    const Shader* vs = shaders_[0];
    const Shader* ps = shaders_[1];
    if (!vs || !topologyDrawable_ || topology_ == VK_PRIMITIVE_TOPOLOGY_MAX_ENUM) return S_FALSE;
    // Comes before the flags are read and the command buffer is fetched, so if it leads to a new
    // recording, what MarkAllDirty raises is still handled below.
    if (!rendering_) device_->SubmitLoadWorkBeforeRendering();
    if (pipelineDirty_) {
        PipelineKey key{};
        key.Vs = vs->Id;
        // A missing pixel shader is legal, as in depth-only passes, and has the key value 0, as
        // does a missing input layout.
        key.Ps = ps ? ps->Id : 0;
        key.Layout = layout_ ? layout_->Id : 0;
        switch (topology_) {
        case VK_PRIMITIVE_TOPOLOGY_POINT_LIST:
            key.TopologyClass = topology_;
            break;
        case VK_PRIMITIVE_TOPOLOGY_LINE_LIST:
        case VK_PRIMITIVE_TOPOLOGY_LINE_STRIP:
        case VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY:
        case VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY:
            // List, strip and adjacency forms share one key value, so switching between them does
            // not multiply pipelines; EmitDynamicState sets the exact topology.
            key.TopologyClass = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
            break;
        default:
            key.TopologyClass = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
            break;
        }
        key.ColorCount = colorCount_;
        for (uint32_t i = 0; i < colorCount_; ++i)
            key.Color[i] = colors_[i] ? colors_[i]->Format : VK_FORMAT_UNDEFINED;
        if (depthView_) {
            key.Depth = depthView_->Format;
            if (depthView_->Target->Desc.Aspect & VK_IMAGE_ASPECT_STENCIL_BIT)
                key.Stencil = depthView_->Format;
        }
        // Attachments of one draw share a sample count (Direct3D requires it).
        const ImageView* first = colorCount_ && colors_[0] ? colors_[0] : depthView_;
        key.Samples = first ? first->Target->Desc.Samples : VK_SAMPLE_COUNT_1_BIT;
        // Per-sample shading makes no difference with one sample, so it is keyed as 0 there and no
        // second pipeline arises for the same result.
        key.SampleShading = ps && ps->SampleRate && key.Samples != VK_SAMPLE_COUNT_1_BIT ? 1 : 0;
        key.Polygon = raster_.Polygon;
        key.DepthClamp = raster_.DepthClamp ? 1 : 0;
        // Only shaders with a position scale depend on k. With guardBand_ at 4, a shader without
        // it is keyed with 1, so viewport changes do not produce further pipelines for it.
        key.GuardBand = vs->PositionScaleId != Shader::kNoPositionScale ? guardBand_ : 1;
        if (key.GuardBand != activeGuardBand_) {
            activeGuardBand_ = key.GuardBand;
            dynamicDirty_ = true; // the viewport follows it
        }
        HRESULT hr = pipelines_.Program(vs, ps, &program_);
        if (FAILED(hr)) return hr;
        // The device's count of created objects tells a newly built pipeline from a cached one: if
        // it moved during the call, pipelineCount_ goes up by one. It is read after Program() so
        // that objects made there are not counted.
        unsigned before = device_->CreatedObjectCount();
        hr = pipelines_.Pipeline(key, vs, ps, layout_, program_, &pipeline_);
        if (FAILED(hr)) return hr;
        if (device_->CreatedObjectCount() != before) ++pipelineCount_;
        // Lowered only after success, so after a failure the next draw tries again.
        pipelineDirty_ = false;
    }
    VkCommandBuffer cmd = device_->Recording();
    // Targets cannot change inside a rendering, so the old one is ended and the next line opens
    // another with the new attachments.
    if (targetsDirty_ && rendering_) CloseRendering();
    if (!rendering_) BeginRendering(cmd);
    targetsDirty_ = false;
    if (pipeline_ != boundPipeline_) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
        boundPipeline_ = pipeline_;
    }
    // The pushed descriptors were written for the layout of the previous program, so a new program
    // needs its own set even if no binding changed.
    if (program_ != boundProgram_) {
        boundProgram_ = program_;
        descriptorsDirty_ = true;
    }
    // Has to follow BeginRendering, which sets the extent and raises this flag.
    if (dynamicDirty_) EmitDynamicState(cmd);
    if (vertexDirty_) {
        // Rebinds the whole range the device supports, capped by the array size, so slots that
        // were unbound are overwritten with null.
        uint32_t count = std::min(kVertexSlots, device_->Limits().maxVertexInputBindings);
        VkBuffer handles[kVertexSlots];
        VkDeviceSize offsets[kVertexSlots];
        VkDeviceSize strides[kVertexSlots];
        for (uint32_t i = 0; i < count; ++i) {
            const VertexBinding& b = vertex_[i];
            // An offset at or past the end would be invalid in Vulkan, so such a slot is bound as
            // null. A null buffer must have offset 0, hence the fallback on the offset as well.
            bool usable = b.Buf && b.Offset < b.Buf->Size;
            handles[i] = usable ? b.Buf->Handle : VK_NULL_HANDLE;
            offsets[i] = usable ? b.Offset : 0;
            strides[i] = b.Stride;
            if (usable) b.Buf->LastUse = device_->CurrentSerial();
        }
        vkCmdBindVertexBuffers2(cmd, 0, count, handles, offsets, nullptr, strides);
        vertexDirty_ = false;
    }
    // With no index buffer the flag stays raised. That does not matter to a plain Draw, and
    // DrawIndexed returns before this point when index_ is null.
    if (indexDirty_ && index_) {
        vkCmdBindIndexBuffer(cmd, index_->Handle, indexOffset_, indexType_);
        index_->LastUse = device_->CurrentSerial();
        indexDirty_ = false;
    }
    if (descriptorsDirty_) PushDescriptors(cmd);
    *out = cmd;
    return S_OK;
}

HRESULT StateTracker::Draw(uint32_t vertexCount, uint32_t firstVertex) {
    VkCommandBuffer cmd;
    HRESULT hr = PrepareDraw(&cmd);
    // Compares with S_OK because FAILED() would let S_FALSE through and leave cmd unset.
    if (hr != S_OK) return hr;
    // An empty draw still prepares the state but records no draw command.
    if (vertexCount) vkCmdDraw(cmd, vertexCount, 1, firstVertex, 0);
    return S_OK;
}

HRESULT StateTracker::DrawIndexed(uint32_t indexCount, uint32_t firstIndex, int32_t baseVertex) {
    // Checked before PrepareDraw so a draw with nothing to read records nothing. It also keeps the
    // subtraction below from wrapping around.
    if (!index_ || indexOffset_ >= index_->Size) return S_FALSE;
    // Indices past the end of the buffer are not read: the draw stops there.
    VkDeviceSize indexBytes = indexType_ == VK_INDEX_TYPE_UINT32 ? 4 : 2;
    // Counts whole indices left after the offset. A 100-byte buffer with offset 20 and 16-bit
    // indices has 80 / 2 = 40; a draw of 20 from index 30 is cut to 10, and one starting at 40 is
    // skipped.
    VkDeviceSize available = (index_->Size - indexOffset_) / indexBytes;
    if (firstIndex >= available) return S_FALSE;
    indexCount = (uint32_t)std::min<VkDeviceSize>(indexCount, available - firstIndex);
    VkCommandBuffer cmd;
    HRESULT hr = PrepareDraw(&cmd);
    if (hr != S_OK) return hr;
    if (indexCount) vkCmdDrawIndexed(cmd, indexCount, 1, firstIndex, baseVertex, 0);
    return S_OK;
}

// ---------------------------------------------------------------- transfers

void StateTracker::ClearColor(ImageView* view, const float color[4]) {
    // Image clears are not allowed inside a rendering, so the command buffer is taken outside of
    // one; the next draw opens it again with its contents loaded.
    VkCommandBuffer cmd = device_->OutsideRendering();
    VkClearColorValue value;
    // Integer targets take the colour converted to integers, as Direct3D does.
    int kind = IntegerKind(view->Target->Desc.Format);
    for (int i = 0; i < 4; ++i) {
        // Converting an out-of-range float to an integer is undefined in C++, so the limits are
        // handled first: -1 gives 0, 3.7 gives 3, and 5e9 gives 0xFFFFFFFF.
        if (kind == 1)
            value.uint32[i] = color[i] <= 0               ? 0u
                              : color[i] >= 4294967295.0f ? 0xFFFFFFFFu
                                                          : (uint32_t)color[i];
        else if (kind == 2)
            value.int32[i] = (int32_t)std::clamp(color[i], -2147483648.0f, 2147483520.0f);
        else
            value.float32[i] = color[i];
    }
    vkCmdClearColorImage(cmd, view->Target->Handle, VK_IMAGE_LAYOUT_GENERAL, &value, 1,
                         &view->Range);
    view->Target->LastUse = device_->CurrentSerial();
}

void StateTracker::ClearUint(ImageView* view, const uint32_t values[4]) {
    VkCommandBuffer cmd = device_->OutsideRendering();
    // The bits land unconverted: the image's own format (whatever the view's
    // member of the family) says how the clear command must be given them.
    VkClearColorValue value = ClearValueFromBits(view->Target->Desc.Format, values);
    vkCmdClearColorImage(cmd, view->Target->Handle, VK_IMAGE_LAYOUT_GENERAL, &value, 1,
                         &view->Range);
    view->Target->LastUse = device_->CurrentSerial();
}

void StateTracker::ClearDepthStencil(ImageView* view, VkImageAspectFlags aspects, float depth,
                                     uint32_t stencil) {
    VkImageSubresourceRange range = view->Range;
    // Drops aspects the image does not have, such as stencil on a depth-only format. If nothing
    // remains the function returns before asking for a command buffer, so an open rendering is not
    // interrupted.
    range.aspectMask = aspects & view->Target->Desc.Aspect;
    if (!range.aspectMask) return;
    VkCommandBuffer cmd = device_->OutsideRendering();
    VkClearDepthStencilValue value{depth, stencil};
    vkCmdClearDepthStencilImage(cmd, view->Target->Handle, VK_IMAGE_LAYOUT_GENERAL, &value, 1,
                                &range);
    view->Target->LastUse = device_->CurrentSerial();
}

HRESULT StateTracker::UpdateBuffer(Buffer* buffer, VkDeviceSize offset, const void* data,
                                   VkDeviceSize size) {
    if (!size) return S_OK;
    UploadSpan span;
    // Space is reserved and filled before the copy is recorded, so on failure the buffer is left
    // as it was. The caller's data is read during this call and may be released afterwards.
    HRESULT hr = device_->Upload(size, 16, &span);
    if (FAILED(hr)) return hr;
    std::memcpy(span.Data, data, size);
    VkCommandBuffer cmd = device_->OutsideRendering();
    VkBufferCopy region{span.Offset, offset, size};
    vkCmdCopyBuffer(cmd, span.Buffer, buffer->Handle, 1, &region);
    buffer->LastUse = device_->CurrentSerial();
    device_->AfterTransfer(size);
    return S_OK;
}

HRESULT StateTracker::UpdateImage(Image* image, uint32_t mip, uint32_t layer, VkOffset3D offset,
                                  VkExtent3D extent, const void* data, uint32_t rowPitch,
                                  uint32_t depthPitch) {
    const ImageDesc& d = image->Desc;
    // Compressed formats are counted in 4x4 blocks, rounded up: a 5x5 box is 2 blocks wide and 2
    // rows high, which at 8 bytes per block makes rows of 16 bytes and 32 bytes in total.
    uint32_t blocksWide = d.Compressed ? (extent.width + 3) / 4 : extent.width;
    uint32_t rows = d.Compressed ? (extent.height + 3) / 4 : extent.height;
    VkDeviceSize rowBytes = (VkDeviceSize)blocksWide * d.BlockBytes;
    VkDeviceSize size = rowBytes * rows * extent.depth;
    if (!size) return S_OK;
    UploadSpan span;
    HRESULT hr = device_->Upload(size, CopyAlignment(d.BlockBytes), &span);
    if (FAILED(hr)) return hr;
    const uint8_t* src = (const uint8_t*)data;
    // Packs the rows tightly. The source advances by the caller's pitches, the upload span by
    // rowBytes, so any padding is left out. This matches the copy region, whose zero row length
    // and image height mean tightly packed data.
    for (uint32_t z = 0; z < extent.depth; ++z)
        for (uint32_t r = 0; r < rows; ++r)
            std::memcpy(span.Data + (z * rows + r) * rowBytes,
                        src + (size_t)z * depthPitch + (size_t)r * rowPitch, rowBytes);
    VkCommandBuffer cmd = device_->OutsideRendering();
    VkBufferImageCopy region{};
    region.bufferOffset = span.Offset;
    region.imageSubresource = {d.Aspect, mip, layer, 1};
    region.imageOffset = offset;
    region.imageExtent = extent;
    vkCmdCopyBufferToImage(cmd, span.Buffer, image->Handle, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    image->LastUse = device_->CurrentSerial();
    device_->AfterTransfer(size);
    return S_OK;
}

void StateTracker::CopyBuffer(Buffer* dst, Buffer* src, VkDeviceSize size) {
    // Clamped to the smaller buffer: asking for 256 bytes between buffers of 200 and 128 copies
    // 128. Both sides start at offset 0.
    size = std::min({size, dst->Size, src->Size});
    if (!size) return;
    VkCommandBuffer cmd = device_->OutsideRendering();
    VkBufferCopy region{0, 0, size};
    vkCmdCopyBuffer(cmd, src->Handle, dst->Handle, 1, &region);
    dst->LastUse = src->LastUse = device_->CurrentSerial();
    device_->AfterTransfer(size);
}

void StateTracker::CopyImage(Image* dst, Image* src) {
    VkCommandBuffer cmd = device_->OutsideRendering();
    // Only mips present in both images are copied, one region per mip covering the array layers.
    uint32_t mips = std::min(dst->Desc.Mips, src->Desc.Mips);
    for (uint32_t mip = 0; mip < mips; ++mip) {
        VkImageCopy region{};
        region.srcSubresource = {src->Desc.Aspect, mip, 0, src->Desc.Layers};
        region.dstSubresource = {dst->Desc.Aspect, mip, 0, dst->Desc.Layers};
        region.extent = src->MipExtent(mip);
        vkCmdCopyImage(cmd, src->Handle, VK_IMAGE_LAYOUT_GENERAL, dst->Handle,
                       VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    }
    dst->LastUse = src->LastUse = device_->CurrentSerial();
    device_->AfterTransfer(std::min(dst->MemoryBytes, src->MemoryBytes));
}

// Describes one subresource of a buffer-backed texture for copies in either direction. Vulkan
// wants row length and image height in texels, while the layout gives bytes.
static VkBufferImageCopy BufferRegion(const Image* image, const BufferLayout& layout, uint32_t mip,
                                      uint32_t layer) {
    const ImageDesc& d = image->Desc;
    uint32_t texelsPerBlock = d.Compressed ? 4 : 1;
    VkBufferImageCopy region{};
    region.bufferOffset = layout.Offset;
    // Bytes become blocks, then texels. A pitch of 512 with 8-byte compressed blocks is 64 blocks
    // or 256 texels; a depth pitch of 32768 is then 64 block rows, an image height of 256. The
    // pitch should be a whole number of blocks, as the division drops a remainder.
    region.bufferRowLength = layout.RowPitch / d.BlockBytes * texelsPerBlock;
    region.bufferImageHeight =
        layout.RowPitch ? layout.DepthPitch / layout.RowPitch * texelsPerBlock : 0;
    // Depth-stencil images copy their depth only.
    VkImageAspectFlags aspect = d.Aspect;
    if (aspect & VK_IMAGE_ASPECT_DEPTH_BIT) aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
    region.imageSubresource = {aspect, mip, layer, 1};
    region.imageExtent = image->MipExtent(mip);
    return region;
}

// Records the whole image as one command with a region per mip and layer. The data is in dst only
// once the device has executed the command buffer, not when this returns.
void StateTracker::CopyImageToBuffer(Buffer* dst, const BufferLayout* layouts, Image* src) {
    if (src->Desc.Aspect & VK_IMAGE_ASPECT_STENCIL_BIT) return; // packed depth-stencil: unsupported
    VkCommandBuffer cmd = device_->OutsideRendering();
    std::vector<VkBufferImageCopy>& regions = copyRegions_;
    regions.clear();
    // Regions are built layer by layer, but their order does not matter; what counts is that the
    // layouts index uses the image's own mip count.
    for (uint32_t layer = 0; layer < src->Desc.Layers; ++layer)
        for (uint32_t mip = 0; mip < src->Desc.Mips; ++mip)
            regions.push_back(BufferRegion(src, layouts[mip + layer * src->Desc.Mips], mip, layer));
    vkCmdCopyImageToBuffer(cmd, src->Handle, VK_IMAGE_LAYOUT_GENERAL, dst->Handle,
                           (uint32_t)regions.size(), regions.data());
    dst->LastUse = src->LastUse = device_->CurrentSerial();
    device_->AfterTransfer(dst->Size);
}

// The reverse of CopyImageToBuffer, with the same layouts indexing and the same exclusion of
// stencil formats; here the mip and layer counts come from the destination.
void StateTracker::CopyBufferToImage(Image* dst, Buffer* src, const BufferLayout* layouts) {
    if (dst->Desc.Aspect & VK_IMAGE_ASPECT_STENCIL_BIT) return;
    VkCommandBuffer cmd = device_->OutsideRendering();
    std::vector<VkBufferImageCopy>& regions = copyRegions_;
    regions.clear();
    for (uint32_t layer = 0; layer < dst->Desc.Layers; ++layer)
        for (uint32_t mip = 0; mip < dst->Desc.Mips; ++mip)
            regions.push_back(BufferRegion(dst, layouts[mip + layer * dst->Desc.Mips], mip, layer));
    vkCmdCopyBufferToImage(cmd, src->Handle, dst->Handle, VK_IMAGE_LAYOUT_GENERAL,
                           (uint32_t)regions.size(), regions.data());
    src->LastUse = dst->LastUse = device_->CurrentSerial();
    device_->AfterTransfer(src->Size);
}

} // namespace zvk
