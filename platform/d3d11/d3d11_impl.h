// The classes behind the Direct3D 11 interfaces. Their Vulkan side lives in
// platform/vulkan; only forward declarations of it appear here.
#pragma once

#include "platform/d3d11/d3d11_object.h"

#include <memory>
#include <vector>

namespace zvk {
// Pairs the Direct3D objects an application holds with the Vulkan objects that do their work.
// DeviceImpl creates the others, which derive from Child, and Deliver publishes a new one and
// hands it out. Two counts govern lifetime: public references also keep the device alive, while
// private ones, taken by views and bindings, keep only the object itself. The zvk types are
// incomplete here, so classes that own one through a unique_ptr declare their destructor and leave
// its body to a place where the type is known.
class Device;
class StateTracker;
class Presenter;
struct Buffer;
struct Image;
struct ImageView;
struct Shader;
struct InputLayout;
struct RasterState;
struct DepthState;
struct BufferLayout;
struct FormatInfo;
} // namespace zvk

namespace d3d11impl {

class ContextImpl;
class RasterizerStateImpl;
class DepthStencilStateImpl;

// The root of the object tree: it owns the Vulkan device and the immediate context, and children
// point back to it. Creation goes through Create and destruction through Release, which is why
// constructor and destructor are private.
class DeviceImpl final : public ID3D11Device, public Tracked {
  public:
    static HRESULT Create(D3D_DRIVER_TYPE type, D3D_FEATURE_LEVEL level, DeviceImpl** out);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override;

    HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                         ID3D11Buffer** buffer) override;
    HRESULT CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc,
                            const D3D11_SUBRESOURCE_DATA* initialData,
                            ID3D11Texture1D** texture) override;
    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                            const D3D11_SUBRESOURCE_DATA* initialData,
                            ID3D11Texture2D** texture) override;
    HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc,
                            const D3D11_SUBRESOURCE_DATA* initialData,
                            ID3D11Texture3D** texture) override;
    HRESULT CreateShaderResourceView(ID3D11Resource* resource,
                                     const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                     ID3D11ShaderResourceView** view) override;
    HRESULT CreateUnorderedAccessView(ID3D11Resource* resource,
                                      const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                      ID3D11UnorderedAccessView** view) override;
    HRESULT CreateRenderTargetView(ID3D11Resource* resource,
                                   const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                   ID3D11RenderTargetView** view) override;
    HRESULT CreateDepthStencilView(ID3D11Resource* resource,
                                   const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                   ID3D11DepthStencilView** view) override;
    HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT elementCount,
                              const void* shaderBytecode, SIZE_T bytecodeLength,
                              ID3D11InputLayout** layout) override;
    HRESULT CreateVertexShader(const void* bytecode, SIZE_T bytecodeLength,
                               ID3D11ClassLinkage* linkage, ID3D11VertexShader** shader) override;
    HRESULT CreatePixelShader(const void* bytecode, SIZE_T bytecodeLength,
                              ID3D11ClassLinkage* linkage, ID3D11PixelShader** shader) override;
    HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                  ID3D11RasterizerState** state) override;
    HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                    ID3D11DepthStencilState** state) override;
    HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount,
                                          UINT* levels) override;
    D3D_FEATURE_LEVEL GetFeatureLevel() override { return level_; }
    void GetImmediateContext(ID3D11DeviceContext** context) override;

    std::string Describe() const override;
    // Lends the pointer without giving up ownership. It is null once ~DeviceImpl has reset vk_, so
    // nothing destroyed after that point may use it.
    zvk::Device* Vk() const { return vk_.get(); }
    ContextImpl* Context() const { return context_.get(); }
    // Defined out of line because ContextImpl is only forward declared here.
    zvk::StateTracker* Tracker() const;

  private:
    DeviceImpl() = default;
    ~DeviceImpl() override;
    // Starts at one for whoever called Create. References to the context are counted here too.
    std::atomic<ULONG> refs_{1};
    D3D_FEATURE_LEVEL level_ = D3D_FEATURE_LEVEL_11_0;
    // The type as requested: WARP and REFERENCE share one kind of Vulkan device, so only this
    // tells them apart.
    D3D_DRIVER_TYPE type_ = D3D_DRIVER_TYPE_HARDWARE;
    std::unique_ptr<zvk::Device> vk_;
    // Declared after vk_, so even implicit member destruction would take the context down first,
    // in the order ~DeviceImpl follows explicitly.
    std::unique_ptr<ContextImpl> context_;

  public:
    // Live state objects: identical descriptions give the same object back.
    std::vector<RasterizerStateImpl*> rasterStates_;
    // Plain pointers that hold no reference, in both lists. An entry has to leave its list before
    // its object is deleted, or a later lookup would return a dead state.
    std::vector<DepthStencilStateImpl*> depthStates_;
};

// ---------------------------------------------------------------- resources

class BufferImpl final : public Child<ID3D11Buffer> {
  public:
    BufferImpl(DeviceImpl* device, const D3D11_BUFFER_DESC& desc);
    void GetType(D3D11_RESOURCE_DIMENSION* dimension) override {
        if (dimension) *dimension = D3D11_RESOURCE_DIMENSION_BUFFER;
    }
    void GetDesc(D3D11_BUFFER_DESC* desc) override {
        if (desc) *desc = desc_;
    }
    std::string Describe() const override;

    D3D11_BUFFER_DESC desc_;
    std::unique_ptr<zvk::Buffer> vk_;
    std::vector<uint8_t> shadow_; // DYNAMIC: what Map hands out

  protected:
    // A buffer also answers to ID3D11Resource, the type in which Map, CopyResource and the view
    // creation calls take it.
    bool Implements(REFIID riid) const override {
        return riid == IID_ID3D11Resource || riid == IID_ID3D11Buffer;
    }
    ~BufferImpl() override;
};

// What the three texture kinds share.
struct TextureCore {
    D3D11_RESOURCE_DIMENSION Dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    // The defaults of 1 let a kind leave out the dimensions it lacks: a 1D texture keeps Height
    // and Depth at 1, and size calculations still work.
    UINT Width = 1, Height = 1, Depth = 1, Mips = 1, Layers = 1;
    UINT Samples = 1; // 4: at the standard sample positions
    DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
    const zvk::FormatInfo* Info = nullptr;
    D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
    UINT Bind = 0, Cpu = 0, Misc = 0;
    std::unique_ptr<zvk::Image> Image;      // GPU textures
    std::unique_ptr<zvk::Buffer> Staging;   // STAGING textures live in a buffer
    std::vector<zvk::BufferLayout> Layouts; // per subresource of Staging / Shadow
    std::vector<uint8_t> Shadow;            // DYNAMIC: what Map hands out

    // Constructor and destructor are out of line because Image, Staging and Layouts hold types
    // that are incomplete here.
    TextureCore();
    ~TextureCore();
    // Halves with rounding down and stops at 1: a width of 5 gives 5, 2, 1 for mips 0 to 2, and
    // mip 3 would be 0 but returns 1. Smaller sides thus stay at 1 while a longer one still
    // shrinks. The mip must be below 32, the width of the shifted type.
    UINT MipWidth(UINT mip) const { return (Width >> mip) ? (Width >> mip) : 1; }
    UINT MipHeight(UINT mip) const { return (Height >> mip) ? (Height >> mip) : 1; }
    UINT MipDepth(UINT mip) const { return (Depth >> mip) ? (Depth >> mip) : 1; }
};

template <class Iface> class TextureImpl final : public Child<Iface> {
  public:
    using Desc = decltype([] {
        // The lambda serves only to name a type inside decltype. With if constexpr the branches
        // not taken are discarded, leaving one return type to deduce; an ordinary if would give
        // three conflicting ones.
        if constexpr (std::is_same_v<Iface, ID3D11Texture1D>)
            return D3D11_TEXTURE1D_DESC{};
        else if constexpr (std::is_same_v<Iface, ID3D11Texture2D>)
            return D3D11_TEXTURE2D_DESC{};
        else
            return D3D11_TEXTURE3D_DESC{};
    }());
    // Only the description is stored here. Whoever creates the texture still has to fill in core_
    // before the object is used.
    TextureImpl(DeviceImpl* device, const Desc& desc) : Child<Iface>(device), desc_(desc) {}
    void GetType(D3D11_RESOURCE_DIMENSION* dimension) override {
        // Read from core_, where the default is TEXTURE2D, so 1D and 3D textures must have their
        // Dimension set or they would report the wrong kind.
        if (dimension) *dimension = core_.Dimension;
    }
    void GetDesc(Desc* desc) override {
        if (desc) *desc = desc_;
    }
    std::string Describe() const override;

    Desc desc_;
    TextureCore core_;

  protected:
    bool Implements(REFIID riid) const override {
        return riid == IID_ID3D11Resource || riid == __uuidof(Iface);
    }
    // Can be defaulted in place, unlike ~BufferImpl, because the incomplete Vulkan types sit
    // inside TextureCore, whose own destructor is out of line.
    ~TextureImpl() override = default;
};
using Texture1DImpl = TextureImpl<ID3D11Texture1D>;
using Texture2DImpl = TextureImpl<ID3D11Texture2D>;
using Texture3DImpl = TextureImpl<ID3D11Texture3D>;

// The implementation behind any resource pointer of this layer; null core
// for buffers.
struct ResourceParts {
    BufferImpl* Buffer = nullptr;
    TextureCore* Texture = nullptr;
};
// Lets code that gets a plain ID3D11Resource work on any kind. Test which pointer is set before
// using either.
ResourceParts PartsOf(ID3D11Resource* resource);
// Takes (or drops) a private reference on any resource of this layer.
void HoldResource(ID3D11Resource* resource, bool hold);

// ---------------------------------------------------------------- views

template <class Iface, class DescT> class ViewImpl final : public Child<Iface> {
  public:
    // The view keeps its resource alive with a private reference: like a
    // binding, it must not keep the device alive by itself.
    ViewImpl(DeviceImpl* device, ID3D11Resource* resource, const DescT& desc)
        : Child<Iface>(device), resource_(resource), desc_(desc) {
        // Has to be matched by HoldResource(resource_, false) when the view dies, or the resource
        // would leak. The resource must not be null, since GetResource uses the pointer unchecked.
        HoldResource(resource_, true);
    }
    void GetResource(ID3D11Resource** resource) override {
        if (!resource) return;
        // The caller gets a public reference, even if the application had released its last one
        // long ago: the view's private reference has kept the object in existence.
        resource_->AddRef();
        *resource = resource_;
    }
    void GetDesc(DescT* desc) override {
        if (desc) *desc = desc_;
    }
    std::string Describe() const override;

    ID3D11Resource* resource_;
    DescT desc_;
    // The view the context compares when it looks for an image bound as input and output at once.
    std::unique_ptr<zvk::ImageView> vk_;

  protected:
    bool Implements(REFIID riid) const override {
        return riid == IID_ID3D11View || riid == __uuidof(Iface);
    }
    ~ViewImpl() override;
};
using SrvImpl = ViewImpl<ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC>;
using UavImpl = ViewImpl<ID3D11UnorderedAccessView, D3D11_UNORDERED_ACCESS_VIEW_DESC>;
using RtvImpl = ViewImpl<ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC>;
using DsvImpl = ViewImpl<ID3D11DepthStencilView, D3D11_DEPTH_STENCIL_VIEW_DESC>;

// ---------------------------------------------------------------- shaders, states

template <class Iface> class ShaderImpl final : public Child<Iface> {
  public:
    explicit ShaderImpl(DeviceImpl* device) : Child<Iface>(device) {}
    std::string Describe() const override;
    std::unique_ptr<zvk::Shader> vk_;

  protected:
    // Vertex and pixel shaders share this template and differ only in the interface id they
    // accept.
    bool Implements(REFIID riid) const override { return riid == __uuidof(Iface); }
    ~ShaderImpl() override;
};
using VertexShaderImpl = ShaderImpl<ID3D11VertexShader>;
using PixelShaderImpl = ShaderImpl<ID3D11PixelShader>;

class InputLayoutImpl final : public Child<ID3D11InputLayout> {
  public:
    explicit InputLayoutImpl(DeviceImpl* device);
    std::string Describe() const override;
    std::unique_ptr<zvk::InputLayout> vk_;

  protected:
    bool Implements(REFIID riid) const override { return riid == IID_ID3D11InputLayout; }
    ~InputLayoutImpl() override;
};

class RasterizerStateImpl final : public Child<ID3D11RasterizerState> {
  public:
    RasterizerStateImpl(DeviceImpl* device, const D3D11_RASTERIZER_DESC& desc);
    void GetDesc(D3D11_RASTERIZER_DESC* desc) override {
        if (desc) *desc = desc_;
    }
    std::string Describe() const override { return "RasterizerState"; }
    // Kept as given, so GetDesc can return it and a later identical description can be matched to
    // this object through rasterStates_.
    D3D11_RASTERIZER_DESC desc_;
    std::unique_ptr<zvk::RasterState> vk_;

  protected:
    bool Implements(REFIID riid) const override { return riid == IID_ID3D11RasterizerState; }
    ~RasterizerStateImpl() override;
};

class DepthStencilStateImpl final : public Child<ID3D11DepthStencilState> {
  public:
    DepthStencilStateImpl(DeviceImpl* device, const D3D11_DEPTH_STENCIL_DESC& desc);
    void GetDesc(D3D11_DEPTH_STENCIL_DESC* desc) override {
        if (desc) *desc = desc_;
    }
    std::string Describe() const override { return "DepthStencilState"; }
    // Serves the same two purposes as in RasterizerStateImpl, here with depthStates_.
    D3D11_DEPTH_STENCIL_DESC desc_;
    std::unique_ptr<zvk::DepthState> vk_;

  protected:
    bool Implements(REFIID riid) const override { return riid == IID_ID3D11DepthStencilState; }
    ~DepthStencilStateImpl() override;
};

// ---------------------------------------------------------------- Child members

template <class Iface> Child<Iface>::Child(DeviceImpl* device) : device_(device) {
    // One device reference stands for all public references to this child together, not one for
    // each.
    device_->AddRef();
}

// Balances the device->Release() in Release. A child living on private references alone has given
// up its device reference, so it needs a new one when it becomes public again; otherwise the next
// drop to zero would release the device once too often.
template <class Iface> void Child<Iface>::AcquireDevice() {
    device_->AddRef();
}

template <class Iface> ULONG Child<Iface>::Release() {
    ULONG left = --refs_;
    if (left == 0) {
        // Copied to a local because the delete below destroys device_ along with the object.
        DeviceImpl* device = device_;
        // With private references left the object survives, yet the device reference is still
        // given up, so a bound texture does not keep its device alive. If that was the device's
        // last reference, ~DeviceImpl unbinds and may delete this object as well, so only locals
        // may be used afterwards.
        if (private_ == 0) delete this; // before the device, which may go with it
        device->Release();
    }
    return left;
}

template <class Iface> void Child<Iface>::GetDevice(ID3D11Device** device) {
    if (!device) return;
    device_->AddRef();
    *device = device_;
}

// Hands a new object to the caller, or only validates (null out: S_FALSE).
template <class T, class Iface> HRESULT Deliver(T* object, Iface** out) {
    // Comes before the null check, so an object that is only validated is torn down in the same
    // registered state as any other.
    object->Publish();
    if (!out) {
        // Drops the creation reference, which destroys the object: the caller wanted to know only
        // whether the arguments are valid. Otherwise that same reference passes to the caller
        // without a further AddRef.
        object->Release();
        return S_FALSE;
    }
    *out = object;
    return S_OK;
}

} // namespace d3d11impl
