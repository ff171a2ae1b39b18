// The texture cache on the real device: sharing, keys, the sRGB record and
// lookup, the sRGB texels, view kinds, failures, batches and growth.
#include "mesh/texture_cache.h"
#include "platform/d3d11/d3d11_host.h"
#include "platform/d3dx/d3dx11.h"
#include "platform/d3dx/image_data.h"
#include "tests/texture/gpu_fixture.h"
#include "tests/texture/image_fixtures.h"

#include <gtest/gtest.h>

namespace {

using fixtures::ReadSubresource;
using fixtures::RefCount;

// Gives each test an empty cache of its own and keeps the books on the references its requests
// hand out, so that a test can compare views and counts without releasing anything itself.
class TextureCacheTest : public fixtures::GpuTest {
  protected:
    // The callers' references go first, then the cache's, and the base class comes last because
    // Device and Context belong to it.
    void TearDown() override {
        for (ID3D11ShaderResourceView* view : Views)
            view->Release();
        Cache.ReleaseAllTextures();
        fixtures::GpuTest::TearDown();
    }

    // A request whose view the fixture releases at the end.
    HRESULT Acquire(const std::u16string& path, bool srgb, ID3D11ShaderResourceView** view,
                    ID3D11Device* device = nullptr) {
        // A null device stands for the fixture's own. The context is the fixture's in either case,
        // even when a test passes another device.
        HRESULT hr =
            Cache.AcquireTextureView(Context, path.c_str(), device ? device : Device, view, srgb);
        // A failed request leaves the caller's pointer as it was, which may be null or a made-up
        // sentinel. Storing it would make TearDown call Release on it.
        if (SUCCEEDED(hr)) Views.push_back(*view);
        return hr;
    }

    D3D11_SHADER_RESOURCE_VIEW_DESC ViewDesc(ID3D11ShaderResourceView* view) {
        D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
        view->GetDesc(&desc);
        return desc;
    }

    // GetResource and QueryInterface each add a reference. The one on the resource is given back
    // here; the one on the texture passes to the caller, who must release it.
    ID3D11Texture2D* TextureOf(ID3D11ShaderResourceView* view) {
        ID3D11Resource* resource = nullptr;
        view->GetResource(&resource);
        ID3D11Texture2D* texture = nullptr;
        EXPECT_EQ(resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture)),
                  S_OK);
        resource->Release();
        return texture;
    }

    // A cache separate from the one GetTextureCache returns, so that entry counts and indices
    // start at zero in each test.
    CTextureCache Cache;
    // One element per reference, not per view: two requests that share a view put it here twice,
    // and TearDown releases it twice.
    std::vector<ID3D11ShaderResourceView*> Views;
    fixtures::TempFolder Folder;
};

// A byte pattern that starts 5, 34, 63, 92 and, since 29 is odd, repeats only after 256 bytes.
// Neighbouring channels and texels differ, so shifted or swapped data would not compare equal.
std::vector<uint8_t> Rgba(int w, int h) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = uint8_t(i * 29 + 5);
    return rgba;
}

// BC1 packs 4 x 4 texels into 8 bytes. The 8 x 8 level takes four blocks and the 4 x 4 level one,
// hence 8 * 5 = 40 bytes.
std::vector<uint8_t> Bc1File() {
    return fixtures::Dds(fixtures::LegacyFourCC("DXT1", 8, 8, 2), 8 * 5);
}
// Masks for ten bits each of red, green and blue from the low end up, and two bits of alpha on
// top. 4 x 4 texels of four bytes make the 64. The format serves as the one without an sRGB
// variant.
std::vector<uint8_t> R10G10B10A2File() {
    fixtures::DdsFields s = fixtures::Legacy(4, 4);
    s.R = 0x3ff, s.G = 0xffc00, s.B = 0x3ff00000, s.A = 0xc0000000;
    return fixtures::Dds(s, 64);
}

TEST_F(TextureCacheTest, RepeatedRequestsShareOneViewAndLoadOnce) {
    const std::u16string path = Folder.Write("a.png", fixtures::Png(4, 4, Rgba(4, 4)));
    ID3D11ShaderResourceView* first = nullptr;
    ID3D11ShaderResourceView* second = nullptr;
    ASSERT_EQ(Acquire(path, false, &first), S_OK);
    // Taken after the first load, so that any texture or view made by the second request would
    // raise the count.
    const unsigned liveAfterFirst = d3d11host::LiveObjectCount();
    EXPECT_EQ(RefCount(first), 2u); // the caller and the entry
    ASSERT_EQ(Acquire(path, false, &second), S_OK);
    EXPECT_EQ(second, first);
    EXPECT_EQ(d3d11host::LiveObjectCount(), liveAfterFirst); // nothing loaded again
    // The second request added a reference of its own: two callers and the entry.
    EXPECT_EQ(RefCount(first), 3u);
    ASSERT_EQ(Cache.Entries().Count, 1);
    const TextureCacheEntry& e = Cache.Entries().Storage[0];
    EXPECT_EQ(std::u16string(e.SourceName), path);
    EXPECT_EQ(e.View, first);
    EXPECT_EQ(e.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    // Apart from the format, the entry holds the D3DX11_DEFAULT marker and not the real values:
    // Width is not 4 here, although the image is 4 x 4.
    for (UINT value : {e.Width, e.Height, e.MipLevels, e.MiscFlags, e.CpuAccessFlags, e.BindFlags,
                       UINT(e.Usage)})
        EXPECT_EQ(value, D3DX11_DEFAULT);
}

// The cache compares paths as text. Two spellings of one file are therefore loaded twice and get
// separate entries.
TEST_F(TextureCacheTest, KeysAreTheSpellingOfThePath) {
    const std::vector<uint8_t> png = fixtures::Png(2, 2, Rgba(2, 2));
    const std::u16string plain = Folder.Write("t.png", png);
    const std::u16string upper = Folder.Write("T.png", png);
    // Puts a folder named sub in place, so that the path through sub/.. can be opened.
    Folder.Write("sub/x", {});
    const std::u16string dotted = Folder.PathOf("sub/../t.png");
    ID3D11ShaderResourceView* views[3] = {};
    ASSERT_EQ(Acquire(plain, false, &views[0]), S_OK);
    ASSERT_EQ(Acquire(upper, false, &views[1]), S_OK);
    ASSERT_EQ(Acquire(dotted, false, &views[2]), S_OK);
    EXPECT_NE(views[0], views[1]);
    // Both paths lead to the same t.png, yet they do not share a view.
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
    // The path is already stored, so the second device is not used and the caller gets a view that
    // belongs to the first one.
    ASSERT_EQ(Acquire(path, false, &second, other), S_OK);
    EXPECT_EQ(second, first);
    ID3D11Device* owner = nullptr;
    // GetDevice adds a reference to the device it returns, which is why owner is released below.
    second->GetDevice(&owner);
    EXPECT_EQ(owner, Device);
    owner->Release();
    // Nothing in the cache was made on the second device, so it can go before TearDown.
    otherContext->Release();
    other->Release();
}

// The entry's Format tells the two kinds apart. A plain request passes over an entry recorded
// under the sRGB format, while an sRGB request takes the first entry with its path. Which view an
// sRGB request gets therefore depends on the order of the requests.
TEST_F(TextureCacheTest, SrgbRequestsRecordTheVariantAndShareIt) {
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
        // Each case begins with no entries, so indices 0 and 1 below are its own. Views still
        // holds the references from the case before, so a new view cannot turn up at an old
        // address and pass for a shared one.
        Cache.ReleaseAllTextures();
        const std::u16string path = Folder.Write(c.Name, c.Bytes);
        // Two sRGB requests share the sRGB texture; a plain request
        // after them never gets the sRGB view.
        ID3D11ShaderResourceView* a = nullptr;
        ID3D11ShaderResourceView* b = nullptr;
        ID3D11ShaderResourceView* later = nullptr;
        // The counter is a running total, so only differences mean anything. The repeat must add
        // nothing to what the first request decoded.
        const unsigned decodes = d3dximage::DecodedImageCount();
        ASSERT_EQ(Acquire(path, true, &a), S_OK);
        const unsigned firstDecodes = d3dximage::DecodedImageCount() - decodes;
        ASSERT_EQ(Acquire(path, true, &b), S_OK);
        EXPECT_EQ(a, b);
        EXPECT_EQ(d3dximage::DecodedImageCount() - decodes, firstDecodes);
        // Callers a and b, and the entry.
        EXPECT_EQ(RefCount(a), 3u);
        ASSERT_EQ(Acquire(path, false, &later), S_OK);
        EXPECT_NE(later, a);
        EXPECT_EQ(ViewDesc(later).Format, c.File);
        ASSERT_EQ(Cache.Entries().Count, 2);
        // Entries are stored in the order of their loads: the sRGB request came first, the plain
        // one second.
        EXPECT_EQ(Cache.Entries().Storage[0].Format, c.Srgb);
        EXPECT_EQ(Cache.Entries().Storage[1].Format, c.File);
        EXPECT_EQ(ViewDesc(a).Format, c.Srgb);
        // With both stored, an sRGB request still gets the first: the sRGB one.
        ID3D11ShaderResourceView* third = nullptr;
        ASSERT_EQ(Acquire(path, true, &third), S_OK);
        EXPECT_EQ(third, a);

        // A plain request first is then hit by an sRGB request, which gets
        // the plain view.
        Cache.ReleaseAllTextures();
        ID3D11ShaderResourceView* plain = nullptr;
        ID3D11ShaderResourceView* hit = nullptr;
        ASSERT_EQ(Acquire(path, false, &plain), S_OK);
        ASSERT_EQ(Acquire(path, true, &hit), S_OK);
        // Had the lookup insisted on an sRGB entry, there would be a second load here and two
        // entries at the end.
        EXPECT_EQ(hit, plain);
        EXPECT_EQ(ViewDesc(hit).Format, c.File);
        EXPECT_EQ(Cache.Entries().Count, 1);
    }
}

// With no sRGB variant to switch to, the sRGB request loads and records the file's own format. A
// later plain request has no reason to pass over that entry, so all three requests share it.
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

// Loading under the sRGB label changes the format and not the bytes. Each level is read back and
// compared with the file, to show that no colour conversion or recompression took place.
TEST_F(TextureCacheTest, SrgbViewsSitOnTheSameTexels) {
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
    // The payload of the first file is 64 + 16 + 4 = 84 bytes for levels of 4 x 4, 2 x 2 and 1 x 1
    // texels. That of the second is 32 + 8 = 40 bytes for its five blocks.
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
        // The texture itself carries the sRGB format; it is not a plain texture seen through an
        // sRGB view.
        EXPECT_EQ(desc.Format, c.Srgb);
        EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
        EXPECT_EQ(desc.BindFlags, UINT(D3D11_BIND_SHADER_RESOURCE));
        EXPECT_EQ(desc.CPUAccessFlags, 0u);
        EXPECT_EQ(desc.MipLevels, c.Mips);
        // A DDS file stores a single image's levels one after another from the largest down, so
        // the levels joined in mip order must equal the file's payload.
        std::vector<uint8_t> texels;
        for (UINT m = 0; m < c.Mips; ++m) {
            const std::vector<uint8_t> level = ReadSubresource(Device, Context, texture, m);
            texels.insert(texels.end(), level.begin(), level.end());
        }
        // Counted back from the end of the file, so the length of the header need not be known.
        const std::vector<uint8_t> payload(c.Bytes.end() - long(c.PayloadBytes), c.Bytes.end());
        EXPECT_EQ(texels, payload);
        // Gives back the reference that TextureOf handed over.
        texture->Release();
    }
}

TEST_F(TextureCacheTest, Bgra8KeepsItsOwnFormatUnderAnSrgbRequest) {
    fixtures::DdsFields s = fixtures::Legacy(4, 4);
    // Moves red to the third byte and blue to the first, which makes the file B8G8R8A8. Green and
    // alpha keep the masks Legacy sets.
    s.R = 0xff0000, s.B = 0xff;
    const std::vector<uint8_t> bytes = fixtures::Dds(s, 64);
    ID3D11ShaderResourceView* view = nullptr;
    ASSERT_EQ(Acquire(Folder.Write("bgra.dds", bytes), true, &view), S_OK);
    // DXGI has an sRGB variant of this format too, but the request does not switch to it: the view
    // and the entry both stay with the plain format.
    EXPECT_EQ(ViewDesc(view).Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(Cache.Entries().Storage[0].Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    ID3D11Texture2D* texture = TextureOf(view);
    EXPECT_EQ(ReadSubresource(Device, Context, texture, 0),
              std::vector<uint8_t>(bytes.end() - 64, bytes.end()));
    texture->Release();
}

TEST_F(TextureCacheTest, CubesGetCubeViewsAndArraysPlainOnes) {
    // Six faces of 2 x 2 texels, 16 bytes each.
    const std::u16string cube =
        Folder.Write("cube.dds", fixtures::Dds(fixtures::Dx10(DXGI_FORMAT_R8G8B8A8_UNORM, 2, 2, 1,
                                                              1, D3D11_RESOURCE_MISC_TEXTURECUBE),
                                               16 * 6));
    // Three slices with two levels each: 16 + 4 = 20 bytes per slice.
    const std::u16string array = Folder.Write(
        "array.dds", fixtures::Dds(fixtures::Dx10(DXGI_FORMAT_R8G8B8A8_UNORM, 2, 2, 2, 3), 20 * 3));
    for (bool srgb : {false, true}) {
        SCOPED_TRACE(srgb ? "sRGB" : "plain");
        // Otherwise the sRGB pass would be served the plain views of the first pass and would load
        // nothing.
        Cache.ReleaseAllTextures();
        ID3D11ShaderResourceView* cubeView = nullptr;
        ID3D11ShaderResourceView* arrayView = nullptr;
        ASSERT_EQ(Acquire(cube, srgb, &cubeView), S_OK);
        ASSERT_EQ(Acquire(array, srgb, &arrayView), S_OK);
        EXPECT_EQ(ViewDesc(cubeView).ViewDimension, D3D11_SRV_DIMENSION_TEXTURECUBE);
        EXPECT_EQ(ViewDesc(cubeView).TextureCube.MipLevels, 1u);
        // Three slices, yet not a TEXTURE2DARRAY view: the array gets the same kind of view as a
        // single image, with both of its levels.
        EXPECT_EQ(ViewDesc(arrayView).ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2D);
        EXPECT_EQ(ViewDesc(arrayView).Texture2D.MipLevels, 2u);
    }
}

TEST_F(TextureCacheTest, LinesAndVolumesGetViewsOfTheirOwnKind) {
    // The line has levels of 8 and 4 texels, 48 bytes in all. The volume is 4 x 4 x 2 texels, 128
    // bytes.
    fixtures::DdsFields line = fixtures::Dx10(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 1, 2);
    line.Dimension = D3D11_RESOURCE_DIMENSION_TEXTURE1D;
    fixtures::DdsFields volume = fixtures::Dx10(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1);
    volume.Dimension = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
    volume.Depth = 2;
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        D3D11_SRV_DIMENSION Dimension;
        UINT Mips;
    } cases[] = {{"line.dds", fixtures::Dds(line, 48), D3D11_SRV_DIMENSION_TEXTURE1D, 2},
                 {"volume.dds", fixtures::Dds(volume, 128), D3D11_SRV_DIMENSION_TEXTURE3D, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::u16string path = Folder.Write(c.Name, c.Bytes);
        ID3D11ShaderResourceView* plain = nullptr;
        ID3D11ShaderResourceView* srgb = nullptr;
        ASSERT_EQ(Acquire(path, false, &plain), S_OK);
        Cache.ReleaseAllTextures(); // so that the sRGB request loads
        ASSERT_EQ(Acquire(path, true, &srgb), S_OK);
        EXPECT_EQ(ViewDesc(plain).ViewDimension, c.Dimension);
        EXPECT_EQ(ViewDesc(plain).Format, DXGI_FORMAT_R8G8B8A8_UNORM);
        // Also right for the volume: the view description is a union, and its 1D and 3D members
        // both keep MipLevels in the same place.
        EXPECT_EQ(ViewDesc(plain).Texture1D.MipLevels, c.Mips);
        // The sRGB view sits on a texture of the sRGB format.
        EXPECT_EQ(ViewDesc(srgb).ViewDimension, c.Dimension);
        EXPECT_EQ(ViewDesc(srgb).Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
        ID3D11Resource* resource = nullptr;
        srgb->GetResource(&resource);
        // Read from the texture and not the view, which takes a separate interface for each kind
        // of resource.
        DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
        if (c.Dimension == D3D11_SRV_DIMENSION_TEXTURE1D) {
            ID3D11Texture1D* texture = nullptr;
            ASSERT_EQ(
                resource->QueryInterface(IID_ID3D11Texture1D, reinterpret_cast<void**>(&texture)),
                S_OK);
            D3D11_TEXTURE1D_DESC desc;
            texture->GetDesc(&desc);
            format = desc.Format;
            texture->Release();
        } else {
            ID3D11Texture3D* texture = nullptr;
            ASSERT_EQ(
                resource->QueryInterface(IID_ID3D11Texture3D, reinterpret_cast<void**>(&texture)),
                S_OK);
            D3D11_TEXTURE3D_DESC desc;
            texture->GetDesc(&desc);
            format = desc.Format;
            texture->Release();
        }
        // The reference from GetResource, separate from the one QueryInterface added for the
        // texture.
        resource->Release();
        EXPECT_EQ(format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    }
}

TEST_F(TextureCacheTest, AMissingFileIsRetriedOnceItExists) {
    const std::u16string path = Folder.PathOf("late.png");
    // A value no real view has and that is never dereferenced. It shows whether a failed request
    // writes to the caller's pointer.
    ID3D11ShaderResourceView* sentinel = reinterpret_cast<ID3D11ShaderResourceView*>(0x1234);
    ID3D11ShaderResourceView* view = sentinel;
    EXPECT_EQ(Acquire(path, false, &view), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(view, sentinel);
    // A failure leaves no entry behind. One that was remembered would answer the second request
    // too, and the file would not be looked for again.
    EXPECT_EQ(Cache.Entries().Count, 0);
    Folder.Write("late.png", fixtures::Png(2, 2, Rgba(2, 2)));
    ASSERT_EQ(Acquire(path, false, &view), S_OK);
    EXPECT_NE(view, sentinel);
    EXPECT_EQ(Cache.Entries().Count, 1);
}

TEST_F(TextureCacheTest, FailedRequestsStoreNothingAndLeakNothing) {
    std::vector<uint8_t> truncated = Bc1File();
    // One byte short: the header still describes 40 bytes of blocks, and the file holds 39.
    truncated.pop_back();
    const std::u16string broken = Folder.Write("broken.dds", truncated);
    const std::u16string good = Folder.Write("good.png", fixtures::Png(2, 2, Rgba(2, 2)));
    ID3D11ShaderResourceView* sentinel = reinterpret_cast<ID3D11ShaderResourceView*>(0x1234);
    ID3D11ShaderResourceView* view = sentinel;
    EXPECT_EQ(Acquire(broken, false, &view), D3DX11_ERR_INVALID_DATA);
    // A missing path or device is refused with an error code, even when the other arguments are
    // good. These calls bypass Acquire, which replaces a null device with the fixture's.
    EXPECT_EQ(Cache.AcquireTextureView(Context, nullptr, Device, &view, false), E_INVALIDARG);
    EXPECT_EQ(Cache.AcquireTextureView(Context, good.c_str(), nullptr, &view, false), E_INVALIDARG);
    EXPECT_EQ(view, sentinel);
    EXPECT_EQ(Cache.Entries().Count, 0);
    // Only the device and its context are alive.
    EXPECT_EQ(d3d11host::LiveObjectCount(), 2u) << d3d11host::LiveObjectReport();
    // An sRGB texture is loaded as such, not copied: no context is needed.
    ASSERT_EQ(Cache.AcquireTextureView(nullptr, good.c_str(), Device, &view, true), S_OK);
    // The call did not go through Acquire, so its reference is handed to the fixture by hand.
    Views.push_back(view);
    EXPECT_EQ(ViewDesc(view).Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
}

// A device that forwards to the real one but fails chosen texture creations,
// and counts them.
class FailingDevice : public ID3D11Device {
  public:
    // Takes no reference: the real device must outlive this object.
    explicit FailingDevice(ID3D11Device* real) : real_(real) {}
    // Fail the creation of a 2D texture with this usage and with or without
    // initial data; E_OUTOFMEMORY is the failure passed up.
    void FailTexture2D(D3D11_USAGE usage, bool withData) {
        // Stays armed once set: each later 2D creation that matches both conditions fails, not
        // just the next one.
        failUsage_ = usage;
        failWithData_ = withData;
        armed_ = true;
    }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        // Answers for the device itself, so that code asking for ID3D11Device again does not get
        // the real one and slip past the failures. Other interfaces come from the real device.
        if (riid == IID_ID3D11Device || riid == IID_IUnknown) {
            *object = this;
            return S_OK;
        }
        return real_->QueryInterface(riid, object);
    }
    // The object lives on the stack and is not counted. The fixed results never reach zero, so no
    // caller takes a release for the last one.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateBuffer(const D3D11_BUFFER_DESC* d, const D3D11_SUBRESOURCE_DATA* i,
                         ID3D11Buffer** b) override {
        return real_->CreateBuffer(d, i, b);
    }
    HRESULT CreateTexture1D(const D3D11_TEXTURE1D_DESC* d, const D3D11_SUBRESOURCE_DATA* i,
                            ID3D11Texture1D** t) override {
        return real_->CreateTexture1D(d, i, t);
    }
    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* d, const D3D11_SUBRESOURCE_DATA* i,
                            ID3D11Texture2D** t) override {
        // Counted before the check, so creations includes the attempts that are made to fail.
        ++creations;
        // Both must match: the usage, and whether initial data was passed. Anything else goes
        // through to the real device.
        if (armed_ && d->Usage == failUsage_ && (i != nullptr) == failWithData_) {
            ++failures;
            return E_OUTOFMEMORY;
        }
        return real_->CreateTexture2D(d, i, t);
    }
    HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* d, const D3D11_SUBRESOURCE_DATA* i,
                            ID3D11Texture3D** t) override {
        return real_->CreateTexture3D(d, i, t);
    }
    HRESULT CreateShaderResourceView(ID3D11Resource* r, const D3D11_SHADER_RESOURCE_VIEW_DESC* d,
                                     ID3D11ShaderResourceView** v) override {
        return real_->CreateShaderResourceView(r, d, v);
    }
    HRESULT CreateUnorderedAccessView(ID3D11Resource* r, const D3D11_UNORDERED_ACCESS_VIEW_DESC* d,
                                      ID3D11UnorderedAccessView** v) override {
        return real_->CreateUnorderedAccessView(r, d, v);
    }
    HRESULT CreateRenderTargetView(ID3D11Resource* r, const D3D11_RENDER_TARGET_VIEW_DESC* d,
                                   ID3D11RenderTargetView** v) override {
        return real_->CreateRenderTargetView(r, d, v);
    }
    HRESULT CreateDepthStencilView(ID3D11Resource* r, const D3D11_DEPTH_STENCIL_VIEW_DESC* d,
                                   ID3D11DepthStencilView** v) override {
        return real_->CreateDepthStencilView(r, d, v);
    }
    HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* e, UINT n, const void* c, SIZE_T l,
                              ID3D11InputLayout** o) override {
        return real_->CreateInputLayout(e, n, c, l, o);
    }
    HRESULT CreateVertexShader(const void* c, SIZE_T l, ID3D11ClassLinkage* k,
                               ID3D11VertexShader** o) override {
        return real_->CreateVertexShader(c, l, k, o);
    }
    HRESULT CreatePixelShader(const void* c, SIZE_T l, ID3D11ClassLinkage* k,
                              ID3D11PixelShader** o) override {
        return real_->CreatePixelShader(c, l, k, o);
    }
    HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* d,
                                  ID3D11RasterizerState** o) override {
        return real_->CreateRasterizerState(d, o);
    }
    HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* d,
                                    ID3D11DepthStencilState** o) override {
        return real_->CreateDepthStencilState(d, o);
    }
    HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT count, UINT* levels) override {
        return real_->CheckMultisampleQualityLevels(format, count, levels);
    }
    D3D_FEATURE_LEVEL GetFeatureLevel() override { return real_->GetFeatureLevel(); }
    void GetImmediateContext(ID3D11DeviceContext** c) override { real_->GetImmediateContext(c); }

    int failures = 0;
    int creations = 0;

  private:
    ID3D11Device* real_;
    D3D11_USAGE failUsage_ = D3D11_USAGE_DEFAULT;
    bool failWithData_ = false;
    // Until FailTexture2D is called the device forwards every creation, and then serves just to
    // count.
    bool armed_ = false;
};

TEST_F(TextureCacheTest, AnSrgbRequestMakesOneTextureAndAFailureStoresNothing) {
    const std::u16string path = Folder.Write("a.png", fixtures::Png(4, 4, Rgba(4, 4)));
    {
        // One texture, made with its texels under the sRGB label: no
        // staging copies.
        FailingDevice device(Device);
        ID3D11ShaderResourceView* view = nullptr;
        ASSERT_EQ(Cache.AcquireTextureView(Context, path.c_str(), &device, &view, true), S_OK);
        Views.push_back(view);
        EXPECT_EQ(device.creations, 1);
        // Without this the request below would find the entry and never reach the failing device.
        Cache.ReleaseAllTextures();
    }
    FailingDevice device(Device);
    // Default usage with initial data is how the load creates its texture, so this hits the single
    // creation counted above.
    device.FailTexture2D(D3D11_USAGE_DEFAULT, true);
    ID3D11ShaderResourceView* sentinel = reinterpret_cast<ID3D11ShaderResourceView*>(0x1234);
    ID3D11ShaderResourceView* view = sentinel;
    EXPECT_EQ(Cache.AcquireTextureView(Context, path.c_str(), &device, &view, true), E_OUTOFMEMORY);
    // The failure is passed up after one attempt, with no second try in another way.
    EXPECT_EQ(device.failures, 1);
    EXPECT_EQ(view, sentinel);
    EXPECT_EQ(Cache.Entries().Count, 0);
    // The same request through the real device then works.
    ASSERT_EQ(Acquire(path, true, &view), S_OK);
    EXPECT_EQ(Cache.Entries().Count, 1);
}

// The cache's own requests drive the growth here, so moving to larger storage must carry the
// sixteen stored entries over unharmed.
TEST_F(TextureCacheTest, TheSeventeenthEntryGrowsTheStorageTo32) {
    const std::vector<uint8_t> png = fixtures::Png(1, 1, Rgba(1, 1));
    for (int i = 0; i < 17; ++i) {
        ID3D11ShaderResourceView* view = nullptr;
        // Each file has its own name and so its own entry. Acquire appends to Views in the same
        // order, which is what the comparison by index below relies on.
        ASSERT_EQ(Acquire(Folder.Write("t" + std::to_string(i) + ".png", png), false, &view), S_OK);
        EXPECT_EQ(Cache.Entries().Count, i + 1);
        EXPECT_EQ(Cache.Entries().Capacity, i < 16 ? 16 : 32);
    }
    // Entries stay in insertion order.
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(Cache.Entries().Storage[i].View, Views[i]);
    Cache.ReleaseAllTextures();
    EXPECT_EQ(Cache.Entries().Storage, nullptr);
    EXPECT_EQ(Cache.Entries().Count, 0);
    EXPECT_EQ(Cache.Entries().Capacity, 0);
    // Dropping the entries does not take a view away from a caller who still holds it.
    EXPECT_EQ(RefCount(Views[0]), 1u); // only the caller's reference is left
}

TEST_F(TextureCacheTest, ABatchGivesWhatTheSameRequestsOneByOneGive) {
    // Repeats, an sRGB and a plain request of one file, a missing file and
    // distinct files, first one by one, then as one batch.
    const std::vector<uint8_t> png = fixtures::Png(4, 4, Rgba(4, 4));
    const std::u16string a = Folder.Write("a.png", png), b = Folder.Write("b.png", png),
                         c = Folder.Write("c.dds", R10G10B10A2File()),
                         missing = Folder.PathOf("missing.png");
    const struct {
        const std::u16string* Path;
        bool Srgb;
    } order[] = {{&a, true},  {&b, false}, {&a, true}, {&missing, false}, {&a, false},
                 {&c, true},  {&c, false}, {&b, false}, {&missing, true}};
    // Nine requests for three files that exist and one that does not. Each existing file is asked
    // for more than once, so sharing has something to show.
    const size_t n = std::size(order);
    // What can be compared between the two runs. The views are different objects each time, so
    // their addresses are turned into the pattern of who shares with whom.
    struct Outcome {
        std::vector<HRESULT> Results;
        std::vector<int> Shares; // the first request whose view each one got, or -1
        std::vector<DXGI_FORMAT> Entries;
        unsigned Decodes;
    };
    auto outcome = [&](const std::vector<ID3D11ShaderResourceView*>& views,
                       const std::vector<HRESULT>& results, unsigned decodes) {
        Outcome o{results, {}, {}, decodes};
        for (size_t i = 0; i < n; ++i) {
            int first = -1;
            // Finds the earliest request with the same view, at the latest request i itself; a
            // null view stays at -1. For this order the result is 0, 1, 0, -1, 4, 5, 5, 1, -1: c's
            // plain request shares with its sRGB one, a's does not.
            for (size_t j = 0; j <= i && first < 0 && views[i]; ++j)
                if (views[j] == views[i]) first = int(j);
            o.Shares.push_back(first);
        }
        for (int i = 0; i < Cache.Entries().Count; ++i)
            o.Entries.push_back(Cache.Entries().Storage[i].Format);
        return o;
    };

    std::vector<ID3D11ShaderResourceView*> views(n, nullptr);
    std::vector<HRESULT> results(n);
    unsigned before = d3dximage::DecodedImageCount();
    for (size_t i = 0; i < n; ++i) {
        results[i] = Acquire(*order[i].Path, order[i].Srgb, &views[i]);
        // Keeps a failed request at -1 in the sharing pattern.
        if (FAILED(results[i])) views[i] = nullptr;
    }
    const Outcome oneByOne = outcome(views, results, d3dximage::DecodedImageCount() - before);
    // The batch must start from an empty cache, or it would find these entries and decode nothing.
    Cache.ReleaseAllTextures();

    std::vector<ID3D11ShaderResourceView*> batchViews(n, nullptr);
    // The requests point into batchViews, which must therefore keep its size from here on.
    std::vector<TextureViewRequest> requests;
    // E_FAIL is a starting value: a request the batch never answered would show up as a difference
    // in the results.
    for (size_t i = 0; i < n; ++i)
        requests.push_back({order[i].Path->c_str(), order[i].Srgb, &batchViews[i], E_FAIL});
    before = d3dximage::DecodedImageCount();
    Cache.AcquireTextureViews(Context, Device, requests.data(), int(n));
    std::vector<HRESULT> batchResults;
    for (const TextureViewRequest& r : requests) {
        batchResults.push_back(r.Result);
        // The batch gives one reference per successful request, repeats included, so each is
        // handed to the fixture.
        if (SUCCEEDED(r.Result)) Views.push_back(*r.View);
    }
    const Outcome batch =
        outcome(batchViews, batchResults, d3dximage::DecodedImageCount() - before);
    EXPECT_EQ(batch.Results, oneByOne.Results);
    EXPECT_EQ(batch.Shares, oneByOne.Shares);
    // The order of the entries must agree as well, because it decides which one a later sRGB
    // request finds.
    EXPECT_EQ(batch.Entries, oneByOne.Entries);
    EXPECT_EQ(batch.Decodes, oneByOne.Decodes);
    EXPECT_EQ(batch.Decodes, 4u); // a as sRGB and plain, b, c
    // Requests 0 and 2 share this view. The first run's view of the same file is another object
    // and does not count here.
    EXPECT_EQ(RefCount(batchViews[0]), 3u); // two callers and the entry
}

TEST(TextureCacheInstance, OneCacheForTheProcess) {
    CTextureCache& a = GetTextureCache();
    CTextureCache& b = GetTextureCache();
    EXPECT_EQ(&a, &b);
    // Holds as long as earlier tests in the process that used the shared cache emptied it again,
    // as MaterialTextures does in its TearDown.
    EXPECT_EQ(a.Entries().Count, 0);
}

} // namespace

TEST_F(TextureCacheTest, AnSrgbLoadLeavesWhatAPlainLoadLeaves) {
    // Large enough for the base level to need an upload buffer of its own.
    const int size = 1024;
    const std::u16string path =
        Folder.Write("big.png", fixtures::Png(size, size, Rgba(size, size)));
    // Device memory is measured in allocations and bytes, which also shows upload buffers that are
    // not counted as textures or views.
    auto live = [&] { return d3d11host::LiveDeviceMemory(Device); };
    const d3d11host::DeviceMemory before = live();
    auto load = [&](bool srgb) {
        ID3D11ShaderResourceView* view = nullptr;
        // Not through Acquire: the fixture would keep a reference until TearDown, and the texture
        // could not be freed between the measurements.
        EXPECT_EQ(Cache.AcquireTextureView(Context, path.c_str(), Device, &view, srgb), S_OK);
        return view;
    };

    // The upload memory kept for further loads goes at the next submission.
    auto loadAndFlush = [&](bool srgb) {
        ID3D11ShaderResourceView* view = load(srgb);
        Context->Flush();
        return view;
    };
    ID3D11ShaderResourceView* plain = loadAndFlush(false);
    const d3d11host::DeviceMemory plainLive = live();
    // Exactly one allocation more, the texture itself. An upload buffer still alive after the
    // flush would make it two.
    EXPECT_EQ(plainLive.Allocations, before.Allocations + 1);
    // A full chain of levels takes about a third more than the base level: 1024 x 1024 x 4 bytes
    // become roughly 5.6 million.
    EXPECT_GE(plainLive.Bytes - before.Bytes, uint64_t(size) * size * 4 * 4 / 3);
    // The caller's reference and the entry's must both go before the texture's memory is returned.
    plain->Release();
    Cache.ReleaseAllTextures();
    EXPECT_EQ(live().Allocations, before.Allocations);
    EXPECT_EQ(live().Bytes, before.Bytes);

    // An sRGB load leaves what the plain load left: its one texture.
    ID3D11ShaderResourceView* srgb = loadAndFlush(true);
    const d3d11host::DeviceMemory srgbLive = live();
    // Equal counts and sizes mean that no plain copy of the texture was kept beside the sRGB one.
    EXPECT_EQ(srgbLive.Allocations, plainLive.Allocations);
    EXPECT_EQ(srgbLive.Bytes, plainLive.Bytes);
    srgb->Release();
    Cache.ReleaseAllTextures();
    EXPECT_EQ(live().Allocations, before.Allocations);
    EXPECT_EQ(live().Bytes, before.Bytes);
}

TEST_F(TextureCacheTest, ALoadNeedsItsTexturesPlusOneTexturesUploads) {
    // Sixteen distinct files, each loaded under the sRGB label. A texture's
    // uploads are given back before its creation returns: even with no
    // staging budget at all, they never pile up with the number of files.
    const int size = 512, files = 16;
    const uint64_t mib = 1 << 20;
    const std::vector<uint8_t> png = fixtures::Png(size, size, Rgba(size, size));
    std::vector<std::u16string> paths;
    for (int i = 0; i < files; ++i)
        paths.push_back(Folder.Write("t" + std::to_string(i) + ".png", png));
    uint64_t textureBytes = 0;
    // Adds up the levels from 512 down to 1, which comes to 349525 texels or 1398100 bytes per
    // texture.
    for (uint64_t side = size; side >= 1; side /= 2)
        textureBytes += side * side * 4;
    // Returns the most memory in use at any moment beyond what the textures themselves need, which
    // is what the uploads took.
    auto peakAboveTheTextures = [&](uint64_t budget) {
        d3d11host::SetStagingBudget(Device, budget);
        const uint64_t before = d3d11host::LiveDeviceMemory(Device).Bytes;
        // Reset after the baseline is taken, so that peaks from earlier work do not count.
        d3d11host::ResetDeviceMemoryPeak(Device);
        for (const std::u16string& path : paths) {
            ID3D11ShaderResourceView* view = nullptr;
            EXPECT_EQ(Cache.AcquireTextureView(Context, path.c_str(), Device, &view, true), S_OK);
            // The entry keeps the texture alive, so all sixteen are in memory together by the end
            // of the loop.
            if (view) view->Release();
        }
        const d3d11host::DeviceMemory after = d3d11host::LiveDeviceMemory(Device);
        // Confirms that the textures are still there. Their size is subtracted from the peak below
        // in unsigned arithmetic, which would wrap if they were not.
        EXPECT_GE(after.Bytes, before + files * textureBytes);
        Cache.ReleaseAllTextures();
        return after.PeakBytes - before - files * textureBytes;
    };
    // Allows one texture's uploads and 1 MiB for rounding, a little over 2 MiB. Uploads that piled
    // up over sixteen files would come to about 21 MiB.
    EXPECT_LE(peakAboveTheTextures(UINT64_MAX), textureBytes + mib);

    // Buffers' initial data still goes through the commands being recorded:
    // there the staging budget bounds what waits for the GPU.
    const UINT bufferBytes = 3 * mib;
    const std::vector<uint8_t> bytes(bufferBytes, 7);
    // The same measurement for buffers: the peak less the baseline and the 16 x 3 MiB that the
    // buffers occupy for good.
    auto peakAboveTheBuffers = [&](uint64_t budget) {
        d3d11host::SetStagingBudget(Device, budget);
        const uint64_t before = d3d11host::LiveDeviceMemory(Device).Bytes;
        d3d11host::ResetDeviceMemoryPeak(Device);
        // All the buffers are held until the peak has been read, so that their full size can be
        // subtracted from it.
        std::vector<ID3D11Buffer*> buffers(files, nullptr);
        const D3D11_BUFFER_DESC desc{
            bufferBytes, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
        const D3D11_SUBRESOURCE_DATA data{bytes.data(), 0, 0};
        for (ID3D11Buffer*& buffer : buffers)
            EXPECT_EQ(Device->CreateBuffer(&desc, &data, &buffer), S_OK);
        const uint64_t peak = d3d11host::LiveDeviceMemory(Device).PeakBytes;
        for (ID3D11Buffer* buffer : buffers)
            if (buffer) buffer->Release();
        return peak - before - uint64_t(files) * bufferBytes;
    };
    // Allows the 4 MiB budget, one more 3 MiB upload that goes past it, and 1 MiB for rounding: 8
    // MiB in all.
    EXPECT_LE(peakAboveTheBuffers(4 * mib), 4 * mib + bufferBytes + mib);
    // The counter-check: with no effective limit the waiting uploads exceed 16 MiB, so it was the
    // budget that kept the run before under 8 MiB.
    EXPECT_GT(peakAboveTheBuffers(UINT64_MAX), 16 * mib);
}
