/*
 * Creates the four kinds of D3D11 texture view on top of Vulkan image views. Each Create method
 * finds the texture, completes the caller's description or makes one for the whole texture, and
 * supplies a span function that turns the description into a Vulkan view type and subresource
 * range. BuildView then checks the format, runs span, makes the object and gives it its Vulkan
 * view. Render target and depth-stencil views share one path, AttachmentView; shader resource and
 * unordered access views each have their own span. A description that does not suit the texture
 * ends in E_INVALIDARG before any object is made.
 */
#include "platform/d3d11/d3d11_context.h"
#include "platform/vulkan/vk_format.h"
#include "platform/vulkan/vk_resources.h"

namespace d3d11impl {

template <class Iface, class DescT> ViewImpl<Iface, DescT>::~ViewImpl() {
    // The Vulkan view goes first and the hold on the resource last, so that the image is still
    // held while a view of it is being given up.
    vk_.reset();
    HoldResource(resource_, false);
}

// The kind is settled at compile time from the interface; whatever is not one of the first three
// is named a depth-stencil view.
template <class Iface, class DescT> std::string ViewImpl<Iface, DescT>::Describe() const {
    const char* kind = std::is_same_v<Iface, ID3D11ShaderResourceView>    ? "ShaderResourceView "
                       : std::is_same_v<Iface, ID3D11UnorderedAccessView> ? "UnorderedAccessView "
                       : std::is_same_v<Iface, ID3D11RenderTargetView>    ? "RenderTargetView "
                                                                          : "DepthStencilView ";
    return kind + std::string(zvk::FormatName(desc_.Format)) +
           " refs=" + std::to_string(this->Refs());
}

// The member definitions above are visible in this source file only, so these instantiations are
// what other files link against. A further view interface needs its own line here.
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
    // A typed texture can be viewed in its own format only; a typeless one also in the formats
    // that share its Group in the format table.
    bool sameFamily = format == core.Format || ((core.Info->Flags & zvk::kFormatTypeless) &&
                                                view->Group == core.Info->Group);
    // The R32 and R16 typeless pairs are listed by hand, so they pass whatever Group the table
    // gives them.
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
        // A depth-stencil view covers every aspect the image has. A shader view reads a single
        // one: stencil for X24_TYPELESS_G8_UINT, depth for any other format.
        if (depthView)
            *aspect = image.Aspect;
        else
            *aspect = format == DXGI_FORMAT_X24_TYPELESS_G8_UINT ? VK_IMAGE_ASPECT_STENCIL_BIT
                                                                 : VK_IMAGE_ASPECT_DEPTH_BIT;
        // Sampling has passed by now, but a depth view also needs a format flagged as depth. The
        // outputs are already written at this point, so a caller must not use them when the result
        // is false.
        return !depthView || (view->Flags & zvk::kFormatDepth);
    }
    // Colour views need a typed format. A null description on a typeless texture fails here,
    // because TakeDesc fills in the texture's own typeless format.
    if (depthView || !sameFamily || (view->Flags & zvk::kFormatTypeless)) return false;
    *vkFormat = format == core.Format ? image.Format : view->Vk;
    *aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    return true;
}

bool LayerRange(const TextureCore& core, UINT first, UINT count) {
    // Compares count with what is left after first instead of adding the two, which could wrap
    // around. With 6 layers and first 4, counts 1 and 2 pass and 3 fails. A count of -1 is the
    // largest UINT and fails too; it does not mean "the rest" as it does for mips.
    return first < core.Layers && count >= 1 && count <= core.Layers - first;
}

// A run of mips of one layer (of six for a cube); a count of -1 runs to the
// last mip.
bool MipRange(const TextureCore& core, UINT most, UINT count, VkImageSubresourceRange* range) {
    // This test must come first, as it keeps the subtractions below from wrapping. With 5 mips and
    // most 2, a count of -1 becomes 3, while an explicit 4 is refused.
    if (most >= core.Mips) return false;
    if (count == (UINT)-1) count = core.Mips - most;
    if (count == 0 || count > core.Mips - most) return false;
    range->baseMipLevel = most;
    range->levelCount = count;
    return true;
}

// A run of mips of a run of layers.
template <class ArrayT>
bool MipRange(const TextureCore& core, const ArrayT& array, VkImageSubresourceRange* range) {
    // The layers are stored before they are checked. That is harmless because BuildView drops the
    // range when span returns false.
    range->baseArrayLayer = array.FirstArraySlice;
    range->layerCount = array.ArraySize;
    return MipRange(core, array.MostDetailedMip, array.MipLevels, range) &&
           LayerRange(core, array.FirstArraySlice, array.ArraySize);
}

// The texture behind a view, when it was made to be bound the way the view is.
TextureCore* ViewedTexture(ID3D11Resource* resource, UINT bind) {
    TextureCore* core = PartsOf(resource).Texture;
    // Buffers, textures without an image and textures lacking the bind flag all come back as null,
    // which the callers turn into E_INVALIDARG.
    return core && core->Image && (core->Bind & bind) ? core : nullptr;
}

// The caller's description with its format filled in; false when there is
// none, and the caller fills in the whole texture's view.
template <class DescT> bool TakeDesc(const DescT* desc, DXGI_FORMAT format, DescT* d) {
    *d = desc ? *desc : DescT{};
    // An UNKNOWN format in a given description means the texture's own format, just as a missing
    // description does.
    if (!desc || d->Format == DXGI_FORMAT_UNKNOWN) d->Format = format;
    return desc != nullptr;
}

// One mip of one layer.
bool MipSlice(const TextureCore& core, UINT mip, VkImageSubresourceRange* range) {
    // Leaves levelCount at the 1 that BuildView starts with, so the view has exactly one mip.
    range->baseMipLevel = mip;
    return mip < core.Mips;
}

// One mip of a run of layers.
template <class ArrayT>
bool MipSlice(const TextureCore& core, const ArrayT& array, VkImageSubresourceRange* range) {
    range->baseMipLevel = array.MipSlice;
    range->baseArrayLayer = array.FirstArraySlice;
    range->layerCount = array.ArraySize;
    return array.MipSlice < core.Mips && LayerRange(core, array.FirstArraySlice, array.ArraySize);
}

// Checks the view's format, lets `span` pick the view type and subresources
// from the description (false: not a view of this texture), and makes it.
template <class Impl, class Iface, class DescT, class Span>
HRESULT BuildView(DeviceImpl* device, ID3D11Resource* resource, TextureCore* core, DescT& d,
                  bool depthView, VkImageUsageFlags usage, Span span, Iface** out) {
    VkFormat format;
    VkImageAspectFlags aspect;
    if (!ViewFormat(*core, d.Format, depthView, &format, &aspect)) return E_INVALIDARG;
    // Starts as mip 0 of layer 0. A span function changes only what its view kind needs, so a
    // plain 2D or 3D view keeps the single layer set here.
    VkImageSubresourceRange range{aspect, 0, 1, 0, 1};
    VkImageViewType type;
    // Must run before the object is made: span works on the same d by reference and may correct
    // it, and the object is built from d.
    if (!span(&type, &range)) return E_INVALIDARG;
    auto* object = new Impl(device, resource, d);
    // The X8 formats carry no alpha, and D3D reads it as 1. This is asked for only on sampled
    // views, not on those used as attachments or storage.
    bool alphaOne =
        usage == VK_IMAGE_USAGE_SAMPLED_BIT &&
        (d.Format == DXGI_FORMAT_B8G8R8X8_UNORM || d.Format == DXGI_FORMAT_B8G8R8X8_UNORM_SRGB);
    // The object exists before its Vulkan view because the view is written straight into its vk_
    // member.
    HRESULT hr = zvk::CreateImageView(device->Vk(), core->Image.get(), type, format, range, usage,
                                      &object->vk_, alphaOne);
    if (FAILED(hr)) {
        // Goes through Release, not delete, so the reference count ends the object and its
        // destructor gives back the resource.
        object->Release();
        return hr;
    }
    return Deliver(object, out);
}

// Render target and depth-stencil views: one mip of a 2D texture, of one
// layer or of a run of them; the one layer of a multisampled texture.
template <class Impl, class Iface, class DescT>
HRESULT AttachmentView(DeviceImpl* device, ID3D11Resource* resource, const DescT* desc, UINT bind,
                       decltype(DescT::ViewDimension) single, decltype(DescT::ViewDimension) array,
                       decltype(DescT::ViewDimension) multisampled, VkImageUsageFlags usage,
                       Iface** view) {
    // Cleared before any check, so every failure leaves the caller with a null view. A null view
    // pointer is accepted, and the checks still run.
    if (view) *view = nullptr;
    TextureCore* core = ViewedTexture(resource, bind);
    if (!core || core->Dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D) return E_INVALIDARG;
    DescT d;
    if (!TakeDesc(desc, core->Format, &d)) {
        // The array form fills in the single form as well, since both are in one union and begin
        // with MipSlice. A texture of 4 layers gets an array view of slices 0 to 3; a texture of 1
        // layer gets a single view that reads just mip 0.
        d.ViewDimension = core->Samples > 1 ? multisampled : core->Layers > 1 ? array : single;
        d.Texture2DArray = {0, 0, core->Layers};
    }
    auto span = [&](VkImageViewType* type, VkImageSubresourceRange* range) {
        *type = d.ViewDimension == array ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
        // A multisampled texture is seen only through the multisampled kind.
        if ((d.ViewDimension == multisampled) != (core->Samples > 1)) return false;
        // The starting range, mip 0 of layer 0, already fits, so nothing is read from the
        // description. A multisampled texture of several layers is refused.
        if (d.ViewDimension == multisampled) return core->Layers == 1;
        // On a layered texture the single kind shows layer 0.
        if (d.ViewDimension == single) return MipSlice(*core, d.Texture2D.MipSlice, range);
        // Other dimensions, such as 1D, 3D or buffer, fail here.
        return d.ViewDimension == array && MipSlice(*core, d.Texture2DArray, range);
    };
    // The usage alone tells the two kinds apart. It makes ViewFormat insist on a depth format, or
    // else refuse depth storage outright only where the formats do not match.
    bool depthView = usage == VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    return BuildView<Impl>(device, resource, core, d, depthView, usage, span, view);
}

} // namespace

HRESULT DeviceImpl::CreateShaderResourceView(ID3D11Resource* resource,
                                             const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                             ID3D11ShaderResourceView** view) {
    if (view) *view = nullptr;
    // Buffer views are not offered: nothing of the program reads one.
    TextureCore* core = ViewedTexture(resource, D3D11_BIND_SHADER_RESOURCE);
    if (!core) return E_INVALIDARG;
    D3D11_SHADER_RESOURCE_VIEW_DESC d;
    bool cube = core->Misc & D3D11_RESOURCE_MISC_TEXTURECUBE;
    // Without a description, the view covers all mips and layers in the kind that fits the
    // texture.
    if (!TakeDesc(desc, core->Format, &d)) {
        switch (core->Dimension) {
        case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
            d.ViewDimension = core->Layers > 1 ? D3D11_SRV_DIMENSION_TEXTURE1DARRAY
                                               : D3D11_SRV_DIMENSION_TEXTURE1D;
            // The array form serves both kinds: its first two fields, MostDetailedMip and
            // MipLevels, share storage with those of the plain form, which ignores the rest.
            d.Texture1DArray = {0, core->Mips, 0, core->Layers};
            break;
        case D3D11_RESOURCE_DIMENSION_TEXTURE2D:
            if (core->Samples > 1) {
                d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMS;
            } else if (cube) {
                d.ViewDimension = core->Layers > 6 ? D3D11_SRV_DIMENSION_TEXTURECUBEARRAY
                                                   : D3D11_SRV_DIMENSION_TEXTURECUBE;
                // Layers are counted in whole cubes here: 12 layers make a cube array with
                // NumCubes 2, while 6 make a plain cube that reads only the mip fields.
                d.TextureCubeArray = {0, core->Mips, 0, core->Layers / 6};
            } else {
                d.ViewDimension = core->Layers > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DARRAY
                                                   : D3D11_SRV_DIMENSION_TEXTURE2D;
                d.Texture2DArray = {0, core->Mips, 0, core->Layers};
            }
            break;
        // ViewedTexture lets only textures through, so what remains is 3D.
        default:
            d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
            d.Texture3D = {0, core->Mips};
            break;
        }
    }
    auto span = [&](VkImageViewType* type, VkImageSubresourceRange* range) {
        const D3D11_RESOURCE_DIMENSION dimension = core->Dimension;
        // Works both ways: a multisampled texture needs the multisampled kind, and that kind needs
        // a multisampled texture.
        if ((d.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2DMS) != (core->Samples > 1))
            return false;
        bool ok = false;
        switch (d.ViewDimension) {
        case D3D11_SRV_DIMENSION_TEXTURE2DMS:
            *type = VK_IMAGE_VIEW_TYPE_2D;
            ok = core->Layers == 1;
            break;
        case D3D11_SRV_DIMENSION_TEXTURE1D:
            *type = VK_IMAGE_VIEW_TYPE_1D;
            ok = dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D &&
                 MipRange(*core, d.Texture1D.MostDetailedMip, d.Texture1D.MipLevels, range);
            break;
        case D3D11_SRV_DIMENSION_TEXTURE1DARRAY:
            *type = VK_IMAGE_VIEW_TYPE_1D_ARRAY;
            ok = dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D &&
                 MipRange(*core, d.Texture1DArray, range);
            break;
        case D3D11_SRV_DIMENSION_TEXTURE2D:
            *type = VK_IMAGE_VIEW_TYPE_2D;
            // A cube texture passes too, as its dimension is 2D; this kind then shows its first
            // face, and the 2D array kind shows faces as plain layers.
            ok = dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D &&
                 MipRange(*core, d.Texture2D.MostDetailedMip, d.Texture2D.MipLevels, range);
            break;
        case D3D11_SRV_DIMENSION_TEXTURE2DARRAY:
            *type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
            ok = dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D &&
                 MipRange(*core, d.Texture2DArray, range);
            break;
        case D3D11_SRV_DIMENSION_TEXTURECUBE:
            *type = VK_IMAGE_VIEW_TYPE_CUBE;
            // With the base layer still 0, this is always the first cube of the texture.
            range->layerCount = 6;
            ok = cube &&
                 MipRange(*core, d.TextureCube.MostDetailedMip, d.TextureCube.MipLevels, range);
            break;
        case D3D11_SRV_DIMENSION_TEXTURECUBEARRAY:
            *type = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
            // Faces are turned into layers: on a texture of 12 layers, First2DArrayFace 6 with one
            // cube covers layers 6 to 11, and two cubes from there are refused because only 6
            // layers are left.
            range->baseArrayLayer = d.TextureCubeArray.First2DArrayFace;
            range->layerCount = d.TextureCubeArray.NumCubes * 6;
            ok = cube &&
                 MipRange(*core, d.TextureCubeArray.MostDetailedMip, d.TextureCubeArray.MipLevels,
                          range) &&
                 d.TextureCubeArray.NumCubes >= 1 &&
                 LayerRange(*core, d.TextureCubeArray.First2DArrayFace,
                            d.TextureCubeArray.NumCubes * 6);
            break;
        case D3D11_SRV_DIMENSION_TEXTURE3D:
            *type = VK_IMAGE_VIEW_TYPE_3D;
            ok = dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D &&
                 MipRange(*core, d.Texture3D.MostDetailedMip, d.Texture3D.MipLevels, range);
            break;
        default:
            break;
        }
        // The 1D and 2D forms lay out their mip fields alike in the union, so one assignment
        // serves both. With 10 mips, MostDetailedMip 3 and MipLevels -1, the stored count becomes
        // 7.
        if (ok && (d.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE1D ||
                   d.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2D))
            d.Texture2D.MipLevels = range->levelCount; // the resolved count, as GetDesc reports it
        return ok;
    };
    return BuildView<SrvImpl>(this, resource, core, d, false, VK_IMAGE_USAGE_SAMPLED_BIT, span,
                              view);
}

HRESULT DeviceImpl::CreateUnorderedAccessView(ID3D11Resource* resource,
                                              const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                              ID3D11UnorderedAccessView** view) {
    if (view) *view = nullptr;
    TextureCore* core = ViewedTexture(resource, D3D11_BIND_UNORDERED_ACCESS);
    if (!core) return E_INVALIDARG;
    D3D11_UNORDERED_ACCESS_VIEW_DESC d;
    if (!TakeDesc(desc, core->Format, &d)) {
        switch (core->Dimension) {
        case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
            d.ViewDimension = core->Layers > 1 ? D3D11_UAV_DIMENSION_TEXTURE1DARRAY
                                               : D3D11_UAV_DIMENSION_TEXTURE1D;
            // Fields are mip, first slice and slice count; the plain 1D form shares the leading
            // mip field, so it gets mip 0.
            d.Texture1DArray = {0, 0, core->Layers};
            break;
        case D3D11_RESOURCE_DIMENSION_TEXTURE2D:
            d.ViewDimension = core->Layers > 1 ? D3D11_UAV_DIMENSION_TEXTURE2DARRAY
                                               : D3D11_UAV_DIMENSION_TEXTURE2D;
            d.Texture2DArray = {0, 0, core->Layers};
            break;
        default:
            d.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE3D;
            // The W range describes the full depth of mip 0. It only completes the description, as
            // span does not read it.
            d.Texture3D = {0, 0, core->Depth};
            break;
        }
    }
    // An unordered access view shows a single mip, hence MipSlice where the shader view uses
    // MipRange. There is no cube kind, so cube faces are reached through the 2D array kind.
    auto span = [&](VkImageViewType* type, VkImageSubresourceRange* range) {
        switch (d.ViewDimension) {
        case D3D11_UAV_DIMENSION_TEXTURE1D:
            *type = VK_IMAGE_VIEW_TYPE_1D;
            return core->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D &&
                   MipSlice(*core, d.Texture1D.MipSlice, range);
        case D3D11_UAV_DIMENSION_TEXTURE1DARRAY:
            *type = VK_IMAGE_VIEW_TYPE_1D_ARRAY;
            return core->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D &&
                   MipSlice(*core, d.Texture1DArray, range);
        case D3D11_UAV_DIMENSION_TEXTURE2D:
            *type = VK_IMAGE_VIEW_TYPE_2D;
            return core->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D &&
                   MipSlice(*core, d.Texture2D.MipSlice, range);
        case D3D11_UAV_DIMENSION_TEXTURE2DARRAY:
            *type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
            return core->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D &&
                   MipSlice(*core, d.Texture2DArray, range);
        case D3D11_UAV_DIMENSION_TEXTURE3D:
            // The whole depth of the mip is visible; W-slice ranges are not offered.
            *type = VK_IMAGE_VIEW_TYPE_3D;
            return core->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D &&
                   MipSlice(*core, d.Texture3D.MipSlice, range);
        // Buffer and unknown dimensions end as E_INVALIDARG.
        default:
            return false;
        }
    };
    return BuildView<UavImpl>(this, resource, core, d, false, VK_IMAGE_USAGE_STORAGE_BIT, span,
                              view);
}

HRESULT DeviceImpl::CreateRenderTargetView(ID3D11Resource* resource,
                                           const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                           ID3D11RenderTargetView** view) {
    // Only 2D textures get through AttachmentView, so a render target view of a 1D or 3D texture
    // fails with E_INVALIDARG.
    return AttachmentView<RtvImpl>(
        this, resource, desc, D3D11_BIND_RENDER_TARGET, D3D11_RTV_DIMENSION_TEXTURE2D,
        D3D11_RTV_DIMENSION_TEXTURE2DARRAY, D3D11_RTV_DIMENSION_TEXTURE2DMS,
        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, view);
}

HRESULT DeviceImpl::CreateDepthStencilView(ID3D11Resource* resource,
                                           const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                           ID3D11DepthStencilView** view) {
    // The depth-stencil usage passed here is what AttachmentView tests to treat this as a depth
    // view; a different value would bring in the colour rules.
    return AttachmentView<DsvImpl>(
        this, resource, desc, D3D11_BIND_DEPTH_STENCIL, D3D11_DSV_DIMENSION_TEXTURE2D,
        D3D11_DSV_DIMENSION_TEXTURE2DARRAY, D3D11_DSV_DIMENSION_TEXTURE2DMS,
        VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, view);
}

} // namespace d3d11impl
