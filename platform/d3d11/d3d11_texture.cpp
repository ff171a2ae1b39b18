/*
 * Creates 1D, 2D and 3D textures and gives the rest of the layer uniform access to them. The three
 * creation calls copy their descriptions into a common TextureCore and hand the object to Finish,
 * which validates and builds storage through CreateTexture before delivering it. Staging textures
 * live in a mapped buffer alone, dynamic ones have an image plus a CPU shadow, and the others have
 * just an image. PartsOf and HoldResource recover the concrete class from a plain resource pointer
 * by asking for its dimension.
 */
#include "platform/d3d11/d3d11_context.h"
#include "platform/vulkan/vk_format.h"
#include "platform/vulkan/vk_state.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace d3d11impl {

bool ValidUsage(D3D11_USAGE usage, UINT bind, UINT cpu, bool haveData);

TextureCore::TextureCore() = default;
TextureCore::~TextureCore() = default;

// Gives only the sizes the dimension has: a 256x128 2D texture prints "256x128", a 1D one just its
// width.
template <class Iface> std::string TextureImpl<Iface>::Describe() const {
    const char* kind = core_.Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D   ? "Texture1D "
                       : core_.Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D ? "Texture2D "
                                                                               : "Texture3D ";
    std::string size = std::to_string(core_.Width);
    if (core_.Dimension != D3D11_RESOURCE_DIMENSION_TEXTURE1D)
        size += "x" + std::to_string(core_.Height);
    if (core_.Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D)
        size += "x" + std::to_string(core_.Depth);
    return kind + size + " " + zvk::FormatName(core_.Format) +
           " refs=" + std::to_string(this->Refs());
}

// Sorts a resource into a buffer or a texture core. A null resource or unknown dimension yields
// empty parts. The pointers are borrowed: no reference is taken, so they last only as long as the
// resource does.
ResourceParts PartsOf(ID3D11Resource* resource) {
    ResourceParts parts;
    if (!resource) return parts;
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    resource->GetType(&dimension);
    switch (dimension) {
    case D3D11_RESOURCE_DIMENSION_BUFFER:
        parts.Buffer = static_cast<BufferImpl*>(resource);
        break;
    case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
        // Each texture class is a separate template instantiation, so the cast must name the exact
        // one before core_ can be reached.
        parts.Texture = &static_cast<Texture1DImpl*>(resource)->core_;
        break;
    case D3D11_RESOURCE_DIMENSION_TEXTURE2D:
        parts.Texture = &static_cast<Texture2DImpl*>(resource)->core_;
        break;
    case D3D11_RESOURCE_DIMENSION_TEXTURE3D:
        parts.Texture = &static_cast<Texture3DImpl*>(resource)->core_;
        break;
    default:
        break;
    }
    return parts;
}

// Adds or drops one private reference. The resource must not be null, and after a release it must
// not be touched, because dropping the last private reference with no public ones left deletes it.
void HoldResource(ID3D11Resource* resource, bool hold) {
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    resource->GetType(&dimension);
    // Generic because the private count belongs to each Child instantiation and cannot be reached
    // through ID3D11Resource.
    auto apply = [hold](auto* object) {
        if (hold)
            object->AddPrivate();
        else
            object->ReleasePrivate();
    };
    switch (dimension) {
    case D3D11_RESOURCE_DIMENSION_BUFFER:
        apply(static_cast<BufferImpl*>(resource));
        break;
    case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
        apply(static_cast<Texture1DImpl*>(resource));
        break;
    case D3D11_RESOURCE_DIMENSION_TEXTURE2D:
        apply(static_cast<Texture2DImpl*>(resource));
        break;
    case D3D11_RESOURCE_DIMENSION_TEXTURE3D:
        apply(static_cast<Texture3DImpl*>(resource));
        break;
    default:
        break;
    }
}

namespace {

// Counts halvings of the largest side down to 1. For 300x200x1 the sides run 300, 150, 75, 37, 18,
// 9, 4, 2, 1, which makes 9 levels.
UINT FullMipCount(UINT w, UINT h, UINT d) {
    UINT largest = std::max({w, h, d}), count = 1;
    while (largest > 1) {
        largest >>= 1;
        ++count;
    }
    return count;
}

// Lays out the subresources of a buffer-backed texture one after another.
VkDeviceSize LayOut(TextureCore& core) {
    // Rebuilds the list from scratch and returns the total byte count, which callers use as the
    // allocation size.
    core.Layouts.clear();
    VkDeviceSize offset = 0;
    const VkDeviceSize alignment = zvk::CopyAlignment(core.Info->BlockBytes);
    for (UINT layer = 0; layer < core.Layers; ++layer)
        for (UINT mip = 0; mip < core.Mips; ++mip) {
            uint32_t row = zvk::RowPitchOf(*core.Info, core.MipWidth(mip));
            uint32_t rows = zvk::RowCountOf(*core.Info, core.MipHeight(mip));
            // Rounds up by division, so the alignment need not be a power of two: offset 16 with
            // alignment 12 becomes 27 / 12 * 12 = 24.
            offset = (offset + alignment - 1) / alignment * alignment;
            // Entries are pushed mip by mip within each layer, so the list is indexed by mip +
            // layer * Mips. The third value is the size of one depth slice.
            core.Layouts.push_back({offset, row, row * rows});
            // The cast comes before the multiplications so that the size of a large subresource is
            // computed in 64 bits.
            offset += (VkDeviceSize)row * rows * core.MipDepth(mip);
        }
    return offset;
}

// Validates and creates the storage of a texture whose core fields are set.
HRESULT CreateTexture(DeviceImpl* device, TextureCore& core, const D3D11_SUBRESOURCE_DATA* data) {
    // Everything up to the device fetch is validation and allocates nothing; from there the path
    // splits into staging and image storage. On failure, whatever the core already holds is left
    // for the object's destructor.
    core.Info = zvk::LookUpFormat(core.Format);
    if (!core.Info) return E_INVALIDARG;
    const zvk::FormatInfo& info = *core.Info;
    // Typeless depth families are stored in their depth member.
    const zvk::FormatInfo* storage = &info;
    if ((core.Bind & D3D11_BIND_DEPTH_STENCIL) && core.Format == DXGI_FORMAT_R32_TYPELESS)
        storage = zvk::LookUpFormat(DXGI_FORMAT_D32_FLOAT);
    if ((core.Bind & D3D11_BIND_DEPTH_STENCIL) && core.Format == DXGI_FORMAT_R16_TYPELESS)
        storage = zvk::LookUpFormat(DXGI_FORMAT_D16_UNORM);
    bool depthFormat = storage->Flags & zvk::kFormatDepth;
    bool compressed = info.Flags & zvk::kFormatCompressed;
    const UINT textureBinds = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET |
                              D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_UNORDERED_ACCESS;
    if (core.Bind & ~textureBinds) return E_INVALIDARG;
    if (!ValidUsage(core.Usage, core.Bind, core.Cpu, data != nullptr)) return E_INVALIDARG;
    // Dynamic textures are filled by the CPU, so binds through which the GPU would write are
    // refused.
    if (core.Usage == D3D11_USAGE_DYNAMIC &&
        (core.Bind &
         (D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_UNORDERED_ACCESS)))
        return E_INVALIDARG;
    if ((core.Bind & D3D11_BIND_DEPTH_STENCIL) &&
        (!depthFormat || core.Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D))
        return E_INVALIDARG;
    if ((core.Bind & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS)) &&
        (depthFormat || compressed))
        return E_INVALIDARG;
    if (depthFormat && !(info.Flags & zvk::kFormatTypeless) && storage == &info &&
        (core.Bind & D3D11_BIND_SHADER_RESOURCE))
        return E_INVALIDARG; // sampling depth needs a typeless resource

    UINT maxSize = core.Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D
                       ? D3D11_REQ_TEXTURE1D_U_DIMENSION
                   : core.Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D
                       ? D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION
                       : D3D11_REQ_TEXTURE3D_U_V_OR_W_DIMENSION;
    // Height and depth are checked for every dimension, so those a description lacks must already
    // hold a valid value in the core.
    if (core.Width < 1 || core.Height < 1 || core.Depth < 1 || core.Width > maxSize ||
        core.Height > maxSize || core.Depth > maxSize)
        return E_INVALIDARG;
    if (core.Layers < 1 || core.Layers > D3D11_REQ_TEXTURE2D_ARRAY_AXIS_DIMENSION)
        return E_INVALIDARG;
    bool cube = core.Misc & D3D11_RESOURCE_MISC_TEXTURECUBE;
    // Cube faces are square and come in sixes, so 12 layers make two cubes while 8 are refused.
    if (cube && (core.Dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D || core.Layers % 6 ||
                 core.Width != core.Height))
        return E_INVALIDARG;
    if (core.Misc & ~(UINT)(D3D11_RESOURCE_MISC_TEXTURECUBE | D3D11_RESOURCE_MISC_GENERATE_MIPS))
        return E_INVALIDARG;
    UINT full = FullMipCount(core.Width, core.Height, core.Depth);
    // Zero asks for the full chain. The resolved count is stored in the core because the layouts,
    // the image and the reported description all depend on it.
    if (core.Mips == 0) core.Mips = full;
    if (core.Mips > full || core.Mips > D3D11_REQ_MIP_LEVELS) return E_INVALIDARG;
    // The caller's array must have one entry for each mip of each layer. They are checked before
    // any storage exists.
    if (data)
        for (UINT i = 0; i < core.Mips * core.Layers; ++i)
            if (!data[i].pSysMem) return E_INVALIDARG;

    zvk::Device* vk = device->Vk();
    if (core.Usage == D3D11_USAGE_STAGING) {
        VkDeviceSize bytes = LayOut(core);
        HRESULT hr = zvk::CreateBuffer(vk, bytes, 0, true, &core.Staging);
        if (FAILED(hr)) return hr;
        if (data)
            for (UINT layer = 0; layer < core.Layers; ++layer)
                for (UINT mip = 0; mip < core.Mips; ++mip) {
                    // Direct3D's subresource numbering: with 3 mips, mip 1 of layer 2 is 1 + 2 * 3
                    // = 7.
                    UINT sub = mip + layer * core.Mips;
                    const zvk::BufferLayout& l = core.Layouts[sub];
                    uint32_t rows = zvk::RowCountOf(info, core.MipHeight(mip));
                    const uint8_t* src = (const uint8_t*)data[sub].pSysMem;
                    // Copies row by row because the caller's pitches may differ from those of the
                    // buffer. Each copy reads l.RowPitch bytes, and for compressed formats a row
                    // is a row of blocks.
                    for (UINT z = 0; z < core.MipDepth(mip); ++z)
                        for (uint32_t r = 0; r < rows; ++r)
                            std::memcpy(core.Staging->Mapped + l.Offset + z * l.DepthPitch +
                                            r * l.RowPitch,
                                        src + (size_t)z * data[sub].SysMemSlicePitch +
                                            (size_t)r * data[sub].SysMemPitch,
                                        l.RowPitch);
                }
        return S_OK;
    }

    zvk::ImageDesc desc;
    desc.Type = core.Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D   ? VK_IMAGE_TYPE_1D
                : core.Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D ? VK_IMAGE_TYPE_2D
                                                                       : VK_IMAGE_TYPE_3D;
    // Depth formats go through the device, which may choose the fallback. The chosen format can
    // therefore differ from the one in the table.
    desc.Format = depthFormat ? vk->DepthStencilFormat(storage->Vk, storage->Fallback) : info.Vk;
    desc.Extent = {core.Width, core.Height, core.Depth};
    desc.Mips = core.Mips;
    desc.Layers = core.Layers;
    desc.Samples = core.Samples == 4 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT;
    desc.Aspect = zvk::AspectOf(*storage);
    // The aspect follows the format really chosen: once it has a stencil part, the image must be
    // treated as depth and stencil together.
    if (desc.Format == VK_FORMAT_D32_SFLOAT_S8_UINT || desc.Format == VK_FORMAT_D24_UNORM_S8_UINT)
        desc.Aspect = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    desc.Compressed = compressed;
    desc.BlockBytes = info.BlockBytes;
    if (core.Bind & D3D11_BIND_SHADER_RESOURCE) desc.Usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (core.Bind & D3D11_BIND_RENDER_TARGET) desc.Usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (core.Bind & D3D11_BIND_DEPTH_STENCIL)
        desc.Usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (core.Bind & D3D11_BIND_UNORDERED_ACCESS) desc.Usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    // Typeless textures take views of any format of their family.
    if ((info.Flags & zvk::kFormatTypeless) && !depthFormat)
        desc.Flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
    if (cube) desc.Flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    // Copies in both directions are part of the support check, alongside the usages that the bind
    // flags ask for.
    VkImageUsageFlags checkUsage =
        desc.Usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // With extended usage, Vulkan lets an image carry usages that only its view formats support,
    // so a check against the image's own format could refuse a legal typeless texture.
    if ((desc.Flags & VK_IMAGE_CREATE_EXTENDED_USAGE_BIT) == 0 &&
        !vk->SupportsImage(desc.Format, desc.Type, checkUsage, desc.Flags, desc.Extent, desc.Mips,
                           desc.Layers, desc.Samples))
        return E_INVALIDARG; // the bind flags are not legal for this format here
    // Initial data goes up through commands of the texture's own, so that
    // creation is free-threaded as Direct3D's is, and an image that is
    // filled whole is never cleared first.
    HRESULT hr = zvk::CreateImage(vk, desc, &core.Image,
                                  data ? zvk::ImageStart::Unrecorded : zvk::ImageStart::Zeroed);
    if (FAILED(hr)) return hr;
    // The shadow uses the same tightly ordered layout as staging storage, so Layouts describes
    // offsets into it.
    if (core.Usage == D3D11_USAGE_DYNAMIC) {
        VkDeviceSize bytes = LayOut(core);
        // The allocation can be large, and its exception must become an HRESULT instead of leaving
        // through the COM-style interface.
        try {
            core.Shadow.assign(bytes, 0);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    if (!data) return S_OK;
    // One source per subresource, in the same order as the caller's array.
    std::vector<zvk::SubresourceSource> sources(size_t(core.Layers) * core.Mips);
    for (UINT layer = 0; layer < core.Layers; ++layer)
        for (UINT mip = 0; mip < core.Mips; ++mip) {
            UINT sub = mip + layer * core.Mips;
            uint32_t row = data[sub].SysMemPitch;
            uint32_t slice = data[sub].SysMemSlicePitch;
            // 1D data has one row; pitches of 1D and 2D data may be 0.
            if (core.Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D || row == 0)
                row = zvk::RowPitchOf(info, core.MipWidth(mip));
            // Derived from the row pitch just settled: a row of 256 bytes and 64 rows give 16384.
            // Only a 3D texture's own non-zero slice pitch is kept.
            if (core.Dimension != D3D11_RESOURCE_DIMENSION_TEXTURE3D || slice == 0)
                slice = row * zvk::RowCountOf(info, core.MipHeight(mip));
            sources[sub] = {data[sub].pSysMem, row, slice};
        }
    // The sources point into the caller's memory and the vector is local, so the upload has to be
    // finished before this returns.
    return zvk::FillImageAndWait(vk, core.Image.get(), sources.data());
}

// The fields every texture description has.
template <class DescT> void TakeCommon(TextureCore& c, const DescT& desc) {
    // Height, depth and array size are set by the callers, because not every description has them;
    // a 3D description, for instance, has no ArraySize.
    c.Width = desc.Width;
    c.Mips = desc.MipLevels;
    c.Format = desc.Format;
    c.Usage = desc.Usage;
    c.Bind = desc.BindFlags;
    c.Cpu = desc.CPUAccessFlags;
    c.Misc = desc.MiscFlags;
}

// Takes over the object's initial reference: it is either released here on failure or passed on
// through Deliver. The core must be completely filled in before the call.
template <class Impl, class Iface>
HRESULT Finish(DeviceImpl* device, Impl* object, const D3D11_SUBRESOURCE_DATA* data, Iface** out) {
    const TextureCore& c = object->core_;
    HRESULT hr = E_INVALIDARG; // only 2D textures can be cubes
    if (c.Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D ||
        !(c.Misc & D3D11_RESOURCE_MISC_TEXTURECUBE))
        hr = CreateTexture(device, object->core_, data);
    if (FAILED(hr)) {
        // No one else holds the object yet, so this destroys it along with any storage created
        // before the failure.
        object->Release();
        return hr;
    }
    // The stored description shows the real mip count: a 256x256 texture requested with 0 mips
    // reports 9.
    object->desc_.MipLevels = object->core_.Mips;
    return Deliver(object, out);
}

} // namespace

// The object is built before its values are validated, since the checks work on the core inside
// it; Finish disposes of it if they fail.
HRESULT DeviceImpl::CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc,
                                    const D3D11_SUBRESOURCE_DATA* initialData,
                                    ID3D11Texture1D** texture) {
    if (texture) *texture = nullptr;
    if (!desc) return E_INVALIDARG;
    auto* object = new Texture1DImpl(this, *desc);
    TextureCore& c = object->core_;
    TakeCommon(c, *desc);
    c.Dimension = D3D11_RESOURCE_DIMENSION_TEXTURE1D;
    c.Layers = desc->ArraySize;
    return Finish(this, object, initialData, texture);
}

HRESULT DeviceImpl::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                    const D3D11_SUBRESOURCE_DATA* initialData,
                                    ID3D11Texture2D** texture) {
    if (texture) *texture = nullptr;
    if (!desc) return E_INVALIDARG;
    // One sample, or four at the standard positions (quality 0 names them
    // too: the only pattern offered). Multisampled textures are render
    // targets, depth or sampled, of one mip, written by the GPU alone.
    const DXGI_SAMPLE_DESC& samples = desc->SampleDesc;
    // The sample rules are checked before the object exists, so these failures need no cleanup.
    // Standard positions also depend on a Vulkan device limit.
    if (samples.Count == 4) {
        if ((samples.Quality != 0 && samples.Quality != D3D11_STANDARD_MULTISAMPLE_PATTERN) ||
            !Vk()->Limits().standardSampleLocations)
            return E_INVALIDARG;
        if (desc->MipLevels != 1 || desc->Usage != D3D11_USAGE_DEFAULT ||
            (desc->BindFlags & D3D11_BIND_UNORDERED_ACCESS) || initialData ||
            !(desc->BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL)))
            return E_INVALIDARG;
    } else if (samples.Count != 1 || samples.Quality != 0) {
        return E_INVALIDARG;
    }
    auto* object = new Texture2DImpl(this, *desc);
    TextureCore& c = object->core_;
    TakeCommon(c, *desc);
    // Only 1 or 4 can arrive here, the two counts that CreateTexture maps to Vulkan sample flags.
    c.Samples = samples.Count;
    c.Dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    c.Height = desc->Height;
    c.Layers = desc->ArraySize;
    return Finish(this, object, initialData, texture);
}

// Layers is not set because 3D textures have no arrays; the core's initial value has to pass the
// minimum of one layer in CreateTexture.
HRESULT DeviceImpl::CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc,
                                    const D3D11_SUBRESOURCE_DATA* initialData,
                                    ID3D11Texture3D** texture) {
    if (texture) *texture = nullptr;
    if (!desc) return E_INVALIDARG;
    auto* object = new Texture3DImpl(this, *desc);
    TextureCore& c = object->core_;
    TakeCommon(c, *desc);
    c.Dimension = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
    c.Height = desc->Height;
    c.Depth = desc->Depth;
    return Finish(this, object, initialData, texture);
}

// The template's members are defined in this source file, so the three texture kinds are
// instantiated here for the other users of the class.
template class TextureImpl<ID3D11Texture1D>;
template class TextureImpl<ID3D11Texture2D>;
template class TextureImpl<ID3D11Texture3D>;

} // namespace d3d11impl
