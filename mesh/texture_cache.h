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

// One request of a batch: the file, whether it is colour data, where the
// caller's view goes, and the outcome.
struct TextureViewRequest {
    LPCWSTR FileName;
    bool Srgb;
    ID3D11ShaderResourceView** View; // written on success only
    HRESULT Result;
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
    // under the sRGB variant of the file's format, and loads the file's
    // texels under that variant. The context is not needed (the sRGB
    // texture is loaded as such, not copied). On failure the view out is
    // left as it was and nothing is stored.
    HRESULT AcquireTextureView(ID3D11DeviceContext* context, LPCWSTR fileName, ID3D11Device* device,
                               ID3D11ShaderResourceView** view, bool srgb);

    // The same for many requests, with the outcome of each as if they were
    // made one after another in order: entries are stored in that order and
    // a file that several requests share is loaded once. The files are
    // decoded in parallel and their textures created on this thread.
    void AcquireTextureViews(ID3D11DeviceContext* context, ID3D11Device* device,
                             TextureViewRequest* requests, int count);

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
