/*
 * Creates and destroys devices and gives tests and reports a way to look behind them. Both
 * creation entry points clear their interface out pointers and go through CreateDeviceCommon,
 * which checks the arguments, consults the failure switch and calls DeviceImpl::Create. A new
 * device starts with one reference, which is either handed to the caller or released once the
 * other requested objects exist. The d3d11host functions cast the interface back to DeviceImpl to
 * reach its zvk::Device, while the test switches are process-wide values behind their own mutexes.
 */
#include "platform/d3d11/d3d11_context.h"
#include "platform/d3d11/d3d11_host.h"
#include "platform/d3d11/d3d11_registry.h"
#include "platform/vulkan/vk_device.h"
#include "platform/vulkan/vk_state.h"

#include <map>
#include <mutex>

namespace d3d11impl {
namespace {

std::mutex failureLock;
std::map<D3D_DRIVER_TYPE, HRESULT> failures;

// Copies the result out under the lock, so the caller never holds an iterator that
// SetDriverTypeFailure could erase. A type without an entry gives S_OK, meaning no forced failure.
HRESULT FailureFor(D3D_DRIVER_TYPE type) {
    std::lock_guard<std::mutex> lock(failureLock);
    auto it = failures.find(type);
    return it == failures.end() ? S_OK : it->second;
}

} // namespace

HRESULT DeviceImpl::Create(D3D_DRIVER_TYPE type, D3D_FEATURE_LEVEL level, DeviceImpl** out) {
    // WARP and REFERENCE both end up on a CPU device; CreateDeviceCommon lets no other
    // non-hardware type through.
    zvk::DeviceKind kind =
        type == D3D_DRIVER_TYPE_HARDWARE ? zvk::DeviceKind::Gpu : zvk::DeviceKind::Cpu;
    std::unique_ptr<zvk::Device> vk;
    // The Vulkan device comes first: if it fails, no DeviceImpl exists yet, nothing needs undoing
    // and *out stays untouched.
    HRESULT hr = zvk::Device::Create(kind, &vk);
    if (FAILED(hr)) return hr;
    DeviceImpl* device = new DeviceImpl;
    device->type_ = type;
    device->level_ = level;
    // Must precede the context, whose constructor receives this device and may ask it for Vk().
    device->vk_ = std::move(vk);
    device->context_ = std::make_unique<ContextImpl>(device);
    device->Register(static_cast<ID3D11Device*>(device));
    device->context_->Publish();
    *out = device;
    return S_OK;
}

// Runs when refs_ reaches zero. A child holds a device reference for as long as it has a public
// one, so whatever is still alive here is kept by private references alone, such as bindings.
DeviceImpl::~DeviceImpl() {
    // Bound objects nobody else holds go now, while Vulkan is still up.
    context_->UnbindAll();
    // Submitted work may still use the Vulkan objects, so the GPU has to finish before they are
    // torn down.
    vk_->WaitIdle();
    context_->Withdraw();
    // The context goes before vk_, because its state tracker is part of the Vulkan back end.
    context_.reset();
    Unregister(static_cast<ID3D11Device*>(this));
    vk_.reset();
}

HRESULT DeviceImpl::QueryInterface(REFIID riid, void** object) {
    if (!object) return (HRESULT)0x80004003L;
    if (riid == IID_IUnknown || riid == IID_ID3D11Device) {
        AddRef();
        *object = static_cast<ID3D11Device*>(this);
        return S_OK;
    }
    *object = nullptr;
    // COM callers expect a null pointer along with the failure, so *object is cleared first.
    return E_NOINTERFACE;
}

ULONG DeviceImpl::Release() {
    // The atomic decrement gives zero to one thread only. The value is kept in a local because
    // refs_ is gone after the delete.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

void DeviceImpl::GetImmediateContext(ID3D11DeviceContext** context) {
    if (!context) return;
    // The context shares the device's count, so this reference keeps the whole device alive even
    // if the caller never holds an ID3D11Device.
    context_->AddRef();
    *context = context_.get();
}

zvk::StateTracker* DeviceImpl::Tracker() const {
    return context_->Tracker();
}

// An unsupported combination is not an error: it returns S_OK with *levels at 0, as a count of 2
// does. The only other answer is 1, a single quality level numbered 0.
HRESULT DeviceImpl::CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount,
                                                  UINT* levels) {
    if (!levels) return E_INVALIDARG;
    *levels = 0;
    const zvk::FormatInfo* info = zvk::LookUpFormat(format);
    if (!info || (info->Flags & (zvk::kFormatTypeless | zvk::kFormatCompressed))) return S_OK;
    if (sampleCount == 1) {
        *levels = 1;
        return S_OK;
    }
    // Four samples at the standard positions, the one pattern offered.
    if (sampleCount != 4 || !vk_->Limits().standardSampleLocations) return S_OK;
    const bool depth = info->Flags & zvk::kFormatDepth;
    // A depth format may be stored as another one on this device, so the format really used is the
    // one to test for four samples.
    const VkFormat stored = depth ? vk_->DepthStencilFormat(info->Vk, info->Fallback) : info->Vk;
    const VkImageUsageFlags usage =
        depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (vk_->SupportsImage(stored, VK_IMAGE_TYPE_2D, usage, 0, {1, 1, 1}, 1, 1,
                           VK_SAMPLE_COUNT_4_BIT))
        *levels = 1;
    return S_OK;
}

std::string DeviceImpl::Describe() const {
    return "Device " + vk_->Name() + " refs=" + std::to_string(refs_.load());
}

} // namespace d3d11impl

using d3d11impl::DeviceImpl;

namespace {

HRESULT CreateDeviceCommon(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                           const D3D_FEATURE_LEVEL* featureLevels, UINT levelCount, UINT sdkVersion,
                           DeviceImpl** out, D3D_FEATURE_LEVEL* obtained) {
    // Only the default adapter can be used: any explicit adapter is refused.
    if (sdkVersion != D3D11_SDK_VERSION || adapter) return E_INVALIDARG;
    static const D3D_FEATURE_LEVEL kDefault[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                                 D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,
                                                 D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};
    // With a null list levelCount is ignored, and the default list yields 11_0. A list that is
    // given but empty is an error.
    if (!featureLevels) {
        featureLevels = kDefault;
        levelCount = 6;
    } else if (levelCount == 0) {
        return E_INVALIDARG;
    }
    // Every Vulkan 1.3 device we accept reaches 11_0: the first level of
    // the list we know is the one obtained.
    D3D_FEATURE_LEVEL level = (D3D_FEATURE_LEVEL)0;
    // The order of the list decides, not the highest level: {10_0, 11_0} gives 10_0, and an
    // unknown value followed by 10_1 gives 10_1. The break leaves only the switch; the !level
    // condition ends the loop.
    for (UINT i = 0; i < levelCount && !level; ++i)
        switch (featureLevels[i]) {
        case D3D_FEATURE_LEVEL_11_0:
        case D3D_FEATURE_LEVEL_10_1:
        case D3D_FEATURE_LEVEL_10_0:
        case D3D_FEATURE_LEVEL_9_3:
        case D3D_FEATURE_LEVEL_9_2:
        case D3D_FEATURE_LEVEL_9_1:
            level = featureLevels[i];
            break;
        default:
            break;
        }
    if (!level) return E_INVALIDARG;
    switch (driverType) {
    case D3D_DRIVER_TYPE_HARDWARE:
    case D3D_DRIVER_TYPE_WARP:
    case D3D_DRIVER_TYPE_REFERENCE:
        break;
    // A software rasterizer needs a module handle, so a missing one is a bad argument; with one,
    // the request is well formed but unsupported.
    case D3D_DRIVER_TYPE_SOFTWARE:
        if (!software) return E_INVALIDARG;
        return DXGI_ERROR_UNSUPPORTED;
    default:
        return E_INVALIDARG;
    }
    // Looked up after the argument checks, so bad arguments still give E_INVALIDARG under a forced
    // failure, and before Create, so no Vulkan device is made in vain.
    HRESULT failure = d3d11impl::FailureFor(driverType);
    if (FAILED(failure)) return failure;
    HRESULT hr = DeviceImpl::Create(driverType, level, out);
    if (FAILED(hr)) return hr;
    // Written only on success; a failed call leaves the caller's value as it was.
    if (obtained) *obtained = level;
    return S_OK;
}

} // namespace

HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                          UINT flags, const D3D_FEATURE_LEVEL* featureLevels, UINT levelCount,
                          UINT sdkVersion, ID3D11Device** device, D3D_FEATURE_LEVEL* obtainedLevel,
                          ID3D11DeviceContext** context) {
    // Cleared before anything can fail, so that a caller never sees a stale pointer next to an
    // error.
    if (device) *device = nullptr;
    if (context) *context = nullptr;
    DeviceImpl* created = nullptr;
    HRESULT hr = CreateDeviceCommon(adapter, driverType, software, featureLevels, levelCount,
                                    sdkVersion, &created, obtainedLevel);
    if (FAILED(hr)) return hr;
    // Taken before the Release below. With only a context requested the count goes 1, 2, 1 and the
    // device lives on; with neither requested it goes 1, 0 and the device is destroyed again.
    if (context) created->GetImmediateContext(context);
    if (!device) {
        created->Release(); // the context (if asked for) keeps the device
        return context ? S_OK : S_FALSE;
    }
    *device = created;
    return S_OK;
}

namespace d3d11impl {
HRESULT CreateSwapChain(DeviceImpl* device, const DXGI_SWAP_CHAIN_DESC& desc, IDXGISwapChain** out);
}

HRESULT D3D11CreateDeviceAndSwapChain(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType,
                                      HMODULE software, UINT flags,
                                      const D3D_FEATURE_LEVEL* featureLevels, UINT levelCount,
                                      UINT sdkVersion, const DXGI_SWAP_CHAIN_DESC* swapChainDesc,
                                      IDXGISwapChain** swapChain, ID3D11Device** device,
                                      D3D_FEATURE_LEVEL* obtainedLevel,
                                      ID3D11DeviceContext** context) {
    if (swapChain) *swapChain = nullptr;
    if (device) *device = nullptr;
    if (context) *context = nullptr;
    // The description matters only when a swap chain is wanted; without one it may be null or is
    // ignored.
    if (swapChain && !swapChainDesc) return E_INVALIDARG;
    DeviceImpl* created = nullptr;
    HRESULT hr = CreateDeviceCommon(adapter, driverType, software, featureLevels, levelCount,
                                    sdkVersion, &created, obtainedLevel);
    if (FAILED(hr)) return hr;
    if (swapChain) {
        hr = d3d11impl::CreateSwapChain(created, *swapChainDesc, swapChain);
        if (FAILED(hr)) {
            // Drops the only reference held here. The device and context pointers have not been
            // filled in yet, so the caller still sees null in both.
            created->Release();
            return hr;
        }
    }
    if (context) created->GetImmediateContext(context);
    if (device)
        *device = created;
    else
        created->Release();
    return (device || context || swapChain) ? S_OK : S_FALSE;
}

namespace d3d11host {

unsigned LiveObjectCount() {
    return d3d11impl::LiveCount();
}
std::string LiveObjectReport() {
    return d3d11impl::LiveReport();
}
std::string TracePointer(const void* object) {
    return d3d11impl::PointerName(object);
}
unsigned ValidationMessageCount() {
    return zvk::ValidationMessageCount();
}

// The entry applies to later creations in the whole process until S_OK erases it.
// CreateDeviceCommon acts only on failure codes, so storing S_FALSE would change nothing.
void SetDriverTypeFailure(D3D_DRIVER_TYPE type, HRESULT failure) {
    std::lock_guard<std::mutex> lock(d3d11impl::failureLock);
    if (failure == S_OK)
        d3d11impl::failures.erase(type);
    else
        d3d11impl::failures[type] = failure;
}

std::string DeviceName(ID3D11Device* device) {
    if (!device) return "";
    // The downcast needs a device made by this layer; another implementation's ID3D11Device would
    // be misread.
    return static_cast<DeviceImpl*>(device)->Vk()->Name();
}

namespace {
std::mutex missingLock;
std::string missingFeature;
} // namespace

std::string MultisampleGap(ID3D11Device* device, UINT samples, bool perSample) {
    if (!device) return "a device";
    std::string gap = static_cast<DeviceImpl*>(device)->Vk()->MultisampleGap(samples, perSample);
    std::lock_guard<std::mutex> lock(missingLock);
    // The comma is added only after an existing entry: an empty gap becomes "sample-rate shading",
    // a filled one gets ", sample-rate shading" appended. Single-sample queries ignore the switch.
    if (samples > 1 && !missingFeature.empty()) gap += (gap.empty() ? "" : ", ") + missingFeature;
    return gap;
}

void SetMissingMultisampleFeature(const std::string& feature) {
    std::lock_guard<std::mutex> lock(missingLock);
    missingFeature = feature;
}

void CaptureNextFrame(ID3D11Device* device) {
    if (device) static_cast<DeviceImpl*>(device)->Vk()->RequestFrameCapture();
}

HRESULT ResubmitCapturedFrame(ID3D11Device* device, unsigned times) {
    if (!device) return E_INVALIDARG;
    return static_cast<DeviceImpl*>(device)->Vk()->ResubmitCapturedFrame(times);
}

unsigned VulkanObjectsCreated(ID3D11Device* device) {
    return device ? static_cast<DeviceImpl*>(device)->Vk()->CreatedObjectCount() : 0;
}

DeviceMemory LiveDeviceMemory(ID3D11Device* device) {
    if (!device) return {};
    zvk::Device* vk = static_cast<DeviceImpl*>(device)->Vk();
    // The order matters: once the GPU is idle, Reclaim can give back memory that was waiting for
    // it, and only then do the totals count live resources alone.
    vk->WaitIdle();
    vk->Reclaim();
    const zvk::MemoryTotals live = vk->LiveMemory();
    return {live.Allocations, live.Bytes, live.PeakBytes};
}

void ResetDeviceMemoryPeak(ID3D11Device* device) {
    if (device) static_cast<DeviceImpl*>(device)->Vk()->ResetMemoryPeak();
}

void SetStagingBudget(ID3D11Device* device, uint64_t bytes) {
    if (device) static_cast<DeviceImpl*>(device)->Vk()->SetStagingBudget(bytes);
}

} // namespace d3d11host
