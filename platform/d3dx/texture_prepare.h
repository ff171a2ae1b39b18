// A texture load in two halves: the file read, decoded and laid out as the
// load information asks (no device), then the texture created from that.
#pragma once

#include "platform/d3dx/block_reuse.h"
#include "platform/d3dx/image_data.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace d3dximage {

// One subresource of the texture to create.
struct OutLevel {
    const uint8_t* Data;
    UINT RowPitch, SlicePitch;
    UINT Width, Height, Depth;
};

struct Plan {
    UINT Width, Height, Depth, FirstMip, MipLevels;
    DXGI_FORMAT Format;
    D3D11_USAGE Usage;
    UINT BindFlags, CpuAccessFlags, MiscFlags;
    bool Resize, Generate;
};

using LevelBytes = std::vector<uint8_t, ReusedAllocator<uint8_t>>;

struct PreparedTexture {
    ImageData Image;
    Plan Layout{};
    std::deque<LevelBytes> Store; // the levels made here
    std::vector<OutLevel> Levels; // item-major, into Image or Store
};

HRESULT PrepareTexture(LPCWSTR srcFile, const D3DX11_IMAGE_LOAD_INFO* loadInfo,
                       PreparedTexture* prepared);
// The bytes a prepared texture holds until it is created.
uint64_t PreparedBytes(const PreparedTexture& prepared);
HRESULT CreatePreparedTexture(ID3D11Device* device, const PreparedTexture& prepared,
                              ID3D11Resource** texture);

} // namespace d3dximage
