// Per-mesh bounding boxes, recomputed from the indices each subset draws.
#include "mesh/sdk_mesh.h"

#include <cstring>

void CSdkMesh::ComputeMeshBounds(UINT meshIndex) {
    MeshRecord& mesh = Meshes[meshIndex];
    const IndexBufferHeader& ib = IndexHeaders[mesh.IndexBufferIndex];
    // Only width 0 reads 2-byte indices; any other value reads 4 bytes.
    const bool shortIndices = ib.IndexWidth == 0;

    float lo[3] = {3.40282347e38f, 3.40282347e38f, 3.40282347e38f};
    float hi[3] = {-3.40282347e38f, -3.40282347e38f, -3.40282347e38f};

    const uint32_t stream = mesh.VertexBufferIndices[0];
    const BYTE* indices = IndexData[mesh.IndexBufferIndex];
    const uint32_t* subsetList = mesh.SubsetIndices.Get();
    for (UINT k = 0; k < mesh.SubsetCount; ++k) {
        const SubsetRecord& subset = Subsets[subsetList[k]];
        const uint32_t first = static_cast<uint32_t>(subset.FirstIndex);
        const uint32_t end = first + static_cast<uint32_t>(subset.IndexTotal);
        if (first >= end) continue; // also before touching stream 0: it may be unused
        const BYTE* positions = VertexData[stream];
        const uint32_t strideFloats = static_cast<uint32_t>(VertexHeaders[stream].VertexStride) / 4;
        for (uint32_t j = first; j < end; ++j) {
            uint32_t index;
            if (shortIndices) {
                uint16_t narrow;
                std::memcpy(&narrow, indices + size_t(j) * 2, sizeof narrow);
                index = narrow;
            } else {
                std::memcpy(&index, indices + size_t(j) * 4, sizeof index);
            }
            // BaseVertex is a draw argument only; it does not move the box.
            float p[3];
            std::memcpy(p, positions + size_t(index) * strideFloats * 4, sizeof p);
            for (int a = 0; a < 3; ++a) {
                // Strict on both sides: a NaN changes neither bound.
                if (p[a] < lo[a]) lo[a] = p[a];
                if (p[a] > hi[a]) hi[a] = p[a];
            }
        }
    }
    for (int a = 0; a < 3; ++a) {
        const float extent = (hi[a] - lo[a]) * 0.5f;
        mesh.BoundsExtents[a] = extent;
        mesh.BoundsCenter[a] = lo[a] + extent;
    }
}
