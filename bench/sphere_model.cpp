/*
 * Builds a latitude-longitude sphere in memory and writes it out as one SDKMESH file. WriteSphere
 * makes the vertex grid, then the indices, then works out where each table and buffer will lie,
 * and only then appends the records in that same order. The offsets are computed ahead of the
 * bytes, so the two halves must be changed together. The SphereFile it fills tells the caller the
 * counts and the places of the raw data.
 */
#include "bench/sphere_model.h"

#include "mesh/sdkmesh_records.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zvbench {

namespace {

constexpr float Radius = 4.5f;

// Goes into the file byte for byte, so it must have no padding: 12 bytes of position and 8 of
// texture coordinates.
struct Vertex {
    float Position[3];
    float TexCoord[2];
};
static_assert(sizeof(Vertex) == 20);

// Copies the object's memory as it is, so T must be a plain record without pointers to owned data,
// and the file gets the machine's byte order.
template <class T> void Append(std::vector<uint8_t>& file, const T& value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    file.insert(file.end(), bytes, bytes + sizeof value);
}

// Rounds up to a multiple of 8: 21 becomes 24, and 24 stays.
uint64_t Align8(uint64_t n) {
    return (n + 7) & ~uint64_t(7);
}

} // namespace

// Solves 4 r (r - 1) = triangles for r and rounds. 2,000 gives r = 22.87, so 23 rings, which make
// 2,024 triangles. Fewer than 8 still give 2 rings, the smallest sphere with any body.
uint32_t RingsForTriangles(uint64_t triangles) {
    // 4 r (r - 1) triangles for r rings.
    const double r = (1.0 + std::sqrt(1.0 + static_cast<double>(triangles))) / 2.0;
    return r < 2.0 ? 2u : static_cast<uint32_t>(std::lround(r));
}

bool WriteSphere(const std::string& path, uint32_t rings, SphereFile& info, std::string& error,
                 uint32_t subsets) {
    const uint32_t segments = 2 * rings;
    std::vector<Vertex> vertices;
    // One more row and column than there are cells: the last column repeats the first one's
    // positions with a texture coordinate of 1, so the texture does not run backwards across the
    // seam. 23 rings need 24 * 47 = 1,128 vertices.
    vertices.reserve(size_t(rings + 1) * (segments + 1));
    const double pi = 3.14159265358979323846;
    for (uint32_t i = 0; i <= rings; ++i) {
        const double theta = pi * i / rings;
        for (uint32_t j = 0; j <= segments; ++j) {
            const double phi = 2.0 * pi * j / segments;
            Vertex v;
            v.Position[0] = static_cast<float>(Radius * std::sin(theta) * std::cos(phi));
            v.Position[1] = static_cast<float>(Radius * std::cos(theta));
            v.Position[2] = static_cast<float>(Radius * std::sin(theta) * std::sin(phi));
            v.TexCoord[0] = static_cast<float>(j) / segments;
            v.TexCoord[1] = static_cast<float>(i) / rings;
            vertices.push_back(v);
        }
    }

    std::vector<uint32_t> indices;
    indices.reserve(size_t(rings) * segments * 6);
    auto at = [&](uint32_t i, uint32_t j) { return i * (segments + 1) + j; };
    // Front faces are clockwise seen from outside; in this left-handed frame
    // that is a face normal (by the usual cross product) pointing outwards.
    auto triangle = [&](uint32_t a, uint32_t b, uint32_t c) {
        const float* p = vertices[a].Position;
        const float* q = vertices[b].Position;
        const float* s = vertices[c].Position;
        const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        const double w[3] = {s[0] - p[0], s[1] - p[1], s[2] - p[2]};
        const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                             u[0] * w[1] - u[1] * w[0]};
        // The normal's dot product with the sum of the corners, which is three times the centroid.
        // The sphere is centred on the origin, so a positive sign means outwards; only the sign
        // counts and nothing needs normalising.
        const double outward =
            n[0] * (p[0] + q[0] + s[0]) + n[1] * (p[1] + q[1] + s[1]) + n[2] * (p[2] + q[2] + s[2]);
        indices.push_back(a);
        if (outward >= 0) {
            indices.push_back(b);
            indices.push_back(c);
        } else {
            indices.push_back(c);
            indices.push_back(b);
        }
    };
    // Each cell is split along the diagonal from (i, j) to (i + 1, j + 1). At a pole one of the
    // halves would have two corners in the same place, so it is left out. For 23 rings that is 21
    // * 46 * 2 + 2 * 46 = 2,024 triangles.
    for (uint32_t i = 0; i < rings; ++i)
        for (uint32_t j = 0; j < segments; ++j) {
            // The pole rows are fans: one triangle per segment there.
            if (i != rings - 1) triangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            if (i != 0) triangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }

    info = {};
    info.Triangles = indices.size() / 3;
    info.Vertices = vertices.size();
    // 180 rings give 65,341 vertices and still fit 16-bit indices; 181 give 66,066 and need 32-bit
    // ones.
    info.Wide = vertices.size() > 0xFFFF;

    // Header, the six tables, the one subset list, then the raw data.
    const uint64_t vbTable = sizeof(MeshFileHeader);
    // Each offset is the previous one plus the size of what lies there. A record added or moved
    // here needs the same change in the Append calls below.
    const uint64_t ibTable = vbTable + sizeof(VertexBufferHeader);
    const uint64_t meshTable = ibTable + sizeof(IndexBufferHeader);
    const uint64_t subsetTable = meshTable + sizeof(MeshRecord);
    const uint64_t frameTable = subsetTable + subsets * sizeof(SubsetRecord);
    const uint64_t materialTable = frameTable + sizeof(FrameRecord);
    const uint64_t subsetList = materialTable; // no material records
    const uint64_t descriptionEnd = Align8(subsetList + 4 * subsets);
    info.VertexOffset = descriptionEnd;
    info.VertexBytes = vertices.size() * sizeof(Vertex);
    // The vertex data can end 4 bytes off a multiple of 8, as 15 vertices of 20 bytes do, so a gap
    // may be needed before the indices.
    info.IndexOffset = Align8(info.VertexOffset + info.VertexBytes);
    info.IndexBytes = indices.size() * (info.Wide ? 4 : 2);
    info.FileBytes = info.IndexOffset + info.IndexBytes;

    std::vector<uint8_t> file;
    file.reserve(info.FileBytes);
    MeshFileHeader header{};
    header.FormatVersion = SdkMeshFormatVersion;
    header.HeaderPartBytes = sizeof(MeshFileHeader);
    // Counts everything between the header and the vertex data, the padding included.
    header.TablePartBytes = descriptionEnd - sizeof(MeshFileHeader);
    header.VertexHeaderCount = 1;
    header.IndexHeaderCount = 1;
    header.MeshCount = 1;
    header.FrameCount = 1;
    header.MaterialCount = 0;
    header.VertexHeaderTableOffset = vbTable;
    header.IndexHeaderTableOffset = ibTable;
    header.MeshTableOffset = meshTable;
    header.SubsetTableOffset = subsetTable;
    header.FrameTableOffset = frameTable;
    header.MaterialTableOffset = materialTable;
    Append(file, header);

    VertexBufferHeader vb{};
    vb.DataBytes = info.VertexBytes;
    vb.VertexStride = sizeof(Vertex);
    vb.Buffer.Value = info.VertexOffset;
    Append(file, vb);

    IndexBufferHeader ib{};
    ib.DataBytes = info.IndexBytes;
    ib.IndexWidth = info.Wide ? 1 : 0;
    ib.Buffer.Value = info.IndexOffset;
    Append(file, ib);

    MeshRecord mesh{};
    mesh.VertexBufferCount = 1;
    mesh.VertexBufferIndices[0] = 0;
    mesh.IndexBufferIndex = 0;
    mesh.SubsetCount = subsets;
    mesh.SubsetIndices.Value = subsetList;
    mesh.AuxiliaryList.Value = subsetList;
    Append(file, mesh);

    // Bands of about equal triangle counts, ring after ring.
    const uint64_t triangles = indices.size() / 3;
    for (uint32_t band = 0; band < subsets; ++band) {
        SubsetRecord subset{};
        std::snprintf(reinterpret_cast<char*>(subset.Unread0), sizeof subset.Unread0, "band %u",
                      band);
        subset.MaterialIndex = NoIndex;
        subset.TopologyCode = 0;
        // Multiplying before dividing spreads the remainder, and each band ends where the next
        // begins. 2,024 triangles in 3 bands start at 0, 674 and 1,349, giving 674, 675 and 675
        // triangles with none lost.
        subset.FirstIndex = 3 * (triangles * band / subsets);
        subset.IndexTotal = 3 * (triangles * (band + 1) / subsets) - subset.FirstIndex;
        subset.BaseVertex = 0;
        // The indices count from the start of the shared buffer, so each band names the whole
        // vertex range with a base of 0.
        subset.VertexTotal = vertices.size();
        Append(file, subset);
    }

    FrameRecord frame{};
    std::snprintf(frame.FrameName, sizeof frame.FrameName, "sphere");
    frame.MeshIndex = 0;
    frame.FirstChild = NoIndex;
    frame.NextSibling = NoIndex;
    frame.AnimationTrack = NoIndex;
    Append(file, frame);

    for (uint32_t band = 0; band < subsets; ++band)
        Append(file, band); // the subset list
    // Pads with zeros up to the planned offset. If the appended records did not match the sizes
    // added up above, this would cut them or hide the gap without an error.
    file.resize(info.VertexOffset, 0);
    const auto* vertexBytes = reinterpret_cast<const uint8_t*>(vertices.data());
    file.insert(file.end(), vertexBytes, vertexBytes + info.VertexBytes);
    file.resize(info.IndexOffset, 0);
    if (info.Wide) {
        const auto* indexBytes = reinterpret_cast<const uint8_t*>(indices.data());
        file.insert(file.end(), indexBytes, indexBytes + info.IndexBytes);
    } else {
        // Narrowing loses nothing: without Wide there are at most 65,535 vertices, so the largest
        // index is 65,534.
        for (uint32_t index : indices)
            Append(file, static_cast<uint16_t>(index));
    }

    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        error = "cannot create " + path;
        return false;
    }
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // fclose comes first in the test so that the file is closed even after a short write. It also
    // flushes, so a full disk may only show here.
    if (std::fclose(out) != 0 || !written) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace zvbench
