// D3DX11GetImageInfoFromFileW and D3DX11CreateTextureFromFileW: read the
// file, decode it, apply the load information (the part any thread may do),
// then create the texture with every subresource as initial data.
#include "platform/d3dx/d3dx11.h"
#include "platform/d3dx/image_data.h"
#include "platform/d3dx/image_filter.h"
#include "platform/d3dx/image_format.h"
#include "platform/d3dx/texture_prepare.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <vector>

namespace d3dximage {

namespace {

// Atomic because PrepareTexture may run on several threads at once.
std::atomic<unsigned> decodedImages{0};

// The file's first limit bytes (all of it by default); fileBytes gets its
// whole size.
HRESULT ReadFileStart(LPCWSTR name, std::vector<uint8_t>* bytes, uint64_t* fileBytes = nullptr,
                      uint64_t limit = UINT64_MAX) {
    HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // HRESULT_FROM_WIN32(0) is S_OK, so a failed open without an error code would otherwise be
        // reported as success.
        return error ? HRESULT_FROM_WIN32(error) : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    // From here errors are kept in hr instead of returned, so that they still pass the CloseHandle
    // below.
    HRESULT hr = S_OK;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        hr = E_FAIL;
    } else if (size.QuadPart < 0 || uint64_t(size.QuadPart) > 0xFFFFFFFFull) {
        // No image the loader accepts comes near 4 GiB; the read stays bounded.
        hr = D3DX11_ERR_INVALID_DATA;
    } else {
        // The size passed the 32-bit check above, so the DWORD cast in the read loses nothing.
        // fileBytes is written only once the size is accepted; on an earlier failure it keeps the
        // caller's value.
        if (fileBytes) *fileBytes = uint64_t(size.QuadPart);
        bytes->resize(size_t(std::min<uint64_t>(uint64_t(size.QuadPart), limit)));
        DWORD done = 0;
        // An empty file skips the read and succeeds with no bytes; refusing it is left to the
        // decoder. A read that delivers fewer bytes than asked for counts as a failure.
        if (!bytes->empty() &&
            (!ReadFile(file, bytes->data(), DWORD(bytes->size()), &done, nullptr) ||
             done != bytes->size()))
            hr = E_FAIL;
    }
    CloseHandle(file);
    return hr;
}

HRESULT ReadWholeFile(LPCWSTR name, std::vector<uint8_t>* bytes) {
    return ReadFileStart(name, bytes);
}

// For fields where "default" and "from file" mean the same. MipLevels is not tested with this,
// because there the two differ for files other than DDS.
bool IsDefault(UINT value) {
    return value == D3DX11_DEFAULT || value == D3DX11_FROM_FILE;
}

// Size of a dimension after levels halvings, never below 1: 5 by 1 gives 2, 4 by 3 gives 1.
// Shifting a 32-bit value by 32 or more is undefined in C++, hence the separate case.
UINT Shifted(UINT size, UINT levels) {
    return levels >= 32 ? 1 : std::max(size >> levels, 1u);
}

// Settles each default against the file and refuses what BuildLevels could not make, since
// BuildLevels itself checks nothing. The plan may be partly filled when an error is returned, so
// it counts only after S_OK.
HRESULT MakePlan(const D3DX11_IMAGE_INFO& file, const D3DX11_IMAGE_LOAD_INFO& load, Plan* plan) {
    const bool dds = file.ImageFileFormat == D3DX11_IFF_DDS;
    // The chain the file's size allows, not the levels it stores. A 256 x 256 file with one level
    // has 9 here, so FirstMip may be up to 8 and the absent levels are made by halving.
    const UINT fileFull = FullMipCount(file.Width, file.Height, file.Depth);

    plan->FirstMip = IsDefault(load.FirstMipLevel) ? 0 : load.FirstMipLevel;
    if (plan->FirstMip >= fileFull) return E_INVALIDARG;
    const UINT baseW = Shifted(file.Width, plan->FirstMip);
    const UINT baseH = Shifted(file.Height, plan->FirstMip);
    const UINT baseD = Shifted(file.Depth, plan->FirstMip);

    plan->Width = IsDefault(load.Width) || load.Width == 0 ? baseW : load.Width;
    plan->Height = IsDefault(load.Height) || load.Height == 0 ? baseH : load.Height;
    plan->Depth = baseD;
    if (file.ResourceDimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D && !IsDefault(load.Depth) &&
        load.Depth != 0 && load.Depth != baseD)
        return E_INVALIDARG; // volumes are not resampled
    const UINT limit = file.ResourceDimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D
                           ? D3D11_REQ_TEXTURE3D_U_V_OR_W_DIMENSION
                           : D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;
    if (plan->Width > limit || plan->Height > limit) return E_INVALIDARG;
    if (file.ResourceDimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D && plan->Height != 1)
        return E_INVALIDARG;
    // Compared with the size at FirstMip, not the file's full size: a 1024-wide file with FirstMip
    // 1 and a requested Width of 512 needs no horizontal resize.
    plan->Resize = plan->Width != baseW || plan->Height != baseH;

    const UINT full = FullMipCount(plan->Width, plan->Height, plan->Depth);
    // Levels the file still holds from FirstMip on, at least 1 so that the subtraction can't wrap.
    // A file of 10 levels with FirstMip 2 leaves 8.
    const UINT fileRest = file.MipLevels > plan->FirstMip ? file.MipLevels - plan->FirstMip : 1;
    // For a 256 x 256 PNG, which has one level, FROM_FILE gives 1 while DEFAULT and 0 give 9. The
    // limit to full matters after a resize: 9 stored levels shrunk to 4 x 4 leave room for 3.
    if (load.MipLevels == D3DX11_FROM_FILE)
        plan->MipLevels = std::min(fileRest, full);
    else if (load.MipLevels == D3DX11_DEFAULT)
        plan->MipLevels = dds ? std::min(fileRest, full) : full;
    else if (load.MipLevels == 0)
        plan->MipLevels = full;
    else if (load.MipLevels <= full)
        plan->MipLevels = load.MipLevels;
    else
        return E_INVALIDARG;

    // True as soon as one level must be computed. With 3 file levels and FirstMip 1, two levels
    // fit (1 + 2 = 3) and a third does not. A FirstMip past the stored levels is covered as well,
    // since MipLevels is at least 1.
    plan->Generate = plan->Resize || plan->FirstMip + plan->MipLevels > file.MipLevels;
    if (plan->Generate && (!IsFourByteColour(file.Format) ||
                           file.ResourceDimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D))
        return E_INVALIDARG; // only 8-bit colour images are filtered here

    // Another format only as a relabel of the same bits (UNORM <-> UNORM_SRGB...).
    const DXGI_FORMAT requested = load.Format;
    if (requested == DXGI_FORMAT_FROM_FILE || requested == DXGI_FORMAT(D3DX11_DEFAULT) ||
        requested == DXGI_FORMAT_UNKNOWN)
        plan->Format = file.Format;
    else if (FormatFamily(requested) == FormatFamily(file.Format))
        plan->Format = requested;
    else
        return E_INVALIDARG;

    if (load.Usage == D3D11_USAGE(D3DX11_DEFAULT))
        plan->Usage = D3D11_USAGE_DEFAULT;
    else if (load.Usage <= D3D11_USAGE_STAGING)
        plan->Usage = load.Usage;
    else
        return E_INVALIDARG;
    // Direct3D 11 allows no bind flags on a staging texture and requires CPU access for staging
    // and dynamic ones, so these defaults follow the usage. Explicit flags are passed on as given,
    // and the device judges the combination.
    const bool staging = plan->Usage == D3D11_USAGE_STAGING;
    plan->BindFlags = load.BindFlags == D3DX11_DEFAULT
                          ? (staging ? 0u : UINT(D3D11_BIND_SHADER_RESOURCE))
                          : load.BindFlags;
    if (load.CpuAccessFlags != D3DX11_DEFAULT)
        plan->CpuAccessFlags = load.CpuAccessFlags;
    else if (staging)
        plan->CpuAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    else if (plan->Usage == D3D11_USAGE_DYNAMIC)
        plan->CpuAccessFlags = D3D11_CPU_ACCESS_WRITE;
    else
        plan->CpuAccessFlags = 0;
    // An explicit value replaces the file's flags; the two are not merged.
    plan->MiscFlags = load.MiscFlags == D3DX11_DEFAULT ? file.MiscFlags : load.MiscFlags;
    return S_OK;
}

// The subresources of the texture, item-major. Levels that the file holds
// are used in place; the others are made here and kept in store.
void BuildLevels(const ImageData& image, const D3DX11_IMAGE_LOAD_INFO& load, const Plan& plan,
                 std::deque<LevelBytes>* store, std::vector<OutLevel>* out) {
    const UINT fileMips = image.Info.MipLevels;
    // Points into the decoded pixels without a copy, so image must outlive out.
    auto fromFile = [&](UINT item, UINT mip) {
        const ImageLevel& l = image.At(item, mip);
        return OutLevel{
            image.Pixels.data() + l.Offset, l.RowPitch, l.SlicePitch, l.Width, l.Height, l.Depth};
    };
    // Four bytes per pixel and a depth of 1 hold because MakePlan permits generated levels only
    // for four-byte colour that is not a volume. Growing a deque at its end leaves its elements in
    // place, so pointers already handed out stay valid.
    auto made = [&](UINT w, UINT h) {
        store->emplace_back(size_t(w) * h * 4);
        return OutLevel{store->back().data(), w * 4, w * h * 4, w, h, 1};
    };
    for (UINT item = 0; item < image.Info.ArraySize; ++item) {
        OutLevel cur;
        if (plan.FirstMip < fileMips) {
            cur = fromFile(item, plan.FirstMip);
        } else {
            // The file's chain ends before FirstMip: start at its smallest level and halve down.
            // One stored level of 256 with FirstMip 2 passes 128 and reaches 64. The steps between
            // stay in store although they never enter out.
            cur = fromFile(item, fileMips - 1);
            for (UINT m = fileMips - 1; m < plan.FirstMip; ++m) {
                OutLevel next = made(std::max(cur.Width / 2, 1u), std::max(cur.Height / 2, 1u));
                HalveLevel(cur.Data, cur.Width, cur.Height, cur.RowPitch,
                           const_cast<uint8_t*>(next.Data), next.Width, next.Height,
                           load.MipFilter);
                cur = next;
            }
        }
        // Comes after the descent to FirstMip, so the resize reads that level. It uses Filter,
        // whereas the halvings use MipFilter.
        if (plan.Resize) {
            OutLevel next = made(plan.Width, plan.Height);
            ResizeLevel(cur.Data, cur.Width, cur.Height, cur.RowPitch,
                        const_cast<uint8_t*>(next.Data), next.Width, next.Height, load.Filter);
            cur = next;
        }
        out->push_back(cur);
        for (UINT m = 1; m < plan.MipLevels; ++m) {
            const UINT fileMip = plan.FirstMip + m;
            // After a resize the file's smaller levels no longer match the chain, so all are made
            // anew. Otherwise stored levels come first and each made one halves the level before
            // it: with 3 file levels, FirstMip 1 and 3 wanted, file levels 1 and 2 are used and
            // the third is halved from level 2.
            if (!plan.Resize && fileMip < fileMips) {
                cur = fromFile(item, fileMip);
            } else {
                OutLevel next = made(std::max(cur.Width / 2, 1u), std::max(cur.Height / 2, 1u));
                HalveLevel(cur.Data, cur.Width, cur.Height, cur.RowPitch,
                           const_cast<uint8_t*>(next.Data), next.Width, next.Height,
                           load.MipFilter);
                cur = next;
            }
            out->push_back(cur);
        }
    }
}

// Compares what decides sizes and layout. MiscFlags and ImageFileFormat are left out, so a
// difference there is accepted.
bool SameImage(const D3DX11_IMAGE_INFO& a, const D3DX11_IMAGE_INFO& b) {
    return a.Width == b.Width && a.Height == b.Height && a.Depth == b.Depth &&
           a.ArraySize == b.ArraySize && a.MipLevels == b.MipLevels && a.Format == b.Format &&
           a.ResourceDimension == b.ResourceDimension;
}

} // namespace

// Needs no device. Pass a fresh PreparedTexture, because BuildLevels appends to Store and Levels,
// and discard it on failure, when it may be half filled.
HRESULT PrepareTexture(LPCWSTR srcFile, const D3DX11_IMAGE_LOAD_INFO* loadInfo,
                       PreparedTexture* prepared) {
    if (!srcFile || !prepared) return E_INVALIDARG;
    std::vector<uint8_t> bytes;
    HRESULT hr = ReadWholeFile(srcFile, &bytes);
    if (FAILED(hr)) return hr;
    ImageData& image = prepared->Image;
    // Counted before the result is known, so a file that fails to decode counts too.
    ++decodedImages;
    hr = ReadImage(bytes.data(), bytes.size(), &image);
    if (FAILED(hr)) return hr;
    bytes = {};

    const D3DX11_IMAGE_LOAD_INFO defaults;
    const D3DX11_IMAGE_LOAD_INFO& load = loadInfo ? *loadInfo : defaults;
    // Information read earlier must still describe the file: every size
    // below comes from the file itself, never from the caller.
    if (load.pSrcInfo && !SameImage(*load.pSrcInfo, image.Info)) return E_INVALIDARG;

    // The plan must succeed first. The resulting Levels point into both Image and Store, which
    // therefore have to stay alive and unchanged as long as Levels is used.
    hr = MakePlan(image.Info, load, &prepared->Layout);
    if (FAILED(hr)) return hr;
    BuildLevels(image, load, prepared->Layout, &prepared->Store, &prepared->Levels);
    return S_OK;
}

// Levels is not added, since its entries only point into the two things counted. A 256 x 256 PNG
// with a full chain holds 262144 bytes decoded and 87380 generated.
uint64_t PreparedBytes(const PreparedTexture& prepared) {
    uint64_t bytes = prepared.Image.Pixels.size();
    for (const LevelBytes& level : prepared.Store)
        bytes += level.size();
    return bytes;
}

HRESULT CreatePreparedTexture(ID3D11Device* device, const PreparedTexture& prepared,
                              ID3D11Resource** texture) {
    if (!device || !texture) return E_INVALIDARG;
    const ImageData& image = prepared.Image;
    const Plan& plan = prepared.Layout;
    // One entry per subresource, in the order BuildLevels wrote them: all mips of item 0, then of
    // item 1. That is the order Direct3D 11 expects. The entries hold pointers, so prepared must
    // live until the create call returns.
    std::vector<D3D11_SUBRESOURCE_DATA> initial;
    initial.reserve(prepared.Levels.size());
    for (const OutLevel& l : prepared.Levels)
        initial.push_back({l.Data, l.RowPitch, l.SlicePitch});

    HRESULT hr = S_OK;
    switch (image.Info.ResourceDimension) {
    case D3D11_RESOURCE_DIMENSION_TEXTURE1D: {
        D3D11_TEXTURE1D_DESC desc{plan.Width, plan.MipLevels, image.Info.ArraySize, plan.Format,
                                  plan.Usage, plan.BindFlags, plan.CpuAccessFlags,  plan.MiscFlags};
        // Created through a typed local, so the caller's pointer is written only on success and
        // otherwise keeps its value.
        ID3D11Texture1D* created = nullptr;
        hr = device->CreateTexture1D(&desc, initial.data(), &created);
        if (SUCCEEDED(hr)) *texture = created;
        return hr;
    }
    case D3D11_RESOURCE_DIMENSION_TEXTURE2D: {
        // One sample at quality 0, as initial data can't be given to a multisampled texture.
        D3D11_TEXTURE2D_DESC desc{
            plan.Width, plan.Height, plan.MipLevels, image.Info.ArraySize, plan.Format,
            {1, 0},     plan.Usage,  plan.BindFlags, plan.CpuAccessFlags,  plan.MiscFlags};
        ID3D11Texture2D* created = nullptr;
        hr = device->CreateTexture2D(&desc, initial.data(), &created);
        if (SUCCEEDED(hr)) *texture = created;
        return hr;
    }
    // Takes whatever is neither 1D nor 2D. A volume has no array, so ArraySize plays no part and
    // the depth slices are found through SlicePitch.
    default: {
        D3D11_TEXTURE3D_DESC desc{plan.Width,     plan.Height,         plan.Depth,
                                  plan.MipLevels, plan.Format,         plan.Usage,
                                  plan.BindFlags, plan.CpuAccessFlags, plan.MiscFlags};
        ID3D11Texture3D* created = nullptr;
        hr = device->CreateTexture3D(&desc, initial.data(), &created);
        if (SUCCEEDED(hr)) *texture = created;
        return hr;
    }
    }
}

unsigned DecodedImageCount() {
    return decodedImages.load();
}

} // namespace d3dximage

HRESULT D3DX11GetImageInfoFromFileW(LPCWSTR srcFile, ID3DX11ThreadPump* pump,
                                    D3DX11_IMAGE_INFO* srcInfo, HRESULT* result) {
    // Stays the answer when a required pointer is null.
    HRESULT hr = E_INVALIDARG;
    if (srcFile && srcInfo) {
        // The header is near the start: a large image's information costs
        // a short read, not the whole file (read after all for a DDS file,
        // whose checks need every byte, and when the start does not tell).
        constexpr uint64_t kStart = 256 << 10;
        std::vector<uint8_t> bytes;
        uint64_t fileBytes = 0;
        hr = d3dximage::ReadFileStart(srcFile, &bytes, &fileBytes, kStart);
        const bool whole = bytes.size() == fileBytes;
        // The order of the tests matters: a file read whole goes straight to ReadImageInfo, and
        // only a partial one that isn't DDS is tried from its start. If that try succeeds, srcInfo
        // is already filled and the block is skipped. fileBytes is passed so that the limit on
        // claimed pixels is measured against the whole file, not its first 256 KiB.
        if (SUCCEEDED(hr) &&
            (whole || d3dximage::IsDds(bytes.data(), bytes.size()) ||
             FAILED(d3dximage::ReadStbInfo(bytes.data(), bytes.size(), srcInfo, fileBytes)))) {
            if (!whole) hr = d3dximage::ReadWholeFile(srcFile, &bytes);
            if (SUCCEEDED(hr)) hr = d3dximage::ReadImageInfo(bytes.data(), bytes.size(), srcInfo);
        }
    }
    // The optional result gets the same value as the return, argument errors included.
    if (result) *result = hr;
    return hr;
}

HRESULT D3DX11CreateTextureFromFileW(ID3D11Device* device, LPCWSTR srcFile,
                                     D3DX11_IMAGE_LOAD_INFO* loadInfo, ID3DX11ThreadPump* pump,
                                     ID3D11Resource** texture, HRESULT* result) {
    HRESULT hr = E_INVALIDARG;
    if (device && srcFile && texture) {
        // Must outlive the create call below, which reads the pixels through pointers into it.
        d3dximage::PreparedTexture prepared;
        hr = d3dximage::PrepareTexture(srcFile, loadInfo, &prepared);
        if (SUCCEEDED(hr)) hr = d3dximage::CreatePreparedTexture(device, prepared, texture);
    }
    if (result) *result = hr;
    return hr;
}
