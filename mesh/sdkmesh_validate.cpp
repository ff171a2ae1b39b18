/*
 * Reads mesh or animation bytes without changing them and reports whether the offsets, counts and
 * indices stored in them can be followed. Check works from the outside in: header, size of the
 * description part, table spans, the records in those tables, overlaps between regions, then names
 * and frame links. The order matters, because a table's records are looked at only after its span
 * is known to fit. ValidateAnimationFile follows the same pattern for a smaller header and a
 * single table. Nothing is kept between calls.
 */
#include "mesh/sdkmesh_validate.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

// A byte range [Begin, End) of the file; all arithmetic in 64 bits so that
// 32-bit offsets plus 32-bit lengths never wrap.
struct Span {
    uint64_t Begin = 0;
    uint64_t End = 0;
    bool Empty() const { return End == Begin; }
    // Ranges that only touch do not overlap: [0, 104) and [104, 392) pass, while [0, 104) and [96,
    // 384) collide. An empty span overlaps nothing, so a table without records may carry an offset
    // that points into the header.
    bool Overlaps(const Span& o) const {
        return !Empty() && !o.Empty() && Begin < o.End && o.Begin < End;
    }
};

// Copying through memcpy lets offset have any alignment, which index data needs because its start
// is not checked for alignment. The caller must already have bounded offset + sizeof(T).
template <class T> T ReadAt(const uint8_t* data, uint64_t offset) {
    T value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

bool NameEndsInField(const char* name, size_t fieldBytes) {
    return std::memchr(name, 0, fieldBytes) != nullptr;
}

// Offsets and sizes are judged by their low half alone: 0x100000068 counts as 104. Code that
// follows these fields after a Valid result has to read them the same way.
uint32_t Low32(uint64_t v) {
    return static_cast<uint32_t>(v);
}

// The table at the header's offset with count records of recordBytes each,
// checked against the description part. An empty table is never read.
bool TableSpan(uint64_t offsetField, uint64_t count, uint64_t recordBytes, uint64_t limit,
               Span& span) {
    // Two vertex headers at offset 104 give End = 104 + 2 * 288 = 680, so limit must be at least
    // 680. The span is filled in even for a count of 0, because the overlap test uses it later.
    span.Begin = Low32(offsetField);
    span.End = span.Begin + count * recordBytes;
    if (count == 0) return true;
    return span.Begin % 8 == 0 && span.End <= limit;
}

// Frames form a forest of first-child / next-sibling links: every link inside
// the table, no frame linked twice (two parents), and every frame reachable
// from a root (a frame nobody links to) -- a frame on a cycle is not.
bool FramesFormForest(const FrameRecord* frames, uint32_t frameCount) {
    std::vector<uint8_t> linked(frameCount, 0);
    auto link = [&](uint32_t to) {
        if (to == NoIndex) return true;
        // The range test must come first, since linked has only frameCount entries. A frame that
        // names the same index as both child and sibling also fails here.
        if (to >= frameCount || linked[to]) return false;
        linked[to] = 1;
        return true;
    };
    for (uint32_t i = 0; i < frameCount; ++i)
        if (!link(frames[i].FirstChild) || !link(frames[i].NextSibling)) return false;

    // An explicit stack keeps long sibling or child chains off the call stack. Each frame has at
    // most one incoming link by now, so none is pushed twice and the walk ends.
    std::vector<uint32_t> pending;
    uint64_t reached = 0;
    for (uint32_t root = 0; root < frameCount; ++root) {
        if (linked[root]) continue;
        pending.push_back(root);
        while (!pending.empty()) {
            uint32_t f = pending.back();
            pending.pop_back();
            ++reached;
            if (frames[f].FirstChild != NoIndex) pending.push_back(frames[f].FirstChild);
            if (frames[f].NextSibling != NoIndex) pending.push_back(frames[f].NextSibling);
        }
    }
    // If frames 1 and 2 link to each other and frame 0 stands alone, only 0 is a root: reached is
    // 1, not 3, and the cycle is refused. An empty table passes with 0 == 0.
    return reached == frameCount;
}

SdkMeshCheck Check(const uint8_t* data, uint64_t byteCount) {
    if (data == nullptr || byteCount < sizeof(MeshFileHeader)) return SdkMeshCheck::Invalid;
    MeshFileHeader header;
    // The header is copied out because the alignment of data is tested only further down.
    std::memcpy(&header, data, sizeof header);
    if (header.FormatVersion != SdkMeshFormatVersion) return SdkMeshCheck::WrongVersion;

    // The sum is formed in 64 bits so that 0xFFFFFFFF + 1 is refused as too large instead of
    // wrapping to 0.
    const uint64_t descBytes =
        uint64_t(Low32(header.HeaderPartBytes)) + uint64_t(Low32(header.TablePartBytes));
    if (descBytes > 0xFFFFFFFFu || descBytes < sizeof(MeshFileHeader) || descBytes > byteCount)
        return SdkMeshCheck::Invalid;

    Span vbTable, ibTable, meshTable, frameTable, materialTable;
    if (!TableSpan(header.VertexHeaderTableOffset, header.VertexHeaderCount,
                   sizeof(VertexBufferHeader), descBytes, vbTable) ||
        !TableSpan(header.IndexHeaderTableOffset, header.IndexHeaderCount,
                   sizeof(IndexBufferHeader), descBytes, ibTable) ||
        !TableSpan(header.MeshTableOffset, header.MeshCount, sizeof(MeshRecord), descBytes,
                   meshTable) ||
        !TableSpan(header.FrameTableOffset, header.FrameCount, sizeof(FrameRecord), descBytes,
                   frameTable) ||
        !TableSpan(header.MaterialTableOffset, header.MaterialCount, sizeof(MaterialRecord),
                   descBytes, materialTable))
        return SdkMeshCheck::Invalid;

    // The subset table is not counted by the header: its extent is whatever
    // fits between its offset and the end of the description part.
    const uint64_t subsetOffset = Low32(header.SubsetTableOffset);
    // With descBytes 1000 and an offset of 600, 400 / 144 leaves 2 records, so subsets 0 and 1 may
    // be used. An offset past the end yields 0 instead of a wrapped difference, and any mesh that
    // names a subset then fails.
    const uint64_t subsetExtent =
        subsetOffset <= descBytes ? (descBytes - subsetOffset) / sizeof(SubsetRecord) : 0;

    // The tables are aligned inside the description part, so records can be
    // looked at in place.
    if (reinterpret_cast<uintptr_t>(data) % 8 != 0) return SdkMeshCheck::Invalid;
    const auto* vbs = reinterpret_cast<const VertexBufferHeader*>(data + vbTable.Begin);
    const auto* ibs = reinterpret_cast<const IndexBufferHeader*>(data + ibTable.Begin);
    const auto* meshes = reinterpret_cast<const MeshRecord*>(data + meshTable.Begin);
    const auto* frames = reinterpret_cast<const FrameRecord*>(data + frameTable.Begin);
    const auto* materials = reinterpret_cast<const MaterialRecord*>(data + materialTable.Begin);

    // Raw data: anywhere in the bytes. Strides a device could not bind and
    // index widths that name neither 16 nor 32 bits make no drawable model.
    for (uint32_t i = 0; i < header.VertexHeaderCount; ++i)
        if (uint64_t(vbs[i].Buffer.Low32()) + Low32(vbs[i].DataBytes) > byteCount ||
            Low32(vbs[i].VertexStride) > MaxVertexStride)
            return SdkMeshCheck::Invalid;
    // Limiting IndexWidth to 0 or 1 here lets the mesh loop treat every nonzero width as 4 bytes.
    for (uint32_t i = 0; i < header.IndexHeaderCount; ++i)
        if (uint64_t(ibs[i].Buffer.Low32()) + Low32(ibs[i].DataBytes) > byteCount ||
            ibs[i].IndexWidth > 1)
            return SdkMeshCheck::Invalid;

    // Meshes, their subset lists and the subsets they use.
    uint64_t subsetsUsed = 0; // highest used subset number + 1
    std::vector<Span> lists;
    try {
        // At most one list is added per mesh, so after this reserve the push_back below never
        // allocates and needs no handler of its own.
        lists.reserve(header.MeshCount);
    } catch (const std::bad_alloc&) {
        return SdkMeshCheck::OutOfMemory;
    }
    for (uint32_t m = 0; m < header.MeshCount; ++m) {
        const MeshRecord& mesh = meshes[m];
        if (mesh.VertexBufferCount > MaxVertexStreams) return SdkMeshCheck::Invalid;
        for (uint32_t s = 0; s < mesh.VertexBufferCount; ++s)
            if (mesh.VertexBufferIndices[s] >= header.VertexHeaderCount)
                return SdkMeshCheck::Invalid;
        // This applies to meshes without subsets too, and NoIndex is not accepted as "none" here.
        if (mesh.IndexBufferIndex >= header.IndexHeaderCount) return SdkMeshCheck::Invalid;

        if (mesh.SubsetCount == 0) continue;
        Span list{mesh.SubsetIndices.Low32(),
                  uint64_t(mesh.SubsetIndices.Low32()) + uint64_t(mesh.SubsetCount) * 4};
        if (list.Begin % 4 != 0 || list.End > descBytes) return SdkMeshCheck::Invalid;
        lists.push_back(list);

        const IndexBufferHeader& ib = ibs[mesh.IndexBufferIndex];
        const uint64_t indexBytes = ib.IndexWidth == 0 ? 2 : 4;
        // Only whole indices count: 7 bytes of 16-bit data hold 3.
        const uint64_t indexCount = Low32(ib.DataBytes) / indexBytes;
        const uint8_t* indices = data + ib.Buffer.Low32();
        // Tells "no index was read" apart from a highest index of 0, which still needs one whole
        // position in the stream.
        bool readsIndices = false;
        uint32_t maxIndex = 0;
        for (uint32_t k = 0; k < mesh.SubsetCount; ++k) {
            const uint32_t s = ReadAt<uint32_t>(data, list.Begin + uint64_t(k) * 4);
            // The subset table's alignment is tested at first use, so a file whose meshes name no
            // subsets may hold any offset there.
            if (s >= subsetExtent || subsetOffset % 8 != 0) return SdkMeshCheck::Invalid;
            subsetsUsed = std::max<uint64_t>(subsetsUsed, uint64_t(s) + 1);
            const auto& subset = *reinterpret_cast<const SubsetRecord*>(
                data + subsetOffset + uint64_t(s) * sizeof(SubsetRecord));
            if (subset.MaterialIndex != NoIndex && subset.MaterialIndex >= header.MaterialCount)
                return SdkMeshCheck::Invalid;
            const uint64_t first = Low32(subset.FirstIndex);
            const uint64_t total = Low32(subset.IndexTotal);
            // An empty subset reads no indices, so its FirstIndex may hold any value.
            if (total == 0) continue;
            if (first + total > indexCount) return SdkMeshCheck::Invalid;
            readsIndices = true;
            for (uint64_t j = first; j < first + total; ++j) {
                const uint32_t index = indexBytes == 2 ? ReadAt<uint16_t>(indices, j * 2)
                                                       : ReadAt<uint32_t>(indices, j * 4);
                maxIndex = std::max(maxIndex, index);
            }
        }
        if (readsIndices) {
            // Positions come from the first stream, whatever VertexBufferCount says.
            const uint32_t stream = mesh.VertexBufferIndices[0];
            // When VertexBufferCount is 0 the loop above has tested no slot, so slot 0 needs its
            // own range test.
            if (stream >= header.VertexHeaderCount) return SdkMeshCheck::Invalid;
            // The stride is rounded down to whole 4-byte units, so 30 steps by 28. A position
            // takes 12 bytes: with highest index 9 and stride 32, the stream must hold 9 * 32 + 12
            // = 300 bytes. Lower indices end earlier, so testing the highest covers them.
            const uint64_t strideBytes = uint64_t(Low32(vbs[stream].VertexStride) / 4) * 4;
            if (uint64_t(maxIndex) * strideBytes + 12 > Low32(vbs[stream].DataBytes))
                return SdkMeshCheck::Invalid;
        }
    }
    // The span ends at the highest used subset: if that is number 2, it covers 3 * 144 = 432
    // bytes. With no subset used it is empty and collides with nothing.
    const Span subsetTable{subsetOffset, subsetOffset + subsetsUsed * sizeof(SubsetRecord)};

    // The load rewrites fields in the header's tables, so no table may share
    // bytes with the header, another table, a list or index data.
    const Span regions[] = {{0, sizeof(MeshFileHeader)},
                            vbTable,
                            ibTable,
                            meshTable,
                            subsetTable,
                            frameTable,
                            materialTable};
    // Each pair of regions is compared once. Lists are compared with regions but not with one
    // another, so two meshes may share a subset list.
    for (size_t a = 0; a < std::size(regions); ++a) {
        for (size_t b = a + 1; b < std::size(regions); ++b)
            if (regions[a].Overlaps(regions[b])) return SdkMeshCheck::Invalid;
        for (const Span& list : lists)
            if (regions[a].Overlaps(list)) return SdkMeshCheck::Invalid;
        for (uint32_t i = 0; i < header.IndexHeaderCount; ++i) {
            const Span indexData{ibs[i].Buffer.Low32(),
                                 uint64_t(ibs[i].Buffer.Low32()) + Low32(ibs[i].DataBytes)};
            if (regions[a].Overlaps(indexData)) return SdkMeshCheck::Invalid;
        }
    }

    for (uint32_t i = 0; i < header.MaterialCount; ++i)
        if (!NameEndsInField(materials[i].TextureFile0, TextureNameBytes) ||
            !NameEndsInField(materials[i].TextureFile1, TextureNameBytes) ||
            !NameEndsInField(materials[i].TextureFile2, TextureNameBytes))
            return SdkMeshCheck::Invalid;

    for (uint32_t i = 0; i < header.FrameCount; ++i) {
        if (!NameEndsInField(frames[i].FrameName, FrameNameBytes)) return SdkMeshCheck::Invalid;
        if (frames[i].MeshIndex != NoIndex && frames[i].MeshIndex >= header.MeshCount)
            return SdkMeshCheck::Invalid;
    }
    // The forest test allocates its scratch vectors; catching here keeps a shortage of memory
    // distinct from a malformed file.
    try {
        if (!FramesFormForest(frames, header.FrameCount)) return SdkMeshCheck::Invalid;
    } catch (const std::bad_alloc&) {
        return SdkMeshCheck::OutOfMemory;
    }
    return SdkMeshCheck::Valid;
}

} // namespace

SdkMeshCheck ValidateSdkMesh(const uint8_t* data, uint64_t byteCount) {
    return Check(data, byteCount);
}

bool ValidateAnimationFile(const uint8_t* data, uint64_t byteCount) {
    if (data == nullptr || byteCount < sizeof(AnimationFileHeader)) return false;
    if (reinterpret_cast<uintptr_t>(data) % 8 != 0) return false;
    AnimationFileHeader header;
    std::memcpy(&header, data, sizeof header);
    const uint64_t body = Low32(header.BodyBytes);
    // A body of 1000 bytes makes a file of 1040. Extra bytes in the buffer are tolerated, but the
    // track table must end within these 1040.
    const uint64_t fileBytes = sizeof(AnimationFileHeader) + body;
    if (fileBytes > byteCount) return false;
    // Without tracks the table offset is never used, so it is not checked.
    if (header.TrackCount == 0) return true;
    const uint64_t tableBegin = Low32(header.TrackTableOffset);
    const uint64_t tableEnd =
        tableBegin + uint64_t(header.TrackCount) * sizeof(AnimationTrackRecord);
    if (tableBegin < sizeof(AnimationFileHeader) || tableBegin % 8 != 0 || tableEnd > fileBytes)
        return false;
    const auto* tracks = reinterpret_cast<const AnimationTrackRecord*>(data + tableBegin);
    // KeyData counts from the end of the header, so it is compared with body, whereas the table
    // offset counts from the start of the file. An offset equal to body passes: only where the
    // keys start is bounded, not how many bytes follow.
    for (uint32_t i = 0; i < header.TrackCount; ++i)
        if (!NameEndsInField(tracks[i].FrameName, FrameNameBytes) ||
            tracks[i].KeyData.Low32() > body)
            return false;
    return true;
}
