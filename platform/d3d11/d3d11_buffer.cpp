/*
 * Builds Direct3D 11 buffers on top of Vulkan ones. CreateBuffer first checks the description and
 * creates nothing until it has passed, then makes the wrapper object, its Vulkan buffer and, for
 * dynamic usage, a zero-filled CPU copy in shadow_, and fills in the initial data last. The
 * context later works from the same desc_ and shadow_ when it maps, unmaps or updates the buffer.
 */
#include "platform/d3d11/d3d11_context.h"
#include "platform/vulkan/vk_state.h"

#include <cstring>

namespace d3d11impl {

BufferImpl::BufferImpl(DeviceImpl* device, const D3D11_BUFFER_DESC& desc)
    : Child<ID3D11Buffer>(device), desc_(desc) {}

BufferImpl::~BufferImpl() = default;

std::string BufferImpl::Describe() const {
    return "Buffer " + std::to_string(desc_.ByteWidth) +
           " bytes usage=" + std::to_string(desc_.Usage) +
           " bind=" + std::to_string(desc_.BindFlags) + " refs=" + std::to_string(Refs());
}

// Usage and CPU access as Direct3D 11 allows them together.
bool ValidUsage(D3D11_USAGE usage, UINT bind, UINT cpu, bool haveData) {
    const UINT rw = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    // Bits other than read and write fail here, so the cases below can compare cpu with whole
    // values.
    if (cpu & ~rw) return false;
    switch (usage) {
    case D3D11_USAGE_DEFAULT:
        return cpu == 0;
    case D3D11_USAGE_IMMUTABLE:
        // Nothing can fill an immutable buffer later, so its contents must come with the call.
        return cpu == 0 && haveData;
    case D3D11_USAGE_DYNAMIC:
        return cpu == D3D11_CPU_ACCESS_WRITE;
    case D3D11_USAGE_STAGING:
        return bind == 0 && cpu != 0;
    default:
        return false;
    }
}

HRESULT DeviceImpl::CreateBuffer(const D3D11_BUFFER_DESC* desc,
                                 const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Buffer** buffer) {
    // Cleared before any check, so that a caller finds null after a failed call.
    if (buffer) *buffer = nullptr;
    if (!desc || desc->ByteWidth == 0) return E_INVALIDARG;
    if (initialData && !initialData->pSysMem) return E_INVALIDARG;
    const UINT known = D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER |
                       D3D11_BIND_CONSTANT_BUFFER | D3D11_BIND_SHADER_RESOURCE |
                       D3D11_BIND_STREAM_OUTPUT | D3D11_BIND_UNORDERED_ACCESS;
    if (desc->BindFlags & ~known) return E_INVALIDARG;
    if (!ValidUsage(desc->Usage, desc->BindFlags, desc->CPUAccessFlags, initialData != nullptr))
        return E_INVALIDARG;
    if (desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) {
        // Constant buffers: whole float4 registers, 4096 of them at most, and
        // no other binding.
        if (desc->ByteWidth % 16 || desc->ByteWidth > 65536 ||
            desc->BindFlags != D3D11_BIND_CONSTANT_BUFFER)
            return E_INVALIDARG;
    }
    if (desc->Usage == D3D11_USAGE_DYNAMIC && (desc->BindFlags & D3D11_BIND_UNORDERED_ACCESS))
        return E_INVALIDARG;

    VkBufferUsageFlags usage = 0;
    if (desc->BindFlags & D3D11_BIND_VERTEX_BUFFER) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (desc->BindFlags & D3D11_BIND_INDEX_BUFFER) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (desc->BindFlags & (D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS))
        usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    bool staging = desc->Usage == D3D11_USAGE_STAGING;

    BufferImpl* object = new BufferImpl(this, *desc);
    HRESULT hr = zvk::CreateBuffer(vk_.get(), desc->ByteWidth, usage, staging, &object->vk_);
    // Map hands out shadow_ and Unmap uploads all of it, so it must be exactly as long as the
    // buffer.
    if (SUCCEEDED(hr) && desc->Usage == D3D11_USAGE_DYNAMIC) {
        try {
            object->shadow_.assign(desc->ByteWidth, 0);
        } catch (const std::bad_alloc&) {
            // An HRESULT replaces the exception, which must not leave a COM method.
            hr = E_OUTOFMEMORY;
        }
    }
    if (SUCCEEDED(hr) && initialData) {
        // The buffer is new and no GPU work can be using it, so mapped staging memory is written
        // without a wait.
        if (staging) {
            std::memcpy(object->vk_->Mapped, initialData->pSysMem, desc->ByteWidth);
        } else {
            hr = Tracker()->UpdateBuffer(object->vk_.get(), 0, initialData->pSysMem,
                                         desc->ByteWidth);
            // The shadow gets the same bytes: Unmap sends the whole shadow, and bytes the program
            // left alone would otherwise overwrite the initial data with zeros.
            if (!object->shadow_.empty())
                std::memcpy(object->shadow_.data(), initialData->pSysMem, desc->ByteWidth);
        }
    }
    // Single exit for failures once the object exists; Release gives up the only reference.
    if (FAILED(hr)) {
        object->Release();
        return hr;
    }
    return Deliver(object, buffer);
}

} // namespace d3d11impl
