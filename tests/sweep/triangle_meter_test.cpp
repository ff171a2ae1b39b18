// The on-screen triangle measure on a scene worked out by hand: a projection
// that maps (x, y) at depth z to 64 + 64 x / z pixels (y flipped), near plane
// at z = 0.5, on a 128 x 128 screen, so every screen position is exact.
#include "tools/model-geometry/triangle_stats.h"

#include <gtest/gtest.h>

namespace {

D3DXMATRIX Identity() {
    D3DXMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Row vectors: clip = (x, y, z - 0.5, z).
D3DXMATRIX HandProjection() {
    D3DXMATRIX m{};
    m._11 = 1.0f;
    m._22 = 1.0f;
    m._33 = 1.0f;
    m._43 = -0.5f;
    m._34 = 1.0f;
    return m;
}

struct Scene {
    std::vector<D3DXVECTOR3> Positions;
    std::vector<uint32_t> Indices;
    void Add(D3DXVECTOR3 a, D3DXVECTOR3 b, D3DXVECTOR3 c) {
        for (const D3DXVECTOR3& p : {a, b, c}) {
            Indices.push_back(static_cast<uint32_t>(Positions.size()));
            Positions.push_back(p);
        }
    }
};

ScreenTriangles Measure(const Scene& scene) {
    TriangleMeter meter(scene.Positions.size());
    return meter.Measure(scene.Positions, scene.Indices, Identity(), HandProjection(), 128, 128);
}

} // namespace

TEST(TriangleMeter, CountsAndMeasuresOnlyTrianglesThatCanReachTheScreen) {
    Scene scene;
    // Screen (32,32) (64,32) (32,64): clockwise, area 512.
    scene.Add({-0.5f, 0.5f, 1.0f}, {0.0f, 0.5f, 1.0f}, {-0.5f, 0.0f, 1.0f});
    // The same reversed: a back face.
    scene.Add({-0.5f, 0.5f, 1.0f}, {-0.5f, 0.0f, 1.0f}, {0.0f, 0.5f, 1.0f});
    // Collinear: degenerate.
    scene.Add({0.0f, 0.0f, 1.0f}, {0.25f, 0.25f, 1.0f}, {0.5f, 0.5f, 1.0f});
    // Screen (96,96) (160,96) (96,160): partly off screen, counted whole: 2048.
    scene.Add({0.5f, -0.5f, 1.0f}, {1.5f, -0.5f, 1.0f}, {0.5f, -1.5f, 1.0f});
    // At depth 2 the projection halves: (64,64) (128,64) (64,96), area 1024,
    // its box reaching the right edge.
    scene.Add({0.0f, 0.0f, 2.0f}, {2.0f, 0.0f, 2.0f}, {0.0f, -1.0f, 2.0f});
    // Box from x = 128, the screen's right edge, outward: covers no pixel.
    scene.Add({1.0f, 0.5f, 1.0f}, {1.5f, 0.5f, 1.0f}, {1.0f, 0.0f, 1.0f});
    // Wholly off screen to the left.
    scene.Add({-2.0f, 0.5f, 1.0f}, {-1.5f, 0.5f, 1.0f}, {-2.0f, 0.0f, 1.0f});
    // Behind the eye: divided by its negative w it would land on screen as
    // the first triangle does, clockwise.
    scene.Add({0.5f, -0.5f, -1.0f}, {0.0f, -0.5f, -1.0f}, {0.5f, 0.0f, -1.0f});
    // Across the near plane: two vertices in front of it, one behind.
    scene.Add({-0.5f, 0.5f, 1.0f}, {0.0f, 0.5f, 1.0f}, {-0.1f, 0.0f, 0.25f});

    const ScreenTriangles result = Measure(scene);
    EXPECT_EQ(result.Front, 3u);
    EXPECT_DOUBLE_EQ(result.MeanArea, (512.0 + 2048.0 + 1024.0) / 3.0);
}

TEST(TriangleMeter, NothingOnScreenGivesNoMean) {
    Scene scene;
    scene.Add({-0.5f, 0.5f, 1.0f}, {-0.5f, 0.0f, 1.0f}, {0.0f, 0.5f, 1.0f});    // back face
    scene.Add({0.5f, -0.5f, -1.0f}, {0.0f, -0.5f, -1.0f}, {0.5f, 0.0f, -1.0f}); // behind
    const ScreenTriangles result = Measure(scene);
    EXPECT_EQ(result.Front, 0u);
    EXPECT_EQ(result.MeanArea, 0.0);
}
