// D3DX11CreateTextureFromFileW on the real device: what each load-info
// member does, checked on the created texture and its texels.
#include "platform/d3dx/d3dx11.h"
#include "tests/texture/gpu_fixture.h"
#include "tests/texture/image_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using fixtures::ReadSubresource;

// Byte i is (i * 37 + 11) mod 256, so the first texel is 11, 48, 85, 122. As 37 is odd, 256
// successive bytes are all different and the pattern repeats only after 64 texels. A swapped
// channel or shifted texel therefore shows up as a mismatch.
std::vector<uint8_t> Pixels(int w, int h) {
    // Widening w first makes the whole product size_t arithmetic rather than int.
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = uint8_t(i * 37 + 11);
    return rgba;
}

// The 2 x 2 average of every 2 x 2 block (even sizes only), rounded.
std::vector<uint8_t> Halved(const std::vector<uint8_t>& rgba, int w, int h) {
    // Level sizes come from plain halving, so a side of 1 would give an empty result. Callers stop
    // before a level whose source is one texel wide or high.
    std::vector<uint8_t> out(size_t(w / 2) * (h / 2) * 4);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x)
            for (int c = 0; c < 4; ++c) {
                // Reads channel c of one source texel. The bytes promote to int when added, so the
                // sum of four reaches at most 1020 and can't wrap.
                auto at = [&](int px, int py) { return rgba[(size_t(py) * w + px) * 4 + c]; };
                const int sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                                at(2 * x + 1, 2 * y + 1);
                // Adding 2 before dividing by 4 rounds to nearest, halves upwards. For Pixels(8,
                // 4) the first red value averages 11, 159, 171 and 63: the sum is 404, and 406 / 4
                // gives 101.
                out[(size_t(y) * (w / 2) + x) * 4 + c] = uint8_t((sum + 2) / 4);
            }
    return out;
}

// The base for every test here. Tests that expect a 2D texture from a single load go through
// Load2D; those that expect a failure or another dimension call the loader directly.
class TextureLoad : public fixtures::GpuTest {
  protected:
    // Loads and returns the texture as 2D (fails the test otherwise).
    ID3D11Texture2D* Load2D(const std::u16string& path, D3DX11_IMAGE_LOAD_INFO* load) {
        ID3D11Resource* resource = nullptr;
        // Starts as a failure so that a load which never writes the result is caught by the
        // comparison with hr below.
        HRESULT result = E_FAIL;
        HRESULT hr =
            D3DX11CreateTextureFromFileW(Device, path.c_str(), load, nullptr, &resource, &result);
        // These are EXPECT checks because gtest's ASSERT macros return without a value and can't
        // be used in a function that returns one. Callers must test the pointer for null
        // themselves.
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(result, hr);
        if (FAILED(hr)) return nullptr;
        D3D11_RESOURCE_DIMENSION dimension{};
        resource->GetType(&dimension);
        EXPECT_EQ(dimension, D3D11_RESOURCE_DIMENSION_TEXTURE2D);
        ID3D11Texture2D* texture = nullptr;
        // QueryInterface takes a reference of its own, so the Release below drops only the
        // loader's reference. The caller owns the one returned and has to release it.
        EXPECT_EQ(resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture)),
                  S_OK);
        resource->Release();
        return texture;
    }

    // gtest builds a new fixture object for each test, so each test has its own Folder and the
    // name a.png can be used again.
    fixtures::TempFolder Folder;
};

TEST_F(TextureLoad, PngGetsAFullBoxFilteredChainByDefault) {
    const std::vector<uint8_t> rgba = Pixels(8, 4);
    const std::u16string path = Folder.Write("a.png", fixtures::Png(8, 4, rgba));
    ID3D11Texture2D* texture = Load2D(path, nullptr);
    ASSERT_NE(texture, nullptr);
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 8u);
    EXPECT_EQ(desc.Height, 4u);
    // The full chain for 8 x 4 is 8 x 4, 4 x 2, 2 x 1 and 1 x 1.
    EXPECT_EQ(desc.MipLevels, 4u);
    EXPECT_EQ(desc.ArraySize, 1u);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
    EXPECT_EQ(desc.BindFlags, UINT(D3D11_BIND_SHADER_RESOURCE));
    EXPECT_EQ(desc.CPUAccessFlags, 0u);
    EXPECT_EQ(desc.MiscFlags, 0u);
    EXPECT_EQ(ReadSubresource(Device, Context, texture, 0), rgba);
    const std::vector<uint8_t> level1 = Halved(rgba, 8, 4);
    EXPECT_EQ(ReadSubresource(Device, Context, texture, 1), level1);
    // Level 2 is expected from the already rounded level 1, not from level 0, so rounding at each
    // step counts. The 1 x 1 level is not compared, since Halved can't reduce a 2 x 1 image.
    EXPECT_EQ(ReadSubresource(Device, Context, texture, 2), Halved(level1, 4, 2));
    texture->Release();
}

TEST_F(TextureLoad, MipLevelsFirstMipAndFormatRequests) {
    const std::vector<uint8_t> rgba = Pixels(8, 8);
    const std::u16string png = Folder.Write("a.png", fixtures::Png(8, 8, rgba));
    // A DDS with three file levels of R8G8B8A8: 256 + 64 + 16 bytes.
    const std::vector<uint8_t> ddsBytes = fixtures::Dds(fixtures::Legacy(8, 8, 3), 256 + 64 + 16);
    const std::u16string dds = Folder.Write("a.dds", ddsBytes);
    // The last 80 bytes of the file are level 1 (4 x 4 texels, 64 bytes) followed by level 2 (16
    // bytes). Counting from the end avoids any need for the header size.
    const std::vector<uint8_t> ddsLevel1(ddsBytes.end() - 80, ddsBytes.end() - 16);

    // The expected level counts follow from the source. A PNG holds one level, so "from file"
    // gives 1, while 0 asks for the full chain of 4 for 8 x 8. The DDS holds 3: the default keeps
    // them, 0 adds the missing 1 x 1 level, and starting at mip 1 leaves 2 levels with a top width
    // of 4.
    const struct {
        const char* Name;
        const std::u16string* Path;
        UINT MipLevels, FirstMip;
        DXGI_FORMAT Format;
        UINT ExpectWidth, ExpectMips;
        DXGI_FORMAT ExpectFormat;
    } cases[] = {
        {"png from file", &png, D3DX11_FROM_FILE, D3DX11_DEFAULT, DXGI_FORMAT_FROM_FILE, 8, 1,
         DXGI_FORMAT_R8G8B8A8_UNORM},
        {"png zero", &png, 0, D3DX11_DEFAULT, DXGI_FORMAT_FROM_FILE, 8, 4,
         DXGI_FORMAT_R8G8B8A8_UNORM},
        {"png two", &png, 2, D3DX11_DEFAULT, DXGI_FORMAT_FROM_FILE, 8, 2,
         DXGI_FORMAT_R8G8B8A8_UNORM},
        {"png relabelled sRGB", &png, D3DX11_DEFAULT, D3DX11_DEFAULT,
         DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 8, 4, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
        {"dds default keeps the file's chain", &dds, D3DX11_DEFAULT, D3DX11_DEFAULT,
         DXGI_FORMAT_FROM_FILE, 8, 3, DXGI_FORMAT_R8G8B8A8_UNORM},
        {"dds zero generates the rest", &dds, 0, D3DX11_DEFAULT, DXGI_FORMAT_FROM_FILE, 8, 4,
         DXGI_FORMAT_R8G8B8A8_UNORM},
        {"dds from mip 1", &dds, D3DX11_DEFAULT, 1, DXGI_FORMAT_FROM_FILE, 4, 2,
         DXGI_FORMAT_R8G8B8A8_UNORM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        D3DX11_IMAGE_LOAD_INFO load;
        load.MipLevels = c.MipLevels;
        load.FirstMipLevel = c.FirstMip;
        load.Format = c.Format;
        ID3D11Texture2D* texture = Load2D(*c.Path, &load);
        // An ASSERT here ends the whole test, not just this row, because the lines below
        // dereference the texture.
        ASSERT_NE(texture, nullptr);
        D3D11_TEXTURE2D_DESC desc;
        texture->GetDesc(&desc);
        EXPECT_EQ(desc.Width, c.ExpectWidth);
        EXPECT_EQ(desc.MipLevels, c.ExpectMips);
        EXPECT_EQ(desc.Format, c.ExpectFormat);
        // Compares addresses, which picks out the rows that point at png. Level 0 must equal the
        // source bytes in each of them, including the sRGB row: the format changes but the stored
        // values are not converted.
        if (c.Path == &png) {
            EXPECT_EQ(ReadSubresource(Device, Context, texture, 0), rgba);
        }
        // Only the last row matches. Level 0 of the created texture must then hold the file's
        // level 1.
        if (c.FirstMip == 1) {
            EXPECT_EQ(ReadSubresource(Device, Context, texture, 0), ddsLevel1);
        }
        texture->Release();
    }

    // Requests the loader cannot honour fail without a texture.
    const struct {
        const char* Name;
        const std::u16string* Path;
        UINT MipLevels, FirstMip, Width;
        DXGI_FORMAT Format;
    } refused[] = {
        {"another family", &png, D3DX11_DEFAULT, D3DX11_DEFAULT, D3DX11_DEFAULT,
         DXGI_FORMAT_BC1_UNORM},
        {"more levels than a chain", &png, 5, D3DX11_DEFAULT, D3DX11_DEFAULT,
         DXGI_FORMAT_FROM_FILE},
        {"first mip past the chain", &dds, D3DX11_DEFAULT, 4, D3DX11_DEFAULT,
         DXGI_FORMAT_FROM_FILE},
        {"wider than the limit", &png, D3DX11_DEFAULT, D3DX11_DEFAULT, 16385,
         DXGI_FORMAT_FROM_FILE},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.Name);
        D3DX11_IMAGE_LOAD_INFO load;
        load.MipLevels = c.MipLevels;
        load.FirstMipLevel = c.FirstMip;
        load.Width = c.Width;
        load.Format = c.Format;
        ID3D11Resource* resource = nullptr;
        // The last argument is null here, so this also covers a caller who wants only the return
        // value.
        EXPECT_EQ(D3DX11CreateTextureFromFileW(Device, c.Path->c_str(), &load, nullptr, &resource,
                                               nullptr),
                  E_INVALIDARG);
        EXPECT_EQ(resource, nullptr);
    }
}

TEST_F(TextureLoad, StagingLoadsAreMappable) {
    const std::vector<uint8_t> rgba = Pixels(4, 4);
    const std::u16string path = Folder.Write("a.png", fixtures::Png(4, 4, rgba));
    D3DX11_IMAGE_LOAD_INFO load;
    load.Usage = D3D11_USAGE_STAGING;
    // Direct3D 11 doesn't let staging textures be bound to the pipeline, so the bind flags have to
    // be cleared explicitly; the default load asks for a shader resource.
    load.BindFlags = 0;
    load.CpuAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    ID3D11Texture2D* texture = Load2D(path, &load);
    ASSERT_NE(texture, nullptr);
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    EXPECT_EQ(desc.Usage, D3D11_USAGE_STAGING);
    EXPECT_EQ(desc.BindFlags, 0u);
    EXPECT_EQ(desc.CPUAccessFlags, UINT(D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE));
    EXPECT_EQ(desc.MipLevels, 3u);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Has to be an ASSERT, as the loop below reads through pData.
    ASSERT_EQ(Context->Map(texture, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    // Rows are compared one at a time because RowPitch may be larger than the 16 bytes that four
    // texels take.
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(mapped.pData) + y * mapped.RowPitch,
                              rgba.data() + y * 16, 16),
                  0);
    Context->Unmap(texture, 0);
    texture->Release();
}

TEST_F(TextureLoad, ResizeByFilter) {
    const std::vector<uint8_t> rgba = Pixels(2, 2);
    const std::u16string path = Folder.Write("a.bmp", fixtures::Bmp(2, 2, rgba));
    D3DX11_IMAGE_LOAD_INFO load;
    load.Width = 4;
    load.Height = 4;
    // Limits the texture to the resized 4 x 4 level.
    load.MipLevels = 1;
    load.Filter = D3DX11_FILTER_POINT;
    ID3D11Texture2D* texture = Load2D(path, &load);
    ASSERT_NE(texture, nullptr);
    const std::vector<uint8_t> texels = ReadSubresource(Device, Context, texture, 0);
    // Sixteen texels of 4 bytes. The check also keeps the indexing below within the vector.
    ASSERT_EQ(texels.size(), 64u);
    // Doubling with the point filter repeats each source texel as a 2 x 2 block without blending.
    // Target (3, 1) maps to source (1, 0), which is bytes 4 to 7 of rgba.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(std::memcmp(&texels[(y * 4 + x) * 4], &rgba[((y / 2) * 2 + x / 2) * 4], 4), 0)
                << x << "," << y;
    texture->Release();
}

TEST_F(TextureLoad, DdsKindsKeepTheirShapeAndBytes) {
    // Cube of BC1 faces with two levels: each face 2 x 2 blocks + 1 block.
    const std::vector<uint8_t> cubeBytes = fixtures::Dds(
        fixtures::Dx10(DXGI_FORMAT_BC1_UNORM, 8, 8, 2, 1, D3D11_RESOURCE_MISC_TEXTURECUBE),
        6 * 8 * 5);
    const std::u16string cube = Folder.Write("cube.dds", cubeBytes);
    ID3D11Texture2D* texture = Load2D(cube, nullptr);
    ASSERT_NE(texture, nullptr);
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    EXPECT_EQ(desc.ArraySize, 6u);
    EXPECT_EQ(desc.MipLevels, 2u);
    EXPECT_EQ(desc.MiscFlags, UINT(D3D11_RESOURCE_MISC_TEXTURECUBE));
    EXPECT_EQ(desc.Format, DXGI_FORMAT_BC1_UNORM);
    // Face 3, level 1 is the 3 * 40 + 32 th payload byte onwards.
    const size_t header = cubeBytes.size() - 6 * 40;
    const std::vector<uint8_t> face3mip1(cubeBytes.begin() + header + 3 * 40 + 32,
                                         cubeBytes.begin() + header + 4 * 40);
    // Subresources are numbered slice * levels + level, so face 3, level 1 is number 7. The file
    // has the same order: each face is followed by its own smaller level before the next face
    // starts.
    EXPECT_EQ(ReadSubresource(Device, Context, texture, 3 * 2 + 1), face3mip1);
    texture->Release();

    // 1D and volume files become textures of their own dimension.
    fixtures::DdsFields line = fixtures::Dx10(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 1, 1);
    line.Dimension = D3D11_RESOURCE_DIMENSION_TEXTURE1D;
    fixtures::DdsFields volume = fixtures::Dx10(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1);
    volume.Dimension = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
    volume.Depth = 2;
    // The payloads are 8 * 4 = 32 bytes for the line and 4 * 4 * 2 * 4 = 128 for the volume. These
    // loads bypass Load2D, which would fail them for not being 2D.
    const struct {
        const char* Name;
        std::u16string Path;
        D3D11_RESOURCE_DIMENSION Dimension;
    } kinds[] = {{"1D", Folder.Write("line.dds", fixtures::Dds(line, 32)),
                  D3D11_RESOURCE_DIMENSION_TEXTURE1D},
                 {"3D", Folder.Write("volume.dds", fixtures::Dds(volume, 128)),
                  D3D11_RESOURCE_DIMENSION_TEXTURE3D}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.Name);
        ID3D11Resource* resource = nullptr;
        ASSERT_EQ(D3DX11CreateTextureFromFileW(Device, k.Path.c_str(), nullptr, nullptr, &resource,
                                               nullptr),
                  S_OK);
        D3D11_RESOURCE_DIMENSION dimension{};
        resource->GetType(&dimension);
        EXPECT_EQ(dimension, k.Dimension);
        resource->Release();
    }
}

TEST_F(TextureLoad, FailuresLeaveNoTexture) {
    const std::u16string png = Folder.Write("a.png", fixtures::Png(4, 4, Pixels(4, 4)));
    std::vector<uint8_t> bad = fixtures::Dds(fixtures::Legacy(4, 4, 2), 64 + 16);
    // Cuts the payload from 80 to 76 bytes, so level 0 is complete and only the 2 x 2 level falls
    // short.
    bad.resize(bad.size() - 4);
    const std::u16string broken = Folder.Write("bad.dds", bad);
    D3DX11_IMAGE_INFO otherInfo{};
    // The PNG is 4 wide, so source information that says 5 can't describe it. Both structs are
    // reached through pointers in the table and must outlive the loop.
    otherInfo.Width = 5;
    D3DX11_IMAGE_LOAD_INFO stale;
    stale.pSrcInfo = &otherInfo;
    const struct {
        const char* Name;
        std::u16string Path;
        D3DX11_IMAGE_LOAD_INFO* Load;
        HRESULT Expected;
    } cases[] = {
        {"missing", Folder.PathOf("none.png"), nullptr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"truncated", broken, nullptr, D3DX11_ERR_INVALID_DATA},
        {"source information of another image", png, &stale, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ID3D11Resource* resource = nullptr;
        // Starts as success, the opposite of Load2D, so that a failure which isn't written to the
        // result is noticed.
        HRESULT result = S_OK;
        EXPECT_EQ(D3DX11CreateTextureFromFileW(Device, c.Path.c_str(), c.Load, nullptr, &resource,
                                               &result),
                  c.Expected);
        EXPECT_EQ(result, c.Expected);
        EXPECT_EQ(resource, nullptr);
    }
}

} // namespace

namespace {

TEST_F(TextureLoad, ManyFilesAtOnceGiveWhatEachLoadGivesAlone) {
    // Distinct files, a missing one and a broken one, on four threads under
    // budgets from one byte (one file in flight at a time) to the default.
    std::vector<std::u16string> paths;
    // Holds only the images that can be read, so its indices drift from those of paths. Small
    // images are 0 to 8 in both, but paths 9 and 10 are the missing and broken files, which puts
    // large image k at path 11 + k and pixels 9 + k.
    std::vector<std::vector<uint8_t>> pixels;
    for (int i = 0; i < 9; ++i) {
        pixels.push_back(Pixels(4 + 4 * (i % 3), 8));
        // Widths cycle through 4, 8 and 12, so files 0, 3 and 6 have the same size. Adding i makes
        // their contents differ, and a result delivered to the wrong request is detected.
        for (uint8_t& p : pixels.back())
            p = uint8_t(p + i);
        paths.push_back(Folder.Write("t" + std::to_string(i) + ".png",
                                     fixtures::Png(4 + 4 * (i % 3), 8, pixels.back())));
    }
    paths.push_back(Folder.PathOf("missing.png"));
    paths.push_back(Folder.Write("broken.png", std::vector<uint8_t>(40, 7)));
    // Large ones of several sizes: each thread reuses its last file's blocks.
    const int sizes[][2] = {{512, 512}, {256, 512}, {512, 384}, {384, 256}, {512, 512}};
    for (int i = 0; i < 5; ++i) {
        const int w = sizes[i][0], h = sizes[i][1];
        pixels.push_back(Pixels(w, h));
        // The factors run from 3 to 7, which gives the two 512 x 512 images different texels.
        for (uint8_t& p : pixels.back())
            p = uint8_t(p * (i + 3));
        paths.push_back(
            Folder.Write("large" + std::to_string(i) + ".png", fixtures::Png(w, h, pixels.back())));
    }
    for (const uint64_t budget : {uint64_t(1), uint64_t(0)}) {
        SCOPED_TRACE(budget);
        // Requests point into loads and paths, so none of these vectors may be resized between the
        // filling loop and the call.
        std::vector<D3DX11_TEXTURE_FILE_REQUEST> requests(paths.size());
        std::vector<D3DX11_IMAGE_LOAD_INFO> loads(paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            // Odd requests ask for sRGB, so neighbouring requests differ in format as well as in
            // content.
            loads[i].Format = i % 2 ? DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : DXGI_FORMAT_FROM_FILE;
            requests[i] = {paths[i].c_str(), &loads[i], nullptr, E_FAIL};
        }
        // The results are read straight afterwards, so the call has to have finished every request
        // by the time it returns.
        D3DX11CreateTexturesFromFilesW(Device, requests.data(), UINT(requests.size()), 4, budget);
        for (size_t i = 0; i < 9; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(requests[i].Result, S_OK);
            ID3D11Texture2D* texture = nullptr;
            ASSERT_EQ(requests[i].Texture->QueryInterface(IID_ID3D11Texture2D,
                                                          reinterpret_cast<void**>(&texture)),
                      S_OK);
            D3D11_TEXTURE2D_DESC desc;
            texture->GetDesc(&desc);
            EXPECT_EQ(desc.Format, loads[i].Format == DXGI_FORMAT_FROM_FILE
                                       ? DXGI_FORMAT_R8G8B8A8_UNORM
                                       : DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
            // Holds for all three widths: the longer side is 8 or 12, and both halve down to 1 in
            // four levels.
            EXPECT_EQ(desc.MipLevels, 4u);
            EXPECT_EQ(ReadSubresource(Device, Context, texture, 0), pixels[i]);
            texture->Release();
            // Two references are held at this point, the request's own and the one from
            // QueryInterface, and both must be released in each budget round.
            requests[i].Texture->Release();
        }
        for (size_t k = 0; k < 5; ++k) {
            SCOPED_TRACE(k);
            const size_t i = 11 + k;
            ASSERT_EQ(requests[i].Result, S_OK);
            const int w = sizes[k][0], h = sizes[k][1];
            ID3D11Texture2D* texture = nullptr;
            ASSERT_EQ(requests[i].Texture->QueryInterface(IID_ID3D11Texture2D,
                                                          reinterpret_cast<void**>(&texture)),
                      S_OK);
            EXPECT_EQ(ReadSubresource(Device, Context, texture, 0), pixels[9 + k]);
            // With k even the request index is odd and the texture is sRGB, yet the expected level
            // is the same plain average. The filter must therefore work on the stored bytes,
            // without converting to linear light first.
            EXPECT_EQ(ReadSubresource(Device, Context, texture, 1), Halved(pixels[9 + k], w, h));
            texture->Release();
            requests[i].Texture->Release();
        }
        // The two bad files sit in the middle of the list, so the successes checked on either side
        // show that a failure stays with its own request.
        EXPECT_EQ(requests[9].Result, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(requests[10].Result, D3DX11_ERR_INVALID_DATA);
        EXPECT_EQ(requests[9].Texture, nullptr);
        EXPECT_EQ(requests[10].Texture, nullptr);
    }
    // Without a device nothing is read.
    D3DX11_TEXTURE_FILE_REQUEST request{paths[0].c_str(), nullptr, nullptr, S_OK};
    // The path is valid and the result starts as S_OK, so E_INVALIDARG can only have been written
    // by the call itself.
    D3DX11CreateTexturesFromFilesW(nullptr, &request, 1, 0, 0);
    EXPECT_EQ(request.Result, E_INVALIDARG);
}

} // namespace
