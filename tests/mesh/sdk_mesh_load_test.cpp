// Loading without a device: format checks, bounding boxes, ownership of the
// model bytes, the completeness queries and Unload.
#include "mesh/media_search.h"
#include "platform/win32/win32_host.h"
#include "tests/mesh/mesh_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace meshtest;

namespace {

// Loads in copy mode with no device, so no buffers are created. The vector must still outlive any
// use of the mesh's VertexData and IndexData, which point into it rather than into the copy.
HRESULT LoadCopy(CSdkMesh& mesh, std::vector<uint8_t>& bytes) {
    return mesh.LoadFromMemory(nullptr, nullptr, bytes.data(), UINT(bytes.size()), false, true,
                               nullptr, nullptr);
}

// The version must match exactly: the neighbours 100 and 102 are refused just like 0. A refused
// load leaves Header null, so callers can test it to see whether a model is present.
TEST(SdkMeshLoad, OnlyFormatVersion101IsAccepted) {
    const struct {
        uint32_t Version;
        HRESULT Expected;
    } cases[] = {{101, S_OK}, {100, E_NOINTERFACE}, {102, E_NOINTERFACE}, {0, E_NOINTERFACE}};
    for (const auto& c : cases) {
        auto bytes = WriteSdkMesh(RichModel());
        // The version is the first 32-bit word of the file; the rest of the model stays valid, so
        // nothing else can cause the refusal.
        Put<uint32_t>(bytes, 0, c.Version);
        CSdkMesh mesh;
        EXPECT_EQ(LoadCopy(mesh, bytes), c.Expected) << c.Version;
        EXPECT_EQ(mesh.Header != nullptr, c.Expected == S_OK) << c.Version;
    }
}

// Extents are half sizes measured from Center, so an axis running from 0 to 4 has center 2 and
// extent 2.
struct BoundsCase {
    const char* Name;
    Model Input;
    float Center[3];
    float Extents[3];
};

// Positions chosen so that the vertex each index selects is recognisable.
VertexStream Line(uint32_t count, uint32_t stride = 20) {
    std::vector<Position> p;
    // Vertex i lies at (i, 10i, -i). Index 5 therefore gives (5, 50, -5), and a wrong index or
    // stride shows up in the resulting box.
    for (uint32_t i = 0; i < count; ++i)
        p.push_back({float(i), float(10 * i), -float(i)});
    return MakeVertices(p, stride);
}

TEST(SdkMeshLoad, BoundsFollowTheIndicesEachSubsetDraws) {
    // A mesh that draws no vertex gets minus infinity in both center and extents. That keeps it
    // apart from a mesh drawing a single vertex at the origin, whose box is all zeros.
    const float ninf = -std::numeric_limits<float>::infinity();
    std::vector<BoundsCase> cases;
    // The corners are (0, 0, -2) and (2, 4, 0), which gives center (1, 2, -1) and half sizes (1,
    // 2, 1).
    cases.push_back({"one triangle",
                     SingleMeshModel(MakeVertices({{0, 0, 0}, {2, 0, 0}, {0, 4, -2}}),
                                     MakeIndices16({0, 1, 2})),
                     {1, 2, -1},
                     {1, 2, 1}});
    {
        // The high halves of 32-bit words: index 1 and 3 of {0, 5, 0, 7}.
        Model m = SingleMeshModel(Line(8), MakeIndices16({0, 5, 0, 7}));
        // Each subset draws one index, at positions 1 and 3, selecting vertices 5 and 7. The x
        // range 5 to 7 gives center 6 and extent 1. Reading the low halves instead would select
        // vertex 0 twice and give a box of zeros.
        m.Subsets[0] = {NoIndex, 0, 1, 1, 0};
        m.Subsets.push_back({NoIndex, 0, 3, 1, 0});
        m.Meshes[0].SubsetList = {0, 1};
        cases.push_back({"odd 16-bit indices", m, {6, 60, -6}, {1, 10, 1}});
    }
    {
        Model m = SingleMeshModel(Line(8), MakeIndices16({0}));
        // The bounds use the raw index 0. Adding the base vertex would move the box to vertex 5,
        // at (5, 50, -5).
        m.Subsets[0].BaseVertex = 5;
        cases.push_back({"base vertex not added", m, {0, 0, 0}, {0, 0, 0}});
    }
    {
        // Indices 2 and 6 span x from 2 to 6 and y from 20 to 60. The stride must come from the
        // stream, since stepping by the default 20 bytes would read the wrong positions.
        Model m = SingleMeshModel(Line(8, 32), MakeIndices32({2, 6}));
        cases.push_back({"32-bit indices, stride 32", m, {4, 40, -4}, {2, 20, 2}});
    }
    {
        // NaN is skipped per axis, not per vertex. On x only 1 and 3 count, giving center 2 and
        // extent 1; on z only the two ones count, giving extent 0. The finite y of the same vertex
        // still takes part.
        Model m =
            SingleMeshModel(MakeVertices({{1, 1, 1}, {std::nanf(""), 3, std::nanf("")}, {3, 5, 1}}),
                            MakeIndices16({0, 1, 2}));
        cases.push_back({"NaN changes neither bound", m, {2, 3, 1}, {1, 2, 0}});
    }
    {
        Model m = SingleMeshModel(Line(2), MakeIndices16({0, 1}));
        m.Meshes[0].SubsetList.clear();
        cases.push_back({"no subsets", m, {ninf, ninf, ninf}, {ninf, ninf, ninf}});
    }
    {
        Model m = SingleMeshModel(Line(2), MakeIndices16({0, 1}));
        m.Subsets[0].Total = 0;
        // With nothing to draw, the load must succeed without looking up a vertex stream for this
        // mesh.
        m.Meshes[0].Streams = {}; // a mesh may bind no stream at all
        cases.push_back({"empty subset", m, {ninf, ninf, ninf}, {ninf, ninf, ninf}});
    }
    for (auto& c : cases) {
        auto bytes = WriteSdkMesh(c.Input);
        CSdkMesh mesh;
        ASSERT_EQ(LoadCopy(mesh, bytes), S_OK) << c.Name;
        for (int a = 0; a < 3; ++a) {
            // Exact comparison works because the expected finite values are small whole numbers
            // that a float holds exactly, and equal infinities compare equal.
            EXPECT_EQ(mesh.Meshes[0].BoundsCenter[a], c.Center[a]) << c.Name << " axis " << a;
            EXPECT_EQ(mesh.Meshes[0].BoundsExtents[a], c.Extents[a]) << c.Name << " axis " << a;
        }
    }
}

TEST(SdkMeshLoad, CopyLeavesTheCallersBlockAlone) {
    Layout layout;
    auto bytes = WriteSdkMesh(RichModel(), &layout);
    // Kept for comparison: loading turns file offsets into addresses, and in copy mode those
    // writes must land in the mesh's block only.
    const auto original = bytes;
    CSdkMesh mesh;
    ASSERT_EQ(LoadCopy(mesh, bytes), S_OK);
    EXPECT_EQ(bytes, original);
    EXPECT_NE(mesh.ModelBlock, bytes.data());
    EXPECT_EQ(mesh.OwnedBlock, mesh.ModelBlock);
    EXPECT_EQ(reinterpret_cast<BYTE*>(mesh.Header), mesh.ModelBlock);
    // Lists are rebased into the copy; raw bytes are read from the caller's block.
    EXPECT_EQ(reinterpret_cast<BYTE*>(mesh.Meshes[1].SubsetIndices.Get()),
              mesh.ModelBlock + layout.SubsetLists[1]);
    EXPECT_EQ(mesh.Meshes[1].SubsetIndices.Get()[2], 1u);
    EXPECT_EQ(mesh.AnimationHeader, nullptr);
    // These pointers stay in the caller's memory even after a copy, so freeing that memory early
    // would leave them dangling although the mesh owns its ModelBlock.
    EXPECT_EQ(mesh.VertexData[0], bytes.data() + layout.VertexData[0]);
    EXPECT_EQ(mesh.IndexData[1], bytes.data() + layout.IndexData[1]);
    EXPECT_EQ(reinterpret_cast<BYTE*>(mesh.Frames), mesh.ModelBlock + layout.FrameTable);
}

TEST(SdkMeshLoad, AdoptRewritesTheCallersBlockAndOwnsIt) {
    Layout layout;
    const auto bytes = WriteSdkMesh(RichModel(), &layout);
    // Adoption hands this allocation to the mesh, so it must come from the heap and must not be
    // deleted here once the load succeeds.
    BYTE* block = NewBlock(bytes);
    {
        CSdkMesh mesh;
        ASSERT_EQ(mesh.LoadFromMemory(nullptr, nullptr, block, UINT(bytes.size()), false, false,
                                      nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(mesh.ModelBlock, block);
        EXPECT_EQ(mesh.OwnedBlock, block);
        MeshRecord record;
        // Reads the second mesh record through the caller's own pointer, which shows that the
        // offsets were replaced by addresses in place. Copying the bytes out avoids relying on the
        // alignment of the block.
        std::memcpy(&record, block + layout.MeshTable + sizeof(MeshRecord), sizeof record);
        EXPECT_EQ(record.SubsetIndices.Get(),
                  reinterpret_cast<uint32_t*>(block + layout.SubsetLists[1]));
        EXPECT_EQ(record.AuxiliaryList.Get(), block + layout.SubsetLists[1]);
    } // the destructor frees the adopted block (the sanitizer build checks it)
}

// Ownership passes only on success. After a refusal the block is unchanged and still belongs to
// the caller, so the delete[] at the end is required and does not clash with the mesh's
// destructor.
TEST(SdkMeshLoad, FailedLoadGivesAnAdoptedBlockBack) {
    auto bytes = WriteSdkMesh(RichModel());
    Put<uint32_t>(bytes, 0, 100);
    BYTE* block = NewBlock(bytes);
    {
        CSdkMesh mesh;
        EXPECT_EQ(mesh.LoadFromMemory(nullptr, nullptr, block, UINT(bytes.size()), false, false,
                                      nullptr, nullptr),
                  E_NOINTERFACE);
        EXPECT_TRUE(IsEmpty(mesh));
    }
    EXPECT_EQ(std::memcmp(block, bytes.data(), bytes.size()), 0);
    delete[] block;
}

TEST(SdkMeshLoad, PendingCountsAndUnload) {
    CSdkMesh mesh;
    // An empty mesh reports one pending item, not zero, so a zero count cannot be mistaken for a
    // finished load when nothing was loaded. Unload may be called repeatedly in this state.
    EXPECT_EQ(mesh.PendingBufferCount(), 1u);
    EXPECT_EQ(mesh.PendingResourceCount(), 1u);
    mesh.Unload();
    mesh.Unload();
    EXPECT_TRUE(IsEmpty(mesh));

    // Without a device no buffer is created: one pending per stream. The
    // reference fields are cleared, never left holding file offsets.
    auto bytes = WriteSdkMesh(RichModel());
    ASSERT_EQ(LoadCopy(mesh, bytes), S_OK);
    EXPECT_EQ(mesh.PendingBufferCount(), 3u);
    EXPECT_EQ(mesh.PendingResourceCount(), 3u); // textures count only with a device
    EXPECT_EQ(mesh.VertexHeaders[0].Buffer.Value, 0u);
    EXPECT_EQ(mesh.IndexHeaders[0].Buffer.Value, 0u);
    EXPECT_EQ(mesh.IndexHeaders[1].Buffer.Value, 0u);
    EXPECT_EQ(mesh.Materials[1].TextureView0.Value, 0u);
    EXPECT_EQ(mesh.Materials[1].LegacyTexture0.Value, 0u);

    // Pending buffers keep Unload from releasing anything.
    mesh.Unload();
    EXPECT_NE(mesh.Header, nullptr);
}

// A second load does not replace the model; it fails and leaves the first block in place, so
// existing pointers into that block stay valid.
TEST(SdkMeshLoad, LoadingOverAModelIsRefused) {
    auto bytes = WriteSdkMesh(RichModel());
    CSdkMesh mesh;
    ASSERT_EQ(LoadCopy(mesh, bytes), S_OK);
    BYTE* first = mesh.ModelBlock;
    EXPECT_EQ(LoadCopy(mesh, bytes), E_FAIL);
    EXPECT_EQ(mesh.ModelBlock, first);
}

TEST(SdkMeshLoad, OlderApiOperationsAreNotImplemented) {
    auto bytes = WriteSdkMesh(RichModel());
    CSdkMesh mesh;
    // The bytes are a valid model, so the refusal comes from the operation itself. It also leaves
    // the mesh empty, which lets the same object load through LoadFromMemory11 afterwards.
    EXPECT_EQ(mesh.LoadFromMemory9(nullptr, bytes.data(), UINT(bytes.size()), false, true, nullptr),
              E_NOTIMPL);
    EXPECT_EQ(mesh.LoadFromFile9(nullptr, u"x.sdkmesh", false, nullptr), E_NOTIMPL);
    EXPECT_TRUE(IsEmpty(mesh));
    EXPECT_EQ(
        mesh.LoadFromMemory11(nullptr, bytes.data(), UINT(bytes.size()), false, true, nullptr),
        S_OK);
}

using SdkMeshFile = TempFolder;

// ModelFolder records where the search found the file, not what the caller asked for. It ends in a
// backslash so a file name can be appended directly, and it is empty for a file in the current
// folder.
TEST_F(SdkMeshFile, ModelFolderIsWhereTheFileWasFound) {
    const auto bytes = WriteSdkMesh(RichModel());
    WriteFile("media/m.sdkmesh", bytes);
    WriteFile("here.sdkmesh", bytes);
    {
        CSdkMesh mesh;
        ASSERT_EQ(mesh.LoadFromFile(nullptr, nullptr, u"m.sdkmesh", false, nullptr, nullptr), S_OK);
        EXPECT_EQ(std::u16string(mesh.ModelFolder), u"media\\");
        EXPECT_STREQ(mesh.ModelFolderAnsi, "media\\");
        EXPECT_EQ(mesh.OwnedBlock, mesh.ModelBlock);
    }
    {
        CSdkMesh mesh;
        ASSERT_EQ(mesh.LoadFromFile(nullptr, nullptr, u"here.sdkmesh", false, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(mesh.ModelFolder[0], 0);
        EXPECT_EQ(mesh.ModelFolderAnsi[0], 0);
    }
}

TEST_F(SdkMeshFile, AFolderTooLongAsUtf8FailsTheLoad) {
    // Each folder fits ModelFolder (260 UTF-16 units) with room to spare; as
    // UTF-8 the first fits ModelFolderAnsi exactly and the others do not.
    std::u16string e127(127, u'\u00E9'); // 2 bytes each in UTF-8
    std::u16string cjk50(50, u'\u6A21'); // 3 bytes each
    // The second folder takes 254 + 6 = 260 bytes, one too many once the terminator is added. The
    // third takes 3 * 151 = 453 bytes, although it is only 153 UTF-16 units long.
    const struct {
        std::u16string Folder;
        HRESULT Expected;
    } cases[] = {{e127 + u"\\abc\\", S_OK}, // 259 bytes and the terminator
                 {e127 + u"\\abcd\\", ModelFolderTooLong},
                 {cjk50 + u"\\" + cjk50 + u"\\" + cjk50 + u"\\", ModelFolderTooLong}};
    const auto bytes = WriteSdkMesh(RichModel());
    for (const auto& c : cases) {
        CSdkMesh mesh;
        // A failure must not leave what the field held before.
        std::strcpy(mesh.ModelFolderAnsi, "stale\\");
        const std::string folder = win32host::ToHostPath(c.Folder.c_str());
        fs::create_directories(root_ / folder);
        WriteFile(folder + "m.sdkmesh", bytes);
        const std::u16string name = c.Folder + u"m.sdkmesh";
        // The longest name here has 162 units. Staying below MAX_PATH ensures that a failure comes
        // from the UTF-8 length of the folder and not from the path itself.
        ASSERT_LT(name.size(), size_t(MAX_PATH));
        EXPECT_EQ(mesh.LoadFromFile(nullptr, nullptr, name.c_str(), false, nullptr, nullptr),
                  c.Expected)
            << folder;
        EXPECT_EQ(mesh.Header != nullptr, c.Expected == S_OK);
        const std::string ansi = win32host::Narrow(c.Folder);
        EXPECT_EQ(std::string(mesh.ModelFolderAnsi), c.Expected == S_OK ? ansi : "");
    }
}

TEST_F(SdkMeshFile, FailuresLeaveNoModel) {
    auto bytes = WriteSdkMesh(RichModel());
    // One missing byte is enough for the whole file to be refused, even though its tables are
    // intact.
    bytes.resize(bytes.size() - 1); // the last index byte is missing
    WriteFile("short.sdkmesh", bytes);
    const struct {
        const char16_t* Name;
        HRESULT Expected;
    } cases[] = {{u"", E_INVALIDARG},
                 {nullptr, E_INVALIDARG},
                 {u"absent.sdkmesh", MediaNotFound},
                 {u"short.sdkmesh", InvalidModelFile}};
    for (const auto& c : cases) {
        CSdkMesh mesh;
        EXPECT_EQ(mesh.LoadFromFile(nullptr, nullptr, c.Name, false, nullptr, nullptr), c.Expected);
        EXPECT_TRUE(IsEmpty(mesh));
    }
    // The search reports a folder as found; opening it fails, and the found
    // path is left in ModelFolder.
    fs::create_directories(root_ / "media" / "folder.sdkmesh");
    CSdkMesh mesh;
    EXPECT_EQ(mesh.LoadFromFile(nullptr, nullptr, u"folder.sdkmesh", false, nullptr, nullptr),
              MediaNotFound);
    EXPECT_TRUE(IsEmpty(mesh));
    // IsEmpty does not cover this field. After a failed load it can hold a full path with no
    // trailing backslash, so it is usable as a folder only after a successful one.
    EXPECT_EQ(std::u16string(mesh.ModelFolder), u"media\\folder.sdkmesh");
}

} // namespace
