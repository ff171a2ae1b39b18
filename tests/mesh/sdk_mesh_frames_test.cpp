// Frames by name and animation files bound to them.
#include "mesh/media_search.h"
#include "tests/mesh/mesh_fixture.h"

using namespace meshtest;

namespace {

Model ThreeFrames() {
    Model m = RichModel();
    m.Frames = {
        {"Root", 0, 1, NoIndex}, {"Arm", 1, NoIndex, 2}, {"Leg", NoIndex, NoIndex, NoIndex}};
    return m;
}

// The match covers the whole name and ignores case: "LEG" finds "Leg", while the prefix "Ar", the
// longer "Arms" and the empty string find nothing. A hit is a pointer into the mesh's own Frames
// array, not a copy of the frame.
TEST(SdkMeshFrames, FindFrameByNameIgnoresCase) {
    CSdkMesh mesh;
    EXPECT_EQ(mesh.FindFrameByName("Root"), nullptr); // no model
    auto bytes = WriteSdkMesh(ThreeFrames());
    // The second bool asks for a copy. With false the mesh would adopt the vector's storage and
    // free it in its destructor, and the vector would then free it again.
    ASSERT_EQ(mesh.LoadFromMemory(nullptr, nullptr, bytes.data(), UINT(bytes.size()), false, true,
                                  nullptr, nullptr),
              S_OK);
    EXPECT_EQ(mesh.FindFrameByName("root"), &mesh.Frames[0]);
    EXPECT_EQ(mesh.FindFrameByName("LEG"), &mesh.Frames[2]);
    EXPECT_EQ(mesh.FindFrameByName("Ar"), nullptr);
    EXPECT_EQ(mesh.FindFrameByName("Arms"), nullptr);
    EXPECT_EQ(mesh.FindFrameByName(""), nullptr);
}

class SdkMeshAnimation : public TempFolder {
  protected:
    void LoadModel() {
        bytes_ = WriteSdkMesh(ThreeFrames());
        ASSERT_EQ(mesh_.LoadFromMemory(nullptr, nullptr, bytes_.data(), UINT(bytes_.size()), false,
                                       true, nullptr, nullptr),
                  S_OK);
    }
    // Declared before mesh_ so that it is destroyed after it: even a copying load leaves the
    // mesh's vertex and index data pointers aimed at this buffer.
    std::vector<uint8_t> bytes_;
    CSdkMesh mesh_;
};

TEST_F(SdkMeshAnimation, TracksBindToFramesByName) {
    LoadModel();
    AnimationLayout layout;
    // Track 0 matches Arm and track 1 matches no frame, which is not an error. Tracks 2 and 3 both
    // match Leg, so its binding ends at 3. The attach call gives the bare name, and the media
    // search finds the file in its subfolder.
    WriteFile("media/walk.anim", WriteAnimation({{"ARM"}, {"nobody"}, {"leg"}, {"Leg"}}, &layout));
    ASSERT_EQ(mesh_.AttachAnimationFile(u"walk.anim"), S_OK);
    EXPECT_EQ(mesh_.Frames[0].AnimationTrack, NoIndex); // as stored
    EXPECT_EQ(mesh_.Frames[1].AnimationTrack, 0u);
    EXPECT_EQ(mesh_.Frames[2].AnimationTrack, 3u); // the later track wins
    ASSERT_NE(mesh_.AnimationHeader, nullptr);
    EXPECT_EQ(reinterpret_cast<BYTE*>(mesh_.AnimationHeader), mesh_.AnimationBlock);
    EXPECT_EQ(mesh_.AnimationHeader->TrackCount, 4u);
    EXPECT_EQ(reinterpret_cast<BYTE*>(mesh_.AnimationTracks),
              mesh_.AnimationBlock + layout.TrackTable);
    for (int i = 0; i < 4; ++i) {
        // The file's offsets have become addresses inside AnimationBlock. The second key byte
        // differs per track, for example 33 for track 2, so swapped pointers would show.
        EXPECT_EQ(mesh_.AnimationTracks[i].KeyData.Get(), mesh_.AnimationBlock + layout.KeyData[i]);
        EXPECT_EQ(mesh_.AnimationTracks[i].KeyData.Get()[1], uint8_t(i * 16 + 1));
    }
    // A second file replaces the first.
    WriteFile("run.anim", WriteAnimation({{"root"}}));
    ASSERT_EQ(mesh_.AttachAnimationFile(u"run.anim"), S_OK);
    EXPECT_EQ(mesh_.Frames[0].AnimationTrack, 0u);
    EXPECT_EQ(mesh_.AnimationHeader->TrackCount, 1u);
}

// Without a model there are no frames to bind, yet the file is still read and its block kept.
TEST_F(SdkMeshAnimation, AttachBeforeALoadBindsNothing) {
    WriteFile("walk.anim", WriteAnimation({{"Root"}}));
    EXPECT_EQ(mesh_.AttachAnimationFile(u"walk.anim"), S_OK);
    EXPECT_NE(mesh_.AnimationBlock, nullptr);
}

TEST_F(SdkMeshAnimation, BadFilesAreRefused) {
    LoadModel();
    AnimationLayout layout;
    const auto good = WriteAnimation({{"Root"}, {"Arm"}}, &layout);
    // A track record takes 112 bytes, with its key data offset at byte 104. Two tracks need 224
    // bytes, so a table starting 112 bytes before the end loses its second record, and a count of
    // 50 would need 5600 bytes.
    const struct {
        const char* Name;
        std::function<void(std::vector<uint8_t>&)> Apply;
        HRESULT Expected;
    } cases[] = {
        {"shorter than its header", [](auto& b) { b.resize(39); }, E_FAIL},
        {"body past the end", [](auto& b) { Put<uint64_t>(b, 24, b.size()); }, InvalidModelFile},
        {"track table past the body", [](auto& b) { Put<uint64_t>(b, 32, b.size() - 112); },
         InvalidModelFile},
        {"track table inside the header", [](auto& b) { Put<uint64_t>(b, 32, 0); },
         InvalidModelFile},
        {"track count past the table", [](auto& b) { Put<uint32_t>(b, 12, 50); }, InvalidModelFile},
        {"key data past the body",
         [&](auto& b) { Put<uint64_t>(b, layout.TrackTable + 112 + 104, b.size()); },
         InvalidModelFile},
        {"track name without its terminator",
         [&](auto& b) { std::memset(b.data() + layout.TrackTable, 'x', 100); }, InvalidModelFile},
    };
    for (const auto& c : cases) {
        // Each case damages a fresh copy, so a refusal can come only from that one change.
        auto bytes = good;
        c.Apply(bytes);
        WriteFile("bad.anim", bytes);
        EXPECT_EQ(mesh_.AttachAnimationFile(u"bad.anim"), c.Expected) << c.Name;
        EXPECT_EQ(mesh_.AnimationBlock, nullptr) << c.Name;
        EXPECT_EQ(mesh_.AnimationHeader, nullptr) << c.Name;
        // The undamaged file names Root as track 0, so NoIndex here shows that a refused file
        // leaves this frame unbound.
        EXPECT_EQ(mesh_.Frames[0].AnimationTrack, NoIndex) << c.Name;
    }
    EXPECT_EQ(mesh_.AttachAnimationFile(u"missing.anim"), MediaNotFound);
    EXPECT_EQ(mesh_.AttachAnimationFile(u""), E_INVALIDARG);
}

} // namespace
