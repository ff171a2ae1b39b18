// Our DDS reader: the legacy header (with its pixel-format masks and
// fourCCs) and the DX10 extension; mip chains, texture arrays, cube maps,
// 1D and volume images. Every size comes from the header, so each one is
// checked against the D3D11 limits and the file length before anything is
// allocated or read.
#include "platform/d3dx/image_data.h"
#include "platform/d3dx/image_format.h"

#include <cstring>

namespace d3dximage {
namespace {

// The four characters as a little-endian number: 'D' (0x44) is the lowest byte and the space
// (0x20) the highest.
constexpr uint32_t kMagic = 0x20534444; // "DDS "
// Counted without the four magic bytes, so legacy pixel data starts at byte 128, and at 148 when
// the DX10 extension follows.
constexpr size_t kHeaderBytes = 124;
constexpr size_t kDx10Bytes = 20;

// Header flags, pixel-format flags and caps (documented values).
constexpr uint32_t kFlagPitch = 0x8;
constexpr uint32_t kFlagLinearSize = 0x80000;
constexpr uint32_t kPixelAlpha = 0x2;
constexpr uint32_t kPixelFourCC = 0x4;
constexpr uint32_t kPixelRgb = 0x40;
constexpr uint32_t kPixelLuminance = 0x20000;
constexpr uint32_t kPixelBumpDuDv = 0x80000;
constexpr uint32_t kCaps2Cubemap = 0x200;
// One bit for each of the six faces, bits 10 to 15.
constexpr uint32_t kCaps2AllFaces = 0xFC00;
constexpr uint32_t kCaps2Volume = 0x200000;

// constexpr so that the codes can serve as case labels. The casts through uint8_t keep a negative
// char from spreading its sign into the higher bytes. 'D', 'X', 'T', '1' gives 0x31545844.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

// Assembled byte by byte, so p needs no alignment and the host's byte order does not matter. The
// caller must have checked that four bytes are there.
uint32_t Read32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The members stand in file order, which the brace initialisation in Parse depends on. The masks
// tell which bits of a pixel hold each channel.
struct PixelFormat {
    uint32_t Flags, FourCC, BitCount, R, G, B, A;
};

DXGI_FORMAT FromFourCC(uint32_t code) {
    switch (code) {
    case FourCC('D', 'X', 'T', '1'):
        return DXGI_FORMAT_BC1_UNORM;
    // DXT2 differs from DXT3, and DXT4 from DXT5, only in having colours premultiplied by alpha.
    // DXGI formats do not record that, so the distinction is lost here.
    case FourCC('D', 'X', 'T', '2'):
    case FourCC('D', 'X', 'T', '3'):
        return DXGI_FORMAT_BC2_UNORM;
    case FourCC('D', 'X', 'T', '4'):
    case FourCC('D', 'X', 'T', '5'):
        return DXGI_FORMAT_BC3_UNORM;
    case FourCC('A', 'T', 'I', '1'):
    case FourCC('B', 'C', '4', 'U'):
        return DXGI_FORMAT_BC4_UNORM;
    case FourCC('B', 'C', '4', 'S'):
        return DXGI_FORMAT_BC4_SNORM;
    case FourCC('A', 'T', 'I', '2'):
    case FourCC('B', 'C', '5', 'U'):
        return DXGI_FORMAT_BC5_UNORM;
    case FourCC('B', 'C', '5', 'S'):
        return DXGI_FORMAT_BC5_SNORM;
    // Numeric codes: the D3DFORMAT values of the float and 16-bit formats.
    case 36:
        return DXGI_FORMAT_R16G16B16A16_UNORM;
    case 110:
        return DXGI_FORMAT_R16G16B16A16_SNORM;
    case 111:
        return DXGI_FORMAT_R16_FLOAT;
    case 112:
        return DXGI_FORMAT_R16G16_FLOAT;
    case 113:
        return DXGI_FORMAT_R16G16B16A16_FLOAT;
    case 114:
        return DXGI_FORMAT_R32_FLOAT;
    case 115:
        return DXGI_FORMAT_R32G32_FLOAT;
    case 116:
        return DXGI_FORMAT_R32G32B32A32_FLOAT;
    default:
        return DXGI_FORMAT_UNKNOWN;
    }
}

// All four masks must agree, including the zero ones: a zero alpha mask is what separates B8G8R8X8
// from B8G8R8A8.
bool Masks(const PixelFormat& pf, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return pf.R == r && pf.G == g && pf.B == b && pf.A == a;
}

// Legacy pixel formats that have a DXGI equivalent with the same bits.
// Layouts without one (24-bit RGB, X8B8G8R8, X1R5G5B5, A2R10G10B10...) are
// refused rather than converted.
DXGI_FORMAT FromPixelFormat(const PixelFormat& pf) {
    // A fourCC decides alone; the bit count and masks are then not consulted.
    if (pf.Flags & kPixelFourCC) return FromFourCC(pf.FourCC);
    if (pf.Flags & kPixelRgb) {
        if (pf.BitCount == 32) {
            // Masks apply to the pixel as a little-endian number, so red in 0xff is the first byte
            // in memory, the order DXGI names R8G8B8A8.
            if (Masks(pf, 0xff, 0xff00, 0xff0000, 0xff000000)) return DXGI_FORMAT_R8G8B8A8_UNORM;
            if (Masks(pf, 0xff0000, 0xff00, 0xff, 0xff000000)) return DXGI_FORMAT_B8G8R8A8_UNORM;
            if (Masks(pf, 0xff0000, 0xff00, 0xff, 0)) return DXGI_FORMAT_B8G8R8X8_UNORM;
            if (Masks(pf, 0x3ff, 0xffc00, 0x3ff00000, 0xc0000000))
                return DXGI_FORMAT_R10G10B10A2_UNORM;
            if (Masks(pf, 0xffff, 0xffff0000, 0, 0)) return DXGI_FORMAT_R16G16_UNORM;
            if (Masks(pf, 0xffffffff, 0, 0, 0)) return DXGI_FORMAT_R32_FLOAT;
        } else if (pf.BitCount == 16) {
            if (Masks(pf, 0xf800, 0x7e0, 0x1f, 0)) return DXGI_FORMAT_B5G6R5_UNORM;
            if (Masks(pf, 0x7c00, 0x3e0, 0x1f, 0x8000)) return DXGI_FORMAT_B5G5R5A1_UNORM;
            if (Masks(pf, 0xf00, 0xf0, 0xf, 0xf000)) return DXGI_FORMAT_B4G4R4A4_UNORM;
        }
        // Unmatched RGB layouts end here instead of being tried against the flags below.
        return DXGI_FORMAT_UNKNOWN;
    }
    if (pf.Flags & kPixelLuminance) {
        if (pf.BitCount == 8 && Masks(pf, 0xff, 0, 0, 0)) return DXGI_FORMAT_R8_UNORM;
        if (pf.BitCount == 16 && Masks(pf, 0xffff, 0, 0, 0)) return DXGI_FORMAT_R16_UNORM;
        // Luminance and alpha land in red and green; a shader must spread them itself, as the
        // single-channel cases above also reach it in red only.
        if (pf.BitCount == 16 && Masks(pf, 0xff, 0, 0, 0xff00)) return DXGI_FORMAT_R8G8_UNORM;
        return DXGI_FORMAT_UNKNOWN;
    }
    if (pf.Flags & kPixelAlpha)
        return pf.BitCount == 8 ? DXGI_FORMAT_A8_UNORM : DXGI_FORMAT_UNKNOWN;
    if (pf.Flags & kPixelBumpDuDv) {
        if (pf.BitCount == 16 && Masks(pf, 0xff, 0xff00, 0, 0)) return DXGI_FORMAT_R8G8_SNORM;
        if (pf.BitCount == 32 && Masks(pf, 0xff, 0xff00, 0xff0000, 0xff000000))
            return DXGI_FORMAT_R8G8B8A8_SNORM;
        if (pf.BitCount == 32 && Masks(pf, 0xffff, 0xffff0000, 0, 0))
            return DXGI_FORMAT_R16G16_SNORM;
    }
    return DXGI_FORMAT_UNKNOWN;
}

// What Parse learns from a file: the description, where the pixel data starts, and how many bytes
// the complete chain of levels takes.
struct DdsLayout {
    D3DX11_IMAGE_INFO Info{};
    size_t DataOffset = 0;
    uint64_t DataBytes = 0;
};

// Checks the whole file and fills the information; levels, when given, gets
// each subresource's place relative to the data start.
HRESULT Parse(const uint8_t* data, size_t size, DdsLayout* out, std::vector<ImageLevel>* levels) {
    // Requires 128 bytes first, so that the fixed-offset header reads below stay inside the
    // buffer.
    if (!IsDds(data, size) || size < 4 + kHeaderBytes) return D3DX11_ERR_INVALID_DATA;
    const uint8_t* h = data + 4;
    // The header and the pixel format inside it each begin with their own size, and both must
    // match.
    if (Read32(h) != kHeaderBytes || Read32(h + 72) != 32) return D3DX11_ERR_INVALID_DATA;
    const uint32_t flags = Read32(h + 4);
    const uint32_t height = Read32(h + 8);
    const uint32_t width = Read32(h + 12);
    const uint32_t pitchOrLinearSize = Read32(h + 16);
    const uint32_t fileDepth = Read32(h + 20);
    const uint32_t fileMips = Read32(h + 24);
    PixelFormat pf{Read32(h + 76), Read32(h + 80), Read32(h + 84), Read32(h + 88),
                   Read32(h + 92), Read32(h + 96), Read32(h + 100)};
    const uint32_t caps2 = Read32(h + 108);

    D3DX11_IMAGE_INFO info{};
    info.Width = width;
    info.Height = height;
    info.Depth = 1;
    info.ArraySize = 1;
    // Writers may leave the count at zero for an image without a mip chain; the top level still
    // exists.
    info.MipLevels = fileMips == 0 ? 1 : fileMips;
    info.ImageFileFormat = D3DX11_IFF_DDS;
    size_t offset = 4 + kHeaderBytes;
    bool cube = false;

    // This fourCC announces the extension, whose format and dimension replace the legacy masks and
    // caps.
    if ((pf.Flags & kPixelFourCC) && pf.FourCC == FourCC('D', 'X', '1', '0')) {
        if (size < offset + kDx10Bytes) return D3DX11_ERR_INVALID_DATA;
        const uint8_t* x = data + offset;
        offset += kDx10Bytes;
        info.Format = DXGI_FORMAT(Read32(x));
        const uint32_t dimension = Read32(x + 4);
        const uint32_t misc = Read32(x + 8);
        const uint32_t arraySize = Read32(x + 12);
        if (arraySize == 0) return D3DX11_ERR_INVALID_DATA;
        switch (dimension) {
        case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
            // A 1D image has a single row; another height contradicts the dimension.
            if (height != 1) return D3DX11_ERR_INVALID_DATA;
            info.ResourceDimension = D3D11_RESOURCE_DIMENSION_TEXTURE1D;
            info.ArraySize = arraySize;
            break;
        case D3D11_RESOURCE_DIMENSION_TEXTURE2D:
            info.ResourceDimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
            cube = (misc & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0;
            // Six faces per cube; checked against the limit below in 64 bits.
            if (cube && arraySize > 2048 / 6) return D3DX11_ERR_INVALID_DATA;
            // arraySize counts whole cubes here, so 2 becomes 12 faces. The largest accepted
            // count, 341, gives 2046; without the test above, 715827883 * 6 would wrap to 2 in 32
            // bits.
            info.ArraySize = cube ? arraySize * 6 : arraySize;
            break;
        case D3D11_RESOURCE_DIMENSION_TEXTURE3D:
            // Direct3D 11 has no arrays of volume textures.
            if (arraySize != 1) return D3DX11_ERR_INVALID_DATA;
            info.ResourceDimension = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
            info.Depth = fileDepth;
            break;
        default:
            return D3DX11_ERR_INVALID_DATA;
        }
    } else {
        info.Format = FromPixelFormat(pf);
        if (caps2 & kCaps2Cubemap) {
            // D3D11 has no partial cubes.
            if ((caps2 & kCaps2AllFaces) != kCaps2AllFaces) return D3DX11_ERR_INVALID_DATA;
            cube = true;
            info.ArraySize = 6;
            info.ResourceDimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
        } else if (caps2 & kCaps2Volume) {
            info.ResourceDimension = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
            // Taken as found; a zero depth is refused with the other limits below.
            info.Depth = fileDepth;
        } else {
            info.ResourceDimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
        }
    }
    if (cube) info.MiscFlags = D3D11_RESOURCE_MISC_TEXTURECUBE;

    FormatLayout layout;
    // Parse accepts only formats this function can describe, since the pitches and row counts
    // below are computed from the layout.
    if (!GetFormatLayout(info.Format, &layout)) return D3DX11_ERR_INVALID_DATA;

    // The D3D11 limits, before any size is multiplied or allocated.
    if (width == 0 || height == 0 || info.Depth == 0) return D3DX11_ERR_INVALID_DATA;
    switch (info.ResourceDimension) {
    case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
        if (width > D3D11_REQ_TEXTURE1D_U_DIMENSION ||
            info.ArraySize > D3D11_REQ_TEXTURE1D_ARRAY_AXIS_DIMENSION)
            return D3DX11_ERR_INVALID_DATA;
        break;
    case D3D11_RESOURCE_DIMENSION_TEXTURE2D:
        if (width > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
            height > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
            info.ArraySize > D3D11_REQ_TEXTURE2D_ARRAY_AXIS_DIMENSION)
            return D3DX11_ERR_INVALID_DATA;
        // Cube faces are square, and the size is shared by all six.
        if (cube && width != height) return D3DX11_ERR_INVALID_DATA;
        break;
    // Only volumes get here, as the code above sets one of three dimensions.
    default:
        if (width > D3D11_REQ_TEXTURE3D_U_V_OR_W_DIMENSION ||
            height > D3D11_REQ_TEXTURE3D_U_V_OR_W_DIMENSION ||
            info.Depth > D3D11_REQ_TEXTURE3D_U_V_OR_W_DIMENSION)
            return D3DX11_ERR_INVALID_DATA;
        break;
    }
    // Limits the mip loop below, and with it the length of levels, to a real chain instead of a
    // count of up to 2^32 - 1 taken from the header.
    if (info.MipLevels > FullMipCount(width, height, info.Depth)) return D3DX11_ERR_INVALID_DATA;

    // A declared pitch or linear size must be the one the format gives, or
    // the rows cannot be found.
    const uint64_t topPitch = RowPitch(layout, width);
    // Checked only when the flag suits the kind of format; a zero value passes as not declared.
    if ((flags & kFlagPitch) && !layout.Compressed && pitchOrLinearSize != 0 &&
        pitchOrLinearSize != topPitch)
        return D3DX11_ERR_INVALID_DATA;
    // The linear size covers one slice of the top level. A 256 x 256 BC1 image has 64 rows of 64
    // blocks of 8 bytes: 512 * 64 = 32768.
    if ((flags & kFlagLinearSize) && layout.Compressed && pitchOrLinearSize != 0 &&
        pitchOrLinearSize != topPitch * RowCount(layout, height))
        return D3DX11_ERR_INVALID_DATA;

    // The whole chain must lie inside the file. With the limits above every
    // level fits in 32-bit pitches and the total in 64 bits.
    uint64_t total = 0;
    // Cannot wrap: both header sizes were checked against size before offset was advanced.
    const uint64_t available = size - offset;
    if (levels) levels->clear();
    // The file stores the full mip chain of one array item or face, then the next. levels keeps
    // that order, so an entry's index is item * MipLevels + mip, Direct3D 11's subresource index.
    for (UINT item = 0; item < info.ArraySize; ++item) {
        UINT w = width, hgt = height, d = info.Depth;
        for (UINT mip = 0; mip < info.MipLevels; ++mip) {
            const uint64_t rowPitch = RowPitch(layout, w);
            const uint64_t slice = rowPitch * RowCount(layout, hgt);
            const uint64_t bytes = slice * d;
            // Compared by subtraction because total never exceeds available, so the difference
            // cannot wrap.
            if (bytes > available - total) return D3DX11_ERR_INVALID_DATA;
            if (levels)
                levels->push_back(ImageLevel{size_t(total), size_t(bytes), UINT(rowPitch),
                                             UINT(slice), w, hgt, d});
            total += bytes;
            // Each side halves, rounding down, and stops at 1: 5 x 3 becomes 2 x 1, then 1 x 1.
            w = w > 1 ? w / 2 : 1;
            hgt = hgt > 1 ? hgt / 2 : 1;
            d = d > 1 ? d / 2 : 1;
        }
    }
    // out is written only after every check has passed, whereas levels may hold part of a chain
    // after a failure. Bytes beyond the chain are tolerated and left out of DataBytes.
    out->Info = info;
    out->DataOffset = offset;
    out->DataBytes = total;
    return S_OK;
}

} // namespace

bool IsDds(const uint8_t* data, size_t size) {
    return size >= 4 && Read32(data) == kMagic;
}

// Runs the same checks as ReadDds, including the walk over the levels, so a truncated file fails
// here too rather than only at loading.
HRESULT ReadDdsInfo(const uint8_t* data, size_t size, D3DX11_IMAGE_INFO* info) {
    DdsLayout layout;
    HRESULT hr = Parse(data, size, &layout, nullptr);
    if (FAILED(hr)) return hr;
    *info = layout.Info;
    return S_OK;
}

HRESULT ReadDds(const uint8_t* data, size_t size, ImageData* image) {
    DdsLayout layout;
    std::vector<ImageLevel> levels;
    // The level count is bounded by the limits checked in Parse, so the
    // reservation it makes is too.
    HRESULT hr = Parse(data, size, &layout, &levels);
    if (FAILED(hr)) return hr;
    image->Info = layout.Info;
    image->Levels = std::move(levels);
    // Copies just the pixel data, without the headers, so the level offsets index Pixels directly
    // and the file buffer is not needed afterwards. image is left untouched when Parse fails.
    image->Pixels.assign(data + layout.DataOffset, data + layout.DataOffset + layout.DataBytes);
    return S_OK;
}

} // namespace d3dximage
