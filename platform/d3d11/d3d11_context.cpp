/*
 * Turns Direct3D 11 context calls into calls on a Vulkan state tracker. A setter binds the
 * interface object in a member slot and then hands its Vulkan counterpart to tracker_, so the two
 * must change together; draws and clears go straight to the tracker. Binding an output takes
 * overlapping textures out of the shader inputs, and binding an input refuses a texture that is
 * bound for output. Dynamic resources are written through a CPU shadow that Map hands out and
 * Unmap uploads, while staging memory is mapped directly once the GPU has finished with it.
 */
#include "platform/d3d11/d3d11_context.h"
#include "platform/d3d11/d3d11_trace.h"
#include "platform/vulkan/vk_format.h"
#include "platform/vulkan/vk_state.h"

#include <algorithm>
#include <cstring>

namespace d3d11impl {
namespace {

constexpr UINT kMapDoNotWait = 0x100000;
constexpr HRESULT kWasStillDrawing = (HRESULT)0x887A000AL;

// Null gives null, so empty slots can be passed on to the tracker without a test at each call.
template <class T> zvk::ImageView* VkOf(T* view) {
    return view ? view->vk_.get() : nullptr;
}
zvk::Buffer* VkOf(BufferImpl* buffer) {
    return buffer ? buffer->vk_.get() : nullptr;
}

// Interface pointers of this layer are the objects themselves.
template <class Impl, class Iface> Impl* ImplOf(Iface* p) {
    // The cast keeps null as null but checks nothing: a pointer of another kind would be misread.
    return static_cast<Impl*>(p);
}

} // namespace

ContextImpl::ContextImpl(DeviceImpl* device)
    : device_(device), tracker_(new zvk::StateTracker(device->Vk())) {}

// UnbindAll resets the tracker as its last step, so it has to run before the tracker is deleted.
ContextImpl::~ContextImpl() {
    UnbindAll();
    delete tracker_;
}

HRESULT ContextImpl::QueryInterface(REFIID riid, void** object) {
    if (!object) return (HRESULT)0x80004003L;
    if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || riid == IID_ID3D11DeviceContext) {
        AddRef();
        *object = static_cast<ID3D11DeviceContext*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}
// The context has no count of its own. A reference to it is a reference to the device, so holding
// either keeps the device alive.
ULONG ContextImpl::AddRef() {
    return device_->AddRef();
}
ULONG ContextImpl::Release() {
    return device_->Release();
}
void ContextImpl::GetDevice(ID3D11Device** device) {
    if (!device) return;
    // The caller receives a counted pointer and must release it.
    device_->AddRef();
    *device = device_;
}

// Empties the slots through Bind and puts the plain values back to their starting state. The
// tracker is not told slot by slot; one Reset at the end brings it into line.
void ContextImpl::UnbindAll() {
    Bind(layout_, (InputLayoutImpl*)nullptr);
    for (auto& b : vertexBuffers_)
        Bind(b, (BufferImpl*)nullptr);
    Bind(indexBuffer_, (BufferImpl*)nullptr);
    Bind(vs_, (VertexShaderImpl*)nullptr);
    Bind(ps_, (PixelShaderImpl*)nullptr);
    for (auto& stage : constants_)
        for (auto& b : stage)
            Bind(b, (BufferImpl*)nullptr);
    for (auto& stage : resources_)
        for (auto& v : stage)
            Bind(v, (SrvImpl*)nullptr);
    Bind(raster_, (RasterizerStateImpl*)nullptr);
    Bind(depth_, (DepthStencilStateImpl*)nullptr);
    for (auto& t : targets_)
        Bind(t, (RtvImpl*)nullptr);
    Bind(depthView_, (DsvImpl*)nullptr);
    for (auto& u : uavs_)
        Bind(u, (UavImpl*)nullptr);
    topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    // With the input slots empty, the scan in UnbindInputsOf has nothing to visit until new views
    // are set.
    resourceSlotsUsed_[0] = resourceSlotsUsed_[1] = 0;
    stencilRef_ = 0;
    targetCount_ = 0;
    tracker_->Reset();
}

void ContextImpl::ClearState() {
    if (traceOn) TraceLine("ClearState");
    UnbindAll();
}

void ContextImpl::Flush() {
    if (traceOn) TraceLine("Flush");
    device_->Vk()->Submit();
}

// ---------------------------------------------------------------- input assembler

void ContextImpl::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
    if (traceOn) TraceLine("IASetPrimitiveTopology").Uint(topology);
    topology_ = topology;
    // MAX_ENUM means that no case matched. The undefined topology and the control-point patch
    // lists keep it.
    VkPrimitiveTopology vk = VK_PRIMITIVE_TOPOLOGY_MAX_ENUM;
    bool adjacency = false;
    switch (topology) {
    case D3D11_PRIMITIVE_TOPOLOGY_POINTLIST:
        vk = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        break;
    case D3D11_PRIMITIVE_TOPOLOGY_LINELIST:
        vk = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
        break;
    case D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP:
        vk = VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
        break;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST:
        vk = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        break;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP:
        vk = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        break;
    case D3D11_PRIMITIVE_TOPOLOGY_LINELIST_ADJ:
        vk = VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY;
        adjacency = true;
        break;
    case D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP_ADJ:
        vk = VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY;
        adjacency = true;
        break;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST_ADJ:
        vk = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY;
        adjacency = true;
        break;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP_ADJ:
        vk = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY;
        adjacency = true;
        break;
    default:
        break;
    }
    // Without a geometry shader the adjacency vertices are only skipped;
    // Vulkan allows that only with the geometry-shader feature. A device
    // without it records the topology and draws nothing.
    bool drawable = vk != VK_PRIMITIVE_TOPOLOGY_MAX_ENUM &&
                    (!adjacency || device_->Vk()->Features().GeometryShader);
    // The tracker gets a real Vulkan topology in either case; drawable carries the refusal. An
    // unknown topology goes in as a triangle list with drawable false, while an adjacency list
    // without the feature keeps its own value, also with drawable false.
    tracker_->SetTopology(
        vk == VK_PRIMITIVE_TOPOLOGY_MAX_ENUM ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST : vk, drawable);
}

void ContextImpl::IASetInputLayout(ID3D11InputLayout* layout) {
    if (traceOn) TraceLine("IASetInputLayout").Ptr(layout);
    Bind(layout_, ImplOf<InputLayoutImpl>(layout));
    tracker_->SetInputLayout(layout_ ? layout_->vk_.get() : nullptr);
}

void ContextImpl::IASetVertexBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers,
                                     const UINT* strides, const UINT* offsets) {
    if (traceOn)
        TraceLine("IASetVertexBuffers")
            .Uint(startSlot)
            .Uint(count)
            .Ptrs(buffers, count)
            .Uints(strides, count)
            .Uints(offsets, count);
    // Written as a subtraction so that a huge count cannot wrap around. Slot 30 with count
    // 0xFFFFFFFF is refused because the count exceeds 2, whereas 30 + count would wrap to 29 and
    // pass.
    if (startSlot >= 32 || count > 32 - startSlot) return;
    for (UINT i = 0; i < count; ++i) {
        // A null array unbinds the whole range, just as an array of null pointers would.
        BufferImpl* b = buffers ? ImplOf<BufferImpl>(buffers[i]) : nullptr;
        UINT stride = strides ? strides[i] : 0;
        Bind(vertexBuffers_[startSlot + i], b);
        // A stride past Direct3D's limit (which is Vulkan's least limit too)
        // never reaches the device: the slot reads as unbound, zeros.
        if (stride > D3D11_REQ_MULTI_ELEMENT_STRUCTURE_SIZE_IN_BYTES) {
            // Only the tracker's slot is emptied; vertexBuffers_ still holds the buffer.
            tracker_->SetVertexBuffer(startSlot + i, nullptr, 0, 0);
            continue;
        }
        tracker_->SetVertexBuffer(startSlot + i, VkOf(b), stride, offsets ? offsets[i] : 0);
    }
}

void ContextImpl::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) {
    if (traceOn) TraceLine("IASetIndexBuffer").Ptr(buffer).Uint(format).Uint(offset);
    // The format matters only when there is a buffer, so a null buffer unbinds with any format. A
    // buffer with another format leaves the earlier binding as it was.
    if (buffer && format != DXGI_FORMAT_R16_UINT && format != DXGI_FORMAT_R32_UINT) return;
    BufferImpl* b = ImplOf<BufferImpl>(buffer);
    Bind(indexBuffer_, b);
    tracker_->SetIndexBuffer(
        VkOf(b), format == DXGI_FORMAT_R32_UINT ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16,
        offset);
}

// ---------------------------------------------------------------- shader stages

void ContextImpl::VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances,
                              UINT instanceCount) {
    if (traceOn)
        TraceLine("VSSetShader").Ptr(shader).Ptrs(instances, instanceCount).Uint(instanceCount);
    Bind(vs_, ImplOf<VertexShaderImpl>(shader));
    // Stage 0 is the vertex shader and stage 1 the pixel shader. The same numbers are the first
    // index of constants_, resources_ and resourceSlotsUsed_.
    tracker_->SetShader(0, vs_ ? vs_->vk_.get() : nullptr);
}

void ContextImpl::PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances,
                              UINT instanceCount) {
    if (traceOn)
        TraceLine("PSSetShader").Ptr(shader).Ptrs(instances, instanceCount).Uint(instanceCount);
    Bind(ps_, ImplOf<PixelShaderImpl>(shader));
    tracker_->SetShader(1, ps_ ? ps_->vk_.get() : nullptr);
}

void ContextImpl::VSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) {
    if (traceOn) TraceLine("VSSetConstantBuffers").Uint(startSlot).Uint(count).Ptrs(buffers, count);
    // A range that does not fit the 14 slots changes nothing, not even the slots that would have
    // fitted.
    if (startSlot >= 14 || count > 14 - startSlot) return;
    for (UINT i = 0; i < count; ++i) {
        BufferImpl* b = buffers ? ImplOf<BufferImpl>(buffers[i]) : nullptr;
        // CreateBuffer gives the Vulkan uniform usage only to buffers with this bind flag, so a
        // buffer of another kind counts as null and empties the slot.
        if (b && !(b->desc_.BindFlags & D3D11_BIND_CONSTANT_BUFFER)) b = nullptr;
        Bind(constants_[0][startSlot + i], b);
        tracker_->SetConstantBuffer(0, startSlot + i, VkOf(b));
    }
}

// Follows the rules of VSSetConstantBuffers, with the buffers kept in the second row of
// constants_.
void ContextImpl::PSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) {
    if (traceOn) TraceLine("PSSetConstantBuffers").Uint(startSlot).Uint(count).Ptrs(buffers, count);
    if (startSlot >= 14 || count > 14 - startSlot) return;
    for (UINT i = 0; i < count; ++i) {
        BufferImpl* b = buffers ? ImplOf<BufferImpl>(buffers[i]) : nullptr;
        if (b && !(b->desc_.BindFlags & D3D11_BIND_CONSTANT_BUFFER)) b = nullptr;
        Bind(constants_[1][startSlot + i], b);
        tracker_->SetConstantBuffer(1, startSlot + i, VkOf(b));
    }
}

// Two views reach the same texels when they share an image, a mip and a layer.
static bool Overlap(const zvk::ImageView* a, const zvk::ImageView* b) {
    // Null overlaps nothing, so callers can pass empty slots.
    if (!a || !b || a->Target != b->Target) return false;
    // The ranges are half-open. Mips 0 and 1 (base 0, count 2) do not meet base 2, since 2 < 0 + 2
    // is false, but they do meet base 1. The counts must be actual numbers, because
    // VK_REMAINING_MIP_LEVELS or VK_REMAINING_ARRAY_LAYERS could wrap the sums. The aspect is not
    // compared, so a view of depth alone still meets a depth-stencil view of the same mip and
    // layer.
    const VkImageSubresourceRange &x = a->Range, &y = b->Range;
    return x.baseMipLevel < y.baseMipLevel + y.levelCount &&
           y.baseMipLevel < x.baseMipLevel + x.levelCount &&
           x.baseArrayLayer < y.baseArrayLayer + y.layerCount &&
           y.baseArrayLayer < x.baseArrayLayer + x.layerCount;
}

// Asked before a view is bound for reading. It is the counterpart of UnbindInputsOf, which handles
// the other order, an output bound after the input.
bool ContextImpl::BoundForOutput(const zvk::ImageView* view) const {
    // Render targets and unordered-access views have eight slots each, so one loop covers both.
    for (UINT i = 0; i < 8; ++i)
        if (Overlap(view, VkOf(targets_[i])) || Overlap(view, VkOf(uavs_[i]))) return true;
    return Overlap(view, VkOf(depthView_));
}

// Frees both shader stages of views that overlap a new output. Only slots below resourceSlotsUsed_
// are tested: if a stage has used 4 slots, 4 are compared and not 128.
void ContextImpl::UnbindInputsOf(const zvk::ImageView* output) {
    if (!output) return;
    for (UINT stage = 0; stage < 2; ++stage)
        for (UINT i = 0; i < resourceSlotsUsed_[stage]; ++i)
            if (Overlap(VkOf(resources_[stage][i]), output)) {
                // The member slot and the tracker's slot are emptied together; clearing just one
                // would leave them disagreeing about what is bound.
                Bind(resources_[stage][i], (SrvImpl*)nullptr);
                tracker_->SetResource(stage, i, nullptr);
            }
}

void ContextImpl::SetShaderResources(UINT stage, UINT startSlot, UINT count,
                                     ID3D11ShaderResourceView* const* views) {
    if (startSlot >= 128 || count > 128 - startSlot) return;
    for (UINT i = 0; i < count; ++i) {
        SrvImpl* v = views ? ImplOf<SrvImpl>(views[i]) : nullptr;
        // As Direct3D does: a texture bound for output cannot be read at once.
        if (v && BoundForOutput(v->vk_.get())) v = nullptr;
        // A refused view empties the slot; the view that was there before does not stay.
        Bind(resources_[stage][startSlot + i], v);
        tracker_->SetResource(stage, startSlot + i, VkOf(v));
    }
    // A high-water mark, which UnbindInputsOf relies on to reach every filled slot. Two views set
    // at slot 5 raise it to at least 7. Setting nulls does not lower it; only UnbindAll takes it
    // back to zero.
    resourceSlotsUsed_[stage] = std::max(resourceSlotsUsed_[stage], startSlot + count);
}

void ContextImpl::VSSetShaderResources(UINT startSlot, UINT count,
                                       ID3D11ShaderResourceView* const* views) {
    if (traceOn) TraceLine("VSSetShaderResources").Uint(startSlot).Uint(count).Ptrs(views, count);
    SetShaderResources(0, startSlot, count, views);
}

void ContextImpl::PSSetShaderResources(UINT startSlot, UINT count,
                                       ID3D11ShaderResourceView* const* views) {
    if (traceOn) TraceLine("PSSetShaderResources").Uint(startSlot).Uint(count).Ptrs(views, count);
    SetShaderResources(1, startSlot, count, views);
}

// ---------------------------------------------------------------- rasterizer, output merger

void ContextImpl::RSSetState(ID3D11RasterizerState* state) {
    if (traceOn) TraceLine("RSSetState").Ptr(state);
    Bind(raster_, ImplOf<RasterizerStateImpl>(state));
    // Null selects the default-constructed state, so the tracker always has a complete one.
    tracker_->SetRaster(raster_ ? *raster_->vk_ : zvk::RasterState{});
}

void ContextImpl::RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) {
    if (traceOn) {
        TraceLine line("RSSetViewports");
        line.Uint(count);
        if (!viewports) {
            line.Data(nullptr);
        } else {
            // Six floats per viewport, for all that were passed, although only the first goes to
            // the tracker.
            std::vector<float> values;
            for (UINT i = 0; i < count; ++i) {
                const D3D11_VIEWPORT& v = viewports[i];
                values.insert(values.end(),
                              {v.TopLeftX, v.TopLeftY, v.Width, v.Height, v.MinDepth, v.MaxDepth});
            }
            line.Floats(values.data(), (uint32_t)values.size());
        }
    }
    // Too large a count leaves the current viewport in place, unlike a count of zero, which
    // removes it.
    if (count > D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE) return;
    // One viewport is used: the program never sets more.
    zvk::Viewport v;
    if (count && viewports)
        v = {viewports[0].TopLeftX, viewports[0].TopLeftY, viewports[0].Width,
             viewports[0].Height,   viewports[0].MinDepth, viewports[0].MaxDepth};
    // The second argument says whether there is a viewport at all. With a zero count or a null
    // array, v keeps its defaults and the flag is false.
    tracker_->SetViewport(v, count > 0 && viewports);
}

void ContextImpl::RSSetScissorRects(UINT count, const D3D11_RECT* rects) {
    if (traceOn) {
        TraceLine line("RSSetScissorRects");
        line.Uint(count);
        if (!rects) {
            line.Data(nullptr);
        } else {
            for (UINT i = 0; i < count; ++i)
                line.Int(rects[i].left).Int(rects[i].top).Int(rects[i].right).Int(rects[i].bottom);
        }
    }
    // Too large a count keeps the current rectangle.
    if (count > D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE) return;
    // One rectangle is used, with the one viewport. None set: an empty one.
    zvk::ScissorRect r;
    if (count && rects) r = {rects[0].left, rects[0].top, rects[0].right, rects[0].bottom};
    tracker_->SetScissorRect(r);
}

// Expects targets_, targetCount_ and depthView_ to hold their new values already. Overlapping
// inputs are unbound before the tracker learns of the outputs, so that it does not hold a texture
// as both at once.
void ContextImpl::ApplyTargets() {
    zvk::ImageView* colors[8];
    for (UINT i = 0; i < 8; ++i) {
        colors[i] = VkOf(targets_[i]);
        UnbindInputsOf(colors[i]);
    }
    UnbindInputsOf(VkOf(depthView_));
    // All eight entries of colors are filled, with null for empty slots, so a gap below
    // targetCount_ is passed on as null.
    tracker_->SetTargets(targetCount_, colors, VkOf(depthView_));
}

void ContextImpl::OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                     ID3D11DepthStencilView* depthView) {
    if (traceOn) TraceLine("OMSetRenderTargets").Uint(count).Ptrs(views, count).Ptr(depthView);
    // The same as binding no unordered-access view: those bound are unbound.
    SetOutputs(count, views, depthView, count, 0, nullptr);
}

void ContextImpl::OMSetRenderTargetsAndUnorderedAccessViews(
    UINT renderTargetCount, ID3D11RenderTargetView* const* renderTargets,
    ID3D11DepthStencilView* depthView, UINT uavStartSlot, UINT uavCount,
    ID3D11UnorderedAccessView* const* uavs, const UINT* uavInitialCounts) {
    // The two keep values are all-ones counts. They are recognised here for the trace, which would
    // otherwise read the arrays far past their end.
    bool keepTargets = renderTargetCount == D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL;
    bool keepUavs = uavCount == D3D11_KEEP_UNORDERED_ACCESS_VIEWS;
    if (traceOn)
        TraceLine("OMSetRenderTargetsAndUnorderedAccessViews")
            .Uint(renderTargetCount)
            .Ptrs(renderTargets, keepTargets ? 0 : renderTargetCount)
            .Ptr(depthView)
            .Uint(uavStartSlot)
            .Uint(uavCount)
            .Ptrs(uavs, keepUavs ? 0 : uavCount)
            .Uints(uavInitialCounts, keepUavs ? 0 : uavCount);
    SetOutputs(renderTargetCount, renderTargets, depthView, uavStartSlot, uavCount, uavs);
}

// Render targets with the depth view form one half and unordered-access views the other. Either
// half can be left alone by passing its keep value as the count.
void ContextImpl::SetOutputs(UINT renderTargetCount, ID3D11RenderTargetView* const* renderTargets,
                             ID3D11DepthStencilView* depthView, UINT uavStartSlot, UINT uavCount,
                             ID3D11UnorderedAccessView* const* uavs) {
    bool keepTargets = renderTargetCount == D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL;
    bool keepUavs = uavCount == D3D11_KEEP_UNORDERED_ACCESS_VIEWS;
    if (!keepTargets) {
        // Returning here leaves the unordered-access views as they were too, since they are
        // handled further down.
        if (renderTargetCount > 8) return;
        // All eight slots are visited, so those at or past the count are emptied and no target
        // from an earlier call lingers.
        for (UINT i = 0; i < 8; ++i) {
            RtvImpl* v = (i < renderTargetCount && renderTargets)
                             ? ImplOf<RtvImpl>(renderTargets[i])
                             : nullptr;
            Bind(targets_[i], v);
        }
        targetCount_ = renderTargetCount;
        Bind(depthView_, ImplOf<DsvImpl>(depthView));
        ApplyTargets();
    }
    if (!keepUavs) {
        // The count is tested first so that 8 - uavCount cannot go below zero. Start 6 with count
        // 2 passes, start 7 with count 2 does not. With a count of zero the start is not tested,
        // so OMSetRenderTargets can pass its own count there, even 8.
        if (uavCount > 8 || (uavCount && uavStartSlot > 8 - uavCount)) return;
        // The call replaces the whole set: slots outside the range are unbound.
        for (UINT i = 0; i < 8; ++i) {
            UavImpl* v = nullptr;
            if (i >= uavStartSlot && i < uavStartSlot + uavCount && uavs)
                v = ImplOf<UavImpl>(uavs[i - uavStartSlot]);
            Bind(uavs_[i], v);
            // Inputs that overlap are removed before the tracker gets the view; for an empty slot
            // this does nothing.
            UnbindInputsOf(VkOf(v));
            tracker_->SetUav(i, VkOf(v));
        }
    }
}

void ContextImpl::OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) {
    if (traceOn) TraceLine("OMSetDepthStencilState").Ptr(state).Uint(stencilRef);
    Bind(depth_, ImplOf<DepthStencilStateImpl>(state));
    stencilRef_ = stencilRef;
    // Stencil values have eight bits, so the tracker gets the low byte: 0x1FF becomes 0xFF.
    // stencilRef_ keeps the full number as passed.
    tracker_->SetDepth(depth_ ? *depth_->vk_ : zvk::DepthState{}, stencilRef & 0xFF);
}

// ---------------------------------------------------------------- clears and draws

void ContextImpl::ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) {
    if (traceOn) TraceLine("ClearRenderTargetView").Ptr(view).Floats(color, 4);
    if (!view || !color) return;
    tracker_->ClearColor(ImplOf<RtvImpl>(view)->vk_.get(), color);
}

void ContextImpl::ClearDepthStencilView(ID3D11DepthStencilView* view, UINT clearFlags, FLOAT depth,
                                        UINT8 stencil) {
    if (traceOn)
        TraceLine("ClearDepthStencilView").Ptr(view).Uint(clearFlags).Float(depth).Uint(stencil);
    if (!view) return;
    VkImageAspectFlags aspects = 0;
    if (clearFlags & D3D11_CLEAR_DEPTH) aspects |= VK_IMAGE_ASPECT_DEPTH_BIT;
    if (clearFlags & D3D11_CLEAR_STENCIL) aspects |= VK_IMAGE_ASPECT_STENCIL_BIT;
    // Vulkan by default accepts clear depths from 0 to 1 only, so 1.5 is passed as 1.
    tracker_->ClearDepthStencil(ImplOf<DsvImpl>(view)->vk_.get(), aspects,
                                std::clamp(depth, 0.0f, 1.0f), stencil);
}

void ContextImpl::ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView* view,
                                               const UINT values[4]) {
    if (traceOn) TraceLine("ClearUnorderedAccessViewUint").Ptr(view).Uints(values, 4);
    if (!view || !values) return;
    tracker_->ClearUint(ImplOf<UavImpl>(view)->vk_.get(), values);
}

void ContextImpl::Draw(UINT vertexCount, UINT startVertex) {
    if (traceOn) TraceLine("Draw").Uint(vertexCount).Uint(startVertex);
    // The state for the draw comes from what earlier setters gave the tracker; no slot of this
    // class is read here.
    tracker_->Draw(vertexCount, startVertex);
}

void ContextImpl::DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) {
    // The base vertex is signed and may be negative, hence Int in the trace and not Uint.
    if (traceOn) TraceLine("DrawIndexed").Uint(indexCount).Uint(startIndex).Int(baseVertex);
    tracker_->DrawIndexed(indexCount, startIndex, baseVertex);
}

// ---------------------------------------------------------------- copies and maps

void ContextImpl::UpdateSubresource(ID3D11Resource* resource, UINT subresource,
                                    const D3D11_BOX* box, const void* data, UINT rowPitch,
                                    UINT depthPitch) {
    if (traceOn) {
        TraceLine line("UpdateSubresource");
        line.Ptr(resource).Uint(subresource);
        if (box) {
            UINT b[6] = {box->left, box->top, box->front, box->right, box->bottom, box->back};
            line.Uints(b, 6);
        } else {
            line.Data(nullptr);
        }
        line.Data(data).Uint(rowPitch).Uint(depthPitch);
    }
    ResourceParts parts = PartsOf(resource);
    if (!data) return;
    zvk::Device* vk = device_->Vk();
    if (BufferImpl* buffer = parts.Buffer) {
        UINT size = buffer->desc_.ByteWidth;
        // On a buffer only left and right count, as byte offsets. Left 16 and right 48 write 32
        // bytes from offset 16. An empty range, or one past the end, is ignored.
        UINT left = box ? box->left : 0, right = box ? box->right : size;
        if (subresource != 0 || left >= right || right > size) return;
        // A default buffer is updated through the tracker, while a staging buffer is mapped memory
        // that the CPU writes itself.
        if (buffer->desc_.Usage == D3D11_USAGE_DEFAULT) {
            tracker_->UpdateBuffer(buffer->vk_.get(), left, data, right - left);
        } else if (buffer->desc_.Usage == D3D11_USAGE_STAGING) {
            // The CPU writes once the GPU is done with earlier uses: the
            // order of the command stream is kept.
            vk->WaitSerial(buffer->vk_->LastUse);
            std::memcpy(buffer->vk_->Mapped + left, data, right - left);
        }
        // Immutable and dynamic buffers arrive here with nothing written.
        return;
    }
    TextureCore* core = parts.Texture;
    if (!core || subresource >= core->Mips * core->Layers) return;
    if (core->Usage != D3D11_USAGE_DEFAULT && core->Usage != D3D11_USAGE_STAGING) return;
    // Subresources run through all mips of one layer before the next. With 4 mips, subresource 6
    // is mip 2 of layer 1.
    UINT mip = subresource % core->Mips, layer = subresource / core->Mips;
    UINT w = core->MipWidth(mip), h = core->MipHeight(mip), d = core->MipDepth(mip);
    // No box means the whole mip level.
    D3D11_BOX b = box ? *box : D3D11_BOX{0, 0, 0, w, h, d};
    // Coordinates that the texture's dimension does not have are overwritten, so whatever the
    // caller left in them cannot fail the range check below.
    if (core->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D) b.top = 0, b.bottom = 1;
    if (core->Dimension != D3D11_RESOURCE_DIMENSION_TEXTURE3D) b.front = 0, b.back = 1;
    if (b.left >= b.right || b.top >= b.bottom || b.front >= b.back || b.right > w ||
        b.bottom > h || b.back > d)
        return;
    const zvk::FormatInfo& info = *core->Info;
    bool compressed = info.Flags & zvk::kFormatCompressed;
    // Compressed formats store 4x4 blocks, so the box has to start on a block edge.
    if (compressed && (b.left % 4 || b.top % 4)) return;
    uint32_t rowBytes = zvk::RowPitchOf(info, b.right - b.left);
    uint32_t rows = zvk::RowCountOf(info, b.bottom - b.top);
    // A pitch of zero is taken as tightly packed rows and slices. With rowBytes 64 and 8 rows, the
    // pitches become 64 and 512.
    if (rowPitch == 0) rowPitch = rowBytes;
    if (depthPitch == 0) depthPitch = rowPitch * rows;
    // A texture with a Vulkan image is updated through the tracker; one without has its texels in
    // a staging buffer, which the CPU writes below.
    if (core->Image) {
        if (core->Image->Desc.Aspect & VK_IMAGE_ASPECT_STENCIL_BIT) return;
        tracker_->UpdateImage(
            core->Image.get(), mip, layer, {(int32_t)b.left, (int32_t)b.top, (int32_t)b.front},
            {b.right - b.left, b.bottom - b.top, b.back - b.front}, data, rowPitch, depthPitch);
        return;
    }
    // The GPU may still be reading or writing the staging buffer, so its last use has to finish
    // before the CPU touches it.
    vk->WaitSerial(core->Staging->LastUse);
    const zvk::BufferLayout& l = core->Layouts[subresource];
    // Offsets count blocks for compressed formats and texels otherwise. With 16-byte blocks, left
    // 8 and top 12 give x = 32 bytes and y = 3 block rows.
    uint32_t x = compressed ? b.left / 4 * info.BlockBytes : b.left * info.BlockBytes;
    uint32_t y = compressed ? b.top / 4 : b.top;
    // Rows are copied one at a time because source and destination have their own pitches. The
    // data begins at the corner of the box, so front, y and x move the destination only.
    for (UINT z = 0; z < b.back - b.front; ++z)
        for (uint32_t r = 0; r < rows; ++r)
            std::memcpy(core->Staging->Mapped + l.Offset + (size_t)(b.front + z) * l.DepthPitch +
                            (size_t)(y + r) * l.RowPitch + x,
                        (const uint8_t*)data + (size_t)z * depthPitch + (size_t)r * rowPitch,
                        rowBytes);
}

void ContextImpl::CopyResource(ID3D11Resource* destination, ID3D11Resource* source) {
    if (traceOn) TraceLine("CopyResource").Ptr(destination).Ptr(source);
    // Copying a resource onto itself would change nothing and is skipped.
    if (!destination || !source || destination == source) return;
    ResourceParts dst = PartsOf(destination), src = PartsOf(source);
    if (dst.Buffer && src.Buffer) {
        if (dst.Buffer->desc_.Usage == D3D11_USAGE_IMMUTABLE) return;
        // The smaller of the two sizes keeps the copy inside both buffers.
        tracker_->CopyBuffer(dst.Buffer->vk_.get(), src.Buffer->vk_.get(),
                             std::min(dst.Buffer->desc_.ByteWidth, src.Buffer->desc_.ByteWidth));
        return;
    }
    TextureCore *d = dst.Texture, *s = src.Texture;
    // A buffer paired with a texture also ends here, as one of the two pointers is then null. The
    // copy covers all mips and layers, so both textures must have the same shape.
    if (!d || !s || d->Dimension != s->Dimension || d->Width != s->Width ||
        d->Height != s->Height || d->Depth != s->Depth || d->Mips != s->Mips ||
        d->Layers != s->Layers || d->Usage == D3D11_USAGE_IMMUTABLE)
        return;
    // Formats of one family (or at least of one size) copy bit for bit.
    if (d->Info->BlockBytes != s->Info->BlockBytes ||
        (d->Info->Flags & zvk::kFormatCompressed) != (s->Info->Flags & zvk::kFormatCompressed))
        return;
    // What holds the texels on each side, an image or a staging buffer, picks one of four
    // commands. Where one side is an image, the layouts of the staging side tell where each
    // subresource lies; between two staging buffers the bytes are copied straight across.
    if (d->Image && s->Image)
        tracker_->CopyImage(d->Image.get(), s->Image.get());
    else if (d->Staging && s->Image)
        tracker_->CopyImageToBuffer(d->Staging.get(), d->Layouts.data(), s->Image.get());
    else if (d->Image && s->Staging)
        tracker_->CopyBufferToImage(d->Image.get(), s->Staging.get(), s->Layouts.data());
    else if (d->Staging && s->Staging)
        tracker_->CopyBuffer(d->Staging.get(), s->Staging.get(), d->Staging->Size);
}

HRESULT ContextImpl::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType,
                         UINT mapFlags, D3D11_MAPPED_SUBRESOURCE* mapped) {
    if (traceOn)
        TraceLine("Map").Ptr(resource).Uint(subresource).Uint(mapType).Uint(mapFlags).Data(mapped);
    // Cleared first, so that a failed Map leaves a null pointer and not an old one.
    if (mapped) *mapped = {};
    ResourceParts parts = PartsOf(resource);
    if (!mapped || (!parts.Buffer && !parts.Texture) || (mapFlags & ~kMapDoNotWait))
        return E_INVALIDARG;
    D3D11_USAGE usage = parts.Buffer ? parts.Buffer->desc_.Usage : parts.Texture->Usage;
    UINT cpu = parts.Buffer ? parts.Buffer->desc_.CPUAccessFlags : parts.Texture->Cpu;
    bool reads = mapType == D3D11_MAP_READ || mapType == D3D11_MAP_READ_WRITE;
    // Every type except plain read writes, so READ_WRITE needs both kinds of CPU access.
    bool writes = mapType != D3D11_MAP_READ;
    if (mapType < D3D11_MAP_READ || mapType > D3D11_MAP_WRITE_NO_OVERWRITE) return E_INVALIDARG;
    if ((reads && !(cpu & D3D11_CPU_ACCESS_READ)) || (writes && !(cpu & D3D11_CPU_ACCESS_WRITE)))
        return E_INVALIDARG;
    zvk::Device* vk = device_->Vk();
    // No wait for the GPU is needed: the program writes into the CPU shadow, and the Vulkan
    // resource gets the data at Unmap.
    if (usage == D3D11_USAGE_DYNAMIC) {
        // Dynamic textures accept only discard; dynamic buffers accept no-overwrite too. Both
        // types return the same shadow memory, and discard does not clear it.
        if (mapType != D3D11_MAP_WRITE_DISCARD &&
            !(mapType == D3D11_MAP_WRITE_NO_OVERWRITE && parts.Buffer))
            return E_INVALIDARG;
        if (parts.Buffer) {
            if (subresource != 0) return E_INVALIDARG;
            // A buffer has no rows or slices, so both pitches report its full size.
            UINT size = parts.Buffer->desc_.ByteWidth;
            *mapped = {parts.Buffer->shadow_.data(), size, size};
        } else {
            TextureCore* core = parts.Texture;
            if (subresource >= core->Mips * core->Layers) return E_INVALIDARG;
            // All subresources share one shadow, and the layout gives the start and pitches of
            // this one.
            const zvk::BufferLayout& l = core->Layouts[subresource];
            *mapped = {core->Shadow.data() + l.Offset, l.RowPitch, l.DepthPitch};
        }
        return S_OK;
    }
    if (usage != D3D11_USAGE_STAGING) return E_INVALIDARG;
    zvk::Buffer* storage = parts.Buffer ? parts.Buffer->vk_.get() : parts.Texture->Staging.get();
    if (parts.Texture && subresource >= parts.Texture->Mips * parts.Texture->Layers)
        return E_INVALIDARG;
    if (parts.Buffer && subresource != 0) return E_INVALIDARG;
    // Map waits for the GPU work that uses the resource (submitting it).
    if (storage->LastUse > vk->CompletedSerial()) {
        if (mapFlags & kMapDoNotWait) {
            // A program that polls with this flag would wait forever for work that is still being
            // recorded, so that work is submitted. With last use 7, current serial 7 and completed
            // 5, this call submits and reports still drawing; once 7 has completed, a later Map
            // goes through.
            if (storage->LastUse >= vk->CurrentSerial() && vk->IsRecording()) vk->Submit();
            return kWasStillDrawing;
        }
        // If the wait fails, its error is returned and mapped stays cleared.
        HRESULT hr = vk->WaitSerial(storage->LastUse);
        if (FAILED(hr)) return hr;
    }
    if (parts.Buffer) {
        UINT size = parts.Buffer->desc_.ByteWidth;
        *mapped = {storage->Mapped, size, size};
    } else {
        // The offset and pitches come from the layout, so the program must step by RowPitch and
        // not by its own row width.
        const zvk::BufferLayout& l = parts.Texture->Layouts[subresource];
        *mapped = {storage->Mapped + l.Offset, l.RowPitch, l.DepthPitch};
    }
    return S_OK;
}

// Sends a dynamic resource's shadow to the GPU side. Staging resources need nothing here, because
// the program wrote straight into their mapped memory.
void ContextImpl::Unmap(ID3D11Resource* resource, UINT subresource) {
    if (traceOn) TraceLine("Unmap").Ptr(resource).Uint(subresource);
    ResourceParts parts = PartsOf(resource);
    if (parts.Buffer && parts.Buffer->desc_.Usage == D3D11_USAGE_DYNAMIC) {
        // The whole buffer is uploaded, since nothing records which bytes were written.
        tracker_->UpdateBuffer(parts.Buffer->vk_.get(), 0, parts.Buffer->shadow_.data(),
                               parts.Buffer->desc_.ByteWidth);
    } else if (parts.Texture && parts.Texture->Usage == D3D11_USAGE_DYNAMIC &&
               subresource < parts.Texture->Mips * parts.Texture->Layers) {
        TextureCore* core = parts.Texture;
        UINT mip = subresource % core->Mips, layer = subresource / core->Mips;
        const zvk::BufferLayout& l = core->Layouts[subresource];
        // Uploads the full mip from the same offset and with the same pitches that Map handed out;
        // the other subresources are not touched.
        tracker_->UpdateImage(core->Image.get(), mip, layer, {0, 0, 0}, core->Image->MipExtent(mip),
                              core->Shadow.data() + l.Offset, l.RowPitch, l.DepthPitch);
    }
}

} // namespace d3d11impl
