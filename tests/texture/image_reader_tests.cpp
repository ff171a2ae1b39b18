// The image readers on bytes in memory: DDS headers and layouts, the stb
// formats, the filters, and hostile files.
#include "platform/d3dx/image_data.h"
#include "platform/d3dx/image_filter.h"
#include "tests/texture/image_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace d3dximage;
using fixtures::DdsFields;

namespace {

// Shortens the calls for tests that hold a whole file in a vector.
HRESULT Read(const std::vector<uint8_t>& bytes, ImageData* image) {
    return ReadImage(bytes.data(), bytes.size(), image);
}

// One legacy pixel format as a DDS header spells it: the flags, the bits per pixel, and a mask
// showing where each channel sits in the little-endian pixel.
struct MaskCase {
    const char* Name;
    uint32_t PixelFlags, BitCount, R, G, B, A;
    DXGI_FORMAT Expected; // UNKNOWN: refused
};

// Checks that the reader picks the format from the masks. A8R8G8B8 has red at 0xff0000, the third
// byte in memory, so it is B8G8R8A8 in DXGI's order; A8B8G8R8 has red at 0xff, the first byte, and
// is R8G8B8A8.
TEST(DdsReader, LegacyPixelFormatMasks) {
    const MaskCase cases[] = {
        {"A8B8G8R8", 0x41, 32, 0xff, 0xff00, 0xff0000, 0xff000000, DXGI_FORMAT_R8G8B8A8_UNORM},
        {"A8R8G8B8", 0x41, 32, 0xff0000, 0xff00, 0xff, 0xff000000, DXGI_FORMAT_B8G8R8A8_UNORM},
        {"X8R8G8B8", 0x40, 32, 0xff0000, 0xff00, 0xff, 0, DXGI_FORMAT_B8G8R8X8_UNORM},
        {"A2B10G10R10", 0x41, 32, 0x3ff, 0xffc00, 0x3ff00000, 0xc0000000,
         DXGI_FORMAT_R10G10B10A2_UNORM},
        {"G16R16", 0x40, 32, 0xffff, 0xffff0000, 0, 0, DXGI_FORMAT_R16G16_UNORM},
        {"R5G6B5", 0x40, 16, 0xf800, 0x7e0, 0x1f, 0, DXGI_FORMAT_B5G6R5_UNORM},
        {"A1R5G5B5", 0x41, 16, 0x7c00, 0x3e0, 0x1f, 0x8000, DXGI_FORMAT_B5G5R5A1_UNORM},
        {"L8", 0x20000, 8, 0xff, 0, 0, 0, DXGI_FORMAT_R8_UNORM},
        {"A8L8", 0x20001, 16, 0xff, 0, 0, 0xff00, DXGI_FORMAT_R8G8_UNORM},
        {"A8", 0x2, 8, 0, 0, 0, 0xff, DXGI_FORMAT_A8_UNORM},
        // No DXGI format holds these bits as they are.
        {"R8G8B8", 0x40, 24, 0xff0000, 0xff00, 0xff, 0, DXGI_FORMAT_UNKNOWN},
        {"A2R10G10B10", 0x41, 32, 0x3ff00000, 0xffc00, 0x3ff, 0xc0000000, DXGI_FORMAT_UNKNOWN},
        {"X1R5G5B5", 0x40, 16, 0x7c00, 0x3e0, 0x1f, 0, DXGI_FORMAT_UNKNOWN},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.Name);
        DdsFields s = fixtures::Legacy(4, 2);
        s.PixelFlags = c.PixelFlags;
        s.BitCount = c.BitCount;
        s.R = c.R, s.G = c.G, s.B = c.B, s.A = c.A;
        ImageData image;
        // The payload fits the bit count exactly: 32 bytes at 32 bits, 24 at 24 bits and 16 at 16
        // bits. A refused case is thus refused for its masks and not for a wrong length.
        HRESULT hr = Read(fixtures::Dds(s, 4 * 2 * c.BitCount / 8), &image);
        if (c.Expected == DXGI_FORMAT_UNKNOWN) {
            EXPECT_EQ(hr, D3DX11_ERR_INVALID_DATA);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(image.Info.Format, c.Expected);
        // Rows are tightly packed: four 16-bit pixels give a pitch of 8.
        EXPECT_EQ(image.At(0, 0).RowPitch, 4 * c.BitCount / 8);
    }
}

// DXT2 and DXT4 differ from DXT3 and DXT5 only in premultiplied alpha. The block layout is the
// same, so each pair shares a DXGI format.
TEST(DdsReader, FourCCsAndBlockLayout) {
    const struct {
        const char* Code;
        DXGI_FORMAT Format;
        uint32_t BlockBytes;
    } cases[] = {{"DXT1", DXGI_FORMAT_BC1_UNORM, 8},
                 {"DXT2", DXGI_FORMAT_BC2_UNORM, 16},
                 {"DXT3", DXGI_FORMAT_BC2_UNORM, 16},
                 {"DXT4", DXGI_FORMAT_BC3_UNORM, 16},
                 {"DXT5", DXGI_FORMAT_BC3_UNORM, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        // 8 x 8 with four levels: 2 x 2 blocks, then one block for 4, 2 and 1.
        std::vector<uint8_t> file =
            fixtures::Dds(fixtures::LegacyFourCC(c.Code, 8, 8, 4), c.BlockBytes * (4 + 1 + 1 + 1));
        ImageData image;
        ASSERT_EQ(Read(file, &image), S_OK);
        EXPECT_EQ(image.Info.Format, c.Format);
        EXPECT_EQ(image.Info.MipLevels, 4u);
        ASSERT_EQ(image.Levels.size(), 4u);
        // Offsets are counted in blocks: the first level takes 4 and each later one takes 1. For
        // DXT1 the levels start at bytes 0, 32, 40 and 48.
        const uint32_t offsets[] = {0, 4, 5, 6};
        const uint32_t widths[] = {8, 4, 2, 1};
        for (UINT m = 0; m < 4; ++m) {
            EXPECT_EQ(image.At(0, m).Offset, offsets[m] * c.BlockBytes);
            EXPECT_EQ(image.At(0, m).Width, widths[m]);
            // The pitch covers a row of blocks, not of pixels, and stays at one block for levels
            // smaller than 4 pixels.
            EXPECT_EQ(image.At(0, m).RowPitch, (m == 0 ? 2 : 1) * c.BlockBytes);
        }
        // The payload is carried byte for byte.
        ASSERT_EQ(image.Pixels.size(), c.BlockBytes * 7);
        // At most 112 bytes are compared, fewer than the pattern's period of 256, so a block in
        // the wrong place cannot match by chance.
        for (size_t i = 0; i < image.Pixels.size(); ++i)
            ASSERT_EQ(image.Pixels[i], fixtures::PatternByte(i)) << i;
    }
}

TEST(DdsReader, Dx10ArraysCubesVolumesAndLines) {
    // A 2D array of 3 with 2 levels: items first, mips inside each item.
    {
        DdsFields s = fixtures::Dx10(DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 4, 4, 2, 3);
        ImageData image;
        ASSERT_EQ(Read(fixtures::Dds(s, (16 + 4) * 4 * 3), &image), S_OK);
        EXPECT_EQ(image.Info.Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
        EXPECT_EQ(image.Info.ArraySize, 3u);
        EXPECT_EQ(image.Info.MiscFlags, 0u);
        EXPECT_EQ(image.Info.ResourceDimension, D3D11_RESOURCE_DIMENSION_TEXTURE2D);
        // One item is (16 + 4) x 4 = 80 bytes, so item 2 starts at 160 and its second level lies
        // 64 bytes further, at 224.
        EXPECT_EQ(image.At(1, 0).Offset, 80u);
        EXPECT_EQ(image.At(2, 1).Offset, 160u + 64u);
    }
    // Two cubes: twelve faces, flagged as a cube.
    {
        DdsFields s =
            fixtures::Dx10(DXGI_FORMAT_BC1_UNORM_SRGB, 4, 4, 1, 2, D3D11_RESOURCE_MISC_TEXTURECUBE);
        ImageData image;
        // The header's array size of 2 counts cubes. Each of the 12 faces is a single 8-byte
        // block.
        ASSERT_EQ(Read(fixtures::Dds(s, 8 * 12), &image), S_OK);
        EXPECT_EQ(image.Info.ArraySize, 12u);
        EXPECT_EQ(image.Info.MiscFlags, UINT(D3D11_RESOURCE_MISC_TEXTURECUBE));
    }
    // A legacy cube map with all six faces.
    {
        DdsFields s = fixtures::Legacy(2, 2);
        // 0xFC00 sets six bits, one for each face. The hostile files below include a cube with
        // only two of them, which must be refused.
        s.Caps2 = 0x200 | 0xFC00;
        ImageData image;
        ASSERT_EQ(Read(fixtures::Dds(s, 16 * 6), &image), S_OK);
        EXPECT_EQ(image.Info.ArraySize, 6u);
        EXPECT_EQ(image.Info.MiscFlags, UINT(D3D11_RESOURCE_MISC_TEXTURECUBE));
    }
    // A volume 4 x 4 x 4 with 3 levels: depth halves with the other sides.
    {
        DdsFields s = fixtures::Dx10(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 3);
        s.Dimension = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
        s.Depth = 4;
        ImageData image;
        // The levels hold 4 x 4 x 4, 2 x 2 x 2 and 1 pixels, 73 in all at 4 bytes each.
        ASSERT_EQ(Read(fixtures::Dds(s, 4 * (64 + 8 + 1)), &image), S_OK);
        EXPECT_EQ(image.Info.ResourceDimension, D3D11_RESOURCE_DIMENSION_TEXTURE3D);
        EXPECT_EQ(image.Info.Depth, 4u);
        EXPECT_EQ(image.At(0, 1).Depth, 2u);
        // A slice is one 2 x 2 layer of the level, 16 bytes, whatever the depth.
        EXPECT_EQ(image.At(0, 1).SlicePitch, 16u);
        // The last level follows the 64 + 8 = 72 pixels of the larger ones, at byte 288.
        EXPECT_EQ(image.At(0, 2).Offset, 4u * 72);
    }
    // A legacy volume.
    {
        DdsFields s = fixtures::Legacy(2, 2);
        // A legacy header has no dimension field, so the volume is declared through Flags, Depth
        // and Caps2 together.
        s.Flags |= 0x800000;
        s.Depth = 3;
        s.Caps2 = 0x200000;
        ImageData image;
        ASSERT_EQ(Read(fixtures::Dds(s, 16 * 3), &image), S_OK);
        EXPECT_EQ(image.Info.ResourceDimension, D3D11_RESOURCE_DIMENSION_TEXTURE3D);
        EXPECT_EQ(image.Info.Depth, 3u);
    }
    // A 1D texture.
    {
        // A 1D texture is written with height 1; the same dimension with a height of 4 is among
        // the hostile files below.
        DdsFields s = fixtures::Dx10(DXGI_FORMAT_R16G16_UNORM, 8, 1, 4);
        s.Dimension = D3D11_RESOURCE_DIMENSION_TEXTURE1D;
        ImageData image;
        // The chain has 8 + 4 + 2 + 1 pixels of 4 bytes, 60 bytes in all.
        ASSERT_EQ(Read(fixtures::Dds(s, 4 * (8 + 4 + 2 + 1)), &image), S_OK);
        EXPECT_EQ(image.Info.ResourceDimension, D3D11_RESOURCE_DIMENSION_TEXTURE1D);
        EXPECT_EQ(image.Info.Format, DXGI_FORMAT_R16G16_UNORM);
    }
}

TEST(DdsReader, InfoAgreesWithTheFullRead) {
    // Five levels are the full chain for a width of 16. In blocks they take 8 + 2 + 1 + 1 + 1 =
    // 13, so each of the two items has 208 bytes.
    std::vector<uint8_t> file = fixtures::Dds(fixtures::Dx10(DXGI_FORMAT_BC3_UNORM, 16, 8, 5, 2),
                                              16 * (8 + 2 + 1 + 1 + 1) * 2);
    D3DX11_IMAGE_INFO info{};
    ASSERT_EQ(ReadImageInfo(file.data(), file.size(), &info), S_OK);
    ImageData image;
    ASSERT_EQ(Read(file, &image), S_OK);
    EXPECT_EQ(info.Width, 16u);
    EXPECT_EQ(info.Height, 8u);
    EXPECT_EQ(info.MipLevels, 5u);
    EXPECT_EQ(info.ArraySize, 2u);
    EXPECT_EQ(info.ImageFileFormat, D3DX11_IFF_DDS);
    // Comparing the whole structure also covers the fields not checked one by one above.
    EXPECT_EQ(std::memcmp(&info, &image.Info, sizeof info), 0);
}

// Every one of these must fail with D3DX11_ERR_INVALID_DATA, without
// reading past the bytes or allocating what the header claims.
TEST(DdsReader, HostileFilesFailCleanly) {
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    std::vector<Case> cases;
    const size_t rgba4x4 = 64;
    // Takes the fields by value, so later changes to s leave the cases already added as they were.
    auto add = [&](const char* name, DdsFields s, size_t payload) {
        cases.push_back({name, fixtures::Dds(s, payload)});
    };
    {
        std::vector<uint8_t> whole = fixtures::Dds(fixtures::Legacy(4, 4), rgba4x4);
        // The complete header ends at byte 128, so a cut at 100 falls inside it.
        cases.push_back({"truncated header", {whole.begin(), whole.begin() + 100}});
        cases.push_back({"magic only", {whole.begin(), whole.begin() + 4}});
        cases.push_back({"one byte short", {whole.begin(), whole.end() - 1}});
        std::vector<uint8_t> dx10 =
            fixtures::Dds(fixtures::Dx10(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4), rgba4x4);
        // Byte 140 lies between the end of the basic header at 128 and the end of the extension at
        // 148.
        cases.push_back({"truncated DX10 header", {dx10.begin(), dx10.begin() + 140}});
    }
    // Most cases start again from valid fields, so that each file carries the one fault its name
    // tells. Where s is not reset, the next case deliberately builds on the last.
    DdsFields s = fixtures::Legacy(4, 4);
    s.HeaderSize = 123;
    add("wrong header size", s, rgba4x4);
    s = fixtures::Legacy(4, 4);
    s.PixelFormatSize = 0;
    add("wrong pixel format size", s, rgba4x4);
    s = fixtures::Legacy(4, 4);
    s.Flags |= 0x8;
    // A row of four 32-bit pixels is 16 bytes, so 12 is too small. The next case keeps the flag
    // and goes far past 16 to test the other side.
    s.PitchOrLinearSize = 12;
    add("pitch below the row", s, rgba4x4);
    s.PitchOrLinearSize = 1 << 30;
    add("pitch beyond the row", s, rgba4x4);
    s = fixtures::LegacyFourCC("DXT1", 8, 8);
    s.Flags |= 0x80000;
    // Four DXT1 blocks take 32 bytes, which is what the payload has; the header claims 64.
    s.PitchOrLinearSize = 64;
    add("linear size that is not the level's", s, 32);
    // A 4 x 4 image has three levels: 4, 2 and 1. The payload of 1024 bytes is more than enough,
    // so only the count can be at fault.
    add("mip count above log2 + 1", fixtures::Legacy(4, 4, 4), 1024);
    // A reader that sized its level list by this count would ask for billions of entries.
    add("mip count 2^32 - 1", fixtures::Legacy(4, 4, 0xffffffff), 1024);
    // The chain needs 64 + 16 + 4 = 84 bytes and the file holds 80.
    add("mip chain longer than the file", fixtures::Legacy(4, 4, 3), rgba4x4 + 16);
    add("zero width", fixtures::Legacy(0, 4), rgba4x4);
    add("2D wider than 16384", fixtures::Legacy(16385, 1), 1024);
    // These sides need about 17 GB, which does not fit in 32 bits; a wrapped product could look
    // small enough for the file.
    add("2D of 65535 x 65535", fixtures::Legacy(65535, 65535), 1024);
    // Rounding up to blocks in 32 bits would wrap: 0xffffffff + 3 is 2, and 2 / 4 is 0 blocks. The
    // level would then seem to need no bytes at all.
    add("BC1 of 2^32 - 1 square", fixtures::LegacyFourCC("DXT1", 0xffffffff, 0xffffffff), 1024);
    s = fixtures::Dx10(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4);
    s.Dimension = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
    s.Depth = 2049;
    add("volume deeper than 2048", s, 1024);
    // The volume dimension is still set from the case above.
    s.Depth = 0;
    add("volume of depth 0", s, 1024);
    // The payload is exactly what 2049 items need, so the limit on the array size has to be what
    // refuses it.
    add("array of 2049", fixtures::Dx10(DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1, 1, 2049), 2049 * 4);
    add("array of 0", fixtures::Dx10(DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1, 1, 0), 64);
    // Six faces for each cube overflow 32 bits, so the count has to be checked before or during
    // the multiplication.
    add("array of 2^32 - 1 cubes",
        fixtures::Dx10(DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1, 1, 0xffffffff,
                       D3D11_RESOURCE_MISC_TEXTURECUBE),
        64);
    // The payload is far more than six 4 x 2 faces need, so the length cannot be the reason for
    // the failure.
    add("cube that is not square",
        fixtures::Dx10(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 2, 1, 1, D3D11_RESOURCE_MISC_TEXTURECUBE),
        4096);
    s = fixtures::Legacy(4, 4);
    s.Caps2 = 0x200 | 0x400 | 0x800;
    // There are bytes for all six faces, but the header names only two.
    add("cube with two faces", s, rgba4x4 * 6);
    add("unknown DXGI format", fixtures::Dx10(200, 4, 4), rgba4x4);
    add("depth format", fixtures::Dx10(DXGI_FORMAT_D24_UNORM_S8_UINT, 4, 4), rgba4x4);
    s = fixtures::Dx10(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4);
    s.Dimension = D3D11_RESOURCE_DIMENSION_BUFFER;
    add("buffer dimension", s, rgba4x4);
    // Only the dimension changes here; the height of 4 stays, and a 1D texture cannot have one.
    s.Dimension = D3D11_RESOURCE_DIMENSION_TEXTURE1D;
    add("1D with a height", s, rgba4x4);
    add("unknown fourCC", fixtures::LegacyFourCC("ABCD", 4, 4), rgba4x4);
    s = fixtures::Legacy(4, 4);
    // One more than the right value, so just the first byte of the file differs.
    s.Magic = 0x20534445;
    add("wrong magic", s, rgba4x4);
    cases.push_back({"empty", {}});
    cases.push_back({"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Exact-size copies so that a read past the end is an address fault
        // under the sanitizers.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.Bytes.size() + 1]);
        std::copy(c.Bytes.begin(), c.Bytes.end(), exact.get());
        ImageData image;
        D3DX11_IMAGE_INFO info{};
        // Both entry points have to refuse the file. A caller that asks for the information alone
        // must not be told that a broken file is good.
        EXPECT_EQ(ReadImage(exact.get(), c.Bytes.size(), &image), D3DX11_ERR_INVALID_DATA);
        EXPECT_EQ(ReadImageInfo(exact.get(), c.Bytes.size(), &info), D3DX11_ERR_INVALID_DATA);
        // A failed read must not leave part of the pixels behind.
        EXPECT_TRUE(image.Pixels.empty());
    }
}

// Gives each channel its own start and step, so swapped channels, flipped rows or a lost alpha
// change the result. Values wrap modulo 256. Alpha runs from 128 and reaches 255 at pixel 127, the
// last of the 16 x 8 image.
std::vector<uint8_t> Gradient(int w, int h) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (int i = 0; i < w * h; ++i) {
        rgba[i * 4 + 0] = uint8_t(i * 40);
        rgba[i * 4 + 1] = uint8_t(255 - i * 30);
        rgba[i * 4 + 2] = uint8_t(i * 13 + 7);
        rgba[i * 4 + 3] = uint8_t(128 + i);
    }
    return rgba;
}

// BMP and TGA store blue first and may store rows bottom to top, so equality with the source
// pixels shows that the reader undoes both. It also shows that alpha survives in all three
// formats.
TEST(StbReader, LosslessFormatsDecodeToRgba8Exactly) {
    const std::vector<uint8_t> rgba = Gradient(3, 2);
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        D3DX11_IMAGE_FILE_FORMAT Format;
    } cases[] = {{"png", fixtures::Png(3, 2, rgba), D3DX11_IFF_PNG},
                 {"bmp", fixtures::Bmp(3, 2, rgba), D3DX11_IFF_BMP},
                 {"tga", fixtures::Tga(3, 2, rgba), D3DX11_IFF_TGA}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ImageData image;
        ASSERT_EQ(Read(c.Bytes, &image), S_OK);
        EXPECT_EQ(image.Info.Width, 3u);
        EXPECT_EQ(image.Info.Height, 2u);
        EXPECT_EQ(image.Info.MipLevels, 1u);
        EXPECT_EQ(image.Info.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
        EXPECT_EQ(image.Info.ResourceDimension, D3D11_RESOURCE_DIMENSION_TEXTURE2D);
        EXPECT_EQ(image.Info.ImageFileFormat, c.Format);
        EXPECT_EQ(image.At(0, 0).RowPitch, 12u);
        EXPECT_EQ(image.Pixels, rgba);
    }
}

TEST(StbReader, JpegAndGif) {
    ImageData jpeg;
    ASSERT_EQ(Read(fixtures::Jpeg(16, 8, Gradient(16, 8)), &jpeg), S_OK);
    EXPECT_EQ(jpeg.Info.ImageFileFormat, D3DX11_IFF_JPG);
    EXPECT_EQ(jpeg.Info.Width, 16u);
    EXPECT_EQ(jpeg.Info.Height, 8u);
    // JPEG is lossy, so only the size is compared: 16 x 8 pixels widened to 4 bytes are 512 bytes.
    EXPECT_EQ(jpeg.Pixels.size(), 16u * 8 * 4);

    ImageData gif;
    ASSERT_EQ(Read(fixtures::Gif(), &gif), S_OK);
    EXPECT_EQ(gif.Info.ImageFileFormat, D3DX11_IFF_GIF);
    EXPECT_EQ(gif.Info.Width, 2u);
    EXPECT_EQ(gif.Info.Height, 1u);
    // GIF keeps palette colours exactly, so the pixels can be compared. The decoder supplies the
    // opaque alpha.
    const std::vector<uint8_t> expected = {255, 0, 0, 255, 0, 0, 255, 255};
    EXPECT_EQ(gif.Pixels, expected);
}

TEST(StbReader, HostileFilesFailCleanly) {
    std::vector<uint8_t> png = fixtures::Png(4, 4, Gradient(4, 4));
    // A PNG whose header claims 20000 x 20000 (stb does not check the CRC,
    // so only the size check stands between it and a 1.6 GB allocation).
    std::vector<uint8_t> huge = png;
    const uint8_t size20000[] = {0, 0, 0x4e, 0x20};
    // A PNG has its width at byte 16, after the 8-byte signature and the length and type of the
    // first chunk, and its height at byte 20. Both are big-endian: 0x4e20 is 20000.
    std::copy(size20000, size20000 + 4, huge.begin() + 16);
    std::copy(size20000, size20000 + 4, huge.begin() + 20);
    std::vector<uint8_t> bmpHuge = fixtures::Bmp(4, 4, Gradient(4, 4));
    const uint8_t width17000[] = {0x68, 0x42, 0, 0}; // 17000 little-endian
    // The width of a BMP is at byte 18, after the 14-byte file header and the 4-byte size of the
    // next header.
    std::copy(width17000, width17000 + 4, bmpHuge.begin() + 18);
    // Within the size limits, but with no pixels behind the header.
    std::vector<uint8_t> bmpClaim = fixtures::Bmp(4, 4, Gradient(4, 4));
    // 0x3e80 is 16000. The claimed pixels would take 1,024,000,000 bytes at 4 bytes each, so the
    // reader has to compare the claim with the length of the file. The height follows the width at
    // byte 22.
    const uint8_t side16000[] = {0x80, 0x3e, 0, 0};
    std::copy(side16000, side16000 + 4, bmpClaim.begin() + 18);
    std::copy(side16000, side16000 + 4, bmpClaim.begin() + 22);
    // The first cut ends between the width and the height. The second drops the closing 12-byte
    // chunk and the last 8 bytes of the data before it.
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
    } cases[] = {
        {"png cut in its header", {png.begin(), png.begin() + 20}},
        {"png cut in its data", {png.begin(), png.begin() + long(png.size()) - 20}},
        {"png of 20000 x 20000", huge},
        {"bmp 17000 wide", bmpHuge},
        {"png signature only", {png.begin(), png.begin() + 8}},
        {"bmp header claiming 16000 x 16000", bmpClaim},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ImageData image;
        EXPECT_EQ(Read(c.Bytes, &image), D3DX11_ERR_INVALID_DATA);
    }
}

TEST(ImageFilter, HalvingAveragesAndKeepsOddEdges) {
    // 3 x 3 single-channel-looking image (all four channels equal).
    const uint8_t values[9] = {0, 100, 200, 40, 60, 80, 255, 255, 1};
    std::vector<uint8_t> src(9 * 4);
    for (int i = 0; i < 9; ++i)
        for (int c = 0; c < 4; ++c)
            src[i * 4 + c] = values[i];
    std::vector<uint8_t> box(4), point(4);
    // Level sizes round down, so 3 x 3 becomes 1 x 1 and only the top left 2 x 2 pixels count. The
    // 255s and the 1 sit in the last row to expose a filter that reads too far. The 12 is the
    // source pitch in bytes.
    HalveLevel(src.data(), 3, 3, 12, box.data(), 1, 1, D3DX11_DEFAULT);
    HalveLevel(src.data(), 3, 3, 12, point.data(), 1, 1, D3DX11_FILTER_POINT);
    EXPECT_EQ(box[0], 50); // (0 + 100 + 40 + 60) / 4
    // Point filtering takes the top left pixel of each group unchanged.
    EXPECT_EQ(point[0], 0);

    // A 3 x 1 row halves to 1 x 1 from its first two pixels; 1 x 3 likewise.
    std::vector<uint8_t> row(3 * 4);
    // The pixels are 10, 20 and 30. Averaging the first two gives 15; including the third would
    // give 20.
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 4; ++c)
            row[i * 4 + c] = uint8_t(10 * (i + 1));
    HalveLevel(row.data(), 3, 1, 12, box.data(), 1, 1, D3DX11_FILTER_BOX);
    EXPECT_EQ(box[0], 15);
    // Reads the same buffer as a column, one pixel to a row, hence the pitch of 4 and the same
    // answer.
    HalveLevel(row.data(), 1, 3, 4, box.data(), 1, 1, D3DX11_FILTER_BOX);
    EXPECT_EQ(box[0], 15);
}

TEST(ImageFilter, ResizeByFilter) {
    std::vector<uint8_t> src = {10, 20, 30, 40, 50, 60, 70, 80}; // 2 x 1
    std::vector<uint8_t> dst(4 * 4);
    // Doubling the width by point filtering repeats each source pixel twice.
    ResizeLevel(src.data(), 2, 1, 8, dst.data(), 4, 1, D3DX11_FILTER_POINT);
    const std::vector<uint8_t> point = {10, 20, 30, 40, 10, 20, 30, 40,
                                        50, 60, 70, 80, 50, 60, 70, 80};
    EXPECT_EQ(dst, point);
    // The second pixel lies a quarter of the way from 10 to 50 and gives 20; the third lies three
    // quarters of the way and gives 40.
    ResizeLevel(src.data(), 2, 1, 8, dst.data(), 4, 1, D3DX11_FILTER_LINEAR);
    // Centres at -0.25, 0.25, 0.75, 1.25 source pixels, clamped at the edges.
    const std::vector<uint8_t> linear = {10, 20, 30, 40, 20, 30, 40, 50,
                                         40, 50, 60, 70, 50, 60, 70, 80};
    EXPECT_EQ(dst, linear);
    // The fill of 0xcc proves that the zeros checked below were written by the call and were not
    // there before.
    std::vector<uint8_t> none(2 * 2 * 4, 0xcc);
    ResizeLevel(src.data(), 2, 1, 8, none.data(), 1, 2, D3DX11_FILTER_NONE);
    // Without a filter nothing is scaled: the one column keeps the first pixel, and the second
    // row, which the source does not have, becomes zero.
    const std::vector<uint8_t> cropped = {10, 20, 30, 40, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(none.begin(), none.begin() + 8), cropped);
}

// Random damage to the headers of valid files: every outcome is either a
// clean failure or an image whose levels lie inside its own bytes. Run under
// the sanitizers this also shows that nothing reads past the file.
TEST(ImageReaders, DamagedHeadersNeverReachOutsideTheFile) {
    // All of these are valid before the damage. The DDS payloads match their chains exactly: 256 +
    // 64 + 16 + 4 bytes, and two items of 4 + 1 blocks of 16 bytes.
    const std::vector<std::vector<uint8_t>> originals = {
        fixtures::Dds(fixtures::Legacy(8, 8, 4), 256 + 64 + 16 + 4),
        fixtures::Dds(fixtures::Dx10(DXGI_FORMAT_BC3_UNORM, 8, 8, 2, 2), 2 * 16 * 5),
        fixtures::Png(5, 3, Gradient(5, 3)),
        fixtures::Bmp(5, 3, Gradient(5, 3)),
        fixtures::Tga(5, 3, Gradient(5, 3)),
        fixtures::Gif(),
    };
    // A fixed seed gives the same damage in each run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // Drops the lowest bits, whose short periods would make the choices by remainder below too
        // regular.
        return seed >> 8;
    };
    for (const std::vector<uint8_t>& original : originals) {
        // Damage goes to the first 160 bytes, which covers even the 148 header bytes of a DX10
        // file; a shorter file can be hit anywhere.
        const size_t header = std::min<size_t>(original.size(), 160);
        for (int round = 0; round < 3000; ++round) {
            std::vector<uint8_t> bytes = original;
            const int damage = 1 + int(next() % 4);
            for (int d = 0; d < damage; ++d)
                bytes[next() % header] = uint8_t(next());
            // About one round in four also cuts the file to a length from 0 to its full size; the
            // + 1 makes the full size possible.
            if (next() % 4 == 0) bytes.resize(next() % (bytes.size() + 1));
            std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
            std::copy(bytes.begin(), bytes.end(), exact.get());
            ImageData image;
            const HRESULT hr = ReadImage(exact.get(), bytes.size(), &image);
            // Success is allowed, because a hit on pixel data or on a field the reader ignores
            // leaves a readable file.
            ASSERT_TRUE(hr == S_OK || hr == D3DX11_ERR_INVALID_DATA) << hr;
            if (hr != S_OK) continue;
            // There is one level entry for each mip of each array item, which At relies on the
            // caller to index within.
            ASSERT_EQ(image.Levels.size(), size_t(image.Info.ArraySize) * image.Info.MipLevels);
            // Each level must end inside the pixel data, or code that copies levels by offset and
            // size would read past it.
            for (const ImageLevel& level : image.Levels)
                ASSERT_LE(level.Offset + level.Size, image.Pixels.size());
        }
    }
}

} // namespace
