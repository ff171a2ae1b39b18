#include "platform/d3d11/d3d11_context.h"
#include "platform/vulkan/vk_format.h"
#include "platform/vulkan/vk_resources.h"

namespace d3d11impl {

template <class Iface, class DescT> ViewImpl<Iface, DescT>::~ViewImpl() {
    vk_.reset();
    HoldResource(resource_, false);
}

template <class Iface, class DescT> std::string ViewImpl<Iface, DescT>::Describe() const {
    const char* kind = std::is_same_v<Iface, ID3D11ShaderResourceView>    ? "ShaderResourceView "
                       : std::is_same_v<Iface, ID3D11UnorderedAccessView> ? "UnorderedAccessView "
                       : std::is_same_v<Iface, ID3D11RenderTargetView>    ? "RenderTargetView "
                                                                          : "DepthStencilView ";
    return kind + std::string(zvk::FormatName(desc_.Format)) +
           " refs=" + std::to_string(this->Refs());
}

template class ViewImpl<ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC>;
template class ViewImpl<ID3D11UnorderedAccessView, D3D11_UNORDERED_ACCESS_VIEW_DESC>;
template class ViewImpl<ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC>;
template class ViewImpl<ID3D11DepthStencilView, D3D11_DEPTH_STENCIL_VIEW_DESC>;

namespace {

// The Vulkan format and aspect of a view of the given format; false when
// the format may not view this texture.
bool ViewFormat(const TextureCore& core, DXGI_FORMAT format, bool depthView, VkFormat* vkFormat,
                VkImageAspectFlags* aspect) {
    const zvk::FormatInfo* view = zvk::LookUpFormat(format);
    if (!view) return false;
    const zvk::ImageDesc& image = core.Image->Desc;
    bool sameFamily = format == core.Format || ((core.Info->Flags & zvk::kFormatTypeless) &&
                                                view->Group == core.Info->Group);
    if (image.Aspect & VK_IMAGE_ASPECT_DEPTH_BIT) {
        // Depth-stencil storage: the view keeps the image's format and picks
        // its aspect.
        if (!sameFamily &&
            !(core.Format == DXGI_FORMAT_R32_TYPELESS &&
              (format == DXGI_FORMAT_R32_FLOAT || format == DXGI_FORMAT_D32_FLOAT)) &&
            !(core.Format == DXGI_FORMAT_R16_TYPELESS &&
              (format == DXGI_FORMAT_R16_UNORM || format == DXGI_FORMAT_D16_UNORM)))
            return false;
        *vkFormat = image.Format;
        if (depthView)
            *aspect = image.Aspect;
        else
            *aspect = format == DXGI_FORMAT_X24_TYPELESS_G8_UINT ? VK_IMAGE_ASPECT_STENCIL_BIT
                                                                 : VK_IMAGE_ASPECT_DEPTH_BIT;
        return !depthView || (view->Flags & zvk::kFormatDepth);
    }
    if (depthView || !sameFamily || (view->Flags & zvk::kFormatTypeless)) return false;
    *vkFormat = format == core.Format ? image.Format : view->Vk;
    *aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    return true;
}

bool MipRange(const TextureCore& core, UINT most, UINT count, uint32_t* base, uint32_t* levels) {
    if (most >= core.Mips) return false;
    if (count == (UINT)-1) count = core.Mips - most;
    if (count == 0 || count > core.Mips - most) return false;
    *base = most;
    *levels = count;
    return true;
}

bool LayerRange(const TextureCore& core, UINT first, UINT count) {
    return first < core.Layers && count >= 1 && count <= core.Layers - first;
}

TextureCore* TextureOf(ID3D11Resource* resource) {
    return PartsOf(resource).Texture;
}

template <class Impl, class Iface, class DescT>
HRESULT MakeView(DeviceImpl* device, ID3D11Resource* resource, const DescT& desc, TextureCore* core,
                 VkImageViewType type, VkFormat format, const VkImageSubresourceRange& range,
                 VkImageUsageFlags usage, Iface** out) {
    auto* object = new Impl(device, resource, desc);
    DXGI_FORMAT viewFormat = desc.Format;
    bool alphaOne =
        usage == VK_IMAGE_USAGE_SAMPLED_BIT &&
        (viewFormat == DXGI_FORMAT_B8G8R8X8_UNORM || viewFormat == DXGI_FORMAT_B8G8R8X8_UNORM_SRGB);
    HRESULT hr = zvk::CreateImageView(device->Vk(), core->Image.get(), type, format, range, usage,
                                      &object->vk_, alphaOne);
    if (FAILED(hr)) {
        object->Release();
        return hr;
    }
    return Deliver(object, out);
}

} // namespace

HRESULT DeviceImpl::CreateShaderResourceView(ID3D11Resource* resource,
                                             const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                             ID3D11ShaderResourceView** view) {
    if (view) *view = nullptr;
    TextureCore* core = TextureOf(resource);
    // Buffer views are not offered: nothing of the program reads one.
    if (!core || !core->Image || !(core->Bind & D3D11_BIND_SHADER_RESOURCE)) return E_INVALIDARG;
    D3D11_SHADER_RESOURCE_VIEW_DESC d{};
    bool cube = core->Misc & D3D11_RESOURCE_MISC_TEXTURECUBE;
    if (desc) {
        d = *desc;
        if (d.Format == DXGI_FORMAT_UNKNOWN) d.Format = core->Format;
    } else {
        d.Format = core->Format;
        switch (core->Dimension) {
        case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
            d.ViewDimension = core->Layers > 1 ? D3D11_SRV_DIMENSION_TEXTURE1DARRAY
                                               : D3D11_SRV_DIMENSION_TEXTURE1D;
            d.Texture1DArray = {0, core->Mips, 0, core->Layers};
            break;
        case D3D11_RESOURCE_DIMENSION_TEXTURE2D:
            if (cube) {
                d.ViewDimension = core->Layers > 6 ? D3D11_SRV_DIMENSION_TEXTURECUBEARRAY
                                                   : D3D11_SRV_DIMENSION_TEXTURECUBE;
                d.TextureCubeArray = {0, core->Mips, 0, core->Layers / 6};
            } else {
                d.ViewDimension = core->Layers > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DARRAY
                                                   : D3D11_SRV_DIMENSION_TEXTURE2D;
                d.Texture2DArray = {0, core->Mips, 0, core->Layers};
            }
            break;
        default:
            d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
            d.Texture3D = {0, core->Mips};
            break;
        }
    }
    VkFormat format;
    VkImageAspectFlags aspect;
    if (!ViewFormat(*core, d.Format, false, &format, &aspect)) return E_INVALIDARG;
    VkImageSubresourceRange range{aspect, 0, 1, 0, 1};
    VkImageViewType type;
    bool ok = false;
    switch (d.ViewDimension) {
    case D3D11_SRV_DIMENSION_TEXTURE1D:
        type = VK_IMAGE_VIEW_TYPE_1D;
        ok = core->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D &&
             MipRange(*core, d.Texture1D.MostDetailedMip, d.Texture1D.MipLevels,
                      &range.baseMipLevel, &range.levelCount);
        break;
    case D3D11_SRV_DIMENSION_TEXTURE1DARRAY:
        type = VK_IMAGE_VIEW_TYPE_1D_ARRAY;
        ok = core->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D &&
             MipRange(*core, d.Texture1DArray.MostDetailedMip, d.Texture1DArray.MipLevels,
                      &range.baseMipLevel, &range.levelCount) &&
             LayerRange(*core, d.Texture1DArray.FirstArraySlice, d.Texture1DArray.ArraySize);
        range.baseArrayLayer = d.Texture1DArray.FirstArraySlice;
        range.layerCount = d.Texture1DArray.ArraySize;
        break;
    case D3D11_SRV_DIMENSION_TEXTURE2D:
        type = VK_IMAGE_VIEW_TYPE_2D;
        ok = core->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D &&
             MipRange(*core, d.Texture2D.MostDetailedMip, d.Texture2D.MipLevels,
                      &range.baseMipLevel, &range.levelCount);
        break;
    case D3D11_SRV_DIMENSION_TEXTURE2DARRAY:
        type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        ok = core->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D &&
             MipRange(*core, d.Texture2DArray.MostDetailedMip, d.Texture2DArray.MipLevels,
                      &range.baseMipLevel, &range.levelCount) &&
             LayerRange(*core, d.Texture2DArray.FirstArraySlice, d.Texture2DArray.ArraySize);
        range.baseArrayLayer = d.Texture2DArray.FirstArraySlice;
        range.layerCount = d.Texture2DArray.ArraySize;
        break;
    case D3D11_SRV_DIMENSION_TEXTURECUBE:
        type = VK_IMAGE_VIEW_TYPE_CUBE;
        ok = cube && MipRange(*core, d.TextureCube.MostDetailedMip, d.TextureCube.MipLevels,
                              &range.baseMipLevel, &range.levelCount);
        range.layerCount = 6;
        break;
    case D3D11_SRV_DIMENSION_TEXTURECUBEARRAY:
        type = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
        ok =
            cube &&
            MipRange(*core, d.TextureCubeArray.MostDetailedMip, d.TextureCubeArray.MipLevels,
                     &range.baseMipLevel, &range.levelCount) &&
            d.TextureCubeArray.NumCubes >= 1 &&
            LayerRange(*core, d.TextureCubeArray.First2DArrayFace, d.TextureCubeArray.NumCubes * 6);
        range.baseArrayLayer = d.TextureCubeArray.First2DArrayFace;
        range.layerCount = d.TextureCubeArray.NumCubes * 6;
        break;
    case D3D11_SRV_DIMENSION_TEXTURE3D:
        type = VK_IMAGE_VIEW_TYPE_3D;
        ok = core->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D &&
             MipRange(*core, d.Texture3D.MostDetailedMip, d.Texture3D.MipLevels,
                      &range.baseMipLevel, &range.levelCount);
        break;
    default:
        ok = false;
        break;
    }
    if (!ok) return E_INVALIDARG;
    if (d.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE1D ||
        d.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2D)
        d.Texture2D.MipLevels = range.levelCount; // the resolved count, as GetDesc reports it
    return MakeView<SrvImpl>(this, resource, d, core, type, format, range,
                             VK_IMAGE_USAGE_SAMPLED_BIT, view);
}

HRESULT DeviceImpl::CreateUnorderedAccessView(ID3D11Resource* resource,
                                              const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                              ID3D11UnorderedAccessView** view) {
    if (view) *view = nullptr;
    TextureCore* core = TextureOf(resource);
    if (!core || !core->Image || !(core->Bind & D3D11_BIND_UNORDERED_ACCESS)) return E_INVALIDARG;
    D3D11_UNORDERED_ACCESS_VIEW_DESC d{};
    if (desc) {
        d = *desc;
        if (d.Format == DXGI_FORMAT_UNKNOWN) d.Format = core->Format;
    } else {
        d.Format = core->Format;
        switch (core->Dimension) {
        case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
            d.ViewDimension = core->Layers > 1 ? D3D11_UAV_DIMENSION_TEXTURE1DARRAY
                                               : D3D11_UAV_DIMENSION_TEXTURE1D;
            d.Texture1DArray = {0, 0, core->Layers};
            break;
        case D3D11_RESOURCE_DIMENSION_TEXTURE2D:
            d.ViewDimension = core->Layers > 1 ? D3D11_UAV_DIMENSION_TEXTURE2DARRAY
                                               : D3D11_UAV_DIMENSION_TEXTURE2D;
            d.Texture2DArray = {0, 0, core->Layers};
            break;
        default:
            d.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE3D;
            d.Texture3D = {0, 0, core->Depth};
            break;
        }
    }
    VkFormat format;
    VkImageAspectFlags aspect;
    if (!ViewFormat(*core, d.Format, false, &format, &aspect)) return E_INVALIDARG;
    VkImageSubresourceRange range{aspect, 0, 1, 0, 1};
    VkImageViewType type;
    bool ok = false;
    switch (d.ViewDimension) {
    case D3D11_UAV_DIMENSION_TEXTURE1D:
        type = VK_IMAGE_VIEW_TYPE_1D;
        range.baseMipLevel = d.Texture1D.MipSlice;
        ok = core->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D &&
             d.Texture1D.MipSlice < core->Mips;
        break;
    case D3D11_UAV_DIMENSION_TEXTURE1DARRAY:
        type = VK_IMAGE_VIEW_TYPE_1D_ARRAY;
        range = {aspect, d.Texture1DArray.MipSlice, 1, d.Texture1DArray.FirstArraySlice,
                 d.Texture1DArray.ArraySize};
        ok = core->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D &&
             d.Texture1DArray.MipSlice < core->Mips &&
             LayerRange(*core, d.Texture1DArray.FirstArraySlice, d.Texture1DArray.ArraySize);
        break;
    case D3D11_UAV_DIMENSION_TEXTURE2D:
        type = VK_IMAGE_VIEW_TYPE_2D;
        range.baseMipLevel = d.Texture2D.MipSlice;
        ok = core->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D &&
             d.Texture2D.MipSlice < core->Mips;
        break;
    case D3D11_UAV_DIMENSION_TEXTURE2DARRAY:
        type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        range = {aspect, d.Texture2DArray.MipSlice, 1, d.Texture2DArray.FirstArraySlice,
                 d.Texture2DArray.ArraySize};
        ok = core->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D &&
             d.Texture2DArray.MipSlice < core->Mips &&
             LayerRange(*core, d.Texture2DArray.FirstArraySlice, d.Texture2DArray.ArraySize);
        break;
    case D3D11_UAV_DIMENSION_TEXTURE3D:
        // The whole depth of the mip is visible; W-slice ranges are not offered.
        type = VK_IMAGE_VIEW_TYPE_3D;
        range.baseMipLevel = d.Texture3D.MipSlice;
        ok = core->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D &&
             d.Texture3D.MipSlice < core->Mips;
        break;
    default:
        ok = false;
        break;
    }
    if (!ok) return E_INVALIDARG;
    return MakeView<UavImpl>(this, resource, d, core, type, format, range,
                             VK_IMAGE_USAGE_STORAGE_BIT, view);
}

HRESULT DeviceImpl::CreateRenderTargetView(ID3D11Resource* resource,
                                           const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                           ID3D11RenderTargetView** view) {
    if (view) *view = nullptr;
    TextureCore* core = TextureOf(resource);
    if (!core || !core->Image || !(core->Bind & D3D11_BIND_RENDER_TARGET) ||
        core->Dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D)
        return E_INVALIDARG;
    D3D11_RENDER_TARGET_VIEW_DESC d{};
    if (desc) {
        d = *desc;
        if (d.Format == DXGI_FORMAT_UNKNOWN) d.Format = core->Format;
    } else {
        d.Format = core->Format;
        d.ViewDimension =
            core->Layers > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DARRAY : D3D11_RTV_DIMENSION_TEXTURE2D;
        d.Texture2DArray = {0, 0, core->Layers};
    }
    VkFormat format;
    VkImageAspectFlags aspect;
    if (!ViewFormat(*core, d.Format, false, &format, &aspect)) return E_INVALIDARG;
    VkImageSubresourceRange range{aspect, 0, 1, 0, 1};
    VkImageViewType type = VK_IMAGE_VIEW_TYPE_2D;
    bool ok = false;
    if (d.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D) {
        range.baseMipLevel = d.Texture2D.MipSlice;
        ok = d.Texture2D.MipSlice < core->Mips;
    } else if (d.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DARRAY) {
        type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        range = {aspect, d.Texture2DArray.MipSlice, 1, d.Texture2DArray.FirstArraySlice,
                 d.Texture2DArray.ArraySize};
        ok = d.Texture2DArray.MipSlice < core->Mips &&
             LayerRange(*core, d.Texture2DArray.FirstArraySlice, d.Texture2DArray.ArraySize);
    }
    if (!ok) return E_INVALIDARG;
    return MakeView<RtvImpl>(this, resource, d, core, type, format, range,
                             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, view);
}

HRESULT DeviceImpl::CreateDepthStencilView(ID3D11Resource* resource,
                                           const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                           ID3D11DepthStencilView** view) {
    if (view) *view = nullptr;
    TextureCore* core = TextureOf(resource);
    if (!core || !core->Image || !(core->Bind & D3D11_BIND_DEPTH_STENCIL) ||
        core->Dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D)
        return E_INVALIDARG;
    D3D11_DEPTH_STENCIL_VIEW_DESC d{};
    if (desc) {
        d = *desc;
        if (d.Format == DXGI_FORMAT_UNKNOWN) d.Format = core->Format;
    } else {
        d.Format = core->Format;
        d.ViewDimension =
            core->Layers > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DARRAY : D3D11_DSV_DIMENSION_TEXTURE2D;
        d.Texture2DArray = {0, 0, core->Layers};
    }
    VkFormat format;
    VkImageAspectFlags aspect;
    if (!ViewFormat(*core, d.Format, true, &format, &aspect)) return E_INVALIDARG;
    VkImageSubresourceRange range{aspect, 0, 1, 0, 1};
    VkImageViewType type = VK_IMAGE_VIEW_TYPE_2D;
    bool ok = false;
    if (d.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2D) {
        range.baseMipLevel = d.Texture2D.MipSlice;
        ok = d.Texture2D.MipSlice < core->Mips;
    } else if (d.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2DARRAY) {
        type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        range = {aspect, d.Texture2DArray.MipSlice, 1, d.Texture2DArray.FirstArraySlice,
                 d.Texture2DArray.ArraySize};
        ok = d.Texture2DArray.MipSlice < core->Mips &&
             LayerRange(*core, d.Texture2DArray.FirstArraySlice, d.Texture2DArray.ArraySize);
    }
    if (!ok) return E_INVALIDARG;
    return MakeView<DsvImpl>(this, resource, d, core, type, format, range,
                             VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, view);
}

} // namespace d3d11impl
