#include "platform/d3dx/image_format.h"

#include "platform/dxgi/dxgi_format.h"

namespace d3dximage {

bool GetFormatLayout(DXGI_FORMAT format, FormatLayout* layout) {
    const dxgiformat::Facts* facts = dxgiformat::LookUp(format);
    // Depth and stencil formats are never image files.
    if (!facts || (facts->Flags & (dxgiformat::kDepth | dxgiformat::kStencil))) return false;
    layout->BlockBytes = facts->BlockBytes;
    layout->Compressed = (facts->Flags & dxgiformat::kCompressed) != 0;
    return true;
}

uint64_t RowPitch(const FormatLayout& layout, UINT width) {
    uint64_t units = layout.Compressed ? (uint64_t(width) + 3) / 4 : width;
    if (units == 0) units = 1;
    return units * layout.BlockBytes;
}

UINT RowCount(const FormatLayout& layout, UINT height) {
    UINT rows = layout.Compressed ? UINT((uint64_t(height) + 3) / 4) : height;
    return rows == 0 ? 1 : rows;
}

DXGI_FORMAT FormatFamily(DXGI_FORMAT format) {
    // Depth members are left out: an image is never relabelled as depth.
    FormatLayout layout;
    return GetFormatLayout(format, &layout) ? dxgiformat::LookUp(format)->Family : format;
}

bool IsFourByteColour(DXGI_FORMAT format) {
    // Signed and integer labels are left out: averaging them as unsigned
    // bytes would be wrong.
    switch (format) {
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8X8_TYPELESS:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
        return true;
    default:
        return false;
    }
}

UINT FullMipCount(UINT width, UINT height, UINT depth) {
    UINT largest = width > height ? width : height;
    if (depth > largest) largest = depth;
    UINT count = 1;
    while (largest > 1) {
        largest >>= 1;
        ++count;
    }
    return count;
}

} // namespace d3dximage
