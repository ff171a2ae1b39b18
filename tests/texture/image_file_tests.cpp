// The image-information call on real files in a temporary folder.
#include "platform/d3dx/d3dx11.h"
#include "tests/texture/image_fixtures.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageInfoFromFile, ReadsEachKindOfFile) {
    fixtures::TempFolder folder;
    // Flat grey pixels will do, since this test looks at header facts and not at colours.
    const std::vector<uint8_t> rgba(6 * 3 * 4, 0x80);
    const std::u16string png = folder.Write("a.png", fixtures::Png(6, 3, rgba));
    // A full 8 x 8 BC1 chain has 4 + 1 + 1 + 1 = 7 blocks of 8 bytes, so six faces take 336 bytes.
    const std::u16string cube =
        folder.Write("sub/cube.dds", fixtures::Dds(fixtures::Dx10(DXGI_FORMAT_BC1_UNORM, 8, 8, 4, 1,
                                                                  D3D11_RESOURCE_MISC_TEXTURECUBE),
                                                   6 * 8 * (4 + 1 + 1 + 1)));

    D3DX11_IMAGE_INFO info{};
    // Starts as a failure code, so the S_OK checked below must have been written by the call.
    HRESULT result = E_FAIL;
    ASSERT_EQ(D3DX11GetImageInfoFromFileW(png.c_str(), nullptr, &info, &result), S_OK);
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(info.Width, 6u);
    EXPECT_EQ(info.Height, 3u);
    EXPECT_EQ(info.Depth, 1u);
    EXPECT_EQ(info.ArraySize, 1u);
    EXPECT_EQ(info.MipLevels, 1u);
    EXPECT_EQ(info.MiscFlags, 0u);
    EXPECT_EQ(info.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(info.ResourceDimension, D3D11_RESOURCE_DIMENSION_TEXTURE2D);
    EXPECT_EQ(info.ImageFileFormat, D3DX11_IFF_PNG);

    // This call passes null for the result pointer, which is optional, and reuses info, so the
    // values of the PNG must be overwritten.
    ASSERT_EQ(D3DX11GetImageInfoFromFileW(cube.c_str(), nullptr, &info, nullptr), S_OK);
    EXPECT_EQ(info.Width, 8u);
    // The header was written with an array size of 1, which counts cubes; the reported size counts
    // faces, hence 6.
    EXPECT_EQ(info.ArraySize, 6u);
    EXPECT_EQ(info.MipLevels, 4u);
    EXPECT_EQ(info.MiscFlags, UINT(D3D11_RESOURCE_MISC_TEXTURECUBE));
    EXPECT_EQ(info.Format, DXGI_FORMAT_BC1_UNORM);
    EXPECT_EQ(info.ImageFileFormat, D3DX11_IFF_DDS);
}

TEST(ImageInfoFromFile, LargeFilesAreReadFromTheirStartOrWhole) {
    // Past the first read of a large file: a PNG whose pixels lie far beyond
    // its header; a JPEG whose size comes after 320 KiB of other segments;
    // a DDS, whose checks need the whole file. Each gives what its whole
    // bytes give.
    fixtures::TempFolder folder;
    // Noise hardly compresses, so the 840000 raw bytes remain a large PNG. Flat pixels would
    // shrink to a small file and miss the case.
    std::vector<uint8_t> noise(700 * 300 * 4);
    uint32_t x = 1;
    // Takes the top byte of the generator, because the low bits of such a sequence repeat after
    // short periods.
    for (uint8_t& b : noise)
        b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
    const std::vector<uint8_t> png = fixtures::Png(700, 300, noise);
    // Guards the premise of the test: it stops here if the encoder ever makes the file too small.
    ASSERT_GT(png.size(), size_t(300) << 10);
    std::vector<uint8_t> jpeg = fixtures::Jpeg(16, 8, std::vector<uint8_t>(16 * 8 * 4, 0x40));
    // Each segment is a 2-byte marker and a length of 0xFFFF, which counts its own two bytes, so
    // 65537 bytes in all. Five make 327685 bytes, just over 320 KiB. They go in at offset 2,
    // behind the start marker, which must stay first.
    for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> app = {0xFF, 0xE5, 0xFF, 0xFF};
        app.resize(2 + 0xFFFF, 0x55);
        jpeg.insert(jpeg.begin() + 2, app.begin(), app.end());
    }
    // The payload is four bytes longer than the one level needs, so trailing bytes must not make
    // the file invalid.
    const std::vector<uint8_t> dds =
        fixtures::Dds(fixtures::Legacy(512, 256, 1), size_t(512) * 256 * 4 + 4);
    const struct {
        const char* Name;
        const std::vector<uint8_t>& Bytes;
        UINT Width, Height;
    } cases[] = {{"big.png", png, 700, 300}, {"late.jpg", jpeg, 16, 8}, {"big.dds", dds, 512, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        D3DX11_IMAGE_INFO info{};
        ASSERT_EQ(D3DX11GetImageInfoFromFileW(folder.Write(c.Name, c.Bytes).c_str(), nullptr, &info,
                                              nullptr),
                  S_OK);
        EXPECT_EQ(info.Width, c.Width);
        EXPECT_EQ(info.Height, c.Height);
    }
    // A DDS short of its last level fails as it always did.
    std::vector<uint8_t> shortDds = fixtures::Dds(fixtures::Legacy(512, 256, 2), 512 * 256 * 4);
    // Two levels need 524288 + 131072 bytes, and the payload holds the first number only.
    D3DX11_IMAGE_INFO info{};
    EXPECT_EQ(D3DX11GetImageInfoFromFileW(folder.Write("short.dds", shortDds).c_str(), nullptr,
                                          &info, nullptr),
              D3DX11_ERR_INVALID_DATA);
}

TEST(ImageInfoFromFile, FailuresAreReportedNotRead) {
    fixtures::TempFolder folder;
    const std::u16string missing = folder.PathOf("missing.png");
    // PathOf only builds the name, so the folder "none" is never created.
    const std::u16string missingFolder = folder.PathOf("none/missing.png");
    // Three levels of 4 x 4 take 64 + 16 + 4 = 84 bytes; dropping one leaves the last level a byte
    // short.
    std::vector<uint8_t> dds = fixtures::Dds(fixtures::Legacy(4, 4, 3), 64 + 16 + 4);
    dds.pop_back();
    const std::u16string truncated = folder.Write("short.dds", dds);
    const std::u16string empty = folder.Write("empty.png", {});

    const struct {
        const char* Name;
        const std::u16string& Path;
        HRESULT Expected;
    } cases[] = {
        {"missing file", missing, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"missing folder", missingFolder, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"truncated chain", truncated, D3DX11_ERR_INVALID_DATA},
        {"empty file", empty, D3DX11_ERR_INVALID_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        D3DX11_IMAGE_INFO info{};
        // A marker value: finding it unchanged after the call shows that a failure leaves info's
        // width alone.
        info.Width = 12345;
        HRESULT result = S_OK;
        HRESULT hr = D3DX11GetImageInfoFromFileW(c.Path.c_str(), nullptr, &info, &result);
        // Either code is accepted for a missing folder, as a host may not tell it from a missing
        // file.
        if (c.Expected == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
            EXPECT_TRUE(hr == c.Expected || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << hr;
        else
            EXPECT_EQ(hr, c.Expected);
        EXPECT_EQ(result, hr);
        EXPECT_EQ(info.Width, 12345u);
    }
}

} // namespace
