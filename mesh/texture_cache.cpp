#include "mesh/texture_cache.h"

#include "framework/framework_state.h"
#include "platform/d3dx/d3dx11.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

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
    TextureViewRequest request{fileName, srgb, view, E_FAIL};
    AcquireTextureViews(context, device, &request, 1);
    return request.Result;
}

namespace {

// A file that a batch loads: the entry it will store, what the load is
// given, and the requests that share it.
struct PendingLoad {
    TextureCacheEntry Entry{};
    D3DX11_IMAGE_INFO Info{};
    D3DX11_IMAGE_LOAD_INFO Load;
    bool Srgb = false;
    bool Storable = false;
};

// The request's view of a loaded texture; the local texture reference is
// released in any case (the view keeps the texture alive).
HRESULT CreateView(ID3D11Device* device, const PendingLoad& p, ID3D11Resource* texture,
                   ID3D11ShaderResourceView** view) {
    DXGI_FORMAT loadedFormat = DXGI_FORMAT_UNKNOWN;
    UINT loadedMips = 0;
    DescribeLoaded(texture, &loadedFormat, &loadedMips);
    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    desc.Format = p.Srgb ? ToSRGBFormat(loadedFormat) : loadedFormat;
    switch (p.Info.ResourceDimension) {
    case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
        desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE1D;
        break;
    case D3D11_RESOURCE_DIMENSION_TEXTURE3D:
        desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
        break;
    default:
        desc.ViewDimension = (p.Info.MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE)
                                 ? D3D11_SRV_DIMENSION_TEXTURECUBE
                                 : D3D11_SRV_DIMENSION_TEXTURE2D;
        break;
    }
    // MostDetailedMip and MipLevels sit at the same place for every dimension.
    desc.Texture2D.MostDetailedMip = 0;
    desc.Texture2D.MipLevels = loadedMips;
    HRESULT hr = device->CreateShaderResourceView(texture, &desc, view);
    texture->Release();
    return hr;
}

} // namespace

void CTextureCache::AcquireTextureViews(ID3D11DeviceContext*, ID3D11Device* device,
                                        TextureViewRequest* requests, int count) {
    if (!requests || count <= 0) return;
    DeviceConfigRecord config;
    const bool belowLevel10 =
        CopyDeviceConfig(&config)->DeviceFeatureLevel < D3D_FEATURE_LEVEL_10_0;

    // Each request is a failure, a hit, the first of a load, or shares the
    // load of an earlier request of the batch (-1: not a load's).
    std::vector<PendingLoad> loads;
    loads.reserve(size_t(count));
    std::vector<int> loadOf(size_t(count), -1);
    for (int r = 0; r < count; ++r) {
        TextureViewRequest& q = requests[r];
        if (!q.FileName || !device || !q.View) {
            q.Result = E_INVALIDARG;
            continue;
        }
        PendingLoad p;
        // Without the file's information there is no source format to key
        // on or to load with, so the request ends here with the reader's
        // failure (a missing file gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)).
        q.Result = D3DX11GetImageInfoFromFileW(q.FileName, nullptr, &p.Info, nullptr);
        if (FAILED(q.Result)) continue;
        const DXGI_FORMAT fileFormat = p.Info.Format;
        p.Load.Format = fileFormat;
        const DXGI_FORMAT recorded =
            q.Srgb && belowLevel10 ? ToSRGBFormat(fileFormat) : fileFormat;

        // The lookup keys on the file's own format, and on the format this
        // request records, so that a repeated sRGB request shares the sRGB
        // texture instead of loading the file once more.
        const TextureCacheEntry* hit = nullptr;
        for (int i = 0; i < Entries_.Count && !hit; ++i)
            if (KeyMatches(Entries_.Storage[i], q.FileName, p.Load, recorded))
                hit = &Entries_.Storage[i];
        if (hit) {
            q.Result = hit->View->QueryInterface(IID_ID3D11ShaderResourceView,
                                                 reinterpret_cast<void**>(q.View));
            continue;
        }
        // A name that does not fit the entry could never be found again
        // under its full spelling; such a texture is loaded but not shared.
        p.Storable = lstrlenW(q.FileName) < MAX_PATH;
        for (size_t k = 0; k < loads.size() && p.Storable; ++k)
            if (loads[k].Storable && KeyMatches(loads[k].Entry, q.FileName, p.Load, recorded)) {
                loadOf[size_t(r)] = int(k);
                break;
            }
        if (loadOf[size_t(r)] >= 0) continue;

        TextureCacheEntry& entry = p.Entry;
        if (p.Storable) wcscpy_s(entry.SourceName, MAX_PATH, q.FileName);
        entry.Width = p.Load.Width;
        entry.Height = p.Load.Height;
        entry.MipLevels = p.Load.MipLevels;
        entry.MiscFlags = p.Load.MiscFlags;
        entry.Usage = p.Load.Usage;
        entry.CpuAccessFlags = p.Load.CpuAccessFlags;
        entry.BindFlags = p.Load.BindFlags;
        entry.Format = recorded;
        entry.View = nullptr;
        // An sRGB texture is the file's texels loaded under the sRGB label
        // of their format: the same bits, no copy.
        p.Srgb = q.Srgb;
        if (q.Srgb) p.Load.Format = ToSRGBFormat(fileFormat);
        loadOf[size_t(r)] = int(loads.size());
        loads.push_back(p);
    }

    std::vector<D3DX11_TEXTURE_FILE_REQUEST> files(loads.size());
    for (size_t k = 0; k < loads.size(); ++k) {
        loads[k].Load.pSrcInfo = &loads[k].Info;
        files[k].LoadInfo = &loads[k].Load;
    }
    // The first request of each load names its file.
    std::vector<int> first(loads.size(), -1);
    for (int r = 0; r < count; ++r) {
        const int k = loadOf[size_t(r)];
        if (k >= 0 && first[size_t(k)] < 0) {
            first[size_t(k)] = r;
            files[size_t(k)].SrcFile = requests[r].FileName;
        }
    }
    D3DX11CreateTexturesFromFilesW(device, files.data(), UINT(files.size()), 0, 0);

    // In request order, so that entries are stored as one by one.
    std::vector<ID3D11ShaderResourceView*> views(loads.size(), nullptr);
    std::vector<HRESULT> results(loads.size(), E_FAIL);
    for (int r = 0; r < count; ++r) {
        const int k = loadOf[size_t(r)];
        if (k < 0) continue;
        TextureViewRequest& q = requests[r];
        if (first[size_t(k)] != r) {
            // Shares an earlier request's load: its failure, or its view.
            q.Result = results[size_t(k)];
            if (SUCCEEDED(q.Result))
                q.Result = views[size_t(k)]->QueryInterface(IID_ID3D11ShaderResourceView,
                                                            reinterpret_cast<void**>(q.View));
            continue;
        }
        PendingLoad& p = loads[size_t(k)];
        HRESULT hr = files[size_t(k)].Result;
        // Created into a local so that a failure leaves the caller's out alone.
        ID3D11ShaderResourceView* created = nullptr;
        if (SUCCEEDED(hr)) hr = CreateView(device, p, files[size_t(k)].Texture, &created);
        results[size_t(k)] = hr;
        q.Result = hr;
        if (FAILED(hr)) continue;
        *q.View = created;
        views[size_t(k)] = created;
        if (!p.Storable || FAILED(GrowTo(Entries_.Count + 1))) continue;
        created->QueryInterface(IID_ID3D11ShaderResourceView,
                                reinterpret_cast<void**>(&p.Entry.View));
        Entries_.Storage[Entries_.Count] = p.Entry;
        ++Entries_.Count;
    }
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
