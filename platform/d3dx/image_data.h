// An image file decoded into memory: its information and every subresource's
// bytes, ready to become a texture's initial data.
#pragma once

#include "platform/d3dx/d3dx11.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace d3dximage {

struct ImageLevel {
    size_t Offset;   // into ImageData::Pixels
    size_t Size;     // RowPitch * rows * Depth
    UINT RowPitch;   // bytes of one row of pixels (of blocks when compressed)
    UINT SlicePitch; // bytes of one depth slice
    UINT Width, Height, Depth;
};

struct ImageData {
    D3DX11_IMAGE_INFO Info{};
    std::vector<uint8_t> Pixels;
    // Info.ArraySize * Info.MipLevels entries, item-major: all mips of item 0,
    // then of item 1... (a cube's six faces are six items).
    std::vector<ImageLevel> Levels;

    const ImageLevel& At(UINT item, UINT mip) const { return Levels[item * Info.MipLevels + mip]; }
};

// Reads only what the information needs, with the same checks as ReadImage.
// Undecodable or unsupported data gives D3DX11_ERR_INVALID_DATA.
HRESULT ReadImageInfo(const uint8_t* data, size_t size, D3DX11_IMAGE_INFO* info);
HRESULT ReadImage(const uint8_t* data, size_t size, ImageData* image);

// Images decoded by D3DX11CreateTextureFromFileW in this process so far
// (one per call that got as far as decoding), for tests of sharing.
unsigned DecodedImageCount();

// The DDS reader and the stb_image formats behind the two calls above.
bool IsDds(const uint8_t* data, size_t size);
HRESULT ReadDdsInfo(const uint8_t* data, size_t size, D3DX11_IMAGE_INFO* info);
HRESULT ReadDds(const uint8_t* data, size_t size, ImageData* image);
HRESULT ReadStbInfo(const uint8_t* data, size_t size, D3DX11_IMAGE_INFO* info);
HRESULT ReadStb(const uint8_t* data, size_t size, ImageData* image);

} // namespace d3dximage
