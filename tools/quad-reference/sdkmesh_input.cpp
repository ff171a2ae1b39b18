/*
 * Flattens an SDKMESH file into the single triangle list that the CPU rasteriser takes, and builds
 * the camera that looks at it. The mesh loader supplies the tables of meshes, subsets and
 * materials, while vertices and indices are copied from the caller's bytes at the offsets stored
 * in the file. Vertices of successive meshes are appended to one array and their indices shifted
 * to match. Materials are stored by subset number, the same number each triangle carries.
 */
#include "tools/quad-reference/sdkmesh_input.h"

#include "mesh/material_modes.h"
#include "mesh/sdk_mesh.h"
#include "platform/d3dx/image_data.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace quadref {

namespace {

// A material as the renderer draws it, its texture's alpha read when it is
// alpha-tested.
Material MaterialOf(const MaterialRecord& record, const std::string& folder) {
    const MaterialModes modes = ReadMaterialModes(record);
    Material m;
    m.Flags = modes.Flags;
    m.Cutoff = modes.AlphaCutoff;
    m.BaseAlpha = modes.BaseAlpha;
    // The length is bounded by the field, so a name that fills it without a terminating zero is
    // still read correctly.
    const std::string name(record.TextureFile0, strnlen(record.TextureFile0, TextureNameBytes));
    // Each early return leaves TextureAlpha empty, which the rasteriser takes as alpha 1, so a
    // missing or unreadable texture does not fail the load.
    if (!(m.Flags & MaterialAlphaTested) || folder.empty() || name.empty()) return m;
    std::ifstream in(folder + "/" + name, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    d3dximage::ImageData image;
    // The order matters: the image's fields are looked at only once the read has succeeded. Other
    // formats are turned down because the loop below expects four bytes a texel with alpha last.
    if (bytes.empty() || FAILED(d3dximage::ReadImage(bytes.data(), bytes.size(), &image)) ||
        image.Info.Format != DXGI_FORMAT_R8G8B8A8_UNORM || image.Levels.empty())
        return m;
    const d3dximage::ImageLevel& level = image.Levels[0];
    m.TextureWidth = level.Width;
    m.TextureHeight = level.Height;
    m.TextureAlpha.resize(size_t(level.Width) * level.Height);
    // Source rows are RowPitch bytes apart, which may exceed Width x 4, while the destination is
    // tightly packed. With a width of 60 and a pitch of 256, texel (2, 1) is read at Offset + 256
    // + 8 + 3 and stored at 62.
    for (uint32_t y = 0; y < level.Height; ++y)
        for (uint32_t x = 0; x < level.Width; ++x)
            m.TextureAlpha[size_t(y) * level.Width + x] =
                image.Pixels[level.Offset + size_t(y) * level.RowPitch + x * 4 + 3];
    return m;
}

} // namespace

// Writes *model and *center only on success; on a failure code both keep their old contents.
HRESULT ModelFromSdkMesh(const std::vector<uint8_t>& file, Model* model, D3DXVECTOR3* center,
                         const std::string& textureFolder) {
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
    // Reads a 64-bit field of one table record from the file's bytes, or gives 0 when it would
    // reach past the end. With a table at 100, records of 40 bytes and the field at 8, index 2
    // reads from 188. memcpy is used as the position need not be aligned.
    auto dataOffset = [&](uint64_t tableOffset, size_t recordSize, uint32_t index,
                          size_t fieldOffset) -> uint64_t {
        uint64_t at = tableOffset + uint64_t(index) * recordSize + fieldOffset;
        uint64_t value = 0;
        if (at + 8 <= file.size()) std::memcpy(&value, file.data() + at, 8);
        return value;
    };
    // Subtracting after the first test avoids the wrap-around that offset + bytes could have. In a
    // file of 100 bytes, offset 90 admits 10 bytes but not 11.
    auto inFile = [&](uint64_t offset, uint64_t bytes) {
        return offset <= file.size() && bytes <= file.size() - offset;
    };

    Model out;
    for (uint32_t m = 0; m < mesh.Header->MeshCount; ++m) {
        const MeshRecord& record = mesh.Meshes[m];
        // A skipped mesh adds no vertices, so the base of later meshes stays right.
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
        // A position takes 12 bytes; this test also keeps a zero stride from reaching the division
        // below.
        if (stride < 12 || !inFile(vertexData, vh.DataBytes) || !inFile(indexData, ih.DataBytes))
            return E_INVALIDARG;
        uint64_t vertexCount = vh.DataBytes / stride;
        // Where this mesh's vertices start in the joined array: after a mesh of 100 vertices,
        // index 5 of the next becomes 105.
        uint32_t base = uint32_t(out.Positions.size());
        for (uint64_t v = 0; v < vertexCount; ++v) {
            D3DXVECTOR3 p;
            std::memcpy(&p, file.data() + vertexData + v * stride, sizeof p);
            out.Positions.push_back(p);
            // One pair is pushed per vertex even when the stride is too short for it, keeping
            // TexCoords parallel to Positions.
            std::array<float, 2> uv{0.0f, 0.0f};
            if (stride >= 20) std::memcpy(uv.data(), file.data() + vertexData + v * stride + 12, 8);
            out.TexCoords.push_back(uv);
        }
        const unsigned indexBytes = ih.IndexWidth == 1 ? 4 : 2;
        uint64_t indexCount = ih.DataBytes / indexBytes;
        for (uint32_t s = 0; s < record.SubsetCount; ++s) {
            const uint32_t subsetNumber = record.SubsetIndices.Get()[s];
            const SubsetRecord& subset = mesh.Subsets[subsetNumber];
            // A material index out of range leaves the subset opaque and one-sided. Growing the
            // list fills gaps with default materials, and the size test keeps a lower subset
            // number from cutting it short.
            if (subset.MaterialIndex < mesh.Header->MaterialCount) {
                if (out.SubsetMaterials.size() <= subsetNumber)
                    out.SubsetMaterials.resize(size_t(subsetNumber) + 1);
                out.SubsetMaterials[subsetNumber] =
                    MaterialOf(mesh.Materials[subset.MaterialIndex], textureFolder);
            }
            uint32_t first = uint32_t(subset.FirstIndex), total = uint32_t(subset.IndexTotal);
            // The base vertex is signed: a low word of 0xFFFFFFFF means -1.
            int32_t baseVertex = int32_t(uint32_t(subset.BaseVertex));
            // Indices left over after the last whole triangle are ignored: a total of 7 gives
            // triangles at 0 and 3.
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
                    // Added in signed 64 bits so that a negative or too large result is caught
                    // before it is narrowed.
                    int64_t vertex = int64_t(index) + baseVertex;
                    if (vertex < 0 || uint64_t(vertex) >= vertexCount) valid = false;
                    tri[k] = base + uint32_t(vertex);
                }
                // The GPU reads zeros for such a triangle, which covers nothing.
                if (!valid) continue;
                // Three indices and one subset number are added together, so triangle t always
                // owns indices 3t to 3t + 2.
                out.Indices.insert(out.Indices.end(), tri, tri + 3);
                out.TriangleSubsets.push_back(subsetNumber);
            }
        }
    }
    // The view centres on the first mesh alone, however many there are; the MeshCount test above
    // guarantees it exists.
    const float* c = mesh.Meshes[0].BoundsCenter;
    *center = D3DXVECTOR3(c[0], c[1], c[2]);
    *model = std::move(out);
    return S_OK;
}

// The eye sits 16 units from the centre towards negative z, so a centre of (1, 2, 3) puts it at
// (1, 2, -13). The line of sight is therefore along z and never parallel to the up vector.
D3DXMATRIX StartView(const D3DXVECTOR3& center) {
    D3DXVECTOR3 eye(center.x, center.y, center.z - 16.0f), up(0.0f, 1.0f, 0.0f);
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &center, &up);
    return view;
}

} // namespace quadref
