// The statistics pass of Zivivev.fx on lavapipe against the CPU reference:
// the four counters and every quad of StatsTexture1 must agree exactly, on
// synthetic scenes and on the default model.
#include "tests/technique/technique_gpu.h"
#include "tools/quad-reference/sdkmesh_input.h"

#include "platform/d3d11/d3d11_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using namespace techniquetest;
using quadref::Model;
using quadref::PackQuad;

class TechniqueGpuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(Device(), nullptr) << "no WARP (CPU) Direct3D device";
        std::string failure;
        CompiledEffect(&failure);
        ASSERT_EQ(failure, "");
        validationAtStart_ = d3d11host::ValidationMessageCount();
    }
    void TearDown() override {
        EXPECT_EQ(d3d11host::ValidationMessageCount(), validationAtStart_)
            << "the validation layer reported messages";
    }

  private:
    unsigned validationAtStart_ = 0;
};

D3DXMATRIX Identity() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// Adds a triangle in pixel space, wound clockwise on screen (front facing).
void AddTriangle(Model& m, D3DXVECTOR3 a, D3DXVECTOR3 b, D3DXVECTOR3 c) {
    float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (area < 0) std::swap(b, c);
    uint32_t base = uint32_t(m.Positions.size());
    m.Positions.insert(m.Positions.end(), {a, b, c});
    m.Indices.insert(m.Indices.end(), {base, base + 1, base + 2});
}

void AddRectangle(Model& m, float x0, float y0, float x1, float y1, float z) {
    AddTriangle(m, {x0, y0, z}, {x1, y0, z}, {x1, y1, z});
    AddTriangle(m, {x0, y0, z}, {x1, y1, z}, {x0, y1, z});
}

// A small deterministic generator: scenes are the same on every run.
struct Random {
    uint32_t state;
    float Next() {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    }
    float Range(float lo, float hi) { return lo + (hi - lo) * Next(); }
};

std::string DescribeQuad(uint32_t packed) {
    return std::to_string(quadref::QuadInvocationsOf(packed)) + " inv / " +
           std::to_string(quadref::QuadLivePixelsOf(packed)) + " live";
}

// Draws on the GPU and on the CPU, with Direct3D's clipping, and compares;
// returns the reference.
quadref::Statistics ExpectExactMatch(const std::string& scene, const Model& model, uint32_t width,
                                     uint32_t height, const D3DXMATRIX& view,
                                     const D3DXMATRIX& projection,
                                     quadref::Sampling sampling = {}) {
    Frame frame(width, height, sampling);
    EXPECT_TRUE(frame.Ready()) << scene;
    frame.Draw(model, view, projection);
    quadref::Statistics ref = quadref::ComputeStatistics(model, view, projection, width, height,
                                                         quadref::ClipRules::Direct3D, sampling);
    std::array<uint32_t, 4> counters = frame.ReadCounters();
    EXPECT_EQ(counters, ref.Counters) << scene;
    if (sampling.Samples == 4) {
        EXPECT_EQ(frame.ReadLiveSamples(), ref.LiveSamples) << scene;
    }
    std::vector<uint32_t> quads = frame.ReadQuads();
    EXPECT_EQ(quads.size(), ref.Quads.size()) << scene;
    size_t differing = 0;
    std::ostringstream first;
    for (size_t i = 0; i < std::min(quads.size(), ref.Quads.size()); ++i) {
        if (quads[i] == ref.Quads[i]) continue;
        if (++differing <= 5)
            first << "\n  quad (" << i % ref.QuadWidth << ", " << i / ref.QuadWidth << "): GPU "
                  << DescribeQuad(quads[i]) << ", CPU " << DescribeQuad(ref.Quads[i]);
    }
    EXPECT_EQ(differing, 0u) << scene << first.str();
    EXPECT_GT(ref.QuadInvocations(), 0u) << scene << " draws nothing";
    return ref;
}

TEST_F(TechniqueGpuTest, HelperLanesAreNotCountedAsLive) {
    // One triangle per quad covering 1 (at each of the four lane positions),
    // 2, 3 or 4 pixel centres, and a quad whose back triangle loses one pixel
    // to a nearer one. If helper lanes read a coverage, every quad would look
    // fully covered.
    Model m;
    const float z = 0.5f;
    for (int lane = 0; lane < 4; ++lane) {
        float cx = 2.5f + 4.0f * lane + (lane & 1), cy = 2.5f + (lane >> 1);
        AddTriangle(m, {cx - 0.3f, cy - 0.3f, z}, {cx + 0.3f, cy - 0.3f, z}, {cx, cy + 0.3f, z});
    }
    AddTriangle(m, {3.6f, 8.2f, z}, {7.9f, 8.2f, z}, {3.6f, 8.9f, z});   // 2 pixels of quad (2, 4)
    AddTriangle(m, {8.1f, 8.1f, z}, {10.2f, 8.1f, z}, {8.1f, 10.2f, z}); // 3 of quad (4, 4)
    AddTriangle(m, {13.0f, 10.9f, z}, {14.6f, 13.8f, z}, {11.4f, 13.8f, z}); // 4 of quad (6, 6)
    AddTriangle(m, {21.0f, 18.9f, 0.8f}, {22.6f, 21.8f, 0.8f}, {19.4f, 21.8f, 0.8f});
    AddTriangle(m, {20.2f, 20.2f, 0.2f}, {20.8f, 20.2f, 0.2f}, {20.5f, 20.8f, 0.2f});

    Frame frame(32, 32);
    ASSERT_TRUE(frame.Ready());
    frame.Draw(m, Identity(), quadref::PixelProjection(32, 32));
    EXPECT_EQ(frame.ReadCounters(), (std::array<uint32_t, 4>{5, 1, 2, 1}));
    std::vector<uint32_t> quads = frame.ReadQuads();
    ASSERT_EQ(quads.size(), 16u * 16u);
    auto at = [&](int x, int y) { return quads[size_t(y) * 16 + x]; };
    EXPECT_EQ(at(1, 1), PackQuad(1, 1));
    EXPECT_EQ(at(3, 1), PackQuad(1, 1));
    EXPECT_EQ(at(5, 1), PackQuad(1, 1));
    EXPECT_EQ(at(7, 1), PackQuad(1, 1));
    EXPECT_EQ(at(2, 4), PackQuad(1, 2));
    EXPECT_EQ(at(4, 4), PackQuad(1, 3));
    EXPECT_EQ(at(6, 6), PackQuad(1, 4));
    EXPECT_EQ(at(10, 10), PackQuad(2, 4));
    EXPECT_EQ(at(0, 0), 0u);
}

TEST_F(TechniqueGpuTest, SyntheticScenesMatchTheReferenceExactly) {
    const uint32_t size = 256;
    const D3DXMATRIX pixels = quadref::PixelProjection(size, size);
    struct Scene {
        std::string Name;
        Model Geometry;
    };
    std::vector<Scene> scenes;

    Model fill;
    AddRectangle(fill, 0, 0, float(size), float(size), 0.5f);
    scenes.push_back({"screen-filling rectangle", fill});

    Model rects;
    AddRectangle(rects, 1, 3, 18, 10, 0.3f);
    AddRectangle(rects, 33.5f, 7.25f, 60.75f, 41.5f, 0.4f);
    AddRectangle(rects, 101, 99, 102, 100, 0.5f);
    AddRectangle(rects, 7.125f, 120.875f, 200.0625f, 121.5f, 0.6f);
    AddRectangle(rects, 3, 130, 4, 250, 0.7f);
    AddRectangle(rects, 150.5f, 150.5f, 151.5f, 151.5f, 0.2f);
    AddRectangle(rects, 211.25f, 13.75f, 255.5f, 97.125f, 0.9f);
    scenes.push_back({"rectangles at odd offsets", rects});

    Model fan;
    const float cx = 128.3f, cy = 127.6f;
    const int blades = 240;
    for (int i = 0; i < blades; ++i) {
        float a0 = 6.2831853f * i / blades, a1 = 6.2831853f * (i + 1) / blades;
        AddTriangle(fan, {cx, cy, 0.5f}, {cx + 120 * std::cos(a0), cy + 120 * std::sin(a0), 0.5f},
                    {cx + 120 * std::cos(a1), cy + 120 * std::sin(a1), 0.5f});
    }
    scenes.push_back({"fan of thin triangles", fan});

    Model slivers;
    Random rng{7};
    for (int i = 0; i < 600; ++i) {
        float x = rng.Range(0, size), y = rng.Range(0, size), angle = rng.Range(0, 6.2831853f);
        float length = rng.Range(3, 70), width = rng.Range(0.02f, 0.9f), z = 0.1f + 0.001f * i;
        float dx = std::cos(angle), dy = std::sin(angle);
        AddTriangle(slivers, {x - dx * length / 2, y - dy * length / 2, z},
                    {x + dx * length / 2, y + dy * length / 2, z},
                    {x - dy * width, y + dx * width, z});
    }
    scenes.push_back({"sliver field", slivers});

    Model layers;
    Random rng2{11};
    for (int i = 0; i < 500; ++i) {
        float x = rng2.Range(-10, size + 10), y = rng2.Range(-10, size + 10);
        float r = rng2.Range(2, 40);
        // Three layers, a depth of its own for each triangle: depths that tie
        // only after the depth buffer's rounding would differ by design.
        float z = 0.2f + 0.3f * float(i % 3) + 0.0002f * float(i);
        AddTriangle(layers, {x, y, z}, {x + rng2.Range(-r, r), y + rng2.Range(-r, r), z},
                    {x + rng2.Range(-r, r), y + rng2.Range(-r, r), z});
    }
    // The same triangle twice: equal depths from the same vertices both pass.
    AddTriangle(layers, {40, 40, 0.01f}, {90, 45, 0.01f}, {50, 95, 0.01f});
    AddTriangle(layers, {40, 40, 0.01f}, {90, 45, 0.01f}, {50, 95, 0.01f});
    scenes.push_back({"overlapping depth layers", layers});

    Model edges;
    AddTriangle(edges, {-40, 20, 0.5f}, {200, 60, 0.5f}, {30, 240, 0.5f});
    AddTriangle(edges, {-0.5f, 100, 0.4f}, {60, 90, 0.4f}, {20, 170, 0.4f});
    AddTriangle(edges, {230, -30, 0.3f}, {300, 80, 0.3f}, {150, 120, 0.3f});
    AddTriangle(edges, {100, 200, 0.2f}, {180, 300, 0.2f}, {60, 270, 0.2f});
    AddTriangle(edges, {-100, -100, 0.6f}, {400, -50, 0.6f}, {-20, 400, 0.6f});
    scenes.push_back({"triangles across the screen's edges", edges});

    for (const Scene& s : scenes)
        ExpectExactMatch(s.Name, s.Geometry, size, size, Identity(), pixels);
}

// Four samples, shaded per pixel and per sample: tiles whose shared edges run
// exactly through sample positions, small triangles in depth layers whose
// samples partly fail the depth test, and slivers thinner than the sample
// spacing, at two sizes.
TEST_F(TechniqueGpuTest, MultisampledScenesMatchTheReferenceExactly) {
    for (uint32_t size : {64u, 256u}) {
        const float s = float(size);
        struct Scene {
            std::string Name;
            Model Geometry;
        };
        std::vector<Scene> scenes;

        // Sample 0 lies 2/16 left of and 6/16 above the centre: edges at
        // x = n + 0.375 and y = n + 0.125 pass through it, and the tiles'
        // diagonals through others.
        Model tiles;
        for (float y = 0.125f; y + 5 <= s; y += 5)
            for (float x = 0.375f; x + 5 <= s; x += 5)
                AddRectangle(tiles, x, y, x + 5, y + 5, 0.5f);
        scenes.push_back({"tiles", tiles});

        Model layers;
        Random rng{size + 3};
        for (int i = 0; i < int(size) * 2; ++i) {
            float x = rng.Range(0, s), y = rng.Range(0, s), r = rng.Range(0.5f, 4);
            float z = 0.2f + 0.3f * float(i % 3) + 0.0002f * float(i);
            AddTriangle(layers, {x, y, z}, {x + rng.Range(-r, r), y + rng.Range(-r, r), z},
                        {x + rng.Range(-r, r), y + rng.Range(-r, r), z});
        }
        scenes.push_back({"small triangles in depth layers", layers});

        Model slivers;
        Random rng2{size + 5};
        for (int i = 0; i < int(size); ++i) {
            float x = rng2.Range(0, s), y = rng2.Range(0, s), angle = rng2.Range(0, 6.2831853f);
            float length = rng2.Range(3, s / 3), width = rng2.Range(0.02f, 0.5f);
            float dx = std::cos(angle), dy = std::sin(angle), z = 0.1f + 0.001f * float(i);
            AddTriangle(slivers, {x - dx * length / 2, y - dy * length / 2, z},
                        {x + dx * length / 2, y + dy * length / 2, z},
                        {x - dy * width, y + dx * width, z});
        }
        scenes.push_back({"slivers", slivers});

        const D3DXMATRIX pixels = quadref::PixelProjection(size, size);
        for (const Scene& scene : scenes)
            for (bool perSample : {false, true}) {
                const std::string name = scene.Name + " at " + std::to_string(size) + ", 4x per " +
                                         (perSample ? "sample" : "pixel");
                quadref::Statistics ref = ExpectExactMatch(name, scene.Geometry, size, size,
                                                           Identity(), pixels, {4, perSample});
                // Every covered sample passing the test is a live lane's, in either shading.
                quadref::Statistics other =
                    quadref::ComputeStatistics(scene.Geometry, Identity(), pixels, size, size,
                                               quadref::ClipRules::Direct3D, {4, !perSample});
                EXPECT_EQ(ref.LiveSamples, other.LiveSamples) << name;
                if (perSample) {
                    EXPECT_EQ(ref.LiveSamples, ref.LivePixels()) << name;
                }
            }
    }
}

// Large triangles reaching up to 0.9 screen widths past every edge, in two
// depth layers. Clipped at the screen's edge they would be split, and the
// parts' shared edges would shade the quads along them twice: this is where
// a driver without Direct3D's guard band differs.
TEST_F(TechniqueGpuTest, EdgeCrossingScenesMatchTheReferenceExactly) {
    for (uint32_t size : {256u, 1024u}) {
        const float s = float(size);
        Model m;
        Random rng{size};
        for (int layer = 0; layer < 2; ++layer)
            for (int i = 0; i < 24; ++i) {
                // One vertex beyond an edge (each edge in turn), the others
                // anywhere from 0.9 widths before the screen to 0.9 after it.
                float z = 0.3f + 0.4f * float(layer) + 0.001f * float(i);
                float ax = rng.Range(-0.9f * s, 1.9f * s), ay = rng.Range(-0.9f * s, 1.9f * s);
                switch (i % 4) {
                case 0:
                    ax = rng.Range(-0.9f * s, -0.1f * s);
                    break;
                case 1:
                    ax = rng.Range(1.1f * s, 1.9f * s);
                    break;
                case 2:
                    ay = rng.Range(-0.9f * s, -0.1f * s);
                    break;
                default:
                    ay = rng.Range(1.1f * s, 1.9f * s);
                    break;
                }
                AddTriangle(m, {ax, ay, z},
                            {rng.Range(-0.9f * s, 1.9f * s), rng.Range(-0.9f * s, 1.9f * s), z},
                            {rng.Range(-0.9f * s, 1.9f * s), rng.Range(-0.9f * s, 1.9f * s), z});
            }
        const D3DXMATRIX pixels = quadref::PixelProjection(size, size);
        std::string name = "edge-crossing triangles at " + std::to_string(size);
        quadref::Statistics d3d = ExpectExactMatch(name, m, size, size, Identity(), pixels);
        quadref::Statistics clipped = quadref::ComputeStatistics(m, Identity(), pixels, size, size,
                                                                 quadref::ClipRules::ViewVolume);
        // The scene does show the difference, and only in the invocations.
        EXPECT_GT(clipped.QuadInvocations(), d3d.QuadInvocations()) << name;
        EXPECT_EQ(clipped.LivePixels(), d3d.LivePixels()) << name;
        std::printf("%s: %llu quad invocations, %llu if clipped at the screen's edge (+%.2f %%)\n",
                    name.c_str(), (unsigned long long)d3d.QuadInvocations(),
                    (unsigned long long)clipped.QuadInvocations(),
                    100.0 *
                        (double(clipped.QuadInvocations()) / double(d3d.QuadInvocations()) - 1));
    }
}

// A jittered grid of shared-edge triangles seen through the program's fixed
// projection and a camera: the vertex transform is the shader's. Gentle
// enough that nothing folds over: where two surfaces meet in depth, the
// depth buffer's rounding decides, which the reference does not model.
Model Terrain(int cells, float extent) {
    Model m;
    Random rng{3};
    for (int y = 0; y <= cells; ++y)
        for (int x = 0; x <= cells; ++x)
            m.Positions.push_back({extent * (float(x) / cells - 0.5f) + rng.Range(-0.02f, 0.02f),
                                   rng.Range(-0.02f, 0.02f),
                                   extent * (float(y) / cells - 0.5f) + rng.Range(-0.02f, 0.02f)});
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x) {
            uint32_t a = y * (cells + 1) + x, b = a + 1, c = a + cells + 1, d = c + 1;
            // Seen from above: clockwise on screen.
            m.Indices.insert(m.Indices.end(), {a, c, d, a, d, b});
        }
    return m;
}

TEST_F(TechniqueGpuTest, PerspectiveMeshesMatchTheReferenceExactly) {
    D3DXVECTOR3 eye(0.3f, 4.0f, -6.0f), at(0, 0, 0), up(0, 1, 0);
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    Model terrain = Terrain(60, 8.0f);
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{256, 256}, {300, 200}, {255, 129}})
        ExpectExactMatch("terrain at " + std::to_string(w) + "x" + std::to_string(h), terrain, w, h,
                         view, quadref::FixedProjection(w, h));
}

TEST_F(TechniqueGpuTest, DefaultModelMatchesTheReferenceExactly) {
    const char* run = std::getenv("ZV_RUN_DIR");
    ASSERT_NE(run, nullptr);
    std::ifstream in(std::string(run) + "/media/hebe.sdkmesh", std::ios::binary);
    ASSERT_TRUE(in) << "media/hebe.sdkmesh is missing from the run folder";
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    Model model;
    D3DXVECTOR3 center;
    ASSERT_EQ(quadref::ModelFromSdkMesh(file, &model, &center), S_OK);

    const uint32_t size = 1024;
    const D3DXMATRIX projection = quadref::FixedProjection(size, size);
    // The start view, and one close enough that the model crosses every
    // edge of the screen.
    for (float distance : {16.0f, 5.0f}) {
        D3DXVECTOR3 eye(center.x, center.y, center.z - distance), up(0, 1, 0);
        D3DXMATRIX view;
        D3DXMatrixLookAtLH(&view, &eye, &center, &up);
        const std::string name = "default model at " + std::to_string(int(distance)) + " units";
        quadref::Statistics ref = ExpectExactMatch(name, model, size, size, view, projection);
        quadref::Statistics clipped = quadref::ComputeStatistics(
            model, view, projection, size, size, quadref::ClipRules::ViewVolume);
        std::printf("%s, %ux%u: %zu triangles, counters %u %u %u %u, %llu quad invocations "
                    "(%llu if clipped at the screen's edge), quad efficiency %.4f\n",
                    name.c_str(), size, size, model.Indices.size() / 3, ref.Counters[0],
                    ref.Counters[1], ref.Counters[2], ref.Counters[3],
                    (unsigned long long)ref.QuadInvocations(),
                    (unsigned long long)clipped.QuadInvocations(), ref.QuadEfficiency());
    }
}

} // namespace
