// The CPU reference's rasterisation rules on scenes small enough to count by hand.
#include "tools/quad-reference/quad_reference.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace {

using quadref::Model;
using quadref::PackQuad;
using quadref::Statistics;

// Quads of pixel-space geometry (y down, z in [0, 1]) on a width x height target.
Statistics RunPixels(const Model& model, uint32_t width, uint32_t height) {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    return quadref::ComputeStatistics(model, identity, quadref::PixelProjection(width, height),
                                      width, height);
}

// Clockwise on screen (front facing) when flip is false.
void AddRectangle(Model& m, float x0, float y0, float x1, float y1, float z, bool flip = false) {
    uint32_t b = uint32_t(m.Positions.size());
    m.Positions.push_back({x0, y0, z});
    m.Positions.push_back({x1, y0, z});
    m.Positions.push_back({x1, y1, z});
    m.Positions.push_back({x0, y1, z});
    if (!flip)
        m.Indices.insert(m.Indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    else
        m.Indices.insert(m.Indices.end(), {b, b + 2, b + 1, b, b + 3, b + 2});
}

TEST(QuadReference, DiagonalSplitsQuadsByTheTopLeftRule) {
    // The shared diagonal goes to the upper triangle (it is that triangle's
    // left edge), so each diagonal quad is shaded twice: 3 + 1 live pixels.
    Model m;
    AddRectangle(m, 0, 0, 4, 4, 0.5f);
    Statistics s = RunPixels(m, 8, 8);
    EXPECT_EQ(s.Counters, (std::array<uint32_t, 4>{2, 0, 2, 2}));
    EXPECT_EQ(s.QuadAt(0, 0), PackQuad(2, 4));
    EXPECT_EQ(s.QuadAt(1, 0), PackQuad(1, 4));
    EXPECT_EQ(s.QuadAt(0, 1), PackQuad(1, 4));
    EXPECT_EQ(s.QuadAt(1, 1), PackQuad(2, 4));
    EXPECT_EQ(s.QuadAt(2, 0), 0u);
    EXPECT_EQ(s.LivePixels(), 16u);
    EXPECT_DOUBLE_EQ(s.QuadEfficiency(), 16.0 / 24.0);
    EXPECT_DOUBLE_EQ(s.Overshading(), 1.5);
}

TEST(QuadReference, EdgesThroughPixelCentresFollowTheTopLeftRule) {
    // Edges on pixel centres: the left and top ones keep them, the right and
    // bottom ones do not. Rectangle [0.5, 3.5] x [0.5, 2.5] holds pixel
    // centres x 0.5..2.5 and y 0.5..1.5: 3 x 2 pixels.
    Model m;
    AddRectangle(m, 0.5f, 0.5f, 3.5f, 2.5f, 0.5f);
    Statistics s = RunPixels(m, 8, 8);
    EXPECT_EQ(s.LivePixels(), 6u);
    EXPECT_EQ(s.DrawnPixels, 6u);
}

TEST(QuadReference, SubPixelSnappingRoundsToTheNearest256th) {
    // 0.5 + 1/1024 snaps to 0.5 exactly (a centre on a left edge: kept);
    // 0.5 + 1/256 is past the centre (dropped).
    Model near, past;
    AddRectangle(near, 0.5f + 1.0f / 1024, 0, 4, 2, 0.5f);
    AddRectangle(past, 0.5f + 1.0f / 256, 0, 4, 2, 0.5f);
    EXPECT_EQ(RunPixels(near, 8, 8).LivePixels(), 8u);
    EXPECT_EQ(RunPixels(past, 8, 8).LivePixels(), 6u);
}

TEST(QuadReference, CounterClockwiseTrianglesAreCulled) {
    Model m;
    AddRectangle(m, 0, 0, 8, 8, 0.5f, /*flip=*/true);
    Statistics s = RunPixels(m, 8, 8);
    EXPECT_EQ(s.QuadInvocations(), 0u);
    EXPECT_EQ(s.DrawnPixels, 0u);
}

TEST(QuadReference, SharedEdgesCoverEveryPixelOnce) {
    // A jittered grid of triangles over the whole target: every pixel is
    // live for exactly one triangle, whatever the edges' directions.
    const uint32_t size = 64, cells = 9;
    Model m;
    for (uint32_t y = 0; y <= cells; ++y)
        for (uint32_t x = 0; x <= cells; ++x) {
            float jx = (x == 0 || x == cells) ? 0 : float((x * 7 + y * 13) % 11) / 7.0f - 0.7f;
            float jy = (y == 0 || y == cells) ? 0 : float((x * 5 + y * 3) % 13) / 9.0f - 0.7f;
            m.Positions.push_back(
                {float(x) * size / cells + jx, float(y) * size / cells + jy, 0.5f});
        }
    for (uint32_t y = 0; y < cells; ++y)
        for (uint32_t x = 0; x < cells; ++x) {
            uint32_t a = y * (cells + 1) + x, b = a + 1, c = a + cells + 1, d = c + 1;
            if ((x + y) & 1)
                m.Indices.insert(m.Indices.end(), {a, b, d, a, d, c});
            else
                m.Indices.insert(m.Indices.end(), {a, b, c, b, d, c});
        }
    Statistics s = RunPixels(m, size, size);
    EXPECT_EQ(s.LivePixels(), uint64_t(size) * size);
    for (uint32_t packed : s.Quads)
        ASSERT_EQ(quadref::QuadLivePixelsOf(packed), 4u);
    EXPECT_GT(s.QuadInvocations(), uint64_t(size / 2) * (size / 2));
}

TEST(QuadReference, OnlyTheNearestLayerIsLiveInEitherDrawOrder) {
    for (bool nearFirst : {false, true}) {
        Model m;
        if (nearFirst) AddRectangle(m, 2, 2, 6, 6, 0.25f);
        AddRectangle(m, 0, 0, 8, 8, 0.75f);
        if (!nearFirst) AddRectangle(m, 2, 2, 6, 6, 0.25f);
        Statistics s = RunPixels(m, 8, 8);
        EXPECT_EQ(s.LivePixels(), 64u) << nearFirst;
        // The far layer still shades the quads around the near square.
        EXPECT_EQ(s.QuadAt(0, 0), PackQuad(2, 4)) << nearFirst;
        EXPECT_EQ(s.QuadAt(1, 1), PackQuad(2, 4)) << nearFirst;
        EXPECT_EQ(s.QuadAt(2, 1), PackQuad(1, 4)) << nearFirst;
    }
}

TEST(QuadReference, EqualDepthFromTheSameGeometryPassesTwice) {
    // LESS_EQUAL: drawing the same rectangle twice shades it twice.
    Model m;
    AddRectangle(m, 0, 0, 8, 8, 0.5f);
    AddRectangle(m, 0, 0, 8, 8, 0.5f);
    Statistics s = RunPixels(m, 8, 8);
    EXPECT_EQ(s.LivePixels(), 128u);
    EXPECT_EQ(s.DrawnPixels, 64u);
}

TEST(QuadReference, OddTargetsCountEdgeQuadsWithoutATexel) {
    Model m;
    AddRectangle(m, 0, 0, 7, 5, 0.5f);
    Statistics s = RunPixels(m, 7, 5);
    ASSERT_EQ(s.QuadWidth, 3u);
    ASSERT_EQ(s.QuadHeight, 2u);
    EXPECT_EQ(s.LivePixels(), 35u);
    uint64_t inTexels = 0;
    for (uint32_t packed : s.Quads)
        inTexels += quadref::QuadLivePixelsOf(packed);
    EXPECT_EQ(inTexels, 24u); // the 6 x 4 pixels the texels cover
}

TEST(QuadReference, GeometryBehindTheEyeIsClippedAtTheNearPlane) {
    // View space through the fixed projection: z is the distance ahead.
    const uint32_t size = 64;
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    D3DXMATRIX projection = quadref::FixedProjection(size, size);
    Model behind, crossing;
    behind.Positions = {{-1, 1, -2}, {1, 1, -2}, {0, -1, -2}};
    behind.Indices = {0, 1, 2};
    // A floor strip from behind the eye to far ahead: only its front part shows.
    crossing.Positions = {{-1, -1, -5}, {1, -1, -5}, {1, -1, 50}, {-1, -1, 50}};
    crossing.Indices = {0, 3, 2, 0, 2, 1};
    auto run = [&](const Model& m) {
        return quadref::ComputeStatistics(m, identity, projection, size, size);
    };
    EXPECT_EQ(run(behind).DrawnPixels, 0u);
    Statistics s = run(crossing);
    EXPECT_GT(s.DrawnPixels, 0u);
    EXPECT_LT(s.DrawnPixels, uint64_t(size) * size / 2); // below the horizon only
    EXPECT_EQ(s.LivePixels(), s.DrawnPixels);
}

TEST(QuadReference, TheCpuDriversClipperSplitsTrianglesAtTheScreensEdge) {
    // Direct3D leaves x and y to the guard band: every quad is shaded once.
    // Clipped at the left edge, the triangle becomes two that share an edge,
    // whose quads are shaded twice.
    Model m;
    m.Positions = {{-40, 20, 0.5f}, {200, 60, 0.5f}, {30, 240, 0.5f}};
    m.Indices = {0, 1, 2};
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    D3DXMATRIX pixels = quadref::PixelProjection(256, 256);
    Statistics d3d = quadref::ComputeStatistics(m, identity, pixels, 256, 256);
    Statistics cpu =
        quadref::ComputeStatistics(m, identity, pixels, 256, 256, quadref::ClipRules::ViewVolume);
    EXPECT_EQ(d3d.LivePixels(), cpu.LivePixels());
    for (uint32_t packed : d3d.Quads)
        ASSERT_LE(quadref::QuadInvocationsOf(packed), 1u);
    EXPECT_GT(cpu.QuadInvocations(), d3d.QuadInvocations());
    // The shared edge runs from the clipped vertex on x = 0 (y 26.7) to (30, 240).
    EXPECT_EQ(quadref::QuadInvocationsOf(cpu.QuadAt(1, 24)), 2u);
    EXPECT_EQ(quadref::QuadInvocationsOf(cpu.QuadAt(13, 107)), 2u);
}

TEST(QuadReference, FixedProjectionMatchesTheStoredConstants) {
    D3DXMATRIX p = quadref::FixedProjection(1024, 1024);
    EXPECT_EQ(std::bit_cast<uint32_t>(p._11), 0x401A8279u);
    EXPECT_EQ(std::bit_cast<uint32_t>(p._22), 0x401A8279u);
    EXPECT_EQ(std::bit_cast<uint32_t>(p._33), 0x3F800011u);
    EXPECT_EQ(std::bit_cast<uint32_t>(p._43), 0xBC23D71Fu);
    EXPECT_EQ(p._34, 1.0f);
    EXPECT_EQ(p._44, 0.0f);
}

TEST(QuadReference, RoundedRatioRoundsHalvesUpExactly) {
    struct Case {
        uint64_t a, b;
        unsigned decimals;
        uint64_t expected;
    } cases[] = {
        {1, 3, 1, 3},
        {2, 3, 1, 7},
        {1, 2, 0, 1},
        {1, 8, 2, 13},
        {1, 16, 3, 63},
        {0, 5, 3, 0},
        {7, 7, 3, 1000},
        {4, 1, 2, 400},
        {2097151, 4194304, 3, 500}, // 499.99976 rounds up
        {4000000000u, 4000000001u, 3, 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quadref::RoundedRatio(c.a, c.b, c.decimals), c.expected)
            << c.a << "/" << c.b << " at " << c.decimals;
}

TEST(QuadReference, JsonHasTheCaptureToolsFields) {
    Model m;
    AddRectangle(m, 0, 0, 4, 4, 0.5f);
    EXPECT_EQ(quadref::ToJson(RunPixels(m, 8, 8)),
              "{\"width\": 8, \"height\": 8, \"counters\": [2, 0, 2, 2], \"quad_invocations\": 6, "
              "\"live_pixels\": 16, \"quad_efficiency\": 0.666667, \"overshading\": 1.5, "
              "\"discarded_pixels\": 0, \"quads_all_discarded\": 0, \"back_face_pixels\": 0, "
              "\"msaa\": 1, \"shading\": \"pixel\", \"live_samples\": 16, "
              "\"discarded_samples\": 0, \"sample_efficiency\": 0.666667}");
    EXPECT_EQ(quadref::ToJson(RunPixels(Model{}, 8, 8)),
              "{\"width\": 8, \"height\": 8, \"counters\": [0, 0, 0, 0], \"quad_invocations\": 0, "
              "\"live_pixels\": 0, \"quad_efficiency\": null, \"overshading\": null, "
              "\"discarded_pixels\": 0, \"quads_all_discarded\": 0, \"back_face_pixels\": 0, "
              "\"msaa\": 1, \"shading\": \"pixel\", \"live_samples\": 0, "
              "\"discarded_samples\": 0, \"sample_efficiency\": null}");
}

} // namespace
