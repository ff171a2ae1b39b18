// Damaged files: each is rejected before anything is rewritten, with the
// object left empty and the caller's bytes untouched.
#include "tests/mesh/mesh_fixture.h"

#include <functional>

using namespace meshtest;

namespace {

using Damage = std::function<void(std::vector<uint8_t>&, const Layout&)>;

// Each entry pairs an edit with a name that is printed when an expectation fails. The edit gets a
// fresh copy of the written file and the layout of the undamaged one, and changes the bytes in
// place.
struct DamageCase {
    const char* Name;
    Damage Apply;
};

// m is not checked against the mesh count. The cases add field offsets to the result: + 100 is the
// vertex buffer count, + 104 the first vertex stream, + 168 the index stream, + 172 the subset
// count and + 208 the offset of the subset list.
uint64_t MeshAt(const Layout& l, int m) {
    return l.MeshTable + uint64_t(m) * sizeof(MeshRecord);
}
// In a subset record the cases use + 100 for the material, + 112 for the first index of the run
// and + 120 for its index count.
uint64_t SubsetAt(const Layout& l, int s) {
    return l.SubsetTable + uint64_t(s) * sizeof(SubsetRecord);
}
// A frame record begins with its 100-byte name; + 100 is its mesh, + 108 its child and + 112 its
// sibling, each written as a 32-bit index.
uint64_t FrameAt(const Layout& l, int f) {
    return l.FrameTable + uint64_t(f) * sizeof(FrameRecord);
}
// In this header + 16 is the 32-bit index width and + 24 the 64-bit offset of the index data in
// the file.
uint64_t IndexHeaderAt(const Layout& l, int i) {
    return l.IndexHeaderTable + uint64_t(i) * sizeof(IndexBufferHeader);
}

// Builds an edit that cuts the file to a length worked out from the layout when the edit runs. The
// lambda holds its own copy of length because it outlives this call.
Damage Truncate(std::function<uint64_t(const Layout&)> length) {
    return [length](std::vector<uint8_t>& b, const Layout& l) { b.resize(length(l)); };
}

const std::vector<DamageCase>& DamageCases() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<DamageCase> cases = {
        {"shorter than the header", Truncate([](const Layout&) { return 103; })},
        {"empty", Truncate([](const Layout&) { return 0; })},
        {"cut in the vertex header table",
         Truncate([](const Layout& l) { return l.VertexHeaderTable + 1; })},
        {"cut in the index header table",
         Truncate([](const Layout& l) { return l.IndexHeaderTable + 1; })},
        {"cut in the mesh table", Truncate([](const Layout& l) { return l.MeshTable + 1; })},
        {"cut in the subset table", Truncate([](const Layout& l) { return l.SubsetTable + 1; })},
        {"cut in the frame table", Truncate([](const Layout& l) { return l.FrameTable + 1; })},
        {"cut in the material table",
         Truncate([](const Layout& l) { return l.MaterialTable + 1; })},
        {"cut in the subset lists",
         Truncate([](const Layout& l) { return l.DescriptionBytes - 1; })},
        {"cut in the vertex data", Truncate([](const Layout& l) { return l.VertexData[0] + 1; })},
        {"cut in the last index data",
         Truncate([](const Layout& l) { return l.IndexData[1] + 23; })},
        {"description part past the end",
         [](auto& b, const Layout&) { Put<uint64_t>(b, 16, b.size() - 104 + 8); }},
        {"description part sum wraps in 32 bits",
         [](auto& b, const Layout& l) {
             // The two values add up to 0x100000000 + DescriptionBytes, which 32 bits cut down to
             // DescriptionBytes, an end that fits the file. A check that adds them in 32 bits
             // would let this case through.
             Put<uint64_t>(b, 8, 0xFFFFFFFFu);
             Put<uint64_t>(b, 16, l.DescriptionBytes + 1);
         }},
        {"mesh table past the description part",
         [](auto& b, const Layout& l) { Put<uint64_t>(b, 72, l.DescriptionBytes); }},
        {"vertex header count past its table",
         [](auto& b, const Layout&) { Put<uint32_t>(b, 32, 0xFFFFFFFFu); }},
        {"frame count past its table", [](auto& b, const Layout&) { Put<uint32_t>(b, 48, 1000); }},
        {"misaligned material table",
         [](auto& b, const Layout& l) { Put<uint64_t>(b, 96, l.MaterialTable + 4); }},
        {"frame table on the mesh table",
         [](auto& b, const Layout& l) { Put<uint64_t>(b, 88, l.MeshTable); }},
        {"subset list past the description part",
         [](auto& b, const Layout& l) {
             // Four bytes are left for one 32-bit entry, but this mesh's list has a second one at
             // + 4.
             Put<uint64_t>(b, MeshAt(l, 1) + 208, l.DescriptionBytes - 4);
         }},
        {"subset list inside the frame table",
         [](auto& b, const Layout& l) { Put<uint64_t>(b, MeshAt(l, 1) + 208, l.FrameTable); }},
        {"subset index past the subset table",
         [](auto& b, const Layout& l) { Put<uint32_t>(b, l.SubsetLists[1] + 4, 100000); }},
        {"used subset reaches into the frame table",
         [](auto& b, const Layout& l) { Put<uint32_t>(b, l.SubsetLists[1] + 4, 3); }},
        {"VertexBufferCount 17", [](auto& b, const Layout& l) { b[MeshAt(l, 0) + 100] = 17; }},
        {"vertex stream past its table",
         [](auto& b, const Layout& l) { Put<uint32_t>(b, MeshAt(l, 1) + 104, 1); }},
        {"index stream past its table",
         [](auto& b, const Layout& l) { Put<uint32_t>(b, MeshAt(l, 1) + 168, 2); }},
        {"material past its table",
         [](auto& b, const Layout& l) { Put<uint32_t>(b, SubsetAt(l, 0) + 100, 2); }},
        {"vertex data past the end",
         [](auto& b, const Layout& l) {
             // Only eight bytes follow this offset, too few for the 120 bytes of vertex data.
             Put<uint64_t>(b, l.VertexHeaderTable + 280, b.size() - 8);
         }},
        // Index buffer 1 holds 32-bit indices: only the width itself is wrong.
        {"IndexWidth 2",
         [](auto& b, const Layout& l) { Put<uint32_t>(b, IndexHeaderAt(l, 1) + 16, 2); }},
        {"IndexWidth 0xFFFFFFFF",
         [](auto& b, const Layout& l) { Put<uint32_t>(b, IndexHeaderAt(l, 1) + 16, 0xFFFFFFFFu); }},
        {"vertex data length past the end",
         [](auto& b, const Layout& l) { Put<uint64_t>(b, l.VertexHeaderTable + 8, 0xFFFFFFFFu); }},
        {"index data past the end",
         [](auto& b, const Layout& l) {
             // Eight bytes are too few here as well: the cut case above fails with 23 bytes of
             // this buffer present.
             Put<uint64_t>(b, IndexHeaderAt(l, 1) + 24, b.size() - 8);
         }},
        {"index data on the subset table",
         [](auto& b, const Layout& l) {
             // This range lies inside the file, so a check against the file's end alone would
             // accept it. It must fail because the index data would overlap the subset records.
             Put<uint64_t>(b, IndexHeaderAt(l, 0) + 24, l.SubsetTable);
         }},
        {"subset run past its index data",
         [](auto& b, const Layout& l) { Put<uint64_t>(b, SubsetAt(l, 0) + 120, 7); }},
        {"subset run wraps in 32 bits",
         [](auto& b, const Layout& l) {
             // Start 0xFFFFFFFF plus count 2 is 0x100000001, which wraps to 1 in 32 bits and would
             // look like a run well inside the buffer.
             Put<uint64_t>(b, SubsetAt(l, 0) + 112, 0xFFFFFFFFu);
             Put<uint64_t>(b, SubsetAt(l, 0) + 120, 2);
         }},
        {"index past its vertex stream",
         [](auto& b, const Layout& l) { Put<uint16_t>(b, l.IndexData[0] + 2, 6); }},
        {"frame mesh past its table",
         [](auto& b, const Layout& l) { Put<uint32_t>(b, FrameAt(l, 1) + 100, 2); }},
        {"frame child past its table",
         [](auto& b, const Layout& l) { Put<uint32_t>(b, FrameAt(l, 1) + 108, 2); }},
        {"frame sibling past its table",
         [](auto& b, const Layout& l) { Put<uint32_t>(b, FrameAt(l, 0) + 112, 5); }},
        {"frame cycle through a child",
         [](auto& b, const Layout& l) { Put<uint32_t>(b, FrameAt(l, 1) + 108, 0); }},
        {"frame is its own sibling",
         [](auto& b, const Layout& l) { Put<uint32_t>(b, FrameAt(l, 1) + 112, 1); }},
        {"frame with two parents",
         [](auto& b, const Layout& l) { Put<uint32_t>(b, FrameAt(l, 0) + 112, 1); }},
        {"frame name without its terminator",
         [](auto& b, const Layout& l) { std::memset(b.data() + FrameAt(l, 1), 'A', 100); }},
        {"texture name without its terminator",
         [](auto& b, const Layout& l) {
             // Fills all 260 bytes of the name at + 880 in the second material, so no zero byte is
             // left in the field to end the string.
             std::memset(b.data() + l.MaterialTable + sizeof(MaterialRecord) + 880, 'A', 260);
         }},
    };
    return cases;
}

// Each case is loaded twice, once with the flag that makes the loader copy the bytes and once with
// the flag that makes it adopt the block. Both loads must fail with the same code.
TEST(SdkMeshValidate, DamagedFilesAreRejectedCleanly) {
    Layout layout;
    const auto good = WriteSdkMesh(RichModel(), &layout);
    for (const DamageCase& c : DamageCases()) {
        // A new copy for each case keeps damage from piling up and keeps the layout's offsets
        // true.
        auto bytes = good;
        c.Apply(bytes, layout);
        // Taken after the damage and before the load, so a later difference can only come from the
        // loader.
        const auto damaged = bytes;

        CSdkMesh copying;
        EXPECT_EQ(copying.LoadFromMemory(nullptr, nullptr, bytes.data(), UINT(bytes.size()), false,
                                         true, nullptr, nullptr),
                  InvalidModelFile)
            << c.Name;
        EXPECT_TRUE(IsEmpty(copying)) << c.Name;
        EXPECT_EQ(bytes, damaged) << c.Name;

        // Adopting: the block stays the caller's, byte for byte.
        BYTE* block = NewBlock(bytes.empty() ? std::vector<uint8_t>{0} : bytes);
        // For the empty file the block holds one filler byte, while the length passed below is
        // still 0.
        CSdkMesh adopting;
        EXPECT_EQ(adopting.LoadFromMemory(nullptr, nullptr, block, UINT(bytes.size()), false, false,
                                          nullptr, nullptr),
                  InvalidModelFile)
            << c.Name;
        EXPECT_TRUE(IsEmpty(adopting)) << c.Name;
        // An empty vector may have a null data pointer, which memcmp must not be given even for
        // zero bytes, so that case skips the comparison.
        EXPECT_TRUE(damaged.empty() || std::memcmp(block, damaged.data(), damaged.size()) == 0)
            << c.Name;
        // adopting is destroyed after this line, at the end of the loop body, so it must not have
        // kept the block.
        delete[] block;
    }
}

// 2048 is the largest stride accepted; 2052, the next multiple of 4, is already refused. The files
// differ only in their stride, so it alone decides the result.
TEST(SdkMeshValidate, VertexStridesUpToDirect3DsLimitAreAccepted) {
    // Vertices far enough apart that every position lies inside the data.
    for (uint32_t stride : {2048u, 2052u, 4096u}) {
        auto bytes = WriteSdkMesh(SingleMeshModel(
            MakeVertices({{0, 0, 0}, {1, 2, 3}, {4, 5, 6}}, stride), MakeIndices16({0, 1, 2})));
        CSdkMesh mesh;
        EXPECT_EQ(mesh.LoadFromMemory(nullptr, nullptr, bytes.data(), UINT(bytes.size()), false,
                                      true, nullptr, nullptr),
                  stride <= 2048 ? S_OK : InvalidModelFile)
            << "stride " << stride;
    }
}

// The counterpart of the damage cases: odd values that must not cause a rejection. A stricter
// check in the loader that trips one of these would refuse files it now accepts.
TEST(SdkMeshValidate, UnusedAndHighBitsAreNotChecked) {
    Layout layout;
    const auto good = WriteSdkMesh(RichModel(), &layout);
    const DamageCase cases[] = {
        {"high halves of offsets and lengths",
         [](auto& b, const Layout& l) {
             // The low 32 bits keep their proper values in these four writes, such as 104 for the
             // header and 6 for the index count; only bits from 32 upwards are added.
             Put<uint64_t>(b, 8, 104 + (uint64_t(7) << 32));
             Put<uint64_t>(b, 72, l.MeshTable | (uint64_t(1) << 40));
             Put<uint64_t>(b, l.VertexHeaderTable + 8, 120 | (uint64_t(3) << 32));
             Put<uint64_t>(b, SubsetAt(l, 0) + 120, 6 | (uint64_t(1) << 33));
         }},
        {"auxiliary list anywhere",
         [](auto& b, const Layout& l) { Put<uint64_t>(b, MeshAt(l, 0) + 216, 0xFFFFFFF3u); }},
        {"no frames", [](auto& b, const Layout&) { Put<uint32_t>(b, 48, 0); }},
        {"unlisted subset with nonsense",
         [](auto& b, const Layout& l) {
             // Mesh 1's second entry now names subset 1, which leaves subset 2 unlisted, so its
             // count of 99999 must not matter. Both writes are needed: a listed subset with that
             // count would run past its index data.
             Put<uint32_t>(b, l.SubsetLists[1] + 4, 1);
             Put<uint64_t>(b, SubsetAt(l, 2) + 120, 99999);
         }},
        {"subset list of an empty mesh anywhere",
         [](auto& b, const Layout& l) {
             // With a subset count of 0 there is no entry to read, so the list's offset may point
             // past the end and be misaligned.
             Put<uint32_t>(b, MeshAt(l, 0) + 172, 0);
             Put<uint64_t>(b, MeshAt(l, 0) + 208, 0xFFFFFFF1u);
         }},
    };
    for (const DamageCase& c : cases) {
        auto bytes = good;
        c.Apply(bytes, layout);
        CSdkMesh mesh;
        EXPECT_EQ(mesh.LoadFromMemory(nullptr, nullptr, bytes.data(), UINT(bytes.size()), false,
                                      true, nullptr, nullptr),
                  S_OK)
            << c.Name;
    }
}

} // namespace
