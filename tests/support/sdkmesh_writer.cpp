/*
 * Turns an in-memory model or track list into the bytes of a mesh or animation file. Both writers
 * work in two passes: the first walks a running offset over the parts and records where each goes,
 * the second allocates the file once, zero-filled, and stores records and data at those offsets.
 * The two passes must agree on every size, or parts would overlap. The small builders feed the
 * mesh writer: vertex and index streams go into a one-mesh model, and that model into the writer.
 */
#include "tests/support/sdkmesh_writer.h"

#include <algorithm>
#include <cstring>

namespace sdkmeshtest {

namespace {

// Rounds v up to a multiple of a, which must not be zero: with a = 8, 60 becomes 64 and 64 stays
// 64.
uint64_t Align(uint64_t v, uint64_t a) {
    return (v + a - 1) / a * a;
}

// Cuts the name to fieldBytes - 1, so the zero fill leaves a terminator. fieldBytes must be at
// least 1, since 0 would wrap to a huge limit.
void CopyName(char* field, size_t fieldBytes, const std::string& name) {
    std::memset(field, 0, fieldBytes);
    std::memcpy(field, name.data(), std::min(name.size(), fieldBytes - 1));
}

// Does no bounds check: the file must already reach offset + sizeof record, and T must be
// trivially copyable.
template <class T> void Store(std::vector<uint8_t>& file, uint64_t offset, const T& record) {
    std::memcpy(file.data() + offset, &record, sizeof record);
}

} // namespace

// Strides, widths and cross-references in the model are written without validation, so an
// inconsistent model still yields a file.
std::vector<uint8_t> WriteSdkMesh(const Model& model, Layout* layoutOut) {
    Layout layout;
    uint64_t at = sizeof(MeshFileHeader);
    layout.VertexHeaderTable = at;
    at += model.VertexStreams.size() * sizeof(VertexBufferHeader);
    layout.IndexHeaderTable = at;
    at += model.IndexStreams.size() * sizeof(IndexBufferHeader);
    layout.MeshTable = at;
    at += model.Meshes.size() * sizeof(MeshRecord);
    layout.SubsetTable = at;
    at += model.Subsets.size() * sizeof(SubsetRecord);
    layout.FrameTable = at;
    at += model.Frames.size() * sizeof(FrameRecord);
    layout.MaterialTable = at;
    at += model.Materials.size() * sizeof(MaterialRecord);
    // Each mesh gets its own list of 4-byte entries. A mesh without subsets adds no bytes, so its
    // offset is also that of whatever follows.
    for (const Mesh& mesh : model.Meshes) {
        layout.SubsetLists.push_back(at);
        at += mesh.SubsetList.size() * 4;
    }
    // An odd number of 4-byte entries can leave the offset off an 8-byte boundary. The padding
    // counts towards DescriptionBytes.
    at = Align(at, 8);
    layout.DescriptionBytes = at;
    for (const VertexStream& vs : model.VertexStreams) {
        layout.VertexData.push_back(at);
        // Keeps the next stream on an 8-byte boundary: three 20-byte vertices fill 60 bytes and
        // take up 64.
        at = Align(at + vs.Bytes.size(), 8);
    }
    for (const IndexStream& is : model.IndexStreams) {
        layout.IndexData.push_back(at);
        at = Align(at + is.Bytes.size(), 8);
    }

    std::vector<uint8_t> file(at, 0);
    MeshFileHeader header{};
    header.FormatVersion = SdkMeshFormatVersion;
    header.HeaderPartBytes = sizeof(MeshFileHeader);
    // The header and table parts add up to DescriptionBytes, where the first stream's data starts.
    header.TablePartBytes = layout.DescriptionBytes - sizeof(MeshFileHeader);
    header.VertexHeaderCount = uint32_t(model.VertexStreams.size());
    header.IndexHeaderCount = uint32_t(model.IndexStreams.size());
    header.MeshCount = uint32_t(model.Meshes.size());
    header.Unread44 = uint32_t(model.Subsets.size());
    header.FrameCount = uint32_t(model.Frames.size());
    header.MaterialCount = uint32_t(model.Materials.size());
    header.VertexHeaderTableOffset = layout.VertexHeaderTable;
    header.IndexHeaderTableOffset = layout.IndexHeaderTable;
    header.MeshTableOffset = layout.MeshTable;
    header.SubsetTableOffset = layout.SubsetTable;
    header.FrameTableOffset = layout.FrameTable;
    header.MaterialTableOffset = layout.MaterialTable;
    Store(file, 0, header);

    for (size_t i = 0; i < model.VertexStreams.size(); ++i) {
        const VertexStream& vs = model.VertexStreams[i];
        VertexBufferHeader vb{};
        // The clamp prevents a division by zero for stride 0, which is still written as 0 below. A
        // partial vertex is not counted: 50 bytes at stride 20 give 2.
        vb.Unread0 = vs.Bytes.size() / std::max<uint32_t>(vs.Stride, 1);
        vb.DataBytes = vs.Bytes.size();
        vb.VertexStride = vs.Stride;
        vb.Buffer.Value = layout.VertexData[i];
        Store(file, layout.VertexHeaderTable + i * sizeof vb, vb);
        std::copy(vs.Bytes.begin(), vs.Bytes.end(), file.begin() + layout.VertexData[i]);
    }
    for (size_t i = 0; i < model.IndexStreams.size(); ++i) {
        const IndexStream& is = model.IndexStreams[i];
        IndexBufferHeader ib{};
        // Any non-zero width is counted as 4 bytes an index, while IndexWidth keeps the value
        // given.
        ib.Unread0 = is.Bytes.size() / (is.Width == 0 ? 2 : 4);
        ib.DataBytes = is.Bytes.size();
        ib.IndexWidth = is.Width;
        ib.Buffer.Value = layout.IndexData[i];
        Store(file, layout.IndexHeaderTable + i * sizeof ib, ib);
        std::copy(is.Bytes.begin(), is.Bytes.end(), file.begin() + layout.IndexData[i]);
    }
    for (size_t i = 0; i < model.Meshes.size(); ++i) {
        const Mesh& mesh = model.Meshes[i];
        MeshRecord record{};
        CopyName(reinterpret_cast<char*>(record.Unread0), sizeof record.Unread0,
                 "mesh" + std::to_string(i));
        record.VertexBufferCount = uint8_t(mesh.Streams.size());
        // Stops at MaxVertexStreams although the count above comes from the whole list, so a mesh
        // can claim more streams than it has indices stored.
        for (size_t s = 0; s < mesh.Streams.size() && s < MaxVertexStreams; ++s)
            record.VertexBufferIndices[s] = mesh.Streams[s];
        record.IndexBufferIndex = mesh.IndexStream;
        record.SubsetCount = uint32_t(mesh.SubsetList.size());
        record.BoundsCenter[0] = 123.0f; // stale values the load must overwrite
        record.BoundsExtents[0] = 456.0f;
        record.SubsetIndices.Value = layout.SubsetLists[i];
        // Shares the subset list; no separate auxiliary list has a place in the layout.
        record.AuxiliaryList.Value = layout.SubsetLists[i];
        Store(file, layout.MeshTable + i * sizeof record, record);
        for (size_t k = 0; k < mesh.SubsetList.size(); ++k)
            Put<uint32_t>(file, layout.SubsetLists[i] + 4 * k, mesh.SubsetList[k]);
    }
    for (size_t i = 0; i < model.Subsets.size(); ++i) {
        const Subset& s = model.Subsets[i];
        SubsetRecord record{};
        record.MaterialIndex = s.Material;
        record.TopologyCode = s.Topology;
        record.FirstIndex = s.First;
        record.IndexTotal = s.Total;
        record.BaseVertex = s.BaseVertex;
        Store(file, layout.SubsetTable + i * sizeof record, record);
    }
    for (size_t i = 0; i < model.Frames.size(); ++i) {
        const Frame& f = model.Frames[i];
        FrameRecord record{};
        CopyName(record.FrameName, FrameNameBytes, f.Name);
        record.MeshIndex = f.Mesh;
        record.FirstChild = f.FirstChild;
        record.NextSibling = f.NextSibling;
        record.AnimationTrack = NoIndex;
        Store(file, layout.FrameTable + i * sizeof record, record);
    }
    for (size_t i = 0; i < model.Materials.size(); ++i) {
        const Material& m = model.Materials[i];
        MaterialRecord record{};
        CopyName(record.TextureFile0, TextureNameBytes, m.Texture0);
        CopyName(record.TextureFile1, TextureNameBytes, m.Texture1);
        CopyName(record.TextureFile2, TextureNameBytes, m.Texture2);
        // Junk in the reference fields: the load must not take it for objects.
        record.LegacyTexture0.Value = 0xDEAD0001;
        record.TextureView0.Value = 0xDEAD0002;
        record.TextureView1.Value = 0xDEAD0003;
        record.TextureView2.Value = 0xDEAD0004;
        Store(file, layout.MaterialTable + i * sizeof record, record);
    }
    if (layoutOut) *layoutOut = layout;
    return file;
}

// A stride below 12 cuts each position short and leaves no bytes for the filler.
VertexStream MakeVertices(const std::vector<Position>& positions, uint32_t stride) {
    VertexStream vs;
    vs.Stride = stride;
    vs.Bytes.assign(positions.size() * stride, 0);
    for (size_t i = 0; i < positions.size(); ++i) {
        uint8_t* v = vs.Bytes.data() + i * stride;
        std::memcpy(v, &positions[i], std::min<size_t>(12, stride));
        // The filler depends only on the offset within the vertex: at stride 20, bytes 12 to 19
        // hold 0xAC to 0xB3 in each one.
        for (uint32_t b = 12; b < stride; ++b)
            v[b] = uint8_t(0xA0 + b);
    }
    return vs;
}

// Copies the indices in the machine's own byte order. Width must agree with the element size,
// because index counts are later derived from the two.
IndexStream MakeIndices16(const std::vector<uint16_t>& indices) {
    IndexStream is;
    is.Width = 0;
    is.Bytes.resize(indices.size() * 2);
    std::memcpy(is.Bytes.data(), indices.data(), is.Bytes.size());
    return is;
}

IndexStream MakeIndices32(const std::vector<uint32_t>& indices) {
    IndexStream is;
    is.Width = 1;
    is.Bytes.resize(indices.size() * 4);
    std::memcpy(is.Bytes.data(), indices.data(), is.Bytes.size());
    return is;
}

Model SingleMeshModel(VertexStream vertices, IndexStream indices) {
    Model model;
    // Has to be taken before indices is moved from below. Six 16-bit indices are 12 bytes and give
    // 6.
    const uint64_t count = indices.Bytes.size() / (indices.Width == 0 ? 2 : 4);
    model.VertexStreams.push_back(std::move(vertices));
    model.IndexStreams.push_back(std::move(indices));
    // Vertex stream 0, index stream 0 and a list naming subset 0, the entries this function adds.
    model.Meshes.push_back(Mesh{{0}, 0, {0}});
    Subset subset;
    // The other defaults fit: first index and base vertex 0, and no material, as the model has
    // none.
    subset.Total = count;
    model.Subsets.push_back(subset);
    model.Frames.push_back(Frame{"root", 0, NoIndex, NoIndex});
    return model;
}

std::string SquareModelBytes() {
    VertexStream vertices = MakeVertices(
        {{-2.0f, -2.0f, 0.0f}, {-2.0f, 2.0f, 0.0f}, {2.0f, 2.0f, 0.0f}, {2.0f, -2.0f, 0.0f}});
    // Two triangles sharing the diagonal from corner 0 to corner 2.
    IndexStream indices = MakeIndices16({0, 1, 2, 0, 2, 3});
    const std::vector<uint8_t> bytes = WriteSdkMesh(SingleMeshModel(vertices, indices));
    // Built from a range, since the binary data contains zero bytes that would end a C string.
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> WriteAnimation(const std::vector<Track>& tracks, AnimationLayout* layoutOut) {
    AnimationLayout layout;
    const uint64_t headerBytes = sizeof(AnimationFileHeader);
    layout.TrackTable = headerBytes;
    uint64_t at = headerBytes + tracks.size() * sizeof(AnimationTrackRecord);
    for (const Track& t : tracks) {
        // These are offsets from the start of the file, unlike the ones stored in the records.
        layout.KeyData.push_back(at);
        at = Align(at + t.KeyBytes, 8);
    }
    std::vector<uint8_t> file(at, 0);
    AnimationFileHeader header{};
    header.TrackCount = uint32_t(tracks.size());
    // Covers the track table, the key data and its padding, but not the header.
    header.BodyBytes = at - headerBytes;
    header.TrackTableOffset = layout.TrackTable;
    Store(file, 0, header);
    for (size_t i = 0; i < tracks.size(); ++i) {
        AnimationTrackRecord record{};
        CopyName(record.FrameName, FrameNameBytes, tracks[i].FrameName);
        // Key offsets in the file count from the end of the header, while TrackTableOffset counts
        // from the start of the file.
        record.KeyData.Value = layout.KeyData[i] - headerBytes;
        Store(file, layout.TrackTable + i * sizeof record, record);
        // Gives tracks different bytes: track 0 starts at 0, track 1 at 16. Values wrap at 256, so
        // track 16 starts at 0 again.
        for (uint32_t b = 0; b < tracks[i].KeyBytes; ++b)
            file[layout.KeyData[i] + b] = uint8_t(i * 16 + b);
    }
    if (layoutOut) *layoutOut = layout;
    return file;
}

// The caller owns the block and must release it with delete[].
uint8_t* NewBlock(const std::vector<uint8_t>& bytes) {
    uint8_t* block = new uint8_t[bytes.size()];
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

} // namespace sdkmeshtest
