// The simplification library on a mesh in memory: two subsets of a bumpy
// grid simplified to a quarter, their shared border and the outer rim kept.
#include "tools/simplify/simplify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

// A height field of 41 x 41 = 1681 vertices and 40 x 40 quads, two triangles each. Simplify
// rewrites Indices and Subsets in place, so each test builds its own grid.
struct Grid {
    std::vector<float> Vertices; // x y z u v: a 20-byte stride, as the converter's
    std::vector<uint32_t> Indices;
    std::vector<zvsimplify::Subset> Subsets;
    static constexpr int N = 40; // quads a side
    // Row by row, 41 vertices to a row: At(0, 1) is 41. MakeGrid must add the vertices in this
    // same order.
    static uint32_t At(int x, int y) { return uint32_t(y * (N + 1) + x); }
};

// The left and the right half of the grid as two subsets.
Grid MakeGrid() {
    Grid g;
    for (int y = 0; y <= Grid::N; ++y)
        for (int x = 0; x <= Grid::N; ++x)
            g.Vertices.insert(
                g.Vertices.end(),
                {float(x), float(y), 2.0f * std::sin(x * 0.3f) * std::cos(y * 0.2f), 0, 0});
    // Half 0 takes the quads with x from 0 to 19, half 1 those from 20 to 39. Both use the
    // vertices of column 20, which makes it the shared border.
    for (int half = 0; half < 2; ++half) {
        const uint32_t first = uint32_t(g.Indices.size());
        for (int y = 0; y < Grid::N; ++y)
            for (int x = half * Grid::N / 2; x < (half + 1) * Grid::N / 2; ++x)
                g.Indices.insert(g.Indices.end(),
                                 {Grid::At(x, y), Grid::At(x + 1, y), Grid::At(x, y + 1),
                                  Grid::At(x + 1, y), Grid::At(x + 1, y + 1), Grid::At(x, y + 1)});
        // Each half adds 20 x 40 quads of 6 indices, so the subsets are {0, 4800} and {4800,
        // 4800}.
        g.Subsets.push_back({first, uint32_t(g.Indices.size()) - first});
    }
    return g;
}

// The distinct vertices a subset refers to; its run must lie inside Indices.
std::set<uint32_t> Used(const Grid& g, int subset) {
    const zvsimplify::Subset& s = g.Subsets[subset];
    return {g.Indices.begin() + s.FirstIndex, g.Indices.begin() + s.FirstIndex + s.IndexCount};
}

TEST(Simplify, QuarterOfEachSubsetWithBordersKept) {
    Grid g = MakeGrid();
    // Five floats make one vertex of 20 bytes. The mesh only points into g.Vertices, which must
    // therefore stay alive and unchanged.
    const zvsimplify::Mesh mesh{g.Vertices.data(), g.Vertices.size() / 5, 20};
    zvsimplify::Result result;
    std::string error;
    ASSERT_TRUE(zvsimplify::Simplify(mesh, g.Indices, g.Subsets, 0.25, result, error)) << error;

    EXPECT_EQ(result.TrianglesBefore, size_t(2 * Grid::N * Grid::N));
    EXPECT_EQ(result.TrianglesAfter, g.Indices.size() / 3);
    // A quarter of 3200 triangles is 800, and a tenth of that either way allows 720 to 880.
    EXPECT_NEAR(double(result.TrianglesAfter), 0.25 * double(result.TrianglesBefore),
                0.1 * 0.25 * double(result.TrianglesBefore));
    EXPECT_GT(result.RelativeError, 0.0f);
    EXPECT_LT(result.RelativeError, 0.05f);
    // The absolute error is the relative one scaled by the grid's longest side, 40 units.
    EXPECT_NEAR(result.AbsoluteError, result.RelativeError * Grid::N, 1e-3f * Grid::N);

    ASSERT_EQ(g.Subsets.size(), 2u);
    // The shortened subsets must be packed again: the first starts at 0, the second follows
    // without a gap, and together they cover the whole index list.
    EXPECT_EQ(g.Subsets[0].FirstIndex, 0u);
    EXPECT_EQ(g.Subsets[1].FirstIndex, g.Subsets[0].IndexCount);
    EXPECT_EQ(g.Subsets[1].FirstIndex + g.Subsets[1].IndexCount, g.Indices.size());
    // Every vertex of the middle column still joins both halves, and every
    // vertex of the outer rim is still used: no crack, no shrunken edge.
    const std::set<uint32_t> left = Used(g, 0), right = Used(g, 1);
    for (int y = 0; y <= Grid::N; ++y) {
        EXPECT_TRUE(left.count(Grid::At(Grid::N / 2, y)) && right.count(Grid::At(Grid::N / 2, y)))
            << y;
        EXPECT_TRUE(left.count(Grid::At(0, y))) << y;
        EXPECT_TRUE(right.count(Grid::At(Grid::N, y))) << y;
    }
    // Checked before compaction, which is told there are this many vertices.
    for (uint32_t i : g.Indices)
        ASSERT_LT(i, mesh.VertexCount);

    // Compaction keeps the used vertices in their order.
    std::vector<uint32_t> before = g.Indices, kept;
    // Renumbers the indices in place and fills kept with the old number of each new vertex. If
    // only 0, 3 and 7 were used, kept would be {0, 3, 7} and index 7 would become 2.
    zvsimplify::CompactVertices(g.Indices, mesh.VertexCount, kept);
    // As many entries as distinct old indices, so unused vertices are dropped.
    EXPECT_EQ(kept.size(), (std::set<uint32_t>(before.begin(), before.end()).size()));
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
    // Looking up each new index in kept must give back the old one, corner by corner.
    for (size_t j = 0; j < before.size(); ++j)
        ASSERT_EQ(kept[g.Indices[j]], before[j]);
}

TEST(Simplify, RatioOneKeepsEverything) {
    Grid g = MakeGrid();
    // Copied first because Simplify works on g.Indices itself.
    const std::vector<uint32_t> original = g.Indices;
    const zvsimplify::Mesh mesh{g.Vertices.data(), g.Vertices.size() / 5, 20};
    zvsimplify::Result result;
    std::string error;
    ASSERT_TRUE(zvsimplify::Simplify(mesh, g.Indices, g.Subsets, 1.0, result, error));
    EXPECT_EQ(g.Indices, original);
    EXPECT_EQ(result.TrianglesAfter, result.TrianglesBefore);
    EXPECT_EQ(result.RelativeError, 0.0f);
}

// Each case spoils one thing, and the expected piece of the message shows that the intended check
// refused it.
TEST(Simplify, BadInputIsRefusedAndLeftAlone) {
    const struct {
        const char* Name;
        double Ratio;
        size_t Stride;
        // {0, 0} is an empty subset, used where the case is about something else; {0, 4} is one
        // triangle and a stray corner.
        zvsimplify::Subset Extra; // appended to the grid's subsets
        uint32_t BadIndex;        // written at index 0 unless 0
        const char* Error;
    } cases[] = {
        {"ratio zero", 0.0, 20, {0, 0}, 0, "ratio"},
        {"ratio above one", 1.5, 20, {0, 0}, 0, "ratio"},
        {"ratio NaN", std::nan(""), 20, {0, 0}, 0, "ratio"},
        {"stride below a position", 0.5, 8, {0, 0}, 0, "stride"},
        {"subset past the indices", 0.5, 20, {6, 1u << 30}, 0, "subset"},
        {"subset of a partial triangle", 0.5, 20, {0, 4}, 0, "whole triangles"},
        {"index past the vertices", 0.5, 20, {0, 0}, 100000, "past the"},
    };
    for (const auto& c : cases) {
        Grid g = MakeGrid();
        g.Subsets.push_back(c.Extra);
        if (c.BadIndex) g.Indices[0] = c.BadIndex;
        // Copied after the bad index is written, so the comparison is with exactly what Simplify
        // received.
        const std::vector<uint32_t> indices = g.Indices;
        const zvsimplify::Mesh mesh{g.Vertices.data(), g.Vertices.size() / 5, c.Stride};
        zvsimplify::Result result;
        std::string error;
        EXPECT_FALSE(zvsimplify::Simplify(mesh, g.Indices, g.Subsets, c.Ratio, result, error))
            << c.Name;
        EXPECT_NE(error.find(c.Error), std::string::npos) << c.Name << ": " << error;
        EXPECT_EQ(g.Indices, indices) << c.Name;
    }
}

} // namespace
