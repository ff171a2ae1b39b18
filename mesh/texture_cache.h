// The process-wide texture cache: loads texture files into shader-resource
// views and shares a view between requests for the same file with the same
// load parameters.
#pragma once

#include "platform/d3d11.h"
#include "platform/windows.h"

// One loaded texture. Every member but View is part of the lookup key.
struct TextureCacheEntry {
    WCHAR SourceName[MAX_PATH]; // the path exactly as the caller gave it
    UINT Width;
    UINT Height;
    UINT MipLevels;
    UINT MiscFlags;
    D3D11_USAGE Usage;
    DXGI_FORMAT Format; // the recorded format (the sRGB variant for sRGB requests)
    UINT CpuAccessFlags;
    UINT BindFlags;
    ID3D11ShaderResourceView* View; // one reference owned by the entry
};

// Growable array of entries in insertion order; one realloc block.
struct TextureEntryArray {
    TextureCacheEntry* Storage;
    int Count;
    int Capacity;
};

class CTextureCache {
  public:
    CTextureCache();
    ~CTextureCache();
    CTextureCache(const CTextureCache&) = delete;
    CTextureCache& operator=(const CTextureCache&) = delete;

    // Gives the caller a view (one reference of its own) of the texture in
    // fileName, loading it unless an entry with the same key exists; an
    // sRGB request also finds the entry an earlier sRGB request recorded
    // under the sRGB variant of the file's format. The context is used only
    // by the sRGB conversion. On failure the view out
    // is left as it was and nothing is stored.
    HRESULT AcquireTextureView(ID3D11DeviceContext* context, LPCWSTR fileName, ID3D11Device* device,
                               ID3D11ShaderResourceView** view, bool srgb);

    // Makes room for at least needed entries (doubling from 16).
    HRESULT GrowTo(int needed);

    // Releases every view the cache holds and frees the storage.
    void ReleaseAllTextures();

    const TextureEntryArray& Entries() const { return Entries_; }

  private:
    TextureEntryArray Entries_;
};

// The one cache of the process, created empty at the first call; its
// destruction is registered with atexit at that call.
CTextureCache& GetTextureCache();
