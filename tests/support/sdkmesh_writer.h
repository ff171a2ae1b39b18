// Builds SDKMESH and animation files in memory for tests, laid out the way
// real files are: header, the six tables, the subset lists, then the raw
// vertex and index data. The layout is returned so that a test can damage
// one field of an otherwise valid file.
#pragma once

#include "mesh/sdkmesh_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sdkmeshtest {

struct VertexStream {
    std::vector<uint8_t> Bytes;
    uint32_t Stride = 20;
};

struct IndexStream {
    std::vector<uint8_t> Bytes;
    uint32_t Width = 0; // IndexWidth: 0 16-bit, 1 32-bit
};

struct Subset {
    uint32_t Material = NoIndex;
    uint32_t Topology = 0;
    uint64_t First = 0;
    uint64_t Total = 0;
    uint64_t BaseVertex = 0;
};

struct Mesh {
    std::vector<uint32_t> Streams = {0}; // VertexBufferIndices; its size is VertexBufferCount
    uint32_t IndexStream = 0;
    std::vector<uint32_t> SubsetList;
};

struct Frame {
    std::string Name;
    uint32_t Mesh = NoIndex;
    uint32_t FirstChild = NoIndex;
    uint32_t NextSibling = NoIndex;
};

struct Material {
    std::string Texture0, Texture1, Texture2;
};

struct Model {
    std::vector<VertexStream> VertexStreams;
    std::vector<IndexStream> IndexStreams;
    std::vector<Mesh> Meshes;
    std::vector<Subset> Subsets;
    std::vector<Frame> Frames;
    std::vector<Material> Materials;
};

// Byte offsets of everything in a written file.
struct Layout {
    uint64_t VertexHeaderTable = 0, IndexHeaderTable = 0, MeshTable = 0, SubsetTable = 0,
             FrameTable = 0, MaterialTable = 0;
    std::vector<uint64_t> SubsetLists; // per mesh
    uint64_t DescriptionBytes = 0;     // HeaderPartBytes + TablePartBytes
    std::vector<uint64_t> VertexData, IndexData;
};

std::vector<uint8_t> WriteSdkMesh(const Model& model, Layout* layout = nullptr);

// Helpers for vertex and index bytes.
struct Position {
    float X, Y, Z;
};
// Stride-byte vertices whose first 12 bytes are the positions; the rest is
// filled with a recognisable pattern.
VertexStream MakeVertices(const std::vector<Position>& positions, uint32_t stride = 20);
IndexStream MakeIndices16(const std::vector<uint16_t>& indices);
IndexStream MakeIndices32(const std::vector<uint32_t>& indices);

// One mesh, one frame, one triangle-list subset over all indices.
Model SingleMeshModel(VertexStream vertices, IndexStream indices);

// A square of half-size 2 around the origin facing the start-up camera, as
// the bytes of an SDKMESH file.
std::string SquareModelBytes();

// An animation file: tracks naming frames, each with keyBytes bytes of key
// data in the body.
struct Track {
    std::string FrameName;
    uint32_t KeyBytes = 16;
};
struct AnimationLayout {
    uint64_t TrackTable = 0;
    std::vector<uint64_t> KeyData; // file offsets
};
std::vector<uint8_t> WriteAnimation(const std::vector<Track>& tracks,
                                    AnimationLayout* layout = nullptr);

// A copy of bytes in a block from operator new[], as adoption requires.
uint8_t* NewBlock(const std::vector<uint8_t>& bytes);

// Field access in a file image.
template <class T> T Get(const std::vector<uint8_t>& file, uint64_t offset) {
    T v;
    std::memcpy(&v, file.data() + offset, sizeof v);
    return v;
}
template <class T> void Put(std::vector<uint8_t>& file, uint64_t offset, T value) {
    std::memcpy(file.data() + offset, &value, sizeof value);
}

} // namespace sdkmeshtest
