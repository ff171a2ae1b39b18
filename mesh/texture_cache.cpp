#include "mesh/texture_cache.h"

#include "framework/framework_state.h"
#include "platform/d3dx/d3dx11.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

CTextureCache* TheCache = nullptr;

void DestroyTextureCache() {
    delete TheCache;
    TheCache = nullptr;
}

template <class T> void ReleaseIf(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

// recorded is the format a miss of this request would record: an entry
// stored by an earlier request of the same kind keys on it, so it is a hit
// too (for sRGB requests it is the sRGB variant of the file's format).
bool KeyMatches(const TextureCacheEntry& e, LPCWSTR fileName, const D3DX11_IMAGE_LOAD_INFO& l,
                DXGI_FORMAT recorded) {
    return lstrcmpW(e.SourceName, fileName) == 0 && e.Width == l.Width && e.Height == l.Height &&
           e.MipLevels == l.MipLevels && e.Usage == l.Usage &&
           (e.Format == l.Format || e.Format == recorded) && e.CpuAccessFlags == l.CpuAccessFlags &&
           e.BindFlags == l.BindFlags && e.MiscFlags == l.MiscFlags;
}

// Replaces a loaded 2D texture by a copy of the same texels under the sRGB
// label of its format, through two staging textures: S1 loaded from the
// file again, S2 in the sRGB format, then T with the loaded texture's own
// usage and bindings. If S1, S2 or T cannot be made, everything made here is
// released and the failure returned; the loaded texture is left to the caller.
HRESULT ConvertToSRGB(ID3D11DeviceContext* context, ID3D11Device* device, LPCWSTR fileName,
                      D3DX11_IMAGE_LOAD_INFO* load, ID3D11Texture2D* loaded,
                      ID3D11Texture2D** converted) {
    if (!context) return E_INVALIDARG;
    D3D11_TEXTURE2D_DESC b;
    loaded->GetDesc(&b);
    load->Width = b.Width;
    load->Height = b.Height;
    load->Depth = 0;
    load->FirstMipLevel = 0;
    load->Usage = D3D11_USAGE_STAGING;
    load->BindFlags = 0;
    load->CpuAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    load->MiscFlags = b.MiscFlags;
    load->Format = b.Format;
    load->Filter = D3DX11_FILTER_LINEAR;
    load->MipFilter = D3DX11_FILTER_LINEAR;
    b.Usage = D3D11_USAGE_STAGING;
    b.BindFlags = 0;
    b.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    b.Format = ToSRGBFormat(b.Format);

    ID3D11Resource* s1 = nullptr;
    HRESULT hr = D3DX11CreateTextureFromFileW(device, fileName, load, nullptr, &s1, nullptr);
    if (FAILED(hr)) return hr;
    ID3D11Texture2D* s2 = nullptr;
    hr = device->CreateTexture2D(&b, nullptr, &s2);
    if (FAILED(hr)) {
        s1->Release();
        return hr;
    }
    context->CopyResource(s2, s1);

    D3D11_TEXTURE2D_DESC d;
    loaded->GetDesc(&d);
    d.Format = ToSRGBFormat(d.Format);
    ID3D11Texture2D* t = nullptr;
    hr = device->CreateTexture2D(&d, nullptr, &t);
    if (SUCCEEDED(hr)) {
        context->CopyResource(t, s2);
        *converted = t;
    }
    s2->Release();
    s1->Release();
    return hr;
}

// The format and mip count of a loaded texture of any dimension.
void DescribeLoaded(ID3D11Resource* texture, DXGI_FORMAT* format, UINT* mipLevels) {
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    texture->GetType(&dimension);
    if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D) {
        D3D11_TEXTURE1D_DESC desc;
        static_cast<ID3D11Texture1D*>(texture)->GetDesc(&desc);
        *format = desc.Format;
        *mipLevels = desc.MipLevels;
    } else if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D) {
        D3D11_TEXTURE3D_DESC desc;
        static_cast<ID3D11Texture3D*>(texture)->GetDesc(&desc);
        *format = desc.Format;
        *mipLevels = desc.MipLevels;
    } else {
        D3D11_TEXTURE2D_DESC desc;
        static_cast<ID3D11Texture2D*>(texture)->GetDesc(&desc);
        *format = desc.Format;
        *mipLevels = desc.MipLevels;
    }
}

} // namespace

CTextureCache::CTextureCache() : Entries_{nullptr, 0, 0} {}

CTextureCache::~CTextureCache() {
    ReleaseAllTextures();
}

HRESULT CTextureCache::AcquireTextureView(ID3D11DeviceContext* context, LPCWSTR fileName,
                                          ID3D11Device* device, ID3D11ShaderResourceView** view,
                                          bool srgb) {
    if (!fileName || !device || !view) return E_INVALIDARG;

    D3DX11_IMAGE_LOAD_INFO load;
    D3DX11_IMAGE_INFO info{};
    // Without the file's information there is no source format to key on or
    // to load with, so the request ends here with the reader's failure
    // (a missing file gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)).
    HRESULT hr = D3DX11GetImageInfoFromFileW(fileName, nullptr, &info, nullptr);
    if (FAILED(hr)) return hr;
    load.pSrcInfo = &info;
    load.Format = info.Format;
    const DXGI_FORMAT fileFormat = info.Format;

    DeviceConfigRecord config;
    const bool belowLevel10 =
        CopyDeviceConfig(&config)->DeviceFeatureLevel < D3D_FEATURE_LEVEL_10_0;
    const DXGI_FORMAT recorded = srgb && belowLevel10 ? ToSRGBFormat(fileFormat) : fileFormat;

    // The lookup keys on the file's own format, and on the format this
    // request records, so that a repeated sRGB request shares the converted
    // texture instead of loading and converting the file once more.
    for (int i = 0; i < Entries_.Count; ++i) {
        const TextureCacheEntry& e = Entries_.Storage[i];
        if (KeyMatches(e, fileName, load, recorded))
            return e.View->QueryInterface(IID_ID3D11ShaderResourceView,
                                          reinterpret_cast<void**>(view));
    }

    TextureCacheEntry entry{};
    // A name that does not fit the entry could never be found again under
    // its full spelling; such a texture is loaded but not shared.
    const bool storable = lstrlenW(fileName) < MAX_PATH;
    if (storable) wcscpy_s(entry.SourceName, MAX_PATH, fileName);
    entry.Width = load.Width;
    entry.Height = load.Height;
    entry.MipLevels = load.MipLevels;
    entry.MiscFlags = load.MiscFlags;
    entry.Usage = load.Usage;
    entry.CpuAccessFlags = load.CpuAccessFlags;
    entry.BindFlags = load.BindFlags;
    entry.Format = recorded;
    entry.View = nullptr;

    ID3D11Resource* texture = nullptr;
    hr = D3DX11CreateTextureFromFileW(device, fileName, &load, nullptr, &texture, nullptr);
    if (FAILED(hr)) return hr;

    DXGI_FORMAT loadedFormat = DXGI_FORMAT_UNKNOWN;
    UINT loadedMips = 0;
    DescribeLoaded(texture, &loadedFormat, &loadedMips);

    if (srgb) {
        D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
        texture->GetType(&dimension);
        ID3D11Resource* replacement = nullptr;
        if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
            ID3D11Texture2D* converted = nullptr;
            hr = ConvertToSRGB(context, device, fileName, &load,
                               static_cast<ID3D11Texture2D*>(texture), &converted);
            replacement = converted;
        } else if (ToSRGBFormat(loadedFormat) != loadedFormat) {
            // 1D and volume textures: the loader relabels the same bits
            // itself, so one more load in the sRGB format does the job.
            load.Format = ToSRGBFormat(loadedFormat);
            hr = D3DX11CreateTextureFromFileW(device, fileName, &load, nullptr, &replacement,
                                              nullptr);
        }
        if (FAILED(hr)) {
            texture->Release();
            return hr;
        }
        if (replacement) {
            texture->Release();
            texture = replacement;
        }
    }

    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    desc.Format = srgb ? ToSRGBFormat(loadedFormat) : loadedFormat;
    switch (info.ResourceDimension) {
    case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
        desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE1D;
        break;
    case D3D11_RESOURCE_DIMENSION_TEXTURE3D:
        desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
        break;
    default:
        desc.ViewDimension = (info.MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE)
                                 ? D3D11_SRV_DIMENSION_TEXTURECUBE
                                 : D3D11_SRV_DIMENSION_TEXTURE2D;
        break;
    }
    // MostDetailedMip and MipLevels sit at the same place for every dimension.
    desc.Texture2D.MostDetailedMip = 0;
    desc.Texture2D.MipLevels = loadedMips;

    // Created into a local so that a failure leaves the caller's out alone.
    ID3D11ShaderResourceView* created = nullptr;
    hr = device->CreateShaderResourceView(texture, &desc, &created);
    texture->Release();
    if (FAILED(hr)) return hr;
    *view = created;

    if (!storable || FAILED(GrowTo(Entries_.Count + 1))) return S_OK;
    created->QueryInterface(IID_ID3D11ShaderResourceView, reinterpret_cast<void**>(&entry.View));
    Entries_.Storage[Entries_.Count] = entry;
    ++Entries_.Count;
    return S_OK;
}

HRESULT CTextureCache::GrowTo(int needed) {
    const int64_t recordBytes = int64_t(sizeof(TextureCacheEntry));
    if (needed < 0 || needed > INT_MAX / recordBytes) return E_INVALIDARG;
    if (needed == 0) {
        std::free(Entries_.Storage);
        Entries_ = {nullptr, 0, 0};
        return S_OK;
    }
    if (Entries_.Storage && needed <= Entries_.Capacity) return S_OK;
    const int64_t increment = Entries_.Capacity == 0 ? 16 : Entries_.Capacity;
    int64_t capacity = int64_t(Entries_.Capacity) + increment;
    if (capacity > INT_MAX) capacity = INT_MAX;
    if (capacity < needed) capacity = needed;
    if (uint64_t(capacity) * uint64_t(recordBytes) > UINT32_MAX) return E_INVALIDARG;
    void* storage = std::realloc(Entries_.Storage, size_t(capacity) * size_t(recordBytes));
    if (!storage) return E_OUTOFMEMORY;
    Entries_.Storage = static_cast<TextureCacheEntry*>(storage);
    Entries_.Capacity = int(capacity);
    return S_OK;
}

void CTextureCache::ReleaseAllTextures() {
    for (int i = Entries_.Count - 1; i >= 0; --i) {
        ReleaseIf(Entries_.Storage[i].View);
        Entries_.Count = i;
    }
    std::free(Entries_.Storage);
    Entries_ = {nullptr, 0, 0};
}

CTextureCache& GetTextureCache() {
    if (!TheCache) {
        TheCache = new CTextureCache();
        std::atexit(DestroyTextureCache);
    }
    return *TheCache;
}
