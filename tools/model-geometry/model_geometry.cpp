/*
 * Rebuilds in memory the triangles that a model's draws use. ReadModelFile loads the bytes, and
 * ReadModelGeometry combines them with the loaded model's records into one position list for all
 * meshes and, for each mesh, the indices of its valid triangles. DrawnIndices joins those into one
 * list and DrawRanges gives each draw's stretch of it, so both must walk the meshes in the same
 * order.
 */
#include "tools/model-geometry/model_geometry.h"

#include <cstddef>
#include <cstring>

namespace {

// The 8-byte field at fieldOffset of record index of a file table, or 0 when
// it lies outside the file.
uint64_t FileField(const std::vector<uint8_t>& file, uint64_t table, size_t recordSize,
                   uint32_t index, size_t fieldOffset) {
    const uint64_t at = table + uint64_t(index) * recordSize + fieldOffset;
    uint64_t value = 0;
    if (at <= file.size() && file.size() - at >= 8) std::memcpy(&value, file.data() + at, 8);
    return value;
}

// Compares with the room left, because offset + bytes could wrap. In a file of 100 bytes, offset
// 90 admits 10 bytes but not 11.
bool InFile(const std::vector<uint8_t>& file, uint64_t offset, uint64_t bytes) {
    return offset <= file.size() && bytes <= file.size() - offset;
}

} // namespace

bool ReadModelFile(const WCHAR* path, std::vector<uint8_t>& bytes) {
    HANDLE file = CreateFileW(path, FILE_READ_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    // The limit keeps the size within the DWORD that ReadFile takes.
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 && size.QuadPart < (1ll << 32);
    if (ok) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        // An empty file succeeds without a read; a short read fails and may leave bytes partly
        // filled.
        ok = bytes.empty() ||
             (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
              read == bytes.size());
    }
    CloseHandle(file);
    return ok;
}

// A mesh's indices count from its own first vertex: index 5 of a mesh whose FirstVertex is 100
// becomes 105.
std::vector<uint32_t> ModelGeometry::DrawnIndices() const {
    std::vector<uint32_t> all;
    for (const MeshGeometry& mesh : Meshes)
        for (uint32_t index : mesh.Indices)
            all.push_back(mesh.FirstVertex + index);
    return all;
}

std::vector<ModelGeometry::DrawRange> ModelGeometry::DrawRanges(const CSdkMesh& model) const {
    std::vector<uint32_t> firstDraw;
    uint32_t draws = 0;
    // Counts the subsets of skipped meshes too, so draw numbers keep their place: meshes of 2, 3
    // and 1 subsets start at draws 0, 2 and 5 even if the second was not read. The model must be
    // the one this geometry came from.
    for (uint32_t m = 0; model.Header && m < model.Header->MeshCount; ++m) {
        firstDraw.push_back(draws);
        draws += model.Meshes[m].SubsetCount;
    }
    std::vector<DrawRange> ranges;
    uint32_t offset = 0;
    for (const MeshGeometry& mesh : Meshes) {
        for (size_t s = 0; s < mesh.SubsetRecords.size(); ++s)
            ranges.push_back({firstDraw[mesh.Mesh] + static_cast<uint32_t>(s),
                              mesh.SubsetRecords[s], offset + mesh.SubsetFirst[s],
                              mesh.SubsetCount[s]});
        offset += static_cast<uint32_t>(mesh.Indices.size());
    }
    return ranges;
}

bool ReadModelGeometry(const std::vector<uint8_t>& bytes, const CSdkMesh& model,
                       ModelGeometry& geometry, std::string& error) {
    geometry = ModelGeometry{};
    if (!model.Header || bytes.size() < sizeof(MeshFileHeader)) {
        error = "the model file is not the one loaded";
        return false;
    }
    MeshFileHeader fileHeader;
    std::memcpy(&fileHeader, bytes.data(), sizeof fileHeader);

    for (uint32_t m = 0; m < model.Header->MeshCount; ++m) {
        const MeshRecord& record = model.Meshes[m];
        // The renderer skips such a mesh, or binds no stream and draws nothing.
        if (record.VertexBufferCount == 0 || record.VertexBufferCount > MaxVertexStreams) continue;
        const uint32_t stream = record.VertexBufferIndices[0];
        const VertexBufferHeader& vertices = model.VertexHeaders[stream];
        const IndexBufferHeader& indices = model.IndexHeaders[record.IndexBufferIndex];
        // The data offsets come from the Buffer fields in the file's own bytes, the sizes and
        // strides from the loaded headers.
        const uint64_t vertexData =
            FileField(bytes, fileHeader.VertexHeaderTableOffset, sizeof(VertexBufferHeader), stream,
                      offsetof(VertexBufferHeader, Buffer));
        const uint64_t indexData =
            FileField(bytes, fileHeader.IndexHeaderTableOffset, sizeof(IndexBufferHeader),
                      record.IndexBufferIndex, offsetof(IndexBufferHeader, Buffer));
        const uint64_t stride = vertices.VertexStride;
        // A position is three floats, 12 bytes, at the start of a vertex. The test also keeps zero
        // out of the division below.
        if (stride < 12 || stride > UINT32_MAX || !InFile(bytes, vertexData, vertices.DataBytes) ||
            !InFile(bytes, indexData, indices.DataBytes)) {
            error = "the model file's vertex or index data lies outside it";
            return false;
        }
        const uint64_t vertexCount = vertices.DataBytes / stride;
        if (geometry.Positions.size() + vertexCount > UINT32_MAX) {
            error = "the model has more than 2^32 vertices";
            return false;
        }

        MeshGeometry mesh;
        mesh.Mesh = m;
        // Each mesh appends its whole vertex stream, so meshes that share a buffer get a copy
        // each.
        mesh.FirstVertex = static_cast<uint32_t>(geometry.Positions.size());
        mesh.VertexCount = static_cast<uint32_t>(vertexCount);
        for (uint64_t v = 0; v < vertexCount; ++v) {
            D3DXVECTOR3 p;
            std::memcpy(&p, bytes.data() + vertexData + v * stride, sizeof p);
            geometry.Positions.push_back(p);
        }

        const unsigned indexBytes = indices.IndexWidth == 1 ? 4 : 2;
        const uint64_t indexCount = indices.DataBytes / indexBytes;
        const uint8_t* indexBase = bytes.data() + indexData;
        for (uint32_t s = 0; s < record.SubsetCount; ++s) {
            const uint32_t subsetNumber = record.SubsetIndices.Get()[s];
            const SubsetRecord& subset = model.Subsets[subsetNumber];
            // The low 32 bits are read as signed, so 0xFFFFFFFF means -1; in 64 bits, adding an
            // index cannot overflow.
            const int64_t baseVertex =
                static_cast<int32_t>(static_cast<uint32_t>(subset.BaseVertex));
            mesh.SubsetRecords.push_back(subsetNumber);
            mesh.SubsetFirst.push_back(static_cast<uint32_t>(mesh.Indices.size()));
            // Draw arguments are 32-bit: the renderer passes them so.
            const uint32_t first = static_cast<uint32_t>(subset.FirstIndex);
            const uint32_t total = static_cast<uint32_t>(subset.IndexTotal);
            // Takes whole triangles only: a total of 7 gives two and leaves the seventh index out.
            for (uint32_t i = 0; i + 2 < total; i += 3) {
                uint32_t triangle[3];
                bool valid = true;
                for (int k = 0; k < 3 && valid; ++k) {
                    const uint64_t at = uint64_t(first) + i + k;
                    if (at >= indexCount) {
                        valid = false;
                        break;
                    }
                    // Zeroed first, since a 2-byte index fills only the low half.
                    uint32_t index = 0;
                    std::memcpy(&index, indexBase + at * indexBytes, indexBytes);
                    const int64_t vertex = int64_t(index) + baseVertex;
                    valid = vertex >= 0 && uint64_t(vertex) < vertexCount;
                    triangle[k] = static_cast<uint32_t>(vertex);
                }
                // One bad corner drops the whole triangle, so the kept indices come in threes and
                // stay below VertexCount.
                if (valid) mesh.Indices.insert(mesh.Indices.end(), triangle, triangle + 3);
            }
            // Counted after the drops, so it may be less than total. A subset with nothing left
            // still gets its 0, which keeps the three subset lists in step.
            mesh.SubsetCount.push_back(static_cast<uint32_t>(mesh.Indices.size()) -
                                       mesh.SubsetFirst.back());
        }
        geometry.Meshes.push_back(std::move(mesh));
    }
    return true;
}
