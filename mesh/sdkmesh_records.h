// SDKMESH records. The same byte layouts describe the file and the loaded
// model: a loaded model keeps the file's bytes and rewrites a few 8-byte
// fields in place, turning file offsets into addresses and object references.
#pragma once

#include "platform/d3d11.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// An address or object reference fills the low bytes of an 8-byte field (all
// of it in a 64-bit program, the low half in a 32-bit one).
static_assert(sizeof(void*) <= 8 && std::endian::native == std::endian::little,
              "the loaded records hold addresses in the low bytes of 8-byte fields");

// A material view (or buffer) whose creation failed holds this value instead
// of an object: never a valid address, so every consumer tests for it before
// binding or releasing.
inline constexpr uintptr_t FailedResourceMarker = 1;

template <class T> inline T* FailedResource() {
    return reinterpret_cast<T*>(FailedResourceMarker);
}

// True for a reference that may be bound or released: neither null nor the
// failed-resource marker.
inline bool IsLiveResource(const void* object) {
    return object != nullptr && reinterpret_cast<uintptr_t>(object) != FailedResourceMarker;
}

// An 8-byte field that holds a file offset on disk and an address or object
// reference once loaded. Reads and writes go through memcpy so the two views
// of the same bytes never alias through mismatched types.
template <class T> struct Ref64 {
    uint64_t Value;

    uint32_t Low32() const { return static_cast<uint32_t>(Value); }
    T* Get() const {
        T* object;
        std::memcpy(&object, &Value, sizeof object);
        return object;
    }
    void Set(T* object) {
        Value = 0;
        std::memcpy(&Value, &object, sizeof object);
    }
    // The field as an out-parameter, for calls that store an object into it
    // (CreateBuffer, the resource hooks, the texture cache).
    T** Address() { return reinterpret_cast<T**>(&Value); }
    T* const* Address() const { return reinterpret_cast<T* const*>(&Value); }
};
static_assert(sizeof(Ref64<void>) == 8 && alignof(Ref64<void>) == 8);

inline constexpr uint32_t NoIndex = 0xFFFFFFFFu; // "none" in index fields
inline constexpr uint32_t SdkMeshFormatVersion = 101;

struct MeshFileHeader {
    uint32_t FormatVersion;
    uint8_t Unread4[4];
    uint64_t HeaderPartBytes;
    uint64_t TablePartBytes;
    uint64_t Unread24;
    uint32_t VertexHeaderCount;
    uint32_t IndexHeaderCount;
    uint32_t MeshCount;
    uint32_t Unread44; // subset records are reached only through SubsetIndices lists
    uint32_t FrameCount;
    uint32_t MaterialCount;
    uint64_t VertexHeaderTableOffset;
    uint64_t IndexHeaderTableOffset;
    uint64_t MeshTableOffset;
    uint64_t SubsetTableOffset;
    uint64_t FrameTableOffset;
    uint64_t MaterialTableOffset;
};

struct VertexBufferHeader {
    uint64_t Unread0;
    uint64_t DataBytes;
    uint64_t VertexStride;
    uint8_t Unread24[256];      // vertex declaration: the renderer's input layout decides
    Ref64<ID3D11Buffer> Buffer; // file: offset of the raw vertex data
};

struct IndexBufferHeader {
    uint64_t Unread0;
    uint64_t DataBytes;
    uint32_t IndexWidth; // 0: 16-bit, 1: 32-bit
    uint8_t Unread20[4];
    Ref64<ID3D11Buffer> Buffer; // file: offset of the raw index data
};

inline constexpr uint32_t MaxVertexStreams = 16;
// Direct3D 11's largest vertex stride, in bytes.
inline constexpr uint32_t MaxVertexStride = 2048;

struct MeshRecord {
    uint8_t Unread0[100];
    uint8_t VertexBufferCount;
    uint8_t Unread101[3];
    uint32_t VertexBufferIndices[MaxVertexStreams];
    uint32_t IndexBufferIndex;
    uint32_t SubsetCount;
    uint32_t Unread176;
    float BoundsCenter[3];
    float BoundsExtents[3];
    uint8_t Unread204[4];
    Ref64<uint32_t> SubsetIndices; // file: offset of SubsetCount uint32 subset numbers
    Ref64<uint8_t> AuxiliaryList;  // rebased like SubsetIndices, never read
};

struct SubsetRecord {
    uint8_t Unread0[100];
    uint32_t MaterialIndex; // NoIndex: no material
    uint32_t TopologyCode;
    uint8_t Unread108[4];
    uint64_t FirstIndex;
    uint64_t IndexTotal;
    uint64_t BaseVertex;
    uint64_t VertexTotal;
};

inline constexpr size_t FrameNameBytes = 100;

struct FrameRecord {
    char FrameName[FrameNameBytes];
    uint32_t MeshIndex; // NoIndex: none
    uint32_t Unread104;
    uint32_t FirstChild;   // NoIndex: none
    uint32_t NextSibling;  // NoIndex: none
    uint8_t Unread116[64]; // the frame's matrix: no transform is computed here
    uint32_t AnimationTrack;
};

inline constexpr size_t TextureNameBytes = 260;

struct MaterialRecord {
    uint8_t Unread0[360];
    char TextureFile0[TextureNameBytes];
    char TextureFile1[TextureNameBytes];
    char TextureFile2[TextureNameBytes];
    uint8_t Unread1140[68];
    Ref64<void> LegacyTexture0;
    Ref64<void> LegacyTexture1;
    Ref64<void> LegacyTexture2;
    Ref64<ID3D11ShaderResourceView> TextureView0;
    Ref64<ID3D11ShaderResourceView> TextureView1;
    Ref64<ID3D11ShaderResourceView> TextureView2;
};

struct AnimationFileHeader {
    uint8_t Unread0[12];
    uint32_t TrackCount;
    uint8_t Unread16[8];
    uint64_t BodyBytes;        // file length after this header
    uint64_t TrackTableOffset; // from the start of the file
};

struct AnimationTrackRecord {
    char FrameName[FrameNameBytes];
    uint8_t Unread100[4];
    Ref64<uint8_t> KeyData; // file: offset from the end of the 40-byte header
};

// The layouts are the file's: sizes and offsets are fixed.
static_assert(sizeof(MeshFileHeader) == 104);
static_assert(offsetof(MeshFileHeader, HeaderPartBytes) == 8);
static_assert(offsetof(MeshFileHeader, TablePartBytes) == 16);
static_assert(offsetof(MeshFileHeader, VertexHeaderCount) == 32);
static_assert(offsetof(MeshFileHeader, IndexHeaderCount) == 36);
static_assert(offsetof(MeshFileHeader, MeshCount) == 40);
static_assert(offsetof(MeshFileHeader, FrameCount) == 48);
static_assert(offsetof(MeshFileHeader, MaterialCount) == 52);
static_assert(offsetof(MeshFileHeader, VertexHeaderTableOffset) == 56);
static_assert(offsetof(MeshFileHeader, IndexHeaderTableOffset) == 64);
static_assert(offsetof(MeshFileHeader, MeshTableOffset) == 72);
static_assert(offsetof(MeshFileHeader, SubsetTableOffset) == 80);
static_assert(offsetof(MeshFileHeader, FrameTableOffset) == 88);
static_assert(offsetof(MeshFileHeader, MaterialTableOffset) == 96);

static_assert(sizeof(VertexBufferHeader) == 288);
static_assert(offsetof(VertexBufferHeader, DataBytes) == 8);
static_assert(offsetof(VertexBufferHeader, VertexStride) == 16);
static_assert(offsetof(VertexBufferHeader, Buffer) == 280);

static_assert(sizeof(IndexBufferHeader) == 32);
static_assert(offsetof(IndexBufferHeader, DataBytes) == 8);
static_assert(offsetof(IndexBufferHeader, IndexWidth) == 16);
static_assert(offsetof(IndexBufferHeader, Buffer) == 24);

static_assert(sizeof(MeshRecord) == 224);
static_assert(offsetof(MeshRecord, VertexBufferCount) == 100);
static_assert(offsetof(MeshRecord, VertexBufferIndices) == 104);
static_assert(offsetof(MeshRecord, IndexBufferIndex) == 168);
static_assert(offsetof(MeshRecord, SubsetCount) == 172);
static_assert(offsetof(MeshRecord, BoundsCenter) == 180);
static_assert(offsetof(MeshRecord, BoundsExtents) == 192);
static_assert(offsetof(MeshRecord, SubsetIndices) == 208);
static_assert(offsetof(MeshRecord, AuxiliaryList) == 216);

static_assert(sizeof(SubsetRecord) == 144);
static_assert(offsetof(SubsetRecord, MaterialIndex) == 100);
static_assert(offsetof(SubsetRecord, TopologyCode) == 104);
static_assert(offsetof(SubsetRecord, FirstIndex) == 112);
static_assert(offsetof(SubsetRecord, IndexTotal) == 120);
static_assert(offsetof(SubsetRecord, BaseVertex) == 128);
static_assert(offsetof(SubsetRecord, VertexTotal) == 136);

static_assert(sizeof(FrameRecord) == 184);
static_assert(offsetof(FrameRecord, MeshIndex) == 100);
static_assert(offsetof(FrameRecord, FirstChild) == 108);
static_assert(offsetof(FrameRecord, NextSibling) == 112);
static_assert(offsetof(FrameRecord, AnimationTrack) == 180);

static_assert(sizeof(MaterialRecord) == 1256);
static_assert(offsetof(MaterialRecord, TextureFile0) == 360);
static_assert(offsetof(MaterialRecord, TextureFile1) == 620);
static_assert(offsetof(MaterialRecord, TextureFile2) == 880);
static_assert(offsetof(MaterialRecord, LegacyTexture0) == 1208);
static_assert(offsetof(MaterialRecord, LegacyTexture1) == 1216);
static_assert(offsetof(MaterialRecord, LegacyTexture2) == 1224);
static_assert(offsetof(MaterialRecord, TextureView0) == 1232);
static_assert(offsetof(MaterialRecord, TextureView1) == 1240);
static_assert(offsetof(MaterialRecord, TextureView2) == 1248);

static_assert(sizeof(AnimationFileHeader) == 40);
static_assert(offsetof(AnimationFileHeader, TrackCount) == 12);
static_assert(offsetof(AnimationFileHeader, BodyBytes) == 24);
static_assert(offsetof(AnimationFileHeader, TrackTableOffset) == 32);

static_assert(sizeof(AnimationTrackRecord) == 112);
static_assert(offsetof(AnimationTrackRecord, KeyData) == 104);
