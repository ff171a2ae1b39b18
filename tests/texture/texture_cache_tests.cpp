// The texture cache on the real device: sharing, keys, the sRGB record and
// lookup, the sRGB copies, view kinds, failures and growth.
#include "mesh/texture_cache.h"
#include "platform/d3d11/d3d11_host.h"
#include "platform/d3dx/d3dx11.h"
#include "tests/texture/gpu_fixture.h"
#include "tests/texture/image_fixtures.h"

#include <gtest/gtest.h>

namespace {

using fixtures::ReadSubresource;
using fixtures::RefCount;

class TextureCacheTest : public fixtures::GpuTest {
  protected:
    void TearDown() override {
        for (ID3D11ShaderResourceView* view : Views) view->Release();
        Cache.ReleaseAllTextures();
        fixtures::GpuTest::TearDown();
    }

    // A request whose view the fixture releases at the end.
    HRESULT Acquire(const std::u16string& path, bool srgb, ID3D11ShaderResourceView** view,
                    ID3D11Device* device = nullptr) {
        HRESULT hr =
            Cache.AcquireTextureView(Context, path.c_str(), device ? device : Device, view, srgb);
        if (SUCCEEDED(hr)) Views.push_back(*view);
        return hr;
    }

    D3D11_SHADER_RESOURCE_VIEW_DESC ViewDesc(ID3D11ShaderResourceView* view) {
        D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
        view->GetDesc(&desc);
        return desc;
    }

    ID3D11Texture2D* TextureOf(ID3D11ShaderResourceView* view) {
        ID3D11Resource* resource = nullptr;
        view->GetResource(&resource);
        ID3D11Texture2D* texture = nullptr;
        EXPECT_EQ(resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture)),
                  S_OK);
        resource->Release();
        return texture;
    }

    CTextureCache Cache;
    std::vector<ID3D11ShaderResourceView*> Views;
    fixtures::TempFolder Folder;
};

std::vector<uint8_t> Rgba(int w, int h) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 29 + 5);
    return rgba;
}

std::vector<uint8_t> Bc1File() {
    return fixtures::Dds(fixtures::LegacyFourCC("DXT1", 8, 8, 2), 8 * 5);
}
std::vector<uint8_t> R10G10B10A2File() {
    fixtures::DdsSpec s = fixtures::Legacy(4, 4);
    s.R = 0x3ff, s.G = 0xffc00, s.B = 0x3ff00000, s.A = 0xc0000000;
    return fixtures::Dds(s, 64);
}

TEST_F(TextureCacheTest, RepeatedRequestsShareOneViewAndLoadOnce) {
    const std::u16string path = Folder.Write("a.png", fixtures::Png(4, 4, Rgba(4, 4)));
    ID3D11ShaderResourceView* first = nullptr;
    ID3D11ShaderResourceView* second = nullptr;
    ASSERT_EQ(Acquire(path, false, &first), S_OK);
    const unsigned liveAfterFirst = d3d11host::LiveObjectCount();
    EXPECT_EQ(RefCount(first), 2u); // the caller and the entry
    ASSERT_EQ(Acquire(path, false, &second), S_OK);
    EXPECT_EQ(second, first);
    EXPECT_EQ(d3d11host::LiveObjectCount(), liveAfterFirst); // nothing loaded again
    EXPECT_EQ(RefCount(first), 3u);
    ASSERT_EQ(Cache.Entries().Count, 1);
    const TextureCacheEntry& e = Cache.Entries().Storage[0];
    EXPECT_EQ(std::u16string(e.SourceName), path);
    EXPECT_EQ(e.View, first);
    EXPECT_EQ(e.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    for (UINT value : {e.Width, e.Height, e.MipLevels, e.MiscFlags, e.CpuAccessFlags, e.BindFlags,
                       UINT(e.Usage)})
        EXPECT_EQ(value, D3DX11_DEFAULT);
}

TEST_F(TextureCacheTest, KeysAreTheSpellingOfThePath) {
    const std::vector<uint8_t> png = fixtures::Png(2, 2, Rgba(2, 2));
    const std::u16string plain = Folder.Write("t.png", png);
    const std::u16string upper = Folder.Write("T.png", png);
    Folder.Write("sub/x", {});
    const std::u16string dotted = Folder.PathOf("sub/../t.png");
    ID3D11ShaderResourceView* views[3] = {};
    ASSERT_EQ(Acquire(plain, false, &views[0]), S_OK);
    ASSERT_EQ(Acquire(upper, false, &views[1]), S_OK);
    ASSERT_EQ(Acquire(dotted, false, &views[2]), S_OK);
    EXPECT_NE(views[0], views[1]);
    EXPECT_NE(views[0], views[2]);
    EXPECT_NE(views[1], views[2]);
    EXPECT_EQ(Cache.Entries().Count, 3);
}

TEST_F(TextureCacheTest, TheDeviceIsNotPartOfTheKey) {
    const std::u16string path = Folder.Write("a.png", fixtures::Png(2, 2, Rgba(2, 2)));
    ID3D11Device* other = nullptr;
    ID3D11DeviceContext* otherContext = nullptr;
    fixtures::CreateDevice(&other, &otherContext);
    ASSERT_NE(other, nullptr);
    ID3D11ShaderResourceView* first = nullptr;
    ID3D11ShaderResourceView* second = nullptr;
    ASSERT_EQ(Acquire(path, false, &first), S_OK);
    ASSERT_EQ(Acquire(path, false, &second, other), S_OK);
    EXPECT_EQ(second, first);
    ID3D11Device* owner = nullptr;
    second->GetDevice(&owner);
    EXPECT_EQ(owner, Device);
    owner->Release();
    otherContext->Release();
    other->Release();
}

TEST_F(TextureCacheTest, SrgbRequestsRecordTheVariantButLookUpTheFileFormat) {
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        DXGI_FORMAT File, Srgb;
    } cases[] = {
        {"bc1.dds", Bc1File(), DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_UNORM_SRGB},
        {"rgba.png", fixtures::Png(4, 4, Rgba(4, 4)), DXGI_FORMAT_R8G8B8A8_UNORM,
         DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Cache.ReleaseAllTextures();
        const std::u16string path = Folder.Write(c.Name, c.Bytes);
        // Two sRGB requests: the second misses, loads again and adds an entry.
        ID3D11ShaderResourceView* a = nullptr;
        ID3D11ShaderResourceView* b = nullptr;
        ASSERT_EQ(Acquire(path, true, &a), S_OK);
        ASSERT_EQ(Acquire(path, true, &b), S_OK);
        EXPECT_NE(a, b);
        ASSERT_EQ(Cache.Entries().Count, 2);
        EXPECT_EQ(Cache.Entries().Storage[0].Format, c.Srgb);
        EXPECT_EQ(Cache.Entries().Storage[1].Format, c.Srgb);
        EXPECT_EQ(ViewDesc(a).Format, c.Srgb);

        // A plain request first is then hit by an sRGB request, which gets
        // the plain view.
        Cache.ReleaseAllTextures();
        ID3D11ShaderResourceView* plain = nullptr;
        ID3D11ShaderResourceView* hit = nullptr;
        ASSERT_EQ(Acquire(path, false, &plain), S_OK);
        ASSERT_EQ(Acquire(path, true, &hit), S_OK);
        EXPECT_EQ(hit, plain);
        EXPECT_EQ(ViewDesc(hit).Format, c.File);
        EXPECT_EQ(Cache.Entries().Count, 1);
    }
}

TEST_F(TextureCacheTest, FormatsWithoutAnSrgbVariantAreSharedEitherWay) {
    const std::u16string path = Folder.Write("a.dds", R10G10B10A2File());
    ID3D11ShaderResourceView* srgb1 = nullptr;
    ID3D11ShaderResourceView* srgb2 = nullptr;
    ID3D11ShaderResourceView* plain = nullptr;
    ASSERT_EQ(Acquire(path, true, &srgb1), S_OK);
    ASSERT_EQ(Acquire(path, true, &srgb2), S_OK);
    ASSERT_EQ(Acquire(path, false, &plain), S_OK);
    EXPECT_EQ(srgb2, srgb1);
    EXPECT_EQ(plain, srgb1);
    EXPECT_EQ(Cache.Entries().Count, 1);
    EXPECT_EQ(ViewDesc(srgb1).Format, DXGI_FORMAT_R10G10B10A2_UNORM);
}

TEST_F(TextureCacheTest, SrgbViewsSitOnCopiesOfTheSameTexels) {
    // R8G8B8A8 with three file levels, and BC1 with two.
    const std::vector<uint8_t> rgbaFile = fixtures::Dds(fixtures::Legacy(4, 4, 3), 64 + 16 + 4);
    const std::vector<uint8_t> bc1File = Bc1File();
    const struct {
        const char* Name;
        const std::vector<uint8_t>& Bytes;
        DXGI_FORMAT Srgb;
        UINT Mips;
        size_t PayloadBytes;
    } cases[] = {{"rgba.dds", rgbaFile, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 3, 84},
                 {"bc1.dds", bc1File, DXGI_FORMAT_BC1_UNORM_SRGB, 2, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ID3D11ShaderResourceView* view = nullptr;
        ASSERT_EQ(Acquire(Folder.Write(c.Name, c.Bytes), true, &view), S_OK);
        const D3D11_SHADER_RESOURCE_VIEW_DESC vd = ViewDesc(view);
        EXPECT_EQ(vd.Format, c.Srgb);
        EXPECT_EQ(vd.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2D);
        EXPECT_EQ(vd.Texture2D.MostDetailedMip, 0u);
        EXPECT_EQ(vd.Texture2D.MipLevels, c.Mips);
        ID3D11Texture2D* texture = TextureOf(view);
        D3D11_TEXTURE2D_DESC desc;
        texture->GetDesc(&desc);
        EXPECT_EQ(desc.Format, c.Srgb);
        EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
        EXPECT_EQ(desc.BindFlags, UINT(D3D11_BIND_SHADER_RESOURCE));
        EXPECT_EQ(desc.CPUAccessFlags, 0u);
        EXPECT_EQ(desc.MipLevels, c.Mips);
        std::vector<uint8_t> texels;
        for (UINT m = 0; m < c.Mips; ++m) {
            const std::vector<uint8_t> level = ReadSubresource(Device, Context, texture, m);
            texels.insert(texels.end(), level.begin(), level.end());
        }
        const std::vector<uint8_t> payload(c.Bytes.end() - long(c.PayloadBytes), c.Bytes.end());
        EXPECT_EQ(texels, payload);
        texture->Release();
    }
}

TEST_F(TextureCacheTest, Bgra8KeepsItsOwnFormatUnderAnSrgbRequest) {
    fixtures::DdsSpec s = fixtures::Legacy(4, 4);
    s.R = 0xff0000, s.B = 0xff;
    const std::vector<uint8_t> bytes = fixtures::Dds(s, 64);
    ID3D11ShaderResourceView* view = nullptr;
    ASSERT_EQ(Acquire(Folder.Write("bgra.dds", bytes), true, &view), S_OK);
    EXPECT_EQ(ViewDesc(view).Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(Cache.Entries().Storage[0].Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    ID3D11Texture2D* texture = TextureOf(view);
    EXPECT_EQ(ReadSubresource(Device, Context, texture, 0),
              std::vector<uint8_t>(bytes.end() - 64, bytes.end()));
    texture->Release();
}

TEST_F(TextureCacheTest, CubesGetCubeViewsAndArraysPlainOnes) {
    const std::u16string cube = Folder.Write(
        "cube.dds", fixtures::Dds(fixtures::Dx10(DXGI_FORMAT_R8G8B8A8_UNORM, 2, 2, 1, 1,
                                                 D3D11_RESOURCE_MISC_TEXTURECUBE),
                                  16 * 6));
    const std::u16string array = Folder.Write(
        "array.dds", fixtures::Dds(fixtures::Dx10(DXGI_FORMAT_R8G8B8A8_UNORM, 2, 2, 2, 3), 20 * 3));
    for (bool srgb : {false, true}) {
        SCOPED_TRACE(srgb ? "sRGB" : "plain");
        Cache.ReleaseAllTextures();
        ID3D11ShaderResourceView* cubeView = nullptr;
        ID3D11ShaderResourceView* arrayView = nullptr;
        ASSERT_EQ(Acquire(cube, srgb, &cubeView), S_OK);
        ASSERT_EQ(Acquire(array, srgb, &arrayView), S_OK);
        EXPECT_EQ(ViewDesc(cubeView).ViewDimension, D3D11_SRV_DIMENSION_TEXTURECUBE);
        EXPECT_EQ(ViewDesc(cubeView).TextureCube.MipLevels, 1u);
        EXPECT_EQ(ViewDesc(arrayView).ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2D);
        EXPECT_EQ(ViewDesc(arrayView).Texture2D.MipLevels, 2u);
    }
}

TEST_F(TextureCacheTest, AMissingFileIsRetriedOnceItExists) {
    const std::u16string path = Folder.PathOf("late.png");
    ID3D11ShaderResourceView* sentinel = reinterpret_cast<ID3D11ShaderResourceView*>(0x1234);
    ID3D11ShaderResourceView* view = sentinel;
    EXPECT_EQ(Acquire(path, false, &view), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(view, sentinel);
    EXPECT_EQ(Cache.Entries().Count, 0);
    Folder.Write("late.png", fixtures::Png(2, 2, Rgba(2, 2)));
    ASSERT_EQ(Acquire(path, false, &view), S_OK);
    EXPECT_NE(view, sentinel);
    EXPECT_EQ(Cache.Entries().Count, 1);
}

TEST_F(TextureCacheTest, FailedRequestsStoreNothingAndLeakNothing) {
    std::vector<uint8_t> truncated = Bc1File();
    truncated.pop_back();
    const std::u16string broken = Folder.Write("broken.dds", truncated);
    const std::u16string good = Folder.Write("good.png", fixtures::Png(2, 2, Rgba(2, 2)));
    ID3D11ShaderResourceView* sentinel = reinterpret_cast<ID3D11ShaderResourceView*>(0x1234);
    ID3D11ShaderResourceView* view = sentinel;
    EXPECT_EQ(Acquire(broken, false, &view), D3DX11_ERR_INVALID_DATA);
    EXPECT_EQ(view, sentinel);
    // The sRGB copy needs the context: without one the conversion fails and
    // the texture it loaded is released again.
    EXPECT_EQ(Cache.AcquireTextureView(nullptr, good.c_str(), Device, &view, true), E_INVALIDARG);
    EXPECT_EQ(view, sentinel);
    EXPECT_EQ(Cache.Entries().Count, 0);
    // Only the device and its context are alive.
    EXPECT_EQ(d3d11host::LiveObjectCount(), 2u) << d3d11host::LiveObjectReport();
}

TEST_F(TextureCacheTest, TheSeventeenthEntryGrowsTheStorageTo32) {
    const std::vector<uint8_t> png = fixtures::Png(1, 1, Rgba(1, 1));
    for (int i = 0; i < 17; ++i) {
        ID3D11ShaderResourceView* view = nullptr;
        ASSERT_EQ(Acquire(Folder.Write("t" + std::to_string(i) + ".png", png), false, &view), S_OK);
        EXPECT_EQ(Cache.Entries().Count, i + 1);
        EXPECT_EQ(Cache.Entries().Capacity, i < 16 ? 16 : 32);
    }
    // Entries stay in insertion order.
    for (int i = 0; i < 17; ++i) EXPECT_EQ(Cache.Entries().Storage[i].View, Views[i]);
    Cache.ReleaseAllTextures();
    EXPECT_EQ(Cache.Entries().Storage, nullptr);
    EXPECT_EQ(Cache.Entries().Count, 0);
    EXPECT_EQ(Cache.Entries().Capacity, 0);
    EXPECT_EQ(RefCount(Views[0]), 1u); // only the caller's reference is left
}

TEST(TextureCacheInstance, OneCacheForTheProcess) {
    CTextureCache& a = GetTextureCache();
    CTextureCache& b = GetTextureCache();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(a.Entries().Count, 0);
}

} // namespace
