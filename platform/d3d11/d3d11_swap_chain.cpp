/*
 * Implements a swap chain as one back-buffer texture plus, when the output window has a host
 * window, a presenter that shows it. CreateSwapChain checks the description, fills in missing
 * sizes, then constructs, runs Init and publishes, in that order. Rendering reaches the texture
 * through GetBuffer, and Present passes its image to the presenter or, without one, merely submits
 * the recorded work. The chain holds references on the device and the back buffer until it is
 * destroyed.
 */
#include "platform/d3d11/d3d11_context.h"
#include "platform/vulkan/vk_present.h"
#include "platform/vulkan/vk_state.h"
#include "platform/win32/win32_host.h"

namespace d3d11impl {
namespace {

class SwapChainImpl final : public IDXGISwapChain, public Tracked {
  public:
    SwapChainImpl(DeviceImpl* device, const DXGI_SWAP_CHAIN_DESC& desc)
        : device_(device), desc_(desc) {
        // Keeps the device alive for the chain's whole life; the destructor gives this reference
        // back last.
        device_->AddRef();
    }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return (HRESULT)0x80004003L;
        if (riid == IID_IUnknown || riid == IID_IDXGISwapChain) {
            AddRef();
            *object = static_cast<IDXGISwapChain*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT GetBuffer(UINT buffer, REFIID riid, void** surface) override {
        if (!surface) return E_INVALIDARG;
        *surface = nullptr;
        // DISCARD with one buffer: only buffer 0 is reachable.
        if (buffer != 0) return DXGI_ERROR_INVALID_CALL;
        // A successful query adds a reference to the texture, which the caller must release; the
        // chain's own reference is separate.
        return backBuffer_->QueryInterface(riid, surface);
    }

    HRESULT Present(UINT syncInterval, UINT flags) override {
        if (syncInterval > 4) return DXGI_ERROR_INVALID_CALL;
        zvk::Device* vk = device_->Vk();
        HRESULT hr =
            presenter_ ? presenter_->Present(backBuffer_->core_.Image.get()) : vk->Submit();
        // The frame is marked as ended even when presenting failed, and the failure is still
        // returned.
        vk->MarkFrameEnd();
        return hr;
    }

    HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* desc) override {
        if (!desc) return E_INVALIDARG;
        *desc = desc_;
        return S_OK;
    }

    std::string Describe() const override {
        return "SwapChain " + std::to_string(desc_.BufferDesc.Width) + "x" +
               std::to_string(desc_.BufferDesc.Height) + (presenter_ ? " windowed" : " headless") +
               " refs=" + std::to_string(refs_.load());
    }

    // Must succeed before the other methods are used, since GetBuffer and Present use backBuffer_
    // without a null check. After a failure the chain can still be released, because the
    // destructor copes with a missing texture or presenter.
    HRESULT Init() {
        D3D11_TEXTURE2D_DESC t{};
        t.Width = desc_.BufferDesc.Width;
        t.Height = desc_.BufferDesc.Height;
        t.MipLevels = 1;
        t.ArraySize = 1;
        t.Format = desc_.BufferDesc.Format;
        t.SampleDesc = {1, 0};
        t.Usage = D3D11_USAGE_DEFAULT;
        t.BindFlags = 0;
        if (desc_.BufferUsage & DXGI_USAGE_RENDER_TARGET_OUTPUT)
            t.BindFlags |= D3D11_BIND_RENDER_TARGET;
        if (desc_.BufferUsage & DXGI_USAGE_SHADER_INPUT) t.BindFlags |= D3D11_BIND_SHADER_RESOURCE;
        ID3D11Texture2D* texture = nullptr;
        HRESULT hr = device_->CreateTexture2D(&t, nullptr, &texture);
        if (FAILED(hr)) return hr;
        // The downcast holds because the device's CreateTexture2D creates Texture2DImpl objects.
        // The reference from creation passes to the chain.
        backBuffer_ = static_cast<Texture2DImpl*>(texture);
        // No host window is not an error: presenter_ stays empty and the chain runs headless.
        if (SDL_Window* window = win32host::HostWindow(desc_.OutputWindow)) {
            hr = zvk::Presenter::Create(device_->Vk(), window, &presenter_);
            // A window destroyed by another client before its surface was
            // made: nothing to show into, and the program is about to hear
            // that its window has gone. Frames are only submitted meanwhile.
            if (FAILED(hr) && win32host::HostWindowDestroyedOutside(desc_.OutputWindow)) hr = S_OK;
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
    void Publish() { Register(static_cast<IDXGISwapChain*>(this)); }

  private:
    ~SwapChainImpl() override {
        // The presenter goes first, while the image it shows and the device it was created on
        // still exist. The device reference is dropped last because releasing it may destroy the
        // device.
        presenter_.reset();
        if (backBuffer_) backBuffer_->Release();
        Unregister(static_cast<IDXGISwapChain*>(this));
        device_->Release();
    }
    DeviceImpl* device_;
    DXGI_SWAP_CHAIN_DESC desc_;
    std::atomic<ULONG> refs_{1};
    Texture2DImpl* backBuffer_ = nullptr;
    std::unique_ptr<zvk::Presenter> presenter_;
};

} // namespace

HRESULT CreateSwapChain(DeviceImpl* device, const DXGI_SWAP_CHAIN_DESC& desc,
                        IDXGISwapChain** out) {
    if (!desc.OutputWindow) return DXGI_ERROR_INVALID_CALL;
    if (desc.SampleDesc.Count != 1 || desc.SampleDesc.Quality != 0 || desc.BufferCount < 1 ||
        !(desc.BufferUsage & (DXGI_USAGE_RENDER_TARGET_OUTPUT | DXGI_USAGE_SHADER_INPUT)))
        return E_INVALIDARG;
    DXGI_SWAP_CHAIN_DESC d = desc;
    // Only a zero side is taken from the window: a request of 0x720 on an 800x600 client area
    // gives 800x720. If the client area is itself empty, the zero remains and texture creation in
    // Init refuses it.
    if (d.BufferDesc.Width == 0 || d.BufferDesc.Height == 0) {
        RECT client{};
        if (!GetClientRect(d.OutputWindow, &client)) return DXGI_ERROR_INVALID_CALL;
        if (d.BufferDesc.Width == 0) d.BufferDesc.Width = (UINT)(client.right - client.left);
        if (d.BufferDesc.Height == 0) d.BufferDesc.Height = (UINT)(client.bottom - client.top);
    }
    if (d.BufferDesc.Format != DXGI_FORMAT_R8G8B8A8_UNORM &&
        d.BufferDesc.Format != DXGI_FORMAT_B8G8R8A8_UNORM &&
        d.BufferDesc.Format != DXGI_FORMAT_R8G8B8A8_UNORM_SRGB &&
        d.BufferDesc.Format != DXGI_FORMAT_B8G8R8A8_UNORM_SRGB &&
        d.BufferDesc.Format != DXGI_FORMAT_R10G10B10A2_UNORM)
        return E_INVALIDARG;
    auto* chain = new SwapChainImpl(device, d);
    HRESULT hr = chain->Init();
    if (FAILED(hr)) {
        // Drops the only reference, which also returns the device reference and any back buffer
        // already made.
        chain->Release();
        return hr;
    }
    // Registration waits until Init has succeeded, so reports never list a half-built chain.
    chain->Publish();
    *out = chain;
    return S_OK;
}

} // namespace d3d11impl
