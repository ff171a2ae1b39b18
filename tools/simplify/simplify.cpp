// Per-subset simplification with meshoptimizer.
#include "tools/simplify/simplify.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>

namespace zvsimplify {

namespace {

bool Check(const Mesh& mesh, const std::vector<uint32_t>& indices,
           const std::vector<Subset>& subsets, double ratio, std::string& error) {
    // Written as a negation so that a NaN ratio, for which both comparisons are false, is refused
    // too.
    if (!(ratio > 0 && ratio <= 1)) {
        error = "the simplification ratio must be above 0 and at most 1";
        return false;
    }
    if (mesh.PositionStride < 12 || mesh.PositionStride % 4 != 0 ||
        (mesh.VertexCount > 0 && !mesh.Positions)) {
        error = "the vertex positions need a stride of at least 12 bytes, a multiple of 4";
        return false;
    }
    // The start is tested first, so the subtraction cannot wrap. Adding start and count instead
    // could overflow and let a bad range pass.
    for (const Subset& s : subsets) {
        if (s.IndexCount % 3 != 0 || s.FirstIndex > indices.size() ||
            s.IndexCount > indices.size() - s.FirstIndex) {
            error = "subset at index " + std::to_string(s.FirstIndex) + " (" +
                    std::to_string(s.IndexCount) + " indices) is not a range of whole triangles";
            return false;
        }
    }
    for (uint32_t i : indices)
        if (i >= mesh.VertexCount) {
            error = "index " + std::to_string(i) + " is past the " +
                    std::to_string(mesh.VertexCount) + " vertices";
            return false;
        }
    return true;
}

} // namespace

bool Simplify(const Mesh& mesh, std::vector<uint32_t>& indices, std::vector<Subset>& subsets,
              double ratio, Result& result, std::string& error, float targetError) {
    // Everything is checked before anything is changed, and the new lists are built aside and
    // moved in at the end. A failed call therefore leaves the indices and subsets as they were.
    if (!Check(mesh, indices, subsets, ratio, error)) return false;
    result = Result{};
    for (const Subset& s : subsets)
        result.TrianglesBefore += s.IndexCount / 3;

    std::vector<uint32_t> out;
    std::vector<Subset> outSubsets;
    std::vector<uint32_t> scratch;
    out.reserve(indices.size());
    outSubsets.reserve(subsets.size());
    for (const Subset& s : subsets) {
        const uint32_t* first = indices.data() + s.FirstIndex;
        size_t count = s.IndexCount;
        const size_t triangles = count / 3;
        // Rounds to whole triangles before going back to indices: 10 triangles at 0.25 make 2.5,
        // rounded to 3, so the target is 9 indices. A very small subset may get a target of 0.
        const size_t target = size_t(std::llround(double(triangles) * ratio)) * 3;
        float subsetError = 0;
        // When rounding leaves nothing to remove, the subset is copied unchanged with an error of
        // 0.
        if (target < count) {
            scratch.resize(count);
            // Each subset is simplified alone, so its border is locked to keep neighbours meeting
            // without cracks. The locks and the error limit may stop it above the target. The
            // result still refers to the original vertices.
            count = meshopt_simplify(scratch.data(), first, count, mesh.Positions, mesh.VertexCount,
                                     mesh.PositionStride, target, targetError,
                                     meshopt_SimplifyLockBorder, &subsetError);
            first = scratch.data();
        }
        // The new start is the output size before the append. Subsets keep their order and number,
        // even one left without triangles.
        outSubsets.push_back({uint32_t(out.size()), uint32_t(count)});
        out.insert(out.end(), first, first + count);
        result.RelativeError = std::max(result.RelativeError, subsetError);
    }
    result.TrianglesAfter = out.size() / 3;
    // meshoptimizer's error is relative to the size of the mesh; the scale turns it into the units
    // of the positions.
    if (mesh.VertexCount > 0)
        result.AbsoluteError =
            result.RelativeError *
            meshopt_simplifyScale(mesh.Positions, mesh.VertexCount, mesh.PositionStride);
    indices = std::move(out);
    subsets = std::move(outSubsets);
    return true;
}

// Each index must be below vertexCount, as this is not checked. The caller then builds its new
// vertex buffer by copying the old vertices listed in kept, in that order.
void CompactVertices(std::vector<uint32_t>& indices, size_t vertexCount,
                     std::vector<uint32_t>& kept) {
    std::vector<uint32_t> newIndex(vertexCount, UINT32_MAX);
    for (uint32_t i : indices)
        newIndex[i] = 0;
    kept.clear();
    // Walking upwards keeps the vertices in their old order: indices 5, 2, 5 give kept 2, 5 and
    // become 1, 0, 1. The 0 set above is only a mark for "used" until it is replaced here.
    for (size_t v = 0; v < vertexCount; ++v)
        if (newIndex[v] == 0) {
            newIndex[v] = uint32_t(kept.size());
            kept.push_back(uint32_t(v));
        }
    for (uint32_t& i : indices)
        i = newIndex[i];
}

} // namespace zvsimplify
