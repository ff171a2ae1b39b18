// Sizes and families of the DXGI formats the image loader reads and writes,
// from the shared DXGI format facts.
#pragma once

#include "platform/d3d11.h"

#include <cstdint>

namespace d3dximage {

struct FormatLayout {
    UINT BlockBytes; // bytes of one pixel, or of one 4 x 4 block when Compressed
    bool Compressed;
};

// False for formats the loader does not handle (depth, video, packed 4:2:2...).
bool GetFormatLayout(DXGI_FORMAT format, FormatLayout* layout);

// Tight pitches of one row (of pixels or of blocks) and the row count of a
// level. The products fit easily in 64 bits within the D3D11 size limits.
uint64_t RowPitch(const FormatLayout& layout, UINT width);
UINT RowCount(const FormatLayout& layout, UINT height);

// The typeless family a format belongs to (the format itself when it has
// none): two formats of one family are the same bits under another label.
DXGI_FORMAT FormatFamily(DXGI_FORMAT format);

// Four 8-bit channels per pixel: the formats the loader can filter (resize,
// generate mips) without decoding.
bool IsFourByteColour(DXGI_FORMAT format);

// Number of levels of a full chain down to 1 x 1 x 1.
UINT FullMipCount(UINT width, UINT height, UINT depth);

} // namespace d3dximage
