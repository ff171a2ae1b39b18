/*
 * Builds the two halves one after the other into shared vertex and index lists, records each
 * half's range as a subset, then wraps both in one mesh and one frame. Each half has 17 x 17 = 289
 * vertices and 16 x 16 x 6 = 1536 indices; the middle column exists twice.
 */
#include "tests/sweep/grid_model.h"

sdkmeshtest::Model TwoSubsetGrid() {
    constexpr int cells = 16; // per half and side
    std::vector<sdkmeshtest::Position> corners;
    std::vector<uint16_t> indices;
    sdkmeshtest::Model model;
    for (int half = 0; half < 2; ++half) {
        const size_t firstIndex = indices.size();
        const uint64_t baseVertex = corners.size();
        for (int y = 0; y <= cells; ++y)
            for (int x = 0; x <= cells; ++x)
                corners.push_back(
                    {-4.0f + 4.0f * half + 4.0f * x / cells, 2.0f - 4.0f * y / cells, 0.0f});
        for (int y = 0; y < cells; ++y) {
            for (int x = 0; x < cells; ++x) {
                // Numbered within the half, from 0 to 288; BaseVertex adds 289 for the right one.
                // At x = 3, y = 2 the corners are 37, 38, 54 and 55.
                const uint16_t a = static_cast<uint16_t>(y * (cells + 1) + x), b = a + 1,
                               c = static_cast<uint16_t>(a + cells + 1), d = c + 1;
                // Clockwise on screen: front faces.
                for (uint16_t i : {a, b, c, b, d, c})
                    indices.push_back(i);
            }
        }
        sdkmeshtest::Subset subset;
        subset.First = firstIndex;
        subset.Total = indices.size() - firstIndex;
        subset.BaseVertex = baseVertex;
        model.Subsets.push_back(subset);
    }
    model.VertexStreams.push_back(sdkmeshtest::MakeVertices(corners));
    model.IndexStreams.push_back(sdkmeshtest::MakeIndices16(indices));
    sdkmeshtest::Mesh mesh;
    mesh.SubsetList = {0, 1};
    model.Meshes.push_back(mesh);
    sdkmeshtest::Frame frame;
    frame.Name = "root";
    frame.Mesh = 0;
    model.Frames.push_back(frame);
    return model;
}
