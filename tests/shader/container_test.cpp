// The compiled-code container and the blob object.
#include "platform/d3dx/d3dx11.h"
#include "platform/shader/shader_container.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace shadercontainer;

// These tests pin the byte layout of the compiled shader container and the reference counting of
// the blob object. One sample reflection is written to bytes and read back for the round trip; the
// same bytes are then cut short or damaged, and the reader must answer E_INVALIDARG. The helpers
// address the buffer as 32-bit words, so the damage cases depend on the exact lengths of the
// sample's names and lists. The blob test stands apart and uses no container.
Reflection Sample() {
    Reflection r;
    r.ShaderStage = Stage::Pixel;
    r.EntryPoint = "ScenePS"; // 7 bytes: exercises the padding
    // Five SPIR-V header words, then one instruction whose upper half gives its length of 2 words.
    // The damage cases step around this total of 7 with counts of 8 and 6.
    r.Spirv = {0x07230203, 0x00010300, 0, 10, 0, 0x00020011, 1};
    // The names take 8, 8 and 12 bytes, so 2, 2 and 3 words. A name of another length shifts the
    // offsets computed in the damage test.
    r.Inputs = {{"POSITION", 0, 0, 3, 0}, {"TEXCOORD", 1, 1, 2, 0}, {"BLENDINDICES", 0, 2, 4, 2}};
    r.Resources = {{ResourceKind::ConstantBuffer, 1, 257, 0, false},
                   {ResourceKind::StorageImage, 3, 419, 0, false},
                   {ResourceKind::SampledImage, 0, 272, 1, true}};
    r.EarlyFragmentTests = true;
    return r;
}

// memcpy puts no alignment demand on the byte buffer. The index is not checked and must stay below
// size / 4.
uint32_t WordAt(const std::vector<uint8_t>& b, size_t i) {
    uint32_t w;
    std::memcpy(&w, b.data() + i * 4, 4);
    return w;
}
void SetWord(std::vector<uint8_t>* b, size_t i, uint32_t w) {
    std::memcpy(b->data() + i * 4, &w, 4);
}

TEST(Container, RoundTripKeepsEverything) {
    Reflection in = Sample();
    std::vector<uint8_t> bytes = Write(in);
    Reflection out;
    ASSERT_EQ(Read(bytes.data(), bytes.size(), &out), S_OK);
    EXPECT_EQ(out.ShaderStage, in.ShaderStage);
    EXPECT_EQ(out.EntryPoint, in.EntryPoint);
    EXPECT_EQ(out.Spirv, in.Spirv);
    EXPECT_TRUE(out.EarlyFragmentTests);
    ASSERT_EQ(out.Inputs.size(), in.Inputs.size());
    for (size_t i = 0; i < in.Inputs.size(); ++i) {
        EXPECT_EQ(out.Inputs[i].SemanticName, in.Inputs[i].SemanticName);
        EXPECT_EQ(out.Inputs[i].SemanticIndex, in.Inputs[i].SemanticIndex);
        EXPECT_EQ(out.Inputs[i].Location, in.Inputs[i].Location);
        EXPECT_EQ(out.Inputs[i].ComponentCount, in.Inputs[i].ComponentCount);
        EXPECT_EQ(out.Inputs[i].ComponentType, in.Inputs[i].ComponentType);
    }
    ASSERT_EQ(out.Resources.size(), in.Resources.size());
    for (size_t i = 0; i < in.Resources.size(); ++i) {
        EXPECT_EQ(out.Resources[i].Kind, in.Resources[i].Kind);
        EXPECT_EQ(out.Resources[i].Register, in.Resources[i].Register);
        EXPECT_EQ(out.Resources[i].Binding, in.Resources[i].Binding);
        EXPECT_EQ(out.Resources[i].Dimension, in.Resources[i].Dimension);
        EXPECT_EQ(out.Resources[i].Arrayed, in.Resources[i].Arrayed);
    }
}

TEST(Container, EveryTruncationIsRejected) {
    std::vector<uint8_t> bytes = Write(Sample());
    for (size_t n = 0; n < bytes.size(); ++n) {
        // A copy of exactly n bytes, so a read past them is caught by the
        // address sanitizer as well.
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + n);
        Reflection out;
        EXPECT_EQ(Read(prefix.data(), prefix.size(), &out), E_INVALIDARG) << n << " bytes";
    }
}

TEST(Container, DamagedFieldsAreRejected) {
    const std::vector<uint8_t> good = Write(Sample());
    // Header words: 0 magic, 1 version, 2 size, 3 stage, 4 flags, 5 entry
    // length, 6 inputs, 7 resources, 8 SPIR-V words; then "ScenePS\0"
    // (words 9-10), then the first input: name length at word 11.
    const size_t firstInput = 11;
    // Each input: name length, name words, index, location, count, type.
    const size_t firstResource = firstInput + 3 * 5 + (2 + 2 + 3);
    // Each case overwrites one word; firstResource is 11 + 15 + 7 = 33. A fourth input would start
    // there and take the first resource's kind, 0, as its name length. For the resource count,
    // 0x40000000 records of 20 bytes is a multiple of 2^32, so a size computed in 32 bits would
    // wrap to 0.
    struct Case {
        const char* What;
        size_t Word;
        uint32_t Value;
    } cases[] = {
        {"bad magic", 0, 0x43535659},
        {"unknown version", 1, 2},
        {"size larger than the bytes", 2, uint32_t(good.size() + 4)},
        {"size smaller than the bytes", 2, uint32_t(good.size() - 4)},
        {"unknown stage", 3, 2},
        {"unknown flag", 4, 2},
        {"empty entry point", 5, 0},
        {"entry point longer than the bytes", 5, 0x7FFFFFFF},
        {"huge input count", 6, 0xFFFFFFFF},
        {"one input too many", 6, 4},
        {"huge resource count", 7, 0x40000000},
        {"SPIR-V count too large", 8, 8},
        {"SPIR-V count too small", 8, 6},
        {"input name longer than the bytes", firstInput, 0x10000},
        {"empty input name", firstInput, 0},
        {"zero components", firstInput + 5, 0},
        {"five components", firstInput + 5, 5},
        {"unknown component type", firstInput + 6, 3},
        {"unknown resource kind", firstResource, 6},
        {"arrayed flag not 0 or 1", firstResource + 4, 2},
    };
    // Stops the test when the offsets no longer fit the layout; the cases would otherwise damage
    // other fields and could be rejected for the wrong reason.
    ASSERT_EQ(WordAt(good, firstInput), 8u);          // "POSITION"
    ASSERT_EQ(WordAt(good, firstResource), 0u);       // ConstantBuffer
    ASSERT_EQ(WordAt(good, firstResource + 2), 257u); // its binding
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        SetWord(&bytes, c.Word, c.Value);
        Reflection out;
        EXPECT_EQ(Read(bytes.data(), bytes.size(), &out), E_INVALIDARG) << c.What;
    }

    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    // The size word becomes 221, matching the buffer, so a size mismatch cannot be what gets the
    // extra byte rejected.
    SetWord(&trailing, 2, uint32_t(trailing.size()));
    Reflection out;
    EXPECT_EQ(Read(trailing.data(), trailing.size(), &out), E_INVALIDARG) << "a stray byte";

    std::vector<uint8_t> notSpirv = good;
    // The SPIR-V comes last: 55 words in all minus 7 gives word 48, its magic number.
    SetWord(&notSpirv, notSpirv.size() / 4 - 7, 0xDEADBEEF);
    EXPECT_EQ(Read(notSpirv.data(), notSpirv.size(), &out), E_INVALIDARG) << "not SPIR-V";

    std::vector<uint8_t> zeroInName = good;
    // Byte 50 is the third letter of "POSITION": 44 bytes to the input, 4 for the name length,
    // then 2 letters.
    zeroInName[firstInput * 4 + 4 + 2] = 0;
    EXPECT_EQ(Read(zeroInName.data(), zeroInName.size(), &out), E_INVALIDARG) << "zero in name";

    EXPECT_EQ(Read(nullptr, 64, &out), E_INVALIDARG);
}

TEST(Blob, HoldsZeroedBytesAndCountsReferences) {
    ID3D10Blob* blob = nullptr;
    ASSERT_EQ(D3DCreateBlob(5, &blob), S_OK);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->GetBufferSize(), 5u);
    const auto* bytes = static_cast<const uint8_t*>(blob->GetBufferPointer());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(bytes[i], 0);

    IUnknown* unknown = nullptr;
    ASSERT_EQ(blob->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(blob));
    ID3D10Blob* again = nullptr;
    ASSERT_EQ(blob->QueryInterface(IID_ID3D10Blob, reinterpret_cast<void**>(&again)), S_OK);
    // Starts non-null so the test can see that a failed query clears the pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(blob->QueryInterface(IID_ID3D11Buffer, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // One reference from creation and one from each successful query make 3, so AddRef returns 4;
    // the failed query must not have added any.
    EXPECT_EQ(blob->AddRef(), 4u);
    EXPECT_EQ(blob->Release(), 3u);
    EXPECT_EQ(unknown->Release(), 2u);
    EXPECT_EQ(again->Release(), 1u);
    EXPECT_EQ(blob->Release(), 0u);

    // An empty blob still has to hand out a non-null pointer.
    ID3D10Blob* empty = nullptr;
    ASSERT_EQ(D3DCreateBlob(0, &empty), S_OK);
    EXPECT_EQ(empty->GetBufferSize(), 0u);
    EXPECT_NE(empty->GetBufferPointer(), nullptr);
    empty->Release();
    EXPECT_EQ(D3DCreateBlob(4, nullptr), E_INVALIDARG);
}

} // namespace
