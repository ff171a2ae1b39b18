// Level of detail for an indexed triangle list: each subset (a range of the
// index list) is simplified on its own with meshoptimizer, its borders locked
// so that neighbouring subsets still meet, to about a ratio of its triangles.
// Works on plain arrays, so a model already in memory can be simplified
// without going through a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zvsimplify {

struct Subset {
    uint32_t FirstIndex = 0;
    uint32_t IndexCount = 0; // a multiple of 3
};

struct Mesh {
    const float* Positions = nullptr; // float3 at the start of each vertex
    size_t VertexCount = 0;
    size_t PositionStride = 12; // bytes from one vertex's position to the next
};

struct Result {
    size_t TrianglesBefore = 0;
    size_t TrianglesAfter = 0;
    // meshoptimizer's resulting error, the largest over the subsets: relative
    // to the mesh's extent, and the same in the positions' units.
    float RelativeError = 0;
    float AbsoluteError = 0;
};

// Simplifies `indices` to about `ratio` (0 < ratio <= 1) of the triangles of
// each subset. On return `indices` holds the new triangles, subset after
// subset in the order given, and `subsets` their new ranges (a subset keeps
// at least the triangles its locked border needs; none is dropped). The
// indices still refer to the same vertices; unused ones can be dropped with
// CompactVertices. `targetError` bounds the deformation (relative to the
// mesh's extent); the default lets the triangle count decide. On bad input
// (a range or index out of bounds, a stride below 12 bytes, a ratio outside
// (0, 1]) returns false with a one-line reason and changes nothing.
bool Simplify(const Mesh& mesh, std::vector<uint32_t>& indices, std::vector<Subset>& subsets,
              double ratio, Result& result, std::string& error, float targetError = 1.0f);

// The vertices the indices use, in their original order: fills `kept` with
// the old index of each new vertex and rewrites `indices` to the new ones.
void CompactVertices(std::vector<uint32_t>& indices, size_t vertexCount,
                     std::vector<uint32_t>& kept);

} // namespace zvsimplify
