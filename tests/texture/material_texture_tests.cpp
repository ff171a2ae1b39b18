// Material textures of a loaded model: which fields get views, sharing
// between materials, failed and over-long names, hooks, and Unload.
#include "mesh/sdk_mesh.h"
#include "mesh/texture_cache.h"
#include "platform/d3d11/d3d11_host.h"
#include "platform/d3dx/image_data.h"
#include "platform/win32/win32_host.h"
#include "tests/support/sdkmesh_writer.h"
#include "tests/support/shell_quote.h"
#include "tests/texture/gpu_fixture.h"
#include "tests/texture/image_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

using fixtures::RefCount;
using sdkmeshtest::Material;

class MaterialTextures : public fixtures::GpuTest {
  protected:
    void TearDown() override {
        Mesh.Unload();
        GetTextureCache().ReleaseAllTextures();
        fixtures::GpuTest::TearDown();
    }

    // A one-triangle model with the given materials, written into the folder
    // and loaded from there by its full path.
    HRESULT LoadModel(const std::vector<Material>& materials,
                      const std::string& name = "m.sdkmesh") {
        sdkmeshtest::Model model = sdkmeshtest::SingleMeshModel(
            sdkmeshtest::MakeVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
            sdkmeshtest::MakeIndices16({0, 1, 2}));
        model.Materials = materials;
        const std::u16string path = Folder.Write(name, sdkmeshtest::WriteSdkMesh(model));
        return Mesh.LoadFromFile11(Device, path.c_str(), false, nullptr);
    }

    ID3D11ShaderResourceView* View(UINT material, int slot) {
        MaterialRecord& m = Mesh.Materials[material];
        return (slot == 0 ? m.TextureView0 : slot == 1 ? m.TextureView1 : m.TextureView2).Get();
    }

    static bool IsFailed(ID3D11ShaderResourceView* view) {
        return reinterpret_cast<uintptr_t>(view) == FailedResourceMarker;
    }

    std::vector<uint8_t> Png() {
        std::vector<uint8_t> rgba(16 * 4, 0x40);
        return fixtures::Png(4, 4, rgba);
    }
    std::vector<uint8_t> R10G10B10A2() {
        fixtures::DdsFields s = fixtures::Legacy(2, 2);
        s.R = 0x3ff, s.G = 0xffc00, s.B = 0x3ff00000, s.A = 0xc0000000;
        return fixtures::Dds(s, 16);
    }

    fixtures::TempFolder Folder;
    CSdkMesh Mesh;
};

TEST_F(MaterialTextures, OnlyTheNamedFieldsGetViews) {
    Folder.Write("b.png", Png());
    ASSERT_EQ(LoadModel({{"", "b.png", ""}, {"", "", ""}}), S_OK);
    EXPECT_EQ(View(0, 0), nullptr);
    ASSERT_NE(View(0, 1), nullptr);
    EXPECT_FALSE(IsFailed(View(0, 1)));
    EXPECT_EQ(View(0, 2), nullptr);
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_EQ(View(1, slot), nullptr);
    // The plain request of the second field keeps the file's format.
    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    View(0, 1)->GetDesc(&desc);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(Mesh.Materials[0].LegacyTexture0.Value, 0u);
    EXPECT_EQ(Mesh.PendingResourceCount(), 0u);
    ASSERT_EQ(GetTextureCache().Entries().Count, 1);
    EXPECT_EQ(std::u16string(GetTextureCache().Entries().Storage[0].SourceName),
              Folder.PathOf("b.png"));
}

TEST_F(MaterialTextures, MaterialsShareCachedViewsAndUnloadReleasesEachOnce) {
    Folder.Write("n.png", Png());
    Folder.Write("c.png", Png());
    Folder.Write("w.dds", R10G10B10A2());
    ASSERT_EQ(
        LoadModel({{"c.png", "n.png", "w.dds"}, {"c.png", "n.png", "w.dds"}, {"w.dds", "", ""}}),
        S_OK);
    // Plain requests share one view.
    EXPECT_EQ(View(0, 1), View(1, 1));
    EXPECT_EQ(View(0, 2), View(1, 2));
    // sRGB requests share the sRGB copy too.
    EXPECT_EQ(View(0, 0), View(1, 0));
    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    View(0, 0)->GetDesc(&desc);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    // Without a variant the sRGB request of material 2 shares the plain view.
    EXPECT_EQ(View(2, 0), View(0, 2));
    // One reference per holder: the entry plus each material field.
    EXPECT_EQ(RefCount(View(0, 1)), 3u);
    EXPECT_EQ(RefCount(View(0, 2)), 4u);
    EXPECT_EQ(RefCount(View(0, 0)), 3u);
    EXPECT_EQ(GetTextureCache().Entries().Count, 3);

    ID3D11ShaderResourceView* shared = View(0, 2);
    shared->AddRef();
    Mesh.Unload();
    EXPECT_EQ(RefCount(shared), 2u); // the entry's and ours
    shared->Release();
    GetTextureCache().ReleaseAllTextures();
    // Only the device and its context remain.
    EXPECT_EQ(d3d11host::LiveObjectCount(), 2u) << d3d11host::LiveObjectReport();
}

TEST_F(MaterialTextures, ManyMaterialsNamingOneFileDecodeItAsOftenAsOne) {
    Folder.Write("t.png", Png());
    // Decodes for the first material: an sRGB request loads the file once,
    // under the sRGB label, and so does a plain one; both fields of a
    // material are two entries of one file. The model's requests go to the
    // cache in one batch, which loads a file they share once.
    const struct {
        const char* Name;
        Material Named;
        unsigned Decodes;
    } cases[] = {{"sRGB", {"t.png", "", ""}, 1},
                 {"plain", {"", "t.png", "t.png"}, 1},
                 {"both", {"t.png", "t.png", ""}, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (size_t materials : {size_t(1), size_t(12)}) {
            SCOPED_TRACE(materials);
            Mesh.Unload();
            GetTextureCache().ReleaseAllTextures();
            const unsigned before = d3dximage::DecodedImageCount();
            ASSERT_EQ(LoadModel(std::vector<Material>(materials, c.Named)), S_OK);
            EXPECT_EQ(d3dximage::DecodedImageCount() - before, c.Decodes);
            for (size_t m = 1; m < materials; ++m)
                for (int slot = 0; slot < 3; ++slot)
                    EXPECT_EQ(View(UINT(m), slot), View(0, slot));
        }
    }
}

TEST_F(MaterialTextures, TwelveByteTexelsWithTheirMipsLoadWhole) {
    // 12-byte texels: every level's offset in the upload and in the staging
    // copy read back here must be a multiple of the texel size as well as of
    // the copy alignment. At 5 x 3 the levels' sizes are not multiples of 16.
    const struct {
        const char* Name;
        UINT Width, Height, Mips;
    } files[] = {{"a.dds", 16, 16, 5}, {"b.dds", 5, 3, 3}};
    std::vector<std::vector<uint8_t>> contents;
    for (const auto& f : files) {
        const size_t bytes = fixtures::ChainBytes(f.Width, f.Height, 1, f.Mips, 1, 12, false);
        contents.push_back(fixtures::Dds(
            fixtures::Dx10(DXGI_FORMAT_R32G32B32_FLOAT, f.Width, f.Height, f.Mips), bytes));
        Folder.Write(f.Name, contents.back());
    }
    ASSERT_EQ(LoadModel({{"", "a.dds", "b.dds"}}), S_OK);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(files[k].Name);
        ID3D11ShaderResourceView* view = View(0, k + 1);
        ASSERT_NE(view, nullptr);
        ASSERT_FALSE(IsFailed(view));
        ID3D11Resource* resource = nullptr;
        view->GetResource(&resource);
        ID3D11Texture2D* texture = nullptr;
        ASSERT_EQ(resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture)),
                  S_OK);
        resource->Release();
        D3D11_TEXTURE2D_DESC desc{};
        texture->GetDesc(&desc);
        EXPECT_EQ(desc.Format, DXGI_FORMAT_R32G32B32_FLOAT);
        EXPECT_EQ(desc.MipLevels, files[k].Mips);
        // Every level holds its part of the file.
        const std::vector<uint8_t>& file = contents[k];
        size_t offset = file.size() - fixtures::ChainBytes(files[k].Width, files[k].Height, 1,
                                                           files[k].Mips, 1, 12, false);
        for (UINT mip = 0; mip < files[k].Mips; ++mip) {
            const size_t levelBytes = size_t(std::max(files[k].Width >> mip, 1u)) *
                                      std::max(files[k].Height >> mip, 1u) * 12;
            const std::vector<uint8_t> level(file.begin() + offset,
                                             file.begin() + offset + levelBytes);
            EXPECT_EQ(fixtures::ReadSubresource(Device, Context, texture, mip), level)
                << "level " << mip;
            offset += levelBytes;
        }
        texture->Release();
    }
}

TEST_F(MaterialTextures, AMissingTextureIsMarkedAndTheLoadSucceeds) {
    Folder.Write("there.png", Png());
    Folder.Write("broken.dds", {'D', 'D', 'S', ' ', 1, 2, 3});
    ASSERT_EQ(LoadModel({{"gone.png", "there.png", "broken.dds"}}), S_OK);
    EXPECT_TRUE(IsFailed(View(0, 0)));
    EXPECT_FALSE(IsFailed(View(0, 1)));
    EXPECT_TRUE(IsFailed(View(0, 2)));
    EXPECT_EQ(Mesh.PendingResourceCount(), 0u);
    EXPECT_EQ(GetTextureCache().Entries().Count, 1);
    // Unload skips the markers and releases the real view.
    Mesh.Unload();
    EXPECT_EQ(Mesh.Header, nullptr);
    GetTextureCache().ReleaseAllTextures();
    EXPECT_EQ(d3d11host::LiveObjectCount(), 2u) << d3d11host::LiveObjectReport();
}

TEST_F(MaterialTextures, AnEmptyModelFolderResolvesAgainstTheCurrentDirectory) {
    Folder.Write("rel.png", Png());
    sdkmeshtest::Model model =
        sdkmeshtest::SingleMeshModel(sdkmeshtest::MakeVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
                                     sdkmeshtest::MakeIndices16({0, 1, 2}));
    model.Materials = {{"", "", "rel.png"}};
    std::vector<uint8_t> bytes = sdkmeshtest::WriteSdkMesh(model);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(Folder.HostPath());
    HRESULT hr =
        Mesh.LoadFromMemory11(Device, bytes.data(), UINT(bytes.size()), false, true, nullptr);
    std::filesystem::current_path(previous);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(Mesh.ModelFolderAnsi[0], 0);
    ASSERT_NE(View(0, 2), nullptr);
    EXPECT_FALSE(IsFailed(View(0, 2)));
    EXPECT_EQ(std::u16string(GetTextureCache().Entries().Storage[0].SourceName), u"rel.png");
}

TEST_F(MaterialTextures, APathLongerThan259CharactersIsMarkedWithoutARequest) {
    // The folder is the temporary one; the name fills what is left and one more.
    const size_t folderLength = Folder.HostPath().size() + 1;
    const std::string fits(259 - folderLength, 'f');
    const std::string tooLong(260 - folderLength, 'g');
    Folder.Write(fits, Png());
    ASSERT_EQ(LoadModel({{"", fits, tooLong}}), S_OK);
    EXPECT_FALSE(IsFailed(View(0, 1)));
    EXPECT_NE(View(0, 1), nullptr);
    EXPECT_TRUE(IsFailed(View(0, 2)));
    EXPECT_EQ(GetTextureCache().Entries().Count, 1);
}

struct HookLog {
    std::vector<std::string> Names;
    std::vector<ID3D11ShaderResourceView**> Fields;
};

void RecordingHook(ID3D11Device*, const char* name, ID3D11ShaderResourceView** view,
                   void* context) {
    auto* log = static_cast<HookLog*>(context);
    log->Names.push_back(name);
    log->Fields.push_back(view);
}

TEST_F(MaterialTextures, ATextureHookReplacesTheCache) {
    Folder.Write("a.png", Png());
    HookLog log;
    ResourceHooks11 hooks{RecordingHook, nullptr, nullptr, &log};
    sdkmeshtest::Model model =
        sdkmeshtest::SingleMeshModel(sdkmeshtest::MakeVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
                                     sdkmeshtest::MakeIndices16({0, 1, 2}));
    model.Materials = {{"a.png", "", "missing.png"}};
    const std::u16string path = Folder.Write("m.sdkmesh", sdkmeshtest::WriteSdkMesh(model));
    ASSERT_EQ(Mesh.LoadFromFile11(Device, path.c_str(), false, &hooks), S_OK);
    // The names as stored, no folder; the field addresses of the material.
    ASSERT_EQ(log.Names, (std::vector<std::string>{"a.png", "missing.png"}));
    EXPECT_EQ(log.Fields[0], Mesh.Materials[0].TextureView0.Address());
    EXPECT_EQ(log.Fields[1], Mesh.Materials[0].TextureView2.Address());
    // The hook stored nothing and nothing was marked: both count as pending.
    EXPECT_EQ(View(0, 0), nullptr);
    EXPECT_EQ(View(0, 2), nullptr);
    EXPECT_EQ(Mesh.PendingResourceCount(), 2u);
    EXPECT_EQ(GetTextureCache().Entries().Count, 0);
    // Unload refuses while textures are pending; clear them so that the
    // fixture can unload.
    Mesh.Materials[0].TextureFile0[0] = 0;
    Mesh.Materials[0].TextureFile2[0] = 0;
}

} // namespace

namespace {

// The model converter's map_Kd materials, end to end: OBJ + MTL + PNG in a
// folder, the converter run on them, the result loaded with its textures.
TEST_F(MaterialTextures, ConvertedMapKdMaterialsLoadTheirTextures) {
    std::vector<uint8_t> rgba(4 * 2 * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = uint8_t(i * 11);
    Folder.Write("red.png", fixtures::Png(4, 2, rgba));
    const std::string obj = "mtllib scene.mtl\n"
                            "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                            "vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\n"
                            "usemtl red\nf 1/1 2/2 3/3\n"
                            "usemtl gone\nf 2/2 4/4 3/3\n"
                            "usemtl plain\nf 1/1 3/3 4/4\n";
    const std::string mtl = "newmtl red\nmap_Kd red.png\n"
                            "newmtl gone\nmap_Kd missing.png\n"
                            "newmtl plain\nKd 1 1 1\n";
    Folder.Write("scene.obj", std::vector<uint8_t>(obj.begin(), obj.end()));
    Folder.Write("scene.mtl", std::vector<uint8_t>(mtl.begin(), mtl.end()));
    const std::string input = Folder.HostPath() + "/scene.obj";
    const std::string output = Folder.HostPath() + "/scene.sdkmesh";
    const std::string command = zvtest::ShellQuote(ZV_SDKMESH_CONVERT) + " " +
                                zvtest::ShellQuote(input) + " " + zvtest::ShellQuote(output);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    ASSERT_EQ(Mesh.LoadFromFile11(Device, win32host::FromHostPath(output).c_str(), false, nullptr),
              S_OK);
    ASSERT_EQ(Mesh.Header->MaterialCount, 3u);
    int red = -1, gone = -1, plain = -1;
    for (UINT i = 0; i < 3; ++i) {
        const std::string name = Mesh.Materials[i].TextureFile0;
        (name == "red.png" ? red : name == "missing.png" ? gone : plain) = int(i);
    }
    ASSERT_GE(red, 0);
    ASSERT_GE(gone, 0);
    ASSERT_GE(plain, 0);
    EXPECT_TRUE(IsFailed(View(gone, 0)));
    EXPECT_EQ(View(plain, 0), nullptr);
    ID3D11ShaderResourceView* view = View(red, 0);
    ASSERT_NE(view, nullptr);
    ASSERT_FALSE(IsFailed(view));
    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    view->GetDesc(&desc);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    EXPECT_EQ(desc.Texture2D.MipLevels, 3u);
    ID3D11Resource* resource = nullptr;
    view->GetResource(&resource);
    ID3D11Texture2D* texture = nullptr;
    ASSERT_EQ(resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture)),
              S_OK);
    resource->Release();
    EXPECT_EQ(fixtures::ReadSubresource(Device, Context, texture, 0), rgba);
    texture->Release();
    EXPECT_EQ(Mesh.PendingResourceCount(), 0u);
}

} // namespace
