// The immediate context: D3D11 binding rules and the call trace in front of
// the back end's state tracker.
#pragma once

#include "platform/d3d11/d3d11_impl.h"

namespace d3d11impl {

// Holds the current Direct3D bindings and stands between the application's calls and the
// zvk::StateTracker behind tracker_. The members mirror the pipeline by stage and slot, so one
// resource bound both as input and as output can be found by comparing image views.
// DeviceImpl::Create builds the context once its Vulkan device exists and then publishes it. On
// the way down ~DeviceImpl calls UnbindAll, waits for the GPU and calls Withdraw before destroying
// it.
class ContextImpl final : public ID3D11DeviceContext, public Tracked {
  public:
    explicit ContextImpl(DeviceImpl* device);
    ~ContextImpl() override;
    // The cast fixes which address is registered: with two base classes the Tracked part may lie
    // elsewhere in the object, and applications hold the ID3D11DeviceContext pointer. Withdraw
    // must use the same cast to name the same entry.
    void Publish() { Register(static_cast<ID3D11DeviceContext*>(this)); }
    void Withdraw() { Unregister(static_cast<ID3D11DeviceContext*>(this)); }

    // The context lives inside its device and shares its reference count.
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    // As the count is the device's, a last Release made through the context deletes the device and
    // this object with it.
    ULONG Release() override;
    void GetDevice(ID3D11Device** device) override;

    void ClearState() override;
    void Flush() override;
    void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override;
    void IASetInputLayout(ID3D11InputLayout* layout) override;
    void IASetVertexBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers,
                            const UINT* strides, const UINT* offsets) override;
    void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) override;
    void VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances,
                     UINT instanceCount) override;
    void VSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) override;
    void VSSetShaderResources(UINT startSlot, UINT count,
                              ID3D11ShaderResourceView* const* views) override;
    void PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances,
                     UINT instanceCount) override;
    void PSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) override;
    void PSSetShaderResources(UINT startSlot, UINT count,
                              ID3D11ShaderResourceView* const* views) override;
    void RSSetState(ID3D11RasterizerState* state) override;
    void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) override;
    void RSSetScissorRects(UINT count, const D3D11_RECT* rects) override;
    void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                            ID3D11DepthStencilView* depthView) override;
    void OMSetRenderTargetsAndUnorderedAccessViews(UINT renderTargetCount,
                                                   ID3D11RenderTargetView* const* renderTargets,
                                                   ID3D11DepthStencilView* depthView,
                                                   UINT uavStartSlot, UINT uavCount,
                                                   ID3D11UnorderedAccessView* const* uavs,
                                                   const UINT* uavInitialCounts) override;
    void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) override;
    void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) override;
    void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT clearFlags, FLOAT depth,
                               UINT8 stencil) override;
    void ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView* view,
                                      const UINT values[4]) override;
    void Draw(UINT vertexCount, UINT startVertex) override;
    void DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) override;
    void UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                           const void* data, UINT rowPitch, UINT depthPitch) override;
    void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override;
    // For DYNAMIC resources the memory handed out is the CPU copy, BufferImpl::shadow_ or
    // TextureCore::Shadow.
    HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                D3D11_MAPPED_SUBRESOURCE* mapped) override;
    void Unmap(ID3D11Resource* resource, UINT subresource) override;

    std::string Describe() const override { return "DeviceContext"; }
    void UnbindAll(); // ClearState without the trace
    zvk::StateTracker* Tracker() const { return tracker_; }

  private:
    void ApplyRaster();
    void ApplyDepth();
    void ApplyTargets();
    // Render targets and unordered access views are set together because Direct3D 11 numbers them
    // in one shared range of output slots.
    void SetOutputs(UINT renderTargetCount, ID3D11RenderTargetView* const* renderTargets,
                    ID3D11DepthStencilView* depthView, UINT uavStartSlot, UINT uavCount,
                    ID3D11UnorderedAccessView* const* uavs);
    // The stage selects the row in resources_ and resourceSlotsUsed_, so it must be 0 or 1.
    void SetShaderResources(UINT stage, UINT startSlot, UINT count,
                            ID3D11ShaderResourceView* const* views);
    // Direct3D 11 does not let an image be read while it is bound for output. This test serves the
    // input side of that rule, UnbindInputsOf the output side.
    bool BoundForOutput(const zvk::ImageView* view) const;
    void UnbindInputsOf(const zvk::ImageView* output);

    DeviceImpl* device_;
    zvk::StateTracker* tracker_;
    D3D11_PRIMITIVE_TOPOLOGY topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    // A bound object may have no public reference left: Child::Release spares it while private
    // references remain. These raw pointers are then valid only as long as the binding holds one.
    InputLayoutImpl* layout_ = nullptr;
    BufferImpl* vertexBuffers_[32] = {};
    BufferImpl* indexBuffer_ = nullptr;
    VertexShaderImpl* vs_ = nullptr;
    PixelShaderImpl* ps_ = nullptr;
    // The first index is the shader stage, the second the API slot; 14 constant buffers and 128
    // resources are Direct3D 11's limits per stage.
    BufferImpl* constants_[2][14] = {};
    SrvImpl* resources_[2][128] = {};
    UINT resourceSlotsUsed_[2] = {}; // one past the highest slot ever set
    RasterizerStateImpl* raster_ = nullptr;
    DepthStencilStateImpl* depth_ = nullptr;
    UINT stencilRef_ = 0;
    RtvImpl* targets_[8] = {};
    UINT targetCount_ = 0;
    DsvImpl* depthView_ = nullptr;
    UavImpl* uavs_[8] = {};
};

} // namespace d3d11impl
