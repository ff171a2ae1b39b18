// Writing a converted model as an SDKMESH file: header, the six tables, the
// subset list, then the raw vertex and index data.
#include "tools/sdkmesh-convert/obj_model.h"

#include "mesh/material_modes.h"
#include "mesh/sdkmesh_records.h"

#include <algorithm>
#include <cstring>

namespace objconvert {

namespace {

// Rounds up to a multiple of 8: 13 gives 16, and 16 stays 16.
uint64_t Align8(uint64_t v) {
    return (v + 7) & ~uint64_t(7);
}

// A name as UTF-8 in a fixed field with its terminating zero: a name too
// long is cut before the character that does not fit, never inside it.
void CopyName(void* field, size_t fieldBytes, const std::string& name) {
    // Clearing the whole field supplies the terminating zero and leaves no stale bytes after a
    // short name. The field must be at least one byte long, or the length below would wrap.
    std::memset(field, 0, fieldBytes);
    size_t length = std::min(name.size(), fieldBytes - 1);
    // UTF-8 continuation bytes have the form 10xxxxxx. While the first byte to be dropped is one,
    // the cut lies inside a character, so it moves back to that character's lead byte. In a
    // 100-byte field, a two-byte character at bytes 98 and 99 moves the cut from 99 to 98.
    if (length < name.size())
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            --length;
    std::memcpy(field, name.data(), length);
}

// Copies the record's bytes as they lie in memory, so T must be a plain record with the file's own
// layout. The file must already have its full size, since nothing here grows it.
template <class T> void Store(std::vector<uint8_t>& file, uint64_t offset, const T& record) {
    std::memcpy(file.data() + offset, &record, sizeof record);
}

// The vertex declaration other SDKMESH readers expect in the 256 bytes
// after VertexStride: 8-byte elements (stream, offset, type, method, usage,
// usage index), ended by stream 0xFF with type "unused" (17).
void WriteDeclaration(uint8_t* field) {
    struct Element {
        uint16_t Stream, Offset;
        uint8_t Type, Method, Usage, UsageIndex;
    };
    static_assert(sizeof(Element) == 8);
    const Element elements[] = {
        {0, 0, 2, 0, 0, 0},     // float3 position
        {0, 12, 1, 0, 5, 0},    // float2 texture coordinate
        {0xFF, 0, 17, 0, 0, 0}, // end
    };
    std::memset(field, 0, 256);
    std::memcpy(field, elements, sizeof elements);
}

} // namespace

// Works out every offset first, allocates the file once and then fills it in place. On failure the
// error is set and the buffer may be empty, stale or half filled, so callers must not use it.
bool BuildSdkMesh(const ObjModel& model, const std::string& meshName, const std::string& path,
                  std::vector<uint8_t>& file, std::string& error) {
    const uint32_t subsetCount = uint32_t(model.Subsets.size());
    const uint32_t materialCount = uint32_t(model.Materials.size());
    // 65536 vertices still fit 16-bit indices, because the highest index is then 65535. One vertex
    // more switches the whole buffer to 32 bits.
    const bool shortIndices = model.Vertices.size() <= 0x10000;
    const uint64_t indexBytes = model.Indices.size() * (shortIndices ? 2 : 4);
    const uint64_t vertexBytes = model.Vertices.size() * sizeof(Vertex);
    // The vertices are copied out as raw bytes, so the struct must have exactly the layout the
    // declaration describes: 12 bytes of position and 8 of texture coordinate.
    static_assert(sizeof(Vertex) == 20);

    // Each offset is the previous one plus the size of what lies there, so a new or resized table
    // moves all that follow. All are counted from the start of the file.
    const uint64_t vbTable = sizeof(MeshFileHeader);
    const uint64_t ibTable = vbTable + sizeof(VertexBufferHeader);
    const uint64_t meshTable = ibTable + sizeof(IndexBufferHeader);
    const uint64_t subsetTable = meshTable + sizeof(MeshRecord);
    const uint64_t frameTable = subsetTable + subsetCount * sizeof(SubsetRecord);
    const uint64_t materialTable = frameTable + sizeof(FrameRecord);
    const uint64_t subsetList = materialTable + materialCount * sizeof(MaterialRecord);
    // The subset list holds 4 bytes per subset, so an odd number of subsets needs 4 bytes of
    // padding before the vertex data.
    const uint64_t descBytes = Align8(subsetList + subsetCount * 4);
    const uint64_t vertexData = descBytes;
    const uint64_t indexData = Align8(vertexData + vertexBytes);
    const uint64_t fileBytes = Align8(indexData + indexBytes);
    if (fileBytes > 0xFFFFFFFFu) {
        error = path + ": the model does not fit in a 4 GiB file";
        return false;
    }
    // The zero fill also supplies the padding between the parts, which is not written again.
    file.assign(fileBytes, 0);

    MeshFileHeader header{};
    header.FormatVersion = SdkMeshFormatVersion;
    header.HeaderPartBytes = sizeof(MeshFileHeader);
    // Covers all between the header and the raw data: the tables, the subset list and its padding.
    header.TablePartBytes = descBytes - sizeof(MeshFileHeader);
    header.Unread24 = fileBytes - descBytes; // raw data bytes
    header.VertexHeaderCount = 1;
    header.IndexHeaderCount = 1;
    header.MeshCount = 1;
    header.Unread44 = subsetCount;
    header.FrameCount = 1;
    header.MaterialCount = materialCount;
    header.VertexHeaderTableOffset = vbTable;
    header.IndexHeaderTableOffset = ibTable;
    header.MeshTableOffset = meshTable;
    header.SubsetTableOffset = subsetTable;
    header.FrameTableOffset = frameTable;
    header.MaterialTableOffset = materialTable;
    Store(file, 0, header);

    VertexBufferHeader vb{};
    vb.Unread0 = model.Vertices.size();
    vb.DataBytes = vertexBytes;
    vb.VertexStride = sizeof(Vertex);
    WriteDeclaration(vb.Unread24);
    vb.Buffer.Value = vertexData;
    Store(file, vbTable, vb);
    std::memcpy(file.data() + vertexData, model.Vertices.data(), vertexBytes);

    IndexBufferHeader ib{};
    ib.Unread0 = model.Indices.size();
    ib.DataBytes = indexBytes;
    // Must agree with the width used in the loop below: 0 stands for 16-bit indices and 1 for
    // 32-bit ones.
    ib.IndexWidth = shortIndices ? 0 : 1;
    ib.Buffer.Value = indexData;
    Store(file, ibTable, ib);
    for (size_t i = 0; i < model.Indices.size(); ++i) {
        if (shortIndices) {
            // The narrowing loses nothing as long as each index is below the vertex count, which
            // is at most 65536 here.
            const uint16_t v = uint16_t(model.Indices[i]);
            std::memcpy(file.data() + indexData + 2 * i, &v, 2);
        } else {
            std::memcpy(file.data() + indexData + 4 * i, &model.Indices[i], 4);
        }
    }

    MeshRecord mesh{};
    CopyName(mesh.Unread0, sizeof mesh.Unread0, meshName);
    mesh.VertexBufferCount = 1;
    mesh.VertexBufferIndices[0] = 0;
    mesh.IndexBufferIndex = 0;
    mesh.SubsetCount = subsetCount;
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (size_t i = 0; i < model.Vertices.size(); ++i)
        for (int a = 0; a < 3; ++a) {
            const float p = model.Vertices[i].Position[a];
            // The first vertex sets both ends of the range. Starting from the zeros would pull the
            // origin into the box of a model that lies away from it. Without vertices the box
            // stays at zero.
            lo[a] = i == 0 ? p : std::min(lo[a], p);
            hi[a] = i == 0 ? p : std::max(hi[a], p);
        }
    for (int a = 0; a < 3; ++a) {
        // The extents are half sizes: a range of -1 to 3 gives centre 1 and extent 2.
        mesh.BoundsCenter[a] = (lo[a] + hi[a]) * 0.5f;
        mesh.BoundsExtents[a] = (hi[a] - lo[a]) * 0.5f;
    }
    mesh.SubsetIndices.Value = subsetList;
    mesh.AuxiliaryList.Value = 0; // no frame influences
    Store(file, meshTable, mesh);

    for (uint32_t s = 0; s < subsetCount; ++s) {
        const SubsetInfo& info = model.Subsets[s];
        SubsetRecord subset{};
        CopyName(subset.Unread0, sizeof subset.Unread0, info.Group);
        // Negative means that no material was set, and it must not reach the file as a table
        // index.
        subset.MaterialIndex = info.Material < 0 ? NoIndex : uint32_t(info.Material);
        subset.TopologyCode = 0; // triangle list
        subset.FirstIndex = info.FirstIndex;
        subset.IndexTotal = info.IndexCount;
        subset.BaseVertex = 0;
        // The indices count from the start of the one vertex buffer, with base vertex 0, so each
        // subset may reach any vertex and gets the full count.
        subset.VertexTotal = model.Vertices.size();
        Store(file, subsetTable + s * sizeof(SubsetRecord), subset);
        // The mesh names its subsets through this list. With a single mesh that owns them all, it
        // is simply 0, 1, 2 and so on.
        std::memcpy(file.data() + subsetList + 4 * s, &s, 4);
    }

    FrameRecord frame{};
    CopyName(frame.FrameName, FrameNameBytes, "root");
    // The only frame places the only mesh. It has neither parent, child nor sibling, and its
    // matrix leaves the vertices where they are.
    frame.MeshIndex = 0;
    frame.Unread104 = NoIndex; // no parent
    frame.FirstChild = NoIndex;
    frame.NextSibling = NoIndex;
    // The frame's matrix: identity.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(frame.Unread116, identity, sizeof identity);
    frame.AnimationTrack = NoIndex;
    Store(file, frameTable, frame);

    for (uint32_t m = 0; m < materialCount; ++m) {
        const MaterialInfo& info = model.Materials[m];
        // A cut path would name another file, so a long texture name is refused where a long
        // material name is merely shortened. A name of exactly TextureNameBytes is too long as
        // well, as it leaves no room for the terminating zero.
        if (info.DiffuseMap.size() >= TextureNameBytes) {
            error = path + ": texture name of material '" + info.Name + "' is too long";
            return false;
        }
        MaterialRecord material{};
        CopyName(material.Unread0, 100, info.Name);
        CopyName(material.TextureFile0, TextureNameBytes, info.DiffuseMap);
        // Only a material drawn otherwise than opaque and one-sided carries modes.
        MaterialModes modes;
        modes.Flags = uint8_t((info.Alpha == AlphaMode::Mask ? MaterialAlphaTested : 0) |
                              (info.Alpha == AlphaMode::Blend ? MaterialSeeThrough : 0) |
                              (info.TwoSided ? MaterialTwoSided : 0));
        modes.AlphaCutoff = info.AlphaCutoff;
        modes.BaseAlpha = info.BaseAlpha;
        // The cutoff and base alpha go with the flags: for an opaque, one-sided material they are
        // not written, even when they are set.
        if (modes.Flags != 0) WriteMaterialModes(material, modes);
        Store(file, materialTable + m * sizeof(MaterialRecord), material);
    }

    return true;
}

bool WriteSdkMeshFile(const ObjModel& model, const std::string& meshName, const std::string& path,
                      std::string& error) {
    std::vector<uint8_t> bytes;
    // The file is built whole in memory first, so a model that cannot be built leaves the output
    // path untouched.
    return BuildSdkMesh(model, meshName, path, bytes, error) &&
           WriteFilesAtomically({{path, &bytes}}, error);
}

} // namespace objconvert
