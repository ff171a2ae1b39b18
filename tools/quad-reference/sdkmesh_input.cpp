#include "tools/quad-reference/sdkmesh_input.h"

#include "mesh/sdk_mesh.h"

#include <cstring>

namespace quadref {

HRESULT ModelFromSdkMesh(const std::vector<uint8_t>& file, Model* model, D3DXVECTOR3* center) {
    // The loader copies the description part, so the caller's bytes keep the
    // file's offsets of the raw vertex and index data.
    std::vector<uint8_t> bytes = file;
    CSdkMesh mesh;
    HRESULT hr = mesh.LoadFromMemory(nullptr, nullptr, bytes.data(), UINT(bytes.size()), false,
                                     true, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    if (!mesh.Header || mesh.Header->MeshCount == 0) return E_INVALIDARG;

    MeshFileHeader fileHeader;
    std::memcpy(&fileHeader, file.data(), sizeof fileHeader);
    auto dataOffset = [&](uint64_t tableOffset, size_t recordSize, uint32_t index,
                          size_t fieldOffset) -> uint64_t {
        uint64_t at = tableOffset + uint64_t(index) * recordSize + fieldOffset;
        uint64_t value = 0;
        if (at + 8 <= file.size()) std::memcpy(&value, file.data() + at, 8);
        return value;
    };
    auto inFile = [&](uint64_t offset, uint64_t bytes) {
        return offset <= file.size() && bytes <= file.size() - offset;
    };

    Model out;
    for (uint32_t m = 0; m < mesh.Header->MeshCount; ++m) {
        const MeshRecord& record = mesh.Meshes[m];
        if (record.VertexBufferCount == 0 || record.VertexBufferCount > MaxVertexStreams) continue;
        uint32_t vb = record.VertexBufferIndices[0];
        const VertexBufferHeader& vh = mesh.VertexHeaders[vb];
        const IndexBufferHeader& ih = mesh.IndexHeaders[record.IndexBufferIndex];
        uint64_t stride = uint32_t(vh.VertexStride);
        uint64_t vertexData =
            dataOffset(fileHeader.VertexHeaderTableOffset, sizeof(VertexBufferHeader), vb,
                       offsetof(VertexBufferHeader, Buffer));
        uint64_t indexData =
            dataOffset(fileHeader.IndexHeaderTableOffset, sizeof(IndexBufferHeader),
                       record.IndexBufferIndex, offsetof(IndexBufferHeader, Buffer));
        if (stride < 12 || !inFile(vertexData, vh.DataBytes) || !inFile(indexData, ih.DataBytes))
            return E_INVALIDARG;
        uint64_t vertexCount = vh.DataBytes / stride;
        uint32_t base = uint32_t(out.Positions.size());
        for (uint64_t v = 0; v < vertexCount; ++v) {
            D3DXVECTOR3 p;
            std::memcpy(&p, file.data() + vertexData + v * stride, sizeof p);
            out.Positions.push_back(p);
        }
        const unsigned indexBytes = ih.IndexWidth == 1 ? 4 : 2;
        uint64_t indexCount = ih.DataBytes / indexBytes;
        for (uint32_t s = 0; s < record.SubsetCount; ++s) {
            const uint32_t subsetNumber = record.SubsetIndices.Get()[s];
            const SubsetRecord& subset = mesh.Subsets[subsetNumber];
            uint32_t first = uint32_t(subset.FirstIndex), total = uint32_t(subset.IndexTotal);
            int32_t baseVertex = int32_t(uint32_t(subset.BaseVertex));
            for (uint32_t i = 0; i + 2 < total; i += 3) {
                uint32_t tri[3];
                bool valid = true;
                for (int k = 0; k < 3; ++k) {
                    uint64_t at = uint64_t(first) + i + k;
                    if (at >= indexCount) {
                        valid = false;
                        break;
                    }
                    uint32_t index = 0;
                    std::memcpy(&index, file.data() + indexData + at * indexBytes, indexBytes);
                    int64_t vertex = int64_t(index) + baseVertex;
                    if (vertex < 0 || uint64_t(vertex) >= vertexCount) valid = false;
                    tri[k] = base + uint32_t(vertex);
                }
                // The GPU reads zeros for such a triangle, which covers nothing.
                if (!valid) continue;
                out.Indices.insert(out.Indices.end(), tri, tri + 3);
                out.TriangleSubsets.push_back(subsetNumber);
            }
        }
    }
    const float* c = mesh.Meshes[0].BoundsCenter;
    *center = D3DXVECTOR3(c[0], c[1], c[2]);
    *model = std::move(out);
    return S_OK;
}

D3DXMATRIX StartView(const D3DXVECTOR3& center) {
    D3DXVECTOR3 eye(center.x, center.y, center.z - 16.0f), up(0.0f, 1.0f, 0.0f);
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &center, &up);
    return view;
}

} // namespace quadref
